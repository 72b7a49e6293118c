#pragma once
// Starts the installed "current" program after an update and watches it come up: the new
// version confirms by removing the start-pending marker (Installer::confirmStart). When it ends
// before confirming, "current" goes back to the previous version and that one is started
// instead, so a broken release never leaves the user without a program.

#include <QObject>
#include <QStringList>
#include <QTimer>

namespace ph::updates {

class StartWatch : public QObject {
    Q_OBJECT
public:
    StartWatch(QString root, QStringList arguments, int deadlineMs = 30000, QObject *parent = nullptr);

    void start();

Q_SIGNALS:
    // confirmed: the new version started. Otherwise `rolledBackTo` is the version started
    // instead (empty when even that failed) and `error` says why.
    void finished(bool confirmed, const QString &rolledBackTo, const QString &error);

private:
    void poll();
    void giveUp(const QString &error);

    QString m_root;
    QStringList m_arguments;
    QTimer m_poll;
    QTimer m_deadline;
    qint64 m_pid = 0;
    bool m_done = false;
};

} // namespace ph::updates
