// The console's link and pairing against hostile stand-ins on loopback: an impostor that breaks
// the handshake's order, a server that never answers, oversized and endless answers, a TLS agent
// with a self-signed certificate and an on-path proxy with its own certificate in front of it.

#include "../agent/LocalAgent.h"
#include "ManualTimers.h"
#include "TestCertificate.h"

#include "fleet/AgentConnection.h"
#include "protocol/MessageDecoder.h"
#include "security/LinkSafety.h"
#include "security/Pairing.h"

#include <QNetworkAccessManager>
#include <QSslServer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTest>
#include <QWebSocketServer>

using namespace ph;
using namespace ph::fleet;
using ph::test::LocalAgent;

namespace {

// One AgentConnection with every state it reports.
struct Link {
    // The decoder and the timers are declared before the connection because it is given pointers
    // to both. Members are destroyed in reverse order, so the connection goes first.
    protocol::MessageDecoder decoder;
    ManualTimers timers;
    std::unique_ptr<AgentConnection> conn;
    // Kept in the order reported. A state that comes without a detail is stored with an empty
    // text.
    std::vector<std::pair<ConnectionState, QString>> states;
    std::vector<std::string> sent;

    // Building a Link does not start it; tests call conn->start() once their server is ready. The
    // callbacks capture `this`, so a Link must not be moved or copied.
    Link(const SavedServer &server, std::shared_ptr<const security::DeviceIdentity> me)
    {
        AgentConnection::Environment env;
        env.timers = &timers;
        // A fixed value in place of a random one makes a run repeatable, so that a test can name
        // the time by which a retry has happened.
        env.random = [] { return 0.5; };
        env.decoder = &decoder;
        env.outgoingTap = [this](const std::string &json) { sent.push_back(json); };
        conn = std::make_unique<AgentConnection>(
            server, std::move(me),
            AgentConnection::Callbacks{
                [this](ConnectionState s, std::optional<QString> d) { states.emplace_back(s, d.value_or(QString())); },
                {},
                {}},
            env);
    }
    // Searches the whole history, because a state may have come and gone between two polls of
    // last().
    bool saw(ConnectionState s) const
    {
        return std::any_of(states.begin(), states.end(), [&](const auto &r) { return r.first == s; });
    }
    // Before the first report this also says Connecting, so seeing that value alone does not prove
    // that the connection has reported anything.
    ConnectionState last() const { return states.empty() ? ConnectionState::Connecting : states.back().first; }
    QString lastDetail() const { return states.empty() ? QString() : states.back().second; }
    // Looks for the quoted word in the raw JSON instead of decoding it, which is enough to count
    // the console's answers to a hello.
    int authsSent() const
    {
        return int(std::count_if(sent.begin(), sent.end(),
                                 [](const std::string &j) { return j.find("\"auth\"") != std::string::npos; }));
    }
};

// The id is derived from the agent key, so the key is set first. Leaving out `pin` gives a server
// with no pinned certificate, which the last part of tlsPinnedAgent() uses.
SavedServer serverAt(const QString &address, const std::string &agentKey, const QString &pin = {})
{
    SavedServer s;
    s.agentKey = QString::fromStdString(agentKey);
    s.id = serverIdForKey(s.agentKey);
    s.name = QStringLiteral("x");
    s.address = address;
    s.group = kDefaultGroup;
    s.tlsPin = pin;
    return s;
}

// An impostor WebSocket server: `script` runs for each text the console sends (and once with an
// empty text when the console connects).
struct Impostor {
    QWebSocketServer server{QStringLiteral("impostor"), QWebSocketServer::NonSecureMode};
    // Must be set before the console connects: the handlers call it without a check, and calling
    // an empty std::function throws.
    std::function<void(QWebSocket *, const QString &)> script;
    QList<QWebSocket *> sockets;
    Impostor()
    {
        // Port 0 lets the system choose a free port, which address() then reads back, so tests
        // don't collide over a fixed one.
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QWebSocketServer::newConnection, [this] {
            while (QWebSocket *ws = server.nextPendingConnection()) {
                sockets.append(ws);
                // Connected before the script's first run, so a quick answer to whatever that run
                // sends finds its handler in place.
                QObject::connect(ws, &QWebSocket::textMessageReceived, [this, ws](const QString &t) { script(ws, t); });
                script(ws, QString());
            }
        });
    }
    QString address() const { return QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort()); }
};

