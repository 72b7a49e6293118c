// The fleet manager against real agents and a real relay over loopback, on a hand-moved clock:
// what a link asks for when it comes up, freshness windows, the one-minute poll, parking while
// hidden, reconnecting when the network returns, the saved list and the sorted, coalesced list.

#include "AgentBed.h"

#include "ManualTimers.h"
#include "fleet/Fleet.h"
#include "protocol/Timers.h"
#include "security/IdentityProvider.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <mutex>

using namespace ph;
using namespace ph::fleet;

namespace {

struct Sent {
    QString server;
    QJsonObject message;
    QString type() const { return message.value(QLatin1String("type")).toString(); }
    QString id() const { return message.value(QLatin1String("id")).toString(); }
    QString range() const { return message.value(QLatin1String("range")).toString(); }
};

// A profile folder, its store, a hand-moved clock and a fleet over them, recording every
// message its links write.
class Bed {
public:
    explicit Bed(QLocale locale = QLocale(QLocale::English, QLocale::UnitedStates))
        : store(profile.path()), m_locale(std::move(locale))
    {
        auto opened = security::IdentityProvider(profile.path()).obtain();
        if (opened.ok())
            me = opened.value();
    }

    Fleet &fleet()
    {
        if (!m_fleet) {
            Fleet::Options o;
            o.timers = &timers;
            o.random = [] { return 0.5; };
            o.identity = [this]() -> IdentityResult { return me; };
            o.locale = m_locale;
            o.utcOffsetMinutes = [] { return 120; };
            o.outgoingTap = [this](const QString &id, const std::string &json) {
                const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
                sent.push_back({id, doc.object()});
            };
            m_fleet = std::make_unique<Fleet>(store, o);
        }
        return *m_fleet;
    }
    ConnectionState state(const QString &id) { return fleet().get(id).value().state; }
    std::vector<Sent> sentTo(const QString &id, bool withPeers = false) const
    {
        std::vector<Sent> out;
        for (const Sent &s : sent)
            if (s.server == id && s.type() != QLatin1String("auth") &&
                (withPeers || s.type() != QLatin1String("peers.set")))
                out.push_back(s);
        return out;
    }
    int count(const QString &id, const QString &type) const
    {
        int n = 0;
        for (const Sent &s : sent)
            n += s.server == id && s.type() == type;
        return n;
    }

    QTemporaryDir profile;
    DeviceStore store;
    ManualTimers timers;
    std::shared_ptr<const security::DeviceIdentity> me;
    std::vector<Sent> sent;

private:
    QLocale m_locale;
    std::unique_ptr<Fleet> m_fleet;
};

SavedServer offlineServer(const QString &name, const QString &group, char keyChar)
{
    const QString key = QString(43, QLatin1Char(keyChar));
    return SavedServer{serverIdForKey(key), name, QStringLiteral("ws://127.0.0.1:%1").arg(testbed::closedPort()), key,
                       group, 1700000000000};
}

// A relay with one agent behind it and one agent reached directly, both paired with `me`.
struct RelayAndDirect {
    testbed::Relay relay;
    testbed::Agent viaRelay;
    testbed::Agent direct;
    std::optional<SavedServer> r;
    std::optional<SavedServer> d;
    bool start(const std::shared_ptr<const security::DeviceIdentity> &me)
    {
        if (!relay.start() || !viaRelay.start(relay.origin()) || !direct.start())
            return false;
        r = testbed::pair(viaRelay, me);
        d = testbed::pair(direct, me);
        return r && d;
    }
};

QStringList names(const FleetList &list)
{
    QStringList out;
    for (const LiveServer &l : *list)
        out << l.server->group + QLatin1Char('/') + l.server->name;
    return out;
}

} // namespace

