// The agent and the relay against hostile peers over loopback: oversized and endless pairing
// requests, idle sockets that hold slots, a re-pair with another device's key, close codes a
// console can act on, and what a viewer may ask.

#include "LocalAgent.h"
#include "TestDevice.h"

#include "agent/core/HttpIntake.h"
#include "agent/core/Relay.h"
#include "agent/core/RelayConnector.h"
#include "agent/core/WordList.h"

#include "protocol/AgentMessage.h"
#include "security/AgentSide.h"
#include "security/HandshakeFrames.h"
#include "security/RelayHandshake.h"

#include <QTcpSocket>
#include <QTest>

using namespace ph;
using namespace ph::agent;
using namespace ph::protocol;
using ph::test::LocalAgent;
using ph::test::TestDevice;

namespace {

// QUrl::port() gives -1 when the address names no port, and the cast would turn that into 65535,
// so the address passed in must carry an explicit port.
quint16 portOf(const QString &address) { return quint16(QUrl(address).port()); }

// A raw TCP client: what it sent and everything the server answered.
struct RawClient {
    QTcpSocket socket;
    QByteArray received;
    // The readyRead handler captures this, so a client has to stay where it was built. QTcpSocket
    // can't be copied or moved, which is why lists of clients hold them through unique_ptr.
    explicit RawClient(quint16 port)
    {
        QObject::connect(&socket, &QIODevice::readyRead, [this] { received += socket.readAll(); });
        socket.connectToHost(QHostAddress::LocalHost, port);
    }
    // Returns at once if the socket is already up, otherwise blocks for up to 5 seconds. On
    // loopback the kernel completes the TCP handshake from the listen backlog, so success here
    // doesn't mean that the server has accepted the socket yet.
    bool connected() { return socket.state() == QAbstractSocket::ConnectedState || socket.waitForConnected(5000); }
    // "HTTP/1.1 " is 9 characters, so the three after it are the status code. The result is 0
    // until that prefix has arrived, which lets QTRY_COMPARE poll it while the answer is on its
    // way.
    int status() const
    {
        // "HTTP/1.1 413 …"
        return received.startsWith("HTTP/1.1 ") ? received.mid(9, 3).toInt() : 0;
    }
};

// Builds a request head without a body. Each extra header must bring its own CRLF, because the
// last "\r\n" here is the blank line that ends the head. An empty argument gives a head with
// neither a length nor chunked framing.
QByteArray pairHead(const QByteArray &extraHeaders)
{
    return "POST /v1/pair HTTP/1.1\r\nHost: x\r\nContent-Type: application/json\r\n" + extraHeaders + "\r\n";
}

} // namespace

// Qt Test runs each private slot as a test, and a slot ending in _data supplies the rows for the
// slot it is named after. Each test builds its own agent, server or relay on a port the system
// picks, so limits, pairings and open windows don't carry over from one test to the next.
class TestAgentHardening : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void httpHeads_data();
    void httpHeads();
    void chunkedBodies_data();
    void chunkedBodies();
    void pairBodyRefusedBeforeItIsRead();
    void idleConnectionsGiveWay();
    void rePairKeepsTheExistingRecord();
    void wrongCodesCloseTheWindow();
    void closeCodes();
    void viewerRoleChangeReachesLiveLinks();
    void viewerNamesOnlyReportedPaths();
    void relayPairingKeyMustBeTheProvenKey();
    void relayIdleSessionsGiveWay();
    void relayFullIsACloseQtAccepts();
    void relayBadFrameIsRetryable();
};

