// Scanning one large style sheet: 1 MiB with 10,000 url() references in the
// forms sheets use (quoted, unquoted, @import, fonts, cursors, image-set),
// comments and ordinary rules between them, and ten data: URLs of 24 KiB.
// Fed in 64 KiB pieces, as a stored sheet is read. Counts heap allocations
// too: the scan itself must make none.
#include <algorithm>
#include <atomic>
#include <benchmark/benchmark.h>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <new>
#include <string>
#include <string_view>

#include "allocation_count.h"
#include "retrieval/css_scanner.h"

namespace {

constexpr int REFERENCES_PER_SHEET = 10000;
constexpr int DATA_URL_EVERY = 1000; // of the references, every 1000th is a data: URL
constexpr std::size_t DATA_URL_SIZE = 24 * 1024;
constexpr std::size_t SHEET_SIZE = std::size_t { 1024 } * 1024;
constexpr std::size_t PIECE_SIZE = 64 * 1024;
constexpr std::string_view FILLER[] = {
    ".nav li{display:inline-block;margin:0 4px;padding:2px 6px;color:#334455}\n",
    "/* Layout: the columns collapse below 40em. */\n",
    "h1,h2,h3{font:bold 1.2em/1.3 \"Helvetica Neue\",Arial,sans-serif;letter-spacing:-.01em}\n",
    ".btn:hover{background-color:rgba(0,0,0,.05);transition:background-color .2s ease-in}\n",
};

std::string reference_rule(int i)
{
    const std::string n = std::to_string(i);
    if (i % DATA_URL_EVERY == DATA_URL_EVERY - 1) {
        std::string rule = ".i" + n + "{background:url(data:image/png;base64,";
        rule.append(DATA_URL_SIZE, 'Q');
        return rule + ")}\n";
    }
    switch (i % 10) {
    case 0:
        return ".c" + n + "{background:url(images/bg" + n + ".png) no-repeat 0 0}\n";
    case 1:
        return ".c" + n + "{background-image:url(\"images/icon" + n + ".svg\")}\n";
    case 2:
        return ".c" + n + "{background:url('../img/sprite" + n + ".png') 0 -16px}\n";
    case 3:
        return "@import \"parts/part" + n + ".css\" screen;\n";
    case 4:
        return "@font-face{font-family:F" + n + ";src:url(fonts/f" + n
            + ".woff2) format(\"woff2\")}\n";
    case 5:
        return "/* bullet " + n + " */ .c" + n + "{list-style:url(bullet" + n + ".gif)}\n";
    case 6:
        return ".c" + n + "{cursor:url(cursors/c" + n + ".cur),auto}\n";
    case 7:
        return ".c" + n + "{background:url( \"http://cdn.example.invalid/a/b" + n + ".jpg\" )}\n";
    case 8:
        return ".c" + n + "{background:image-set(\"hero" + n + ".png\" 1x)}\n";
    default:
        return "@import url(theme" + n + ".css) print;\n";
    }
}

// References and rules spread evenly over exactly SHEET_SIZE bytes.
std::string make_sheet()
{
    std::string sheet;
    sheet.reserve(SHEET_SIZE);
    std::size_t filler = 0;
    for (int i = 0; i < REFERENCES_PER_SHEET; ++i) {
        sheet += reference_rule(i);
        const std::size_t goal
            = SHEET_SIZE * static_cast<std::size_t>(i + 1) / REFERENCES_PER_SHEET;
        while (sheet.size() < goal) {
            const std::string_view text = FILLER[filler++ % std::size(FILLER)];
            sheet += text.substr(0, std::min(text.size(), goal - sheet.size()));
        }
    }
    return sheet;
}

void scan_style_sheet(benchmark::State& state)
{
    const std::string sheet = make_sheet();
    std::int64_t found = 0;
    std::size_t lengths = 0;
    tamrix::CssScanner scanner([&found, &lengths](std::string_view reference, bool) {
        ++found;
        lengths += reference.size();
    });
    long allocated = 0;
    for (auto _ : state) {
        const long before = allocations_so_far();
        for (std::size_t at = 0; at < sheet.size(); at += PIECE_SIZE)
            scanner.feed(std::string_view(sheet).substr(at, PIECE_SIZE));
        scanner.finish();
        allocated += allocations_so_far() - before;
    }
    benchmark::DoNotOptimize(lengths);

    const auto iterations = static_cast<double>(state.iterations());
    state.SetItemsProcessed(state.iterations() * REFERENCES_PER_SHEET);
    state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(sheet.size()));
    state.counters["found_per_sheet"] = static_cast<double>(found) / iterations;
    state.counters["allocations_per_sheet"] = static_cast<double>(allocated) / iterations;
}

BENCHMARK(scan_style_sheet)
    ->Unit(benchmark::kMillisecond)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
