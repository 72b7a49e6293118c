/*
 * Plays the device's end of a link, so that tests can drive an agent and then ask what came back.
 * Direct text frames and opened relay frames meet in one private handler, which stores the text
 * before it answers a hello or notes that the link is ready. The query methods decode the stored
 * texts afresh on each call, so a test can poll them while the event loop delivers more. Pairing
 * stands apart: it registers an identity with the agent, and a device built on that identity
 * connects afterwards.
 */
#pragma once
// A console device for tests: a real WebSocket client that authenticates with the security
// module's device side (hello/auth on a direct link, the relay handshake through a relay), and
// records every message it receives as text, in order.

#include "protocol/MessageDecoder.h"
#include "security/DeviceIdentity.h"
#include "security/DirectAuth.h"
#include "security/Pairing.h"
#include "security/RelayAddress.h"
#include "security/RelayHandshake.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QSignalSpy>
#include <QTest>
#include <QWebSocket>

#include <memory>
#include <string>
#include <vector>

namespace ph::test {

inline std::shared_ptr<const security::DeviceIdentity> makeIdentity(const QString &name = QStringLiteral("Test device"))
{
    return std::make_shared<const security::DeviceIdentity>(*security::SigningKey::generate(), name);
}

class TestDevice : public QObject {
public:
    // The handlers are connected before either connect method opens the socket, so no early
    // message is missed. The mode is checked per frame, because it is chosen only later.
    explicit TestDevice(std::shared_ptr<const security::DeviceIdentity> identity) : m_identity(std::move(identity))
    {
        m_socket.setParent(this);
        QObject::connect(&m_socket, &QWebSocket::textMessageReceived, this, [this](const QString &t) {
            if (!m_relay)
                onText(t.toStdString());
        });
        QObject::connect(&m_socket, &QWebSocket::binaryMessageReceived, this, [this](const QByteArray &b) {
            // Until the handshake has produced a session there is nothing to open a binary frame
            // with, so it is ignored and not counted as a failure.
            if (!m_relay || !m_session)
                return;
            auto opened = m_session->open(b);
            if (!opened) {
                // A frame that does not open is dropped but counted, so a test can require that
                // none was lost.
                m_openFailures++;
                return;
            }
            onText(opened.value().toStdString());
        });
        QObject::connect(&m_socket, &QWebSocket::disconnected, this, [this] {
            // The close code and reason are copied out so that tests can read them after waiting
            // for this flag.
            closed = true;
            closeCode = int(m_socket.closeCode());
            closeReason = m_socket.closeReason();
        });
    }

    const security::DeviceIdentity &identity() const { return *m_identity; }
    std::string key() const { return m_identity->publicKey(); }

    // Direct link to ws://host:port; answers hello for `agentKey`.
    void connectDirect(const QString &address, std::string agentKey)
    {
        m_agentKey = std::move(agentKey);
        m_socket.open(QUrl(address + QStringLiteral("/v1/ws")));
    }

    // Through the relay named in a relay+ws:// address.
    void connectRelay(const QString &relayAddress, std::string agentKey)
    {
        // Set before the socket opens, so that text frames during the handshake are not recorded
        // as agent messages.
        m_relay = true;
        m_agentKey = std::move(agentKey);
        const auto parsed = security::parseRelayAddress(relayAddress);
        // QVERIFY only returns from this method: the test is marked failed, the socket stays
        // unopened and the caller runs on.
        QVERIFY(parsed.has_value());
        QObject::connect(&m_socket, &QWebSocket::connected, this, [this] {
            m_handshake = security::runRelayHandshake(&m_socket, m_identity, "connect", m_agentKey,
                                                      ph::QtTimers::instance(), [this](security::HandshakeResult r) {
                                                          if (!r.ok()) {
                                                              handshakeError = r.message;
                                                              return;
                                                          }
                                                          // From here on binary frames can be opened and
                                                          // send() can seal.
                                                          m_session = std::move(r.session);
                                                      });
        });
        m_socket.open(QUrl(parsed->url));
    }