// For rows that don't end in Complete, the path, length and flags are placeholders: httpHeads()
// returns after comparing the status and never fetches them.
void TestAgentHardening::httpHeads_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<qint64>("length"); // -1: none
    QTest::addColumn<bool>("chunked");
    QTest::addColumn<bool>("upgrade");
    using S = HeadStatus;
    // The query is cut from the path, and the length is taken as announced even though only 2 of
    // the 12 body bytes are present: the parser judges the head alone.
    QTest::newRow("post") << QByteArray("POST /v1/pair?x=1 HTTP/1.1\r\nContent-Length: 12\r\n\r\n{}")
                          << int(S::Complete) << QByteArray("/v1/pair") << qint64(12) << false << false;
    // Connection is a list here, so the upgrade has to be found as one entry among several, and
    // "WebSocket" has to match whatever its case.
    QTest::newRow("upgrade")
        << QByteArray("GET /v1/ws HTTP/1.1\r\nUpgrade: WebSocket\r\nConnection: keep-alive, Upgrade\r\n\r\n")
        << int(S::Complete) << QByteArray("/v1/ws") << qint64(-1) << false << true;
    QTest::newRow("chunked") << QByteArray("POST /v1/pair HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n")
                             << int(S::Complete) << QByteArray("/v1/pair") << qint64(-1) << true << false;
    QTest::newRow("partial") << QByteArray("POST /v1/pair HTTP/1.1\r\nContent-") << int(S::NeedMore) << QByteArray()
                             << qint64(-1) << false << false;
    // 9019 bytes without a blank line, over the 8192 that httpHeads() allows. NeedMore would be
    // the wrong answer here, since a peer could then keep the server buffering for as long as it
    // likes.
    QTest::newRow("endless head") << QByteArray("GET / HTTP/1.1\r\nX: ") + QByteArray(9000, 'a') << int(S::TooLarge)
                                  << QByteArray() << qint64(-1) << false << false;
    // Two lengths that disagree leave the end of the body ambiguous, so the head is refused
    // instead of one of them being picked. The next row holds the same rule for a length combined
    // with chunked framing.
    QTest::newRow("two lengths") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1\r\nContent-Length: 2\r\n\r\n")
                                 << int(S::Malformed) << QByteArray() << qint64(-1) << false << false;
    QTest::newRow("length and chunked")
        << QByteArray("POST / HTTP/1.1\r\nContent-Length: 1\r\nTransfer-Encoding: chunked\r\n\r\n") << int(S::Malformed)
        << QByteArray() << qint64(-1) << false << false;
    QTest::newRow("negative length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: -5\r\n\r\n") << int(S::Malformed)
                                     << QByteArray() << qint64(-1) << false << false;
    // Twenty nines don't fit in a qint64, whose largest value is about 9.2e18. The parser must
    // report the overflow, not wrap it or clamp it to some usable length.
    QTest::newRow("huge length") << QByteArray("POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n")
                                 << int(S::Malformed) << QByteArray() << qint64(-1) << false << false;
    QTest::newRow("gzip framing") << QByteArray("POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n")
                                  << int(S::Malformed) << QByteArray() << qint64(-1) << false << false;
    // The head does end in a proper blank line, so it is complete. Only the lone LF after the
    // request line makes it malformed.
    QTest::newRow("bare LF") << QByteArray("POST / HTTP/1.1\nHost: x\r\n\r\n") << int(S::Malformed) << QByteArray()
                             << qint64(-1) << false << false;
    QTest::newRow("no version") << QByteArray("GET /\r\n\r\n") << int(S::Malformed) << QByteArray() << qint64(-1)
                                << false << false;
    // The z ends the \x01 escape because it isn't a hex digit; a letter from a to f in its place
    // would be read as part of the escape.
    QTest::newRow("control in header") << QByteArray("GET / HTTP/1.1\r\nX: a\x01z\r\n\r\n") << int(S::Malformed)
                                       << QByteArray() << qint64(-1) << false << false;
}

void TestAgentHardening::httpHeads()
{
    QFETCH(QByteArray, data);
    QFETCH(int, status);
    HttpHead head;
    QCOMPARE(int(parseHttpHead(data, 8192, &head)), status);
    // Only a complete head has fields worth comparing; for the other outcomes the status is the
    // whole expectation.
    if (status != int(HeadStatus::Complete))
        return;
    QFETCH(QByteArray, path);
    QFETCH(qint64, length);
    QFETCH(bool, chunked);
    QFETCH(bool, upgrade);
    QCOMPARE(head.path, path);
    // An absent length becomes -1 to match the table. No valid head can yield -1 by itself,
    // because negative lengths are malformed.
    QCOMPARE(head.contentLength.value_or(-1), length);
    QCOMPARE(head.chunked, chunked);
    QCOMPARE(head.webSocketUpgrade, upgrade);
    // size counts the head with its blank line, so it is also the offset of the first body byte.
    // In the "post" row it is 50 of 52 bytes, and the "{}" is left over as body.
    QCOMPARE(data.indexOf("\r\n\r\n") + 4, head.size);
}

