#include "http/metadata.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/xattr.h>
#include <time.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "base/unique_fd.h"
#include "http/http_date.h"
#include "http/stored_file.h"

namespace tamrix {
namespace {

constexpr std::size_t VALUE_HEADER_SIZE = 4; // type word, length word
constexpr std::size_t MAX_TEXT_LENGTH = 0xFFFF; // what the length word can say
constexpr const char* USER_PREFIX = "user.";
constexpr int SIZE_RETRIES = 4;
constexpr std::size_t SMALL_VALUE_SIZE = 256;

std::string attribute_name(const char* name)
{
    return std::string(USER_PREFIX) + name;
}

void append_word(std::string& bytes, std::size_t word)
{
    bytes.push_back(static_cast<char>(word & 0xFFu));
    bytes.push_back(static_cast<char>((word >> 8) & 0xFFu));
}

std::size_t word_at(const std::string& bytes, std::size_t offset)
{
    const auto low = static_cast<unsigned char>(bytes[offset]);
    const auto high = static_cast<unsigned char>(bytes[offset + 1]);
    return static_cast<std::size_t>(low) | (static_cast<std::size_t>(high) << 8);
}

// Most values are short: one call into a small buffer reads them. A longer
// one is sized first; another thread may replace the value in between (the
// proxy reads files the worker writes), so a value that grew is asked again.
template<typename Query> std::optional<std::string> read_sized(Query query)
{
    char small[SMALL_VALUE_SIZE];
    const ssize_t direct = query(small, sizeof small);
    if (direct >= 0)
        return std::string(small, static_cast<std::size_t>(direct));
    if (errno != ERANGE)
        return std::nullopt;
    for (int attempt = 0; attempt < SIZE_RETRIES; ++attempt) {
        const ssize_t size = query(nullptr, 0);
        if (size < 0)
            return std::nullopt;
        // At least one byte: a zero-sized buffer would only ask the size again.
        std::string bytes(static_cast<std::size_t>(size) + 1, '\0');
        const ssize_t got = query(bytes.data(), bytes.size());
        if (got >= 0) {
            bytes.resize(static_cast<std::size_t>(got));
            return bytes;
        }
        if (errno != ERANGE)
            return std::nullopt;
    }
    return std::nullopt;
}

std::optional<std::string> get_value(const std::string& fileName, const std::string& attribute)
{
    return read_sized([&](char* buffer, std::size_t size) {
        return getxattr(fileName.c_str(), attribute.c_str(), buffer, size);
    });
}

std::optional<std::string> get_value(int fd, const std::string& attribute)
{
    return read_sized([&](char* buffer, std::size_t size) {
        return fgetxattr(fd, attribute.c_str(), buffer, size);
    });
}

std::optional<std::string> list_names(int fd)
{
    return read_sized([&](char* buffer, std::size_t size) { return flistxattr(fd, buffer, size); });
}

std::optional<std::string> text_value(std::string_view text)
{
    if (text.size() > MAX_TEXT_LENGTH)
        return std::nullopt;
    std::string value;
    value.reserve(VALUE_HEADER_SIZE + text.size());
    append_word(value, EA_TYPE_TEXT);
    append_word(value, text.size());
    value.append(text);
    return value;
}

} // namespace

int write_text_ea(const char* name, const std::string& fileName, std::string_view text)
{
    if (!name || !*name)
        return -1;
    const auto value = text_value(text);
    if (!value)
        return -1;
    const std::string attribute = attribute_name(name);
    if (setxattr(fileName.c_str(), attribute.c_str(), value->data(), value->size(), 0) != 0)
        return -1;
    return 0;
}

int write_text_ea(const char* name, int fd, std::string_view text)
{
    if (!name || !*name)
        return -1;
    const auto value = text_value(text);
    if (!value)
        return -1;
    const std::string attribute = attribute_name(name);
    if (fsetxattr(fd, attribute.c_str(), value->data(), value->size(), 0) != 0)
        return -1;
    return 0;
}

namespace {

int take_text_value(const std::optional<std::string>& value, std::string& dst)
{
    if (!value || value->size() < VALUE_HEADER_SIZE)
        return -1;
    if (word_at(*value, 0) != EA_TYPE_TEXT)
        return -1;
    if (word_at(*value, 2) != value->size() - VALUE_HEADER_SIZE)
        return -1;
    dst.assign(*value, VALUE_HEADER_SIZE);
    return 0;
}

} // namespace

int read_text_ea(const char* name, const std::string& fileName, std::string& dst)
{
    if (!name || !*name)
        return -1;
    return take_text_value(get_value(fileName, attribute_name(name)), dst);
}

int read_text_ea(const char* name, int fd, std::string& dst)
{
    if (!name || !*name)
        return -1;
    return take_text_value(get_value(fd, attribute_name(name)), dst);
}

void store_response_metadata(const ResponseInfo& info, std::string_view url, int fd)
{
    const auto write_if_set = [fd](const char* name, std::string_view text) {
        if (!text.empty())
            write_text_ea(name, fd, text);
    };
    // The URL goes first. ext4 keeps the first attribute that fits in the
    // inode and the rest in one block, which it shares between files by a
    // hash that XORs the values' words. With both URL attributes in that
    // block, the URL's words cancel out, so every file with the same header
    // values gets the same hash, and each write walks all their blocks. A URL
    // too long for the inode still lands in the block twice; mounting with
    // nombcache is the remedy there.
    write_if_set(EA_SUBJECT, url);
    // Only a file that never had a Last-Modified value gets the reply's Date:
    // lastModified was loaded from the file before the request.
    write_if_set(EA_LAST_MODIFIED, info.lastModified.empty() ? info.date : info.lastModified);
    write_if_set(EA_EXPIRES, info.expires);
    write_if_set(EA_CONTENT_TYPE, info.contentType);
    write_if_set(EA_DATE, info.date);
    if (!url.empty())
        fsetxattr(fd, XDG_ORIGIN_URL, url.data(), url.size(), 0);
    set_file_time(fd, info.lastModifiedDate, info.lastModifiedTime);
}

void store_response_metadata(const ResponseInfo& info, std::string_view url)
{
    if (info.localPath.empty())
        return;
    // Only a regular file opens: a FIFO or a device under the name is left be.
    const UniqueFd file = open_stored_file(info);
    if (file.valid())
        store_response_metadata(info, url, file.get());
}

void load_stored_metadata(ResponseInfo& info)
{
    info.lastModified.clear();
    info.expires.clear();
    info.noStoredCopy = false;
    if (info.localPath.empty())
        return;
    // The open alone tells whether there is a copy: the attribute reads can
    // fail without setting errno. A name that is there but no regular file
    // (a folder, a FIFO) is not opened, and is no missing copy either.
    const UniqueFd file = open_stored_file(info);
    if (!file.valid()) {
        info.noStoredCopy = errno == ENOENT;
        return;
    }
    read_text_ea(EA_LAST_MODIFIED, file.get(), info.lastModified);
    read_text_ea(EA_EXPIRES, file.get(), info.expires);
}

int copy_stored_attributes(int fromFd, int toFd)
{
    const auto names = list_names(fromFd);
    if (!names)
        return -1;
    // All values are read before any is written, so a file that cannot be
    // read leaves the new one bare. One removed since the listing is skipped.
    std::vector<std::pair<std::string, std::string>> values;
    for (std::size_t start = 0; start < names->size();) {
        std::size_t end = names->find('\0', start);
        if (end == std::string::npos)
            end = names->size();
        std::string attribute = names->substr(start, end - start);
        start = end + 1;
        if (!attribute.starts_with(USER_PREFIX))
            continue;
        auto value = get_value(fromFd, attribute);
        if (value)
            values.emplace_back(std::move(attribute), std::move(*value));
    }
    // The URL first, as store_response_metadata writes it: the file then
    // lays its attributes out as a freshly stored one.
    const std::string subject = attribute_name(EA_SUBJECT);
    std::stable_partition(values.begin(), values.end(),
        [&subject](const auto& entry) { return entry.first == subject; });
    int copied = 0;
    for (const auto& [attribute, value] : values) {
        if (fsetxattr(toFd, attribute.c_str(), value.data(), value.size(), 0) == 0)
            ++copied;
    }
    return copied > 0 ? 0 : -1;
}

int set_file_time(const std::string& fileName, std::uint16_t date, std::uint16_t time)
{
    const auto seconds = file_date_time_seconds(date, time);
    if (!seconds)
        return -1;
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { *seconds, 0 } };
    return utimensat(AT_FDCWD, fileName.c_str(), times, 0) == 0 ? 0 : -1;
}

int set_file_time(int fd, std::uint16_t date, std::uint16_t time)
{
    const auto seconds = file_date_time_seconds(date, time);
    if (!seconds)
        return -1;
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { *seconds, 0 } };
    return futimens(fd, times) == 0 ? 0 : -1;
}

} // namespace tamrix
