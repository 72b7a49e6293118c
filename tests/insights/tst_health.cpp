// Status, health score, lens values, sparklines and glow of a server's card.

#include "InsightsTestData.h"
#include "insights/Health.h"

#include <QLocale>

using namespace testdata;
using namespace ph::insights;

namespace {

// Only the severity is set, because the status and the penalty tested with these findings depend
// on how many there are of each severity.
Insight insight(Severity s)
{
    Insight i;
    i.severity = s;
    return i;
}

// Builds the list in blocks, critical ones first. The counts are cast to an unsigned size, so they
// must not be negative.
InsightList findings(int crit, int warn, int info)
{
    InsightList out;
    out.insert(out.end(), std::size_t(crit), insight(Severity::Crit));
    out.insert(out.end(), std::size_t(warn), insight(Severity::Warn));
    out.insert(out.end(), std::size_t(info), insight(Severity::Info));
    return out;
}

// Online, CPU, memory and fullest disk at the given percentages.
LiveServer loaded(double cpu, double mem, double disk)
{
    LiveServer live = healthy();
    editSample(live, [&](Sample &s) {
        s.cpu.pct = cpu;
        // The share is taken of 16 GiB, which has to match the host in healthy(): 25 becomes 4
        // GiB. The cast drops any fraction of a byte.
        s.mem.usedBytes = int64_t(mem / 100 * double(16 * kGiB));
        // The second mount stays at about 10%, so the given share is the fullest disk only when
        // it's above that. Scores and glows then have to pick the fuller of the two.
        s.disks = {MountUsage{"/", "ext4", "a", 100 * kGiB, int64_t(disk / 100 * double(100 * kGiB)), 0},
                   MountUsage{"/boot", "ext4", "b", kGiB, kGiB / 10, 0}};
    });
    return live;
}

// Replaces the whole security report, so earlier checks, certificates and SSH figures are gone
// after the call. A passing check is added each time, which the risk count must leave out.
void setSecurity(LiveServer &live, int fails, int warns, std::vector<int64_t> hourly = {}, int64_t failed = 0)
{
    SecurityReport r;
    for (int i = 0; i < fails; ++i)
        r.checks.push_back(SecurityCheck{"f", "fail", "F", ""});
    for (int i = 0; i < warns; ++i)
        r.checks.push_back(SecurityCheck{"w", "warn", "W", ""});
    r.checks.push_back(SecurityCheck{"p", "pass", "P", ""});
    r.ssh.failedHourly = std::move(hourly);
    r.ssh.failedLastHour = failed;
    live.security = shared(r);
}

} // namespace

