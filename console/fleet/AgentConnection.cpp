#include "fleet/AgentConnection.h"

#include "fleet/Addresses.h"
#include "protocol/MessageDecoder.h"
#include "protocol/Requests.h"
#include "security/DeviceIdentity.h"
#include "security/DirectAuth.h"
#include "security/HandshakeFrames.h"
#include "security/LinkSafety.h"
#include "security/RelayAddress.h"
#include "security/RelayHandshake.h"
#include "security/SealedSession.h"

#include <QSslCertificate>
#include <QSslConfiguration>
#include <QSslError>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <algorithm>

namespace ph::fleet {

namespace {

// A peer that never answers our close frame must not keep a socket alive forever.
constexpr int kRetiredSocketGraceMs = 10'000;

} // namespace

int64_t backoffDelayMs(int attempt, double random)
{
    const int64_t t = attempt >= 5 ? kMaxBackoffMs : std::min<int64_t>(kMaxBackoffMs, int64_t(1000) << attempt);
    const double r = std::clamp(random, 0.0, 1.0);
    const int64_t half = t / 2;
    return std::min<int64_t>(t - 1, half + int64_t(r * double(t - half)));
}

AgentConnection::AgentConnection(SavedServer server, std::shared_ptr<const security::DeviceIdentity> me,
                                 Callbacks callbacks, Environment env, QObject *parent)
    : QObject(parent), m_server(std::move(server)), m_me(std::move(me)), m_on(std::move(callbacks)),
      m_env(std::move(env)), m_relay(isRelayAddress(m_server.address)),
      m_agentKey(m_server.agentKey.toStdString())
{
    Q_ASSERT(m_env.timers && m_env.decoder);
}

AgentConnection::~AgentConnection()
{
    cancelRetry();
    if (m_ws) {
        QWebSocket *ws = m_ws;
        m_ws = nullptr;
        ws->disconnect(this);
        ws->abort();
        ws->deleteLater();
    }
}

QString AgentConnection::socketUrl() const
{
    if (m_relay) {
        const auto relay = security::parseRelayAddress(m_server.address);
        return relay ? relay->url : QString();
    }
    return m_server.address + QStringLiteral("/v1/ws");
}

void AgentConnection::report(ConnectionState state, std::optional<QString> detail)
{
    if (m_on.onState)
        m_on.onState(state, std::move(detail));
}

void AgentConnection::cancelRetry()
{
    if (m_timer) {
        m_env.timers->cancel(m_timer);
        m_timer = 0;
    }
    if (m_authDeadline) {
        m_env.timers->cancel(m_authDeadline);
        m_authDeadline = 0;
    }
}

bool AgentConnection::isUnencrypted() const { return !m_relay && security::isUnencryptedAddress(m_server.address); }

void AgentConnection::start()
{
    m_stopped = false;
    cancelRetry();
    if (m_ws)
        retire(1000, QString());
    open(false);
}

void AgentConnection::stop()
{
    m_stopped = true;
    cancelRetry();
    m_ready = false;
    if (m_ws)
        retire(1000, QString());
}

void AgentConnection::park()
{
    if (m_stopped || m_parked || !m_relay)
        return;
    m_parked = true;
    cancelRetry();
    m_ready = false;
    // Forgotten before it closes, so its close event reports nothing and the server keeps the
    // state it had.
    if (m_ws)
        retire(kCloseParked, linktext::kParkedReason);
    m_session.reset();
}

void AgentConnection::unpark()
{
    if (!m_parked)
        return;
    m_parked = false;
    if (m_stopped)
        return;
    m_attempt = 0;
    open(true);
}

void AgentConnection::reconnect()
{
    if (m_stopped || m_parked || m_ready)
        return;
    cancelRetry();
    m_attempt = 0;
    if (m_ws)
        retire(1000, QString());
    open(false);
}

void AgentConnection::open(bool silent)
{
    m_timer = 0;
    m_ready = false;
    if (!silent)
        report(ConnectionState::Connecting);
    m_session.reset();
    abandonHandshake();

    const QUrl url(socketUrl(), QUrl::StrictMode);
    const QString scheme = url.scheme();
    if (!url.isValid() || url.host().isEmpty() ||
        (scheme != QLatin1String("ws") && scheme != QLatin1String("wss"))) {
        retry(linktext::kBadAddress);
        return;
    }

    auto *ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, this);
    m_ws = ws;
    m_phase = Phase::AwaitHello;
    m_socketError.clear();
    // Small until the agent has proven itself; a relay link starts smaller still, for hs2.
    const qint64 limit = m_relay ? kHandshakeMessageLimit : kPreReadyMessageLimit;
    ws->setMaxAllowedIncomingMessageSize(limit);
    ws->setMaxAllowedIncomingFrameSize(limit);
    if (m_authDeadline)
        m_env.timers->cancel(m_authDeadline);
    m_authDeadline = m_env.timers->start(kAuthDeadlineMs, [this, ws] {
        m_authDeadline = 0;
        if (ws != m_ws || m_ready)
            return;
        retire(1000, QString());
        m_session.reset();
        retry(linktext::kAuthDeadline);
    });
    connect(ws, &QWebSocket::sslErrors, this, [this, ws](const QList<QSslError> &errors) { onSslErrors(ws, errors); });
    connect(ws, &QWebSocket::disconnected, this, [this, ws] { onSocketClosed(ws); });
    connect(ws, qOverload<QAbstractSocket::SocketError>(&QWebSocket::error), this,
            [this, ws](QAbstractSocket::SocketError) { onSocketError(ws); });
    if (m_relay) {
        connect(ws, &QWebSocket::connected, this, [this, ws] { startSecureStep(ws); });
        connect(ws, &QWebSocket::binaryMessageReceived, this,
                [this, ws](const QByteArray &frame) { onBinaryFrame(ws, frame); });
    } else {
        connect(ws, &QWebSocket::textMessageReceived, this,
                [this, ws](const QString &text) { onTextFrame(ws, text); });
    }
    ws->open(url);
}

