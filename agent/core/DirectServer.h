#pragma once
// The direct-mode front door: one HTTP server that serves POST /v1/pair and upgrades /v1/ws to a
// WebSocket, for one agent or for many (the fleet simulator binds one listening socket per agent
// and tells them apart by the local port).

#include <QAbstractHttpServer>
#include <QHash>
#include <QHostAddress>

#include "protocol/Result.h"

class QTcpServer;

namespace ph::agent {

class Agent;

class DirectServer : public QAbstractHttpServer {
    Q_OBJECT
public:
    explicit DirectServer(QObject *parent = nullptr);
    ~DirectServer() override;

    // Listens on address:port (0: any free port) for `agent`; returns the port.
    Result<quint16> listenFor(Agent *agent, const QHostAddress &address, quint16 port);
    // Stops listening for `agent` (its open links stay as they are).
    void stopFor(Agent *agent);

protected:
    bool handleRequest(const QHttpServerRequest &request, QTcpSocket *socket) override;
    void missingHandler(const QHttpServerRequest &request, QTcpSocket *socket) override;

private:
    void takeWebSockets();
    Agent *agentOn(quint16 localPort) const;

    QHash<quint16, Agent *> m_byPort;
    QHash<Agent *, QTcpServer *> m_servers;
};

} // namespace ph::agent
