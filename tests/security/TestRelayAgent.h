#pragma once
// A relay and the agent behind it, in one in-process WebSocket server on 127.0.0.1: it accepts
// device links at /api/relay/device/<id> and plays the agent's part with the module's own agent
// side, or one scripted fault. Everything it sees is recorded for the test to check.

#include "security/AgentSide.h"

#include "protocol/Base64Url.h"
#include "protocol/MessageDecoder.h"

#include <QHostAddress>
#include <QPointer>
#include <QWebSocket>
#include <QWebSocketServer>

#include <optional>

class TestRelayAgent : public QObject {
public:
    enum class Answer {
        Normal,       // a correct hs2
        Refuse,       // {"t":"refused"}
        RefuseWhy,    // {"t":"refused","why":"x"}
        Silent,       // nothing
        Close,        // close the link with closeCode / closeReason
        OtherAgent,   // a correct hs2, but from another agent key
        OtherAgentGarbage, // another agent key, a 44-character eph and a worthless signature
        WrongContext, // signature over the device's context instead of the agent's
        SwappedEph,   // transcript with the two ephemeral keys swapped
        SwappedKeys,  // transcript with the two long-term keys swapped
        LongEph,      // eph of 44 characters
        NotJson,      // bytes that are not JSON
        WrongTag,     // {"t":"hs9",...}
        TextFirst,    // a text frame {"t":"refused"} first, then a correct hs2
    };

    ph::security::SigningKey key = *ph::security::SigningKey::generate();
    ph::security::SigningKey otherKey = *ph::security::SigningKey::generate();
    Answer answer = Answer::Normal;
    int closeCode = 4404;
    QString closeReason;
    bool sealWelcomeOnHs3 = false; // send a sealed frame the moment hs3 is accepted
    // Pairing through the relay.
    std::string code = "apple-river-stone-cloud-maple-tiger";
    std::string hostname = "relay-host-1";
    std::optional<std::string> pairError; // answer {"type":"error"} with this message ("" for none)
    bool silentOnPair = false;

    // What it saw.
    QString lastPath;
    std::optional<ph::security::Hs1Frame> hs1;
    QList<QByteArray> afterAnswer; // binary frames from the device after the handshake answer
    bool hs3Accepted = false;
    QList<QByteArray> opened; // device frames opened with the agent's session, in order
    int pairRequests = 0;
    bool deviceLinkClosed = false;
    std::optional<ph::security::SealedSession> session;

    TestRelayAgent()
    {
        m_server.listen(QHostAddress::LocalHost, 0);
        connect(&m_server, &QWebSocketServer::newConnection, this, [this] {
            while (QWebSocket *link = m_server.nextPendingConnection())
                accept(link);
        });
    }

    std::string agentId() const { return key.publicKeyText(); }
    QString relayAddress(const std::string &id = {}) const
    {
        return QStringLiteral("relay+ws://127.0.0.1:%1/").arg(m_server.serverPort()) +
               QString::fromStdString(id.empty() ? agentId() : id);
    }
    QString url() const
    {
        return QStringLiteral("ws://127.0.0.1:%1/api/relay/device/").arg(m_server.serverPort()) +
               QString::fromStdString(agentId());
    }
    QWebSocket *deviceLink() const { return m_link; }