void AgentConnection::retry(const QString &reason)
{
    if (m_stopped)
        return;
    report(ConnectionState::Offline, reason);
    const int64_t delay = backoffDelayMs(m_attempt, m_env.random());
    if (m_attempt < 1'000'000)
        ++m_attempt;
    cancelRetry();
    m_timer = m_env.timers->start(delay, [this] { open(false); });
}

void AgentConnection::abandonHandshake()
{
    if (m_handshake)
        m_handshake->deleteLater();
    m_handshake.clear();
}

void AgentConnection::retire(int code, const QString &reason)
{
    abandonHandshake();
    QWebSocket *ws = m_ws;
    m_ws = nullptr;
    if (!ws)
        return;
    ws->disconnect(this);
    if (ws->state() == QAbstractSocket::UnconnectedState) {
        ws->deleteLater();
        return;
    }
    connect(ws, &QWebSocket::disconnected, this, [this, ws] {
        Q_EMIT retiredSocketClosed(ws->closeCode(), ws->closeReason());
        ws->deleteLater();
    });
    QTimer::singleShot(kRetiredSocketGraceMs, ws, [ws] {
        ws->abort();
        ws->deleteLater();
    });
    if (ws->state() == QAbstractSocket::ConnectedState)
        ws->close(QWebSocketProtocol::CloseCode(code), reason);
    else
        ws->abort();
}

void AgentConnection::onSocketClosed(QWebSocket *ws)
{
    if (ws != m_ws)
        return;
    if (m_authDeadline) {
        m_env.timers->cancel(m_authDeadline);
        m_authDeadline = 0;
    }
    abandonHandshake();
    m_ws = nullptr;
    m_ready = false;
    m_session.reset();
    const int code = ws->closeCode();
    const QString reason = ws->closeReason();
    // A refused or reset socket may report `disconnected` before its error signal.
    if (m_socketError.isEmpty() && ws->error() != QAbstractSocket::UnknownSocketError)
        m_socketError = ws->errorString();
    ws->disconnect(this);
    ws->deleteLater();

    if (code == kClosePolicy) {
        m_stopped = true;
        cancelRetry();
        report(ConnectionState::Unauthorized,
               reason == QLatin1String("device revoked") ? linktext::kRevoked : linktext::kRejected);
        return;
    }
    if (code == kCloseAgentAbsent)
        retry(linktext::kNotOnRelay);
    else if (!reason.isEmpty())
        retry(reason);
    else
        retry(m_socketError.isEmpty() ? linktext::kConnectionClosed : m_socketError);
}

void AgentConnection::onSocketError(QWebSocket *ws)
{
    // Kept for the detail: "connection refused" says more than "connection closed".
    if (ws == m_ws)
        m_socketError = ws->errorString();
    // Most failures end in `disconnected`; a few (an unusable scheme, some TLS failures) only
    // raise an error. Look again once the socket has settled.
    QTimer::singleShot(0, this, [this, ws = QPointer<QWebSocket>(ws)] {
        if (ws && ws == m_ws && ws->state() == QAbstractSocket::UnconnectedState)
            onSocketClosed(ws);
    });
}

