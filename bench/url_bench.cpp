// The per-URL work of a run and of every proxy request: splitting a URL and
// mapping it to its stored file, and resolving the links of a page. Counts
// heap allocations too: each call may allocate at most once.
#include <benchmark/benchmark.h>
#include <cstdlib>
#include <new>
#include <string>
#include <vector>

#include "allocation_count.h"
#include "base/storage_path.h"
#include "retrieval/link.h"

namespace {

const std::vector<std::string> URLS = {
    "http://www.example.invalid/",
    "http://www.example.invalid/index.html",
    "http://www.example.invalid:8080/docs/manual/chapter3/section2.html#install",
    "http://images.example.invalid/gallery/2026/summer/IMG_0042.JPG",
    "http://www.example.invalid/cgi-bin/search?q=tamrix&lang=en&page=2",
    "http://www.example.invalid/a%20folder/with%2Fescapes/file%3Aname.txt",
    "http://www.example.invalid/deep/../../other/./page.htm",
};

struct LinkCase {
    std::string base;
    std::string link;
};

const std::vector<LinkCase> LINKS = {
    { "http://www.example.invalid/docs/manual/index.html", "chapter1.html" },
    { "http://www.example.invalid/docs/manual/index.html", "../faq/answers.html" },
    { "http://www.example.invalid/docs/manual/index.html", "/images/logo.gif" },
    { "http://www.example.invalid/docs/manual/index.html", "./figures/fig1.png" },
    { "http://www.example.invalid/docs/manual/index.html", "../../../top.html" },
    { "http://www.example.invalid:8080", "start.html" },
    { "http://www.example.invalid/a/b/c/d/e.html", "http:f.html" },
};

void parse_and_map(benchmark::State& state)
{
    std::string name;
    name.reserve(512);
    std::size_t next = 0;
    long calls = 0;
    const long before = allocations_so_far();
    for (auto _ : state) {
        const tamrix::UrlParts parts = tamrix::parse_url(URLS[next]);
        benchmark::DoNotOptimize(tamrix::local_file_name("/srv/mirror", parts, name));
        next = (next + 1) % URLS.size();
        ++calls;
    }
    state.counters["allocs_per_url"]
        = static_cast<double>(allocations_so_far() - before) / static_cast<double>(calls);
}

void map_into_fresh_string(benchmark::State& state)
{
    std::size_t next = 0;
    long calls = 0;
    const tamrix::UrlParts parts = tamrix::parse_url(URLS[2]);
    const long before = allocations_so_far();
    for (auto _ : state) {
        std::string name;
        benchmark::DoNotOptimize(tamrix::local_file_name("/srv/mirror", parts, name));
        ++next;
        ++calls;
    }
    state.counters["allocs_per_call"]
        = static_cast<double>(allocations_so_far() - before) / static_cast<double>(calls);
}

void resolve(benchmark::State& state)
{
    std::string out;
    out.reserve(512);
    std::size_t next = 0;
    long calls = 0;
    const long before = allocations_so_far();
    for (auto _ : state) {
        const LinkCase& c = LINKS[next];
        benchmark::DoNotOptimize(tamrix::is_relative_link(c.link));
        benchmark::DoNotOptimize(tamrix::resolve_link(c.base, c.link, out));
        next = (next + 1) % LINKS.size();
        ++calls;
    }
    state.counters["allocs_per_link"]
        = static_cast<double>(allocations_so_far() - before) / static_cast<double>(calls);
}

BENCHMARK(parse_and_map)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(map_into_fresh_string)->Repetitions(5)->ReportAggregatesOnly(true);
BENCHMARK(resolve)->Repetitions(5)->ReportAggregatesOnly(true);

} // namespace

BENCHMARK_MAIN();