// The message is built from a simulated host and encoded like a real one. When the console turns
// it down, the cause is its place in the sequence and not its content.
std::string readyText()
{
    auto model =
        std::make_shared<const agent::SimModel>(*agent::loadScenario(QStringLiteral("quiet-healthy")), 1000, 0);
    agent::SimSource source(model, agent::SimHost{1, "impostor", 1});
    protocol::ReadyMessage ready;
    ready.host = source.hostInfo(1'700'000'000'000);
    ready.host.agentVersion = "0.2.0";
    ready.role = "admin";
    return protocol::encodeMessage(ready);
}

// A one-shot HTTP server that answers every request with `response` (and, when `stream` is set,
// keeps sending that many more megabytes of filler).
struct HostileHttp {
    QTcpServer server;
    QByteArray response;
    // Counts blocks of 1024 * 1024 bytes written after `response`. 0 sends the response alone.
    int streamMegabytes = 0;
    // The request is still read but gets no answer, and the connection stays open.
    bool silent = false;
    HostileHttp()
    {
        server.listen(QHostAddress::LocalHost, 0);
        QObject::connect(&server, &QTcpServer::newConnection, [this] {
            while (QTcpSocket *s = server.nextPendingConnection()) {
                QObject::connect(s, &QIODevice::readyRead, s, [this, s] {
                    // The request is discarded unread, so the answer does not depend on its path,
                    // its body or the pairing code in it.
                    s->readAll();
                    // A request may arrive in several pieces and raise readyRead for each. The
                    // mark sits on the socket, so each connection gets one answer and a second
                    // connection gets its own.
                    if (silent || s->property("answered").toBool())
                        return;
                    s->setProperty("answered", true);
                    s->write(response);
                    // The state is checked before each block, so the stream ends once the client
                    // has hung up.
                    for (int i = 0; i < streamMegabytes && s->state() == QAbstractSocket::ConnectedState; ++i) {
                        s->write(QByteArray(1024 * 1024, 'x'));
                        // Hands each block to the system before the next is queued, so the filler
                        // doesn't pile up in memory. The 2000 ms limit keeps the loop moving when
                        // the client has stopped reading.
                        s->waitForBytesWritten(2000);
                    }
                });
            }
        });
    }
    QString address() const { return QStringLiteral("ws://127.0.0.1:%1").arg(server.serverPort()); }
};

// Turns the callback-based pairing into a blocking call. Without `timers` the real ones run; with
// them the time limit is fired by hand, which suits only a server that never answers.
Result<security::PairedAgent> pairWithTimers(const QString &address, const QString &code,
                                             std::shared_ptr<const security::DeviceIdentity> identity,
                                             ManualTimers *timers = nullptr)
{
    QNetworkAccessManager network;
    // The cast gives both arms of the conditional the common type Timers; the two concrete timer
    // classes would not match by themselves.
    security::PairingService pairing(&network, timers ? *static_cast<Timers *>(timers) : QtTimers::instance());
    std::optional<Result<security::PairedAgent>> outcome;
    QObject context;
    pairing.pair(address, code, std::move(identity), &context,
                 [&](Result<security::PairedAgent> r) { outcome.emplace(std::move(r)); });
    if (timers) {
        QTest::qWait(200); // the request is out and unanswered
        timers->fireAll();
    }
    (void)QTest::qWaitFor([&] { return outcome.has_value(); }, 30000);
    // A pairing that never calls back ends here after 30 seconds, with a text of its own that
    // doesn't match the errors the tests expect.
    if (!outcome)
        return fail(QStringLiteral("pairing did not finish"));
    return std::move(*outcome);
}

