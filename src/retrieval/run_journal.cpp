#include "retrieval/run_journal.h"

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/error_text.h"
#include "base/fnv1a.h"
#include "base/storage_tree.h"
#include "base/write_all.h"

namespace tamrix {

namespace {

constexpr std::string_view JOURNAL_FOLDERS[] = { ".tamrix", "runs" };
constexpr auto FLUSH_INTERVAL = std::chrono::seconds(1);
constexpr int FOLDER_FLAGS = O_PATH | O_DIRECTORY;

// Replaces folder by its subfolder name, made with mode 0700 when missing. A
// link in its place fails with ELOOP.
bool enter_private_folder(UniqueFd& folder, std::string_view name)
{
    const std::string text(name);
    if (mkdirat(folder.get(), text.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    UniqueFd next = open_beneath(folder.get(), text, FOLDER_FLAGS);
    if (!next.valid())
        return false;
    folder = std::move(next);
    return true;
}

} // namespace

std::string journal_name(std::string_view startUrl)
{
    char key[17];
    std::snprintf(key, sizeof key, "%016llx", static_cast<unsigned long long>(fnv1a(startUrl)));
    std::string name;
    for (const std::string_view folder : JOURNAL_FOLDERS) {
        name.append(folder);
        name.push_back('/');
    }
    name.append(key);
    return name;
}

std::string journal_path(std::string_view dataFolder, std::string_view startUrl)
{
    std::string path(dataFolder);
    if (!path.empty() && path.back() != '/')
        path.push_back('/');
    path.append(journal_name(startUrl));
    return path;
}

RunJournalWriter::RunJournalWriter(std::string_view dataFolder, const RunJournalHeader& header,
    Clock::time_point now, std::optional<std::size_t> continueAt)
    : filePath(journal_path(dataFolder, header.startUrl))
    , lastWrite(now)
{
    const std::string name = journal_name(header.startUrl);
    leaf = name.substr(name.rfind('/') + 1);

    folder = open_tree_root(dataFolder);
    if (!folder.valid()) {
        fail("open the data folder of", errno);
        return;
    }
    for (const std::string_view part : JOURNAL_FOLDERS) {
        if (!enter_private_folder(folder, part)) {
            fail("make the folder of", errno);
            return;
        }
    }
    open_file(header, continueAt);
}

void RunJournalWriter::open_file(
    const RunJournalHeader& header, std::optional<std::size_t> continueAt)
{
    const int truncate = continueAt ? 0 : O_TRUNC;
    // O_NONBLOCK: a FIFO put in its place must not block the open; it changes
    // nothing for a regular file.
    file = open_beneath(folder.get(), leaf,
        O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_NONBLOCK | truncate, 0600);
    if (!file.valid()) {
        fail("open", errno);
        return;
    }

    struct stat info { };

    if (fstat(file.get(), &info) != 0) {
        fail("examine", errno);
        return;
    }
    if (!S_ISREG(info.st_mode)) {
        fail("open", EINVAL);
        return;
    }
    if (continueAt) {
        // Never let ftruncate pad a journal that changed since it was read.
        if (static_cast<std::uint64_t>(info.st_size) < *continueAt) {
            fail("continue", EINVAL);
            return;
        }
        if (ftruncate(file.get(), static_cast<off_t>(*continueAt)) != 0)
            fail("cut the torn end of", errno);
        return;
    }
    pending = encode_header(header);
    write_pending();
}

void RunJournalWriter::add(const JournalRecord& record)
{
    if (error || !file.valid())
        return;
    append_record(pending, record);
}

void RunJournalWriter::add_encoded(std::string_view records)
{
    if (error || !file.valid())
        return;
    pending.append(records);
}

std::optional<std::string> RunJournalWriter::flush_if_due(Clock::time_point now)
{
    if (!pending.empty() && now - lastWrite >= FLUSH_INTERVAL) {
        write_pending();
        lastWrite = now;
    }
    return report();
}

std::optional<std::string> RunJournalWriter::flush()
{
    write_pending();
    return report();
}

std::optional<std::string> RunJournalWriter::remove()
{
    pending.clear();
    file.reset();
    if (folder.valid() && unlinkat(folder.get(), leaf.c_str(), 0) != 0 && errno != ENOENT)
        fail("remove", errno);
    folder.reset();
    return report();
}

void RunJournalWriter::write_pending()
{
    if (error || !file.valid() || pending.empty())
        return;
    int errorNumber = 0;
    if (!write_all(file.get(), pending, errorNumber)) {
        fail("write", errorNumber);
        return;
    }
    pending.clear();
    if (fdatasync(file.get()) != 0)
        fail("sync", errno);
}

void RunJournalWriter::fail(const char* doing, int errorNumber)
{
    if (error)
        return;
    error = "cannot " + std::string(doing) + " the run journal " + filePath + ": "
        + error_text(errorNumber);
    pending.clear();
    file.reset();
}

std::optional<std::string> RunJournalWriter::report()
{
    if (!error || reported)
        return std::nullopt;
    reported = true;
    return error;
}

std::optional<std::string> remove_journal(std::string_view dataFolder, std::string_view startUrl)
{
    const UniqueFd root = open_tree_root(dataFolder);
    if (!root.valid())
        return std::nullopt;
    const std::string name = journal_name(startUrl);
    const std::size_t slash = name.rfind('/');
    const UniqueFd folder = open_beneath(root.get(), name.substr(0, slash), FOLDER_FLAGS);
    if (!folder.valid())
        return std::nullopt;
    if (unlinkat(folder.get(), name.c_str() + slash + 1, 0) == 0 || errno == ENOENT)
        return std::nullopt;
    return "cannot remove the run journal " + journal_path(dataFolder, startUrl) + ": "
        + error_text(errno);
}

void remove_empty_journal_folders(std::string_view dataFolder)
{
    const UniqueFd root = open_tree_root(dataFolder);
    if (!root.valid())
        return;
    const std::string top(JOURNAL_FOLDERS[0]);
    const std::string runs(JOURNAL_FOLDERS[1]);
    const UniqueFd parent = open_beneath(root.get(), top, FOLDER_FLAGS);
    if (!parent.valid())
        return;
    if (unlinkat(parent.get(), runs.c_str(), AT_REMOVEDIR) == 0 || errno == ENOENT)
        unlinkat(root.get(), top.c_str(), AT_REMOVEDIR);
}

std::optional<JournalContents> load_journal(const std::string& path)
{
    const UniqueFd file(
        open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!file.valid())
        return std::nullopt;

    struct stat info { };

    if (fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode))
        return std::nullopt;
    std::string bytes;
    char buffer[65536];
    for (;;) {
        const ssize_t got = read(file.get(), buffer, sizeof buffer);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return std::nullopt;
        if (got == 0)
            break;
        bytes.append(buffer, static_cast<std::size_t>(got));
    }
    return read_journal(bytes);
}

} // namespace tamrix
