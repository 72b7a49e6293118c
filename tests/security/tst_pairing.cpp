// Pairing: codes and proofs, the exchange over HTTP against a real local HTTP server and through
// the in-test relay, invites read and joined.

#include "ManualTimers.h"
#include "TestRelayAgent.h"

#include "security/Pairing.h"

#include <QHttpServer>
#include <QHttpServerRequest>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTest>

using namespace ph::security;
using ph::ManualTimers;
using ph::QtTimers;

namespace {

// Already in normal form: lower case, single hyphens, none at the ends. The test agent computes
// with this one, while the app's side is given kTypedCode.
const std::string kCode = "apple-river-stone-cloud-maple-tiger";
// The same six words as someone might type them, with mixed case, runs of separators and blanks at
// both ends. Pairing succeeds with it only if the code is normalised before the proof is made.
const QString kTypedCode = QStringLiteral("  Apple river__STONE-cloud\tmaple   TIGER ");

// The device name is part of the proof and of the request body, and overHttp compares it
// literally, so change both together.
std::shared_ptr<const DeviceIdentity> newDevice()
{
    return std::make_shared<DeviceIdentity>(*SigningKey::generate(), QStringLiteral("Pulseharbor on Linux"));
}

// A port nothing listens on: bound once, then released.
quint16 closedPort()
{
    // Port 0 lets the system pick a free one. Once the socket is closed a connection there is
    // refused at once, so the tests needn't wait for a timeout.
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

// The agent's pairing endpoint; what it answers is set per case.
struct PairEndpoint {
    // Pair, OkBadProof and OkNoHostname run the real proof check and then alter the reply if
    // needed. The other modes send a fixed reply without looking at the request.
    enum class Mode { Pair, Gone, ErrorJson, ErrorNumber, ErrorEmpty, ErrorNotJson, OkNotJson, OkBadProof, OkNoHostname };
    Mode mode = Mode::Pair;
    SigningKey key = *SigningKey::generate();
    QHttpServer server;
    // listen() returns 0 when it fails, which is why overHttp checks the port before it starts.
    quint16 port = 0;
    QByteArray lastBody;
    QByteArray lastContentType;

    // The route handler captures this, so the endpoint must stay at one address for as long as its
    // server lives.
    PairEndpoint()
    {
        server.route(QStringLiteral("/v1/pair"), QHttpServerRequest::Method::Post,
                     [this](const QHttpServerRequest &req) { return answer(req); });
        port = server.listen(QHostAddress::LocalHost, 0);
    }
    QString address() const { return QStringLiteral("ws://127.0.0.1:%1").arg(port); }

    QHttpServerResponse answer(const QHttpServerRequest &req)
    {
        using S = QHttpServerResponse::StatusCode;
        // Recorded before the mode is looked at, so the request can be checked after failing cases
        // too.
        lastBody = req.body();
        lastContentType = req.value("Content-Type");
        const QByteArray json("application/json");
        switch (mode) {
        case Mode::Gone: return QHttpServerResponse(json, QByteArray("{\"error\":\"gone\"}"), S::Gone);
        case Mode::ErrorJson: return QHttpServerResponse(json, QByteArray("{\"error\":\"disk full\"}"), S::InternalServerError);
        case Mode::ErrorNumber: return QHttpServerResponse(json, QByteArray("{\"error\":42}"), S::BadRequest);
        case Mode::ErrorEmpty: return QHttpServerResponse(json, QByteArray(), S::InternalServerError);
        case Mode::ErrorNotJson: return QHttpServerResponse(json, QByteArray("<html>oops</html>"), S::InternalServerError);
        case Mode::OkNotJson: return QHttpServerResponse(json, QByteArray("paired!"), S::Ok);
        // The three remaining modes leave the switch here and go on to the proof check.
        default: break;
        }
        // The view points into the member lastBody, which outlives the parsing, and not into a
        // temporary returned by the request.
        const auto request = readPairRequest(std::string_view(lastBody.constData(), size_t(lastBody.size())));
        if (!request || !verifyDeviceProof(kCode, *request))
            return QHttpServerResponse(json, QByteArray("{\"error\":\"bad proof\"}"), S::Forbidden);
        PairResponse r = makePairResponse(kCode, request->deviceKey, key.publicKeyText(), "web-1");
        // The proof is made over the right keys but with another code, so the code is the one
        // thing that can give it away.
        if (mode == Mode::OkBadProof)
            r.proof = agentProof("another-code", request->deviceKey, r.agentKey);
        std::string body = encodePairResponseHttp(r);
        // Written by hand to leave the hostname out. Key and proof stay correct, so a refusal can
        // come only from the missing field.
        if (mode == Mode::OkNoHostname)
            body = "{\"v\":1,\"agentKey\":\"" + r.agentKey + "\",\"proof\":\"" + r.proof + "\"}";
        return QHttpServerResponse(json, QByteArray::fromStdString(body), S::Ok);
    }
};

// Empty until the callback has run, which lets a test tell "no answer yet" from "answered with an
// error".
struct Outcome {
    std::optional<ph::Result<PairedAgent>> result;
};

// joinInviteEntry() replaces the address and the code before use; inviteRoundTrip() takes the
// entry as it is and passes an empty group to cover that case.
InviteEntry entry(std::string key, std::string group = "Prod")
{
    return InviteEntry{"ws://10.0.0.5:7655", std::move(key), "db-1", std::move(group), "one-two-three"};
}

// Stands in for the fleet's address normaliser: direct ws:// addresses pass as they are.
std::optional<QString> fakeNormalize(const QString &text)
{
    if (text.startsWith(QLatin1String("ws://")))
        return text;
    return std::nullopt;
}

} // namespace

// QTest keeps column values as QVariant, which needs these enums registered. The macro specialises
// a Qt template and so has to stand outside any namespace.
Q_DECLARE_METATYPE(PairEndpoint::Mode)
Q_DECLARE_METATYPE(TestRelayAgent::Answer)

class PairingTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void codeNormalisation_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("normal");
        QTest::newRow("case and separators") << kTypedCode << QString::fromStdString(kCode);
        // Separators at the edges vanish, while a run of them between two words becomes one
        // hyphen.
        QTest::newRow("edges dropped") << QStringLiteral("--apple__river-- ") << QStringLiteral("apple-river");
        QTest::newRow("line breaks") << QStringLiteral("A\r\nB") << QStringLiteral("a-b");
        // Lower case has to work on Unicode letters and not only on A to Z, though the code
        // travels as UTF-8 bytes in a std::string.
        QTest::newRow("non-ascii") << QStringLiteral("ÄPFEL baum") << QStringLiteral("äpfel-baum");
        // Input with no word in it ends as an empty code, not as a lone hyphen.
        QTest::newRow("only separators") << QStringLiteral(" -_ ") << QString();
    }
    void codeNormalisation()
    {
        QFETCH(QString, typed);
        QFETCH(QString, normal);
        QCOMPARE(QString::fromStdString(normalizePairingCode(typed.toStdString())), normal);
    }

    void wordCount()
    {
        // Words are counted, not separators: the double underscore and the outer blanks add
        // nothing, and text made of separators alone gives 0.
        QCOMPARE(pairingCodeWordCount(kTypedCode.toStdString()), 6);
        QCOMPARE(pairingCodeWordCount("one two"), 2);
        QCOMPARE(pairingCodeWordCount(" - "), 0);
    }

    void proofs()
    {
        const std::string dev = SigningKey::generate()->publicKeyText();
        const std::string agent = SigningKey::generate()->publicKeyText();
        const std::string other = SigningKey::generate()->publicKeyText();
        const std::string p = deviceProof(kCode, dev, "Pulseharbor on Linux");
        // HMAC-SHA-256 yields 32 bytes, which is 43 characters of unpadded base64url.
        QCOMPARE(p.size(), size_t(43));
        QCOMPARE(deviceProof(kTypedCode.toStdString(), dev, "Pulseharbor on Linux"), p);
        // The device name goes into the proof, so a name changed on the way makes the proof fail.
        QVERIFY(deviceProof(kCode, dev, "Pulseharbor on Mac") != p);
        const std::string a = agentProof(kCode, dev, agent);
        // The agent's proof depends on both keys. If either were left out, a party in the middle
        // could put in its own key and still pass on a valid proof.
        QVERIFY(agentProof(kCode, other, agent) != a);
        QVERIFY(agentProof(kCode, dev, other) != a);
        // The two directions must differ, or a server that doesn't know the code could send the
        // device's own proof back as its answer.
        QVERIFY(a != p);
        // The proof is HMAC-SHA-256 keyed by the normal code over the four lines.
        const QByteArray mac = hmacSha256(QByteArray::fromStdString(kCode),
                                          QByteArray::fromStdString("pulseharbor-pair-v1\ndevice\n" + dev + "\nPulseharbor on Linux"));
        QCOMPARE(p, ph::protocol::toBase64Url(mac));
        // The checking side normalises the code as well, so a proof made with kCode passes for the
        // same words in capitals and with blanks. One wrong word is enough to fail it.
        QVERIFY(verifyDeviceProof("APPLE river stone cloud maple tiger", {dev, "Pulseharbor on Linux", p}));
        QVERIFY(!verifyDeviceProof("apple river stone cloud maple lion", {dev, "Pulseharbor on Linux", p}));
    }

    void httpAddress()
    {
        // ws becomes http and wss becomes https. The port is kept, even 443, which is the default
        // for https.
        QCOMPARE(pairingHttpAddress(QStringLiteral("ws://10.0.0.1:7655")), QStringLiteral("http://10.0.0.1:7655/v1/pair"));
        QCOMPARE(pairingHttpAddress(QStringLiteral("wss://h.example:443")), QStringLiteral("https://h.example:443/v1/pair"));
    }

    void overHttp_data()
    {
        QTest::addColumn<PairEndpoint::Mode>("mode");
        QTest::addColumn<QString>("error"); // empty: success
        using M = PairEndpoint::Mode;
        QTest::newRow("success") << M::Pair << QString();
        // The reply carries the error text "gone", yet the user sees the fixed sentence: for
        // status 410 the status wins over the body.
        QTest::newRow("410") << M::Gone << pairing_text::noPairingInProgress();
        QTest::newRow("500 with error") << M::ErrorJson << QStringLiteral("disk full");
        // An error field that isn't a string is still shown, as its JSON value in text form.
        QTest::newRow("400 with numeric error") << M::ErrorNumber << QStringLiteral("42");
        // Without a readable error field the status number is all there is to show, for an empty
        // body as for an HTML page.
        QTest::newRow("500 empty body") << M::ErrorEmpty << QStringLiteral("HTTP 500");
        QTest::newRow("500 not json") << M::ErrorNotJson << QStringLiteral("HTTP 500");
        QTest::newRow("200 not json") << M::OkNotJson << QStringLiteral("The agent sent an unexpected answer.");
        // The proof in this reply is right, so the missing hostname alone has to make the answer
        // unexpected.
        QTest::newRow("200 no hostname") << M::OkNoHostname << QStringLiteral("The agent sent an unexpected answer.");
        QTest::newRow("200 wrong proof") << M::OkBadProof
                                         << QStringLiteral("The server couldn't prove it knows the code. Not pairing.");
    }
    void overHttp()
    {
        QFETCH(PairEndpoint::Mode, mode);
        QFETCH(QString, error);
        PairEndpoint agent;
        agent.mode = mode;
        QVERIFY(agent.port != 0);
        QNetworkAccessManager nam;
        PairingService pairing(&nam);
        const auto device = newDevice();
        Outcome out;
        // Declared after out, so it is destroyed first. As the callback is tied to this object, it
        // can't run later and write to an Outcome that is gone.
        QObject context;
        pairing.pair(agent.address(), kTypedCode, device, &context,
                     [&](ph::Result<PairedAgent> r) { out.result.emplace(std::move(r)); });
        // Client and server share this thread, so the exchange moves on only while this macro runs
        // the event loop. A plain QVERIFY would fail at once.
        QTRY_VERIFY(out.result.has_value());
        // One comparison serves both kinds of row, because error() is expected to be empty on
        // success.
        QCOMPARE(out.result->error(), error);
        if (error.isEmpty()) {
            QCOMPARE(out.result->value().agentKey, agent.key.publicKeyText());
            QCOMPARE(out.result->value().hostname, std::string("web-1"));
        }
        // The body is exactly the four request fields, as JSON.
        QCOMPARE(agent.lastContentType, QByteArray("application/json"));
        const QJsonObject body = QJsonDocument::fromJson(agent.lastBody).object();
        // QJsonObject returns its keys sorted, so the expected list has to be alphabetical.
        // Comparing the whole list also catches an extra field.
        QCOMPARE(body.keys(), (QStringList{QStringLiteral("deviceKey"), QStringLiteral("deviceName"), QStringLiteral("proof"), QStringLiteral("v")}));
        QCOMPARE(body.value(QLatin1String("v")).toInt(), 1);
        QCOMPARE(body.value(QLatin1String("deviceName")).toString(), QStringLiteral("Pulseharbor on Linux"));
    }

    void unreachableAddress()
    {
        QNetworkAccessManager nam;
        PairingService pairing(&nam);
        const QString address = QStringLiteral("ws://127.0.0.1:%1").arg(closedPort());
        Outcome out;
        QObject context;
        pairing.pair(address, kTypedCode, newDevice(), &context,
                     [&](ph::Result<PairedAgent> r) { out.result.emplace(std::move(r)); });
        QTRY_VERIFY(out.result.has_value());
        QCOMPARE(out.result->error(), QStringLiteral("Can't reach ") + address +
                                          QStringLiteral(". Check the address and that this device can reach the server."));
    }

    void throughRelay_data()
    {
        QTest::addColumn<TestRelayAgent::Answer>("answer");
        // A marker is needed because an empty string is a case of its own: the agent refuses and
        // gives no message.
        QTest::addColumn<QString>("pairError"); // "-": the agent pairs; else its error message
        QTest::addColumn<QString>("error");
        // Counts the requests that reached the agent. 0 means that the exchange stopped in the
        // handshake, before the code's proof was sent.
        QTest::addColumn<int>("pairRequests");
        using A = TestRelayAgent::Answer;
        QTest::newRow("success") << A::Normal << QStringLiteral("-") << QString() << 1;
        QTest::newRow("refused in handshake") << A::Refuse << QStringLiteral("-") << pairing_text::noPairingInProgress() << 0;
        // The agent behind the relay is not the one in the address: nothing past the handshake.
        QTest::newRow("key not the address") << A::OtherAgent << QStringLiteral("-")
                                             << QStringLiteral("The server's key doesn't match the address. Not pairing.") << 0;
        // The agent's own words are shown when there are some; the next row covers the general
        // sentence used when there are none.
        QTest::newRow("error answer") << A::Normal << QStringLiteral("Code expired.") << QStringLiteral("Code expired.") << 1;
        QTest::newRow("error without message") << A::Normal << QString() << QStringLiteral("The server refused the pairing.") << 1;
        QTest::newRow("bad signature") << A::WrongContext << QStringLiteral("-")
                                       << QStringLiteral("The server couldn't prove its identity.") << 0;
        QTest::newRow("4404") << A::Close << QStringLiteral("-") << QStringLiteral("The server isn't connected to the relay.") << 0;
    }
    void throughRelay()
    {
        QFETCH(TestRelayAgent::Answer, answer);
        QFETCH(QString, pairError);
        QFETCH(QString, error);
        QFETCH(int, pairRequests);
        TestRelayAgent agent;
        agent.answer = answer;
        if (pairError != QLatin1String("-"))
            agent.pairError = pairError.toStdString();
        QNetworkAccessManager nam;
        // These timers run only when the test fires them, so each outcome here has to come from
        // the exchange itself and not from a timeout.
        ManualTimers timers;
        PairingService pairing(&nam, timers);
        const auto device = newDevice();
        Outcome out;
        QObject context;
        pairing.pair(agent.relayAddress(), kTypedCode, device, &context,
                     [&](ph::Result<PairedAgent> r) { out.result.emplace(std::move(r)); });
        QTRY_VERIFY(out.result.has_value());
        QCOMPARE(out.result->error(), error);
        // Checked in all rows, as even a refused handshake has to say first that it is for pairing
        // and not for a normal session.
        QCOMPARE(agent.hs1->intent, std::string("pair"));
        QCOMPARE(agent.pairRequests, pairRequests);
        if (error.isEmpty()) {
            QCOMPARE(out.result->value().agentKey, agent.agentId());
            QCOMPARE(out.result->value().hostname, std::string("relay-host-1"));
        }
        if (answer == TestRelayAgent::Answer::OtherAgent)
            QCOMPARE(agent.opened.size(), 0); // hs3 went out, the sealed request did not
        // Waited for, because the agent learns of the close only through the event loop, possibly
        // after the callback has run.
        QTRY_VERIFY(agent.deviceLinkClosed); // closed after success and failure alike
        // A timeout left pending would fire after the exchange is over, so ending it must cancel
        // the timer as well.
        QCOMPARE(int(timers.pending()), 0);
    }

    void relayUnreachable()
    {
        QNetworkAccessManager nam;
        PairingService pairing(&nam);
        // A relay address ends in the agent's public key. A real key is generated so that the
        // address is well formed and only the connection can fail.
        const QString address = QStringLiteral("relay+ws://127.0.0.1:%1/").arg(closedPort()) +
                                QString::fromStdString(SigningKey::generate()->publicKeyText());
        Outcome out;
        QObject context;
        pairing.pair(address, kTypedCode, newDevice(), &context,
                     [&](ph::Result<PairedAgent> r) { out.result.emplace(std::move(r)); });
        QTRY_VERIFY(out.result.has_value());
        QCOMPARE(out.result->error(), QStringLiteral("Can't reach the relay. Check your connection."));
    }

    void relayAnswerNeverComes()
    {
        TestRelayAgent agent;
        // The handshake runs as usual and the request arrives, but the agent never replies to it.
        agent.silentOnPair = true;
        QNetworkAccessManager nam;
        ManualTimers timers;
        PairingService pairing(&nam, timers);
        Outcome out;
        QObject context;
        pairing.pair(agent.relayAddress(), kTypedCode, newDevice(), &context,
                     [&](ph::Result<PairedAgent> r) { out.result.emplace(std::move(r)); });
        // Wait for the request before firing anything; otherwise the timeout would hit the
        // handshake instead of the wait for the answer.
        QTRY_COMPARE(agent.pairRequests, 1);
        QVERIFY(!out.result);
        // Exactly one timer may be pending now, the one for the answer. A second would be left
        // over from an earlier step.
        QCOMPARE(int(timers.pending()), 1);
        QCOMPARE(timers.fireAll(), 1);
        // No event loop is run between firing and this check, so the timeout has to deliver its
        // result directly.
        QVERIFY(out.result.has_value());
        QCOMPARE(out.result->error(), QStringLiteral("The server didn't answer through the relay."));
        QTRY_VERIFY(agent.deviceLinkClosed);
    }

    // The dialog that asked is gone: the exchange ends, its link closes, nobody is called.
    void contextGoneMidExchange()
    {
        TestRelayAgent agent;
        agent.silentOnPair = true;
        QNetworkAccessManager nam;
        ManualTimers timers;
        PairingService pairing(&nam, timers);
        bool called = false;
        // On the heap so that it can be deleted in the middle of the exchange, as happens when a
        // dialog is closed.
        auto *context = new QObject;
        pairing.pair(agent.relayAddress(), kTypedCode, newDevice(), context,
                     [&](ph::Result<PairedAgent>) { called = true; });
        QTRY_COMPARE(agent.pairRequests, 1);
        delete context;
        // The link has to close because of the deletion alone: no timer is fired and the agent
        // stays silent.
        QTRY_VERIFY(agent.deviceLinkClosed);
        QCOMPARE(int(timers.pending()), 0);
        // Checked last, after the event loop has run for the close, so that a call made during the
        // clean-up would be noticed.
        QVERIFY(!called);
    }

    void readInvite_data()
    {
        QTest::addColumn<QString>("payload");
        QTest::addColumn<int>("entries"); // -1: damaged
        const std::string key = SigningKey::generate()->publicKeyText();
        auto encode = [](const std::string &json) {
            return QString::fromStdString(ph::protocol::toBase64Url(std::string_view(json)));
        };
        // Builds a JSON array of n equal entries, with a comma before each but the first: n = 2
        // gives [{...},{...}]. The key is a parameter so that a row can pass a malformed one.
        auto list = [&](int n, const std::string &k) {
            std::string json = "[";
            for (int i = 0; i < n; ++i)
                json += (i ? "," : "") + std::string("{\"address\":\"ws://h:1\",\"agentKey\":\"") + k +
                        "\",\"name\":\"n\",\"group\":\"\",\"code\":\"c\"}";
            return json + "]";
        };
        QTest::newRow("one") << encode(list(1, key)) << 1;
        // 100 entries are the most an invite may hold; the next row, with 101, is refused as a
        // whole and not cut short.
        QTest::newRow("hundred") << encode(list(100, key)) << 100;
        QTest::newRow("101") << encode(list(101, key)) << -1;
        QTest::newRow("empty list") << encode("[]") << -1;
        // One character short of the 43 a key has. A bad entry spoils the whole invite, so no
        // partial list comes back.
        QTest::newRow("42-char key") << encode(list(3, key.substr(0, 42))) << -1;
        QTest::newRow("padded") << encode(list(1, key)) + QStringLiteral("==").left((4 - encode(list(1, key)).size() % 4) % 4) << 1;
        QTest::newRow("not base64") << QStringLiteral("@@@@") << -1;
        QTest::newRow("object") << encode("{\"address\":\"x\"}") << -1;
        QTest::newRow("trailing text") << encode(list(1, key) + " x") << -1;
        // The decoded text would be valid if pasted as a value into an object, as in
        // {"a":[...],"z":1}, where it would add a field. It has to be a complete JSON array by
        // itself, so it is refused.
        QTest::newRow("crafted to add fields") << encode(list(1, key) + ",\"z\":1") << -1;
        QTest::newRow("not utf-8") << encode(std::string("[\"\xff\"]")) << -1;
        // The name has 101 characters, which is over the limit; the key is a proper one, so it
        // can't be the cause.
        QTest::newRow("name too long")
            << encode("[{\"address\":\"a\",\"agentKey\":\"" + key + "\",\"name\":\"" + std::string(101, 'n') +
                      "\",\"group\":\"\",\"code\":\"c\"}]")
            << -1;
    }
    void readInvite()
    {
        QFETCH(QString, payload);
        QFETCH(int, entries);
        // The qualified name is needed because this test method has the same name and would hide
        // the function.
        const auto read = ph::security::readInvite(payload);
        // No value becomes -1, which keeps a damaged invite apart from a list with 0 entries.
        QCOMPARE(read ? int(read->size()) : -1, entries);
    }

    void inviteRoundTrip()
    {
        // The second entry has an empty group, which must come back empty: "Servers" is filled in
        // only on joining, not when the invite is read.
        const QList<InviteEntry> entries{entry(SigningKey::generate()->publicKeyText()),
                                         entry(SigningKey::generate()->publicKeyText(), "")};
        QCOMPARE(ph::security::readInvite(encodeInvite(entries)), std::optional(entries));
        QCOMPARE(pairing_text::inviteDamaged(), QStringLiteral("This invite link is damaged or incomplete. Ask for a new one."));
    }

    void joinInviteEntry_data()
    {
        QTest::addColumn<bool>("sameKey");
        QTest::addColumn<QString>("group");
        QTest::addColumn<bool>("usableAddress");
        QTest::addColumn<QString>("error");
        QTest::newRow("joins into Servers") << true << QString() << true << QString();
        QTest::newRow("keeps its group") << true << QStringLiteral("Prod") << true << QString();
        QTest::newRow("other key") << false << QString() << true
                                   << QStringLiteral("This server's key isn't the one in the invite. Not adding it.");
        QTest::newRow("unusable address") << true << QString() << false
                                          << QStringLiteral("The invite has an address this app can't use.");
    }
    void joinInviteEntry()
    {
        QFETCH(bool, sameKey);
        QFETCH(QString, group);
        QFETCH(bool, usableAddress);
        QFETCH(QString, error);
        PairEndpoint agent;
        QNetworkAccessManager nam;
        // The clock is passed in and fixed, so addedAt can be compared exactly below.
        PairingService pairing(&nam, QtTimers::instance(), [] { return int64_t(1'700'000'000'123); });
        // For the "other key" row the endpoint still pairs correctly with a valid proof, so what
        // must stop the join is the comparison with the key in the invite.
        InviteEntry e = entry(sameKey ? agent.key.publicKeyText() : SigningKey::generate()->publicKeyText(),
                              group.toStdString());
        e.address = usableAddress ? agent.address().toStdString() : "tcp://nowhere";
        // The typed form again, so the code from an invite has to be normalised just like one
        // entered by hand.
        e.code = kTypedCode.toStdString();
        std::optional<ph::Result<JoinedServer>> out;
        QObject context;
        pairing.joinInviteEntry(e, newDevice(), fakeNormalize, &context,
                                [&](ph::Result<JoinedServer> r) { out.emplace(std::move(r)); });
        // This holds even for the unusable address, which is known to be bad without any network
        // traffic. Callers can therefore finish their own set-up before the callback runs.
        QVERIFY(!out); // always answered later, never from inside the call
        QTRY_VERIFY(out.has_value());
        QCOMPARE(out->error(), error);
        if (!error.isEmpty())
            return;
        const JoinedServer &s = out->value();
        QCOMPARE(s.agentKey, QString::fromStdString(agent.key.publicKeyText()));
        // The id is the first 12 characters of the key, so joining the same server again gives the
        // same id.
        QCOMPARE(s.id, s.agentKey.left(12));
        // The name comes from the invite; the endpoint reports "web-1" as its hostname, and that
        // must not replace it.
        QCOMPARE(s.name, QStringLiteral("db-1"));
        QCOMPARE(s.address, agent.address());
        // An empty group falls back to "Servers", while a given one such as "Prod" is kept.
        QCOMPARE(s.group, group.isEmpty() ? QStringLiteral("Servers") : group);
        QCOMPARE(s.addedAt, int64_t(1'700'000'000'123));
    }
};

// No window system is needed, but the QCoreApplication this macro creates is, since sockets and
// timers depend on its event loop.
QTEST_GUILESS_MAIN(PairingTest)
#include "tst_pairing.moc"