// The sizes in these rows are chosen around the 32-byte cap that chunkedBodies() gives the
// decoder. The body column matters only for rows that end in Complete.
void TestAgentHardening::chunkedBodies_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("body");
    using S = ChunkedBody::Status;
    // The ";ext=1" after the second size is a chunk extension: it must be skipped without spoiling
    // the size or leaking into the body.
    QTest::newRow("two chunks") << QByteArray("3\r\nabc\r\n2;ext=1\r\nde\r\n0\r\n\r\n") << int(S::Complete)
                                << QByteArray("abcde");
    QTest::newRow("trailer") << QByteArray("1\r\nx\r\n0\r\nX-T: 1\r\n\r\n") << int(S::Complete) << QByteArray("x");
    QTest::newRow("unfinished") << QByteArray("5\r\nab") << int(S::NeedMore) << QByteArray();
    QTest::newRow("over the cap") << QByteArray("21\r\n") << int(S::TooLarge) << QByteArray(); // 33 > 32
    // Hex 10 is 16, so two chunks fill the cap exactly: 16 + 16 = 32 still passes. The third size
    // line asks for one byte more, and 33 is refused before that byte arrives. The cap therefore
    // applies to the running total, not to each chunk.
    QTest::newRow("over the cap in pieces")
        << QByteArray("10\r\n0123456789abcdef\r\n10\r\n0123456789abcdef\r\n1\r\n") << int(S::TooLarge) << QByteArray();
    QTest::newRow("size not hex") << QByteArray("zz\r\n") << int(S::Malformed) << QByteArray();
    // The value is just 1, but it is written with nine digits. The length of the size field is
    // limited on its own, whatever number it spells.
    QTest::newRow("size too long") << QByteArray("000000001\r\n") << int(S::Malformed) << QByteArray();
    // There is no CRLF at all, so a decoder that simply waited for the end of the line would
    // answer NeedMore for ever.
    QTest::newRow("endless size line") << QByteArray(500, '1') << int(S::Malformed) << QByteArray();
    QTest::newRow("missing CRLF after data") << QByteArray("1\r\nxY\r\n") << int(S::Malformed) << QByteArray();
}

void TestAgentHardening::chunkedBodies()
{
    QFETCH(QByteArray, data);
    QFETCH(int, status);
    QFETCH(QByteArray, body);
    // Whole, and one byte at a time: the decoder keeps its place across pieces.
    for (int step : {int(data.size()), 1}) {
        // The decoder remembers its position and the body so far, so each pass needs a fresh one.
        ChunkedBody decoder(32);
        int last = int(ChunkedBody::Status::NeedMore);
        // Feeding stops at the first verdict other than NeedMore. In the byte-by-byte pass a
        // refusal can therefore come before the end of the data, and later bytes can't change it.
        for (qsizetype i = 0; i < data.size() && last == int(ChunkedBody::Status::NeedMore); i += step) {
            qsizetype used = 0;
            last = int(decoder.feed(QByteArrayView(data).sliced(i, std::min<qsizetype>(step, data.size() - i)), &used));
        }
        QCOMPARE(last, status);
        if (status == int(ChunkedBody::Status::Complete))
            QCOMPARE(decoder.body(), body);
    }
}

void TestAgentHardening::pairBodyRefusedBeforeItIsRead()
{
    LocalAgent local;
    // With a window open, the refusals below can't be put down to pairing being closed. The same
    // window is used again further down to show that none of them spent it.
    local.agent->openPairing(Role::Admin);
    const quint16 port = portOf(local.address);

    // 400 MB announced: refused on the head alone; the sender never gets to send the body.
    RawClient big(port);
    QVERIFY(big.connected());
    // Only the head is written. A server that waited for the body before deciding would never
    // answer, and the check for 413 would time out.
    big.socket.write(pairHead("Content-Length: 400000000\r\n"));
    QTRY_COMPARE(big.status(), 413);
    QTRY_VERIFY(big.socket.state() == QAbstractSocket::UnconnectedState);

    // A chunked body is refused as soon as it passes the cap, however it is cut.
    RawClient chunked(port);
    QVERIFY(chunked.connected());
    chunked.socket.write(pairHead("Transfer-Encoding: chunked\r\n"));
    // 4096 is 1000 in hex, so a piece is "1000", CRLF, 4096 spaces, CRLF. Six of them carry 24,576
    // body bytes, and no closing zero chunk is ever sent: the 413 has to come from the running
    // total.
    const QByteArray piece = QByteArray::number(4096, 16) + "\r\n" + QByteArray(4096, ' ') + "\r\n";
    for (int i = 0; i < 6 && chunked.socket.state() == QAbstractSocket::ConnectedState; ++i)
        chunked.socket.write(piece);
    QTRY_COMPARE(chunked.status(), 413);

    // No length at all, and a head without end.
    RawClient noLength(port);
    QVERIFY(noLength.connected());
    // With neither Content-Length nor chunked framing the server can't tell where a body would
    // end, so it asks for a length with 411.
    noLength.socket.write(pairHead(""));
    QTRY_COMPARE(noLength.status(), 411);
    RawClient endless(port);
    QVERIFY(endless.connected());
    // No blank line follows the 20,000 bytes, so this is refused as an oversized head (431), not
    // as an oversized body (413).
    endless.socket.write("POST /v1/pair HTTP/1.1\r\nX: " + QByteArray(20000, 'a'));
    QTRY_COMPARE(endless.status(), 431);

    // None of it paired anything, the window is still open, and a real pairing still works.
    QVERIFY(local.agent->devices().devices().empty());
    QVERIFY(local.agent->isPairing());
    auto identity = test::makeIdentity();
    QVERIFY(test::pairWith(local.address, local.agent->pairingWindow()->code, identity).ok());
    // A small chunked body is read like any other.
    local.agent->openPairing(Role::Viewer);
    // A new identity is used on purpose: a key that is already known would keep its old record,
    // and the count at the end would stay at 1 instead of reaching 2.
    const auto request =
        security::makePairRequest(local.agent->pairingWindow()->code.toStdString(), *test::makeIdentity());
    const QByteArray body = QByteArray::fromStdString(security::encodePairRequestHttp(request));
    RawClient ok(port);
    QVERIFY(ok.connected());
    // The whole body goes out as one chunk with its size in hex, followed by the zero chunk and
    // the blank line that complete it.
    ok.socket.write(pairHead("Transfer-Encoding: chunked\r\n") + QByteArray::number(body.size(), 16) + "\r\n" + body +
                    "\r\n0\r\n\r\n");
    QTRY_COMPARE(ok.status(), 200);
    QCOMPARE(local.agent->devices().devices().size(), size_t(2));
}