    void send(const std::string &text)
    {
        // Sealing uses m_session, so on a relay link callers wait for ready before they send.
        if (m_relay) {
            auto sealed = m_session->seal(QByteArrayView(text.data(), qsizetype(text.size())));
            QVERIFY(sealed.ok());
            m_socket.sendBinaryMessage(sealed.value());
        } else {
            m_socket.sendTextMessage(QString::fromStdString(text));
        }
    }
    template <class T> void request(const T &r) { send(protocol::encodeMessage(r)); }
    // Skips both the encoder and the sealing, so broken text can be put on a direct link.
    void sendRawText(const QString &text) { m_socket.sendTextMessage(text); }
    void close() { m_socket.close(); }
    QWebSocket &socket() { return m_socket; }

    // Messages of one type, decoded (and so validated) with the console's decoder.
    template <class T> std::vector<T> all() const
    {
        std::vector<T> out;
        protocol::MessageDecoder d;
        // Texts that do not decode are skipped here, though they stay in the list.
        for (const auto &t : texts)
            if (auto m = d.decode(t); m && m.message.as<T>())
                out.push_back(*m.message.as<T>());
        return out;
    }
    template <class T> std::optional<T> last() const
    {
        auto v = all<T>();
        return v.empty() ? std::nullopt : std::optional<T>(v.back());
    }
    // Counts by wire name, such as "history"; undecodable texts do not count.
    int count(std::string_view type) const
    {
        protocol::MessageDecoder d;
        int n = 0;
        for (const auto &t : texts)
            if (auto m = d.decode(t); m && m.message.kind() == type)
                ++n;
        return n;
    }
    // The error or done answering `id`, if one arrived.
    std::optional<protocol::ErrorMessage> errorFor(const std::string &id) const
    {
        // The id is optional, and an error without one never equals the id asked for.
        for (const auto &e : all<protocol::ErrorMessage>())
            if (e.id == id)
                return e;
        return std::nullopt;
    }
    bool doneFor(const std::string &id) const
    {
        for (const auto &d : all<protocol::DoneMessage>())
            if (d.id == id)
                return true;
        return false;
    }

    std::vector<std::string> texts; // every message received, in order
    bool ready = false;
    bool closed = false;
    bool sawHello = false;
    bool keyMismatch = false;
    int closeCode = 0;
    QString closeReason;
    QString handshakeError;
    int m_openFailures = 0;

private:
    // The text is stored before the decoding result is looked at, so tests can inspect messages
    // the decoder refuses.
    void onText(std::string text)
    {
        protocol::MessageDecoder d;
        const auto m = d.decode(text);
        texts.push_back(text);
        if (!m)
            return;
        if (const auto *hello = m.message.as<protocol::HelloMessage>()) {
            sawHello = true;
            const auto answer = security::answerHello(*hello, m_agentKey, *m_identity);
            // The agent showed another key than expected, so the device hangs up without sending
            // its auth.
            if (answer.keyMismatch) {
                keyMismatch = true;
                m_socket.close();
                return;
            }
            if (answer.auth)
                send(protocol::encodeMessage(*answer.auth));
        } else if (m.message.as<protocol::ReadyMessage>()) {
            ready = true;
        }
    }

    std::shared_ptr<const security::DeviceIdentity> m_identity;
    QWebSocket m_socket;
    std::string m_agentKey;
    bool m_relay = false;
    QPointer<QObject> m_handshake;
    std::unique_ptr<security::SealedSession> m_session;
};

// Pairs `identity` with the agent at `address` (ws://… or relay+ws://…) using `code`.
inline Result<security::PairedAgent> pairWith(const QString &address, const QString &code,
                                             std::shared_ptr<const security::DeviceIdentity> identity)
{
    // The call is made synchronous by running the event loop until the callback fills outcome. The
    // callback holds a reference to that local, so it must not run after this function returns.
    QNetworkAccessManager network;
    security::PairingService pairing(&network);
    std::optional<Result<security::PairedAgent>> outcome;
    QObject context;
    pairing.pair(address, code, std::move(identity), &context,
                 [&](Result<security::PairedAgent> r) { outcome.emplace(std::move(r)); });
    (void)QTest::qWaitFor([&] { return outcome.has_value(); }, 20000);
    // Twenty seconds without an answer become an ordinary error result, so callers have one
    // failure path to check.
    if (!outcome)
        return fail(QStringLiteral("pairing did not finish"));
    return std::move(*outcome);
}

} // namespace ph::test
