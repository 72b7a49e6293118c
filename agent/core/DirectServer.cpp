#include "DirectServer.h"

#include "Agent.h"

#include <QHttpServerRequest>
#include <QHttpServerResponder>
#include <QLoggingCategory>
#include <QTcpServer>
#include <QTcpSocket>
#include <QWebSocket>

namespace ph::agent {

Q_LOGGING_CATEGORY(lcDirect, "pulseharbor.agent.direct")

DirectServer::DirectServer(QObject *parent) : QAbstractHttpServer(parent)
{
    connect(this, &QAbstractHttpServer::newWebSocketConnection, this, &DirectServer::takeWebSockets);
}

DirectServer::~DirectServer() = default;

Result<quint16> DirectServer::listenFor(Agent *agent, const QHostAddress &address, quint16 port)
{
    auto *server = new QTcpServer(this);
    // Enough pending connections for a console that opens many links at once.
    server->setListenBacklogSize(128);
    if (!server->listen(address, port)) {
        const QString why = server->errorString();
        delete server;
        return fail(QStringLiteral("cannot listen on %1:%2: %3").arg(address.toString()).arg(port).arg(why));
    }
    bind(server);
    m_byPort.insert(server->serverPort(), agent);
    m_servers.insert(agent, server);
    return server->serverPort();
}

void DirectServer::stopFor(Agent *agent)
{
    if (QTcpServer *server = m_servers.take(agent)) {
        m_byPort.remove(server->serverPort());
        server->close();
        server->deleteLater();
    }
}

Agent *DirectServer::agentOn(quint16 localPort) const { return m_byPort.value(localPort, nullptr); }

void DirectServer::takeWebSockets()
{
    while (hasPendingWebSocketConnections()) {
        std::unique_ptr<QWebSocket> ws = nextPendingWebSocketConnection();
        if (!ws)
            continue;
        Agent *agent = agentOn(ws->localPort());
        if (!agent || ws->requestUrl().path() != QLatin1String("/v1/ws")) {
            // Not our endpoint: close politely and let the socket go.
            QWebSocket *raw = ws.release();
            QObject::connect(raw, &QWebSocket::disconnected, raw, &QObject::deleteLater);
            raw->close(QWebSocketProtocol::CloseCodePolicyViolated, QStringLiteral("unknown path"));
            continue;
        }
        agent->acceptDirect(std::move(ws));
    }
}

bool DirectServer::handleRequest(const QHttpServerRequest &request, QTcpSocket *socket)
{
    // Qt 6.4 hands a WebSocket upgrade to newWebSocketConnection only when the request is claimed
    // here; takeWebSockets() then checks the path.
    if (request.value(QByteArrayLiteral("upgrade")).compare(QByteArrayLiteral("websocket"), Qt::CaseInsensitive) == 0)
        return true;
    if (request.url().path() != QLatin1String("/v1/pair"))
        return false;
    auto responder = makeResponder(request, socket);
    Agent *agent = agentOn(socket->localPort());
    if (!agent) {
        responder.write(QByteArrayLiteral("{\"error\":\"no agent here\"}"), QByteArrayLiteral("application/json"),
                        QHttpServerResponder::StatusCode::NotFound);
        return true;
    }
    if (request.method() != QHttpServerRequest::Method::Post) {
        responder.write(QByteArrayLiteral("{\"error\":\"use POST\"}"), QByteArrayLiteral("application/json"),
                        QHttpServerResponder::StatusCode::MethodNotAllowed);
        return true;
    }
    const HttpAnswer answer = agent->pairOverHttp(request.body());
    responder.write(QByteArray::fromStdString(answer.body), QByteArrayLiteral("application/json"),
                    QHttpServerResponder::StatusCode(answer.status));
    return true;
}

void DirectServer::missingHandler(const QHttpServerRequest &request, QTcpSocket *socket)
{
    makeResponder(request, socket)
        .write(QByteArrayLiteral("{\"error\":\"not found\"}"), QByteArrayLiteral("application/json"),
               QHttpServerResponder::StatusCode::NotFound);
}

} // namespace ph::agent
