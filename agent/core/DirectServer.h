#pragma once
// The direct-mode front door: one TCP port per agent serving POST /v1/pair and upgrading /v1/ws
// to a WebSocket, in plain form or over TLS. One server can front many agents (the fleet
// simulator binds one listening socket per agent and tells them apart by the local port).
//
// Requests are read by our own small reader, not a general HTTP server, so that nothing is read
// that is not wanted: the head is capped, a pairing body is refused by its Content-Length before
// any of it arrives, a chunked body is capped as it arrives, every connection must finish its TLS
// handshake and request within a deadline, and each port holds a bounded number of connections
// that have not yet become a WebSocket (the oldest gives way to a new one).

#include "protocol/Result.h"

#include <QHash>
#include <QHostAddress>
#include <QObject>
#include <QSslConfiguration>
#include <QWebSocketServer>

#include <optional>

namespace ph::agent {

class Agent;

class DirectServer : public QObject {
    Q_OBJECT
public:
    struct Limits {
        qsizetype maxHeadBytes = 8 * 1024;
        qsizetype maxPairBodyBytes = 16 * 1024;
        // From the TCP connection to a complete request (TLS handshake included), and again for
        // the WebSocket upgrade.
        int requestDeadlineMs = 10'000;
        // Per port: connections that are not yet a WebSocket.
        int maxPendingPerPort = 32;
    };

    explicit DirectServer(QObject *parent = nullptr);
    ~DirectServer() override;

    void setLimits(const Limits &limits);
    const Limits &limits() const { return m_limits; }

    // Listens on address:port (0: any free port) for `agent`, over TLS when `tls` is given (it
    // holds the certificate chain and private key); returns the port.
    Result<quint16> listenFor(Agent *agent, const QHostAddress &address, quint16 port,
                              const std::optional<QSslConfiguration> &tls = std::nullopt);
    // Stops listening for `agent` (its open links stay as they are).
    void stopFor(Agent *agent);
    // Connections on every port that have not become a WebSocket yet.
    int pendingCount() const;

private:
    class Listener;
    class Request;
    friend class Listener;
    friend class Request;
    void accept(Listener *listener, qintptr descriptor);
    void requestGone(Request *request);
    void takeWebSockets();
    Agent *agentOn(quint16 localPort) const;

    Limits m_limits;
    QWebSocketServer m_upgrader;
    QHash<quint16, Agent *> m_byPort;
    QHash<Agent *, Listener *> m_listeners;
};

} // namespace ph::agent
