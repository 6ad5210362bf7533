#include "export_fixture.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/xattr.h>

#include "http/metadata.h"
#include "support/temp_dir.h"

namespace tamrix::test {

namespace fs = std::filesystem;

void store_copy(const fs::path& data, const std::string& below, std::string_view url,
    std::string_view ctype, std::string_view bytes)
{
    const fs::path file = data / below;
    fs::create_directories(file.parent_path());
    {
        const int fd = open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (fd < 0)
            return;
        ssize_t ignored = write(fd, bytes.data(), bytes.size());
        (void)ignored;
        write_text_ea(EA_SUBJECT, fd, url);
        fsetxattr(fd, XDG_ORIGIN_URL, url.data(), url.size(), 0);
        if (!ctype.empty())
            write_text_ea(EA_CONTENT_TYPE, fd, ctype);
        close(fd);
    }
}

std::map<std::string, std::string> snapshot(const fs::path& root)
{
    std::map<std::string, std::string> entries;
    for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = entry.path().lexically_relative(root).string();

        struct stat status { };

        lstat(entry.path().c_str(), &status);
        std::string text = std::to_string(status.st_mode) + ' '
            + std::to_string(status.st_mtim.tv_sec) + '.' + std::to_string(status.st_mtim.tv_nsec)
            + ' ' + std::to_string(status.st_ctim.tv_sec) + '.'
            + std::to_string(status.st_ctim.tv_nsec) + '\n';
        if (S_ISREG(status.st_mode)) {
            text += read_file(entry.path());
            char names[4096];
            const ssize_t length = llistxattr(entry.path().c_str(), names, sizeof names);
            for (ssize_t at = 0; at < length;) {
                const std::string attribute(names + at);
                char value[4096];
                const ssize_t size
                    = lgetxattr(entry.path().c_str(), attribute.c_str(), value, sizeof value);
                text += '\n' + attribute + '='
                    + std::string(value, size > 0 ? static_cast<std::size_t>(size) : 0);
                at += static_cast<ssize_t>(attribute.size()) + 1;
            }
        }
        entries[name] = text;
    }
    return entries;
}

ExportSummary export_tree(const fs::path& data, const fs::path& dest, KeptProgress& progress,
    std::vector<std::string> hosts)
{
    ExportRequest request { data.string(), dest.string(), std::move(hosts), nullptr };
    return export_site(request, progress);
}

} // namespace tamrix::test
