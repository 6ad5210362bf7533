#include "proxy/stored_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <optional>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>

#include "base/storage_path.h"
#include "base/storage_tree.h"
#include "base/unique_fd.h"
#include "base/url.h"
#include "http/metadata.h"
#include "proxy/send_all.h"

namespace tamrix {

namespace {

constexpr std::string_view STATUS_LINES
    = "HTTP/1.0 200 Local file served\r\nServer: Tamrix/2.0\r\n";

struct StoredHeader {
    const char* attribute;
    std::string_view name;
};

constexpr StoredHeader STORED_HEADERS[] = {
    { EA_LAST_MODIFIED, "Last-Modified: " },
    { EA_CONTENT_TYPE, "Content-Type: " },
    { EA_DATE, "Date: " },
    { EA_EXPIRES, "Expires: " },
};

// A value that would break out of its header line is not sent.
bool fits_header_line(const std::string& value)
{
    return value.size() <= MAX_STORED_HEADER_VALUE
        && value.find_first_of(std::string_view("\r\n\0", 3)) == std::string::npos;
}

std::optional<std::string_view> data_folder(const std::shared_ptr<const std::string>& dataPath)
{
    if (!dataPath)
        return std::nullopt;
    return std::string_view(*dataPath);
}

// A component that starts with "." is no stored copy: a user's own hidden
// files (".ssh", ".config") when names are relative to a home folder, or a
// run's temporary file that is not yet complete.
bool has_hidden_component(std::string_view below)
{
    for (std::size_t start = 0; start < below.size();) {
        if (below[start] == '.')
            return true;
        const std::size_t slash = below.find('/', start);
        if (slash == std::string_view::npos)
            break;
        start = slash + 1;
    }
    return false;
}

// A run writes the URL with every copy it stores; a file without it was put
// into the folder by other means and is not the proxy's to hand out.
bool carries_origin(int file)
{
    if (fgetxattr(file, XDG_ORIGIN_URL, nullptr, 0) > 0)
        return true;
    std::string subject;
    return read_text_ea(EA_SUBJECT, file, subject) == 0 && !subject.empty();
}

// The file's first size bytes (what the head announced) through the kernel;
// where the file system cannot do that, through buffer.
void send_body(int socket, int file, off_t size, ProxyLineBuffer& buffer)
{
    constexpr off_t PIECE = off_t { 1 } << 20;
    bool sentAny = false;
    // Up to the size the head announced; a read that ends sooner ends the body.
    for (off_t left = size; left > 0;) {
        const ssize_t sent
            = sendfile(socket, file, nullptr, static_cast<std::size_t>(std::min(left, PIECE)));
        if (sent > 0) {
            sentAny = true;
            left -= sent;
            continue;
        }
        if (sent == 0)
            return;
        if (errno == EINTR)
            continue;
        if (sentAny || (errno != EINVAL && errno != ENOSYS))
            return;
        break;
    }
    if (sentAny)
        return;
    for (off_t left = size; left > 0;) {
        const auto piece
            = static_cast<std::size_t>(std::min(left, static_cast<off_t>(buffer.size())));
        const ssize_t got = read(file, buffer.data(), piece);
        if (got < 0 && errno == EINTR)
            continue;
        if (got <= 0 || !send_all(socket, buffer.data(), static_cast<std::size_t>(got)))
            return;
        left -= got;
    }
}

} // namespace

void append_stored_headers(std::string& head, int file, const struct stat* info)
{
    if (info) {
        char length[48];
        std::snprintf(length, sizeof length, "Content-Length: %lld\r\n",
            static_cast<long long>(info->st_size));
        head.append(length);
    }
    std::string value;
    for (const StoredHeader& header : STORED_HEADERS) {
        if (read_text_ea(header.attribute, file, value) != 0 || !fits_header_line(value))
            continue;
        head.append(header.name);
        head.append(value);
        head.append("\r\n");
    }
}

int stored_copy_path(const std::shared_ptr<const std::string>& dataPath,
    std::string_view requestLine, std::string& fileName)
{
    fileName.clear();
    const std::size_t blank = requestLine.find(' ');
    if (blank == std::string_view::npos)
        return -1;
    std::string_view target = requestLine.substr(blank + 1);
    target = target.substr(0, target.find(' '));
    const UrlParts parts = parse_url(target);
    if (!parts.host)
        return -1;
    const std::optional<std::string_view> data = data_folder(dataPath);
    if (local_file_name(data, parts, fileName) != 0 || fileName.size() > MAX_LOCAL_NAME_LENGTH
        || has_hidden_component(split_tree_name(data, fileName).below)) {
        fileName.clear();
        return -1;
    }
    return 0;
}

void send_stored_headers(int socket, int file)
{
    std::string head;

    struct stat info { };

    append_stored_headers(head, file, fstat(file, &info) == 0 ? &info : nullptr);
    send_all(socket, head);
}

std::optional<StoredCopy> open_stored_copy(
    const std::shared_ptr<const std::string>& dataPath, std::string_view requestLine)
{
    std::string fileName;
    if (stored_copy_path(dataPath, requestLine, fileName) != 0)
        return std::nullopt;
    // No link is followed below the data folder: one could lead anywhere.
    // Only a regular file is a stored copy, and nothing else is even opened:
    // not a folder of the same name, nor a FIFO or a device left in the tree.
    StoredCopy copy;
    copy.file = open_in_tree(split_tree_name(data_folder(dataPath), fileName), O_RDONLY | O_NOCTTY);
    if (!copy.file.valid())
        return std::nullopt;
    if (fstat(copy.file.get(), &copy.info) != 0 || !carries_origin(copy.file.get()))
        return std::nullopt;
    return copy;
}

bool has_stored_host(const std::shared_ptr<const std::string>& dataPath, std::string_view host)
{
    std::string line("GET https://");
    line.append(host).append("/ HTTP/1.0");
    std::string fileName;
    if (stored_copy_path(dataPath, line, fileName) != 0)
        return false;
    const TreeName name = split_tree_name(data_folder(dataPath), fileName);
    const std::string_view folder = name.below.substr(0, name.below.find('/'));
    const UniqueFd opened = open_in_tree(TreeName { name.root, folder }, O_PATH | O_DIRECTORY);
    return opened.valid();
}

int serve_stored_copy(const ProxyRequestSettings& settings, SocketReader& reader,
    ProxyLineBuffer& line, HeadReaders::Entry* headReader)
{
    const std::string_view requestLine(line.data());
    const std::optional<StoredCopy> copy = open_stored_copy(settings.dataPath, requestLine);
    if (!copy)
        return -1;
    const int file = copy->file.get();
    const struct stat& info = copy->info;
    if (headReader)
        headReader->leave();

    // The head goes out in one piece; for a body it waits to share a packet
    // with the body's start rather than be sent alone.
    std::string head(STATUS_LINES);
    append_stored_headers(head, file, &info);
    head.append("\r\n");
    const bool withBody = requestLine.starts_with("GET ");
    if (!send_all(reader.socket, head, withBody && info.st_size > 0))
        return 0;
    if (withBody)
        send_body(reader.socket, file, info.st_size, line);
    return 0;
}

} // namespace tamrix
