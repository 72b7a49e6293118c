#pragma once
// The real test bed for link and fleet tests: pulseharbor-agent and pulseharbor-relay run as
// child processes on 127.0.0.1 with ports the system picks, in throwaway state folders, and this
// device pairs with them through the real pairing exchange.

#include "fleet/SavedServer.h"
#include "security/DeviceIdentity.h"
#include "security/IdentityProvider.h"
#include "security/Pairing.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QTcpServer>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <memory>
#include <optional>

namespace testbed {

inline QString binary(const char *name)
{
    const QString dir = qEnvironmentVariable("PH_BIN_DIR");
    return QDir(dir.isEmpty() ? QCoreApplication::applicationDirPath() : dir).filePath(QLatin1String(name));
}

// Reads a child's standard output line by line until a line matches, or the limit passes.
inline std::optional<QRegularExpressionMatch> waitForLine(QProcess &p, const QRegularExpression &re,
                                                          int limitMs = 20000)
{
    QDeadlineTimer deadline(limitMs);
    while (!deadline.hasExpired()) {
        while (p.canReadLine()) {
            const QString line = QString::fromUtf8(p.readLine()).trimmed();
            const auto m = re.match(line);
            if (m.hasMatch())
                return m;
        }
        if (p.state() == QProcess::NotRunning)
            return std::nullopt;
        p.waitForReadyRead(100);
    }
    return std::nullopt;
}

// Runs a short command of a test-bed program and returns its standard output.
inline std::optional<QString> runTool(const char *program, const QStringList &args, int limitMs = 15000)
{
    QProcess p;
    p.start(binary(program), args);
    if (!p.waitForFinished(limitMs) || p.exitStatus() != QProcess::NormalExit || p.exitCode() != 0) {
        qWarning() << program << args << "failed:" << p.readAllStandardError();
        return std::nullopt;
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

class Relay {
public:
    ~Relay() { stop(); }
    bool start()
    {
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_proc.start(binary("pulseharbor-relay"), {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
        const auto m = waitForLine(m_proc, QRegularExpression(QStringLiteral("^listening on (ws://\\S+)$")));
        if (!m)
            return false;
        m_origin = m->captured(1);
        return true;
    }
    void stop()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(5000))
                m_proc.kill();
            m_proc.waitForFinished(2000);
        }
    }
    QString origin() const { return m_origin; } // ws://127.0.0.1:PORT

private:
    QProcess m_proc;
    QString m_origin;
};

class Agent {
public:
    ~Agent() { stop(); }

    // Direct mode on a free loopback port, or through `relayOrigin` when given.
    bool start(const QString &relayOrigin = {}, const QStringList &extra = {})
    {
        m_proc.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        QStringList args{QStringLiteral("serve"),       QStringLiteral("--state"),   m_state.path(),
                         QStringLiteral("--source"),    QStringLiteral("sim"),       QStringLiteral("--listen"),
                         QStringLiteral("127.0.0.1:0"), QStringLiteral("--name"), QStringLiteral("bed-host")};
        if (!relayOrigin.isEmpty())
            args << QStringLiteral("--relay") << relayOrigin;
        args << extra;
        m_proc.start(binary("pulseharbor-agent"), args);
        const auto key = waitForLine(m_proc, QRegularExpression(QStringLiteral("^agent key (\\S+)$")));
        if (!key)
            return false;
        m_agentKey = key->captured(1);
        const auto addr = waitForLine(
            m_proc, QRegularExpression(QStringLiteral("^(?:listening on|serving through) (\\S+)$")));
        if (!addr)
            return false;
        m_address = addr->captured(1);
        return true;
    }
    void stop()
    {
        if (m_proc.state() != QProcess::NotRunning) {
            m_proc.terminate();
            if (!m_proc.waitForFinished(5000))
                m_proc.kill();
            m_proc.waitForFinished(2000);
        }
    }
    // "pulseharbor-agent fault": wrong-key, close CODE REASON, restart, silent, clear, ...
    bool fault(const QStringList &words)
    {
        return runTool("pulseharbor-agent",
                       QStringList{QStringLiteral("fault"), QStringLiteral("--state"), m_state.path()} + words)
            .has_value();
    }
    // A fresh pairing code from the running agent.
    std::optional<QString> pairingCode(const QString &role = QStringLiteral("admin"))
    {
        const auto out = runTool("pulseharbor-agent", {QStringLiteral("pair"), QStringLiteral("--state"),
                                                       m_state.path(), QStringLiteral("--role"), role});
        if (!out)
            return std::nullopt;
        const auto m = QRegularExpression(QStringLiteral("^Code:\\s+(\\S+)$"), QRegularExpression::MultilineOption)
                           .match(*out);
        return m.hasMatch() ? std::optional<QString>(m.captured(1)) : std::nullopt;
    }

    // Waits for a line of the agent's standard output that matches `pattern`.
    bool waitForOutput(const QString &pattern, int limitMs = 20000)
    {
        return waitForLine(m_proc, QRegularExpression(pattern), limitMs).has_value();
    }

    QString address() const { return m_address; }
    QString agentKey() const { return m_agentKey; }
    QString stateDir() const { return m_state.path(); }

private:
    QTemporaryDir m_state;
    QProcess m_proc;
    QString m_agentKey;
    QString m_address;
};

// Pairs this device with the agent through the real exchange (HTTP or relay, by address) and
// returns the record a console would save.
inline std::optional<ph::fleet::SavedServer> pair(Agent &agent,
                                                  const std::shared_ptr<const ph::security::DeviceIdentity> &me,
                                                  const QString &role = QStringLiteral("admin"),
                                                  const QString &group = QStringLiteral("Servers"))
{
    const auto code = agent.pairingCode(role);
    if (!code)
        return std::nullopt;
    QNetworkAccessManager network;
    ph::security::PairingService service(&network);
    std::optional<ph::Result<ph::security::PairedAgent>> result;
    QEventLoop loop;
    QObject context;
    service.pair(agent.address(), *code, me, &context, [&](ph::Result<ph::security::PairedAgent> r) {
        result.emplace(std::move(r));
        loop.quit();
    });
    QTimer::singleShot(20000, &loop, &QEventLoop::quit);
    if (!result)
        loop.exec();
    if (!result || !result->ok()) {
        qWarning() << "pairing failed:" << (result ? result->error() : QStringLiteral("no answer"));
        return std::nullopt;
    }
    const QString key = QString::fromStdString(result->value().agentKey);
    return ph::fleet::SavedServer{ph::fleet::serverIdForKey(key), QString::fromStdString(result->value().hostname),
                                  agent.address(), key, group, double(QDateTime::currentMSecsSinceEpoch())};
}

// A loopback port nothing listens on (it was free a moment ago).
inline quint16 closedPort()
{
    QTcpServer s;
    s.listen(QHostAddress::LocalHost, 0);
    const quint16 port = s.serverPort();
    s.close();
    return port;
}

} // namespace testbed
