// The device side of the relay handshake over a real WebSocket on loopback, against the agent
// side of this module playing behind an in-process relay.

#include "ManualTimers.h"
#include "TestRelayAgent.h"

#include "security/RelayAddress.h"
#include "security/RelayFrameWait.h"
#include "security/RelayHandshake.h"

#include <QSignalSpy>
#include <QTest>

using namespace ph::security;
using ph::ManualTimers;
// The outcome table carries both enums as columns, and QTest stores and fetches column values
// through Qt's meta-type system, which these two declarations hook them into.
Q_DECLARE_METATYPE(TestRelayAgent::Answer)
Q_DECLARE_METATYPE(HandshakeFailureKind)

namespace {

// Each call generates a fresh key, so two calls give two different devices. A test that later
// compares the public key has to keep the pointer, as outcomes() does.
std::shared_ptr<const DeviceIdentity> newDevice()
{
    return std::make_shared<DeviceIdentity>(*SigningKey::generate(), QStringLiteral("Pulseharbor on Linux"));
}

// One device link: opened, handshake run, outcome recorded, frames after it opened in order.
struct DeviceSide {
    ManualTimers timers; // outlives the link: a wait still running cancels its limit as it goes
    QWebSocket link;
    // Empty until the handshake callback has run, which lets a test tell "still waiting" from
    // "finished and failed". On success it also owns the session used for sealing and opening.
    std::optional<HandshakeResult> result;
    QList<QByteArray> received;

    // The spy exists before the link is opened, so the connected signal can't slip past it.
    // Returns false if no connection comes up within five seconds; run() is called only after this
    // succeeded.
    bool open(const QString &url)
    {
        QSignalSpy connected(&link, &QWebSocket::connected);
        link.open(QUrl(url));
        return connected.wait(5000);
    }
    // `expected` is the agent key the answer must carry; std::nullopt leaves it unspecified. The
    // callback captures `this`, so the object has to stay where it is while a handshake or the
    // link is live.
    void run(const std::shared_ptr<const DeviceIdentity> &id, std::optional<std::string> expected)
    {
        runRelayHandshake(&link, id, "connect", std::move(expected), timers, [this](HandshakeResult r) {
            // Stored before the check for success because the frame handler below reaches the
            // session through `result`, not through the callback's own argument.
            result.emplace(std::move(r));
            if (!result->ok())
                return;
            // Installed inside the callback: the agent's first sealed frame must not be missed.
            QObject::connect(&link, &QWebSocket::binaryMessageReceived, &link, [this](const QByteArray &f) {
                // Opening a frame uses up a receive counter, even when it fails, so each frame is
                // opened exactly once and in arrival order. A failure leaves "<failed>" in the
                // list and so keeps its place among the others.
                auto plain = result->session->open(f);
                received.append(plain.ok() ? plain.value() : QByteArray("<failed>"));
            });
        });
    }
};

} // namespace