// A TLS front that terminates with its own certificate and passes the bytes on to `target`
// over TLS (ignoring that one's certificate): an on-path attacker with a certificate of its own.
struct TlsProxy {
    QSslServer server;
    quint16 target;
    explicit TlsProxy(const test::TestCertificate &cert, quint16 targetPort) : target(targetPort)
    {
        server.setSslConfiguration(cert.serverConfiguration());
        server.listen(QHostAddress::LocalHost, 0);
        // QSslServer raises this signal once the incoming TLS handshake is done, so `in` already
        // delivers decrypted bytes.
        QObject::connect(&server, &QTcpServer::pendingConnectionAvailable, [this] {
            while (auto *in = qobject_cast<QSslSocket *>(server.nextPendingConnection())) {
                // Owned by the incoming socket, so the two halves of a connection are freed
                // together.
                auto *out = new QSslSocket(in);
                // The target's certificate is self-signed. Without this the second leg would fail
                // by itself, and the client would be refused for the wrong reason.
                QObject::connect(out, qOverload<const QList<QSslError> &>(&QSslSocket::sslErrors), out,
                                 [out](const QList<QSslError> &e) { out->ignoreSslErrors(e); });
                // Bytes that arrive before the outgoing leg is encrypted stay in the buffer of
                // `in`. The handler for `encrypted` below sends them on, so the start of a request
                // is neither lost nor sent too early.
                QObject::connect(in, &QIODevice::readyRead, out, [in, out] {
                    if (out->isEncrypted())
                        out->write(in->readAll());
                });
                QObject::connect(out, &QSslSocket::encrypted, out, [in, out] { out->write(in->readAll()); });
                QObject::connect(out, &QIODevice::readyRead, in, [in, out] { in->write(out->readAll()); });
                // When the target closes, the client's side is closed too, so the client sees the
                // end of the connection instead of waiting on it.
                QObject::connect(out, &QAbstractSocket::disconnected, in, [in] { in->disconnectFromHost(); });
                out->connectToHostEncrypted(QStringLiteral("127.0.0.1"), target);
            }
        });
    }
    QString address() const { return QStringLiteral("wss://127.0.0.1:%1").arg(server.serverPort()); }
};

} // namespace

// Connection tests script a server, start a Link and poll the states it reports. Pairing tests go
// through pairWithTimers(). The address and name tests at the end call their functions directly
// and need no network.
class HostileServerTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void handshakeOrder_data();
    void handshakeOrder();
    void silentServerMeetsTheDeadline();
    void oversizedFrameBeforeReady();
    void socketErrorIsTheDetail();
    void closeCodes_data();
    void closeCodes();
    void pairingAnswerIsBounded_data();
    void pairingAnswerIsBounded();
    void pairingWithoutAnswerEnds();
    void tlsPinnedAgent();
    void onPathProxyIsRefused();
    void unencryptedAddresses_data();
    void unencryptedAddresses();
    void cleanNames_data();
    void cleanNames();
};

void HostileServerTest::handshakeOrder_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("ready without hello") << QStringLiteral("ready-first");
    QTest::newRow("second hello") << QStringLiteral("hello-twice");
    QTest::newRow("data before ready") << QStringLiteral("sample-before-ready");
    QTest::newRow("unauthorized before hello") << QStringLiteral("error-first");
}

