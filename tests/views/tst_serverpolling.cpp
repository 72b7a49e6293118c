// Follows a route to a server of a real `pulseharbor-agent --source sim` on loopback: the server
// view asks for the range's history at once and every 60 s of the injected clock, and stops when
// the agent goes away.

#include "../fleet/AgentBed.h"
#include "ManualTimers.h"
#include "fleet/Fleet.h"
#include "fleet/SavedServers.h"
#include "views/server/ServerViewModel.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace ph;
using namespace ph::fleet;
using namespace ph::views;

class TestServerPolling : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void historyFollowsTheRouteAndStopsOffline()
    {
        QTemporaryDir profile;
        DeviceStore store(profile.path());
        auto me = security::IdentityProvider(profile.path()).obtain();
        QVERIFY(me.ok());
        ManualTimers timers;
        QStringList sent; // "{range}" of every history.get
        Fleet::Options o;
        o.timers = &timers;
        o.random = [] { return 0.5; };
        o.identity = [&me]() -> IdentityResult { return me.value(); };
        o.outgoingTap = [&sent](const QString &, const std::string &json) {
            const QJsonObject m = QJsonDocument::fromJson(QByteArray::fromStdString(json)).object();
            if (m.value(QLatin1String("type")).toString() == QLatin1String("history.get"))
                sent << m.value(QLatin1String("range")).toString();
        };

        testbed::Agent agent;
        QVERIFY(agent.start());
        const auto server = testbed::pair(agent, me.value());
        QVERIFY(server);
        QVERIFY(SavedServers(store).add(*server).ok());
        Fleet fleet(store, o);
        QVERIFY(fleet.connectAll());
        QTRY_COMPARE_WITH_TIMEOUT(fleet.get(server->id)->state, ConnectionState::Online, 20000);

        const auto none = std::make_shared<const insights::InsightList>();
        ServerViewModel::Options vo;
        vo.fleet = &fleet;
        vo.timers = &timers;
        vo.lookup = [&fleet, none](const QString &id) { return std::pair{fleet.get(id), none}; };
        ServerViewModel view(vo);
        QObject::connect(&fleet, &Fleet::changed, &view, [&] { view.setServer(fleet.get(server->id), none); });

        sent.clear();
        view.setRoute(server->id, QStringLiteral("metrics"));
        QVERIFY(view.isPolling());
        QCOMPARE(sent, QStringList{QStringLiteral("24h")});
        QTRY_VERIFY_WITH_TIMEOUT(fleet.get(server->id)->history->count("24h") == 1, 20000);
        QTRY_VERIFY(view.tab() && view.tab()->property("charts").toList().size() == 6);

        timers.advance(ServerViewModel::kHistoryPollMs);
        QCOMPARE(sent.count(QStringLiteral("24h")), 2); // forced, although the answer is fresh
        view.setRange(QStringLiteral("1h"));
        QCOMPARE(sent.last(), QStringLiteral("1h"));
        QTRY_VERIFY_WITH_TIMEOUT(fleet.get(server->id)->history->count("1h") == 1, 20000);
        QTRY_VERIFY(view.tab()->property("charts").toList().size() == 6);

        // The agent goes away: the link leaves online and the timer stops.
        agent.stop();
        QTRY_VERIFY_WITH_TIMEOUT(fleet.get(server->id)->state != ConnectionState::Online, 20000);
        QTRY_VERIFY(!view.isPolling());
        const qsizetype before = sent.size();
        timers.advance(5 * ServerViewModel::kHistoryPollMs);
        QCOMPARE(sent.size(), before);
        QVERIFY(view.bannerShown());
        QVERIFY(view.tab()->property("charts").toList().size() == 6); // the last data stays
    }
};

QTEST_MAIN(TestServerPolling)
#include "tst_serverpolling.moc"
