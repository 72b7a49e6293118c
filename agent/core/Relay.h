#pragma once
// The relay: devices connect at /api/relay/device/{agent id}, agents at /api/relay/agent/{agent
// id} after proving they hold that key. Each device connection becomes its own session on its
// agent's link; binary frames are forwarded in order and unchanged both ways. A device whose agent
// is not connected is closed with 4404. Frame contents are never read, kept or logged.

#include "protocol/Result.h"

#include <QHash>
#include <QSet>
#include <QHostAddress>
#include <QObject>
#include <QWebSocketServer>

class QWebSocket;

namespace ph::agent {

class Relay : public QObject {
    Q_OBJECT
public:
    struct Limits {
        // A device session must see its handshake through (two frames from the device, one from
        // the agent) within this time.
        int handshakeTimeoutMs = 15'000;
        // Device sessions of one agent still in their handshake; the oldest gives way.
        int maxUnfinishedPerAgent = 64;
        int maxDevicesPerAgent = 4096;
        // Device sessions from one source address at once.
        int maxDevicesPerSource = 256;
        // Loopback sources are processes on this host (a fleet simulator, a local console).
        bool loopbackExempt = true;
    };
    // The close code of a session refused or dropped for want of room: a code Qt's WebSocket
    // client passes on as sent, so a console retries with the reason as its detail.
    static constexpr int kCloseBusy = 4429;
    static constexpr int kCloseHandshakeTimeout = 4408;

    explicit Relay(QObject *parent = nullptr);
    void setLimits(const Limits &limits) { m_limits = limits; }
    ~Relay() override;

    Result<quint16> listen(const QHostAddress &address, quint16 port);
    quint16 port() const { return m_server.serverPort(); }
    int agentCount() const { return int(m_agents.size()); }
    int deviceCount() const;

private:
    struct AgentLink;
    void onNewConnection();
    void acceptAgent(QWebSocket *ws, const QString &agentId);
    void acceptDevice(QWebSocket *ws, const QString &agentId);
    void onAgentText(AgentLink *link, const QString &text);
    void onAgentBinary(AgentLink *link, const QByteArray &framed);
    void dropAgent(AgentLink *link, int deviceCode, const QString &deviceReason);

    QWebSocketServer m_server;
    QHash<QString, AgentLink *> m_agents; // registered, by agent id
    QSet<AgentLink *> m_links;            // every agent link, registered or not
    QSet<QWebSocket *> m_sockets;         // every accepted socket still alive
    QHash<QString, int> m_devicesBySource;
    Limits m_limits;
    uint64_t m_sessionOrder = 0;
};

} // namespace ph::agent
