// ProfileStore: a profile file of named applications, each with named keys,
// each key holding a text or a block of bytes. It stands in for the
// platform's profile functions behind "TAMRIX.INI" and the credential store.
// The file's text form is in settings/profile_format.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings/profile_format.h"

namespace tamrix {

class ProfileStore {
public:
    enum class Open { EXISTING, CREATE };

    // Reads the file at path. EXISTING: a missing file fails (nothing is
    // created). CREATE: a missing file is an empty profile, written by save().
    // A file that exists but cannot be read fails either way, so that a save
    // never replaces what could not be read. On failure *error (when given)
    // holds the errno value that says why (EISDIR for a folder).
    static std::optional<ProfileStore> open(
        const std::string& path, Open mode, int* error = nullptr);

    // The stored value's size in bytes (a text without a terminator), or
    // nullopt when the key does not exist.
    std::optional<std::size_t> size(std::string_view application, std::string_view key) const;

    // The application's keys in the order they were first written.
    std::vector<std::string> keys(std::string_view application) const;

    // A key as text: the value up to its first NUL. nullopt when missing.
    std::optional<std::string> read_text(std::string_view application, std::string_view key) const;

    // A key as an unsigned decimal number (leading digits of its text);
    // fallback when the key is missing.
    std::uint32_t read_number(
        std::string_view application, std::string_view key, std::uint32_t fallback) const;

    // Copies a block of exactly size bytes into destination; false (and
    // destination untouched) when the key is missing or its size differs.
    bool read_block(std::string_view application, std::string_view key, void* destination,
        std::size_t size) const;

    // Writes a text; nullopt deletes the key.
    void write_text(
        std::string_view application, std::string_view key, std::optional<std::string_view> text);

    // Writes a block of bytes.
    void write_block(std::string_view application, std::string_view key, std::string_view bytes);

    // Deletes the whole application.
    void delete_application(std::string_view application);

    // Writes the file atomically: a temporary file of its own beside it
    // (another process may be saving the same profile), synced, then renamed
    // over it. fileMode applies to that new temporary file.
    // False when it cannot be written; the old file is then unchanged and
    // *error (when given) holds the errno value that says why.
    bool save(unsigned fileMode = 0644, int* error = nullptr) const;

    // The file's text as save() writes it.
    std::string text() const;

    // Reads text as save() writes it, skipping lines it cannot read.
    void parse(std::string_view text);

    const std::string& path() const { return filePath; }

private:
    const ProfileEntry* find(std::string_view application, std::string_view key) const;

    std::string filePath;
    ProfileApplications applications;
};

} // namespace tamrix