void HostileServerTest::handshakeOrder()
{
    QFETCH(QString, kind);
    // The same key goes into the hello and into the saved server, so the impostor's identity
    // matches and only the order of its messages can be at fault.
    const std::string agentKey = security::SigningKey::generate()->publicKeyText();
    const std::string hello = protocol::encodeMessage(protocol::HelloMessage{agentKey, std::string(43, 'n')});
    const std::string ready = readyText();
    Impostor impostor;
    impostor.script = [&](QWebSocket *ws, const QString &text) {
        auto send = [ws](const std::string &t) { ws->sendTextMessage(QString::fromStdString(t)); };
        // The script gets an empty text once, on connecting; a later call means that the console
        // has said something.
        const bool connected = text.isEmpty();
        if (kind == QLatin1String("ready-first") && connected)
            send(ready);
        if (kind == QLatin1String("error-first") && connected)
            send(R"({"type":"error","v":1,"code":"unauthorized","message":"go away"})");
        // Both kinds open with a proper hello and break the order only on the console's reply: one
        // repeats the hello, the other sends log data before any ready message.
        if (kind == QLatin1String("hello-twice") || kind == QLatin1String("sample-before-ready")) {
            if (connected)
                send(hello);
            else if (kind == QLatin1String("hello-twice"))
                send(hello);
            else
                send(R"({"type":"logs.tail","v":1,"lines":[]})"), send(hello);
        }
    };
    Link link(serverAt(impostor.address(), agentKey), test::makeIdentity());
    link.conn->start();
    // The manual timers are not advanced, so no retry starts. The link stays Offline and its
    // history covers a single attempt while the checks below run.
    QTRY_VERIFY(link.last() == ConnectionState::Offline);
    QVERIFY(!link.saw(ConnectionState::Online));
    // Matters most for "error-first": an "unauthorized" from a server that has not yet said hello
    // must not put the link into that final state.
    QVERIFY(!link.saw(ConnectionState::Unauthorized));
    QCOMPARE(link.lastDetail(), linktext::kOutOfOrder);
    // None is sent when no hello came first, one after the first hello. A second hello must not
    // draw another.
    QVERIFY(link.authsSent() <= 1);
    QVERIFY(!link.conn->isStopped()); // retried, not given up
}

void HostileServerTest::silentServerMeetsTheDeadline()
{
    Impostor impostor;
    // Does nothing, but has to be set because the handlers call it.
    impostor.script = [](QWebSocket *, const QString &) {};
    Link link(serverAt(impostor.address(), security::SigningKey::generate()->publicKeyText()), test::makeIdentity());
    link.conn->start();
    // The WebSocket is open at this point, so the deadline is shown to cover a server that accepts
    // the connection and then says nothing.
    QTRY_COMPARE(impostor.sockets.size(), 1);
    // One millisecond short of the deadline the link must still be waiting; the single step that
    // follows must end it. Together they fix the limit exactly.
    link.timers.advance(kAuthDeadlineMs - 1);
    QCOMPARE(link.last(), ConnectionState::Connecting);
    link.timers.advance(1);
    QCOMPARE(link.last(), ConnectionState::Offline);
    QCOMPARE(link.lastDetail(), linktext::kAuthDeadline);
    // The console lets go of its socket at once. The server learns of it only through the network,
    // so its side is polled on the next line.
    QVERIFY(!link.conn->hasSocket());
    QTRY_VERIFY(impostor.sockets.front()->state() != QAbstractSocket::ConnectedState);
    // The retry follows the back-off as for any loss.
    link.timers.advance(1000);
    QCOMPARE(link.last(), ConnectionState::Connecting);
}

void HostileServerTest::oversizedFrameBeforeReady()
{
    Impostor impostor;
    impostor.script = [](QWebSocket *ws, const QString &text) {
        // Each "a" is one byte in UTF-8, so the message is 1024 bytes over the limit that applies
        // before the ready message.
        if (text.isEmpty())
            ws->sendTextMessage(QString(int(kPreReadyMessageLimit) + 1024, QLatin1Char('a')));
    };
    Link link(serverAt(impostor.address(), security::SigningKey::generate()->publicKeyText()), test::makeIdentity());
    link.conn->start();
    QTRY_COMPARE(link.last(), ConnectionState::Offline);
    QVERIFY(!link.saw(ConnectionState::Online));
}

void HostileServerTest::socketErrorIsTheDetail()
{
    QTcpServer closed;
    closed.listen(QHostAddress::LocalHost, 0);
    // Read while the server still listens, since a closed one no longer reports its port. After
    // the close nothing answers there, which makes the system refuse the connection.
    const quint16 port = closed.serverPort();
    closed.close();
    Link link(
        serverAt(QStringLiteral("ws://127.0.0.1:%1").arg(port), security::SigningKey::generate()->publicKeyText()),
        test::makeIdentity());
    link.conn->start();
    QTRY_COMPARE(link.last(), ConnectionState::Offline);
    // The wording comes from the socket and may vary, so only "refused" is looked for, in either
    // case; the full text is printed when it is missing.
    QVERIFY2(link.lastDetail().contains(QLatin1String("refused"), Qt::CaseInsensitive), qPrintable(link.lastDetail()));
}

