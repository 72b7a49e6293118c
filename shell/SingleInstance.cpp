/*
 * A lock file decides which copy is the running one, and a local socket carries a one-line request
 * to it from a later copy. start tries the lock first, and only a copy that gets it opens the
 * socket. A copy that finds it taken may call sendRaise, whose line arrives in the other copy's
 * onNewConnection and leaves it as signals. The role hangs on the lock alone: a holder whose
 * socket cannot listen still runs as Primary, but does not hear later copies.
 */
#include "shell/SingleInstance.h"

#include "shell/ShellLog.h"

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFileInfo>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>
#include <QTimer>

namespace ph::shell {

namespace {
const QByteArray kRaiseLine = QByteArrayLiteral("raise\n");
const QByteArray kOpenPrefix = QByteArrayLiteral("open ");
// One line: "raise", or "open " and a link; anything longer is dropped.
constexpr qint64 kMaxRequestBytes = SingleInstance::kMaxLinkBytes + 8;
} // namespace

SingleInstance::SingleInstance(const QString &runtimeDir, const QString &key, QObject *parent)
    : QObject(parent),
      m_socketPath(QDir(runtimeDir).filePath(QStringLiteral("pulseharbor-%1.sock").arg(key))),
      m_lockPath(QDir(runtimeDir).filePath(QStringLiteral("pulseharbor-%1.lock").arg(key)))
{
}

SingleInstance::~SingleInstance() { release(); }

QString SingleInstance::keyForProfile(const QString &profileDir)
{
    // canonicalFilePath resolves links and dots but is empty for a folder that does not exist yet,
    // hence the absolute path instead. The first 16 hex digits of the hash keep the socket's file
    // name short.
    QFileInfo info(profileDir);
    const QString canonical = info.canonicalFilePath();
    const QString path = canonical.isEmpty() ? info.absoluteFilePath() : canonical;
    return QString::fromLatin1(
        QCryptographicHash::hash(path.toUtf8(), QCryptographicHash::Sha256).toHex().left(16));
}

bool SingleInstance::isForwardedLink(const QString &argument)
{
    // Whatever comes before the first '#' is ignored. "#/pair?x" is true; "#/s/ab12/metrics" and
    // text without a '#' are false.
    const qsizetype hash = argument.indexOf(QLatin1Char('#'));
    if (hash < 0)
        return false;
    const QStringView fragment = QStringView(argument).mid(hash);
    return fragment.startsWith(QLatin1String("#/pair?")) || fragment.startsWith(QLatin1String("#/invite?"));
}

SingleInstance::Role SingleInstance::start(int connectTimeoutMs, bool raiseRunningCopy, const QString &link)
{
    QDir().mkpath(QFileInfo(m_lockPath).absolutePath());
    m_lock = std::make_unique<QLockFile>(m_lockPath);
    // Never stale by age: only a lock whose process is gone is taken over.
    m_lock->setStaleLockTime(0);
    // The lock has to be held before the socket file is removed below; otherwise a later copy
    // would delete the socket the running one listens on.
    if (!m_lock->tryLock(0)) {
        const auto error = m_lock->error();
        m_lock.reset();
        if (error != QLockFile::LockFailedError) {
            // Without a usable runtime folder there is no guard; running is better than refusing.
            qCWarning(lcShell) << "single-instance lock unavailable at" << m_lockPath;
            return Role::Primary;
        }
        if (!raiseRunningCopy)
            return Role::Secondary;
        return sendRaise(connectTimeoutMs, link) ? Role::Secondary : Role::Unreachable;
    }

    // A socket file left behind by a copy that crashed would make listen fail.
    QLocalServer::removeServer(m_socketPath);
    m_server = new QLocalServer(this);
    // Takes effect only if set before listen.
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    if (!m_server->listen(m_socketPath)) {
        qCWarning(lcShell) << "single-instance socket unavailable:" << m_server->errorString();
        delete m_server;
        m_server = nullptr;
        return Role::Primary;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::onNewConnection);
    return Role::Primary;
}

void SingleInstance::release()
{
    // The socket closes before the lock is freed. The other way round, a new copy could already be
    // listening on the same path when this one cleans it up.
    if (m_server) {
        m_server->close();
        delete m_server;
        m_server = nullptr;
    }
    if (m_lock) {
        m_lock->unlock();
        m_lock.reset();
    }
}

void SingleInstance::onNewConnection()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        // A peer that never finishes its line is cut off.
        QTimer::singleShot(5000, socket, [socket] { socket->abort(); });
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            // The limit is 262144 + 8 = 262152 bytes; the longest valid request, "open " with a
            // full-size link and a newline, takes 262150.
            if (socket->bytesAvailable() > kMaxRequestBytes) {
                socket->abort();
                return;
            }
            // A partial line stays in the socket's buffer until more bytes arrive or the timer
            // above ends the connection.
            if (!socket->canReadLine())
                return;
            const QByteArray line = socket->readLine(kMaxRequestBytes + 1);
            socket->disconnectFromServer();
            if (line == kRaiseLine) {
                Q_EMIT raiseRequested();
            } else if (line.startsWith(kOpenPrefix) && line.endsWith('\n')) {
                // Cuts the prefix and the newline: "open #/pair?x\n" becomes "#/pair?x".
                const QString link = QString::fromUtf8(line.mid(kOpenPrefix.size()).chopped(1));
                Q_EMIT raiseRequested();
                // Checked again here because the line comes from another process; if the link does
                // not qualify, the window is still raised.
                if (isForwardedLink(link))
                    Q_EMIT linkReceived(link);
            }
        });
    }
}

bool SingleInstance::sendRaise(int connectTimeoutMs, const QString &link)
{
    // One time budget covers all connection attempts and the write. Each wait gets at least 1 ms,
    // so even a timeout of 0 makes one attempt.
    QDeadlineTimer deadline(connectTimeoutMs);
    QLocalSocket socket;
    for (;;) {
        socket.connectToServer(m_socketPath);
        if (socket.waitForConnected(int(qMax<qint64>(1, deadline.remainingTime()))))
            break;
        // The running copy may have taken the lock but not be listening yet.
        if (deadline.hasExpired())
            return false;
        socket.abort();
        QThread::msleep(50);
    }
    const QByteArray linkBytes = link.toUtf8();
    // A newline inside the link would end the request early. A link that fails any of these tests
    // is dropped and the plain raise is sent.
    if (!link.isEmpty() && isForwardedLink(link) && !linkBytes.contains('\n') && !linkBytes.contains('\r') &&
        linkBytes.size() <= kMaxLinkBytes)
        socket.write(kOpenPrefix + linkBytes + '\n');
    else
        socket.write(kRaiseLine);
    // The socket is local to this function and no event loop runs here, so the bytes must be
    // pushed out before it is destroyed. True means they were written, not that the other copy
    // acted on them.
    const bool written = socket.waitForBytesWritten(int(qMax<qint64>(1, deadline.remainingTime())));
    socket.disconnectFromServer();
    if (socket.state() != QLocalSocket::UnconnectedState)
        socket.waitForDisconnected(200);
    return written;
}

} // namespace ph::shell