void AgentConnection::onTextFrame(QWebSocket *ws, const QString &text)
{
    if (m_env.frameTap)
        m_env.frameTap();
    if (ws != m_ws)
        return;
    if (m_phase == Phase::Ready && m_on.onReadyFrame) {
        m_on.onReadyFrame(Frame{text, {}, ws});
        return;
    }
    handleDecoded(m_env.decoder->receive(QStringView(text), m_server.id));
}

void AgentConnection::onBinaryFrame(QWebSocket *ws, const QByteArray &frame)
{
    if (m_env.frameTap)
        m_env.frameTap();
    if (ws != m_ws || !m_session)
        return; // frames before the handshake finished belong to the handshake
    auto plain = m_session->open(frame);
    if (!plain.ok()) {
        // A frame that does not open ends the link; the close leads to a retry.
        ws->close(QWebSocketProtocol::CloseCodeProtocolError, QString());
        return;
    }
    if (m_phase == Phase::Ready && m_on.onReadyFrame) {
        m_on.onReadyFrame(Frame{{}, std::move(plain.value()), ws});
        return;
    }
    handleText(std::string_view(plain.value().constData(), size_t(plain.value().size())));
}

void AgentConnection::startSecureStep(QWebSocket *ws)
{
    if (ws != m_ws)
        return;
    abandonHandshake();
    m_handshake = security::runRelayHandshake(
        ws, m_me, std::string(security::kIntentConnect), m_agentKey, *m_env.timers,
        [this, ws = QPointer<QWebSocket>(ws)](security::HandshakeResult result) {
            if (!ws || ws != m_ws)
                return; // the link was replaced or stopped meanwhile: the session is dropped
            m_handshake.clear();
            if (result.ok()) {
                // From here every binary frame is opened with the session, the very next one
                // included. The agent has proven its key: `ready` may come at once.
                m_session = std::move(result.session);
                ws->setMaxAllowedIncomingMessageSize(kPreReadyMessageLimit);
                ws->setMaxAllowedIncomingFrameSize(kPreReadyMessageLimit);
                return;
            }
            switch (result.kind) {
            case security::HandshakeFailureKind::NotPaired:
                m_stopped = true;
                cancelRetry();
                report(ConnectionState::Unauthorized, result.message);
                break;
            case security::HandshakeFailureKind::KeyMismatch:
                m_stopped = true;
                cancelRetry();
                report(ConnectionState::KeyMismatch, result.message);
                break;
            case security::HandshakeFailureKind::Failed:
                break; // the close below leads to a retry with this reason
            }
            if (ws->state() == QAbstractSocket::ConnectedState)
                ws->close(QWebSocketProtocol::CloseCodeNormal, result.message);
            else
                onSocketClosed(ws);
        });
}

void AgentConnection::protocolError(const QString &detail)
{
    if (!m_ws)
        return;
    retire(1002, QString());
    m_ready = false;
    m_session.reset();
    retry(detail);
}

void AgentConnection::onSslErrors(QWebSocket *ws, const QList<QSslError> &errors)
{
    if (ws != m_ws || m_server.tlsPin.isEmpty())
        return; // the system's trust decides: the socket fails and the error is the detail
    // A pinned self-signed certificate: only its trust may fail, and its key must be the pinned one.
    const QSslCertificate cert = ws->sslConfiguration().peerCertificate();
    const std::string pin = security::tlsKeyPin(cert.toDer());
    if (pin.empty() || QString::fromStdString(pin) != m_server.tlsPin) {
        m_stopped = true;
        cancelRetry();
        report(ConnectionState::KeyMismatch, linktext::kKeyMismatch);
        retire(1000, QString());
        return;
    }
    if (!security::onlyPinnableSslErrors(errors))
        return; // expired, revoked, …: the socket fails with that error
    ws->ignoreSslErrors(errors);
}

void AgentConnection::handleText(std::string_view text) { handleDecoded(m_env.decoder->receive(text, m_server.id)); }

bool AgentConnection::concernsTheLink(const protocol::AgentMessage &message)
{
    if (message.as<protocol::HelloMessage>())
        return true;
    const auto *error = message.as<protocol::ErrorMessage>();
    return error && error->code == "unauthorized";
}

