/*
 * Accepts WebSocket connections, sorts them by path into agents and devices, and passes binary
 * frames between them under per-link session numbers. An agent becomes reachable once its
 * signature over a fresh nonce checks out; until then a device asking for it is turned away.
 * Session state lives in the agent's link, and the socket callbacks share it through the map of
 * registered agents. Device callbacks therefore look the link up again each time and compare its
 * socket, because the link may have been deleted or replaced since they were connected.
 */
#include "Relay.h"

#include "Faults.h"
#include "RelayWire.h"

#include "protocol/Base64Url.h"
#include "security/Crypto.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QPointer>
#include <QTimer>
#include <QWebSocket>

namespace ph::agent {

Q_LOGGING_CATEGORY(lcRelay, "pulseharbor.relay")

namespace {

constexpr qint64 kDeviceFrameLimit = 1024 * 1024;
// The extra 4 bytes leave room for the session number in front of a 16 MiB payload.
constexpr qint64 kAgentFrameLimit = 16 * 1024 * 1024 + 4;
constexpr int kRegisterTimeoutMs = 10000;

// An id is the agent's 32-byte public key in unpadded base64url: 256 bits at 6 bits a character
// round up to 43 characters. The length test comes first, so other sizes are rejected without
// decoding.
bool isAgentId(const QString &id)
{
    if (id.size() != 43)
        return false;
    const std::string s = id.toStdString();
    const auto bytes = protocol::fromBase64Url(s);
    return protocol::isBase64UrlText(s) && bytes && bytes->size() == 32;
}

QString controlText(const QJsonObject &o) { return QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)); }

} // namespace

// One agent connection and its sessions. It is created unregistered in acceptAgent and owned by
// `m_links`; dropAgent frees it when the socket disconnects, or the relay's destructor does.
struct Relay::AgentLink {
    QWebSocket *ws = nullptr;
    QString id;
    QString nonce;
    bool registered = false;
    // Counts per link, so two links can both have a session 1; a session number means something
    // only together with its link.
    uint32_t nextSid = 1;
    QHash<uint32_t, QPointer<QWebSocket>> devices;
    // How far each session's handshake got, by frames seen; gone once it is through.
    struct Progress {
        int fromDevice = 0;
        int fromAgent = 0;
        // Relay-wide opening order; the smallest value marks the oldest session when one has to
        // give way.
        uint64_t order = 0;
    };
    QHash<uint32_t, Progress> unfinished;
    // Counts one frame and ends the handshake at two from the device and one from the agent.
    // Device, agent, device gives 1/0, 1/1, 2/1, and the entry is erased on the third frame.
    // Sessions without an entry are ignored, so later traffic costs only a lookup.
    void advance(uint32_t sid, bool fromDevice)
    {
        auto it = unfinished.find(sid);
        if (it == unfinished.end())
            return;
        ++(fromDevice ? it->fromDevice : it->fromAgent);
        if (it->fromDevice >= 2 && it->fromAgent >= 1)
            unfinished.erase(it);
    }
};

Relay::Relay(QObject *parent)
    : QObject(parent), m_server(QStringLiteral("pulseharbor-relay"), QWebSocketServer::NonSecureMode)
{
    connect(&m_server, &QWebSocketServer::newConnection, this, &Relay::onNewConnection);
}

Relay::~Relay()
{
    // Sockets outlive this object's members while they are torn down: cut them loose first.
    for (QWebSocket *s : std::as_const(m_sockets))
        s->disconnect(this);
    // `m_links` also holds links that have not registered or were replaced, which `m_agents` does
    // not.
    qDeleteAll(m_links);
}

Result<quint16> Relay::listen(const QHostAddress &address, quint16 port)
{
    if (!m_server.listen(address, port))
        return fail(QStringLiteral("cannot listen on %1:%2: %3").arg(address.toString()).arg(port).arg(m_server.errorString()));
    // Reports the port actually bound, which differs from the argument when that is 0 and the
    // system picks one.
    return m_server.serverPort();
}

int Relay::deviceCount() const
{
    int n = 0;
    for (const AgentLink *l : m_agents)
        n += int(l->devices.size());
    return n;
}

void Relay::onNewConnection()
{
    while (QWebSocket *ws = m_server.nextPendingConnection()) {
        const QString path = ws->requestUrl().path();
        const QString agentPrefix = QLatin1String(relaywire::kAgentPathPrefix);
        const QString devicePrefix = QLatin1String(relaywire::kDevicePathPrefix);
        // Deletion is deferred to the event loop, so the other `disconnected` handlers still run
        // on a live socket.
        connect(ws, &QWebSocket::disconnected, ws, &QObject::deleteLater);
        m_sockets.insert(ws);
        connect(ws, &QObject::destroyed, this, [this, ws] { m_sockets.remove(ws); });
        if (path.startsWith(agentPrefix))
            acceptAgent(ws, path.mid(agentPrefix.size()));
        else if (path.startsWith(devicePrefix))
            acceptDevice(ws, path.mid(devicePrefix.size()));
        else
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown path"));
    }
}

