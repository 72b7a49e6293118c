/*
 * Accepts connections on one port per agent and turns each into a WebSocket link or a single JSON
 * answer. A Listener hands the raw descriptor to accept(), which wraps it in a plain or TLS socket
 * and a Request held in that listener's pending list. The Request peeks at the head and routes it:
 * the WebSocket path passes the socket to m_upgrader with its bytes unread, while the pairing path
 * reads the body and relays the agent's answer. Upgraded links come back through takeWebSockets(),
 * which finds the agent by local port. A Request leaves the pending list through requestGone(),
 * called from both upgrade() and finish().
 */
#include "DirectServer.h"

#include "Agent.h"
#include "HttpIntake.h"

#include <QLoggingCategory>
#include <QPointer>
#include <QSslSocket>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTimer>
#include <QWebSocket>

#include <deque>
#include <optional>

namespace ph::agent {

Q_LOGGING_CATEGORY(lcDirect, "pulseharbor.agent.direct")

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200: return "OK";
    case 400: return "Bad Request";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Content Too Large";
    case 426: return "Upgrade Required";
    case 429: return "Too Many Requests";
    case 431: return "Request Header Fields Too Large";
    default: return "Error";
    }
}

// The message goes in unescaped, so it must hold no quotes, backslashes or control characters.
QByteArray errorJson(const char *message)
{
    return QByteArrayLiteral("{\"error\":\"") + message + QByteArrayLiteral("\"}");
}

} // namespace

// ---- one listening socket ------------------------------------------------------------------------

class DirectServer::Listener : public QTcpServer {
public:
    Listener(DirectServer *owner, Agent *agent, std::optional<QSslConfiguration> tls)
        : QTcpServer(owner), m_owner(owner), m_agent(agent), m_tls(std::move(tls))
    {
    }
    Agent *agent() const { return m_agent; }
    const std::optional<QSslConfiguration> &tls() const { return m_tls; }
    std::deque<Request *> &pending() { return m_pending; }

protected:
    void incomingConnection(qintptr descriptor) override { m_owner->accept(this, descriptor); }

private:
    DirectServer *m_owner;
    Agent *m_agent;
    // Empty for a plain port; accept() picks the socket type by it.
    std::optional<QSslConfiguration> m_tls;
    std::deque<Request *> m_pending; // oldest first
};

// ---- one connection until it is a WebSocket or has its answer ---------------------------------------

class DirectServer::Request : public QObject {
public:
    Request(DirectServer *owner, Listener *listener, QTcpSocket *socket)
        : QObject(owner), m_owner(owner), m_listener(listener), m_socket(socket)
    {
        // Until upgrade() lets go of it, the socket is a child and is deleted with this Request.
        m_socket->setParent(this);
        const Limits &limits = owner->m_limits;
        // Qt stops reading from the kernel once this much waits unread: a sender cannot make
        // this process buffer more than one head and one body.
        m_socket->setReadBufferSize(limits.maxHeadBytes + limits.maxPairBodyBytes + 1024);
        connect(m_socket, &QIODevice::readyRead, this, &Request::onReadable);
        connect(m_socket, &QAbstractSocket::disconnected, this, &Request::finish);
        connect(m_socket, &QAbstractSocket::errorOccurred, this, [this](QAbstractSocket::SocketError e) {
            if (e != QAbstractSocket::RemoteHostClosedError || m_socket->state() == QAbstractSocket::UnconnectedState)
                finish();
        });
        m_deadline.setSingleShot(true);
        connect(&m_deadline, &QTimer::timeout, this, [this] {
            qCDebug(lcDirect).noquote() << "request deadline passed for" << peer();
            finish();
        });
        // Not restarted between phases: the TLS handshake, the request and the client's taking of
        // the answer share this one period.
        m_deadline.start(limits.requestDeadlineMs);
    }

    QString peer() const
    {
        return m_socket->peerAddress().toString() + QLatin1Char(':') + QString::number(m_socket->peerPort());
    }

    // Ends the connection at once and forgets it.
    void finish()
    {
        // The socket's signals and the deadline can both lead here, so a second call must do
        // nothing.
        if (m_done)
            return;
        m_done = true;
        m_deadline.stop();
        // Comes first because abort() can emit disconnected, which would call back into this
        // object.
        m_socket->disconnect(this);
        m_socket->abort();
        m_owner->requestGone(this);
        // Deferred because the caller may be a signal of this object's own socket or timer.
        deleteLater();
    }

private:
    // Head leads to Body, Chunked or straight to Answered. An upgraded request stays in Head and
    // is stopped by m_done instead.
    enum class Phase { Head, Body, Chunked, Answered };

