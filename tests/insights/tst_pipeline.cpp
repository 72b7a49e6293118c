// The pipeline around the rules: pairing lost stops it, offline servers keep their sample-based
// findings, steps keep their order within one severity, and the peer rule across a fleet.

#include "InsightsTestData.h"
#include "insights/InsightMap.h"
#include "insights/ServerInsights.h"
#include "insights/ServerReport.h"

#include <QJsonArray>
#include <QJsonObject>
#include <QLocale>

using namespace testdata;
using namespace ph::insights;

namespace {

// A server in a bad way: memory at 95 %.
LiveServer struggling(int i = 0, const QString &name = QStringLiteral("web-1"))
{
    // Start from the server without problems and spoil one value, so tests that build on this can
    // expect the memory finding and no other from the samples.
    LiveServer live = healthy(i, name);
    // 15 GiB plus a fifth is 15.2 GiB, which is 95 % of 16 GiB. The exact figure matters:
    // reportForms() expects the text "95%" and a score worked out from 95.0, so a different total
    // in healthy() would break it.
    editSample(live, [](Sample &s) { s.mem.usedBytes = 15 * kGiB + kGiB / 5; });
    return live;
}

// One ping target as a reporting server would send it. The key says which server is being pinged;
// the host is the same for every target, so tests can tell targets apart only by key.
LatencyTarget peerTarget(const QString &key, bool unreachable)
{
    LatencyTarget t;
    t.name = "peer";
    t.host = "10.0.0.2";
    t.kind = "peer";
    t.peer = key.toStdString();
    t.unreachable = unreachable;
    t.ts = kNow;
    // Loss follows the flag, so a target is either fully lost or fully answered and the two fields
    // can't contradict each other.
    t.lossPct = unreachable ? 100 : 0;
    return t;
}

// Makes this server a reporter by replacing its whole latency record. A second call drops the
// targets of the first, so pass them together.
void reports(LiveServer &live, std::vector<LatencyTarget> targets)
{
    LatencyMessage m;
    m.ts = kNow;
    m.targets = std::move(targets);
    live.latency = shared(m);
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data supplies the rows for the test
// with the same name, and initTestCase() runs once before the others.
class TestPipeline : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The expected texts hold formatted numbers, so the locale is fixed here instead of being
    // taken from the machine that runs the tests.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void pairingLostStopsEverything_data()
    {
        // The enum travels as an int and is cast back in the test, which spares registering it as
        // a metatype. Severities and statuses are compared as ints for a similar reason: a failure
        // then prints both numbers.
        QTest::addColumn<int>("state");
        QTest::addColumn<QString>("detail");
        QTest::addColumn<QString>("shortText");
        QTest::addColumn<QString>("title");
        QTest::newRow("unauthorized") << int(ConnectionState::Unauthorized) << QStringLiteral("device revoked")
                                      << QStringLiteral("Not paired anymore")
                                      << QStringLiteral("This device isn't paired with the server anymore");
        // The null detail means that the record's detail is left alone, and the finding is then
        // expected to have an empty body.
        QTest::newRow("key mismatch") << int(ConnectionState::KeyMismatch) << QString() << QStringLiteral("Key changed")
                                      << QStringLiteral("The server's key changed");
    }
    void pairingLostStopsEverything()
    {
        QFETCH(int, state);
        QFETCH(QString, detail);
        QFETCH(QString, shortText);
        QFETCH(QString, title);
        // The memory finding is there on purpose: a list of exactly one below shows that losing
        // the pairing suppresses what the samples would have said.
        LiveServer live = struggling();
        live.state = ConnectionState(state);
        // Null and empty differ here: only a null detail skips the assignment.
        if (!detail.isNull())
            live.detail = detail;
        const InsightList list = serverInsights(live, kNow);
        QCOMPARE(list.size(), std::size_t(1));
        QCOMPARE(list[0].id, live.server->id + QStringLiteral(":auth"));
        QCOMPARE(int(list[0].severity), int(Severity::Crit));
        QCOMPARE(list[0].tab, QStringLiteral("system"));
        QCOMPARE(list[0].shortText, shortText);
        QCOMPARE(list[0].title, title);
        QCOMPARE(list[0].body, detail.isNull() ? QString() : detail);
        QCOMPARE(list[0].cmd.value_or(QString()), QStringLiteral("sudo pulseharbor-agent pair"));
    }

    void offlineKeepsSampleFindings()
    {
        LiveServer live = struggling();
        live.state = ConnectionState::Offline;
        // Five minutes back gives the "5 min ago" that both the short text and the title repeat.
        live.lastSeen = kNow - 5 * kMinute;
        live.detail = QStringLiteral("connection refused");
        const InsightList list = serverInsights(live, kNow);
        // The same record as in the pairing test, but offline: the last samples still count, and
        // the offline finding stands before the memory one.
        QCOMPARE(idsOf(list), (QStringList{QStringLiteral("offline"), QStringLiteral("mem")}));
        QCOMPARE(list[0].shortText, QStringLiteral("Offline \u00b7 5 min ago"));
        QCOMPARE(list[0].title, QStringLiteral("No signal since 5 min ago"));
        QCOMPARE(list[0].body, QStringLiteral("The agent stopped answering (connection refused). The server may be "
                                              "down, or the network between you is."));
        QCOMPARE(list[0].cmd.value_or(QString()), QStringLiteral("sudo systemctl status pulseharbor-agent"));
        QCOMPARE(list[0].tab, QStringLiteral("overview"));
    }

    void withoutSamples()
    {
        // This record has neither samples nor a last-seen time, unlike healthy(). The three steps
        // below change one thing at a time on the same object, so their order matters.
        LiveServer never = LiveServer::create(savedServer());
        QVERIFY(serverInsights(never, kNow).empty()); // still connecting

        never.state = ConnectionState::Offline;
        QVERIFY(serverInsights(never, kNow).empty()); // never seen: no "offline" either

        // Ten seconds in milliseconds. That is too short to be given as a number of minutes, so
        // the text reads "just now".
        never.lastSeen = kNow - 10'000;
        const InsightList list = serverInsights(never, kNow);
        QCOMPARE(idsOf(list), QStringList{QStringLiteral("offline")});
        QCOMPARE(list[0].shortText, QStringLiteral("Offline \u00b7 just now"));
        // No detail was set, so the body falls back to "connection lost" as the reason in the
        // parentheses.
        QVERIFY(list[0].body.contains(QStringLiteral("(connection lost)")));
    }

    // A server that is down when the console starts: every attempt fails. It reads as offline
    // for the insight and the status, between its retries too; with a last-seen time kept from
    // an earlier run the insight says since when, without one that nothing came since the start.
    void downSinceStart()
    {
        const LiveServer fresh = LiveServer::create(savedServer());
        QCOMPARE(int(serverReport(fresh, {}, kNow).status), int(ServerStatus::Pending)); // first attempt

        // Both cases start again from the untouched copy, so a last-seen time from one pass can't
        // leak into the other.
        for (const bool known : {false, true}) {
            LiveServer live = fresh;
            if (known)
                live.lastSeen = kNow - 2 * kHour;
            // The first failure has to happen before the retries: it is what turns the pending
            // server into one that reads as offline.
            live = withLinkState(live, ConnectionState::Offline, QStringLiteral("connection refused"));
            for (const ConnectionState retry : {ConnectionState::Offline, ConnectionState::Connecting}) {
                // The result feeds the next pass, so Connecting is entered from Offline. Tested on
                // a fresh record, Connecting would be pending, as the check above the loop shows.
                live = withLinkState(live, retry,
                                     retry == ConnectionState::Offline
                                         ? std::optional(QStringLiteral("connection refused"))
                                         : std::nullopt);
                const ServerReport report = serverReport(live, {}, kNow);
                QCOMPARE(int(report.status), int(ServerStatus::Crit));
                QCOMPARE(report.healthScore, 0);
                QCOMPARE(idsOf(report.insights), QStringList{QStringLiteral("offline")});
                // Without a last-seen time there is no age to show, so the short text is the bare
                // word and the title speaks of the console's start instead.
                QCOMPARE(report.insights[0].shortText,
                         known ? QStringLiteral("Offline \u00b7 2 h ago") : QStringLiteral("Offline"));
                QCOMPARE(report.insights[0].title, known ? QStringLiteral("No signal since 2 h ago")
                                                         : QStringLiteral("No connection since the console started"));
            }
            // Reached at last: an ordinary server again, even when it drops back to connecting.
            live = withLinkState(live, ConnectionState::Online);
            live = applyMessage(live, wrap(ReadyMessage{}), kNow);
            live = withLinkState(live, ConnectionState::Connecting);
            // The flag was cleared by reaching the server and must stay cleared on the drop back
            // to connecting. If it returned, an ordinary reconnect would be shown as offline.
            QVERIFY(!live.unreachedSinceStart);
            QVERIFY(serverInsights(live, kNow).empty());
        }
    }

    // Ten "Service failed" events next to the failed-services finding used to cost ten warnings
    // and pin the score near 0; folded they cost one.
    void repeatedEventsCountOnceInTheScore()
    {
        LiveServer live = healthy();
        std::vector<HostEvent> events;
        for (int64_t i = 1; i <= 10; ++i) {
            HostEvent e;
            e.id = i;
            // Higher ids get older times here: event 1 is one minute old and event 10 is ten. The
            // finding below is still expected as ev10, so the fold doesn't choose its event by
            // this timestamp.
            e.ts = kNow - i * kMinute;
            e.kind = "service";
            e.severity = "crit";
            e.title = "Service failed";
            events.push_back(e);
        }
        live = applyMessage(live, wrap(EventsMessage{events}), kNow);
        ServicesState services;
        ServiceInfo failed;
        failed.unit = "nginx.service";
        failed.active = "failed";
        services.list = {failed};
        live.services = shared(services);
        const ServerReport report = serverReport(live, {}, kNow);
        QCOMPARE(idsOf(report.insights), (QStringList{QStringLiteral("ev10"), QStringLiteral("services")}));
        // Two warnings at 9 points each: one for the ten folded events, one for the failed unit,
        // which leaves 82. Ten separate event warnings would have cost 90 on their own.
        QCOMPARE(report.healthScore, 100 - 9 - 9);
    }

    void stepsKeepTheirOrderWithinASeverity()
    {
        LiveServer live = healthy();
        // Every finding but two is a warning; they must come out in pipeline order, the critical
        // RAID finding (a late step) first and the info one (an early step) last.
        setSamples(live, 80, [](Sample &s) {
            // Processor and memory are both over their limits in all the edited samples; 15 GiB of
            // 16 is 93.75 %. Memory is expected before the processor although it is set second,
            // since the order of assignment here has no influence.
            s.cpu.pct = 95;
            s.mem.usedBytes = 15 * kGiB;
        });
        ServicesState services;
        ServiceInfo failed;
        failed.unit = "nginx.service";
        failed.active = "failed";
        services.list = {failed};
        live.services = shared(services);
        SecurityReport security;
        // One update, which is a security update, and no reboot needed. This gives the info
        // finding that has to move from its early step to the end.
        security.updates = PackageUpdates{1, 1, false, kNow, {"openssl"}};
        live.security = shared(security);
        NetworkMessage network;
        NetInterface eth;
        eth.name = "eth0";
        eth.recentErrors = 20;
        network.interfaces = {eth};
        live.network = shared(network);
        SystemMessage system;
        system.clock = ClockInfo{std::nullopt, false, 5000.0, std::nullopt, std::nullopt};
        live.system = shared(system);
        StorageMessage storage;
        RaidArray md;
        md.name = "md0";
        md.level = "raid1";
        md.state = "active";
        md.disks = 2;
        // One of two disks missing makes the array degraded, which is the critical finding.
        md.degraded = 1;
        storage.raid = std::vector{md};
        live.storage = shared(storage);
        CheckinsMessage checkins;
        CheckinInfo late;
        late.name = "report";
        // "late" gives a warning, whereas "failed" would be critical and would move this finding
        // up next to the RAID one.
        late.state = "late";
        checkins.checkins = {late};
        live.checkins = shared(checkins);

        const InsightList list = serverInsights(live, kNow);
        // Sorting by severity has to be stable. The six warnings in the middle are equal to the
        // sort, so an unstable one could shuffle them between runs or platforms.
        QCOMPARE(idsOf(list), (QStringList{QStringLiteral("raid:md0"), QStringLiteral("mem"), QStringLiteral("cpu"),
                                           QStringLiteral("services"), QStringLiteral("link-errors"),
                                           QStringLiteral("clock"), QStringLiteral("checkin:report"),
                                           QStringLiteral("updates")}));
        // The same record and time give the same list.
        QCOMPARE(serverInsights(live, kNow), list);
    }

    void peerRule()
    {
        std::vector<LiveServer> fleet{healthy(0, QStringLiteral("alpha")), healthy(1, QStringLiteral("bravo")),
                                      healthy(2, QStringLiteral("charlie")), healthy(3, QStringLiteral("delta")),
                                      healthy(4, QStringLiteral("echo"))};
        const QString alpha = fleet[0].server->agentKey;
        // The first target carries a different key, so the search has to go past it to find the
        // lost one for alpha.
        reports(fleet[1], {peerTarget(keyOf(9), true), peerTarget(alpha, true)});
        // The same target twice from one reporter counts once: the title below names charlie a
        // single time.
        reports(fleet[2], {peerTarget(alpha, true), peerTarget(alpha, true)});
        reports(fleet[3], {peerTarget(alpha, true)});
        fleet[3].state = ConnectionState::Offline; // an offline reporter does not count
        // A reporter that does reach alpha is left out of the text, but it doesn't cancel the
        // reports of the others.
        reports(fleet[4], {peerTarget(alpha, false), peerTarget(fleet[1].server->agentKey, false)});
        reports(fleet[0], {peerTarget(alpha, true)}); // nor does the server itself

        const InsightList list = peerInsights(fleet[0], fleet);
        QCOMPARE(list.size(), std::size_t(1));
        QCOMPARE(list[0].id, fleet[0].server->id + QStringLiteral(":unreachable"));
        QCOMPARE(int(list[0].severity), int(Severity::Crit));
        QCOMPARE(list[0].tab, QStringLiteral("network"));
        // The short text names only the first reporter in fleet order; the title has room for
        // both.
        QCOMPARE(list[0].shortText, QStringLiteral("Unreachable from bravo"));
        QCOMPARE(list[0].title, QStringLiteral("bravo and charlie can\u2019t reach alpha"));
        QCOMPARE(list[0].body, QStringLiteral("Every ping has been lost for 3 minutes. The server may be down, or the "
                                              "network to it is."));
        QVERIFY(!list[0].cmd);

        // The fleet-wide index answers the same for everyone.
        const PeerReports index(fleet);
        for (const LiveServer &live : fleet) {
            const InsightList direct = peerInsights(live, fleet);
            const auto fromIndex = index.insightFor(live);
            // A server gets at most one peer finding, so the list form has one entry exactly when
            // the index has a value. The loop also covers servers that nobody reports as lost.
            QCOMPARE(direct.size(), std::size_t(fromIndex ? 1 : 0));
            if (fromIndex)
                QCOMPARE(*fromIndex, direct[0]);
        }
    }

    void peerInsightComesFirst()
    {
        std::vector<LiveServer> fleet{struggling(0, QStringLiteral("alpha")), healthy(1, QStringLiteral("bravo"))};
        // Alpha now has three things to report: high memory, the lost pairing and bravo's failed
        // pings. The first must disappear and the other two must stay.
        fleet[0].state = ConnectionState::Unauthorized;
        reports(fleet[1], {peerTarget(fleet[0].server->agentKey, true)});

        InsightMap map;
        map.rebuild(fleet, kNow);
        const auto list = map.find(fleet[0].server->id);
        QVERIFY(list);
        // The peer finding comes from the rest of the fleet, so the lost pairing doesn't suppress
        // it as it does the server's own findings. It is placed in front of them.
        QCOMPARE(idsOf(*list), (QStringList{QStringLiteral("unreachable"), QStringLiteral("auth")}));

        const ServerReport report = serverReport(fleet[0], fleet, kNow);
        // The map and the single report take different routes to the list and must agree, or two
        // views could show different findings for one server.
        QCOMPARE(report.insights, *list);
        QCOMPARE(int(report.status), int(ServerStatus::Crit));
        QCOMPARE(report.healthScore, 0);
    }

    void reportForms()
    {
        LiveServer live = struggling();
        // The fleet holds just this server, so no peer can add a finding and the memory one stands
        // alone.
        const std::vector<LiveServer> fleet{live};
        const QJsonObject json = insightsJson(live, fleet, kNow);
        QCOMPARE(json.value(QStringLiteral("status")).toString(), QStringLiteral("warn"));
        // 100 − 0.8 × (95.0 % − 75) − 9
        QCOMPARE(json.value(QStringLiteral("healthScore")).toInt(), 75);
        const QJsonArray insights = json.value(QStringLiteral("insights")).toArray();
        QCOMPARE(insights.size(), 1);
        const QJsonObject mem = insights[0].toObject();
        QCOMPARE(mem.value(QStringLiteral("severity")).toString(), QStringLiteral("warn"));
        // The JSON keys differ from the field names: shortText is written as "short" and cmd as
        // "command". Readers of the output depend on these spellings.
        QCOMPARE(mem.value(QStringLiteral("short")).toString(), QStringLiteral("Memory at 95%"));
        QCOMPARE(mem.value(QStringLiteral("title")).toString(), QStringLiteral("Memory is at 95%"));
        QCOMPARE(mem.value(QStringLiteral("command")).toString(), QStringLiteral("ps -eo pid,rss,cmd --sort=-rss | head"));

        const QStringList lines = insightsTextLines(serverReport(live, fleet, kNow));
        // One line per finding: the severity, the short text and the title with a middle dot
        // between them, then the command after a dollar sign.
        QCOMPARE(lines, QStringList{QStringLiteral(
                            "  warn  Memory at 95% \u00b7 Memory is at 95%  $ ps -eo pid,rss,cmd --sort=-rss | head")});
    }
};

// Runs without a GUI application object, so no display is needed. The moc include after it is
// required because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPipeline)
#include "tst_pipeline.moc"
