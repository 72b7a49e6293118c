// The incremental insight map against a full recompute, over long random runs of agent messages,
// link changes, renames, additions and removals across a simulated fleet.

#include "InsightsTestData.h"
#include "insights/InsightMap.h"
#include "insights/ServerInsights.h"

#include <QLocale>

#include <algorithm>
#include <random>

using namespace testdata;
using namespace ph::insights;

namespace {

// Every choice, including those the test loop makes through pick, is drawn from one seeded
// generator, so with the same standard library a seed replays the same run. Adding, dropping or
// reordering a single draw changes everything after it.
class SimFleet {
public:
    explicit SimFleet(uint32_t seed) : m_rng(seed)
    {
        for (int i = 0; i < 16; ++i)
            add();
    }

    std::vector<LiveServer> servers; // in list order: by name, as the fleet sorts them
    int64_t now = kNow;

    // Gives 0 to n - 1. n must be at least 1, because the distribution is undefined when its upper
    // bound lies below its lower one.
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }
    bool chance(double p) { return std::bernoulli_distribution(p)(m_rng); }
    double uniform(double a, double b) { return std::uniform_real_distribution<double>(a, b)(m_rng); }

    void add()
    {
        // The number is not reused after a removal, while names come from only 1000 values and may
        // repeat within the fleet.
        const int n = m_next++;
        LiveServer live = LiveServer::create(savedServer(n, QStringLiteral("srv-%1").arg(pick(1000))));
        servers.push_back(live);
        sort();
    }

    void sort()
    {
        // Stable, so servers sharing a name keep their relative order, and one just added lands
        // after its namesakes.
        std::stable_sort(servers.begin(), servers.end(),
                         [](const LiveServer &a, const LiveServer &b) { return a.server->name < b.server->name; });
    }

