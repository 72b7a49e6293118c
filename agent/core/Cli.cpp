/*
 * Parses address arguments and turns SIGINT and SIGTERM into a normal exit of the event loop. The
 * signal handler does no more than write a byte to a pipe; a notifier on the read end then quits
 * from inside the loop. The QCoreApplication object must therefore exist before quitOnSignals() is
 * called.
 */
#include "Cli.h"

#include <QCoreApplication>
#include <QSocketNotifier>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace ph::agent {

QString HostPort::urlHost() const
{
    const QString h = host.toString();
    return host.protocol() == QAbstractSocket::IPv6Protocol ? QLatin1Char('[') + h + QLatin1Char(']') : h;
}

Result<HostPort> parseHostPort(const QString &text)
{
    // Splitting at the last colon keeps IPv6 whole: "[::1]:0" gives "[::1]" and port 0. A colon at
    // index 0 leaves no host and is refused.
    const qsizetype colon = text.lastIndexOf(QLatin1Char(':'));
    if (colon <= 0)
        return fail(QStringLiteral("\"%1\" is not HOST:PORT").arg(text));
    QString host = text.left(colon);
    if (host.startsWith(QLatin1Char('[')) && host.endsWith(QLatin1Char(']')))
        host = host.mid(1, host.size() - 2);
    bool ok = false;
    const uint port = text.mid(colon + 1).toUInt(&ok);
    if (!ok || port > 65535)
        return fail(QStringLiteral("\"%1\" has no port from 0 to 65535").arg(text));
    HostPort hp;
    hp.port = quint16(port);
    if (host == QLatin1String("localhost"))
        hp.host = QHostAddress(QHostAddress::LocalHost);
    else if (!hp.host.setAddress(host))
        return fail(QStringLiteral("\"%1\" is not an IP address").arg(host));
    return hp;
}

namespace {
int g_signalPipe[2] = {-1, -1};
void onSignal(int)
{
    const char c = 1;
    [[maybe_unused]] const auto n = ::write(g_signalPipe[1], &c, 1);
}
} // namespace

void quitOnSignals()
{
    // Non-blocking, so the drain loop ends once the pipe is empty and a full pipe cannot stall the
    // handler.
    if (::pipe2(g_signalPipe, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto *notifier = new QSocketNotifier(g_signalPipe[0], QSocketNotifier::Read, QCoreApplication::instance());
    QObject::connect(notifier, &QSocketNotifier::activated, QCoreApplication::instance(), [] {
        char buf[16];
        while (::read(g_signalPipe[0], buf, sizeof buf) > 0) {
        }
        QCoreApplication::quit();
    });
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // Writing to a closed socket now returns an error instead of ending the process.
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace ph::agent