// The slots feed hand-made servers and findings to the card's functions. score() and values() are
// driven by the rows of their _data slots, and the others check fixed cases in place.
class TestHealth : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Qt Test runs this slot before the tests. Captions such as "1,234 failed SSH logins/h" depend
    // on the locale's separators, so a machine's own locale would make them differ.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void status()
    {
        LiveServer fresh = LiveServer::create(savedServer());
        // A server just created stays pending even with three critical findings.
        QCOMPARE(int(serverStatus(fresh, findings(3, 0, 0))), int(ServerStatus::Pending));
        LiveServer reconnecting = healthy();
        // The server from healthy() already has data, so while it reconnects the findings still
        // decide its status.
        reconnecting.state = ConnectionState::Connecting;
        QCOMPARE(int(serverStatus(reconnecting, findings(0, 1, 0))), int(ServerStatus::Warn));
        const LiveServer online = healthy();
        QCOMPARE(int(serverStatus(online, findings(1, 0, 5))), int(ServerStatus::Crit));
        // Infos alone, however many, leave the status at Ok.
        QCOMPARE(int(serverStatus(online, findings(0, 0, 5))), int(ServerStatus::Ok));
        QCOMPARE(int(serverStatus(online, {})), int(ServerStatus::Ok));
        QCOMPARE(serverStatusText(ServerStatus::Pending), QStringLiteral("pending"));
    }

    // The score starts from 100 and loses points for load and for the findings' penalty. In the
    // first row the warning costs 9, so the load accounts for the other 16 of the 25 points lost.
    void score_data()
    {
        QTest::addColumn<double>("cpu");
        QTest::addColumn<double>("mem");
        QTest::addColumn<double>("disk");
        QTest::addColumn<int>("crit");
        QTest::addColumn<int>("warn");
        QTest::addColumn<int>("info");
        QTest::addColumn<int>("score");
        QTest::newRow("70/80/80 and one warning") << 70.0 << 80.0 << 80.0 << 0 << 1 << 0 << 75;
        QTest::newRow("idle") << 10.0 << 25.0 << 40.0 << 0 << 0 << 0 << 100;
        QTest::newRow("infos cost 2 each") << 10.0 << 25.0 << 40.0 << 0 << 0 << 3 << 94;
        // Seven critical findings cost 210, more than the 100 available, so the result is held at
        // 0 and doesn't go negative.
        QTest::newRow("seven crits pin it at 0") << 10.0 << 25.0 << 40.0 << 7 << 0 << 0 << 0;
        // Cutting off the decimals would give 99 here.
        QTest::newRow("rounded to nearest") << 60.75 << 0.0 << 0.0 << 0 << 0 << 0 << 100; // 99.55
        // Load alone takes at most 74 points, so a server with everything full still scores 26
        // without findings.
        QTest::newRow("everything full") << 100.0 << 100.0 << 100.0 << 0 << 0 << 0 << 26;
    }
    void score()
    {
        QFETCH(double, cpu);
        QFETCH(double, mem);
        QFETCH(double, disk);
        QFETCH(int, crit);
        QFETCH(int, warn);
        QFETCH(int, info);
        QFETCH(int, score);
        const InsightList list = findings(crit, warn, info);
        // Checks the weights apart from the score: 30 for a critical finding, 9 for a warning and
        // 2 for an info.
        QCOMPARE(insightPenalty(list), 30 * crit + 9 * warn + 2 * info);
        QCOMPARE(healthScore(loaded(cpu, mem, disk), insightPenalty(list)), score);
    }

    void scoreIsZeroUnlessOnline()
    {
        // The load is low, so the 0 below can come only from the connection state.
        LiveServer live = loaded(5, 5, 5);
        live.state = ConnectionState::Offline;
        QCOMPARE(healthScore(live, 0), 0);
        QCOMPARE(healthScore(LiveServer::create(savedServer()), 0), 0);
        LiveServer noDisks = healthy();
        // Without disks there is no disk share to take points for, so the score stays at 100.
        editSample(noDisks, [](Sample &s) { s.disks.clear(); });
        QCOMPARE(healthScore(noDisks, 0), 100);
    }

    void stateLabels()
    {
        QVERIFY(!stateLabel(ConnectionState::Online));
        // While connecting, the label is the same as for a server that is offline. The empty
        // fallback makes a missing label fail the comparison.
        QCOMPARE(stateLabel(ConnectionState::Connecting).value_or(QString()), QStringLiteral("Offline"));
        QCOMPARE(stateLabel(ConnectionState::Offline).value_or(QString()), QStringLiteral("Offline"));
        QCOMPARE(stateLabel(ConnectionState::Unauthorized).value_or(QString()), QStringLiteral("Revoked"));
        QCOMPARE(stateLabel(ConnectionState::KeyMismatch).value_or(QString()), QStringLiteral("Key changed"));
    }

    void lensTable()
    {
        QStringList keys;
        for (const auto &term : termsOf<Lens>())
            keys.push_back(keyText(term.value));
        // The order counts as well as the keys, since valueAt finds a lens by its position. Six
        // lenses take 0 to 5, so 6 is the first position without one.
        QCOMPARE(keys, (QStringList{QStringLiteral("health"), QStringLiteral("cpu"), QStringLiteral("mem"),
                                    QStringLiteral("disk"), QStringLiteral("net"), QStringLiteral("security")}));
        QCOMPARE(labelText(Lens::Mem), QStringLiteral("Memory"));
        QCOMPARE(lensFromKey("net"), std::optional<Lens>(Lens::Net));
        QCOMPARE(lensFromKey("network"), std::optional<Lens>()); // a label is not a key
        QCOMPARE(valueAt<Lens>(6), std::optional<Lens>());
        QCOMPARE(toneOf(Lens::Disk), Tone::Disk2);
        QCOMPARE(toneOf(Lens::Security), Tone::Warning);
        QCOMPARE(severityFromText("warn"), std::optional<Severity>(Severity::Warn));
        QCOMPARE(severityFromText("warning"), std::optional<Severity>());
        QCOMPARE(serverStatusText(ServerStatus::Pending), QStringLiteral("pending"));
        // The health lens shows the disk ring in full. The CPU lens keeps its own ring in full and
        // dims the memory ring to 0.2, while the network lens shows the CPU ring at 0.28.
        QCOMPARE(ringOpacity(Lens::Health, Ring::Disk), 1.0);
        QCOMPARE(ringOpacity(Lens::Cpu, Ring::Cpu), 1.0);
        QCOMPARE(ringOpacity(Lens::Cpu, Ring::Mem), 0.2);
        QCOMPARE(ringOpacity(Lens::Disk, Ring::Disk), 1.0);
        QCOMPARE(ringOpacity(Lens::Net, Ring::Cpu), 0.28);
        // The fallback differs from the expected lens, so an unknown key can't pass by accident.
        QCOMPARE(lensFromKey("security").value_or(Lens::Health), Lens::Security);
        QVERIFY(!lensFromKey("nope"));
    }

    // Each row changes a server from healthy() through its setup and names the lens, the large
    // value and the caption below it. The lens travels as an int and is cast back in values().
    void values_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("lens");
        QTest::addColumn<QString>("value");
        QTest::addColumn<QString>("caption");
        const Setup none = [](LiveServer &) {};
        QTest::newRow("connecting") << Setup([](LiveServer &l) { l = LiveServer::create(savedServer()); })
                                    << int(Lens::Cpu) << QStringLiteral("\u2014") << QStringLiteral("connecting\u2026");
        QTest::newRow("offline without data")
            << Setup([](LiveServer &l) {
                   l = LiveServer::create(savedServer());
                   l.state = ConnectionState::Offline;
               })
            << int(Lens::Health) << QStringLiteral("\u2014") << QStringLiteral("no data yet");
        // 87 isn't computed from the server; values() passes it in as the score.
        QTest::newRow("health") << none << int(Lens::Health) << QStringLiteral("87") << QStringLiteral("health score");
        // Both figures are rounded to nearest or up at the half: 42.5 reads 43% and a load of 1.26
        // reads 1.3.
        QTest::newRow("cpu") << Setup([](LiveServer &l) { editSample(l, [](Sample &s) { s.cpu.pct = 42.5; s.load = {1.26, 0, 0}; }); })
                             << int(Lens::Cpu) << QStringLiteral("43%") << QStringLiteral("CPU \u00b7 load 1.3");
        QTest::newRow("mem") << none << int(Lens::Mem) << QStringLiteral("25%") << QStringLiteral("4.0 of 16 GB");
        QTest::newRow("disk") << none << int(Lens::Disk) << QStringLiteral("40%") << QStringLiteral("/");
        QTest::newRow("no disks") << Setup([](LiveServer &l) { editSample(l, [](Sample &s) { s.disks.clear(); }); })
                                  << int(Lens::Disk) << QStringLiteral("\u2014") << QStringLiteral("no disks");
        // Rates use decimal units: 2'500'000 is 2.5 MB/s, and 1500 is 1.5 KB/s, shown as 2. The
        // incoming rate's unit is in the caption, not in the value.
        QTest::newRow("net") << Setup([](LiveServer &l) { editSample(l, [](Sample &s) { s.net = {2'500'000, 1500}; }); })
                             << int(Lens::Net) << QStringLiteral("2.5") << QStringLiteral("MB/s in \u00b7 2 KB/s out");
        QTest::newRow("security before data") << none << int(Lens::Security) << QStringLiteral("\u2014")
                                              << QStringLiteral("checking\u2026");
        // A single warning is one risk, so the caption uses the singular.
        QTest::newRow("one risk") << Setup([](LiveServer &l) { setSecurity(l, 0, 1, {}, 1234); }) << int(Lens::Security)
                                  << QStringLiteral("1") << QStringLiteral("risk \u00b7 1,234 failed SSH logins/h");
        QTest::newRow("risks include certificates")
            << Setup([](LiveServer &l) {
                   setSecurity(l, 1, 1);
                   // Works on a copy of the report so that the checks added above stay in place
                   // beside the certificates.
                   SecurityReport r = *l.security;
                   CertCheck soon;
                   soon.host = "a";
                   soon.notAfter = kNow + 5 * kDay;
                   CertCheck fine = soon;
                   fine.notAfter = kNow + 50 * kDay;
                   // One failed check, one warning and the certificate with 5 days left make 3.
                   // The one with 50 days left isn't a risk.
                   r.certs = std::vector{soon, fine};
                   l.security = shared(r);
               })
            << int(Lens::Security) << QStringLiteral("3") << QStringLiteral("risks \u00b7 0 failed SSH logins/h");
    }
    void values()
    {
        QFETCH(Setup, setup);
        QFETCH(int, lens);
        QFETCH(QString, value);
        QFETCH(QString, caption);
        LiveServer live = healthy();
        setup(live);
        const LensValue v = lensValue(live, Lens(lens), 87, kNow);
        QCOMPARE(v.value, value);
        QCOMPARE(v.caption, caption);
    }

    void series()
    {
        LiveServer live = healthy();
        int k = 0;
        setSamples(live, 12, [&](Sample &s) {
            ++k;
            s.cpu.pct = k;
            s.net.rxBps = k * 100;
        });
        LensSeries cpu = lensSeries(live, Lens::Cpu);
        // Every fifth sample is taken, counted back from the newest so that the latest value is in
        // the line: 12, 7 and 2, listed oldest first.
        QCOMPARE(cpu.values, (std::vector<double>{2, 7, 12}));
        QCOMPARE(cpu.top, 100.0);
        LensSeries net = lensSeries(live, Lens::Net);
        QCOMPARE(net.values, (std::vector<double>{200, 700, 1200}));
        // The scale leaves a fifth of headroom above the peak, 1200 * 1.2, while the CPU scale is
        // fixed at 100.
        QCOMPARE(net.top, 1440.0);

        setSamples(live, 400, [](Sample &s) { s.disks.clear(); });
        const LensSeries disk = lensSeries(live, Lens::Disk);
        QCOMPARE(disk.values.size(), std::size_t(60)); // the last 300, every fifth
        QCOMPARE(disk.values.back(), 0.0);

        QVERIFY(lensSeries(live, Lens::Security).values.empty());
        // With no values the scale is still 1.2, not 0, so a chart has a height to divide by.
        QCOMPARE(lensSeries(live, Lens::Security).top, 1.2);
        setSecurity(live, 0, 0, {0, 5, 10});
        const LensSeries ssh = lensSeries(live, Lens::Security);
        QCOMPARE(ssh.values, (std::vector<double>{0, 5, 10}));
        QCOMPARE(ssh.top, 12.0);
    }

    void glow()
    {
        // CPU, memory and disk are set to give one glow in mid-range, one at the lower bound and,
        // with the fuller server below, one at the upper bound.
        const LiveServer live = loaded(60, 10, 50);
        // A critical or warning status decides the colour and strength whatever the lens; only
        // with an Ok status does the lens choose.
        QCOMPARE(lensGlow(live, Lens::Net, ServerStatus::Crit, kNow), (Glow{Tone::Critical, 0.9}));
        QCOMPARE(lensGlow(live, Lens::Net, ServerStatus::Warn, kNow), (Glow{Tone::Warning, 0.7}));
        QCOMPARE(lensGlow(live, Lens::Health, ServerStatus::Ok, kNow).opacity, 0.0);
        QCOMPARE(lensGlow(LiveServer::create(savedServer()), Lens::Cpu, ServerStatus::Pending, kNow).opacity, 0.0);
        QCOMPARE(lensGlow(live, Lens::Net, ServerStatus::Ok, kNow), (Glow{Tone::Network, 0.25}));
        QCOMPARE(lensGlow(live, Lens::Cpu, ServerStatus::Ok, kNow), (Glow{Tone::Cpu, 0.5}));
        QCOMPARE(lensGlow(live, Lens::Mem, ServerStatus::Ok, kNow).opacity, 0.08); // clamped up
        QCOMPARE(lensGlow(loaded(100, 10, 100), Lens::Disk, ServerStatus::Ok, kNow).opacity, 0.9);
        LiveServer risky = live;
        setSecurity(risky, 1, 1);
        // 0.625 lies between the bounds of 0.08 and 0.9, so this value is seen unclamped.
        QCOMPARE(lensGlow(risky, Lens::Security, ServerStatus::Ok, kNow).opacity, 50.0 / 80);
    }
};

// Each test file has its own main(), without a GUI, and so becomes a program of its own.
QTEST_GUILESS_MAIN(TestHealth)
#include "tst_health.moc"
