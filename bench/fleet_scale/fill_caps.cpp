// Memory of a fleet whose every window is full, without going over the wire: the simulator's own
// model writes each server's messages as text, the console's decoder reads them, and the update
// rule applies them, exactly as a link would, only as fast as one core can go. That way 5,000
// servers at full caps can be measured on a machine that cannot carry 50,000 frames a second.
//
//   bench_fill_caps [--count N]      (default 5,000)
//
// Each server gets: `ready`, 900 samples one interval apart, 500 journal events, 500 tail lines,
// 50 request outcomes, and one report of every kind the simulator sends after `ready` (processes,
// 7-day history, services, network, security, system, storage, containers). Servers of one
// scenario share the model's variants, as in the simulator, but every message is decoded on its
// own, so nothing is shared that a real fleet would not share.
// Prints heap bytes in use (malloc) and resident memory per server, against the 0.75 MB target.

#include "agent/core/SimModel.h"
#include "fleet/LiveServer.h"
#include "protocol/MessageDecoder.h"

#include "BenchSupport.h"

#include <QCoreApplication>
#include <QFile>

#include <malloc.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

using namespace ph;
using namespace ph::fleet;
using namespace ph::protocol;
using namespace ph::bench;

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    int count = 5000;
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--count") == 0 && i + 1 < argc)
            count = std::atoi(argv[++i]);
        else {
            std::fputs("usage: bench_fill_caps [--count N]\n", stderr);
            return 2;
        }
    }
    constexpr int64_t kInterval = 1000;
    constexpr int64_t kNow = 1'760'000'000'000;
    const int64_t start = kNow - int64_t(kMaxRecentSamples) * kInterval;
    std::vector<std::shared_ptr<const agent::SimModel>> models;
    for (const char *name : {"busy-web", "quiet-healthy", "disk-filling", "troubled-containers", "ssh-attack"}) {
        auto s = agent::loadScenario(QString::fromLatin1(name));
        if (!s) {
            std::fprintf(stderr, "bench_fill_caps: scenario %s: %s\n", name, qPrintable(s.error()));
            return 1;
        }
        // The story starts a week back so the journal has enough events to fill its window.
        models.push_back(std::make_shared<const agent::SimModel>(s.value(), kInterval, kNow - 14 * 24 * 3'600'000));
    }

    MessageDecoder decoder;
    uint64_t decoded = 0;
    auto apply = [&](LiveServer &live, const std::string &text, int64_t now) {
        Decoded d = decoder.decode(text);
        if (!d) {
            std::fprintf(stderr, "bench_fill_caps: the model wrote a message the decoder drops: %.200s\n",
                         text.c_str());
            std::exit(1);
        }
        ++decoded;
        live = applyMessage(live, std::move(d.message), now);
    };

    malloc_trim(0);
    const size_t heap0 = mallinfo2().uordblks;
    const long rss0 = rssKiB();
    const auto t0 = std::chrono::steady_clock::now();
    std::vector<LiveServer> fleet;
    fleet.reserve(size_t(count));
    for (int n = 0; n < count; ++n) {
        const agent::SimModel &model = *models[size_t(n) % models.size()];
        agent::SimHost host;
        host.seed = uint64_t(n) * 7919 + 1;
        host.hostname = "host-" + std::to_string(n);
        host.variant = int(host.seed % agent::SimModel::kVariants);
        const QString id = QStringLiteral("srv%1").arg(n, 9, 10, QLatin1Char('0'));
        LiveServer live = LiveServer::create(SavedServer{id, QString::fromStdString(host.hostname),
                                                         QStringLiteral("ws://127.0.0.1:7655"), id + QString(31, u'k'),
                                                         QStringLiteral("Fleet"), 1});
        ReadyMessage ready;
        ready.host = model.hostInfo(host, start);
        apply(live, encodeMessage(ready), start);
        for (size_t k = 0; k < kMaxRecentSamples; ++k) {
            const int64_t t = start + int64_t(k + 1) * kInterval;
            apply(live, model.sampleText(host.variant, t), t);
        }
        EventsMessage events;
        events.events = model.events(host, 0, kNow, kMaxEvents);
        apply(live, encodeMessage(events), kNow);
        LogsTailMessage tail = model.tail(host, kNow - 3'600'000, kNow);
        if (tail.lines.size() > kMaxTailLines)
            tail.lines.erase(tail.lines.begin(), tail.lines.end() - std::ptrdiff_t(kMaxTailLines));
        apply(live, encodeMessage(tail), kNow);
        for (size_t k = 0; k < kMaxReplies; ++k)
            apply(live, encodeMessage(DoneMessage{"P" + std::to_string(kNow + int64_t(k)) + "abcd"}), kNow);
        apply(live, encodeMessage(model.processes(host, kNow)), kNow);
        apply(live, encodeMessage(model.history(host.variant, "7d-forecast", "7d", kNow)), kNow);
        apply(live, encodeMessage(model.services(host, kNow)), kNow);
        apply(live, encodeMessage(model.network(host, kNow)), kNow);
        apply(live, encodeMessage(model.security(host, kNow)), kNow);
        apply(live, encodeMessage(model.system(host, kNow)), kNow);
        apply(live, encodeMessage(model.storage(host, kNow)), kNow);
        ContainersMessage containers;
        containers.containers.containers = model.containers(host, kNow);
        apply(live, encodeMessage(containers), kNow);
        fleet.push_back(std::move(live));
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    const size_t heap1 = mallinfo2().uordblks;
    const long rss1 = rssKiB();

    size_t samples = 0, events = 0, tail = 0, replies = 0, processes = 0;
    for (const LiveServer &l : fleet) {
        samples += l.recent->size();
        events += l.events->size();
        tail += l.tail->size();
        replies += l.replies->size();
        processes += l.processes->size();
    }
    const double heapPer = double(heap1 - heap0) / count / 1e6;
    const double rssPer = double(rss1 - rss0) * 1024 / count / 1e6;
    std::printf("{\"servers\":%d,\"messagesDecoded\":%llu,\"seconds\":%.1f,\"avgSamples\":%.0f,\"avgEvents\":%.0f,"
                "\"avgTail\":%.0f,\"avgReplies\":%.0f,\"avgProcesses\":%.0f,\"heapMBPerServer\":%.3f,"
                "\"rssMBPerServer\":%.3f,\"rssMiB\":%.1f}\n",
                count, static_cast<unsigned long long>(decoded), seconds, double(samples) / count,
                double(events) / count, double(tail) / count, double(replies) / count, double(processes) / count,
                heapPer, rssPer, double(rss1) / 1024);
    std::printf("full caps: %.3f MB per server resident (target < 0.75 MB): %s\n", rssPer,
                rssPer < 0.75 ? "met" : "NOT met");
    return 0;
}