void Relay::acceptDevice(QWebSocket *ws, const QString &agentId)
{
    ws->setMaxAllowedIncomingMessageSize(kDeviceFrameLimit);
    ws->setMaxAllowedIncomingFrameSize(kDeviceFrameLimit);
    AgentLink *link = m_agents.value(agentId, nullptr);
    if (!link) {
        ws->close(QWebSocketProtocol::CloseCode(relaywire::kNotConnected), QStringLiteral("agent not connected"));
        return;
    }
    const QHostAddress peer = ws->peerAddress();
    const QString source = peer.toString();
    // Tested before this socket is counted: with a limit of 256, the 257th concurrent session from
    // an address is refused.
    if (!(m_limits.loopbackExempt && peer.isLoopback()) &&
        m_devicesBySource.value(source) >= m_limits.maxDevicesPerSource) {
        ws->close(QWebSocketProtocol::CloseCode(kCloseBusy), QStringLiteral("too many sessions from this address"));
        return;
    }
    if (link->devices.size() >= m_limits.maxDevicesPerAgent) {
        ws->close(QWebSocketProtocol::CloseCode(kCloseBusy), QStringLiteral("too many sessions for this agent"));
        return;
    }
    if (link->unfinished.size() >= m_limits.maxUnfinishedPerAgent) {
        // Sessions that never finish their handshake must not keep real consoles out.
        auto oldest = link->unfinished.cbegin();
        for (auto it = link->unfinished.cbegin(); it != link->unfinished.cend(); ++it)
            if (it->order < oldest->order)
                oldest = it;
        const uint32_t victim = oldest.key();
        // Frees the handshake slot at once. The `devices` entry stays until the socket
        // disconnects, and that handler then tells the agent the session has closed.
        link->unfinished.remove(victim);
        if (const QPointer<QWebSocket> d = link->devices.value(victim))
            d->close(QWebSocketProtocol::CloseCode(kCloseBusy), QStringLiteral("too many sessions in their handshake"));
    }
    // Counted only after the refusals above, so each increment is paired with the decrement on
    // destruction. The address is captured by value because the socket can't be asked for it by
    // then. Erasing at zero keeps the table from growing with every address seen.
    m_devicesBySource[source] += 1;
    connect(ws, &QObject::destroyed, this, [this, source] {
        if (--m_devicesBySource[source] <= 0)
            m_devicesBySource.remove(source);
    });
    const uint32_t sid = link->nextSid++;
    link->devices.insert(sid, ws);
    link->unfinished.insert(sid, {0, 0, m_sessionOrder++});
    // A double holds every 32-bit session number exactly.
    link->ws->sendTextMessage(controlText({{QStringLiteral("t"), QStringLiteral("open")}, {QStringLiteral("sid"), double(sid)}}));
    QPointer<QWebSocket> agentWs = link->ws;
    // Device frames go to its agent exactly as they came, behind the session number.
    connect(ws, &QWebSocket::binaryMessageReceived, this, [this, agentId, agentWs, sid](const QByteArray &payload) {
        if (!agentWs)
            return;
        // After a reconnect the same agent id leads to a new link, whose session 5 is a different
        // device from the old link's session 5. Comparing sockets keeps the old session from
        // advancing the new one.
        if (AgentLink *l = m_agents.value(agentId, nullptr); l && l->ws == agentWs.data())
            l->advance(sid, true);
        agentWs->sendBinaryMessage(relaywire::frame(sid, payload));
    });
    // With `ws` as context the timer dies with the socket, so the captured pointer is valid
    // whenever this runs.
    QTimer::singleShot(m_limits.handshakeTimeoutMs, ws, [this, agentId, agentWs, sid, ws] {
        AgentLink *l = m_agents.value(agentId, nullptr);
        if (l && l->ws == agentWs.data() && l->unfinished.contains(sid))
            ws->close(QWebSocketProtocol::CloseCode(kCloseHandshakeTimeout), QStringLiteral("handshake timed out"));
    });
    // Text frames have no meaning on a relay link and are dropped unread.
    connect(ws, &QWebSocket::disconnected, this, [this, agentId, agentWs, sid] {
        AgentLink *l = m_agents.value(agentId, nullptr);
        if (!l || l->ws != agentWs.data())
            return;
        l->unfinished.remove(sid);
        // The removal fails when the agent itself closed the session, since onAgentText has
        // already taken the entry; no `closed` is then echoed back.
        if (l->devices.remove(sid) && agentWs)
            agentWs->sendTextMessage(controlText({{QStringLiteral("t"), QStringLiteral("closed")}, {QStringLiteral("sid"), double(sid)}}));
    });
}