void HostileServerTest::closeCodes_data()
{
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("reason");
    // Carried as an int, so ConnectionState needs no meta-type declaration for the table.
    QTest::addColumn<int>("state");
    QTest::newRow("auth timeout") << 4408 << QStringLiteral("authentication timed out")
                                  << int(ConnectionState::Offline);
    QTest::newRow("busy") << 4429 << QStringLiteral("too many") << int(ConnectionState::Offline);
    QTest::newRow("protocol") << 4400 << QStringLiteral("frame failed to open") << int(ConnectionState::Offline);
    // The only row that ends for good. The three others are treated as ordinary losses and lead to
    // a retry.
    QTest::newRow("revoked") << 1008 << QStringLiteral("device revoked") << int(ConnectionState::Unauthorized);
}

void HostileServerTest::closeCodes()
{
    QFETCH(int, code);
    QFETCH(QString, reason);
    QFETCH(int, state);
    Impostor impostor;
    impostor.script = [&](QWebSocket *ws, const QString &text) {
        // The server closes as soon as the console connects, before any hello. The cast is needed
        // because the 4xxx codes have no enumerators of their own.
        if (text.isEmpty())
            ws->close(QWebSocketProtocol::CloseCode(code), reason);
    };
    Link link(serverAt(impostor.address(), security::SigningKey::generate()->publicKeyText()), test::makeIdentity());
    link.conn->start();
    QTRY_VERIFY(link.last() != ConnectionState::Connecting);
    QCOMPARE(int(link.last()), state);
    // Only the Unauthorized row expects a stopped connection: 1008 gives true on both sides, while
    // 4408 gives false on both.
    QCOMPARE(link.conn->isStopped(), state == int(ConnectionState::Unauthorized));
    if (state == int(ConnectionState::Offline))
        QCOMPARE(link.lastDetail(), reason);
}

void HostileServerTest::pairingAnswerIsBounded_data()
{
    QTest::addColumn<QByteArray>("response");
    QTest::addColumn<int>("megabytes");
    // 400,000,000 bytes are announced but only 4 * 1024 * 1024 = 4,194,304 are sent, so the client
    // has to give up without waiting for the rest.
    QTest::newRow("400 MB announced") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 400000000\r\n\r\n") << 4;
    // With no length given, only a close would mark the end of the body, and the server never
    // closes by itself. The client has to stop at a limit of its own.
    QTest::newRow("endless, no length") << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n") << 8;
    // The JSON text is opened and never finished. The bound has to hold for error statuses too,
    // and none of the filler may end up in the message.
    QTest::newRow("large error body") << QByteArray("HTTP/1.1 500 Oops\r\nConnection: close\r\n\r\n{\"error\":\"") << 4;
}

void HostileServerTest::pairingAnswerIsBounded()
{
    QFETCH(QByteArray, response);
    QFETCH(int, megabytes);
    HostileHttp http;
    http.response = response;
    http.streamMegabytes = megabytes;
    const auto r = pairWithTimers(http.address(), QStringLiteral("a b c d e f"), test::makeIdentity());
    QVERIFY(!r.ok());
    // The size limit must be what ended the pairing: the same text is expected in each row, and it
    // differs from the one for a server that can't be reached.
    QCOMPARE(r.error(), security::pairing_text::unexpectedAnswer());
}

