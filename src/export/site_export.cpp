#include "export/site_export.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <ctime>
#include <fcntl.h>
#include <filesystem>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/storage_tree.h"
#include "export/copy_export.h"
#include "export/export_folder.h"
#include "export/export_manifest.h"
#include "export/export_names.h"
#include "export/index_page.h"
#include "export/page_references.h"
#include "export/stored_copies.h"

namespace tamrix {

namespace {

constexpr unsigned MAX_EXPORT_THREADS = 8;
constexpr std::size_t MAX_MANIFEST_BYTES = std::size_t { 256 } * 1024 * 1024;

std::string host_of(std::string_view below)
{
    return std::string(below.substr(0, below.find('/')));
}

Manifest read_manifest(int destinationFd, std::string& manifestText)
{
    const UniqueFd fd(openat(destinationFd, MANIFEST_NAME, O_RDONLY | O_NOFOLLOW | O_CLOEXEC));

    struct stat status { };

    if (!fd.valid() || fstat(fd.get(), &status) != 0 || !S_ISREG(status.st_mode)
        || static_cast<std::size_t>(status.st_size) > MAX_MANIFEST_BYTES)
        return {};
    manifestText.assign(static_cast<std::size_t>(status.st_size), '\0');
    std::string& text = manifestText;
    std::size_t have = 0;
    while (have < text.size()) {
        const ssize_t got = read(fd.get(), text.data() + have, text.size() - have);
        if (got <= 0)
            break;
        have += static_cast<std::size_t>(got);
    }
    text.resize(have);
    return parse_manifest(text).value_or(Manifest {});
}

// What one export works on, and what it found out.
class SiteExport {
public:
    SiteExport(const ExportRequest& exportRequest, ExportObserver& exportObserver)
        : request(exportRequest)
        , observer(exportObserver)
    { }

    ExportSummary run()
    {
        summary.refusal = export_refusal(request.dataFolder, request.destination);
        if (!summary.refusal.empty())
            return summary;
        if (!find_copies() || !open_destination())
            return summary;
        plan();
        summary.files = copies.size();
        observer.started(copies.size(), hosts_of_copies().size());
        carry_out();
        if (!cancelled()) {
            remove_gone();
            write_index();
        }
        write_manifest();
        summary.cancelled = cancelled();
        observer.progress(done, copies.size());
        return summary;
    }

private:
    bool cancelled() const { return request.cancel && request.cancel->load(); }

    bool in_scope(std::string_view below) const
    {
        return request.hosts.empty()
            || std::find(request.hosts.begin(), request.hosts.end(), host_of(below))
            != request.hosts.end();
    }

    bool find_copies()
    {
        const std::string shown = request.dataFolder.empty() ? "." : request.dataFolder;
        dataRoot = open_tree_root(request.dataFolder);
        if (!dataRoot.valid()) {
            summary.refusal = "The data folder '" + shown + "' cannot be read.";
            return false;
        }
        for (const std::string& host : request.hosts) {
            if (host.empty() || host.front() == '.' || host.find('/') != std::string::npos) {
                summary.refusal = "'" + host + "' is no host folder.";
                return false;
            }
        }
        copies = find_stored_copies(dataRoot.get(), request.hosts);
        for (const std::string& host : request.hosts) {
            const bool stored = std::any_of(copies.begin(), copies.end(),
                [&](const ExportSource& copy) { return host_of(copy.below) == host; });
            if (!stored) {
                summary.refusal
                    = "The data folder '" + shown + "' holds no stored copies of '" + host + "'.";
                return false;
            }
        }
        if (copies.empty()) {
            summary.refusal = "The data folder '" + shown + "' holds no stored copies.";
            return false;
        }
        return true;
    }

    bool open_destination()
    {
        std::error_code failure;
        std::filesystem::create_directories(request.destination, failure);
        destinationRoot.reset(open(request.destination.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC));
        if (!destinationRoot.valid()) {
            summary.refusal = "The export folder '" + request.destination + "' cannot be made"
                + (failure ? ": " + failure.message() : std::string()) + '.';
            return false;
        }
        destination.emplace(destinationRoot.get());
        previous = read_manifest(destinationRoot.get(), previousText);
        return true;
    }

    std::vector<std::string> hosts_of_copies() const
    {
        std::vector<std::string> found;
        for (const ExportSource& copy : copies) {
            std::string host = host_of(copy.below);
            if (found.empty() || found.back() != host)
                found.push_back(std::move(host));
        }
        return found;
    }