class TestFleet : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // When a link comes up the agent is asked, in order: the 7-day history "7d-forecast", then on
    // `ready` the 1-hour log statistics, the 7-day history again and the 30-day uptime.
    void onlineAsksInOrder()
    {
        Bed bed;
        testbed::Agent agent;
        QVERIFY(agent.start());
        const auto server = testbed::pair(agent, bed.me);
        QVERIFY(server);
        QVERIFY(SavedServers(bed.store).add(*server).ok());

        Fleet &fleet = bed.fleet();
        QCOMPARE(fleet.size(), size_t(1));
        QCOMPARE(bed.state(server->id), ConnectionState::Connecting);
        QVERIFY(fleet.connectAll());
        QTRY_COMPARE_WITH_TIMEOUT(bed.state(server->id), ConnectionState::Online, 15000);

        QTRY_VERIFY(bed.sentTo(server->id).size() >= 4);
        const auto sent = bed.sentTo(server->id);
        QCOMPARE(sent[0].type(), QStringLiteral("history.get"));
        QCOMPARE(sent[0].id(), QStringLiteral("7d-forecast"));
        QCOMPARE(sent[0].range(), QStringLiteral("7d"));
        QCOMPARE(sent[1].type(), QStringLiteral("logs.stats.get"));
        QCOMPARE(sent[1].range(), QStringLiteral("1h"));
        QCOMPARE(sent[1].id(), QStringLiteral("1h-%1").arg(bed.timers.now()));
        QCOMPARE(sent[2].type(), QStringLiteral("history.get"));
        QCOMPARE(sent[2].range(), QStringLiteral("7d"));
        QVERIFY(sent[2].id().startsWith(QLatin1String("7d-")) && sent[2].id() != QLatin1String("7d-forecast"));
        QCOMPARE(sent[3].type(), QStringLiteral("uptime.get"));
        QCOMPARE(sent[3].range(), QStringLiteral("30d"));
        QVERIFY(sent[3].id().startsWith(QLatin1Char('y')));
        QCOMPARE(sent[3].message.value(QLatin1String("tzOffsetMin")).toInt(), 120);
        QCOMPARE(sent.size(), size_t(4));

        // The answers land in the live value.
        QTRY_VERIFY_WITH_TIMEOUT(fleet.get(server->id)->history->count("7d") == 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(fleet.get(server->id)->logStats->count("1h") == 1, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(fleet.get(server->id)->uptime && fleet.get(server->id)->uptime->count("30d") == 1,
                                 15000);
        QVERIFY(fleet.get(server->id)->host);
    }

    // Listeners hear each message whole, with the server's value from just before it is applied.
    void listenersHearMessagesBeforeTheyApply()
    {
        Bed bed;
        testbed::Agent agent;
        QVERIFY(agent.start());
        const auto server = testbed::pair(agent, bed.me);
        QVERIFY(server);
        QVERIFY(SavedServers(bed.store).add(*server).ok());
        Fleet &fleet = bed.fleet();
        QStringList heard; // type, and for `ready` whether the value already had its host
        connect(&fleet, &Fleet::messageReceived, this, [&](const LiveServer &live, const protocol::AgentMessage &m) {
            if (live.server->id != server->id)
                heard << QStringLiteral("wrong server");
            else if (const auto *ready = m.as<protocol::ReadyMessage>())
                heard << QStringLiteral("ready, host %1, named %2")
                             .arg(live.host ? QLatin1String("before") : QLatin1String("after"),
                                  ready->host.hostname.empty() ? QLatin1String("no") : QLatin1String("yes"));
            else if (m.as<protocol::HistoryMessage>())
                heard << QStringLiteral("history");
        });
        QVERIFY(fleet.connectAll());
        QTRY_VERIFY_WITH_TIMEOUT(heard.count(QStringLiteral("history")) >= 2, 15000);
        QCOMPARE(heard.first(), QStringLiteral("ready, host after, named yes"));
        QVERIFY(!heard.contains(QStringLiteral("wrong server")));
        QVERIFY(fleet.get(server->id)->host);
    }

    // Freshness windows and the one-minute poll, measured on the injected clock.
    void freshnessWindowsAndPoll()
    {
        Bed bed;
        testbed::Agent agent;
        QVERIFY(agent.start());
        const auto server = testbed::pair(agent, bed.me);
        QVERIFY(server);
        QVERIFY(SavedServers(bed.store).add(*server).ok());
        Fleet &fleet = bed.fleet();
        QVERIFY(fleet.connectAll());
        const QString id = server->id;
        QTRY_VERIFY_WITH_TIMEOUT(fleet.get(id)->uptime && fleet.get(id)->uptime->count("30d") == 1 &&
                                     fleet.get(id)->history->count("7d") && fleet.get(id)->logStats->count("1h"),
                                 15000);
        bed.sent.clear();

        fleet.history(id, "7d");
        fleet.logStats(id, "1h");
        fleet.uptime(id, "30d");
        QCOMPARE(bed.sentTo(id).size(), size_t(0)); // all fresh
        fleet.history(id, "7d", true);
        fleet.history(id, "24h");
        QCOMPARE(bed.count(id, QStringLiteral("history.get")), 2); // forced, and a range not held

        bed.sent.clear();
        bed.timers.advance(kPollIntervalMs); // the poll: log statistics always, uptime not yet
        QCOMPARE(bed.count(id, QStringLiteral("logs.stats.get")), 1);
        QCOMPARE(bed.count(id, QStringLiteral("uptime.get")), 0);
        fleet.history(id, "7d"); // 60 s old now
        QCOMPARE(bed.count(id, QStringLiteral("history.get")), 1);

        bed.sent.clear();
        bed.timers.advance(3 * kPollIntervalMs); // 240 s: uptime still within its 300 s
        QCOMPARE(bed.count(id, QStringLiteral("logs.stats.get")), 3);
        QCOMPARE(bed.count(id, QStringLiteral("uptime.get")), 0);
        bed.timers.advance(kPollIntervalMs); // 300 s
        QCOMPARE(bed.count(id, QStringLiteral("uptime.get")), 1);

        // While hidden the poll sends nothing.
        bed.sent.clear();
        fleet.setVisible(false);
        bed.timers.advance(kPollIntervalMs / 2);
        fleet.setVisible(true); // before any park
        fleet.setVisible(false);
        bed.timers.advance(kPollIntervalMs - 1);
        QCOMPARE(bed.sentTo(id).size(), size_t(0));
        QCOMPARE(bed.state(id), ConnectionState::Online);
    }

    // Relay links park after 60 s hidden, with 1000 "parked", and keep their state; direct links
    // stay open; showing the console again reopens the parked link without reporting anything.
    void hiddenConsoleParksRelayLinks()
    {
        Bed bed;
        RelayAndDirect agents;
        QVERIFY(agents.start(bed.me));
        const auto &r = agents.r;
        const auto &d = agents.d;
        QVERIFY(SavedServers(bed.store).add(*r).ok());
        QVERIFY(SavedServers(bed.store).add(*d).ok());
        Fleet &fleet = bed.fleet();
        QVERIFY(fleet.connectAll());
        QTRY_COMPARE_WITH_TIMEOUT(bed.state(r->id), ConnectionState::Online, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(bed.state(d->id), ConnectionState::Online, 15000);

        std::vector<ConnectionState> relayStates;
        const auto watch = QObject::connect(&fleet, &Fleet::changed, [&] {
            const auto s = bed.state(r->id);
            if (relayStates.empty() || relayStates.back() != s)
                relayStates.push_back(s);
        });
        QSignalSpy parked(fleet.connection(r->id), &AgentConnection::retiredSocketClosed);

        fleet.setVisible(false);
        bed.timers.advance(kParkAfterHiddenMs - 1);
        QVERIFY(!fleet.connection(r->id)->isParked());
        QVERIFY(fleet.connection(r->id)->isReady());
        bed.timers.advance(1);
        QVERIFY(fleet.connection(r->id)->isParked());
        QVERIFY(!fleet.connection(d->id)->isParked());
        QVERIFY(fleet.connection(d->id)->isReady());
        QTRY_COMPARE(parked.size(), 1);
        QCOMPARE(parked.at(0).at(0).toInt(), 1000);
        QCOMPARE(parked.at(0).at(1).toString(), QStringLiteral("parked"));
        QCOMPARE(bed.state(r->id), ConnectionState::Online);

        fleet.setVisible(true);
        QTRY_VERIFY_WITH_TIMEOUT(fleet.connection(r->id)->isReady(), 15000);
        QCOMPARE(bed.state(r->id), ConnectionState::Online);
        for (ConnectionState s : relayStates)
            QCOMPARE(s, ConnectionState::Online);
        QObject::disconnect(watch);
    }

    // The network coming back reopens every link that waits for a retry, at once and with the
    // back-off reset; ready links are left alone. Nothing happens before connectAll().
    void networkReturnReconnects()
    {
        Bed bed;
        testbed::Agent agent;
        QVERIFY(agent.start());
        const auto up = testbed::pair(agent, bed.me);
        QVERIFY(up);
        const SavedServer down = offlineServer(QStringLiteral("down"), kDefaultGroup, 'D');
        QVERIFY(SavedServers(bed.store).add(*up).ok());
        QVERIFY(SavedServers(bed.store).add(down).ok());
        Fleet &fleet = bed.fleet();
        fleet.networkOnline(); // no watchers yet
        QVERIFY(!fleet.connection(down.id));
        QVERIFY(fleet.connectAll());
        QTRY_COMPARE_WITH_TIMEOUT(bed.state(up->id), ConnectionState::Online, 15000);
        for (int i = 0; i < 4; ++i) {
            QTRY_COMPARE(fleet.connection(down.id)->hasSocket(), false);
            QVERIFY(bed.timers.fireNext() || true);
        }
        QTRY_COMPARE(bed.state(down.id), ConnectionState::Offline);
        QVERIFY(fleet.connection(down.id)->attempt() >= 3);

        QSignalSpy changed(&fleet, &Fleet::changed);
        fleet.networkOnline();
        QCOMPARE(fleet.connection(down.id)->attempt(), 0);
        QTRY_VERIFY(changed.size() >= 1);
        QVERIFY(fleet.connection(up->id)->isReady());
        QTRY_COMPARE(bed.state(down.id), ConnectionState::Offline); // refused again, retry pending
        QCOMPARE(bed.state(up->id), ConnectionState::Online);
    }

    void listIsSortedByGroupThenName()
    {
        Bed bed;
        const QList<SavedServer> saved{offlineServer(QStringLiteral("beta"), QStringLiteral("Web"), 'a'),
                                       offlineServer(QStringLiteral("Alpha"), QStringLiteral("db"), 'b'),
                                       offlineServer(QStringLiteral("alpha"), QStringLiteral("Web"), 'c'),
                                       offlineServer(QStringLiteral("Zeta"), QStringLiteral("db"), 'd'),
                                       offlineServer(QStringLiteral("Éclair"), QStringLiteral("db"), 'e')};
        QVERIFY(SavedServers(bed.store).write(saved).ok());
        Fleet &fleet = bed.fleet();
        const FleetList first = fleet.all();
        QCOMPARE(names(first), (QStringList{QStringLiteral("db/Alpha"), QStringLiteral("db/Éclair"),
                                            QStringLiteral("db/Zeta"), QStringLiteral("Web/alpha"),
                                            QStringLiteral("Web/beta")}));
        for (const LiveServer &l : *first)
            QCOMPARE(l.state, ConnectionState::Connecting);
        QCOMPARE(fleet.all(), first); // same object between changes

        // A rename re-sorts at once.
        QVERIFY(fleet.update(saved[3].id, {QStringLiteral("aardvark"), std::nullopt}).ok());
        const FleetList second = fleet.all();
        QVERIFY(second != first);
        QCOMPARE(names(second).first(), QStringLiteral("db/aardvark"));
        QCOMPARE(SavedServers(bed.store).read().at(3).name, QStringLiteral("aardvark")); // in place
        QVERIFY(fleet.update(saved[0].id, {std::nullopt, QStringLiteral("App")}).ok());
        QCOMPARE(names(fleet.all()).first(), QStringLiteral("App/beta"));
        QVERIFY(fleet.update(QStringLiteral("nope"), {QStringLiteral("x"), std::nullopt}).ok());
        QCOMPARE(fleet.size(), size_t(5));
    }

    // A server listed twice in the saved list (edited by hand) is one server, as last listed.
    void repeatedSavedServerIsOne()
    {
        Bed bed;
        QVERIFY(SavedServers(bed.store)
                    .write({offlineServer(QStringLiteral("beta"), QStringLiteral("Web"), 'a'),
                            offlineServer(QStringLiteral("Alpha"), QStringLiteral("db"), 'b'),
                            offlineServer(QStringLiteral("Omega"), QStringLiteral("db"), 'b')})
                    .ok());
        Fleet &fleet = bed.fleet();
        QCOMPARE(names(fleet.all()), (QStringList{QStringLiteral("db/Omega"), QStringLiteral("Web/beta")}));
        QCOMPARE(fleet.size(), size_t(2));
    }

    // However many changes one pass makes, listeners hear of them once, after it.
    void publishesAreCoalesced()
    {
        Bed bed;
        QVERIFY(SavedServers(bed.store).write({offlineServer(QStringLiteral("a"), kDefaultGroup, 'a'),
                                               offlineServer(QStringLiteral("b"), kDefaultGroup, 'b')})
                    .ok());
        Fleet &fleet = bed.fleet();
        int calls = 0;
        const auto watch = QObject::connect(&fleet, &Fleet::changed, [&] { ++calls; });
        QTRY_COMPARE(calls, 1); // the publish after loading
        const auto ids = QStringList{fleet.all()->at(0).server->id, fleet.all()->at(1).server->id};
        fleet.update(ids[0], {QStringLiteral("a1"), std::nullopt});
        fleet.update(ids[1], {QStringLiteral("b1"), std::nullopt});
        fleet.update(ids[0], {QStringLiteral("a2"), std::nullopt});
        QCOMPARE(calls, 1);
        QTRY_COMPARE(calls, 2);
        QCoreApplication::processEvents();
        QCOMPARE(calls, 2);
        QObject::disconnect(watch);
        fleet.update(ids[0], {QStringLiteral("a3"), std::nullopt});
        QSignalSpy changed(&fleet, &Fleet::changed);
        QVERIFY(changed.wait(5000));
        QCOMPARE(calls, 2);
    }

    // Adding a server already stored replaces its record, moves it to the end of the stored list,
    // gives it a fresh live value and restarts its link. Removing forgets it everywhere.
    void addReplacesAndRemoveForgets()
    {
        Bed bed;
        const SavedServer a = offlineServer(QStringLiteral("a"), kDefaultGroup, 'a');
        const SavedServer b = offlineServer(QStringLiteral("b"), kDefaultGroup, 'b');
        QVERIFY(SavedServers(bed.store).write({a, b}).ok());
        Fleet &fleet = bed.fleet();
        QVERIFY(fleet.connectAll());
        QTRY_COMPARE(bed.state(a.id), ConnectionState::Offline);
        const AgentConnection *before = fleet.connection(a.id);

        SavedServer again = a;
        again.name = QStringLiteral("a again");
        QVERIFY(fleet.add(again).ok());
        const auto stored = SavedServers(bed.store).read();
        QCOMPARE(stored.size(), 2);
        QCOMPARE(stored.at(1).name, QStringLiteral("a again"));
        QVERIFY(fleet.connection(a.id) != before);
        QCOMPARE(fleet.get(a.id)->server->name, QStringLiteral("a again"));
        QCOMPARE(bed.state(a.id), ConnectionState::Connecting);
        QVERIFY(!fleet.get(a.id)->detail);

        QVERIFY(fleet.remove(b.id).ok());
        QVERIFY(!fleet.get(b.id));
        QVERIFY(!fleet.connection(b.id));
        QCOMPARE(SavedServers(bed.store).read().size(), 1);
        QCOMPARE(fleet.all()->size(), size_t(1));
        QVERIFY(fleet.remove(b.id).ok()); // unknown: nothing to do
    }

    // A damaged stored list reads as an empty fleet and is kept aside before the first write.
    void damagedListIsKeptAside()
    {
        Bed bed;
        QVERIFY(bed.store.setValue(kServersKey, R"([{"id":"x","name":"lost?"}])").ok());
        Fleet &fleet = bed.fleet();
        QCOMPARE(fleet.size(), size_t(0));
        QVERIFY(fleet.add(offlineServer(QStringLiteral("new"), kDefaultGroup, 'n')).ok());
        const QStringList aside =
            QDir(bed.profile.path()).entryList({kServersKey + QStringLiteral(".damaged-*")}, QDir::Files);
        QCOMPARE(aside.size(), 1);
        QCOMPARE(SavedServers(bed.store).read().size(), 1);
    }

    // A saved list that exists but cannot be read is not damage: the fleet reads as empty, says
    // why, and no add may set the list aside and replace it with the new server alone.
    void unreadableListIsNeverReplaced()
    {
        Bed bed;
        const SavedServer a = offlineServer(QStringLiteral("a"), kDefaultGroup, 'a');
        const QString path = bed.store.pathFor(kServersKey);
        QVERIFY(QDir(bed.profile.path()).mkdir(kServersKey)); // exists, and reading it fails
        Fleet &fleet = bed.fleet();
        QCOMPARE(fleet.size(), size_t(0));
        QVERIFY(fleet.storeError().startsWith(QLatin1String("The saved server list can't be read")));
        const Status added = fleet.add(a);
        QVERIFY(!added.ok());
        QCOMPARE(added.error(), fleet.storeError());
        QCOMPARE(fleet.size(), size_t(0));
        QVERIFY(QFileInfo(path).isDir());
        QCOMPARE(QDir(bed.profile.path()).entryList({kServersKey + QStringLiteral(".damaged-*")}).size(), 0);
    }

    // The stored list is written first and the live fleet follows only what was stored: a remove
    // that cannot be written keeps the server, and a rename of a record the stored list no longer
    // holds changes nothing and says so.
    void storeFirstThenLiveFleet()
    {
        Bed bed;
        const SavedServer a = offlineServer(QStringLiteral("a"), kDefaultGroup, 'a');
        const SavedServer b = offlineServer(QStringLiteral("b"), kDefaultGroup, 'b');
        QVERIFY(SavedServers(bed.store).write({a, b}).ok());
        Fleet &fleet = bed.fleet();
        QVERIFY(fleet.connectAll());

        // Someone else's write dropped b from the stored list.
        QVERIFY(SavedServers(bed.store).write({a}).ok());
        const Status renamed = fleet.update(b.id, {QStringLiteral("b2"), std::nullopt});
        QVERIFY(!renamed.ok());
        QCOMPARE(fleet.get(b.id)->server->name, QStringLiteral("b"));
        QCOMPARE(SavedServers(bed.store).read().size(), 1);

        // The list becomes unreadable: removing a fails and a stays, link and all.
        const QString path = bed.store.pathFor(kServersKey);
        QVERIFY(QFile::remove(path));
        QVERIFY(QDir(bed.profile.path()).mkdir(kServersKey));
        const Status removed = fleet.remove(a.id);
        QVERIFY(!removed.ok());
        QVERIFY(removed.error().startsWith(QLatin1String("The saved server list can't be read")));
        QVERIFY(fleet.get(a.id));
        QVERIFY(fleet.connection(a.id));
        QVERIFY(!fleet.update(a.id, {QStringLiteral("a2"), std::nullopt}).ok());
        QCOMPARE(fleet.get(a.id)->server->name, QStringLiteral("a"));
    }

    // Without this device's identity no link can start: add says so (the server is kept), and
    // every server's detail carries the reason instead of an endless silent "connecting".
    void identityFailureIsReported()
    {
        QTemporaryDir profile;
        DeviceStore store(profile.path());
        ManualTimers timers;
        const SavedServer a = offlineServer(QStringLiteral("a"), kDefaultGroup, 'a');
        const SavedServer b = offlineServer(QStringLiteral("b"), kDefaultGroup, 'b');
        QVERIFY(SavedServers(store).write({a}).ok());
        Fleet::Options o;
        o.timers = &timers;
        o.identity = []() -> IdentityResult { return fail(QStringLiteral("the key file is unreadable")); };
        Fleet fleet(store, o);

        QVERIFY(!fleet.connectAll());
        QCOMPARE(fleet.get(a.id)->detail.value_or(QString()),
                 QStringLiteral("Can't open this device's identity: the key file is unreadable"));
        const Status added = fleet.add(b);
        QVERIFY(!added.ok());
        QVERIFY2(added.error().contains(QLatin1String("the key file is unreadable")), qPrintable(added.error()));
        QCOMPARE(SavedServers(store).read().size(), 2); // paired is paired: kept for the next start
        QVERIFY(!fleet.connection(b.id));
        for (const QString &id : {a.id, b.id})
            QVERIFY(fleet.get(id)->detail.value_or(QString()).contains(QLatin1String("the key file is unreadable")));
    }

    // Each server's last-seen time outlives the console: written when the fleet ends (and when a
    // link drops), read at the next start, so a server that is down by then still says since
    // when. A damaged side file only loses the times.
    void lastSeenIsKeptAcrossRestarts()
    {
        Bed bed;
        testbed::Agent agent;
        QVERIFY(agent.start());
        const auto server = testbed::pair(agent, bed.me);
        QVERIFY(server);
        const SavedServer down = offlineServer(QStringLiteral("down"), kDefaultGroup, 'D');
        QVERIFY(SavedServers(bed.store).write({*server, down}).ok());
        int64_t seen = 0;
        {
            Fleet::Options o;
            o.timers = &bed.timers;
            o.identity = [&]() -> IdentityResult { return bed.me; };
            Fleet fleet(bed.store, o);
            QVERIFY(fleet.connectAll());
            QTRY_VERIFY_WITH_TIMEOUT(fleet.get(server->id)->lastSeen, 15000);
            seen = *fleet.get(server->id)->lastSeen;
            QVERIFY(!fleet.get(down.id)->lastSeen);
        }
        const QList<SavedServer> before = SavedServers(bed.store).read();
        agent.stop();

        Fleet &fleet = bed.fleet();
        QCOMPARE(fleet.get(server->id)->lastSeen.value_or(-1), seen);
        QVERIFY(!fleet.get(down.id)->lastSeen);
        QCOMPARE(SavedServers(bed.store).read(), before); // the saved list's form is untouched

        for (const QByteArray &damaged :
             {QByteArrayLiteral("[1,2"), QByteArrayLiteral("{\"x\":\"y\"}"), QByteArray(kMaxLastSeenBytes + 1, ' ')}) {
            QVERIFY(bed.store.setValue(kLastSeenKey, damaged).ok());
            Fleet::Options o;
            o.timers = &bed.timers;
            Fleet again(bed.store, o);
            QCOMPARE(again.size(), size_t(2));
            QVERIFY(!again.get(server->id)->lastSeen);
        }
    }

    // Peer lists go only to capable, online, non-view-only servers that have reported latency,
    // only when changed, and again after the server comes back.
    void peersSetFollowsItsRules()
    {
        Bed bed;
        testbed::Agent admin;
        QVERIFY(admin.start());
        testbed::Agent viewer;
        QVERIFY(viewer.start());
        const auto a = testbed::pair(admin, bed.me);
        const auto v = testbed::pair(viewer, bed.me, QStringLiteral("viewer"));
        QVERIFY(a && v);
        QVERIFY(SavedServers(bed.store).write({*a, *v}).ok());
        Fleet &fleet = bed.fleet();
        QVERIFY(fleet.connectAll());
        QTRY_VERIFY_WITH_TIMEOUT(fleet.get(a->id)->latency && fleet.get(v->id)->latency, 15000);
        QTRY_COMPARE(bed.count(a->id, QStringLiteral("peers.set")), 1);
        QVERIFY(fleet.get(v->id)->access && fleet.get(v->id)->access->viewer);
        QCOMPARE(bed.count(v->id, QStringLiteral("peers.set")), 0);

        // Unchanged lists are not sent again.
        fleet.update(v->id, {std::nullopt, std::nullopt});
        QSignalSpy changed(&fleet, &Fleet::changed);
        QVERIFY(changed.wait(5000));
        QCOMPARE(bed.count(a->id, QStringLiteral("peers.set")), 1);

        // Offline and back: the same list goes out again.
        QVERIFY(admin.fault({QStringLiteral("close"), QStringLiteral("4000"), QStringLiteral("bye")}));
        QTRY_COMPARE_WITH_TIMEOUT(bed.state(a->id), ConnectionState::Offline, 15000);
        QVERIFY(bed.timers.fireNext());
        QTRY_COMPARE_WITH_TIMEOUT(bed.count(a->id, QStringLiteral("peers.set")), 2, 15000);
        QCOMPARE(bed.count(v->id, QStringLiteral("peers.set")), 0);
    }

    void followOffEmptiesTail()
    {
        Bed bed;
        testbed::Agent agent;
        QVERIFY(agent.start());
        const auto server = testbed::pair(agent, bed.me);
        QVERIFY(server);
        QVERIFY(SavedServers(bed.store).add(*server).ok());
        Fleet &fleet = bed.fleet();
        QVERIFY(fleet.connectAll());
        QTRY_COMPARE_WITH_TIMEOUT(bed.state(server->id), ConnectionState::Online, 15000);
        fleet.follow(server->id, true);
        QCOMPARE(bed.count(server->id, QStringLiteral("logs.follow")), 1);
        QTRY_VERIFY_WITH_TIMEOUT(!fleet.get(server->id)->tail->empty(), 20000);
        fleet.follow(server->id, false);
        QVERIFY(fleet.get(server->id)->tail->empty());
        QCOMPARE(bed.count(server->id, QStringLiteral("logs.follow")), 2);
    }

    void requestsReturnIdsAndRecordOutcomes()
    {
        Bed bed;
        testbed::Agent agent;
        QVERIFY(agent.start());
        const auto server = testbed::pair(agent, bed.me);
        QVERIFY(server);
        QVERIFY(SavedServers(bed.store).add(*server).ok());
        Fleet &fleet = bed.fleet();
        QVERIFY(fleet.connectAll());
        const QString id = server->id;
        QTRY_COMPARE_WITH_TIMEOUT(bed.state(id), ConnectionState::Online, 15000);

        const SentRequest pause = fleet.pauseAlerts(id, 0);
        QVERIFY(pause.ok());
        QVERIFY(pause.id.starts_with('P'));
        const SentRequest query = fleet.queryLogs(id, "1h", protocol::LogFilter{});
        QVERIFY(query.ok() && query.id.starts_with('q'));
        QTRY_VERIFY_WITH_TIMEOUT(findReply(*fleet.get(id), pause.id) != nullptr, 15000);
        QVERIFY(!findReply(*fleet.get(id), pause.id)->error);
        QTRY_VERIFY_WITH_TIMEOUT(fleet.get(id)->logResult, 15000);
        // The one path serves messages built elsewhere and kinds without a named call alike.
        const SentRequest service =
            fleet.request<protocol::ServiceActionRequest>(id, std::string("cron.service"), std::string("restart"));
        QVERIFY(service.ok() && service.id.starts_with('v'));
        QCOMPARE(bed.count(id, QStringLiteral("service.action")), 1);

        // A request that breaks its own limits is not sent; it fails at once, and its id gets the
        // reason as its outcome, so a view waiting on it stops waiting.
        struct Bad {
            const char *what;
            std::function<SentRequest()> send;
            QString type;
        };
        const std::vector<Bad> bad{
            {"container id", [&] { return fleet.containerAction(id, "not-an-id", "start"); },
             QStringLiteral("container.action")},
            {"relative path", [&] { return fleet.diskUsage(id, "var/log"); }, QStringLiteral("du.get")},
            {"line limit", [&] { return fleet.queryLogs(id, "1h", {}, 501); }, QStringLiteral("logs.query")},
            {"unknown range", [&] { return fleet.queryLogs(id, "2h", {}); }, QStringLiteral("logs.query")},
            {"device key", [&] { return fleet.revokeDevice(id, "short"); }, QStringLiteral("device.revoke")},
        };
        for (const Bad &b : bad) {
            const int before = bed.count(id, b.type);
            const SentRequest sent = b.send();
            QVERIFY2(!sent.ok(), b.what);
            QCOMPARE(sent.error, kRequestOutOfLimitsText);
            QVERIFY2(!sent.id.empty(), b.what);
            const RequestOutcome *outcome = findReply(*fleet.get(id), sent.id);
            QVERIFY2(outcome && outcome->error, b.what);
            QCOMPARE(QString::fromStdString(*outcome->error), kRequestOutOfLimitsText);
            QCOMPARE(bed.count(id, b.type), before);
        }

        // Unknown ids send nothing and say so, still with an id.
        const SentRequest unknown = fleet.diskUsage(QStringLiteral("unknown"), "/");
        QVERIFY(!unknown.ok() && !unknown.id.empty());
    }

    // The links on their own thread, as the console runs them, on real timers: direct and relay
    // links come up and stream, a request goes out and its answer comes back, a replaced link's
    // reports give way to the new one's, a removed server is forgotten, and the fleet can go
    // while its links are busy.
    void linksOnTheirOwnThread()
    {
        Bed bed; // for its profile and identity; the fleet here is made with other options
        RelayAndDirect agents;
        QVERIFY(agents.start(bed.me));
        const auto &r = agents.r;
        const auto &d = agents.d;
        const SavedServer down = offlineServer(QStringLiteral("down"), kDefaultGroup, 'D');
        QVERIFY(SavedServers(bed.store).write({*r, *d, down}).ok());

        QtTimers timers;
        std::mutex sentMutex;
        QStringList sentTypes; // written on the links thread
        Fleet::Options o;
        o.timers = &timers;
        o.linksThread = true;
        o.identity = [me = bed.me]() -> IdentityResult { return me; };
        o.outgoingTap = [&](const QString &, const std::string &json) {
            const auto doc = QJsonDocument::fromJson(QByteArray::fromStdString(json));
            std::lock_guard lock(sentMutex);
            sentTypes << doc.object().value(QLatin1String("type")).toString();
        };
        auto fleet = std::make_unique<Fleet>(bed.store, o);
        const auto state = [&](const QString &id) { return fleet->get(id).value().state; };
        QVERIFY(fleet->connectAll());
        QVERIFY(fleet->connection(d->id)->thread() != QThread::currentThread());
        QTRY_COMPARE_WITH_TIMEOUT(state(r->id), ConnectionState::Online, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(state(d->id), ConnectionState::Online, 15000);
        QTRY_COMPARE_WITH_TIMEOUT(state(down.id), ConnectionState::Offline, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(fleet->get(r->id)->sample && fleet->get(d->id)->sample, 15000);
        QVERIFY(fleet->get(d->id)->host);

        const SentRequest pause = fleet->pauseAlerts(r->id, 0);
        QVERIFY(pause.ok());
        QTRY_VERIFY_WITH_TIMEOUT(findReply(*fleet->get(r->id), pause.id) != nullptr, 15000);
        QVERIFY(!findReply(*fleet->get(r->id), pause.id)->error);
        {
            std::lock_guard lock(sentMutex);
            QVERIFY(sentTypes.contains(QStringLiteral("alerts.pause")));
        }

        // Replaced: the old link's last reports must not move the new one's state.
        SavedServer again = *d;
        again.name = QStringLiteral("direct again");
        QVERIFY(fleet->add(again).ok());
        QCOMPARE(state(d->id), ConnectionState::Connecting);
        QTRY_COMPARE_WITH_TIMEOUT(state(d->id), ConnectionState::Online, 15000);
        QCOMPARE(fleet->get(d->id)->server->name, QStringLiteral("direct again"));

        QVERIFY(fleet->remove(down.id).ok());
        QVERIFY(!fleet->get(down.id) && !fleet->connection(down.id));

        // Samples keep arriving on both links; the fleet goes while they do.
        const int64_t seen = fleet->get(d->id)->sample->ts;
        QTRY_VERIFY_WITH_TIMEOUT(fleet->get(d->id)->sample->ts > seen, 15000);
        fleet.reset();
        // Anything still queued for the fleet went with it: nothing left runs against it.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }

    // pulseharbor-cli drives the same core: pair, list, rename, status and remove, all in one
    // profile folder.
    void cliDrivesTheSameCore()
    {
        QTemporaryDir profile;
        testbed::Agent agent;
        QVERIFY(agent.start());
        struct Run {
            int code;
            QString out, err;
        };
        auto cli = [&](QStringList args) {
            QProcess p;
            p.start(testbed::binary("pulseharbor-cli"), QStringList{QStringLiteral("--profile"), profile.path()} + args);
            if (!p.waitForFinished(60000))
                return Run{-1, {}, {}};
            return Run{p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1,
                       QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
        };

        const Run identity = cli({QStringLiteral("identity")});
        QCOMPARE(identity.code, 0);
        const QString key = identity.out.section(QLatin1Char('\n'), 0, 0);
        QCOMPARE(key.size(), 43);
        QVERIFY(!identity.out.section(QLatin1Char('\n'), 1, 1).isEmpty()); // the name
        QCOMPARE(cli({QStringLiteral("identity")}).out, identity.out);      // kept in the profile

        const auto code = agent.pairingCode();
        QVERIFY(code);
        const QString port = agent.address().section(QLatin1Char(':'), -1);
        const Run fiveWords = cli({QStringLiteral("pair"), agent.address(), QStringLiteral("a b c d e")});
        QCOMPARE(fiveWords.code, 1);
        QCOMPARE(fiveWords.err.trimmed(), QStringLiteral("Enter the 6-word code the agent printed."));
        const Run badAddress = cli({QStringLiteral("pair"), QStringLiteral("ftp://x"), *code});
        QCOMPARE(badAddress.code, 1);
        QVERIFY(badAddress.err.startsWith(QLatin1String("Enter the address the agent printed")));

        // Typed like a user would: no scheme, the code in capitals with spaces.
        const QString typedCode = code->toUpper().replace(QLatin1Char('-'), QLatin1Char(' '));
        const Run paired = cli({QStringLiteral("pair"), QStringLiteral("127.0.0.1:") + port, typedCode,
                                QStringLiteral("--group"), QStringLiteral("  Lab  ")});
        QVERIFY2(paired.code == 0, qPrintable(paired.err));
        const QString id = paired.out.section(QLatin1Char('\t'), 0, 0);
        QCOMPARE(id, serverIdForKey(agent.agentKey()));
        QCOMPARE(paired.out.section(QLatin1Char('\t'), 1).trimmed(), QStringLiteral("bed-host"));

        const Run listed = cli({QStringLiteral("list"), QStringLiteral("--json")});
        QCOMPARE(listed.code, 0);
        const auto array = QJsonDocument::fromJson(listed.out.toUtf8()).array();
        QCOMPARE(array.size(), 1);
        QCOMPARE(array[0].toObject().value(QLatin1String("group")).toString(), QStringLiteral("Lab"));
        QCOMPARE(array[0].toObject().value(QLatin1String("address")).toString(),
                 QStringLiteral("ws://127.0.0.1:") + port);

        QCOMPARE(cli({QStringLiteral("rename"), id, QStringLiteral("lab box")}).code, 0);
        QCOMPARE(cli({QStringLiteral("rename"), QStringLiteral("nope"), QStringLiteral("x")}).code, 1);

        const Run status = cli({QStringLiteral("status"), QStringLiteral("--json"), QStringLiteral("--wait"),
                                QStringLiteral("30")});
        QCOMPARE(status.code, 0);
        const QJsonObject s = QJsonDocument::fromJson(status.out.toUtf8()).array().at(0).toObject();
        QCOMPARE(s.value(QLatin1String("name")).toString(), QStringLiteral("lab box"));
        QCOMPARE(s.value(QLatin1String("state")).toString(), QStringLiteral("online"));
        QVERIFY(s.contains(QLatin1String("cpuPct")) && s.contains(QLatin1String("memPct")) &&
                s.contains(QLatin1String("diskPct")));
        QCOMPARE(s.value(QLatin1String("role")).toString(), QStringLiteral("admin"));
        // The agent's default story is a quiet, healthy host: nothing in it needs anyone.
        QVERIFY2(s.value(QLatin1String("status")).toString() == QLatin1String("ok"), qPrintable(status.out));

        QCOMPARE(cli({QStringLiteral("remove"), id}).code, 0);
        QCOMPARE(cli({QStringLiteral("remove"), id}).code, 1);
        QCOMPARE(cli({QStringLiteral("list")}).out, QString());
    }

    // Pairing from the command line while the saved list can't be read: the pairing fails with
    // the reason and a non-zero exit, and the list is neither set aside nor replaced.
    void cliPairKeepsAnUnreadableList()
    {
        QTemporaryDir profile;
        testbed::Agent agent;
        QVERIFY(agent.start());
        const auto code = agent.pairingCode();
        QVERIFY(code);
        {
            // A device with saved servers has its identity already.
            QProcess id;
            id.start(testbed::binary("pulseharbor-cli"), {QStringLiteral("--profile"), profile.path(), QStringLiteral("identity")});
            QVERIFY(id.waitForFinished(60000));
            QCOMPARE(id.exitCode(), 0);
        }
        QVERIFY(QDir(profile.path()).mkdir(kServersKey));
        QProcess p;
        p.start(testbed::binary("pulseharbor-cli"),
                {QStringLiteral("--profile"), profile.path(), QStringLiteral("pair"), agent.address(), *code});
        QVERIFY(p.waitForFinished(60000));
        const QString err = QString::fromUtf8(p.readAllStandardError());
        QCOMPARE(p.exitCode(), 1);
        QVERIFY2(err.startsWith(QLatin1String("The saved server list can't be read")), qPrintable(err));
        QVERIFY(p.readAllStandardOutput().isEmpty());
        QVERIFY(QFileInfo(QDir(profile.path()).filePath(kServersKey)).isDir());
        QCOMPARE(QDir(profile.path()).entryList({kServersKey + QStringLiteral(".damaged-*")}).size(), 0);

        // Listing a list that can't be read, or that is damaged, is an error too, never an empty
        // fleet with success.
        auto list = [&] {
            QProcess l;
            l.start(testbed::binary("pulseharbor-cli"),
                    {QStringLiteral("--profile"), profile.path(), QStringLiteral("list")});
            l.waitForFinished(60000);
            return std::pair(l.exitCode(), QString::fromUtf8(l.readAllStandardError()));
        };
        QCOMPARE(list().first, 1);
        QVERIFY(QDir(profile.path()).rmdir(kServersKey));
        DeviceStore store(profile.path());
        QVERIFY(store.setValue(kServersKey, "[{\"id\":1}]").ok());
        const auto damaged = list();
        QCOMPARE(damaged.first, 1);
        QVERIFY(damaged.second.startsWith(QLatin1String("The saved server list is damaged")));
    }

    // `watch` stays connected and prints a JSON line whenever a server's state, status or
    // insights change: here the agent comes online, then goes away.
    void cliWatchFollowsChanges()
    {
        QTemporaryDir profile;
        testbed::Agent agent;
        QVERIFY(agent.start());
        const auto code = agent.pairingCode();
        QVERIFY(code);
        QProcess pair;
        pair.start(testbed::binary("pulseharbor-cli"),
                   {QStringLiteral("--profile"), profile.path(), QStringLiteral("pair"), agent.address(), *code});
        QVERIFY(pair.waitForFinished(60000));
        QCOMPARE(pair.exitCode(), 0);

        QProcess watch;
        watch.start(testbed::binary("pulseharbor-cli"),
                    {QStringLiteral("--profile"), profile.path(), QStringLiteral("watch"), QStringLiteral("--json")});
        std::vector<QJsonObject> lines;
        auto waitFor = [&](const QString &state) {
            QDeadlineTimer deadline(30000);
            while (!deadline.hasExpired()) {
                while (watch.canReadLine()) {
                    const QJsonObject o = QJsonDocument::fromJson(watch.readLine()).object();
                    lines.push_back(o);
                    if (o.value(QLatin1String("state")).toString() == state)
                        return true;
                }
                watch.waitForReadyRead(200);
            }
            return false;
        };
        QVERIFY(waitFor(QStringLiteral("online")));
        QCOMPARE(lines.front().value(QLatin1String("state")).toString(), QStringLiteral("connecting"));
        QCOMPARE(lines.back().value(QLatin1String("name")).toString(), QStringLiteral("bed-host"));
        QVERIFY(lines.back().contains(QLatin1String("insights")) &&
                lines.back().contains(QLatin1String("healthScore")));
        agent.stop();
        QVERIFY(waitFor(QStringLiteral("offline")));
        QCOMPARE(lines.back().value(QLatin1String("status")).toString(), QStringLiteral("crit"));
        QCOMPARE(watch.state(), QProcess::Running); // until interrupted
        watch.terminate();
        QVERIFY(watch.waitForFinished(10000));
    }

    // A simulated agent whose /var fills up: the week of history it sends over the real link makes
    // the disk forecast, and the command-line status shows it with the server's status and score.
    void cliStatusShowsTheDiskForecast()
    {
        QTemporaryDir profile;
        testbed::Agent agent;
        QVERIFY(agent.start({}, {QStringLiteral("--scenario"), QStringLiteral("disk-filling")}));
        const auto code = agent.pairingCode();
        QVERIFY(code);
        auto cli = [&](QStringList args) {
            QProcess p;
            p.start(testbed::binary("pulseharbor-cli"), QStringList{QStringLiteral("--profile"), profile.path()} + args);
            p.waitForFinished(60000);
            return QString::fromUtf8(p.readAllStandardOutput());
        };
        QVERIFY(!cli({QStringLiteral("pair"), agent.address(), *code}).isEmpty());

        const QString json = cli({QStringLiteral("status"), QStringLiteral("--json"), QStringLiteral("--wait"), QStringLiteral("30")});
        const QJsonObject s = QJsonDocument::fromJson(json.toUtf8()).array().at(0).toObject();
        QCOMPARE(s.value(QLatin1String("state")).toString(), QStringLiteral("online"));
        const QString status = s.value(QLatin1String("status")).toString();
        QVERIFY2(status == QLatin1String("warn") || status == QLatin1String("crit"), qPrintable(json));
        QVERIFY(s.value(QLatin1String("healthScore")).toInt() < 100);
        QJsonObject disk;
        for (const auto v : s.value(QLatin1String("insights")).toArray())
            if (v.toObject().value(QLatin1String("id")).toString().endsWith(QLatin1String("disk")))
                disk = v.toObject();
        QVERIFY2(!disk.isEmpty(), qPrintable(json));
        QVERIFY(disk.value(QLatin1String("short")).toString().startsWith(QLatin1String("Disk full in ")));
        QVERIFY(disk.value(QLatin1String("title")).toString().startsWith(QLatin1String("/var will be full in about ")));
        QCOMPARE(disk.value(QLatin1String("command")).toString(),
                 QStringLiteral("sudo du -xh /var --max-depth=2 2>/dev/null | sort -h | tail -15"));

        const QString text = cli({QStringLiteral("status"), QStringLiteral("--wait"), QStringLiteral("30")});
        QVERIFY2(text.contains(QLatin1Char('\t') + status + QLatin1Char('\t')), qPrintable(text));
        QVERIFY2(text.contains(QLatin1String("  Disk full in ")), qPrintable(text));
    }
};

QTEST_GUILESS_MAIN(TestFleet)
#include "tst_fleet.moc"