    // One random change to one server, through the real update rule where it is a message.
    void step()
    {
        // Time moves on by 0 to 2999 ms before each change and never goes back.
        now += pick(3000);
        // One roll picks the change: 2% remove, 2% add, 2% rename, 6% link state, 2% process list,
        // 86% some other message. With two servers left, a roll of 0 or 1 fails the size test and
        // falls through to the add branch, so the fleet never gets smaller than two.
        const int r = pick(100);
        if (r < 2 && servers.size() > 2) {
            servers.erase(servers.begin() + pick(int(servers.size())));
            return;
        }
        if (r < 4) {
            add();
            return;
        }
        // A reference into the vector: after an erase, add or sort it may name another server or
        // nothing, so the rename below assigns first, then sorts and returns.
        LiveServer &live = servers[std::size_t(pick(int(servers.size())))];
        if (r < 6) {
            // Renames a copy, so values still holding the old saved server keep the old name.
            SavedServer s = *live.server;
            s.name = QStringLiteral("srv-%1").arg(pick(1000));
            live = withServer(live, s);
            sort();
            return;
        }
        if (r < 12) {
            static const ConnectionState states[] = {ConnectionState::Online, ConnectionState::Offline,
                                                     ConnectionState::Connecting, ConnectionState::Unauthorized};
            const ConnectionState state = states[pick(4)];
            // A detail goes only with Offline, and then in half the cases. The chance is not drawn
            // for the other states.
            live = withLinkState(live, state,
                                 state == ConnectionState::Offline && chance(0.5) ? std::optional(QStringLiteral("refused"))
                                                                                  : std::nullopt);
            return;
        }
        if (r < 14) {
            // A message the rules do not read: the value changes, the insights must not be redone.
            live = applyMessage(live, wrap(ProcessesMessage{now, {}}), now);
            return;
        }
        live = applyMessage(live, message(live), now);
    }

private:
    // Cases 0 to 9 each come up once in 13 draws. The remaining three values fall to the default,
    // which makes samples the most frequent message.
    AgentMessage message(const LiveServer &live)
    {
        switch (pick(13)) {
        case 0:
            return wrap(ReadyMessage{baseHost(), std::nullopt});
        case 1: {
            EventsMessage m;
            // The bound is drawn again on each pass: there is always a first event, a second
            // follows in two of three cases, and a fourth is impossible.
            for (int k = 0; k < 1 + pick(3); ++k) {
                HostEvent e;
                // Ids rise across the whole fleet, so one server sees gaps in them.
                e.id = ++m_eventId;
                // Either right now or 30 hours ago.
                e.ts = now - pick(2) * 30 * kHour;
                e.kind = chance(0.5) ? "service" : "disk";
                e.severity = chance(0.5) ? "crit" : "warn";
                e.title = "event";
                m.events.push_back(e);
            }
            return wrap(m);
        }
        case 2: {
            LatencyMessage m;
            m.ts = now;
            // Drawn anew on each pass as well, which gives none, one or two peers.
            for (int k = 0; k < pick(3); ++k) {
                LatencyTarget t;
                t.kind = "peer";
                t.host = "10.0.0.1";
                // Any server may be named, even the reporting one or the same one twice.
                t.peer = servers[std::size_t(pick(int(servers.size())))].server->agentKey.toStdString();
                t.unreachable = chance(0.6);
                t.ts = now;
                m.targets.push_back(t);
            }
            LatencyTarget g;
            g.kind = "gateway";
            g.host = "10.0.0.254";
            g.ts = now;
            g.lossPct = uniform(0, 100);
            g.history = LatencyHistory{now - 3 * kMinute, kMinute, {}, {}};
            for (int k = 0; k < 3; ++k) {
                g.history->lossPct.push_back(uniform(40, 100));
                // An empty average goes in for every loss value, so both lists keep the same
                // length.
                g.history->avgMs.push_back(std::nullopt);
            }
            m.targets.push_back(g);
            return wrap(m);
        }
        case 3: {
            ServicesMessage m;
            m.ts = now;
            ServiceInfo s;
            s.unit = "app.service";
            s.active = chance(0.5) ? "failed" : "active";
            m.services = {s};
            return wrap(m);
        }
        case 4: {
            SecurityMessage m;
            m.ts = now;
            m.security.ssh.failedLastHour = pick(300);
            CertCheck c;
            c.host = "example.com";
            // Between 0 and 19 days ahead, so it may end this very moment. The domain below gets 0
            // to 39 days.
            c.notAfter = now + pick(20) * kDay;
            m.security.certs = std::vector{c};
            DomainCheck d;
            d.name = "example.com";
            d.expires = now + pick(40) * kDay;
            m.security.domains = std::vector{d};
            return wrap(m);
        }
        case 5: {
            SystemMessage m;
            m.ts = now;
            // Braces evaluate from left to right, which fixes the order of the two random draws.
            // In a plain call the order would be up to the compiler.
            m.clock = ClockInfo{std::nullopt, chance(0.5), uniform(-5000, 5000), std::nullopt, std::nullopt};
            return wrap(m);
        }
        case 6: {
            StorageMessage m;
            m.ts = now;
            RaidArray a;
            a.name = "md0";
            a.state = "active";
            a.disks = 2;
            a.degraded = pick(2);
            m.raid = std::vector{a};
            return wrap(m);
        }
        case 7: {
            CheckinsMessage m;
            m.ts = now;
            CheckinInfo c;
            c.name = "job";
            c.state = chance(0.5) ? "late" : "ok";
            m.checkins = {c};
            return wrap(m);
        }
        case 8: {
            LogStats s;
            s.range = "1h";
            s.sources = {LogSourceCount{"x", 10, pick(100)}};
            return wrap(LogsStatsMessage{"q", s});
        }
        case 9: {
            HistoryMessage m;
            m.range = "7d";
            m.stepMs = 2 * kHour;
            const double slope = uniform(0, 3);
            for (int k = 0; k < 84; ++k) {
                HistoryPoint p;
                p.ts = now - int64_t(83 - k) * 2 * kHour;
                // Points are two hours apart, twelve a day, so slope is the growth in percentage
                // points per day. At slope 3 the last point, k = 83, reaches 60 + 20.75 = 80.75.
                p.diskPct = 60 + slope * k / 12;
                p.cpuPct = uniform(0, 20);
                m.points.push_back(p);
            }
            return wrap(m);
        }
        default: {
            // Follows the server's last sample by one second, whatever the simulated clock says,
            // so samples of one server stay in time order.
            Sample s = baseSample(live.recent->empty() ? now : live.recent->back().ts + 1000);
            s.cpu.pct = chance(0.5) ? 95 : 10;
            s.mem.usedBytes = int64_t(uniform(0.5, 1.0) * double(16 * kGiB));
            s.disks[0].usedBytes = int64_t(uniform(0.3, 1.0) * double(s.disks[0].totalBytes));
            return wrap(SampleMessage{s});
        }
        }
    }