void TestAgentHardening::idleConnectionsGiveWay()
{
    LocalAgent local;
    DirectServer::Limits limits;
    limits.maxPendingPerPort = 4;
    // The deadline is set to a minute so that it can't be what ends the idle sockets; in this half
    // only the cap of 4 can.
    limits.requestDeadlineMs = 60'000;
    local.server.setLimits(limits);
    const quint16 port = portOf(local.address);
    // Sockets that connect and never say a word.
    std::vector<std::unique_ptr<RawClient>> idle;
    for (int i = 0; i < 12; ++i) {
        idle.push_back(std::make_unique<RawClient>(port));
        QVERIFY(idle.back()->connected());
    }
    // Twelve sockets connect and the cap leaves 4 waiting, so 8 are let go.
    QTRY_COMPARE(local.server.pendingCount(), 4);
    // A real console still gets through, and the oldest idle sockets were the ones let go.
    auto device = local.pairedDevice(Role::Admin);
    QTRY_VERIFY(device->ready);
    QTRY_VERIFY(idle.front()->socket.state() == QAbstractSocket::UnconnectedState);

    // The deadline ends a socket that stays silent.
    limits.requestDeadlineMs = 100;
    // The short deadline is set before the next socket connects, so that socket is under it from
    // the start.
    local.server.setLimits(limits);
    RawClient slow(port);
    QVERIFY(slow.connected());
    // An unfinished head: some bytes have arrived, but no request that the server could answer, so
    // the deadline still has to apply.
    slow.socket.write("GET /v1/ws HTTP/1.1\r\n");
    QTRY_VERIFY(slow.socket.state() == QAbstractSocket::UnconnectedState);

    // Links that upgrade but never authenticate are capped too, the oldest first.
    Agent::Options o;
    o.key = *security::SigningKey::generate();
    o.source = local.source;
    o.maxUnauthenticated = 3;
    Agent agent(std::move(o));
    QVERIFY(agent.start().ok());
    // Declared after the agent it serves, so it is destroyed first and never holds a pointer to an
    // agent that is gone. Port 0 lets the system choose a free port, which listenFor() returns.
    DirectServer server;
    const QString address =
        QStringLiteral("ws://127.0.0.1:%1").arg(server.listenFor(&agent, QHostAddress::LocalHost, 0).value());
    std::vector<std::unique_ptr<QWebSocket>> silent;
    for (int i = 0; i < 6; ++i) {
        silent.push_back(std::make_unique<QWebSocket>());
        silent.back()->open(QUrl(address + QStringLiteral("/v1/ws")));
        // Waiting for each link before opening the next fixes the order in which they reach the
        // agent. That is what makes front() the oldest one, and so the one expected to go first.
        QTRY_COMPARE(silent.back()->state(), QAbstractSocket::ConnectedState);
    }
    QTRY_COMPARE(agent.linkCount(), 3);
    QTRY_COMPARE(silent.front()->state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(int(silent.front()->closeCode()), kCloseBusy);
}

void TestAgentHardening::rePairKeepsTheExistingRecord()
{
    LocalAgent local;
    auto admin = test::makeIdentity(QStringLiteral("Admin laptop"));
    QVERIFY(test::pairWith(local.address, local.agent->openPairing(Role::Admin).code, admin).ok());
    // Someone with a viewer code sends the admin's public key (every paired device sees it) with
    // their own name. The proof only needs the code, not the admin's private key.
    const PairingWindow viewerCode = local.agent->openPairing(Role::Viewer);
    protocol::PairRequest forged;
    forged.deviceKey = admin->publicKey();
    forged.deviceName = "mallory";
    // The proof is computed from the code, the public key and the name alone, so anyone who holds
    // the code can make a valid one for a key that isn't theirs. The record already stored must
    // therefore win over what the request says.
    forged.proof = security::deviceProof(viewerCode.code.toStdString(), forged.deviceKey, forged.deviceName);
    const HttpAnswer answer =
        local.agent->pairOverHttp(QByteArray::fromStdString(security::encodePairRequestHttp(forged)));
    QCOMPARE(answer.status, 200); // the same key pairs with the record it already has
    const DeviceRecord *record = local.agent->devices().find(admin->publicKey());
    QVERIFY(record);
    QCOMPARE(record->role, Role::Admin);
    QCOMPARE(record->name, std::string("Admin laptop"));
    QCOMPARE(local.agent->devices().devices().size(), size_t(1));
    QVERIFY(!local.agent->isPairing()); // the code is spent all the same
}

void TestAgentHardening::wrongCodesCloseTheWindow()
{
    LocalAgent local;
    local.agent->openPairing(Role::Admin);
    auto identity = test::makeIdentity();
    // Nineteen wrong codes, one short of the twenty that the warning below counts to, must each be
    // refused with 403 and leave the window open.
    for (int i = 0; i < 19; ++i) {
        // Codes drawn from the agent's own word list are well formed, so they are refused for
        // being wrong and not for their shape.
        const auto request = security::makePairRequest(WordList::builtIn().makeCode().toStdString(), *identity);
        QCOMPARE(local.agent
                     ->pairOverHttp(QByteArray::fromStdString(security::encodePairRequestHttp(request)),
                                    QStringLiteral("198.51.100.7:5000"))
                     .status,
                 403);
    }
    QVERIFY(local.agent->isPairing());
    const auto request = security::makePairRequest(WordList::builtIn().makeCode().toStdString(), *identity);
    // Expected messages have to be registered before the call that logs them. Qt Test also fails
    // the test if one never arrives, so this checks the count and the peer named in the warning as
    // well as keeping the log quiet.
    QTest::ignoreMessage(
        QtWarningMsg, QRegularExpression(QStringLiteral("wrong pairing code from 198.51.100.7:5000 \\(20 of 20\\)")));
    QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("too many wrong pairing codes")));
    local.agent->pairOverHttp(QByteArray::fromStdString(security::encodePairRequestHttp(request)),
                              QStringLiteral("198.51.100.7:5000"));
    QVERIFY(!local.agent->isPairing());
}