void HostileServerTest::pairingWithoutAnswerEnds()
{
    HostileHttp http;
    http.silent = true;
    ManualTimers timers;
    // Passing the manual timers makes the helper fire the limit itself, so the test does not wait
    // for the real time to pass.
    const auto r = pairWithTimers(http.address(), QStringLiteral("a b c d e f"), test::makeIdentity(), &timers);
    QVERIFY(!r.ok());
    QCOMPARE(r.error(), security::pairing_text::cantReach(http.address()));
    // One timer with the transfer limit covers the whole request. A second one, or another length,
    // would fail here.
    QCOMPARE(timers.startedDelays().size(), size_t(1));
    QCOMPARE(timers.startedDelays().front(), security::kPairTransferMs);
}

namespace {

// A simulated agent serving TLS with a self-signed certificate.
struct TlsAgent {
    test::TestCertificate cert = test::TestCertificate::make();
    LocalAgent plain; // only for its data source
    std::unique_ptr<agent::Agent> agent;
    // Declared after the agent it is given a pointer to, so it is destroyed first and never
    // outlives that agent. `plain` stands before both because its data source is shared with the
    // agent.
    agent::DirectServer server;
    QString address;
    std::string pin;
    TlsAgent()
    {
        // The pin is computed from the certificate in DER form and handed to the agent below, so
        // the agent knows which certificate its clients ought to see.
        pin = security::tlsKeyPin(cert.certificate().toDer());
        agent::Agent::Options o;
        o.key = *security::SigningKey::generate();
        o.source = plain.source;
        o.tlsKeyPin = pin;
        agent = std::make_unique<agent::Agent>(std::move(o));
        QVERIFY(agent->start().ok());
        address =
            QStringLiteral("wss://127.0.0.1:%1")
                .arg(server.listenFor(agent.get(), QHostAddress::LocalHost, 0, cert.serverConfiguration()).value());
    }
};

} // namespace

void HostileServerTest::tlsPinnedAgent()
{
    if (!QSslSocket::supportsSsl())
        QFAIL("TLS is not available");
    TlsAgent tls;
    // An empty pin would count as no pin at all, and the comparisons below would then prove
    // nothing.
    QVERIFY(!tls.pin.empty());
    auto identity = test::makeIdentity();
    // The certificate is self-signed and no pin is known yet, but pairing still succeeds and
    // returns the pin. The same identity is used for the links below because the agent now knows
    // that device.
    const auto paired = pairWithTimers(tls.address, tls.agent->openPairing(agent::Role::Admin).code, identity);
    QVERIFY2(paired.ok(), qPrintable(paired.error()));
    QCOMPARE(paired->tlsPin, tls.pin);

    // Pinned: online over wss.
    Link good(serverAt(tls.address, tls.agent->agentKey(), QString::fromStdString(tls.pin)), identity);
    good.conn->start();
    QTRY_COMPARE(good.last(), ConnectionState::Online);
    QVERIFY(!good.conn->isUnencrypted());

    // Another pin: the key-mismatch end state, for good.
    const std::string otherPin = security::tlsKeyPin(test::TestCertificate::make().certificate().toDer());
    // Address, agent key and identity are the right ones; only the pin belongs to another
    // certificate, so the mismatch can come from nowhere else.
    Link other(serverAt(tls.address, tls.agent->agentKey(), QString::fromStdString(otherPin)), identity);
    other.conn->start();
    QTRY_COMPARE(other.last(), ConnectionState::KeyMismatch);
    QCOMPARE(other.lastDetail(), linktext::kKeyMismatch);
    QVERIFY(other.conn->isStopped());

    // No pin: the system does not trust it; the certificate error is the detail and it retries.
    Link none(serverAt(tls.address, tls.agent->agentKey()), identity);
    none.conn->start();
    QTRY_COMPARE(none.last(), ConnectionState::Offline);
    QVERIFY(!none.lastDetail().isEmpty());
    QVERIFY(!none.conn->isStopped());
}

