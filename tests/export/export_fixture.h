// A data folder made by hand for export tests: files with the attributes a
// run gives its stored copies, and a look at every byte, date and attribute
// of a tree.
#pragma once

#include <atomic>
#include <filesystem>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "export/site_export.h"

namespace tamrix::test {

// Writes bytes as data/below with the URL and Content-Type a run would
// record (.SUBJECT, the desktop origin, HTTP.CTYPE; none when ctype is
// empty).
void store_copy(const std::filesystem::path& data, const std::string& below, std::string_view url,
    std::string_view ctype, std::string_view bytes);

// Every entry below root: bytes, type, modification and change times in
// nanoseconds, and every extended attribute. Access times are left out: the
// look itself reads every file.
std::map<std::string, std::string> snapshot(const std::filesystem::path& root);

// An observer that keeps what it is told.
class KeptProgress : public ExportObserver {
public:
    void started(std::size_t files, std::size_t hostCount) override
    {
        startedFiles = files;
        hosts = hostCount;
    }

    void progress(std::size_t done, std::size_t total) override
    {
        lastDone = done;
        lastTotal = total;
    }

    void failed(const std::string& name, const std::string& reason) override
    {
        failures.push_back(name + ": " + reason);
    }

    std::size_t startedFiles = 0;
    std::size_t hosts = 0;
    std::size_t lastDone = 0;
    std::size_t lastTotal = 0;
    std::vector<std::string> failures;
};

// export_site with its own observer.
ExportSummary export_tree(const std::filesystem::path& data, const std::filesystem::path& dest,
    KeptProgress& progress, std::vector<std::string> hosts = {});

} // namespace tamrix::test