    void onReadable()
    {
        if (m_done)
            return;
        const Limits &limits = m_owner->m_limits;
        switch (m_phase) {
        case Phase::Head: {
            // Peeked, not read: a WebSocket upgrade leaves the bytes for the WebSocket server.
            const QByteArray data = m_socket->peek(limits.maxHeadBytes);
            const HeadStatus status = parseHttpHead(data, limits.maxHeadBytes, &m_head);
            // The peeked bytes are still in the socket, so the next readyRead parses the head
            // again from its first byte.
            if (status == HeadStatus::NeedMore)
                return;
            if (status == HeadStatus::TooLarge)
                return answer(431, errorJson("request head too large"));
            if (status == HeadStatus::Malformed)
                return answer(400, errorJson("malformed request"));
            route();
            return;
        }
        case Phase::Body: {
            // Reads no further than the announced length: with 10 bytes announced and 6 held, it
            // asks for 4 and leaves whatever follows.
            const qint64 want = *m_head.contentLength - m_body.size();
            m_body += m_socket->read(want);
            if (m_body.size() == *m_head.contentLength)
                pair();
            return;
        }
        case Phase::Chunked: {
            const QByteArray data = m_socket->read(limits.maxPairBodyBytes + 1024);
            qsizetype used = 0;
            // The decoder keeps its state between calls, so a chunk may be split over several
            // reads. Bytes after the body do not matter, as the connection closes with its answer.
            switch (m_chunked->feed(data, &used)) {
            case ChunkedBody::Status::NeedMore: return;
            case ChunkedBody::Status::TooLarge: return answer(413, errorJson("The pairing request is too large."));
            case ChunkedBody::Status::Malformed: return answer(400, errorJson("malformed request"));
            case ChunkedBody::Status::Complete:
                m_body = m_chunked->body();
                pair();
                return;
            }
            return;
        }
        case Phase::Answered:
            m_socket->read(m_socket->bytesAvailable()); // nothing more is read into memory
            return;
        }
    }

    void route()
    {
        const Limits &limits = m_owner->m_limits;
        if (m_head.path == "/v1/ws") {
            if (!m_head.webSocketUpgrade || m_head.method != "GET")
                return answer(426, errorJson("use a WebSocket"));
            return upgrade();
        }
        if (m_head.path != "/v1/pair")
            return answer(404, errorJson("not found"));
        if (m_head.method != "POST")
            return answer(405, errorJson("use POST"));
        // Drops the peeked head so that the next read starts at the body.
        m_socket->read(m_head.size);
        // Chunked is tested first, so a length is demanded only of a body that is not chunked.
        if (m_head.chunked) {
            m_chunked.emplace(limits.maxPairBodyBytes);
            m_phase = Phase::Chunked;
        } else if (!m_head.contentLength) {
            return answer(411, errorJson("Content-Length required"));
        } else if (*m_head.contentLength > limits.maxPairBodyBytes) {
            // Refused by its announced size: not one byte of it is read.
            return answer(413, errorJson("The pairing request is too large."));
        } else {
            m_phase = Phase::Body;
        }
        // Body bytes that came along with the head may raise no further readyRead, so they are
        // handled now. So is a body of length 0, for which nothing more will arrive; otherwise
        // either could wait until the deadline.
        if (m_socket->bytesAvailable() > 0 || (m_phase == Phase::Body && *m_head.contentLength == 0))
            onReadable();
    }

    void upgrade()
    {
        // From here on a late call into this Request returns at once, and requestGone() frees its
        // place under the port's limit before the WebSocket handshake has run.
        m_done = true;
        m_deadline.stop();
        m_socket->disconnect(this);
        m_owner->requestGone(this);
        QTcpSocket *socket = m_socket;
        // Must happen before this Request is deleted, or the live socket would be deleted with it.
        socket->setParent(nullptr);
        socket->setReadBufferSize(0); // the WebSocket caps its own messages
        // m_upgrader can run in NonSecureMode for TLS ports too: the QSslSocket underneath already
        // decrypts.
        m_owner->m_upgrader.handleConnection(socket);
        // The upgrade request is already buffered; let the WebSocket server see it.
        if (socket->bytesAvailable() > 0)
            QMetaObject::invokeMethod(socket, &QIODevice::readyRead, Qt::QueuedConnection);
        deleteLater();
    }

    void pair()
    {
        // The QPointer is null once the listener has been destroyed, which gives a 404 instead of
        // a call through a dangling pointer.
        Agent *agent = m_listener ? m_listener->agent() : nullptr;
        if (!agent)
            return answer(404, errorJson("no agent here"));
        const HttpAnswer a = agent->pairOverHttp(m_body, peer());
        answer(a.status, QByteArray::fromStdString(a.body));
    }

    void answer(int status, const QByteArray &json)
    {
        // m_done stays false, so the Request keeps its place in the pending list until the socket
        // disconnects or the deadline passes. Input that still arrives is dropped by this phase.
        m_phase = Phase::Answered;
        QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
        out += "Content-Type: application/json\r\nContent-Length: " + QByteArray::number(json.size()) +
               "\r\nConnection: close\r\n\r\n" + json;
        m_socket->write(out);
        // Closes once the answer is written; the deadline still holds a reader that never reads.
        m_socket->disconnectFromHost();
    }

