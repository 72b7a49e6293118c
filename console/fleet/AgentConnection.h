#pragma once
// The console's one WebSocket link to one agent: opens it (directly at "{address}/v1/ws" or
// through the relay named in a relay address), proves this device, reports the link's state,
// hands every valid message to its owner, and reopens after any loss with a randomised
// exponential back-off. It stops for good when the agent refuses this device or shows another
// key than the one saved at pairing. Relay links can be parked while the console is hidden.
//
// Everything runs on the event loop of the link's thread (the owner's, or the fleet's links
// thread); callbacks are called there. Work that resumes after a wait (a socket event, the end of
// the relay handshake) first checks that its socket is still the current one.

#include "fleet/LiveServer.h"
#include "fleet/SavedServer.h"
#include "protocol/AgentMessage.h"
#include "protocol/Clock.h"
#include "protocol/Schema.h"
#include "protocol/Timers.h"

namespace ph::protocol {
class MessageDecoder;
}

#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWebSocket;
class QSslError;

namespace ph::security {
class DeviceIdentity;
class SealedSession;
} // namespace ph::security

namespace ph::fleet {

// Detail texts the link reports.
namespace linktext {
inline const QString kBadAddress = QStringLiteral("bad address");
inline const QString kNotOnRelay = QStringLiteral("not connected to the relay");
inline const QString kConnectionClosed = QStringLiteral("connection closed");
inline const QString kRevoked = QStringLiteral("This device was revoked on the server.");
inline const QString kRejected = QStringLiteral("The server rejected this device.");
inline const QString kKeyMismatch =
    QStringLiteral("The server presented a different key than when it was paired.");
inline const QString kParkedReason = QStringLiteral("parked");
inline const QString kOutOfOrder = QStringLiteral("The server broke the order of the handshake.");
inline const QString kAuthDeadline = QStringLiteral("The server didn't finish authenticating in time.");
} // namespace linktext

inline constexpr int kCloseParked = 1000;
inline constexpr int kClosePolicy = 1008;
inline constexpr int kCloseAgentAbsent = 4404;
inline constexpr int64_t kMaxBackoffMs = 30'000;
// From opening a socket to the agent's `ready` (the agent's own limit for `auth` is 30 s).
inline constexpr int64_t kAuthDeadlineMs = 30'000;
// Incoming message caps: while the relay handshake waits for hs2, until `ready`, and after it.
// The last is far above the largest message an agent sends.
inline constexpr qint64 kHandshakeMessageLimit = 16 * 1024;
inline constexpr qint64 kPreReadyMessageLimit = 256 * 1024;
inline constexpr qint64 kMessageLimit = 8 * 1024 * 1024;

class AgentConnection final : public QObject {
    Q_OBJECT
public:
    // A frame as it came, once the link is ready: a text frame's text, or a relay frame opened.
    struct Frame {
        QString text;
        QByteArray plain;             // when `text` is empty
        const void *socket = nullptr; // which socket it came on (see handleAfterReady)
    };
    struct Callbacks {
        // Called synchronously from the link's event handling.
        std::function<void(ConnectionState, std::optional<QString>)> onState;
        std::function<void(protocol::AgentMessage &&)> onMessage;
        // When set, frames after `ready` come here undecoded instead of to onMessage: a link on
        // another thread than its owner leaves parsing to the owner, so that the records are
        // made (and freed) on one thread. The owner hands a `hello` or an "unauthorized" error
        // back to handleAfterReady(); every other message is its own to apply.
        std::function<void(Frame &&)> onReadyFrame;
    };
    // What many links share: timers (and so the clock), randomness for the back-off, and the
    // one decoder of the event loop.
    struct Environment {
        Timers *timers = nullptr;
        RandomSource random = systemRandom();
        protocol::MessageDecoder *decoder = nullptr;
        // Called as each frame arrives, before anything else (benchmarks time from here).
        std::function<void()> frameTap;
        // Called with the JSON text of every message written to the socket (tests).
        std::function<void(const std::string &)> outgoingTap;
    };

    AgentConnection(SavedServer server, std::shared_ptr<const security::DeviceIdentity> me,
                    Callbacks callbacks, Environment env, QObject *parent = nullptr);
    ~AgentConnection() override;

