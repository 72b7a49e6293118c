// A simulated day of every built-in scenario: every message the sim sends, feeds and answers
// alike, every half hour, must pass the console's own decoder, and the journal must hold every
// event kind.

#include "agent/core/Scenario.h"
#include "agent/core/SimSource.h"
#include "protocol/MessageDecoder.h"

#include <QTest>

#include <set>

using namespace ph;
using namespace ph::agent;
using namespace ph::protocol;

// Walks every built-in scenario through 24 hours in half-hour steps, with three seeds each, and
// decodes everything the simulated source gives for that moment. On the way it collects the event
// kinds and three sightings: a diff, a thin history and uptime buckets. Those are checked after
// the loops, since a single scenario or seed need not show them all.
class TestSimDay : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyMessageOfADayIsValid()
    {
        constexpr int64_t kStart = 1'797'415'200'000;
        constexpr int64_t kHalfHour = 1'800'000;
        MessageDecoder decoder;
        std::set<std::string> kinds;
        bool sawDiff = false, sawGap = false, sawUptime = false;
        for (const QString &name : builtInScenarioNames()) {
            // The sources of all three seeds share this const model, so they differ by their
            // SimHost alone.
            auto model = std::make_shared<const SimModel>(*loadScenario(name), 1000, kStart - 3 * 86'400'000);
            for (uint64_t seed : {3u, 4u, 5u}) {
                SimSource source(model, SimHost{seed, "sim-host", int(seed)});
                // The end is excluded: 48 steps, the last 23.5 hours after kStart.
                for (int64_t at = kStart; at < kStart + 86'400'000; at += kHalfHour) {
                    for (const std::string &text : source.everyMessage(at)) {
                        const Decoded d = decoder.decode(text);
                        // A failure names the scenario, the minutes since kStart and the start of
                        // the text, enough to find the message again.
                        QVERIFY2(d, qPrintable(name + QStringLiteral(" at +%1 min: ").arg((at - kStart) / 60000) +
                                               QString::fromStdString(text.substr(0, 400))));
                        if (const auto *ev = d.message.as<EventsMessage>())
                            for (const HostEvent &e : ev->events) {
                                kinds.insert(e.kind);
                                sawDiff = sawDiff || (e.diff && !e.diff->empty());
                            }
                        // One hour answered with fewer than 60 points counts as a gap.
                        if (const auto *h = d.message.as<HistoryMessage>(); h && h->range == "1h")
                            sawGap = sawGap || h->points.size() < 60;
                        if (const auto *u = d.message.as<UptimeMessage>())
                            sawUptime = sawUptime || !u->server.buckets.empty();
                    }
                }
            }
        }
        for (const char *k : {"threshold", "disk", "reboot", "hardware", "agent", "service", "login", "container",
                              "config", "packages", "deploy", "cert", "checkin"})
            QVERIFY2(kinds.count(k), k);
        QVERIFY(sawDiff);
        QVERIFY(sawGap);
        QVERIFY(sawUptime);
    }
};

QTEST_MAIN(TestSimDay)
#include "tst_simday.moc"