// Network steps run on the real event loop and are polled with QTRY macros, while time is moved by
// hand through ManualTimers. Each test builds its own agent and device, so no state passes between
// rows.
class HandshakeTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parseRelayAddress_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("url"); // empty: not a relay address
        const QString id = QStringLiteral("AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_abcde");
        // The rows below cut this id to 42 characters or add one to make 44. With another starting
        // length they would no longer test the two sides of the limit.
        QCOMPARE(id.size(), 43);
        // Only "relay+" is dropped from the scheme; host and port stay, and the id moves behind
        // /api/relay/device/.
        QTest::newRow("wss") << QStringLiteral("relay+wss://hub.example:8443/") + id
                             << QStringLiteral("wss://hub.example:8443/api/relay/device/") + id;
        QTest::newRow("ws, white space") << QStringLiteral("  relay+ws://hub/") + id + QStringLiteral("\n")
                                         << QStringLiteral("ws://hub/api/relay/device/") + id;
        QTest::newRow("42-char id") << QStringLiteral("relay+wss://hub/") + id.left(42) << QString();
        QTest::newRow("44-char id") << QStringLiteral("relay+wss://hub/") + id + QStringLiteral("A") << QString();
        // 42 characters plus "=" still make 43, so the length is right and only the character
        // itself can get the address refused.
        QTest::newRow("bad char") << QStringLiteral("relay+wss://hub/") + id.left(42) + QStringLiteral("=") << QString();
        QTest::newRow("trailing slash") << QStringLiteral("relay+wss://hub/") + id + QStringLiteral("/") << QString();
        QTest::newRow("no host") << QStringLiteral("relay+wss:///") + id << QString();
        // The id has to be the whole path: "/x/" in front of it is refused, just as a slash after
        // it is.
        QTest::newRow("extra path") << QStringLiteral("relay+wss://hub/x/") + id << QString();
        QTest::newRow("http scheme") << QStringLiteral("relay+https://hub/") + id << QString();
        QTest::newRow("direct") << QStringLiteral("ws://10.0.0.1:7655") << QString();
        QTest::newRow("upper prefix") << QStringLiteral("RELAY+wss://hub/") + id << QString();
    }
    void parseRelayAddress()
    {
        QFETCH(QString, address);
        QFETCH(QString, url);
        // The full qualification is needed because the test method has the same name and would
        // hide the free function.
        const auto parsed = ph::security::parseRelayAddress(address);
        QCOMPARE(parsed.has_value(), !url.isEmpty());
        if (parsed) {
            QCOMPARE(parsed->url, url);
            // An accepted URL ends with the id, so its last 43 characters are the expected agent
            // id and need no column of their own.
            QCOMPARE(parsed->agentId, url.right(43));
        }
    }

    // closeCode and closeReason matter only to the Close rows. kind and message are compared only
    // when ok is false, so K::Failed and the empty text in the two successful rows are fillers.
    void outcomes_data()
    {
        QTest::addColumn<TestRelayAgent::Answer>("answer");
        QTest::addColumn<int>("closeCode");
        QTest::addColumn<QString>("closeReason");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<HandshakeFailureKind>("kind");
        QTest::addColumn<QString>("message");
        using A = TestRelayAgent::Answer;
        using K = HandshakeFailureKind;
        const QString prove = QStringLiteral("The server couldn't prove its identity.");
        const QString mismatch = QStringLiteral("The server presented a different key than when it was paired.");
        const QString unexpected = QStringLiteral("The server answered the handshake unexpectedly.");
        // Taken from the function rather than spelled out, so the row checks which failure was
        // chosen and not its wording.
        const QString malformed = handshakeMalformedText();
        QTest::newRow("success") << A::Normal << 0 << QString() << true << K::Failed << QString();
        QTest::newRow("text frame ignored") << A::TextFirst << 0 << QString() << true << K::Failed << QString();
        QTest::newRow("refused") << A::Refuse << 0 << QString() << false << K::NotPaired
                                 << QStringLiteral("This device isn't paired with the server.");
        // The agent's own explanation does not reach the user: the expected message is the same as
        // for a refusal without one.
        QTest::newRow("refused with why") << A::RefuseWhy << 0 << QString() << false << K::NotPaired
                                          << QStringLiteral("This device isn't paired with the server.");
        QTest::newRow("other agent, good signature") << A::OtherAgent << 0 << QString() << false << K::KeyMismatch << mismatch;
        // Key compared before anything is decoded or verified: garbage behind it does not matter.
        QTest::newRow("other agent, garbage") << A::OtherAgentGarbage << 0 << QString() << false << K::KeyMismatch << mismatch;
        QTest::newRow("wrong context") << A::WrongContext << 0 << QString() << false << K::Failed << prove;
        QTest::newRow("swapped eph") << A::SwappedEph << 0 << QString() << false << K::Failed << prove;
        QTest::newRow("swapped keys") << A::SwappedKeys << 0 << QString() << false << K::Failed << prove;
        // One character more than the 43 of a proper value. It is reported as malformed, not as a
        // failed proof of identity.
        QTest::newRow("44-character eph") << A::LongEph << 0 << QString() << false << K::Failed << malformed;
        QTest::newRow("not json") << A::NotJson << 0 << QString() << false << K::Failed << unexpected;
        QTest::newRow("wrong tag") << A::WrongTag << 0 << QString() << false << K::Failed << unexpected;
        // This code has a text of its own, which wins over the reason "agent offline" sent with
        // it. The next two rows show the other codes: the reason is passed on as it stands, and a
        // fixed text is used when it is empty.
        QTest::newRow("4404") << A::Close << 4404 << QStringLiteral("agent offline") << false << K::Failed
                              << QStringLiteral("The server isn't connected to the relay.");
        QTest::newRow("close with reason") << A::Close << 4000 << QStringLiteral("relay restarting") << false
                                           << K::Failed << QStringLiteral("relay restarting");
        QTest::newRow("close without reason") << A::Close << 1011 << QString() << false << K::Failed
                                              << QStringLiteral("The relay closed the connection.");
    }
    void outcomes()
    {
        QFETCH(TestRelayAgent::Answer, answer);
        QFETCH(int, closeCode);
        QFETCH(QString, closeReason);
        QFETCH(bool, ok);
        QFETCH(HandshakeFailureKind, kind);
        QFETCH(QString, message);

        TestRelayAgent agent;
        agent.answer = answer;
        agent.closeCode = closeCode;
        agent.closeReason = closeReason;
        auto device = newDevice();
        DeviceSide side;
        QVERIFY(side.open(agent.url()));
        // The agent's real id is the expected key in each row, so a KeyMismatch can only come from
        // what the agent answers.
        side.run(device, agent.agentId());
        QTRY_VERIFY(side.result.has_value());

        QCOMPARE(agent.lastPath, QStringLiteral("/api/relay/device/") + QString::fromStdString(agent.agentId()));
        QVERIFY(agent.hs1);
        QCOMPARE(agent.hs1->device, device->publicKey());
        QCOMPARE(agent.hs1->intent, std::string("connect"));
        QCOMPARE(agent.hs1->eph.size(), size_t(43));
        QCOMPARE(side.result->ok(), ok);
        // A single 15000 ms wait covers the handshake; sending hs3 starts no second one.
        QCOMPARE(side.timers.startedDelays().size(), size_t(1));
        QCOMPARE(side.timers.startedDelays()[0], int64_t(15000));
        QCOMPARE(int(side.timers.pending()), 0); // the wait's timer is gone whatever the outcome
        if (ok) {
            QCOMPARE(side.result->agentKey, agent.agentId());
            // The device can be finished before the agent has read hs3, so this is polled instead
            // of checked at once.
            QTRY_VERIFY(agent.hs3Accepted);
            return;
        }
        QCOMPARE(side.result->kind, kind);
        QCOMPARE(side.result->message, message);
        // Nothing follows a failed answer: the next frame the agent sees is one sent after it.
        if (side.link.state() == QAbstractSocket::ConnectedState) {
            // A WebSocket keeps its messages in order. Had the device sent anything after the bad
            // answer, it would stand before "marker" in the list. The check is skipped when the
            // link is no longer connected.
            side.link.sendBinaryMessage(QByteArray("marker"));
            QTRY_COMPARE(agent.afterAnswer, QList<QByteArray>{QByteArray("marker")});
        }
    }

    void silenceFailsWhenTheLimitPasses()
    {
        TestRelayAgent agent;
        agent.answer = TestRelayAgent::Answer::Silent;
        DeviceSide side;
        QVERIFY(side.open(agent.url()));
        side.run(newDevice(), std::nullopt);
        // Once hs1 has reached the agent, the device is waiting for the answer, and only then is
        // the limit fired.
        QTRY_VERIFY(agent.hs1.has_value());
        QVERIFY(!side.result);
        // Exactly one timer is running, and firing it delivers the result before fireAll()
        // returns, so the next check needs no polling.
        QCOMPARE(side.timers.fireAll(), 1);
        QVERIFY(side.result);
        QCOMPARE(side.result->kind, HandshakeFailureKind::Failed);
        QCOMPARE(side.result->message, QStringLiteral("The server didn't answer through the relay."));
    }

    // The agent's first sealed frame may follow hs3 at once; it is opened with counter 0. Frames
    // the device seals back to back leave in that order and open on the agent in that order.
    void sessionAfterHandshake()
    {
        TestRelayAgent agent;
        agent.sealWelcomeOnHs3 = true;
        DeviceSide side;
        QVERIFY(side.open(agent.url()));
        side.run(newDevice(), agent.agentId());
        QTRY_VERIFY(side.result.has_value());
        QVERIFY(side.result->ok());
        QTRY_COMPARE(side.received, QList<QByteArray>{QByteArray("welcome")});

        for (const char *text : {"A", "B", "C"})
            side.link.sendBinaryMessage(side.result->session->seal(QByteArray(text)).value());
        QTRY_COMPARE(agent.opened, (QList<QByteArray>{"A", "B", "C"}));

        agent.sendSealed(QByteArray("one"));
        agent.sendSealed(QByteArray("two"));
        QTRY_COMPARE(side.received, (QList<QByteArray>{"welcome", "one", "two"}));
        // Three frames went out (A, B, C) and three came in (welcome, one, two). The handshake
        // messages themselves are not counted.
        QCOMPARE(side.result->session->sendCount(), uint64_t(3));
        QCOMPARE(side.result->session->receiveCount(), uint64_t(3));
    }

    // A tampered frame fails to open and uses up its counter; the next frame still opens.
    void tamperedFrameOverTheLink()
    {
        TestRelayAgent agent;
        DeviceSide side;
        QVERIFY(side.open(agent.url()));
        side.run(newDevice(), agent.agentId());
        // The agent's session is used directly below, so the agent must have accepted hs3 first.
        QTRY_VERIFY(agent.hs3Accepted);
        QByteArray bad = agent.session->seal(QByteArray("tampered")).value();
        // Flipping one bit always changes the byte and keeps the frame's length, so the frame must
        // fail on its content.
        bad[3] = char(bad[3] ^ 0x40);
        agent.deviceLink()->sendBinaryMessage(bad);
        agent.sendSealed(QByteArray("next"));
        // "tampered" was sealed with counter 0 and "next" with counter 1. If the failed frame left
        // the device's counter at 0, "next" would fail as well.
        QTRY_COMPARE(side.received, (QList<QByteArray>{"<failed>", "next"}));
    }

    // Waiting on a link that is already closed fails at once with its close text.
    void waitOnClosedLink()
    {
        TestRelayAgent agent;
        agent.answer = TestRelayAgent::Answer::Close;
        agent.closeCode = 4404;
        DeviceSide side;
        QVERIFY(side.open(agent.url()));
        side.link.sendBinaryMessage(QByteArray("{}")); // not an hs1: the agent closes
        side.run(newDevice(), std::nullopt);
        QTRY_VERIFY(side.result.has_value());
        // The spy is created before the state is read, so a close that comes in between is still
        // seen. The state check covers a link that closed earlier, for which no further signal
        // would come.
        QSignalSpy closed(&side.link, &QWebSocket::disconnected);
        if (side.link.state() != QAbstractSocket::UnconnectedState)
            QVERIFY(closed.wait(5000));
        std::optional<ph::Result<QByteArray>> waited;
        waitForRelayFrame(&side.link, side.timers, kRelayWaitMs,
                          [&](ph::Result<QByteArray> r) { waited.emplace(std::move(r)); });
        // Checked without running the event loop: the callback must have been called inside
        // waitForRelayFrame() itself.
        QVERIFY(waited);
        QVERIFY(!waited->ok());
    }
};

QTEST_GUILESS_MAIN(HandshakeTest)
#include "tst_handshake.moc"
