/*
 * Answers one-line JSON commands on a local socket and, through ask(), sends them from the client
 * side. listen() takes over the path once no running agent answers there. A connection may send
 * several lines; each one that parses as an object goes to answer(), and the result returns as one
 * line. answer() calls straight into the Agent through a plain pointer, so the Agent must outlive
 * the use of this server.
 */
#include "ControlServer.h"

#include "Agent.h"

#include <QJsonDocument>
#include <QLocalServer>
#include <QLocalSocket>

namespace ph::agent {

namespace {

// In bytes. Limits both a single readLine() and the unfinished input a client may leave waiting.
constexpr qint64 kMaxCommand = 4096;

// Compact JSON contains no line break of its own, so the added one marks the end of the message,
// which both sides wait for with canReadLine().
QByteArray line(const QJsonObject &o) { return QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n'; }

QJsonObject failure(const QString &why) { return {{QStringLiteral("ok"), false}, {QStringLiteral("error"), why}}; }

} // namespace

ControlServer::ControlServer(Agent *agent, std::function<QString()> address, QObject *parent)
    : QObject(parent), m_agent(agent), m_address(std::move(address)), m_server(new QLocalServer(this))
{
    // Applied when listen() creates the socket, so it has to be set before that.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &ControlServer::onConnection);
}

ControlServer::~ControlServer() = default;

Status ControlServer::listen(const QString &path)
{
    {
        // A socket file left behind by a dead agent refuses the connection, while a running agent
        // accepts it. The probe waits at most 300 ms and is closed at the end of this block.
        QLocalSocket probe;
        probe.connectToServer(path);
        if (probe.waitForConnected(300))
            return fail(QStringLiteral("another agent already runs with this state folder (%1)").arg(path));
    }
    // A leftover socket file would make listen() fail, so it is removed first. Doing this ahead of
    // the probe would take the path away from a running agent.
    QLocalServer::removeServer(path);
    if (!m_server->listen(path))
        return fail(QStringLiteral("cannot open the control socket %1: %2").arg(path, m_server->errorString()));
    return Ok{};
}

void ControlServer::onConnection()
{
    // One signal can stand for several waiting connections, so the queue is emptied each time.
    while (QLocalSocket *s = m_server->nextPendingConnection()) {
        // deleteLater() postpones the deletion to the event loop, so a handler still running on
        // this socket can finish.
        connect(s, &QLocalSocket::disconnected, s, &QObject::deleteLater);
        connect(s, &QLocalSocket::readyRead, this, [this, s] {
            // One readyRead may bring several lines, which are answered in order. An incomplete
            // line stays buffered until more data arrives.
            while (s->canReadLine()) {
                const QByteArray in = s->readLine(kMaxCommand);
                QJsonParseError err{};
                const QJsonDocument doc = QJsonDocument::fromJson(in, &err);
                s->write(line(err.error == QJsonParseError::NoError && doc.isObject() ? answer(doc.object())
                                                                                       : failure(QStringLiteral("not a JSON object"))));
            }
            // What remains here has no line end yet. Past 4096 bytes the connection is dropped, or
            // a client that sends no line break could make the buffer grow without end.
            if (s->bytesAvailable() > kMaxCommand)
                s->abort();
        });
    }
}

QJsonObject ControlServer::answer(const QJsonObject &command)
{
    const QString cmd = command.value(QLatin1String("cmd")).toString();
    if (cmd == QLatin1String("pair")) {
        // A role that is missing or not a string counts as admin; an unknown word such as "owner"
        // is refused.
        const auto role = roleFromWord(command.value(QLatin1String("role")).toString(QStringLiteral("admin")).toStdString());
        if (!role)
            return failure(QStringLiteral("role is admin or viewer"));
        const PairingWindow w = m_agent->openPairing(*role);
        // m_address is called for each reply, so it gives the address as of now, not as of
        // construction.
        return {{QStringLiteral("ok"), true},
                {QStringLiteral("address"), m_address()},
                {QStringLiteral("code"), w.code},
                {QStringLiteral("role"), QString::fromLatin1(roleWord(w.role))},
                {QStringLiteral("expires"), double(w.expires)}};
    }
    if (cmd == QLatin1String("fault")) {
        QString error;
        const auto fault = parseFault(command.value(QLatin1String("fault")).toString(), &error);
        if (!fault)
            return failure(error);
        m_agent->applyFault(*fault);
        return {{QStringLiteral("ok"), true}};
    }
    if (cmd == QLatin1String("status")) {
        return {{QStringLiteral("ok"), true},
                {QStringLiteral("agentKey"), QString::fromStdString(m_agent->agentKey())},
                {QStringLiteral("address"), m_address()},
                {QStringLiteral("links"), m_agent->linkCount()},
                {QStringLiteral("ready"), m_agent->readyLinkCount()},
                {QStringLiteral("devices"), int(m_agent->devices().devices().size())},
                {QStringLiteral("pairing"), m_agent->isPairing()}};
    }
    if (cmd == QLatin1String("checkin")) {
        CheckinReport r;
        r.name = command.value(QLatin1String("name")).toString().toStdString();
        // A missing or non-numeric interval becomes 0 and a missing name becomes empty. Neither is
        // checked here; the Status from reportCheckin() decides the reply.
        r.everyMs = int64_t(command.value(QLatin1String("everyMs")).toDouble());
        const auto kind = checkinKindFromWord(command.value(QLatin1String("event")).toString(QStringLiteral("ping")));
        if (!kind)
            return failure(QStringLiteral("event is ping, start or finish"));
        r.kind = *kind;
        // Set only when a number was sent, which keeps "no exit code" distinct from exit code 0.
        if (command.value(QLatin1String("exitCode")).isDouble())
            r.exitCode = int64_t(command.value(QLatin1String("exitCode")).toDouble());
        if (command.value(QLatin1String("durationMs")).isDouble())
            r.durationMs = int64_t(command.value(QLatin1String("durationMs")).toDouble());
        if (auto s = m_agent->reportCheckin(r); !s)
            return failure(s.error());
        return {{QStringLiteral("ok"), true}};
    }
    if (cmd == QLatin1String("services")) {
        // Has to be a JSON boolean: a missing value or the string "true" is refused, so access
        // does not change by default.
        const QJsonValue on = command.value(QLatin1String("on"));
        if (!on.isBool())
            return failure(QStringLiteral("on is true or false"));
        if (auto s = m_agent->setServiceAccess(on.toBool()); !s)
            return failure(s.error());
        return {{QStringLiteral("ok"), true}};
    }
    return failure(QStringLiteral("unknown command (pair, fault, status, checkin, services)"));
}

// Blocks the caller and needs no running event loop. timeoutMs limits each wait separately: with
// 5000, connecting, writing and every wait for more data may take 5 seconds each, so the whole
// call can last longer.
Result<QJsonObject> ControlServer::ask(const QString &path, const QJsonObject &command, int timeoutMs)
{
    QLocalSocket s;
    s.connectToServer(path);
    if (!s.waitForConnected(timeoutMs))
        return fail(QStringLiteral("no agent is running with this state folder (%1): %2").arg(path, s.errorString()));
    s.write(line(command));
    if (!s.waitForBytesWritten(timeoutMs))
        return fail(QStringLiteral("the agent did not take the command: %1").arg(s.errorString()));
    while (!s.canReadLine())
        if (!s.waitForReadyRead(timeoutMs))
            return fail(QStringLiteral("the agent did not answer: %1").arg(s.errorString()));
    // Text that is not a JSON object gives an empty object here; its "ok" reads as false, so it
    // ends in the general refusal message below.
    const QJsonObject o = QJsonDocument::fromJson(s.readLine(1024 * 1024)).object();
    if (!o.value(QLatin1String("ok")).toBool())
        return fail(o.value(QLatin1String("error")).toString(QStringLiteral("the agent refused the command")));
    return o;
}

} // namespace ph::agent
