#include "settings/list_files.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <functional>
#include <new>
#include <sys/stat.h>

#include "base/file_handle.h"

namespace tamrix {

namespace {

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool ends_line(char c)
{
    return c == '\0' || c == '\n' || c == ';';
}

// Null when the file cannot be read as a list; errorNumber then says why.
FileHandle open_list_file(const std::string& path, int& errorNumber)
{
    FileHandle file(std::fopen(path.c_str(), "re"));
    if (!file) {
        errorNumber = errno;
        return nullptr;
    }

    // A folder opens for reading on Linux but yields no lines; it is no list.
    struct stat info { };

    if (fstat(fileno(file.get()), &info) != 0) {
        errorNumber = errno;
        return nullptr;
    }
    if (S_ISDIR(info.st_mode)) {
        errorNumber = EISDIR;
        return nullptr;
    }
    return file;
}

// Reads a list file in pieces, as a text-mode line read would: at most
// MAX_LIST_LINE_LENGTH characters, up to and including a line feed, with a
// CR LF pair read as a line feed.
class PieceReader {
public:
    explicit PieceReader(std::FILE* source)
        : file(source)
    { }

    // False at the end of the file (or on a read error).
    bool next(std::string& piece)
    {
        piece.clear();
        while (piece.size() < MAX_LIST_LINE_LENGTH) {
            int c = take();
            if (c == EOF)
                break;
            if (c == '\r' && peek() == '\n')
                c = take();
            piece.push_back(static_cast<char>(c));
            if (c == '\n')
                break;
        }
        return !piece.empty();
    }

private:
    int peek()
    {
        if (at == filled) {
            filled = std::fread(buffer.data(), 1, buffer.size(), file);
            at = 0;
            if (filled == 0)
                return EOF;
        }
        return static_cast<unsigned char>(buffer[at]);
    }

    int take()
    {
        const int c = peek();
        if (c != EOF)
            ++at;
        return c;
    }

    std::FILE* file;
    std::array<char, 8192> buffer {};
    std::size_t at = 0;
    std::size_t filled = 0;
};

void for_each_trimmed_line(std::FILE* file, const std::function<void(const std::string&)>& use)
{
    PieceReader reader(file);
    std::string piece;
    piece.reserve(MAX_LIST_LINE_LENGTH + 1);
    while (reader.next(piece)) {
        trim_line(piece);
        if (!piece.empty())
            use(piece);
    }
}

} // namespace

std::string& trim_line(std::string& line)
{
    std::size_t from = 0;
    while (from < line.size() && is_blank(line[from]))
        ++from;
    std::size_t to = 0;
    bool lastWasBlank = false;
    for (; from < line.size() && !ends_line(line[from]); ++from) {
        const char c = line[from];
        if (is_blank(c) && lastWasBlank)
            continue;
        lastWasBlank = is_blank(c);
        line[to++] = c;
    }
    line.resize(to);
    return line;
}

int load_url_list(const std::string& path, StringList& list, int* errorNumber)
{
    int reason = 0;
    FileHandle file = open_list_file(path, reason);
    if (!file) {
        if (errorNumber)
            *errorNumber = reason;
        return LIST_FILE_UNREADABLE;
    }
    for_each_trimmed_line(
        file.get(), [&list](const std::string& line) { list_add(list, line, 1, nullptr, false); });
    return LIST_FILE_OK;
}

int load_filter_list(Settings& settings, const std::string& path)
{
    int reason = 0;
    FileHandle file = open_list_file(path, reason);
    if (!file)
        return LIST_FILE_UNREADABLE;
    std::vector<FilterEntry> entries;
    for_each_trimmed_line(file.get(), [&entries](const std::string& line) {
        if (line.size() < 2 || line[1] != ' ')
            return;
        std::int32_t kind = 0;
        switch (line[0]) {
        case 'P':
            kind = FILTER_PREFIX;
            break;
        case 'S':
            kind = FILTER_SUFFIX;
            break;
        case 'I':
            kind = FILTER_SUBSTRING;
            break;
        default:
            return;
        }
        try {
            entries.push_back(FilterEntry { kind, line.substr(2) });
        } catch (const std::bad_alloc&) {
            // An entry that cannot be kept is skipped, as the file's reader promises.
        }
    });
    // Each entry goes in front of those already there: the list ends up in
    // reverse file order, after any entries loaded before.
    std::reverse(entries.begin(), entries.end());
    settings.filters.insert(settings.filters.begin(), std::make_move_iterator(entries.begin()),
        std::make_move_iterator(entries.end()));
    return LIST_FILE_OK;
}

} // namespace tamrix