    // Replaces the owner's callbacks (the owner may need the connection's address first).
    void setCallbacks(Callbacks callbacks) { m_on = std::move(callbacks); }

    // Clears `stopped` and opens a socket.
    void start();
    // Sets `stopped`, cancels the pending retry, closes the socket and forgets it. Reports nothing.
    void stop();
    // Relay links only: closes the link (1000 "parked") without reporting anything.
    void park();
    // Reopens a parked link silently: the owner hears again at `ready` or on a failure.
    void unpark();
    // Reopens at once a link that is waiting for a retry or still connecting.
    void reconnect();

    // Sends when the link is ready and its socket open; otherwise drops the message silently.
    template <class T> void send(const T &message) { sendText(protocol::encodeMessage(message)); }
    void sendText(const std::string &json);
    void requestHistory(std::string id, std::string range);
    // A message the owner decoded from a Frame that concerns the link itself (a second `hello`,
    // an "unauthorized" error): handled as if decoded here, unless its socket is gone.
    void handleAfterReady(protocol::AgentMessage &&message, const void *socket);
    // Whether a message decoded from a Frame is one for handleAfterReady().
    static bool concernsTheLink(const protocol::AgentMessage &message);
    // Records the wish (it survives reconnections) and sends `logs.follow`.
    void follow(bool on);

    const SavedServer &server() const { return m_server; }
    bool isRelay() const { return m_relay; }
    bool isReady() const { return m_ready; }
    bool isStopped() const { return m_stopped; }
    bool isParked() const { return m_parked; }
    bool isFollowing() const { return m_following; }
    bool hasSocket() const { return m_ws != nullptr; }
    int attempt() const { return m_attempt; }
    // A direct `ws://` link outside loopback and the Tailscale ranges: readable on the way.
    bool isUnencrypted() const;
    // The socket URL this link opens, or empty when the address gives none.
    QString socketUrl() const;

Q_SIGNALS:
    // A socket this link gave up (parked, replaced or stopped) finished closing with this code and
    // reason as this side sent them. Diagnostic only.
    void retiredSocketClosed(int code, const QString &reason);

private:
    void open(bool silent);
    void retry(const QString &reason);
    void report(ConnectionState state, std::optional<QString> detail = std::nullopt);
    void cancelRetry();
    // Forgets the current socket and closes it; its events are ignored from here on.
    void retire(int code, const QString &reason);
    void onSocketClosed(QWebSocket *socket);
    void onSocketError(QWebSocket *socket);
    void onTextFrame(QWebSocket *socket, const QString &text);
    void onBinaryFrame(QWebSocket *socket, const QByteArray &frame);
    void startSecureStep(QWebSocket *socket);
    void abandonHandshake();
    void handleText(std::string_view text);
    void handleDecoded(protocol::Decoded decoded);
    // A message out of the handshake's order: the link closes and is retried.
    void protocolError(const QString &detail);
    void onSslErrors(QWebSocket *socket, const QList<QSslError> &errors);
    void writeText(const std::string &json);

    SavedServer m_server;
    std::shared_ptr<const security::DeviceIdentity> m_me;
    Callbacks m_on;
    Environment m_env;
    bool m_relay = false;
    std::string m_agentKey; // the saved key, as UTF-8 text

    QWebSocket *m_ws = nullptr;
    std::unique_ptr<security::SealedSession> m_session;
    QPointer<QObject> m_handshake; // the relay handshake in progress, if any
    int m_attempt = 0;
    Timers::Id m_timer = 0;
    Timers::Id m_authDeadline = 0;
    // Where the current socket is in the order hello → auth sent → ready.
    enum class Phase { AwaitHello, AuthSent, Ready };
    Phase m_phase = Phase::AwaitHello;
    QString m_socketError; // the socket's own error text, for the detail when it closes
    bool m_stopped = false;
    bool m_ready = false;
    bool m_parked = false;
    bool m_following = false;
};

// The retry delay for a given attempt count and a random draw in [0, 1): uniform in [t/2, t)
// with t = min(30 s, 1 s × 2^attempt).
int64_t backoffDelayMs(int attempt, double random);

} // namespace ph::fleet
