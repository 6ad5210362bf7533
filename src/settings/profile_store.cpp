#include "settings/profile_store.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/atomic_file.h"
#include "base/unique_fd.h"
#include "settings/leading_decimal.h"

namespace tamrix {

namespace {

// The whole file, or nullopt with error set to the errno value that says why.
std::optional<std::string> read_file(const std::string& path, int& error)
{
    error = 0;
    const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!file.valid()) {
        error = errno;
        return std::nullopt;
    }

    struct stat info { };

    if (fstat(file.get(), &info) != 0) {
        error = errno;
        return std::nullopt;
    }
    if (!S_ISREG(info.st_mode)) {
        error = S_ISDIR(info.st_mode) ? EISDIR : EINVAL;
        return std::nullopt;
    }
    std::string bytes;
    char buffer[8192];
    for (;;) {
        const ssize_t got = ::read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            error = errno;
            return std::nullopt;
        }
        if (got == 0)
            return bytes;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
}

} // namespace

std::optional<ProfileStore> ProfileStore::open(const std::string& path, Open mode, int* error)
{
    ProfileStore store;
    store.filePath = path;
    int failure = 0;
    const std::optional<std::string> bytes = read_file(path, failure);
    if (bytes) {
        store.parse(*bytes);
        return store;
    }
    if (failure == ENOENT && mode == Open::CREATE)
        return store;
    if (error)
        *error = failure;
    return std::nullopt;
}

void ProfileStore::parse(std::string_view text)
{
    parse_profile(text, applications);
}

std::string ProfileStore::text() const
{
    return print_profile(applications);
}

bool ProfileStore::save(unsigned fileMode, int* error) const
{
    const int failure = write_file_atomically(filePath, text(), { .mode = fileMode });
    if (failure != 0 && error)
        *error = failure;
    return failure == 0;
}

const ProfileEntry* ProfileStore::find(std::string_view application, std::string_view key) const
{
    for (const ProfileApplication& candidate : applications) {
        if (candidate.name != application)
            continue;
        for (const ProfileEntry& entry : candidate.entries) {
            if (entry.key == key)
                return &entry;
        }
    }
    return nullptr;
}

std::optional<std::size_t> ProfileStore::size(
    std::string_view application, std::string_view key) const
{
    const ProfileEntry* entry = find(application, key);
    if (!entry)
        return std::nullopt;
    return entry->value.size();
}

std::vector<std::string> ProfileStore::keys(std::string_view application) const
{
    std::vector<std::string> names;
    for (const ProfileApplication& candidate : applications) {
        if (candidate.name != application)
            continue;
        for (const ProfileEntry& entry : candidate.entries)
            names.push_back(entry.key);
    }
    return names;
}

std::optional<std::string> ProfileStore::read_text(
    std::string_view application, std::string_view key) const
{
    const ProfileEntry* entry = find(application, key);
    if (!entry)
        return std::nullopt;
    return entry->value.substr(0, entry->value.find('\0'));
}

std::uint32_t ProfileStore::read_number(
    std::string_view application, std::string_view key, std::uint32_t fallback) const
{
    const std::optional<std::string> text = read_text(application, key);
    if (!text)
        return fallback;
    const LeadingDecimal number = read_leading_decimal(*text, UINT32_MAX);
    if (number.negative)
        return static_cast<std::uint32_t>(-static_cast<std::int64_t>(number.magnitude));
    return static_cast<std::uint32_t>(number.magnitude);
}

bool ProfileStore::read_block(
    std::string_view application, std::string_view key, void* destination, std::size_t size) const
{
    const ProfileEntry* entry = find(application, key);
    if (!entry || entry->value.size() != size)
        return false;
    std::memcpy(destination, entry->value.data(), size);
    return true;
}

void ProfileStore::write_text(
    std::string_view application, std::string_view key, std::optional<std::string_view> text)
{
    if (text) {
        put_profile_entry(
            applications, application, key, ProfileKind::TEXT, text->substr(0, text->find('\0')));
        return;
    }
    for (ProfileApplication& candidate : applications) {
        if (candidate.name != application)
            continue;
        std::erase_if(
            candidate.entries, [key](const ProfileEntry& entry) { return entry.key == key; });
    }
}

void ProfileStore::write_block(
    std::string_view application, std::string_view key, std::string_view bytes)
{
    put_profile_entry(applications, application, key, ProfileKind::BLOCK, bytes);
}

void ProfileStore::delete_application(std::string_view application)
{
    std::erase_if(applications, [application](const ProfileApplication& candidate) {
        return candidate.name == application;
    });
}

} // namespace tamrix