void TestAgentHardening::closeCodes()
{
    // Unknown device: 1008, final. A device that stays silent: a code the console retries.
    LocalAgent local;
    // This identity was never paired, so the agent has no record of its key and must turn it away.
    TestDevice stranger(test::makeIdentity());
    stranger.connectDirect(local.address, local.agent->agentKey());
    QTRY_VERIFY(stranger.closed);
    QCOMPARE(stranger.closeCode, 1008);
    QCOMPARE(stranger.closeReason, QStringLiteral("device not paired"));

    Agent::Options o;
    o.key = *security::SigningKey::generate();
    o.source = local.source;
    // Short enough for the silent socket below to run into it quickly. It applies to the early
    // socket too, whose message has to reach the agent within the same 50 ms.
    o.authTimeoutMs = 50;
    Agent agent(std::move(o));
    QVERIFY(agent.start().ok());
    DirectServer server;
    const QString address =
        QStringLiteral("ws://127.0.0.1:%1").arg(server.listenFor(&agent, QHostAddress::LocalHost, 0).value());
    QWebSocket silent;
    silent.open(QUrl(address + QStringLiteral("/v1/ws")));
    QTRY_COMPARE(silent.state(), QAbstractSocket::UnconnectedState);
    // A socket that never got through would end up unconnected as well; the close code is what
    // shows that the agent ended the link, and why.
    QCOMPARE(int(silent.closeCode()), kCloseAuthTimeout);

    // A first message that is not auth is out of order, not a refusal of the device.
    QWebSocket early;
    early.open(QUrl(address + QStringLiteral("/v1/ws")));
    QTRY_COMPARE(early.state(), QAbstractSocket::ConnectedState);
    // A well-formed request, so the only thing wrong with it is that it comes before auth.
    early.sendTextMessage(QString::fromStdString(encodeMessage(HistoryGetRequest{"h", "1h"})));
    QTRY_COMPARE(early.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(int(early.closeCode()), kCloseProtocol);
}

void TestAgentHardening::viewerRoleChangeReachesLiveLinks()
{
    LocalAgent local;
    auto viewer = local.pairedDevice(Role::Viewer);
    QTRY_VERIFY(viewer->ready);
    // Asking the agent to try out a log path is refused to a viewer. This shows that the link is
    // live and holds the lesser role before the role changes.
    viewer->request(FileLogTestRequest{"t", {"x", "/etc/shadow", "auto", std::nullopt, std::nullopt}});
    QTRY_VERIFY(viewer->errorFor("t").has_value());
    QCOMPARE(viewer->errorFor("t")->code, std::string("forbidden"));
    // Made admin: the live link is closed with a code the console retries, and comes back admin.
    QVERIFY(local.agent->trustDevice(viewer->key(), "Test device", Role::Admin).ok());
    QTRY_VERIFY(viewer->closed);
    QCOMPARE(viewer->closeCode, kCloseRoleChanged);
    // The same identity on a new connection, without pairing again: the new role must come from
    // the stored record.
    TestDevice again(std::make_shared<security::DeviceIdentity>(viewer->identity()));
    again.connectDirect(local.address, local.agent->agentKey());
    QTRY_VERIFY(again.ready);
    QCOMPARE(again.last<ReadyMessage>()->role, std::optional<std::string>("admin"));
}

void TestAgentHardening::viewerNamesOnlyReportedPaths()
{
    // Mount points "/", "/var" and "/boot"; "/var" lists "lib" and "log" when measured.
    LocalAgent local(QStringLiteral("disk-filling"));
    auto viewer = local.pairedDevice(Role::Viewer, QStringLiteral("Viewer"));
    auto other = local.pairedDevice(Role::Viewer, QStringLiteral("Other viewer"));
    auto admin = local.pairedDevice(Role::Admin, QStringLiteral("Admin"));
    QTRY_VERIFY(viewer->ready && other->ready && admin->ready);
    // Devices keep the messages they received, and the lookups search them by id. A fresh id for
    // each request keeps an earlier answer from being taken for the current one.
    int n = 0;
    // Asks `device` for `request` with a fresh id and says whether the agent refused it as forbidden.
    auto forbidden = [&n](TestDevice &device, auto request) {
        request.id = "p" + std::to_string(++n);
        device.request(request);
        const auto answered = [&] {
            if (device.errorFor(request.id))
                return true;
            for (const auto &d : device.all<DuMessage>())
                if (d.id == request.id)
                    return true;
            for (const auto &a : device.all<AppLogMessage>())
                if (a.id == request.id)
                    return true;
            return false;
        };
        if (!QTest::qWaitFor(answered, 10000))
            return std::optional<bool>();
        const auto error = device.errorFor(request.id);
        // Errors with another code count as not forbidden. What is tested is permission, not
        // whether the folder or log could be read.
        return std::optional<bool>(error && error->code == "forbidden");
    };
    const auto du = [](const char *path) { return DuGetRequest{"", path}; };

    // Not listed yet: the folder under a mount point, a way round through "..", a path above none.
    QCOMPARE(forbidden(*viewer, du("/var/lib")), std::optional<bool>(true));
    // The path begins with a folder under "/var" but resolves to "/etc": two steps up from
    // "/var/lib" reach "/". Comparing only the beginning of the text would let it through.
    QCOMPARE(forbidden(*viewer, du("/var/lib/../../etc")), std::optional<bool>(true));
    QCOMPARE(forbidden(*viewer, du("/etc")), std::optional<bool>(true));
    // Mount points and the folders above them are reported by every sample.
    QCOMPARE(forbidden(*viewer, du("/var")), std::optional<bool>(false));
    QCOMPARE(forbidden(*viewer, du("/")), std::optional<bool>(false));
    // What "/var" and "/" listed may now be measured, on this link only.
    QCOMPARE(forbidden(*viewer, du("/var/lib")), std::optional<bool>(false));
    QCOMPARE(forbidden(*viewer, du("/etc")), std::optional<bool>(false));
    // The other viewer never measured "/var", so the same path that its neighbour may now name is
    // still refused here.
    QCOMPARE(forbidden(*other, du("/var/lib")), std::optional<bool>(true));
    // An admin names any folder.
    QCOMPARE(forbidden(*admin, du("/srv/www")), std::optional<bool>(false));

    // Log files: those the agent reports in `apps` and `filelogs`, nothing else.
    const auto log = [](const char *path) { return AppLogGetRequest{"", path, std::nullopt, 50}; };
    QCOMPARE(forbidden(*viewer, log("/var/log/nginx/error.log")), std::optional<bool>(false));
    QCOMPARE(forbidden(*viewer, log("/var/log/app/web.log")), std::optional<bool>(false));
    QCOMPARE(forbidden(*viewer, log("/etc/shadow")), std::optional<bool>(true));
    // Three steps up from "/var/log/nginx" reach "/", so this is "/etc/shadow" again, dressed up
    // as a path beside a reported log.
    QCOMPARE(forbidden(*viewer, log("/var/log/nginx/../../../etc/shadow")), std::optional<bool>(true));
}

namespace {

// A relay, an agent registered with it, and the agent's relay address.
struct RelayBed {
    Relay relay;
    LocalAgent local;
    std::unique_ptr<RelayConnector> connector;
    QString address;
    RelayBed()
    {
        const quint16 port = relay.listen(QHostAddress::LocalHost, 0).value();
        connector =
            std::make_unique<RelayConnector>(local.agent.get(), QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(port)));
        connector->start();
        // The pairing address is read only after registration has succeeded. Waiting here also
        // means that a test can open device links as soon as the bed exists.
        QTRY_VERIFY(connector->isRegistered());
        address = connector->pairingAddress();
    }
    // The parsed address is dereferenced without a check, so this may be called only once the
    // constructor has filled in a valid address.
    QUrl deviceUrl() const { return QUrl(security::parseRelayAddress(address)->url); }
};

} // namespace

