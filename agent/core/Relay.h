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
    explicit Relay(QObject *parent = nullptr);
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
};

} // namespace ph::agent