void Relay::acceptAgent(QWebSocket *ws, const QString &agentId)
{
    if (!isAgentId(agentId)) {
        ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("not an agent id"));
        return;
    }
    ws->setMaxAllowedIncomingMessageSize(kAgentFrameLimit);
    ws->setMaxAllowedIncomingFrameSize(kAgentFrameLimit);
    auto *link = new AgentLink;
    m_links.insert(link);
    link->ws = ws;
    link->id = agentId;
    // A new nonce for each link ties the signature to this connection; one made for an earlier
    // link does not verify here.
    link->nonce = QString::fromStdString(protocol::toBase64Url(security::randomBytes(32)));
    connect(ws, &QWebSocket::textMessageReceived, this, [this, link](const QString &t) { onAgentText(link, t); });
    connect(ws, &QWebSocket::binaryMessageReceived, this, [this, link](const QByteArray &b) { onAgentBinary(link, b); });
    connect(ws, &QWebSocket::disconnected, this, [this, link] {
        dropAgent(link, relaywire::kNotConnected, QStringLiteral("agent disconnected"));
    });
    QTimer::singleShot(kRegisterTimeoutMs, ws, [this, agentId, ws] {
        // Only the socket is touched here: its link may already be gone.
        const AgentLink *registered = m_agents.value(agentId, nullptr);
        if (!registered || registered->ws != ws)
            ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("no registration"));
    });
    ws->sendTextMessage(controlText({{QStringLiteral("t"), QStringLiteral("challenge")}, {QStringLiteral("nonce"), link->nonce}}));
}

void Relay::onAgentText(AgentLink *link, const QString &text)
{
    if (text.size() > 4096)
        return;
    // Text that is not a JSON object yields an empty object, so `t` is empty and the message is
    // ignored.
    const QJsonObject o = QJsonDocument::fromJson(text.toUtf8()).object();
    const QString t = o.value(QLatin1String("t")).toString();
    if (!link->registered) {
        if (t != QLatin1String("register"))
            return;
        const auto sig = protocol::fromBase64Url(o.value(QLatin1String("sig")).toString().toStdString());
        const auto key = protocol::fromBase64Url(link->id.toStdString());
        // The id is itself the key to verify with, so no list of known agents is needed.
        // Undecodable base64 is refused in the same way as a wrong signature.
        if (!sig || !key || !security::ed25519Verify(*key, relaywire::registerText(link->nonce, link->id), *sig)) {
            qCInfo(lcRelay).noquote() << "agent failed to prove its key" << link->id;
            link->ws->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("registration refused"));
            return;
        }
        if (AgentLink *old = m_agents.value(link->id, nullptr)) {
            // The newest link of an agent wins (the old one is usually a dead connection).
            m_agents.remove(old->id);
            old->ws->close(QWebSocketProtocol::CloseCode(relaywire::kReplaced), QStringLiteral("replaced by a newer link"));
            for (const auto &d : std::as_const(old->devices))
                if (d)
                    d->close(QWebSocketProtocol::CloseCode(relaywire::kNotConnected), QStringLiteral("agent reconnected"));
            old->devices.clear();
        }
        link->registered = true;
        m_agents.insert(link->id, link);
        qCInfo(lcRelay).noquote() << "agent connected" << link->id;
        link->ws->sendTextMessage(controlText({{QStringLiteral("t"), QStringLiteral("registered")}}));
        return;
    }
    if (t == QLatin1String("close")) {
        const uint32_t sid = uint32_t(o.value(QLatin1String("sid")).toDouble());
        // Taken out before closing, so the device's disconnect handler finds nothing to report to
        // the agent.
        const QPointer<QWebSocket> d = link->devices.take(sid);
        link->unfinished.remove(sid);
        // A missing code becomes 1000, as does one that may not be sent in a close frame.
        int code = o.value(QLatin1String("code")).toInt(1000);
        if (!isSendableCloseCode(code))
            code = 1000;
        if (d)
            d->close(QWebSocketProtocol::CloseCode(code), o.value(QLatin1String("reason")).toString().left(120));
    }
}

// Forwards one frame to the device its first four bytes name: 00 00 00 07 followed by a payload
// sends just the payload to session 7. Frames before registration, shorter than four bytes or for
// an unknown session are dropped, and the link stays open.
void Relay::onAgentBinary(AgentLink *link, const QByteArray &framed)
{
    if (!link->registered)
        return;
    const auto sid = relaywire::sidOf(framed);
    if (!sid)
        return;
    const QPointer<QWebSocket> d = link->devices.value(*sid);
    if (d) {
        link->advance(*sid, false);
        d->sendBinaryMessage(framed.mid(4));
    }
}

// Ends a link and frees it; `link` must not be used afterwards. Unregistering comes first, so
// device disconnect handlers no longer find this link and can't change `devices` during the loop
// below. A replaced link fails the comparison, which keeps its successor registered.
void Relay::dropAgent(AgentLink *link, int deviceCode, const QString &deviceReason)
{
    if (m_agents.value(link->id) == link) {
        m_agents.remove(link->id);
        qCInfo(lcRelay).noquote() << "agent disconnected" << link->id;
    }
    for (const auto &d : std::as_const(link->devices))
        if (d)
            d->close(QWebSocketProtocol::CloseCode(deviceCode), deviceReason);
    m_links.remove(link);
    delete link;
}

} // namespace ph::agent
