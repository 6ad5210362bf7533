// Scanning one stored page: a 1 MiB page with 10,000 links, images and
// links to other hosts among them, read back and queued into a fresh queue
// each time, with the event log off (also with page parts on) and with every
// decision logged.
#include <benchmark/benchmark.h>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unistd.h>

#include "base/event_log.h"
#include "base/file_handle.h"
#include "retrieval/job.h"
#include "retrieval/link_scanner.h"
#include "settings/settings.h"
#include "settings/string_list.h"

namespace {

constexpr int LINKS_PER_PAGE = 10000;
constexpr std::size_t PAGE_SIZE = std::size_t { 1024 } * 1024;
constexpr const char* PAGE_URL = "http://www.example.invalid/docs/manual/index.html";
constexpr std::string_view FOOTER = "</html>\n";
constexpr std::string_view PROSE = "The quick brown fox jumps over the lazy dog while the scanner "
                                   "looks only for the next tag. ";

// Of every ten references: four relative links, two absolute links on the
// page's host, two links to other hosts (dropped by the scope), two images.
std::string reference_tag(int i)
{
    const std::string n = std::to_string(i);
    switch (i % 10) {
    case 0:
    case 1:
        return "<a href=\"chapter" + n + "/section.html\">";
    case 2:
        return "<A HREF=\"../faq/answer" + n + ".html#top\">";
    case 3:
        return "<a class=\"nav\" href=\"/docs/index" + n + ".html\" title=\"Index\">";
    case 4:
    case 5:
        return "<a href=\"http://www.example.invalid/docs/page" + n + ".html\">";
    case 6:
    case 7:
        return "<a href=\"http://mirror" + n + ".example.invalid/x.html\">";
    case 8:
        return "<img src=\"images/figure" + n + ".png\" alt=\"Figure\" width=\"400\">";
    default:
        return "<IMG\n SRC=\"/icons/i" + n + ".gif\">";
    }
}

// Tags and prose as pages have them, padded so the references spread evenly
// over exactly PAGE_SIZE bytes.
std::string make_page()
{
    std::string page = "<html><head><title>Manual</title></head>\n<body bgcolor=\"white\">\n";
    page.reserve(PAGE_SIZE);
    for (int i = 0; i < LINKS_PER_PAGE; ++i) {
        page += "<p>";
        page += reference_tag(i);
        page += "Entry " + std::to_string(i) + "</a></p>\n";
        const std::size_t goal
            = PAGE_SIZE * static_cast<std::size_t>(i + 1) / LINKS_PER_PAGE - FOOTER.size();
        while (page.size() < goal)
            page += PROSE.substr(0, goal - page.size());
    }
    page += FOOTER;
    return page;
}

// The generated page in a file of its own, removed when the program ends.
class PageFile {
public:
    PageFile()
        : name((std::filesystem::temp_directory_path()
            / ("tamrix-link-scanner-bench-" + std::to_string(getpid()) + ".html"))
                   .string())
        , text(make_page())
    {
        tamrix::FileHandle file(std::fopen(name.c_str(), "we"));
        if (!file || std::fwrite(text.data(), 1, text.size(), file.get()) != text.size())
            name.clear();
    }

    PageFile(const PageFile&) = delete;
    PageFile& operator=(const PageFile&) = delete;
    PageFile(PageFile&&) = delete;
    PageFile& operator=(PageFile&&) = delete;

    ~PageFile()
    {
        if (!name.empty())
            std::remove(name.c_str());
    }

    std::string name; // empty when the file could not be written
    std::string text;
};

class CountingWindow : public tamrix::RunWindow {
public:
    void run_ended() override { }

    void figures_changed(const tamrix::RunStatistics&) override { }

    void entries_queued(tamrix::StringEntry*, std::int32_t count) override { queued += count; }

    void entries_restored(
        tamrix::StringEntry*, std::int32_t, const std::vector<std::string>&) override
    { }

    void next_entry(tamrix::RecordHandle&) override { }

    void status_text(tamrix::RecordHandle, const char*) override { }

    std::int64_t queued = 0;
};

void scan(benchmark::State& state, std::optional<std::string_view> logPath, std::uint32_t parts = 0)
{
    static const PageFile page;
    if (page.name.empty()) {
        state.SkipWithError("cannot write the page file");
        return;
    }
    tamrix::Settings settings;
    settings.flags = tamrix::OPT_LINKS | tamrix::OPT_IMAGES | tamrix::SCOPE_SAME_SERVER | parts;
    CountingWindow window;
    tamrix::RetrievalJob job;
    job.settings = &settings;
    job.window = &window;
    job.startUrl = "http://www.example.invalid/docs/";
    job.log = tamrix::log_open(logPath, logPath ? tamrix::LOG_DEBUG : 0);

    std::unique_ptr<tamrix::StringList> queue;
    for (auto _ : state) {
        state.PauseTiming();
        queue = std::make_unique<tamrix::StringList>();
        job.currentEntry = tamrix::list_add(*queue, PAGE_URL, 1, nullptr, false);
        job.currentUrl = job.currentEntry->text.c_str();
        tamrix::list_take(*queue);
        state.ResumeTiming();
        tamrix::scan_page(job, page.name, *queue);
    }
    queue.reset();

    state.SetItemsProcessed(state.iterations() * LINKS_PER_PAGE);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(page.text.size()));
    state.counters["queued_per_page"]
        = static_cast<double>(window.queued) / static_cast<double>(state.iterations());
}

void scan_page_quiet(benchmark::State& state)
{
    scan(state, std::nullopt);
}

// Every decision formatted and written with its timestamp.
void scan_page_debug_log(benchmark::State& state)
{
    scan(state, "/dev/null");
}

// The same page with page parts on: every tag is also read for them.
void scan_page_parts_quiet(benchmark::State& state)
{
    scan(state, std::nullopt, tamrix::OPT_PAGE_PARTS);
}

BENCHMARK(scan_page_quiet)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(scan_page_parts_quiet)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(scan_page_debug_log)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
