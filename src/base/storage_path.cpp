#include "base/storage_path.h"

#include <cstring>
#include <sys/stat.h>
#include <utility>

#include "base/ip_literal.h"
#include "settings/ascii_case.h"

namespace tamrix {

namespace {

constexpr char SEPARATOR = '/';
constexpr std::string_view INDEX_FILE = "index.html";

// A host makes one plain folder name: a leading dot would make it hidden, or
// "." or "..", and a backslash is refused as on the platforms that split there.
bool is_usable_host(std::string_view host)
{
    return !host.empty() && host.front() != '.' && host.find('\\') == std::string_view::npos;
}

char replacement_for(char c)
{
    switch (c) {
    case '"':
    case '*':
    case ':':
    case '<':
    case '>':
    case '?':
    case '|':
        return '.';
    default:
        return c;
    }
}

// Removes "." and ".." segments from text[0, length) in place, never going
// above its start; returns the new length. When the last segment is removed
// the result ends with a separator, unless it is empty.
std::size_t remove_dot_segments(char* text, std::size_t length)
{
    std::size_t written = 0; // kept segments, each followed by a separator but the last
    std::size_t from = 0;
    while (from <= length) {
        const char* start = text + from;
        const void* found = std::memchr(start, SEPARATOR, length - from);
        const std::size_t end
            = found ? static_cast<std::size_t>(static_cast<const char*>(found) - text) : length;
        const std::size_t size = end - from;
        const bool last = end == length;
        const bool dot = size == 1 && text[from] == '.';
        const bool dotDot = size == 2 && text[from] == '.' && text[from + 1] == '.';
        if (dot || dotDot) {
            if (dotDot && written > 0) {
                // Drop the last kept segment and its separator.
                std::size_t cut = written - 1;
                while (cut > 0 && text[cut - 1] != SEPARATOR)
                    --cut;
                written = cut;
            }
        } else {
            std::memmove(text + written, text + from, size);
            written += size;
            if (!last)
                text[written++] = SEPARATOR;
        }
        from = end + 1;
    }
    // A dropped last segment leaves the separator of the segment before it.
    return written;
}

// Creates the folder name[0, end) after its missing parents. Each level is
// cut off by a NUL in the one copy and restored afterwards.
void make_folders(std::string& name, std::size_t end)
{
    const char kept = std::exchange(name[end], '\0');

    struct stat info { };

    if (stat(name.c_str(), &info) != 0) {
        const std::size_t parent = end == 0 ? std::string::npos : name.rfind(SEPARATOR, end - 1);
        if (parent != std::string::npos)
            make_folders(name, parent);
        mkdir(name.c_str(), 0777);
    }
    name[end] = kept;
}

} // namespace

std::size_t percent_decode(char* text, std::size_t length)
{
    std::size_t out = 0;
    for (std::size_t in = 0; in < length;) {
        char c = text[in];
        if (c == '%' && in + 2 < length && hex_digit_value(text[in + 1]) >= 0
            && hex_digit_value(text[in + 2]) >= 0) {
            c = static_cast<char>(
                hex_digit_value(text[in + 1]) * 16 + hex_digit_value(text[in + 2]));
            in += 3;
            if (c == '\0')
                break;
        } else {
            ++in;
        }
        text[out++] = c;
    }
    return out;
}

void percent_decode(std::string& text)
{
    text.resize(percent_decode(text.data(), text.size()));
}

int local_file_name(
    std::optional<std::string_view> dataPath, const UrlParts& parts, std::string& out)
{
    out.clear();
    if (!parts.host || !is_usable_host(parts.host))
        return -1;
    if (dataPath && dataPath->empty())
        dataPath.reset();
    const std::string_view host = parts.host;
    const std::string_view path = parts.path ? std::string_view(parts.path) : std::string_view();
    // Every spelling of one address shares a folder: its canonical form, in
    // brackets, which no name folder starts with.
    std::optional<Ipv6Text> literal;
    if (host.front() == '[') {
        literal = bracketed_ipv6(host);
        if (!literal)
            return -1;
    }
    const std::size_t folderSize = literal ? literal->size + 2 : host.size();

    out.reserve(
        (dataPath ? dataPath->size() + 1 : 0) + folderSize + 1 + path.size() + INDEX_FILE.size());
    if (dataPath) {
        out.append(*dataPath);
        out.push_back(SEPARATOR);
    }
    if (literal) {
        out.push_back('[');
        for (const char c : literal->view())
            out.push_back(replacement_for(c));
        out.push_back(']');
    } else {
        out.append(host);
    }
    out.push_back(SEPARATOR);

    // Everything below works on the path alone: the folder part is final.
    const std::size_t folderPart = out.size();
    out.append(path);
    char* appended = out.data() + folderPart;
    std::size_t length = percent_decode(appended, path.size());
    for (std::size_t i = 0; i < length; ++i)
        appended[i] = replacement_for(appended[i]);
    length = remove_dot_segments(appended, length);
    out.resize(folderPart + length);
    if (out.back() == SEPARATOR)
        out.append(INDEX_FILE);
    return 0;
}

void ensure_folders(const std::string& fileName)
{
    const std::size_t last = fileName.rfind(SEPARATOR);
    if (last == std::string::npos)
        return;
    std::string name = fileName;
    make_folders(name, last);
}

} // namespace tamrix