void TestAgentHardening::relayPairingKeyMustBeTheProvenKey()
{
    RelayBed bed;
    auto admin = test::makeIdentity(QStringLiteral("Admin"));
    QVERIFY(test::pairWith(bed.address, bed.local.agent->openPairing(Role::Admin).code, admin).ok());
    const PairingWindow w = bed.local.agent->openPairing(Role::Viewer);

    // Mallory proves her own key in the handshake, then asks to pair the admin's key.
    auto mallory = test::makeIdentity(QStringLiteral("mallory"));
    QWebSocket link;
    std::unique_ptr<security::SealedSession> session;
    QObject::connect(&link, &QWebSocket::connected, [&] {
        security::runRelayHandshake(&link, mallory, "pair", std::nullopt, ph::QtTimers::instance(),
                                    [&](security::HandshakeResult r) { session = std::move(r.session); });
    });
    QByteArray answer;
    // Frames that arrive before the session exists are passed over here. One that fails to open
    // leaves the answer empty, and the wait for it below then times out.
    QObject::connect(&link, &QWebSocket::binaryMessageReceived, [&](const QByteArray &frame) {
        if (session)
            if (auto plain = session->open(frame); plain.ok())
                answer = plain.value();
    });
    link.open(bed.deviceUrl());
    QTRY_VERIFY(session != nullptr);
    protocol::PairRequest forged;
    forged.deviceKey = admin->publicKey();
    forged.deviceName = "mallory";
    // The proof is valid for the open viewer code, so the only thing wrong is that the key in the
    // request differs from the one proven in the handshake. Over HTTP, where no key is proven,
    // rePairKeepsTheExistingRecord() gets 200 for the same kind of request.
    forged.proof = security::deviceProof(w.code.toStdString(), forged.deviceKey, forged.deviceName);
    const std::string text = encodeMessage(forged);
    link.sendBinaryMessage(session->seal(QByteArrayView(text.data(), qsizetype(text.size()))).value());
    QTRY_VERIFY(!answer.isEmpty());
    QVERIFY(answer.contains("\"type\":\"error\""));
    QCOMPARE(bed.local.agent->devices().find(admin->publicKey())->role, Role::Admin);
    // Refusing the request must not fall back to pairing the key that was proven.
    QVERIFY(!bed.local.agent->devices().find(mallory->publicKey()));
}

