// TextIndex: a set of texts compared ignoring letter case, for the duplicate
// test of StringList. Open addressing over (hash, text) slots, so a lookup
// touches one slot line and growth never visits the texts themselves.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tamrix {

// Refers to texts owned elsewhere: each must stay in place, unchanged, until
// the index is cleared or destroyed. Not thread-safe.
class TextIndex {
public:
    // True when a text equal to text ignoring letter case is in the index.
    bool contains(std::string_view text) const;

    // Adds text unless an equal one is there. May throw std::bad_alloc, and
    // then leaves the index as it was.
    void insert(const std::string& text);

    void clear();

    std::size_t size() const { return count; }

private:
    struct Slot {
        std::uint64_t hash = 0;
        const std::string* text = nullptr; // null: free slot
    };

    // Index of the slot that holds text, or of the free slot where it belongs.
    std::size_t find_slot(std::string_view text, std::uint64_t hash) const;
    void grow();

    // Large tables ask for huge pages: a lookup in a table of millions of
    // slots otherwise costs a page-table walk as well as a cache miss.
    template<class T> struct SlotAllocator {
        using value_type = T;
        SlotAllocator() = default;

        template<class U> explicit SlotAllocator(const SlotAllocator<U>&) noexcept { }

        T* allocate(std::size_t n);
        void deallocate(T* p, std::size_t n) noexcept;
        bool operator==(const SlotAllocator&) const = default;
    };

    std::vector<Slot, SlotAllocator<Slot>> slots; // size is zero or a power of two
    std::size_t count = 0;
};

} // namespace tamrix