void AgentConnection::handleAfterReady(protocol::AgentMessage &&message, const void *socket)
{
    if (socket != m_ws || m_phase != Phase::Ready)
        return; // the socket it came on is gone, and with it what the message was about
    protocol::Decoded decoded;
    decoded.message = std::move(message);
    handleDecoded(std::move(decoded));
}

void AgentConnection::handleDecoded(protocol::Decoded decoded)
{
    if (!decoded)
        return;
    protocol::AgentMessage &message = decoded.message;

    if (const auto *hello = message.as<protocol::HelloMessage>()) {
        // One hello per socket, before anything else: a second would have this device sign a
        // nonce of the sender's choosing.
        if (m_phase != Phase::AwaitHello) {
            protocolError(linktext::kOutOfOrder);
            return;
        }
        const security::HelloAnswer answer = security::answerHello(*hello, m_agentKey, *m_me);
        if (answer.keyMismatch) {
            m_stopped = true;
            cancelRetry();
            report(ConnectionState::KeyMismatch, linktext::kKeyMismatch);
            if (m_ws)
                m_ws->close(QWebSocketProtocol::CloseCodeNormal, QString());
            return;
        }
        if (!answer.auth) {
            // Signing failed; nothing sensible can be sent. The close leads to a retry.
            if (m_ws)
                m_ws->close(QWebSocketProtocol::CloseCodeNormal, answer.error);
            return;
        }
        // Written directly: send() refuses everything before `ready`.
        m_phase = Phase::AuthSent;
        writeText(protocol::encodeMessage(*answer.auth));
        return;
    }
    if (m_phase != Phase::Ready) {
        // Before `ready` only the handshake's own messages count. On a relay link the handshake
        // has proven the agent, so `ready` may come without a hello.
        const bool mayBeReady = m_phase == Phase::AuthSent || (m_relay && m_session);
        if (const auto *error = message.as<protocol::ErrorMessage>();
            error && error->code == "unauthorized" && mayBeReady) {
            m_stopped = true;
            cancelRetry();
            // The socket is left for the agent to close.
            report(ConnectionState::Unauthorized, QString::fromStdString(error->message));
            return;
        }
        if (!message.as<protocol::ReadyMessage>() || !mayBeReady) {
            protocolError(linktext::kOutOfOrder);
            return;
        }
    }
    if (const auto *error = message.as<protocol::ErrorMessage>(); error && error->code == "unauthorized") {
        m_stopped = true;
        cancelRetry();
        report(ConnectionState::Unauthorized, QString::fromStdString(error->message));
        return;
    }
    if (message.as<protocol::ReadyMessage>() && m_phase != Phase::Ready) {
        m_phase = Phase::Ready;
        if (m_authDeadline) {
            m_env.timers->cancel(m_authDeadline);
            m_authDeadline = 0;
        }
        if (m_ws) {
            m_ws->setMaxAllowedIncomingMessageSize(kMessageLimit);
            m_ws->setMaxAllowedIncomingFrameSize(kMessageLimit);
        }
        m_ready = true;
        m_attempt = 0;
        report(ConnectionState::Online);
        if (m_following)
            send(protocol::LogsFollowRequest{true});
    }
    if (m_on.onMessage)
        m_on.onMessage(std::move(message));
}

void AgentConnection::writeText(const std::string &json)
{
    QWebSocket *ws = m_ws;
    if (!ws || ws->state() != QAbstractSocket::ConnectedState)
        return;
    if (m_relay && !m_session)
        return;
    if (m_env.outgoingTap)
        m_env.outgoingTap(json);
    if (m_relay) {
        if (!m_session)
            return;
        auto sealed = m_session->seal(QByteArrayView(json.data(), qsizetype(json.size())));
        if (!sealed.ok()) {
            // The send counter is spent: the link must end rather than reuse a nonce.
            ws->close(QWebSocketProtocol::CloseCodeNormal, QString());
            return;
        }
        ws->sendBinaryMessage(sealed.value());
    } else {
        ws->sendTextMessage(QString::fromUtf8(json.data(), qsizetype(json.size())));
    }
}

void AgentConnection::sendText(const std::string &json)
{
    if (!m_ready)
        return;
    writeText(json);
}

void AgentConnection::requestHistory(std::string id, std::string range)
{
    send(protocol::HistoryGetRequest{std::move(id), std::move(range)});
}

void AgentConnection::follow(bool on)
{
    m_following = on;
    send(protocol::LogsFollowRequest{on});
}

} // namespace ph::fleet