    std::mt19937 m_rng;
    int m_next = 0;
    int64_t m_eventId = 0;
};

// The map's answer must equal the peer rule and the pipeline run afresh for every server.
void compareWithFullRecompute(const InsightMap &map, const std::vector<LiveServer> &fleet)
{
    QCOMPARE(map.size(), fleet.size());
    for (std::size_t i = 0; i < fleet.size(); ++i) {
        // Peer insights come first, then the server's own; the map has to keep this order too,
        // since the lists are compared whole.
        InsightList expected = peerInsights(fleet[i], fleet);
        // Judged at the map's time rather than the simulation's: the run below hands its clock to
        // tick but not to update, so the two may differ.
        const InsightList own = serverInsights(fleet[i], map.now());
        expected.insert(expected.end(), own.begin(), own.end());
        QCOMPARE(map.idAt(i), fleet[i].server->id);
        // Must hold before the next line dereferences the pointer.
        QVERIFY(map.at(i));
        if (*map.at(i) != expected)
            QFAIL(qPrintable(QStringLiteral("server %1 differs: have %2, want %3")
                                 .arg(fleet[i].server->id, idsOf(*map.at(i)).join(u','), idsOf(expected).join(u','))));
        // Compares pointers: looking up by id and by position must give the same object, not just
        // equal lists.
        QCOMPARE(map.find(fleet[i].server->id), map.at(i));
    }
}

} // namespace

