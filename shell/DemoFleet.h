#pragma once
// --demo: a simulated fleet on loopback in a throwaway profile. Three groups of four servers
// with varied scenarios: ten served by one fleet simulator, one reached through a local relay,
// and one whose simulator stops after a while so the console sees it go offline. Every agent
// trusts this profile's device key, and the saved server list is written before the console
// loads, so the console connects to all twelve at start. The processes end with the demo (and
// with this process, should it die).

#include "protocol/Result.h"

#include <QObject>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <memory>
#include <vector>

class QProcess;

namespace ph::shell {

class DemoFleet : public QObject {
    Q_OBJECT
public:
    // binDir: where pulseharbor-fleet-sim and pulseharbor-relay are.
    explicit DemoFleet(QString binDir, QObject *parent = nullptr);
    ~DemoFleet() override;

    // Starts everything and writes the saved list; blocks until the simulators are listening.
    Status start(int timeoutMs = 20000);
    // The throwaway profile the console should use.
    QString profileDir() const { return m_profile.path(); }
    // How long the server that goes offline stays up.
    void setOfflineAfterMs(int ms) { m_offlineTimer.setInterval(ms); }

    static constexpr int kServerCount = 12;

private:
    Result<QProcess *> launch(const QString &program, const QStringList &args,
                              const QString &logName);
    Result<QByteArray> waitForLine(QProcess *process, const QByteArray &prefix, int timeoutMs,
                                   const QString &logName);
    void stopAll();

    QString m_binDir;
    QTemporaryDir m_profile;
    std::vector<QProcess *> m_processes;
    QProcess *m_goesOffline = nullptr;
    QTimer m_offlineTimer;
};

} // namespace ph::shell