void TestAgentHardening::relayIdleSessionsGiveWay()
{
    RelayBed bed;
    Relay::Limits limits;
    limits.maxUnfinishedPerAgent = 4;
    limits.loopbackExempt = false;
    // With the loopback exemption off, the cap per source counts these sockets too. 100 is well
    // above the number opened here, so the cap on unfinished sessions is the one that bites.
    limits.maxDevicesPerSource = 100;
    bed.relay.setLimits(limits);
    RelayConnector::Limits agentLimits;
    agentLimits.maxUnfinished = 4;
    bed.connector->setLimits(agentLimits);
    auto identity = test::makeIdentity();
    // Pairing is done before the idle sockets arrive, so the device below only has to open a
    // session.
    QVERIFY(test::pairWith(bed.address, bed.local.agent->openPairing(Role::Admin).code, identity).ok());

    std::vector<std::unique_ptr<QWebSocket>> idle; // never send hs1
    for (int i = 0; i < 10; ++i) {
        idle.push_back(std::make_unique<QWebSocket>());
        idle.back()->open(bed.deviceUrl());
    }
    // Ten sessions are opened and at most 4 may stay unfinished, so at least 6 have to be closed.
    QTRY_VERIFY(std::count_if(idle.begin(), idle.end(),
                              [](const auto &s) { return s->state() == QAbstractSocket::UnconnectedState; }) >= 6);
    QCOMPARE(int(idle.front()->closeCode()), Relay::kCloseBusy);
    QVERIFY(bed.connector->unfinishedCount() <= 4);
    TestDevice device(identity);
    device.connectRelay(bed.address, bed.local.agent->agentKey());
    QTRY_VERIFY(device.ready);

    // Past its deadline an unfinished session is closed by the relay and by the agent.
    limits.handshakeTimeoutMs = 50;
    bed.relay.setLimits(limits);
    QWebSocket late;
    late.open(bed.deviceUrl());
    QTRY_COMPARE(late.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(int(late.closeCode()), Relay::kCloseHandshakeTimeout);
    agentLimits.handshakeTimeoutMs = 50;
    bed.connector->setLimits(agentLimits);
    // The relay now waits a minute while the agent waits 50 ms, so the close can only come from
    // the agent. The different code and the reason text confirm it.
    limits.handshakeTimeoutMs = 60'000;
    bed.relay.setLimits(limits);
    QWebSocket later;
    later.open(bed.deviceUrl());
    QTRY_COMPARE(later.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(int(later.closeCode()), kCloseProtocol);
    QCOMPARE(later.closeReason(), QStringLiteral("handshake timed out"));
}

void TestAgentHardening::relayFullIsACloseQtAccepts()
{
    RelayBed bed;
    Relay::Limits limits;
    limits.maxDevicesPerAgent = 1;
    bed.relay.setLimits(limits);
    QWebSocket first, second;
    first.open(bed.deviceUrl());
    // The first link must hold the only slot before the second one asks for it; otherwise either
    // of them could be the one refused.
    QTRY_COMPARE(first.state(), QAbstractSocket::ConnectedState);
    second.open(bed.deviceUrl());
    QTRY_COMPARE(second.state(), QAbstractSocket::UnconnectedState);
    // As sent, not "Invalid close code … detected" turned into 1002.
    QCOMPARE(int(second.closeCode()), Relay::kCloseBusy);
    QCOMPARE(second.closeReason(), QStringLiteral("too many sessions for this agent"));

    // Room for 100 devices per agent takes the first cap out of play. The first link is still open
    // and uses up the single place for its source address, so the third is refused by the other
    // cap, and the reason text tells the two apart.
    limits.maxDevicesPerAgent = 100;
    limits.maxDevicesPerSource = 1;
    limits.loopbackExempt = false;
    bed.relay.setLimits(limits);
    QWebSocket third;
    third.open(bed.deviceUrl());
    QTRY_COMPARE(third.state(), QAbstractSocket::UnconnectedState);
    QCOMPARE(third.closeReason(), QStringLiteral("too many sessions from this address"));
}

void TestAgentHardening::relayBadFrameIsRetryable()
{
    RelayBed bed;
    auto identity = test::makeIdentity();
    QVERIFY(test::pairWith(bed.address, bed.local.agent->openPairing(Role::Admin).code, identity).ok());
    TestDevice device(identity);
    device.connectRelay(bed.address, bed.local.agent->agentKey());
    QTRY_VERIFY(device.ready);
    // One flipped bit in a sealed frame: the agent ends the session, but not as a refusal.
    device.socket().sendBinaryMessage(QByteArray(40, '\x01'));
    QTRY_VERIFY(device.closed);
    // 1008 is the code closeCodes() expects for a device that isn't paired, which is final. A
    // damaged frame says nothing about the pairing, so it must not look the same to the console.
    QVERIFY(device.closeCode != 1008);
    QCOMPARE(device.closeReason, QStringLiteral("frame failed to open"));
}

QTEST_MAIN(TestAgentHardening)
#include "tst_agenthardening.moc"