class TestInsightMap : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void equalsFullRecompute_data()
    {
        QTest::addColumn<uint32_t>("seed");
        // One row per seed, so a failure names the seed that reproduces it.
        for (uint32_t seed : {1u, 7u, 42u, 2024u})
            QTest::addRow("seed %u", seed) << seed;
    }
    void equalsFullRecompute()
    {
        QFETCH(uint32_t, seed);
        SimFleet sim(seed);
        InsightMap map;
        // Built once only. From here on the map lives by update and tick, so a mistake in one step
        // is carried along where later comparisons can catch it.
        map.rebuild(sim.servers, sim.now);
        for (int step = 0; step < 4000; ++step) {
            // Several changes may be published together, as the fleet coalesces them.
            const int changes = 1 + sim.pick(3);
            for (int c = 0; c < changes; ++c)
                sim.step();
            // Ticks fall on steps 0, 97, 194 and so on up to 3977, 42 in all; the other steps are
            // plain updates.
            if (step % 97 == 0)
                map.tick(sim.servers, sim.now);
            else
                map.update(sim.servers);
            compareWithFullRecompute(map, sim.servers);
            // A failing check returns only from the helper, so the loop has to look for the
            // failure itself or it would run on through the remaining steps.
            if (QTest::currentTestFailed()) {
                qWarning("diverged at step %d", step);
                return;
            }
        }
    }

    void recomputesOnlyWhatChanged()
    {
        std::vector<LiveServer> fleet;
        // Zero padding makes name order equal index order, as in a fleet sorted by name.
        for (int i = 0; i < 50; ++i)
            fleet.push_back(healthy(i, QStringLiteral("srv-%1").arg(i, 2, 10, QLatin1Char('0'))));
        InsightMap map;
        map.rebuild(fleet, kNow);
        QCOMPARE(map.lastRecomputed(), std::size_t(50));
        std::vector<SharedInsights> before;
        for (std::size_t i = 0; i < fleet.size(); ++i)
            before.push_back(map.at(i));

        // One sample on one server: one list redone, every other list the same object.
        Sample s = baseSample(kNow + 1000);
        s.mem.usedBytes = 15 * kGiB;
        fleet[7] = applyMessage(fleet[7], wrap(SampleMessage{s}), kNow + 1000);
        map.update(fleet);
        QCOMPARE(map.lastRecomputed(), std::size_t(1));
        QVERIFY(!map.lastRecomputedPeers());
        // For server 7 both sides must be false and for the others both true, so one line checks
        // the change and the reuse.
        for (std::size_t i = 0; i < fleet.size(); ++i)
            QCOMPARE(map.at(i) == before[i], i != 7);
        QCOMPARE(idsOf(*map.at(7)), QStringList{QStringLiteral("mem")});

        // Nothing changed: nothing redone.
        map.update(fleet);
        QCOMPARE(map.lastRecomputed(), std::size_t(0));

        // A latency report redoes the peer rule for all, but only the reported server's list changes.
        LatencyMessage m;
        LatencyTarget t;
        t.kind = "peer";
        t.peer = fleet[3].server->agentKey.toStdString();
        t.unreachable = true;
        m.targets = {t};
        const SharedInsights third = map.at(3);
        // The report is stored on server 20, but the list that changes belongs to server 3, which
        // it names by agent key.
        fleet[20] = applyMessage(fleet[20], wrap(m), kNow + 2000);
        map.update(fleet);
        QVERIFY(map.lastRecomputedPeers());
        QCOMPARE(map.lastRecomputed(), std::size_t(1));
        QVERIFY(map.at(3) != third);
        QCOMPARE(idsOf(*map.at(3)), QStringList{QStringLiteral("unreachable")});
        // Still the object from the first rebuild, after three updates.
        QCOMPARE(map.at(4), before[4]);

        // The tick recomputes everything at its time; where no text changed, the lists stay the
        // same objects, so nothing downstream redraws.
        std::vector<SharedInsights> beforeTick;
        // A new snapshot is needed, since servers 3 and 7 no longer match the first one.
        for (std::size_t i = 0; i < fleet.size(); ++i)
            beforeTick.push_back(map.at(i));
        map.tick(fleet, kNow + 30'000);
        // Counts the lists worked out, not those replaced: all 50 are redone, and the loop below
        // finds all 50 objects kept.
        QCOMPARE(map.lastRecomputed(), std::size_t(50));
        QCOMPARE(map.now(), kNow + 30'000);
        for (std::size_t i = 0; i < fleet.size(); ++i)
            QCOMPARE(map.at(i), beforeTick[i]);
        QVERIFY(!map.find(QStringLiteral("nobody")));
    }

    // A change brought in between two ticks is judged at its own time: "ago" texts of the server
    // it touches are not up to 30 s stale.
    void changeMovesTheClock()
    {
        std::vector<LiveServer> fleet{healthy(0), healthy(1, QStringLiteral("web-2"))};
        // State and time are set directly so that the test decides exactly how long ago the server
        // was last seen.
        fleet[0].state = ConnectionState::Offline;
        fleet[0].lastSeen = kNow - 10'000;
        InsightMap map;
        map.tick(fleet, kNow);
        QCOMPARE(map.at(0)->front().shortText, QStringLiteral("Offline \u00b7 just now"));

        // The detail is the only thing that differs, and it is what gets server 0 redone. Its age
        // is then 10 + 25 = 35 s.
        fleet[0].detail = QStringLiteral("connection refused");
        map.update(fleet, kNow + 25'000);
        QCOMPARE(map.now(), kNow + 25'000);
        QCOMPARE(map.lastRecomputed(), std::size_t(1));
        QCOMPARE(map.at(0)->front().shortText, QStringLiteral("Offline \u00b7 35 s ago"));
        map.update(fleet, kNow); // a clock never runs backwards
        QCOMPARE(map.now(), kNow + 25'000);

        // Nothing about the server changes, but the tick still moves its clock texts on.
        const SharedInsights offline = map.at(0), online = map.at(1);
        // Last seen 10 + 190 = 200 s ago, shown as whole minutes: 3.
        map.tick(fleet, kNow + 190'000);
        QVERIFY(map.at(0) != offline);
        QCOMPARE(map.at(0)->front().shortText, QStringLiteral("Offline \u00b7 3 min ago"));
        // The healthy server has no text that depends on time, so its list object survives the
        // tick.
        QCOMPARE(map.at(1), online);
    }
};

QTEST_GUILESS_MAIN(TestInsightMap)
#include "tst_insightmap.moc"