    // Which copies are written anew: those whose stored copy or exported file
    // changed, and the pages one of whose references now has another answer.
    void plan()
    {
        names = export_names(copies);
        for (std::size_t i = 0; i < copies.size(); ++i)
            lookup.add(copies[i].below, names[i]);

        std::unordered_map<std::string_view, const ManifestFile*> before;
        for (const ManifestFile& file : previous.files)
            before.emplace(file.below, &file);
        std::unordered_set<std::uint64_t> changed;
        std::unordered_set<std::string_view> now;
        for (std::size_t i = 0; i < copies.size(); ++i) {
            now.insert(copies[i].below);
            const auto found = before.find(copies[i].below);
            if (found == before.end() || found->second->exported != names[i])
                changed.insert(name_hash(copies[i].below));
        }
        for (const ManifestFile& file : previous.files) {
            if (!now.contains(file.below))
                changed.insert(name_hash(file.below));
        }

        outcomes.resize(copies.size());
        for (std::size_t i = 0; i < copies.size(); ++i) {
            const auto found = before.find(copies[i].below);
            if (found != before.end() && up_to_date(*found->second, i, changed)) {
                outcomes[i].record = *found->second;
                ++done;
            } else {
                work.push_back(i);
            }
        }
    }

    bool up_to_date(const ManifestFile& file, std::size_t at,
        const std::unordered_set<std::uint64_t>& changed) const
    {
        if (file.exported != names[at] || file.source != copies[at].stamp)
            return false;
        const CopyStamp present = destination->stamp_of_file(file.exported);
        if (present.inode != file.written.inode || present.size != file.written.size
            || present.modifiedNs != file.written.modifiedNs)
            return false;
        return std::none_of(file.targets.begin(), file.targets.end(),
            [&](std::uint64_t target) { return changed.contains(target); });
    }

    void carry_out()
    {
        const unsigned threads
            = std::clamp(std::thread::hardware_concurrency(), 1u, MAX_EXPORT_THREADS);
        std::vector<std::jthread> workers;
        for (unsigned t = 0; t < std::min<std::size_t>(threads, work.size()); ++t)
            workers.emplace_back([this] { work_off(); });
        const std::size_t total = copies.size();
        std::unique_lock lock(mutex);
        for (;;) {
            const bool over = finishedThreads == workers.size();
            report_failures(lock);
            observer.progress(done, total);
            if (over)
                break;
            wake.wait_for(lock, std::chrono::milliseconds(EXPORT_PROGRESS_INTERVAL_MS));
        }
        lock.unlock();
        workers.clear();
    }

    void work_off()
    {
        CopyBuffers buffers;
        for (;;) {
            const std::size_t at = next.fetch_add(1);
            if (at >= work.size() || cancelled())
                break;
            const std::size_t i = work[at];
            CopyOutcome outcome
                = export_copy(dataRoot.get(), *destination, copies[i], names[i], lookup, buffers);
            const std::lock_guard lock(mutex);
            if (outcome.failure.empty()) {
                outcomes[i] = std::move(outcome);
                ++summary.written;
            } else {
                failures.emplace_back(names[i], std::move(outcome.failure));
                outcomes[i].failure = failures.back().second;
            }
            ++done;
        }
        const std::lock_guard lock(mutex);
        ++finishedThreads;
        wake.notify_one();
    }

    void report_failures(std::unique_lock<std::mutex>& lock)
    {
        while (reported < failures.size()) {
            const std::pair<std::string, std::string> failure = failures[reported++];
            lock.unlock();
            observer.failed(failure.first, failure.second);
            ++summary.failures;
            lock.lock();
        }
    }

    void fail(const std::string& name, const std::string& reason)
    {
        observer.failed(name, reason);
        ++summary.failures;
    }

    // Exported files whose stored copy is gone, or went to another name.
    void remove_gone()
    {
        std::unordered_set<std::string_view> current(names.begin(), names.end());
        for (const ManifestFile& file : previous.files) {
            if (!in_scope(file.below) || current.contains(file.exported))
                continue;
            if (destination->remove(file.exported, file.written))
                ++summary.removed;
        }
    }

