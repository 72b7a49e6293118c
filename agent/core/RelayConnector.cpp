/*
 * Keeps one WebSocket open to the relay and carries many device sessions over it, reconnecting
 * with growing waits while started. Text messages steer: a challenge is answered with a signature,
 * and open and closed create and remove channels. Binary frames are routed by sid to a channel,
 * which completes the handshake and then either answers one pairing request or becomes a RelayLink
 * handed to the agent. The agent owns the link and the connector owns the channel, so whichever
 * goes first detaches from the other. Closing a channel deletes it, so no code may touch it
 * afterwards.
 */
#include "RelayConnector.h"

#include "Agent.h"
#include "RelayWire.h"

#include "protocol/Base64Url.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QRandomGenerator>

#include <algorithm>

namespace ph::agent {

Q_LOGGING_CATEGORY(lcRelayLink, "pulseharbor.agent.relay")

struct RelayConnector::Channel {
    // A normal session goes Hs1, Hs3, Session; a pairing goes Hs1, Hs3, Pairing, Paired and does
    // not reach Session. In the last three stages `session` is filled, which onBinary relies on.
    enum class Stage { Hs1, Hs3, Pairing, Paired, Session };
    uint32_t sid = 0;
    Stage stage = Stage::Hs1;
    std::optional<security::AgentHandshake> handshake;
    std::optional<security::SealedSession> session;
    std::string deviceKey;
    std::string intent;
    RelayLink *link = nullptr; // owned by the agent's session once connected
    uint64_t order = 0;
    QTimer deadline; // runs until the handshake is done
    bool unfinished() const { return stage != Stage::Session; }
};

namespace {

QString controlText(const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

} // namespace

RelayConnector::RelayConnector(Agent *agent, QUrl relay, QObject *parent)
    : QObject(parent), m_agent(agent), m_relay(std::move(relay))
{
    // 1 MiB of device frame plus the 4-byte sid in front of it.
    m_ws.setMaxAllowedIncomingMessageSize(1024 * 1024 + 4);
    m_ws.setMaxAllowedIncomingFrameSize(1024 * 1024 + 4);
    // The back-off starts over once the socket opens, before registration is complete.
    connect(&m_ws, &QWebSocket::connected, this, [this] { m_attempt = 0; });
    connect(&m_ws, &QWebSocket::textMessageReceived, this, &RelayConnector::onText);
    connect(&m_ws, &QWebSocket::binaryMessageReceived, this, &RelayConnector::onBinary);
    connect(&m_ws, &QWebSocket::disconnected, this, &RelayConnector::onDisconnected);
    m_retry.setSingleShot(true);
    connect(&m_retry, &QTimer::timeout, this, &RelayConnector::connectNow);
}

RelayConnector::~RelayConnector()
{
    m_running = false;
    // m_channels is declared after m_ws and so destroyed before it; a late disconnected signal
    // must not reach onDisconnected then.
    m_ws.disconnect(this);
    // keys() returns a copy, so dropChannel can remove entries while the loop runs.
    for (uint32_t sid : m_channels.keys())
        dropChannel(sid);
}

void RelayConnector::start()
{
    m_running = true;
    connectNow();
}

void RelayConnector::stop()
{
    // Cleared before the socket closes, so that the disconnected signal does not schedule a
    // reconnect.
    m_running = false;
    m_retry.stop();
    m_ws.close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("agent stopping"));
    for (uint32_t sid : m_channels.keys())
        dropChannel(sid);
    m_registered = false;
}

QString RelayConnector::pairingAddress() const
{
    const QString scheme = m_relay.scheme() == QLatin1String("wss") ? QStringLiteral("relay+wss://") : QStringLiteral("relay+ws://");
    QString host = m_relay.host();
    // QUrl::host() gives an IPv6 address without brackets, so they are put back: host ::1 with
    // port 7700 ends as [::1]:7700.
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    if (m_relay.port() > 0)
        host += QLatin1Char(':') + QString::number(m_relay.port());
    return scheme + host + QLatin1Char('/') + QString::fromStdString(m_agent->agentKey());
}

void RelayConnector::connectNow()
{
    // A start() while the old socket is still closing does nothing here; onDisconnected then finds
    // m_running set and schedules the connection.
    if (!m_running || m_ws.state() != QAbstractSocket::UnconnectedState)
        return;
    QUrl url = m_relay;
    url.setPath(QLatin1String(relaywire::kAgentPathPrefix) + QString::fromStdString(m_agent->agentKey()));
    m_ws.open(url);
}

void RelayConnector::scheduleReconnect()
{
    if (!m_running)
        return;
    // 1 s doubling to 30 s, drawn from the upper half so a fleet does not come back in step.
    const int ceiling = std::min(30000, 1000 << std::min(m_attempt, 5));
    ++m_attempt;
    // The first wait is 500 to 1000 ms. From the sixth attempt on, 1000 << 5 = 32000 is cut to
    // 30000, giving 15 to 30 s. Capping the shift at 5 also keeps it from overflowing as m_attempt
    // grows.
    m_retry.start(ceiling / 2 + int(QRandomGenerator::global()->bounded(ceiling / 2 + 1)));
}

void RelayConnector::onDisconnected()
{
    // Remembered before the reset, so that lost is emitted only for a link that had registered;
    // failed attempts in between stay silent. Channels are dropped first, so listeners of lost see
    // no sessions left.
    const bool was = m_registered;
    m_registered = false;
    for (uint32_t sid : m_channels.keys())
        dropChannel(sid);
    if (was)
        Q_EMIT lost(m_ws.closeReason().isEmpty() ? QStringLiteral("relay link closed") : m_ws.closeReason());
    scheduleReconnect();
}

void RelayConnector::onText(const QString &text)
{
    // Text that is not a JSON object gives an empty object, matches no type below and is ignored.
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString t = o.value(QLatin1String("t")).toString();
    if (t == QLatin1String("challenge")) {
        const QString nonce = o.value(QLatin1String("nonce")).toString();
        const QString id = QString::fromStdString(m_agent->agentKey());
        // The signature covers this challenge's nonce, so it has to be made anew for each
        // connection.
        const QByteArray sig = m_agent->signingKey().sign(relaywire::registerText(nonce, id));
        m_ws.sendTextMessage(controlText({{QStringLiteral("t"), QStringLiteral("register")},
                                          {QStringLiteral("sig"), QString::fromStdString(protocol::toBase64Url(sig))}}));
    } else if (t == QLatin1String("registered")) {
        m_registered = true;
        Q_EMIT registered();
    } else if (t == QLatin1String("open")) {
        openChannel(uint32_t(o.value(QLatin1String("sid")).toDouble()));
    } else if (t == QLatin1String("closed")) {
        // The relay already knows this session is gone, so the channel is dropped without sending
        // a close message.
        dropChannel(uint32_t(o.value(QLatin1String("sid")).toDouble()));
    }
}

int RelayConnector::unfinishedCount() const
{
    return int(std::count_if(m_channels.begin(), m_channels.end(), [](const Channel *c) { return c->unfinished(); }));
}

void RelayConnector::openChannel(uint32_t sid)
{
    // A repeated open for a live sid must not replace the channel and lose its keys.
    if (m_channels.contains(sid))
        return;
    // Finished sessions do not count. With the default limit of 64, the next open drops one and
    // brings the count back to 64.
    if (unfinishedCount() >= m_limits.maxUnfinished) {
        // Sessions that never finish their handshake must not keep real consoles out.
        const Channel *oldest = nullptr;
        for (const Channel *c : std::as_const(m_channels))
            if (c->unfinished() && (!oldest || c->order < oldest->order))
                oldest = c;
        if (oldest) {
            qCInfo(lcRelayLink) << "too many relay sessions in their handshake; dropping the oldest";
            closeChannel(oldest->sid, kCloseBusy, QStringLiteral("too many sessions in their handshake"));
        }
    }
    auto *c = new Channel;
    c->sid = sid;
    // QHash has no order of its own, so this number is what tells the oldest channel.
    c->order = m_opened++;
    c->handshake.emplace(m_agent->signingKey());
    c->deadline.setSingleShot(true);
    // Captures the sid, not the pointer, because the channel may be gone when the queued call
    // runs.
    QObject::connect(&c->deadline, &QTimer::timeout, this, [this, sid] {
        // Not from inside the timer's own signal: closing deletes the channel and its timer.
        QMetaObject::invokeMethod(
            this, [this, sid] { closeChannel(sid, kCloseProtocol, QStringLiteral("handshake timed out")); },
            Qt::QueuedConnection);
    });
    c->deadline.start(m_limits.handshakeTimeoutMs);
    m_channels.insert(sid, c);
}

void RelayConnector::onBinary(const QByteArray &framed)
{
    const auto sid = relaywire::sidOf(framed);
    if (!sid)
        return;
    Channel *c = m_channels.value(*sid, nullptr);
    // Frames for a channel already dropped here can still arrive; they are ignored.
    if (!c)
        return;
    const QByteArray payload = framed.mid(4);
    if (c->stage == Channel::Stage::Hs1 || c->stage == Channel::Stage::Hs3) {
        // This may delete the channel, so nothing after it may use c.
        handleHandshake(*c, payload);
        return;
    }
    auto opened = c->session->open(payload);
    if (!opened) {
        // A frame that does not open ends the session; counters would never line up again.
        closeChannel(*sid, kCloseProtocol, QStringLiteral("frame failed to open"));
        return;
    }
    const QByteArray text = opened.value();
    if (c->stage == Channel::Stage::Pairing) {
        const std::string answer = m_agent->pairOverRelay(std::string_view(text.constData(), size_t(text.size())),
                                                          c->deviceKey, RelayLink::peerText(*sid));
        // Only the first message is taken as a pairing request. Later frames are still opened, but
        // their text is discarded. The deadline keeps running, so it ends the channel if nothing
        // else does.
        c->stage = Channel::Stage::Paired;
        auto sealed = c->session->seal(QByteArrayView(answer.data(), qsizetype(answer.size())));
        if (sealed)
            sendFrame(*sid, sealed.value());
        return;
    }
    // The link is null once the agent has destroyed it. The call comes last because the handler
    // may close the session and delete c.
    if (c->stage == Channel::Stage::Session && c->link && c->link->onText)
        c->link->onText(std::string_view(text.constData(), size_t(text.size())));
}

void RelayConnector::handleHandshake(Channel &c, const QByteArray &payload)
{
    // Copied because closeChannel deletes c, which is also why each call to it below is followed
    // by a return.
    const uint32_t sid = c.sid;
    if (c.stage == Channel::Stage::Hs1) {
        auto hello = c.handshake->readHs1(payload);
        if (!hello) {
            closeChannel(sid, kCloseProtocol, QStringLiteral("bad handshake"));
            return;
        }
        c.deviceKey = hello->deviceKey;
        c.intent = hello->intent;
        // An unknown device may pair only while pairing is open; any intent other than pairing
        // needs a device key that is already paired.
        const bool accepted = c.intent == security::kIntentPair ? m_agent->isPairing() : m_agent->isPaired(c.deviceKey);
        if (!accepted) {
            sendFrame(sid, security::encodeRefusedFrame());
            // 1008 only for a device this agent does not know; a pairing that is not open is not
            // a refusal of the device.
            if (c.intent == security::kIntentPair)
                closeChannel(sid, kCloseProtocol, QStringLiteral("no pairing in progress"));
            else
                closeChannel(sid, kCloseUnknownDevice, QStringLiteral("device not paired"));
            return;
        }
        auto hs2 = c.handshake->makeHs2();
        if (!hs2) {
            closeChannel(sid, 1011, QStringLiteral("handshake failed"));
            return;
        }
        c.stage = Channel::Stage::Hs3;
        sendFrame(sid, hs2.value());
        return;
    }
    auto session = c.handshake->readHs3(payload);
    if (!session) {
        closeChannel(sid, kCloseProtocol, QStringLiteral("handshake failed"));
        return;
    }
    c.session.emplace(std::move(session).value());
    c.handshake.reset();
    if (c.intent == security::kIntentPair) {
        c.stage = Channel::Stage::Pairing;
        return;
    }
    c.stage = Channel::Stage::Session;
    c.deadline.stop();
    auto link = std::make_unique<RelayLink>(this, sid);
    // Stage, timer and link are all set before the agent gets the link, since it may send or close
    // from within the call.
    c.link = link.get();
    m_agent->acceptAuthenticated(std::move(link), c.deviceKey);
}

void RelayConnector::sendFrame(uint32_t sid, const QByteArray &payload)
{
    // Without a connected socket the frame is dropped, not queued.
    if (m_ws.state() == QAbstractSocket::ConnectedState)
        m_ws.sendBinaryMessage(relaywire::frame(sid, payload));
}

void RelayConnector::closeChannel(uint32_t sid, int code, const QString &reason)
{
    if (m_ws.state() == QAbstractSocket::ConnectedState)
        m_ws.sendTextMessage(controlText({{QStringLiteral("t"), QStringLiteral("close")},
                                          {QStringLiteral("sid"), double(sid)},
                                          {QStringLiteral("code"), code},
                                          {QStringLiteral("reason"), reason}}));
    dropChannel(sid);
}

void RelayConnector::dropChannel(uint32_t sid)
{
    // Taken out of the map before onClosed runs, so a nested call for the same sid finds nothing
    // and cannot delete twice.
    Channel *c = m_channels.take(sid);
    if (!c)
        return;
    if (RelayLink *link = c->link) {
        // Detached before the callback, so the link can be closed or destroyed inside onClosed
        // without reaching back to this channel.
        link->m_open = false;
        link->m_connector = nullptr;
        if (link->onClosed)
            link->onClosed();
    }
    delete c;
}

// ---- RelayLink --------------------------------------------------------------------------------------

RelayLink::RelayLink(RelayConnector *connector, uint32_t sid) : m_connector(connector), m_sid(sid) {}

RelayLink::~RelayLink()
{
    // The channel outlives its link here; clearing the pointer makes onBinary discard further text
    // instead of calling a destroyed object.
    if (m_connector)
        if (auto *c = m_connector->m_channels.value(m_sid, nullptr); c && c->link == this)
            c->link = nullptr;
}

void RelayLink::sendText(const std::string &text)
{
    if (!m_open || !m_connector)
        return;
    auto *c = m_connector->m_channels.value(m_sid, nullptr);
    if (!c || !c->session)
        return;
    auto sealed = c->session->seal(QByteArrayView(text.data(), qsizetype(text.size())));
    // A message that cannot be sealed is not sent and ends the session.
    if (!sealed) {
        m_connector->closeChannel(m_sid, 1011, QStringLiteral("session exhausted"));
        return;
    }
    m_connector->sendFrame(m_sid, sealed.value());
}

void RelayLink::close(int code, const QString &reason)
{
    // dropChannel clears m_open, so a second close does nothing.
    if (m_open && m_connector)
        m_connector->closeChannel(m_sid, code, reason);
}

bool RelayLink::isOpen() const { return m_open && m_connector; }

QString RelayLink::peerText(uint32_t sid) { return QStringLiteral("relay session %1").arg(sid); }

QString RelayLink::peer() const { return peerText(m_sid); }

} // namespace ph::agent
