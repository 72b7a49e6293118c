// The services and network tabs of a very large server: 2,000 service units and 5,000 listening
// sockets, from the simulated host's own reports (scenario knobs services.extra and
// network.extraListening).
//
//   bench_server_tabs [--benchmark_filter=...]
//
// First: a fresh tab given the server (every row inserted).
// Report: the next report arrives (30 s later: states, memory and "since" texts move), the rows
// updated in place.
// Tick: the same report, the 30-second tick (elapsed-time texts only).

#include "agent/core/SimModel.h"
#include "fleet/LiveServer.h"
#include "protocol/AgentMessage.h"
#include "views/server/NetworkViewModel.h"
#include "views/server/ServicesViewModel.h"

#include <QCoreApplication>

#include <benchmark/benchmark.h>

using namespace ph;
using namespace ph::fleet;
using namespace ph::protocol;
using namespace ph::views;

namespace {

constexpr int64_t kNow = 1'760'000'000'000;

// Takes its argument by value, so a temporary report and the named ReadyMessage both work, and
// moves it into the variant-like value field.
template <class T> AgentMessage wrap(T m)
{
    AgentMessage a;
    a.value = std::move(m);
    return a;
}

// One simulated host for all the benchmarks. The constructor prepares base, an online server that
// has had its ready message, and at() layers reports on top of a copy. Because at() is const and
// starts from base each time, reports for two different times are independent of each other.
struct BigHost {
    BigHost()
    {
        auto s = agent::parseScenario(R"({"services":{"extra":1986},"network":{"extraListening":4992}})");
        // 86,400,000 ms is one day, so this time lies a day before the first report at kNow.
        model = std::make_shared<const agent::SimModel>(s.value(), 1000, kNow - 86400000);
        // 12 fixed characters and 31 fillers make a key of 43. The server id below is derived from
        // the same key that is saved with it, so the two agree.
        const QString key = QStringLiteral("BigHost00000") + QString(31, u'x');
        base =
            LiveServer::create(SavedServer{serverIdForKey(key), QStringLiteral("big-1"),
                                           QStringLiteral("ws://10.0.0.9:7655"), key, QStringLiteral("Servers"), 1.0});
        base = withLinkState(base, ConnectionState::Online);
        ReadyMessage ready;
        ready.host = model->hostInfo(host, kNow);
        ready.role = "admin";
        base = applyMessage(base, wrap(ready), kNow);
    }
    LiveServer at(int64_t now) const
    {
        // Each call takes the previous result, so the value returned carries services, checkins
        // and network, all taken at the same time.
        LiveServer live = applyMessage(base, wrap(model->services(host, now)), now);
        live = applyMessage(live, wrap(model->checkins(host, now)), now);
        return applyMessage(live, wrap(model->network(host, now)), now);
    }
    agent::SimHost host{5, "big-1", 5};
    std::shared_ptr<const agent::SimModel> model;
    LiveServer base;
};

BigHost &bigHost()
{
    // Built on the first call and shared afterwards. The benchmarks call this before their timed
    // loops, so building the host is not measured.
    static BigHost h;
    return h;
}

// The view model is created inside the loop, so every iteration starts without rows; its
// construction and destruction are timed as well.
void ServicesFirst(benchmark::State &state)
{
    const LiveServer live = bigHost().at(kNow);
    for (auto _ : state) {
        ServicesViewModel vm;
        vm.update(live, kNow);
        benchmark::DoNotOptimize(vm.units()->count());
    }
    state.counters["units"] = double(live.services->list.size());
}

// The update before the loop inserts the rows, leaving only later updates to be timed. Flipping
// first makes iteration 1 apply b and iteration 2 apply a, so no iteration repeats the report
// already shown. Time steps back 30 s on every second one.
void ServicesReport(benchmark::State &state)
{
    const LiveServer a = bigHost().at(kNow), b = bigHost().at(kNow + 30000);
    ServicesViewModel vm;
    vm.update(a, kNow);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        vm.update(flip ? b : a, flip ? kNow + 30000 : kNow);
    }
}

void ServicesTick(benchmark::State &state)
{
    const LiveServer live = bigHost().at(kNow);
    ServicesViewModel vm;
    vm.update(live, kNow);
    int64_t now = kNow;
    for (auto _ : state) {
        // Time keeps moving forward while live stays the same: after 10 iterations the clock is
        // 300 s past kNow.
        now += 30000;
        vm.update(live, now);
    }
}

void NetworkFirst(benchmark::State &state)
{
    const LiveServer live = bigHost().at(kNow);
    for (auto _ : state) {
        NetworkViewModel vm;
        vm.update(live, nullptr, kNow);
        benchmark::DoNotOptimize(vm.listening()->count());
    }
    state.counters["sockets"] = double(live.network->listening.size());
}

void NetworkReport(benchmark::State &state)
{
    // The two network reports are 15 s apart, and each is applied with its own time.
    const LiveServer a = bigHost().at(kNow), b = bigHost().at(kNow + 15000);
    NetworkViewModel vm;
    vm.update(a, nullptr, kNow);
    bool flip = false;
    for (auto _ : state) {
        flip = !flip;
        vm.update(flip ? b : a, nullptr, flip ? kNow + 15000 : kNow);
    }
}

} // namespace

BENCHMARK(ServicesFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(ServicesReport)->Unit(benchmark::kMillisecond);
BENCHMARK(ServicesTick)->Unit(benchmark::kMillisecond);
BENCHMARK(NetworkFirst)->Unit(benchmark::kMillisecond);
BENCHMARK(NetworkReport)->Unit(benchmark::kMillisecond);

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // Initialize removes the flags it recognises from argc and argv, so it has to run before the
    // benchmarks do.
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
