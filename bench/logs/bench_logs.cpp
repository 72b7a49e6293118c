// The logs tab's hot path while following: merging a full tail (500 lines) with a full query
// result (300 lines) by line key, and applying the merged list to the line model in place after
// a batch of new tail lines.
//
//   bench_logs [--benchmark_filter=...]
//
// Merge: mergeLogLines() over 500 tail + 300 result lines, 100 of them in both (the target is
// under 1 ms). Apply: one batch of 20 new tail lines arrives, then the merge and setLines() on a
// model that already shows the previous 400 lines.

#include "views/server/LogLines.h"

#include <benchmark/benchmark.h>

using namespace ph;
using namespace ph::views;

namespace {

constexpr int64_t kNow = 1'700'000'000'000;

protocol::LogLine line(int64_t i)
{
    static const char *kLevels[] = {"info", "info", "warn", "err", "info"};
    protocol::LogLine l;
    l.ts = kNow - (1000 - i) * 1000;
    l.level = kLevels[i % 5];
    l.source = i % 3 == 0 ? "nginx" : i % 3 == 1 ? "sshd" : "app";
    l.message = "request " + std::to_string(i) + " handled in " + std::to_string(i % 97) + " ms for client 10.0.0." +
                std::to_string(i % 250);
    l.pid = 1000 + i % 7;
    return l;
}

std::shared_ptr<const fleet::TailWindow> tailUpTo(int64_t newest)
{
    fleet::TailWindow t;
    for (int64_t i = newest - 499; i <= newest; ++i)
        t = t.pushed(line(i), fleet::kMaxTailLines);
    return std::make_shared<const fleet::TailWindow>(std::move(t));
}

std::shared_ptr<const protocol::LogsMessage> result()
{
    auto m = std::make_shared<protocol::LogsMessage>();
    m->id = "q1";
    // 300 lines, the newest 100 of which are also in the tail.
    for (int64_t i = 700; i >= 401; --i)
        m->lines.push_back(line(i));
    return m;
}

void Merge(benchmark::State &state)
{
    const auto tail = tailUpTo(500);
    const auto res = result();
    LogLineFilter filter;
    filter.query = QStringLiteral("client");
    for (auto _ : state) {
        auto merged = mergeLogLines(tail, res, filter);
        benchmark::DoNotOptimize(merged.data());
    }
}
BENCHMARK(Merge)->Unit(benchmark::kMicrosecond);

void ApplyBatch(benchmark::State &state)
{
    const auto res = result();
    LogLineFilter filter;
    LogLineModel model;
    int64_t newest = 500;
    model.setLines(mergeLogLines(tailUpTo(newest), res, filter));
    for (auto _ : state) {
        state.PauseTiming();
        newest += 20;
        const auto tail = tailUpTo(newest);
        state.ResumeTiming();
        model.setLines(mergeLogLines(tail, res, filter));
    }
}
BENCHMARK(ApplyBatch)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