    void sendSealed(const QByteArray &plain)
    {
        m_link->sendBinaryMessage(session->seal(plain).value());
    }

private:
    void accept(QWebSocket *link)
    {
        link->setParent(this);
        m_link = link;
        lastPath = link->requestUrl().path();
        m_handshake.emplace(answer == Answer::OtherAgent ? otherKey : key);
        m_step = 0;
        connect(link, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &f) { onFrame(f); });
        connect(link, &QWebSocket::disconnected, this, [this] { deviceLinkClosed = true; });
    }

    static QByteArray b64(const QByteArray &raw)
    {
        const std::string s = ph::protocol::toBase64Url(raw);
        return QByteArray(s.data(), qsizetype(s.size()));
    }

    // hs2 made by hand, for the faults the real agent side never produces.
    QByteArray craftHs2(const ph::security::SigningKey &signer, bool garbage)
    {
        using namespace ph::security;
        const auto devEph = *ph::protocol::fromBase64Url(hs1->eph);
        const auto devKey = *ph::protocol::fromBase64Url(hs1->device);
        const auto eph = *EphemeralKey::generate();
        QByteArray T;
        std::string_view context = kAgentSignContext;
        switch (answer) {
        case Answer::SwappedEph: T = transcriptHash(eph.publicKey(), devEph, devKey, signer.publicKey()); break;
        case Answer::SwappedKeys: T = transcriptHash(devEph, eph.publicKey(), signer.publicKey(), devKey); break;
        case Answer::WrongContext:
            context = kDeviceSignContext;
            T = transcriptHash(devEph, eph.publicKey(), devKey, signer.publicKey());
            break;
        default: T = transcriptHash(devEph, eph.publicKey(), devKey, signer.publicKey()); break;
        }
        Hs2Frame hs2;
        hs2.eph = ph::protocol::toBase64Url(eph.publicKey());
        hs2.agent = signer.publicKeyText();
        hs2.sig = ph::protocol::toBase64Url(signer.sign(signedMessage(context, T)));
        if (answer == Answer::LongEph || garbage)
            hs2.eph += 'A';
        if (garbage)
            hs2.sig = "AAAA";
        return encodeFrame(hs2);
    }

    void onFrame(const QByteArray &frame)
    {
        using namespace ph::security;
        if (m_step == 0) {
            m_step = 1;
            thread_local ph::protocol::MessageDecoder decoder;
            hs1 = decoder.decodeRecordText<Hs1Frame>(std::string_view(frame.constData(), size_t(frame.size())));
            if (!m_handshake->readHs1(frame).ok())
                return;
            switch (answer) {
            case Answer::Normal:
            case Answer::OtherAgent: m_link->sendBinaryMessage(m_handshake->makeHs2().value()); break;
            case Answer::Refuse: m_link->sendBinaryMessage(encodeRefusedFrame()); break;
            case Answer::RefuseWhy: m_link->sendBinaryMessage(QByteArray(R"({"t":"refused","why":"x"})")); break;
            case Answer::Silent: break;
            case Answer::Close: m_link->close(static_cast<QWebSocketProtocol::CloseCode>(closeCode), closeReason); break;
            case Answer::OtherAgentGarbage: m_link->sendBinaryMessage(craftHs2(otherKey, true)); break;
            case Answer::WrongContext:
            case Answer::SwappedEph:
            case Answer::SwappedKeys:
            case Answer::LongEph: m_link->sendBinaryMessage(craftHs2(key, false)); break;
            case Answer::NotJson: m_link->sendBinaryMessage(QByteArray("\xff\xfe not json")); break;
            case Answer::WrongTag:
                m_link->sendBinaryMessage(QByteArray(R"({"t":"hs9","eph":"a","agent":"b","sig":"c"})"));
                break;
            case Answer::TextFirst:
                m_link->sendTextMessage(QStringLiteral(R"({"t":"refused"})"));
                m_link->sendBinaryMessage(m_handshake->makeHs2().value());
                break;
            }
            return;
        }
        afterAnswer.append(frame);
        if (m_step == 1) {
            m_step = 2;
            auto s = m_handshake->readHs3(frame);
            if (!s.ok()) {
                m_link->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("bad hs3"));
                return;
            }
            hs3Accepted = true;
            session.emplace(std::move(s).value());
            if (sealWelcomeOnHs3)
                sendSealed(QByteArray("welcome"));
            return;
        }
        auto plain = session->open(frame);
        if (!plain.ok()) {
            m_link->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("cannot open"));
            return;
        }
        opened.append(plain.value());
        const std::string text = plain.value().toStdString();
        if (auto req = readPairRequest(text); req && text.find("\"pair.request\"") != std::string::npos) {
            ++pairRequests;
            if (silentOnPair)
                return;
            if (pairError) {
                sendSealed(QByteArray::fromStdString(encodePairError(*pairError)));
                return;
            }
            if (!verifyDeviceProof(code, *req)) {
                sendSealed(QByteArray::fromStdString(encodePairError("wrong code")));
                return;
            }
            const std::string agentKeyText = (answer == Answer::OtherAgent ? otherKey : key).publicKeyText();
            sendSealed(QByteArray::fromStdString(
                encodePairResponseRelay(makePairResponse(code, req->deviceKey, agentKeyText, hostname))));
        }
    }

    QWebSocketServer m_server{QStringLiteral("test relay"), QWebSocketServer::NonSecureMode};
    QPointer<QWebSocket> m_link;
    std::optional<ph::security::AgentHandshake> m_handshake;
    int m_step = 0;
};
