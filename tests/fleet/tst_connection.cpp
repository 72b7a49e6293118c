// One link to one agent, against the real agent and relay over loopback: authentication, the
// terminal states and their texts, the randomised back-off on a hand-moved clock, parking and
// reconnecting.

#include "AgentBed.h"

#include "ManualTimers.h"
#include "fleet/AgentConnection.h"
#include "protocol/MessageDecoder.h"
#include "protocol/Requests.h"
#include "security/IdentityProvider.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <deque>

using namespace ph;
using namespace ph::fleet;

namespace {

// The detail stays optional so that a test can tell a report without text from one with an empty
// text.
struct StateReport {
    ConnectionState state;
    std::optional<QString> detail;
};

// One AgentConnection with everything it reports recorded in order.
class Probe {
public:
    // The timers are kept by address and the callbacks capture this probe, so the timers must
    // outlive it and it must not move. The default draw of 0.5 lands in the middle of a back-off
    // band: 750 ms for the first wait.
    Probe(const SavedServer &server, std::shared_ptr<const security::DeviceIdentity> me, ManualTimers &timers,
          RandomSource random = [] { return 0.5; })
    {
        AgentConnection::Environment env;
        env.timers = &timers;
        env.random = std::move(random);
        env.decoder = &decoder;
        // Sends go into the same log as states and messages, which lets a test check their order
        // relative to each other and not just that they happened.
        env.outgoingTap = [this](const std::string &json) {
            sent.push_back(json);
            log.push_back(QStringLiteral("sent ") + typeOf(json));
        };
        conn = std::make_unique<AgentConnection>(
            server, std::move(me),
            AgentConnection::Callbacks{[this](ConnectionState s, std::optional<QString> d) {
                                           states.push_back({s, d});
                                           log.push_back(QStringLiteral("state ") +
                                                         QString::fromLatin1(connectionStateText(s)));
                                       },
                                       [this](protocol::AgentMessage &&m) {
                                           log.push_back(QStringLiteral("message ") +
                                                         QString::fromLatin1(m.kind()));
                                           // Just the kind is copied out; the message itself is
                                           // not kept after the callback.
                                           messages.push_back(std::string(m.kind()));
                                       },
                                       {}},
            env);
    }

    // A plain text search, not a JSON parse: it takes the first "type" key and expects no space
    // after the colon. In {"type":"auth"} the key is found at 1, the value starts at 1 + 8 = 9 and
    // the closing quote is at 13, so 13 - 1 - 8 = 4 characters are taken.
    static QString typeOf(const std::string &json)
    {
        const auto at = json.find("\"type\":\"");
        if (at == std::string::npos)
            return QStringLiteral("?");
        const auto end = json.find('"', at + 8);
        return QString::fromStdString(json.substr(at + 8, end - at - 8));
    }
    // Searches the whole history, so it also finds a state that a later report has already
    // replaced.
    bool hasState(ConnectionState s) const
    {
        return std::any_of(states.begin(), states.end(), [&](const StateReport &r) { return r.state == s; });
    }
    // Before the first report this answers Connecting, so a wait for "no longer Connecting" cannot
    // end before the link has reported an outcome.
    ConnectionState last() const { return states.empty() ? ConnectionState::Connecting : states.back().state; }
    QString lastDetail() const { return states.empty() ? QString() : states.back().detail.value_or(QString()); }
    int countSent(const QString &type) const
    {
        // The cast gives QCOMPARE the same type on both sides when a test compares with a plain
        // int.
        return int(std::count_if(sent.begin(), sent.end(), [&](const std::string &j) { return typeOf(j) == type; }));
    }

    // Declared ahead of conn, which holds a pointer to it: members are destroyed in reverse order,
    // so the decoder goes after the connection.
    protocol::MessageDecoder decoder;
    std::unique_ptr<AgentConnection> conn;
    std::vector<StateReport> states;
    std::vector<std::string> messages;
    std::vector<std::string> sent;
    QStringList log;
};

// A record built by hand, without the pairing exchange. The id is derived from the key as
// testbed::pair() does it, so the two must change together.
SavedServer serverAt(const QString &address, const QString &key)
{
    return SavedServer{serverIdForKey(key), QStringLiteral("bed"), address, key, kDefaultGroup, 0};
}

const QString kSomeKey = QStringLiteral("AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");

} // namespace

