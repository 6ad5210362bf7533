#include "settings/profile_store.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/write_all.h"
#include "settings/ascii_case.h"
#include "settings/leading_decimal.h"

namespace tamrix {

namespace {

constexpr std::string_view HEX_DIGITS = "0123456789ABCDEF";
constexpr std::string_view HEADER
    = "# tamrix settings. Texts are quoted (\\\\, \\\", \\xHH escapes); blocks are hex bytes.\n";

void append_quoted(std::string& out, std::string_view text)
{
    out.push_back('"');
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '\\' || c == '"') {
            out.push_back('\\');
            out.push_back(c);
        } else if (byte < 0x20 || byte == 0x7F) {
            out.append("\\x");
            out.push_back(HEX_DIGITS[byte >> 4]);
            out.push_back(HEX_DIGITS[byte & 0x0F]);
        } else {
            out.push_back(c);
        }
    }
    out.push_back('"');
}

// Reads a quoted text at the start of line and moves line past it.
std::optional<std::string> take_quoted(std::string_view& line)
{
    if (line.empty() || line.front() != '"')
        return std::nullopt;
    std::string text;
    std::size_t i = 1;
    while (i < line.size()) {
        const char c = line[i];
        if (c == '"') {
            line.remove_prefix(i + 1);
            return text;
        }
        if (c != '\\') {
            text.push_back(c);
            ++i;
            continue;
        }
        if (i + 1 >= line.size())
            return std::nullopt;
        const char escaped = line[i + 1];
        if (escaped == '\\' || escaped == '"') {
            text.push_back(escaped);
            i += 2;
        } else if (escaped == 'x' && i + 3 < line.size() && hex_digit_value(line[i + 2]) >= 0
            && hex_digit_value(line[i + 3]) >= 0) {
            const int byte = hex_digit_value(line[i + 2]) * 16 + hex_digit_value(line[i + 3]);
            if (byte == 0)
                return std::nullopt; // texts hold no NUL
            text.push_back(static_cast<char>(byte));
            i += 4;
        } else {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

void skip_blanks(std::string_view& line)
{
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t'))
        line.remove_prefix(1);
}

std::optional<std::string> take_hex(std::string_view digits)
{
    std::string bytes;
    for (std::size_t i = 0; i < digits.size();) {
        if (digits[i] == ' ') {
            ++i;
            continue;
        }
        if (i + 1 >= digits.size() || hex_digit_value(digits[i]) < 0
            || hex_digit_value(digits[i + 1]) < 0)
            return std::nullopt;
        bytes.push_back(
            static_cast<char>(hex_digit_value(digits[i]) * 16 + hex_digit_value(digits[i + 1])));
        i += 2;
    }
    return bytes;
}

std::string folder_of(const std::string& path)
{
    const std::size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

class Descriptor {
public:
    explicit Descriptor(int fd)
        : value(fd)
    { }

    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    Descriptor(Descriptor&&) = delete;
    Descriptor& operator=(Descriptor&&) = delete;

    ~Descriptor()
    {
        if (value >= 0)
            ::close(value);
    }

    int get() const { return value; }

    // Closes now; false when the close reports a failed write.
    bool close()
    {
        const int fd = value;
        value = -1;
        return ::close(fd) == 0;
    }

private:
    int value;
};

// The whole file, or nullopt with error set to the errno value that says why.
std::optional<std::string> read_file(const std::string& path, int& error)
{
    error = 0;
    const Descriptor file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (file.get() < 0) {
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

// A new file beside path under a name no other save uses, not even one of
// another process in the same folder: a shared name lets two saves rename
// each other's half-written file. O_EXCL gives the file its own mode, never
// that of a leftover of an interrupted save.
int create_temporary_beside(const std::string& path, unsigned fileMode, std::string& name)
{
    static std::atomic<unsigned> counter { 0 };
    const long pid = static_cast<long>(::getpid());
    for (int attempt = 0; attempt < 100; ++attempt) {
        char suffix[48];
        std::snprintf(suffix, sizeof suffix, ".%ld-%u.tmp", pid, counter.fetch_add(1));
        name = path + suffix;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, fileMode);
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    return -1;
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
    Application* current = nullptr;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (!line.empty() && line.back() == '\r')
            line.remove_suffix(1);
        skip_blanks(line);
        if (line.empty() || line.front() == '#')
            continue;
        if (line.front() == '[') {
            line.remove_prefix(1);
            const std::optional<std::string> name = take_quoted(line);
            skip_blanks(line);
            current = name && line == "]" ? &application_named(*name) : nullptr;
            continue;
        }
        if (!current)
            continue; // a key outside any readable application
        const std::optional<std::string> key = take_quoted(line);
        if (!key)
            continue;
        skip_blanks(line);
        if (line.empty() || line.front() != '=')
            continue;
        line.remove_prefix(1);
        skip_blanks(line);
        std::optional<std::string> value;
        Kind kind = Kind::TEXT;
        if (line.starts_with("hex")) {
            line.remove_prefix(3);
            value = take_hex(line);
            kind = Kind::BLOCK;
        } else {
            value = take_quoted(line);
            skip_blanks(line);
            if (!line.empty())
                value.reset();
        }
        if (value)
            put(current->name, *key, kind, *value);
    }
}

std::string ProfileStore::text() const
{
    std::string out(HEADER);
    for (const Application& application : applications) {
        if (application.entries.empty())
            continue;
        out.push_back('[');
        append_quoted(out, application.name);
        out.append("]\n");
        for (const Entry& entry : application.entries) {
            append_quoted(out, entry.key);
            out.append(" = ");
            if (entry.kind == Kind::TEXT) {
                append_quoted(out, entry.value);
            } else {
                out.append("hex ");
                for (const char c : entry.value) {
                    const auto byte = static_cast<unsigned char>(c);
                    out.push_back(HEX_DIGITS[byte >> 4]);
                    out.push_back(HEX_DIGITS[byte & 0x0F]);
                }
            }
            out.push_back('\n');
        }
    }
    return out;
}

bool ProfileStore::save(unsigned fileMode, int* error) const
{
    const auto fail = [error](int failure) {
        if (error)
            *error = failure;
        return false;
    };
    std::string temporary;
    Descriptor file(create_temporary_beside(filePath, fileMode, temporary));
    if (file.get() < 0)
        return fail(errno);
    int failure = 0;
    if (!write_all(file.get(), text()) || ::fsync(file.get()) != 0)
        failure = errno;
    if (!file.close() && failure == 0)
        failure = errno;
    if (failure == 0 && ::rename(temporary.c_str(), filePath.c_str()) != 0)
        failure = errno;
    if (failure != 0) {
        ::unlink(temporary.c_str());
        return fail(failure);
    }
    // The rename itself is made durable with the folder.
    const Descriptor folder(
        ::open(folder_of(filePath).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() >= 0)
        ::fsync(folder.get());
    return true;
}

const ProfileStore::Entry* ProfileStore::find(
    std::string_view application, std::string_view key) const
{
    for (const Application& candidate : applications) {
        if (candidate.name != application)
            continue;
        for (const Entry& entry : candidate.entries) {
            if (entry.key == key)
                return &entry;
        }
    }
    return nullptr;
}

ProfileStore::Application& ProfileStore::application_named(std::string_view name)
{
    for (Application& application : applications) {
        if (application.name == name)
            return application;
    }
    applications.push_back(Application { std::string(name), {} });
    return applications.back();
}

void ProfileStore::put(
    std::string_view application, std::string_view key, Kind kind, std::string_view value)
{
    Application& target = application_named(application);
    for (Entry& entry : target.entries) {
        if (entry.key == key) {
            entry.kind = kind;
            entry.value.assign(value);
            return;
        }
    }
    target.entries.push_back(Entry { std::string(key), kind, std::string(value) });
}

std::optional<std::size_t> ProfileStore::size(
    std::string_view application, std::string_view key) const
{
    const Entry* entry = find(application, key);
    if (!entry)
        return std::nullopt;
    return entry->value.size();
}

std::vector<std::string> ProfileStore::keys(std::string_view application) const
{
    std::vector<std::string> names;
    for (const Application& candidate : applications) {
        if (candidate.name != application)
            continue;
        for (const Entry& entry : candidate.entries)
            names.push_back(entry.key);
    }
    return names;
}

std::optional<std::string> ProfileStore::read_text(
    std::string_view application, std::string_view key) const
{
    const Entry* entry = find(application, key);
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
    const Entry* entry = find(application, key);
    if (!entry || entry->value.size() != size)
        return false;
    std::memcpy(destination, entry->value.data(), size);
    return true;
}

void ProfileStore::write_text(
    std::string_view application, std::string_view key, std::optional<std::string_view> text)
{
    if (text) {
        put(application, key, Kind::TEXT, text->substr(0, text->find('\0')));
        return;
    }
    for (Application& candidate : applications) {
        if (candidate.name != application)
            continue;
        std::erase_if(candidate.entries, [key](const Entry& entry) { return entry.key == key; });
    }
}

void ProfileStore::write_block(
    std::string_view application, std::string_view key, std::string_view bytes)
{
    put(application, key, Kind::BLOCK, bytes);
}

void ProfileStore::delete_application(std::string_view application)
{
    std::erase_if(applications,
        [application](const Application& candidate) { return candidate.name == application; });
}

} // namespace tamrix
