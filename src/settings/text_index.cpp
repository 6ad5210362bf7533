#include "settings/text_index.h"

#include <new>
#include <sys/mman.h>

#include "settings/ascii_case.h"

namespace tamrix {

namespace {

constexpr std::size_t FIRST_CAPACITY = 64;
constexpr std::size_t HUGE_PAGE = std::size_t { 2 } << 20;

} // namespace

template<class T> T* TextIndex::SlotAllocator<T>::allocate(std::size_t n)
{
    const std::size_t bytes = n * sizeof(T);
    if (bytes < HUGE_PAGE)
        return static_cast<T*>(::operator new(bytes));
    void* memory = ::operator new (bytes, std::align_val_t { HUGE_PAGE });
    // Only advice: without huge pages the table works the same, only slower.
    madvise(memory, bytes, MADV_HUGEPAGE);
    return static_cast<T*>(memory);
}

template<class T> void TextIndex::SlotAllocator<T>::deallocate(T* p, std::size_t n) noexcept
{
    if (n * sizeof(T) < HUGE_PAGE)
        ::operator delete(p);
    else
        ::operator delete (p, std::align_val_t { HUGE_PAGE });
}

template struct TextIndex::SlotAllocator<TextIndex::Slot>;

std::size_t TextIndex::find_slot(std::string_view text, std::uint64_t hash) const
{
    const std::size_t mask = slots.size() - 1;
    for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
        const Slot& slot = slots[i];
        if (!slot.text)
            return i;
        if (slot.hash == hash && equals_ignore_case(*slot.text, text))
            return i;
    }
}

bool TextIndex::contains(std::string_view text) const
{
    if (count == 0)
        return false;
    return slots[find_slot(text, hash_ignore_case(text))].text != nullptr;
}

void TextIndex::insert(const std::string& text)
{
    // Keep at most half the slots in use, so probe runs stay short.
    if ((count + 1) * 2 > slots.size())
        grow();
    const std::uint64_t hash = hash_ignore_case(text);
    Slot& slot = slots[find_slot(text, hash)];
    if (slot.text)
        return;
    slot = Slot { hash, &text };
    ++count;
}

void TextIndex::grow()
{
    std::vector<Slot, SlotAllocator<Slot>> larger(
        slots.empty() ? FIRST_CAPACITY : slots.size() * 2);
    const std::size_t mask = larger.size() - 1;
    for (const Slot& slot : slots) {
        if (!slot.text)
            continue;
        std::size_t i = slot.hash & mask;
        while (larger[i].text)
            i = (i + 1) & mask;
        larger[i] = slot;
    }
    slots.swap(larger);
}

void TextIndex::clear()
{
    std::vector<Slot, SlotAllocator<Slot>>().swap(slots);
    count = 0;
}

} // namespace tamrix