// Sockets and child processes run in real time while the link's own timers move only when a test
// fires them. Network results are therefore awaited with QTRY macros, and a retry happens only
// after fireNext(). Tests that need an agent start their own, with its own state folder, so a
// fault in one does not reach the next.
class TestConnection : public QObject {
    Q_OBJECT

    QTemporaryDir m_profile;
    // One identity for all tests. A new agent does not know it until testbed::pair() has run.
    std::shared_ptr<const security::DeviceIdentity> m_me;

private Q_SLOTS:
    // QtTest calls this before the first test and skips the tests if it fails, so they can use
    // m_me without checking it.
    void initTestCase()
    {
        auto identity = security::IdentityProvider(m_profile.path()).obtain();
        QVERIFY2(identity.ok(), qPrintable(identity.error()));
        m_me = identity.value();
    }

    // The expected values follow one rule: a base of 500 ms doubles with the attempt up to 15000,
    // and the draw adds up to as much again. Attempt 2 with 0.5 gives 2000 + 1000 = 3000. The draw
    // stays below 1, so the top of a band is never reached: 29999, not 30000.
    void backoffDelays_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<double>("random");
        QTest::addColumn<qint64>("expected");
        QTest::newRow("first, low") << 0 << 0.0 << qint64(500);
        QTest::newRow("first, high") << 0 << 0.999999 << qint64(999);
        QTest::newRow("second, low") << 1 << 0.0 << qint64(1000);
        QTest::newRow("third, middle") << 2 << 0.5 << qint64(3000);
        QTest::newRow("fifth, high") << 4 << 0.999999 << qint64(15999);
        QTest::newRow("sixth, low") << 5 << 0.0 << qint64(15000);
        QTest::newRow("sixth, high") << 5 << 0.999999 << qint64(29999);
        QTest::newRow("hundredth, high") << 100 << 0.999999 << qint64(29999);
        // Doubling a million times would overflow, so the cap has to hold before the arithmetic
        // does: 15000 + 0.3 * 15000 = 19500.
        QTest::newRow("huge attempt") << 1'000'000 << 0.3 << qint64(19500);
    }
    void backoffDelays()
    {
        QFETCH(int, attempt);
        QFETCH(double, random);
        QFETCH(qint64, expected);
        QCOMPARE(backoffDelayMs(attempt, random), expected);
    }

    // Ten failures in a row against a port nobody listens on: each waits within its band, never
    // more than 30 s, and every retry reports connecting, then offline with the socket's error.
    void retriesBackOffWithinBands()
    {
        ManualTimers timers;
        // Captured by reference, so changing it inside the loop steers the later waits of the same
        // link.
        double draw = 0.999999;
        Probe p(serverAt(QStringLiteral("ws://127.0.0.1:%1").arg(testbed::closedPort()), kSomeKey), m_me, timers,
                [&] { return draw; });
        p.conn->start();
        const qint64 lows[] = {500, 1000, 2000, 4000, 8000, 15000, 15000, 15000, 15000, 15000};
        for (int i = 0; i < 10; ++i) {
            // fireNext() at the end of the previous turn has already put the link back to
            // Connecting, so this waits for a new failure and cannot match the old one.
            QTRY_COMPARE(p.last(), ConnectionState::Offline);
            // The socket's own error text, not a bare "connection closed".
            QVERIFY2(p.lastDetail().contains(QLatin1String("refused"), Qt::CaseInsensitive), qPrintable(p.lastDetail()));
            // Just the retry may be waiting. A handshake deadline left over from the failed
            // attempt would show up here as a second timer.
            QCOMPARE(timers.pending(), size_t(1));
            const qint64 delay = timers.nextDelay();
            QVERIFY2(delay >= lows[i] && delay < std::min<qint64>(2 * lows[i], 30000), qPrintable(QString::number(delay)));
            // Takes effect at the next failure. The waits switch between the ends of their bands:
            // 999, 1999, 2000, 7999, 8000 and so on.
            draw = i % 2 ? 0.0 : 0.999999;
            QVERIFY(timers.fireNext());
            QCOMPARE(p.last(), ConnectionState::Connecting);
        }
    }

    // The space makes the host invalid. Both reports arrive inside start(), so no event loop is
    // needed before counting them, and the failure still schedules a retry instead of stopping the
    // link for good.
    void badAddressRetries()
    {
        ManualTimers timers;
        Probe p(serverAt(QStringLiteral("ws://bad host:1"), kSomeKey), m_me, timers);
        p.conn->start();
        QCOMPARE(p.states.size(), size_t(2)); // at once, no socket
        QCOMPARE(p.states[0].state, ConnectionState::Connecting);
        QCOMPARE(p.last(), ConnectionState::Offline);
        QCOMPARE(p.lastDetail(), QStringLiteral("bad address"));
        QCOMPARE(timers.pending(), size_t(1));
    }

    // A direct link authenticates, and a link that follows the journal tail asks for it again
    // right after `online`, before `ready` itself is handed on.
    void directLinkComesOnline()
    {
        testbed::Agent agent;
        QVERIFY(agent.start());
        const auto server = testbed::pair(agent, m_me);
        QVERIFY(server);
        ManualTimers timers;
        Probe p(*server, m_me, timers);
        p.conn->follow(true); // not ready: recorded, nothing sent
        QVERIFY(p.sent.empty());
        p.conn->start();
        QTRY_COMPARE_WITH_TIMEOUT(p.last(), ConnectionState::Online, 15000);
        QVERIFY(p.conn->isReady());
        QCOMPARE(p.conn->attempt(), 0);
        // The three entries must be neighbours in the log. The follow() call made before start()
        // turns into a request between the online report and the delivery of ready, so whoever
        // handles ready finds the tail already asked for.
        const qsizetype online = p.log.indexOf(QStringLiteral("state online"));
        QCOMPARE(p.log.mid(online, 3), (QStringList{QStringLiteral("state online"), QStringLiteral("sent logs.follow"),
                                                    QStringLiteral("message ready")}));
        QCOMPARE(p.log.first(), QStringLiteral("state connecting"));
        // One auth, and the log position checked below puts it ahead of online.
        QCOMPARE(p.countSent(QStringLiteral("auth")), 1);
        QVERIFY(p.log.indexOf(QStringLiteral("sent auth")) < online);
        // Samples keep coming on the authenticated link.
        QTRY_VERIFY_WITH_TIMEOUT(std::count(p.messages.begin(), p.messages.end(), "sample") >= 1, 15000);

        // reconnect() on a ready link does nothing, and parking a direct link does nothing.
        const size_t reports = p.states.size();
        p.conn->reconnect();
        p.conn->park();
        QCOMPARE(p.states.size(), reports);
        QVERIFY(p.conn->isReady());
        QVERIFY(!p.conn->isParked());
    }

    // Frames that are not JSON or break a limit are dropped and the link stays up.
    void badFramesKeepTheLinkUp()
    {
        testbed::Agent agent;
        QVERIFY(agent.start());
        const auto server = testbed::pair(agent, m_me);
        QVERIFY(server);
        ManualTimers timers;
        Probe p(*server, m_me, timers);
        p.conn->start();
        QTRY_COMPARE_WITH_TIMEOUT(p.last(), ConnectionState::Online, 15000);
        QVERIFY(agent.fault({QStringLiteral("not-json")}));
        QVERIFY(agent.fault({QStringLiteral("bad-limit")}));
        // Counted after both faults were accepted. The wait below needs at least two more samples,
        // so a single one that was already on its way does not count as proof that the link
        // survived.
        const size_t samples = size_t(std::count(p.messages.begin(), p.messages.end(), "sample"));
        QTRY_VERIFY_WITH_TIMEOUT(size_t(std::count(p.messages.begin(), p.messages.end(), "sample")) > samples + 1, 15000);
        QCOMPARE(p.last(), ConnectionState::Online);
        // No retry is scheduled, and the handshake deadline is gone as well once the link is
        // online.
        QCOMPARE(timers.pending(), size_t(0));
    }

    void keyMismatchStopsWithoutAuth()
    {
        testbed::Agent agent;
        QVERIFY(agent.start());
        const auto server = testbed::pair(agent, m_me);
        QVERIFY(server);
        // Set after pairing, so the saved record holds the real key and the mismatch arises on the
        // link itself.
        QVERIFY(agent.fault({QStringLiteral("wrong-key")}));
        ManualTimers timers;
        Probe p(*server, m_me, timers);
        p.conn->start();
        QTRY_COMPARE_WITH_TIMEOUT(p.last(), ConnectionState::KeyMismatch, 15000);
        QCOMPARE(p.lastDetail(), QStringLiteral("The server presented a different key than when it was paired."));
        QVERIFY(p.conn->isStopped());
        QVERIFY(p.sent.empty()); // no auth, nothing at all
        // The state is reported before the socket has finished going away, so this one has to be
        // awaited.
        QTRY_VERIFY(!p.conn->hasSocket());
        QCOMPARE(timers.pending(), size_t(0)); // no retry
        // KeyMismatch is final: neither call may open the link again or leave a timer behind.
        p.conn->reconnect();
        p.conn->unpark();
        QCOMPARE(p.last(), ConnectionState::KeyMismatch);
        QCOMPARE(timers.pending(), size_t(0));
    }

    // A device the agent does not know is refused with the agent's own text, for good.
    void unknownDeviceIsUnauthorized()
    {
        testbed::Agent agent;
        QVERIFY(agent.start());
        ManualTimers timers;
        // Address and key are the agent's real ones, so the key check passes and the refusal can
        // come just from the missing pairing.
        Probe p(serverAt(agent.address(), agent.agentKey()), m_me, timers);
        p.conn->start();
        QTRY_VERIFY_WITH_TIMEOUT(p.hasState(ConnectionState::Unauthorized), 15000);
        // Reads the detail from the first such report, since that is the one that carries the
        // agent's answer.
        const auto first = std::find_if(p.states.begin(), p.states.end(),
                                        [](const StateReport &r) { return r.state == ConnectionState::Unauthorized; });
        QVERIFY(first->detail && !first->detail->isEmpty());
        QVERIFY(p.conn->isStopped());
        QCOMPARE(p.countSent(QStringLiteral("auth")), 1);
        QVERIFY(!p.hasState(ConnectionState::Online));
        QCOMPARE(timers.pending(), size_t(0));
    }

    void policyCloses_data()
    {
        // With revokeItself set the fault list stays empty and the device sends its own
        // revocation; otherwise the words go to the agent's fault command.
        QTest::addColumn<bool>("revokeItself");
        QTest::addColumn<QStringList>("fault");
        QTest::addColumn<QString>("detail");
        QTest::newRow("revoked through device.revoke")
            << true << QStringList{} << QStringLiteral("This device was revoked on the server.");
        // 1008 is WebSocket's policy violation code. The reason is passed as separate words and
        // arrives joined by spaces, and "device revoked" selects the more exact text.
        QTest::newRow("1008 device revoked")
            << false << QStringList{QStringLiteral("close"), QStringLiteral("1008"), QStringLiteral("device"), QStringLiteral("revoked")}
            << QStringLiteral("This device was revoked on the server.");
        // An unfamiliar reason is not shown to the user: this row and the one without a reason end
        // in the same general text.
        QTest::newRow("1008 other reason")
            << false << QStringList{QStringLiteral("close"), QStringLiteral("1008"), QStringLiteral("policy")}
            << QStringLiteral("The server rejected this device.");
        QTest::newRow("1008 without reason")
            << false << QStringList{QStringLiteral("close"), QStringLiteral("1008")}
            << QStringLiteral("The server rejected this device.");
    }
    void policyCloses()
    {
        QFETCH(bool, revokeItself);
        QFETCH(QStringList, fault);
        QFETCH(QString, detail);
        testbed::Agent agent;
        QVERIFY(agent.start());
        const auto server = testbed::pair(agent, m_me);
        QVERIFY(server);
        ManualTimers timers;
        Probe p(*server, m_me, timers);
        p.conn->start();
        QTRY_COMPARE_WITH_TIMEOUT(p.last(), ConnectionState::Online, 15000);
        if (revokeItself)
            p.conn->send(protocol::DeviceRevokeRequest{"R1", m_me->publicKey()});
        else
            QVERIFY(agent.fault(fault));
        // Both routes must end the same way: Unauthorized, stopped and with no retry pending.
        QTRY_COMPARE_WITH_TIMEOUT(p.last(), ConnectionState::Unauthorized, 15000);
        QCOMPARE(p.lastDetail(), detail);
        QVERIFY(p.conn->isStopped());
        QCOMPARE(timers.pending(), size_t(0));
    }

    void otherClosesRetryWithTheirReason()
    {
        testbed::Agent agent;
        QVERIFY(agent.start());
        const auto server = testbed::pair(agent, m_me);
        QVERIFY(server);
        ManualTimers timers;
        Probe p(*server, m_me, timers);
        p.conn->start();
        QTRY_COMPARE_WITH_TIMEOUT(p.last(), ConnectionState::Online, 15000);
        // Codes from 4000 to 4999 are left to applications. Unlike 1008 this one is not final, so
        // the link goes Offline with the close reason as its detail and tries again.
        QVERIFY(agent.fault({QStringLiteral("close"), QStringLiteral("4000"), QStringLiteral("going"),
                             QStringLiteral("away")}));
        QTRY_COMPARE_WITH_TIMEOUT(p.last(), ConnectionState::Offline, 15000);
        QCOMPARE(p.lastDetail(), QStringLiteral("going away"));
        QVERIFY(!p.conn->isReady());
        QCOMPARE(timers.pending(), size_t(1));
        // The first wait after a working link: 500 + 0.5 * 500 = 750 with the probe's default
        // draw.
        QVERIFY(timers.nextDelay() >= 500 && timers.nextDelay() < 1000);
        QVERIFY(timers.fireNext());
        QTRY_COMPARE_WITH_TIMEOUT(p.last(), ConnectionState::Online, 15000);
    }

    // The agent goes away and comes back on the same port: the link reports offline, retries
    // until the agent answers, and the back-off starts from the bottom again after `ready`.
    void agentRestartResetsBackoff()
    {
        testbed::Agent agent;
        QVERIFY(agent.start());
        const auto server = testbed::pair(agent, m_me);
        QVERIFY(server);
        ManualTimers timers;
        Probe p(*server, m_me, timers);
        p.conn->start();
        QTRY_COMPARE_WITH_TIMEOUT(p.last(), ConnectionState::Online, 15000);

        QVERIFY(agent.fault({QStringLiteral("restart")}));
        QTRY_COMPARE_WITH_TIMEOUT(p.last(), ConnectionState::Offline, 15000);
        QVERIFY(!p.conn->isReady());
        // One more try while the agent is most likely still away.
        QVERIFY(timers.fireNext());
        QTRY_VERIFY_WITH_TIMEOUT(p.last() != ConnectionState::Connecting, 15000);
        // Once this line has appeared the agent is listening again, so the retries in the loop
        // below have something to reach.
        QVERIFY(agent.waitForOutput(QStringLiteral("^restarted on ")));
        // Fires a retry just when the link is Offline, then waits for its outcome, so attempts
        // never overlap. If the try above already got through, the loop does not run.
        while (p.last() != ConnectionState::Online) {
            if (p.last() == ConnectionState::Offline)
                QVERIFY(timers.fireNext());
            QTRY_VERIFY_WITH_TIMEOUT(p.last() != ConnectionState::Connecting, 15000);
        }
        // Reaching ready clears the failures counted during the restart, which is why the next
        // wait starts at the bottom again.
        QCOMPARE(p.conn->attempt(), 0);

        // The next loss waits 0.5–1 s again.
        QVERIFY(agent.fault({QStringLiteral("close"), QStringLiteral("4000"), QStringLiteral("again")}));
        QTRY_COMPARE_WITH_TIMEOUT(p.last(), ConnectionState::Offline, 15000);
        QVERIFY(timers.nextDelay() >= 500 && timers.nextDelay() < 1000);
    }

    void reconnectOpensAWaitingLinkAtOnce()
    {
        ManualTimers timers;
        Probe p(serverAt(QStringLiteral("ws://127.0.0.1:%1").arg(testbed::closedPort()), kSomeKey), m_me, timers);
        p.conn->start();
        // Six failures but five fired retries: the sixth retry is left waiting so that reconnect()
        // has something to cancel. Its delay is 15000 + 0.5 * 15000 = 22500.
        for (int i = 0; i < 6; ++i) { // climb to a long wait
            QTRY_COMPARE(p.last(), ConnectionState::Offline);
            if (i < 5)
                QVERIFY(timers.fireNext());
        }
        QVERIFY(timers.nextDelay() >= 15000);
        QCOMPARE(p.conn->attempt(), 6);
        p.conn->reconnect();
        // Checked without waiting, because reconnect() must report Connecting before it returns.
        QCOMPARE(p.last(), ConnectionState::Connecting);
        QCOMPARE(p.conn->attempt(), 0);
        // The pending retry was cancelled; what waits now is the new link's handshake deadline.
        QCOMPARE(timers.pending(), size_t(1));
        // 30000 cannot be the old retry, which stood at 22500.
        QCOMPARE(timers.nextDelay(), int64_t(30000));
        QTRY_COMPARE(p.last(), ConnectionState::Offline);
        QVERIFY(timers.nextDelay() >= 500 && timers.nextDelay() < 1000);
    }

    void relayWithoutAgentIs4404()
    {
        testbed::Relay relay;
        QVERIFY(relay.start());
        const QString address = QStringLiteral("relay+") + relay.origin() + QLatin1Char('/') + kSomeKey;
        ManualTimers timers;
        Probe p(serverAt(address, kSomeKey), m_me, timers);
        QVERIFY(p.conn->isRelay());
        p.conn->start();
        QTRY_COMPARE_WITH_TIMEOUT(p.last(), ConnectionState::Offline, 15000);
        QCOMPARE(p.lastDetail(), QStringLiteral("not connected to the relay"));
        // An absent agent may still turn up, so this is an ordinary failure with a retry, and
        // nothing is sent to the relay in the agent's place.
        QCOMPARE(timers.pending(), size_t(1));
        QVERIFY(p.sent.empty());
    }

    // Through the relay: the sealed link comes online; parking closes it with 1000 "parked" and
    // reports nothing; unparking reports nothing until `ready`.
    void relayLinkParksAndUnparks()
    {
        testbed::Relay relay;
        QVERIFY(relay.start());
        testbed::Agent agent;
        QVERIFY(agent.start(relay.origin()));
        QVERIFY(agent.address().startsWith(QLatin1String("relay+")));
        const auto server = testbed::pair(agent, m_me);
        QVERIFY(server);
        ManualTimers timers;
        Probe p(*server, m_me, timers);
        p.conn->start();
        QTRY_COMPARE_WITH_TIMEOUT(p.last(), ConnectionState::Online, 15000);
        QTRY_VERIFY_WITH_TIMEOUT(std::count(p.messages.begin(), p.messages.end(), "sample") >= 1, 15000);

        // Has to be in place before park(), or the signal could be missed. The link lets go of its
        // socket at once, while the close handshake finishes later on the retired socket.
        QSignalSpy closed(p.conn.get(), &AgentConnection::retiredSocketClosed);
        const size_t reports = p.states.size();
        p.conn->park();
        QVERIFY(p.conn->isParked());
        QVERIFY(!p.conn->hasSocket());
        QTRY_COMPARE(closed.size(), 1);
        QCOMPARE(closed.at(0).at(0).toInt(), 1000);
        QCOMPARE(closed.at(0).at(1).toString(), QStringLiteral("parked"));
        // Parking is silent, so the last reported state is still Online although the link has no
        // socket.
        QCOMPARE(p.states.size(), reports);
        QCOMPARE(timers.pending(), size_t(0));
        p.conn->reconnect(); // parked: nothing
        QCOMPARE(p.states.size(), reports);

        p.conn->unpark();
        QVERIFY(!p.conn->isParked());
        // Waiting for last() to be Online would succeed at once on the report from before parking,
        // so the wait is on isReady().
        QTRY_VERIFY_WITH_TIMEOUT(p.conn->isReady(), 15000);
        // Exactly one more report: unparking skips the Connecting state that start() and
        // reconnect() announce.
        QCOMPARE(p.states.size(), reports + 1);
        QCOMPARE(p.last(), ConnectionState::Online);
    }
};

// Runs the tests under a QCoreApplication, whose event loop the sockets and child processes need,
// without a display. The .moc include below is required because the Q_OBJECT class is defined in a
// source file.
QTEST_GUILESS_MAIN(TestConnection)
#include "tst_connection.moc"