    std::vector<ManifestHost> hosts_now() const
    {
        std::vector<ManifestHost> listed;
        std::unordered_map<std::string, std::size_t> start; // by host
        for (std::size_t i = 0; i < copies.size(); ++i) {
            const std::string host = host_of(copies[i].below);
            const auto found = start.find(host);
            const bool page = kind_of(copies[i].contentType, copies[i].below) == CopyKind::PAGE;
            if (found == start.end()) {
                start.emplace(host, i);
                continue;
            }
            const ExportSource& chosen = copies[found->second];
            const bool chosenPage = kind_of(chosen.contentType, chosen.below) == CopyKind::PAGE;
            if (chosen.below == host + "/index.html")
                continue;
            if (copies[i].below == host + "/index.html" || (page && !chosenPage)
                || (page == chosenPage && copies[i].storedNs < chosen.storedNs))
                found->second = i;
        }
        listed.reserve(start.size() + previous.hosts.size());
        for (const auto& [host, i] : start)
            listed.push_back({ host, names[i] });
        for (const ManifestHost& host : previous.hosts) {
            if (!start.contains(host.host) && !in_scope(host.host + '/'))
                listed.push_back(host);
        }
        std::sort(listed.begin(), listed.end(),
            [](const ManifestHost& a, const ManifestHost& b) { return a.host < b.host; });
        return listed;
    }

    void write_index()
    {
        exportedHosts = hosts_now();
        const CopyStamp present = destination->stamp_of_file(INDEX_PAGE_NAME);
        const bool same = exportedHosts.size() == previous.hosts.size()
            && std::equal(exportedHosts.begin(), exportedHosts.end(), previous.hosts.begin(),
                [](const ManifestHost& a, const ManifestHost& b) {
                    return a.host == b.host && a.start == b.start;
                });
        if (same && present.inode == previous.index.inode && present.size == previous.index.size
            && present.size != 0) {
            indexStamp = previous.index;
            return;
        }
        const std::string page = index_page(exportedHosts, std::time(nullptr));
        const std::string failure = destination->write(INDEX_PAGE_NAME, page, 0, indexStamp);
        if (!failure.empty())
            fail(INDEX_PAGE_NAME, failure);
    }

    // What the next export into the folder compares with: this export's
    // files, the earlier records of copies not done now, and the other
    // hosts' records as they were.
    void write_manifest()
    {
        Manifest manifest;
        std::unordered_map<std::string_view, const ManifestFile*> before;
        for (const ManifestFile& file : previous.files)
            before.emplace(file.below, &file);
        for (std::size_t i = 0; i < copies.size(); ++i) {
            if (!outcomes[i].record.exported.empty()) {
                manifest.files.push_back(outcomes[i].record);
                continue;
            }
            const auto found = before.find(copies[i].below);
            if (found != before.end() && found->second->exported == names[i]) {
                ManifestFile kept = *found->second;
                kept.source = {}; // not up to date: tried again next time
                manifest.files.push_back(std::move(kept));
            }
        }
        for (const ManifestFile& file : previous.files) {
            if (!in_scope(file.below))
                manifest.files.push_back(file);
        }
        manifest.hosts = cancelled() ? previous.hosts : exportedHosts;
        manifest.index = cancelled() ? previous.index : indexStamp;
        const std::string text = format_manifest(manifest);
        if (text == previousText)
            return;
        CopyStamp written;
        const std::string failure = destination->write(MANIFEST_NAME, text, 0, written);
        if (!failure.empty())
            fail(MANIFEST_NAME, failure);
    }

    const ExportRequest& request;
    ExportObserver& observer;
    ExportSummary summary;
    UniqueFd dataRoot;
    UniqueFd destinationRoot;
    std::optional<ExportFolder> destination;
    Manifest previous;
    std::string previousText;
    std::vector<ExportSource> copies;
    std::vector<std::string> names;
    ExportedNames lookup;
    std::vector<std::size_t> work; // indexes of copies to write
    std::vector<CopyOutcome> outcomes; // by copy
    std::vector<ManifestHost> exportedHosts;
    CopyStamp indexStamp;

    std::mutex mutex;
    std::condition_variable wake;
    std::atomic<std::size_t> next { 0 };
    std::size_t done = 0; // guarded by mutex once the workers run
    std::size_t finishedThreads = 0;
    std::vector<std::pair<std::string, std::string>> failures;
    std::size_t reported = 0;
};

} // namespace

ExportSummary export_site(const ExportRequest& request, ExportObserver& observer)
{
    SiteExport work(request, observer);
    return work.run();
}

std::vector<std::string> stored_hosts(const std::string& dataFolder)
{
    const UniqueFd root = open_tree_root(dataFolder);
    if (!root.valid())
        return {};
    return hosts_with_copies(root.get());
}

} // namespace tamrix