    DirectServer *m_owner;
    QPointer<Listener> m_listener;
    QTcpSocket *m_socket;
    QTimer m_deadline;
    Phase m_phase = Phase::Head;
    HttpHead m_head;
    QByteArray m_body;
    std::optional<ChunkedBody> m_chunked;
    bool m_done = false;
};

// ---- the server ------------------------------------------------------------------------------------

DirectServer::DirectServer(QObject *parent)
    : QObject(parent), m_upgrader(QStringLiteral("pulseharbor-agent"), QWebSocketServer::NonSecureMode)
{
    m_upgrader.setHandshakeTimeout(m_limits.requestDeadlineMs);
    connect(&m_upgrader, &QWebSocketServer::newConnection, this, &DirectServer::takeWebSockets);
}

DirectServer::~DirectServer() = default;

// Reaches open requests only in part: they look up the head cap as they go, but keep the read
// buffer size and deadline they were created with.
void DirectServer::setLimits(const Limits &limits)
{
    m_limits = limits;
    m_upgrader.setHandshakeTimeout(limits.requestDeadlineMs);
}

Result<quint16> DirectServer::listenFor(Agent *agent, const QHostAddress &address, quint16 port,
                                        const std::optional<QSslConfiguration> &tls)
{
    auto *server = new Listener(this, agent, tls);
    // Enough pending connections for a console that opens many links at once.
    server->setListenBacklogSize(128);
    if (!server->listen(address, port)) {
        // Copied out before the listener that holds the error is deleted.
        const QString why = server->errorString();
        delete server;
        return fail(QStringLiteral("cannot listen on %1:%2: %3").arg(address.toString()).arg(port).arg(why));
    }
    // Asked of the server because port 0 lets the system choose; takeWebSockets() needs the real
    // number to find the agent.
    m_byPort.insert(server->serverPort(), agent);
    m_listeners.insert(agent, server);
    return server->serverPort();
}

void DirectServer::stopFor(Agent *agent)
{
    if (Listener *server = m_listeners.take(agent)) {
        // Must come before close(), after which serverPort() returns 0 and the entry would stay
        // behind.
        m_byPort.remove(server->serverPort());
        server->close();
        const auto pending = server->pending();
        // The listener has already left m_listeners, so the requestGone() inside finish() does not
        // change its list.
        for (Request *r : pending)
            r->finish();
        server->deleteLater();
    }
}

// Requests that have been answered but are still closing count as well.
int DirectServer::pendingCount() const
{
    int n = 0;
    for (Listener *l : m_listeners)
        n += int(l->pending().size());
    return n;
}

void DirectServer::accept(Listener *listener, qintptr descriptor)
{
    // The newcomer wins: at the default limit of 32, the next connection drops the front one,
    // leaving 31, and then takes the 32nd place.
    if (int(listener->pending().size()) >= m_limits.maxPendingPerPort) {
        Request *oldest = listener->pending().front();
        qCInfo(lcDirect).noquote() << "too many unfinished connections; dropping the oldest, from" << oldest->peer();
        oldest->finish();
    }
    QTcpSocket *socket = nullptr;
    if (listener->tls()) {
        auto *ssl = new QSslSocket;
        if (!ssl->setSocketDescriptor(descriptor)) {
            delete ssl;
            return;
        }
        // The certificate and key must be set before the handshake starts. The handshake itself
        // goes on from the event loop, under the Request's deadline.
        ssl->setSslConfiguration(*listener->tls());
        ssl->startServerEncryption();
        socket = ssl;
    } else {
        socket = new QTcpSocket;
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
    }
    auto *request = new Request(this, listener, socket);
    // Adding at the back keeps the oldest at the front, which the limit check relies on.
    listener->pending().push_back(request);
}

void DirectServer::requestGone(Request *request)
{
    for (Listener *l : std::as_const(m_listeners))
        std::erase(l->pending(), request);
}

Agent *DirectServer::agentOn(quint16 localPort) const { return m_byPort.value(localPort, nullptr); }

void DirectServer::takeWebSockets()
{
    while (m_upgrader.hasPendingConnections()) {
        QWebSocket *raw = m_upgrader.nextPendingConnection();
        if (!raw)
            continue;
        std::unique_ptr<QWebSocket> ws(raw);
        Agent *agent = agentOn(ws->localPort());
        // Happens when stopFor() removed the port while the WebSocket handshake was still running.
        if (!agent) {
            // The close handshake needs the event loop, so the socket must outlive this scope; it
            // deletes itself once disconnected.
            QWebSocket *s = ws.release();
            QObject::connect(s, &QWebSocket::disconnected, s, &QObject::deleteLater);
            s->close(QWebSocketProtocol::CloseCodeGoingAway, QStringLiteral("no agent here"));
            continue;
        }
        agent->acceptDirect(std::move(ws));
    }
}

} // namespace ph::agent
