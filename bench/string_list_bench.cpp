// Cost of one list_add against the size of the list it goes into. A run's
// queue may hold hundreds of thousands of URLs, and every link found on a page
// is first tested against all of them; the cost must not grow with the list.
#include <benchmark/benchmark.h>
#include <cstdio>
#include <string>
#include <vector>

#include "settings/ascii_case.h"
#include "settings/string_list.h"

namespace {

std::string url_for(long i)
{
    char text[96];
    std::snprintf(text, sizeof text, "http://www.example.invalid/section/%08ld/page.html", i);
    return text;
}

void fill(tamrix::StringList& list, long count)
{
    for (long i = 0; i < count; ++i)
        tamrix::list_add(list, url_for(i), 2, nullptr, false);
}

// New URLs: the duplicate test misses and each entry is appended. One
// iteration grows a list of N entries to 2N, so the figure per add is the
// amortised cost at that size, index growth included.
void list_add_new(benchmark::State& state)
{
    const long size = state.range(0);
    std::vector<std::string> fresh;
    for (long i = 0; i < size; ++i)
        fresh.push_back(url_for(size + i));
    tamrix::StringList list;
    for (auto _ : state) {
        state.PauseTiming();
        tamrix::list_clear(list);
        fill(list, size);
        state.ResumeTiming();
        for (const auto& text : fresh)
            benchmark::DoNotOptimize(tamrix::list_add(list, text, 2, nullptr, false));
    }
    state.counters["entries"] = static_cast<double>(size);
    state.counters["per_add"] = benchmark::Counter(static_cast<double>(state.iterations() * size),
        benchmark::Counter::kIsRate | benchmark::Counter::kInvert);
}

// A URL already queued in other letter case: the duplicate test hits and the
// list is unchanged, so the size is exact.
void list_add_duplicate(benchmark::State& state)
{
    const long size = state.range(0);
    tamrix::StringList list;
    fill(list, size);
    std::vector<std::string> known;
    for (long i = 0; i < 1000; ++i) {
        std::string text = url_for((i * 7919) % size);
        text[7] = 'W'; // "http://W..." differs in case only
        known.push_back(text);
    }
    std::size_t next = 0;
    for (auto _ : state) {
        benchmark::DoNotOptimize(tamrix::list_add(list, known[next], 2, nullptr, false));
        next = (next + 1) % known.size();
    }
    state.counters["entries"] = static_cast<double>(size);
}

// For comparison only: the cost of deciding "not yet queued" by walking the
// whole list, which is what a duplicate test without an index does.
void walk_whole_list(benchmark::State& state)
{
    const long size = state.range(0);
    tamrix::StringList list;
    fill(list, size);
    const std::string missing = url_for(size + 1);
    for (auto _ : state) {
        bool found = false;
        for (const tamrix::StringEntry* entry = list.head; entry && !found; entry = entry->next)
            found = tamrix::equals_ignore_case(entry->text, missing);
        benchmark::DoNotOptimize(found);
    }
    state.counters["entries"] = static_cast<double>(size);
}

BENCHMARK(list_add_new)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);
BENCHMARK(list_add_duplicate)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

} // namespace

BENCHMARK(walk_whole_list)
    ->RangeMultiplier(10)
    ->Range(1000, 1000000)
    ->Repetitions(5)
    ->ReportAggregatesOnly(true);

BENCHMARK_MAIN();
