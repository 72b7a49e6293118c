/*
 * Launches the freshly installed program and waits for one of three ends: the start-pending marker
 * goes away, the process ends, or the deadline passes. The marker must already be set when start()
 * is called, or the first poll counts as a confirmation. m_done is set before finished() is
 * emitted and is never cleared, so an object serves one watch.
 */
#include "updates/StartWatch.h"

#include "updates/Installer.h"

#include <QProcess>

#include <cerrno>
#include <csignal>

namespace ph::updates {

namespace {

// Signal 0 only tests for existence, and EPERM means the process exists under another user. Ids of
// 0 or below would address process groups.
bool isRunning(qint64 pid) { return pid > 0 && (::kill(pid_t(pid), 0) == 0 || errno == EPERM); }

} // namespace

StartWatch::StartWatch(QString root, QStringList arguments, int deadlineMs, QObject *parent)
    : QObject(parent), m_root(std::move(root)), m_arguments(std::move(arguments))
{
    m_poll.setInterval(100);
    connect(&m_poll, &QTimer::timeout, this, &StartWatch::poll);
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(deadlineMs);
    // Still running without a word after the deadline: it is up, just slow; stop watching and
    // leave the marker for it to clear.
    connect(&m_deadline, &QTimer::timeout, this, [this] {
        if (m_done)
            return;
        m_done = true;
        m_poll.stop();
        Q_EMIT finished(true, {}, {});
    });
}

void StartWatch::start()
{
    Installer installer(m_root);
    // A failed launch emits finished() from inside start(), so connect to the signal first.
    if (!QProcess::startDetached(installer.currentProgram(), m_arguments, {}, &m_pid))
        return giveUp(QStringLiteral("The new version did not start."));
    m_poll.start();
    m_deadline.start();
}

void StartWatch::poll()
{
    if (m_done)
        return;
    Installer installer(m_root);
    // The marker is tested before the process, so a program that confirmed and quit between two
    // polls still counts as started.
    if (!installer.isStartPending()) {
        m_done = true;
        m_poll.stop();
        m_deadline.stop();
        Q_EMIT finished(true, {}, {});
        return;
    }
    if (!isRunning(m_pid))
        giveUp(QStringLiteral("The new version stopped before it was up."));
}

void StartWatch::giveUp(const QString &error)
{
    m_done = true;
    m_poll.stop();
    m_deadline.stop();
    Installer installer(m_root);
    // The rollback must come before currentVersion() and currentProgram() are asked, as both are
    // to name the restored version.
    if (auto back = installer.rollback(); !back) {
        Q_EMIT finished(false, {}, error + u' ' + back.error());
        return;
    }
    const QString version = installer.currentVersion();
    if (!QProcess::startDetached(installer.currentProgram(), m_arguments)) {
        Q_EMIT finished(false, {}, error + QStringLiteral(" The earlier version did not start either."));
        return;
    }
    Q_EMIT finished(false, version, error);
}

} // namespace ph::updates
