#pragma once
// The device side of the relay handshake: hs1 out, hs2 in (checked in a fixed order, the key
// comparison before any cryptography), hs3 out, then a SealedSession. DeviceHandshake is the pure
// state machine over frames; runRelayHandshake() drives it over an open WebSocket.

#include "DeviceIdentity.h"
#include "SealedSession.h"
#include "protocol/Timers.h"

#include <QByteArray>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWebSocket;

namespace ph::security {

enum class HandshakeFailureKind {
    NotPaired,   // the agent answered {"t":"refused"}
    KeyMismatch, // hs2.agent is not the expected key
    Failed,      // anything else: the connection closes and retries
};

// Failure texts of the handshake.
QString handshakeNotPairedText();    // "This device isn't paired with the server."
QString handshakeUnexpectedText();   // not a valid hs2 (also: not UTF-8 JSON)
QString handshakeMalformedText();    // a key that is not 32 bytes, or an all-zero shared secret
QString handshakeBadSignatureText(); // hs2.sig does not verify

struct HandshakeResult {
    // Set on success.
    std::unique_ptr<SealedSession> session;
    std::string agentKey; // hs2.agent, as received
    // Set on failure.
    HandshakeFailureKind kind = HandshakeFailureKind::Failed;
    QString message;

    bool ok() const { return session != nullptr; }
    static HandshakeResult failure(HandshakeFailureKind kind, QString message);
};

class DeviceHandshake {
public:
    // `intent` is "connect" or "pair"; `expectedAgentKey` is the saved key for connect, none for pair.
    DeviceHandshake(std::shared_ptr<const DeviceIdentity> identity, std::string intent,
                    std::optional<std::string> expectedAgentKey);

    // Makes the ephemeral key pair; the hs1 frame to send, or a failure.
    Result<QByteArray> makeHs1();

    struct Answer {
        HandshakeResult result;
        QByteArray hs3; // the frame to send before using the session (on success)
    };
    // Runs every check on the agent's answer and, when all pass, makes hs3 and the session.
    Answer readAnswer(QByteArrayView frame);

private:
    std::shared_ptr<const DeviceIdentity> m_identity;
    std::string m_intent;
    std::optional<std::string> m_expected;
    std::optional<EphemeralKey> m_eph;
};

// Runs the handshake on an open link: sends hs1, waits up to kRelayWaitMs for the answer (text
// frames ignored), sends hs3 and hands back the session. `done` runs once, on the link's thread;
// a frame handler installed inside `done` sees the agent's first sealed frame. Destroying the
// returned object (or the link) abandons the handshake without calling `done`.
QPointer<QObject> runRelayHandshake(QWebSocket *link, std::shared_ptr<const DeviceIdentity> identity,
                                    std::string intent, std::optional<std::string> expectedAgentKey, Timers &timers,
                                    std::function<void(HandshakeResult)> done);

} // namespace ph::security