void HostileServerTest::onPathProxyIsRefused()
{
    TlsAgent tls;
    // The proxy gets a new certificate of its own and forwards to the port of the real agent.
    TlsProxy proxy(test::TestCertificate::make(), quint16(QUrl(tls.address).port()));
    // The pairing code is genuine and the proxy passes the bytes on unchanged, so the agent itself
    // has nothing to object to. What differs is the certificate the console sees, which is not the
    // one the agent was told about.
    const auto r =
        pairWithTimers(proxy.address(), tls.agent->openPairing(agent::Role::Admin).code, test::makeIdentity());
    QVERIFY(!r.ok());
    QCOMPARE(r.error(), security::pairing_text::certificateNotVouched());
}

void HostileServerTest::unencryptedAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("unencrypted");
    QTest::newRow("lan") << QStringLiteral("ws://192.168.1.20:7655") << true;
    QTest::newRow("name") << QStringLiteral("ws://db.example.net:7655") << true;
    // Traffic to the machine itself does not cross a network, so plain ws is not flagged for
    // loopback, whether written as IPv4, IPv6 or by name.
    QTest::newRow("loopback") << QStringLiteral("ws://127.0.0.1:7655") << false;
    QTest::newRow("loopback v6") << QStringLiteral("ws://[::1]:7655") << false;
    QTest::newRow("localhost") << QStringLiteral("ws://localhost:7655") << false;
    QTest::newRow("tailscale v4") << QStringLiteral("ws://100.101.102.103:7655") << false;
    QTest::newRow("just outside tailscale") << QStringLiteral("ws://100.128.0.1:7655") << true;
    QTest::newRow("tailscale v6") << QStringLiteral("ws://[fd7a:115c:a1e0::1]:7655") << false;
    QTest::newRow("tls") << QStringLiteral("wss://192.168.1.20:7655") << false;
    // Not flagged even though the relay is reached over plain ws on a local network address, since
    // the session seals its frames between the console and the agent.
    QTest::newRow("relay") << QStringLiteral("relay+ws://192.168.1.20/") + QString(43, QLatin1Char('A')) << false;
}

void HostileServerTest::unencryptedAddresses()
{
    QFETCH(QString, address);
    QFETCH(bool, unencrypted);
    QCOMPARE(security::isUnencryptedAddress(address), unencrypted);
}

void HostileServerTest::cleanNames_data()
{
    QTest::addColumn<QString>("in");
    // Counted in UTF-16 units, as QString does, so a character outside the basic plane takes two.
    QTest::addColumn<int>("max");
    QTest::addColumn<QString>("out");
    QTest::newRow("plain") << QStringLiteral("web-01") << 64 << QStringLiteral("web-01");
    // Only the escape character is replaced, by a space. The "[2J" after it is ordinary text and
    // stays, but no longer acts as a terminal command.
    QTest::newRow("escape") << QStringLiteral("web\x1b[2J-01") << 64 << QStringLiteral("web [2J-01");
    // The inner newline becomes one space, while the line ending at the end is dropped and leaves
    // no trailing space.
    QTest::newRow("newline") << QStringLiteral("a\nb\r\n") << 64 << QStringLiteral("a b");
    // U+202E would make the rest of the name display from right to left, so that "gnp.exe" would
    // look like "exe.png". A space takes its place.
    QTest::newRow("bidi override") << QString::fromUtf8("evil\u202Egnp.exe") << 64 << QStringLiteral("evil gnp.exe");
    QTest::newRow("cut") << QStringLiteral("abcdefgh") << 5 << QStringLiteral("abcde");
    // The text has 4 + 2 = 6 units. A cut at 5 would keep half of the surrogate pair, so the
    // result stops at 4.
    QTest::newRow("cut before a surrogate pair") << QString::fromUtf8("abcd\U0001F600") << 5 << QStringLiteral("abcd");
    // Markup is not escaped or removed, so whoever displays a cleaned name has to show it as plain
    // text.
    QTest::newRow("markup stays text") << QStringLiteral("<img src=x>") << 64 << QStringLiteral("<img src=x>");
}

void HostileServerTest::cleanNames()
{
    QFETCH(QString, in);
    QFETCH(int, max);
    QFETCH(QString, out);
    QCOMPARE(security::cleanName(in, max), out);
}

QTEST_MAIN(HostileServerTest)
#include "tst_hostileserver.moc"
