/*
 * Builds a set of simulated servers from child processes and leaves a profile directory that
 * already lists them. start() obtains the device identity, launches a relay and then three
 * simulators, waits for each to print its ready line, and saves the servers they list. The relay
 * comes first because one simulator needs its address, and the identity before that because its
 * public key goes on the simulators' command lines. m_processes keeps what was launched until the
 * destructor runs stopAll(), which also cleans up after a start() that fails halfway.
 */
#include "shell/DemoFleet.h"

#include "shell/ShellLog.h"

#include "fleet/DeviceStore.h"
#include "fleet/SavedServers.h"
#include "security/IdentityProvider.h"

#include <QDateTime>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>

#include <csignal>
#include <sys/prctl.h>

namespace ph::shell {

namespace {

// One group entry of a simulator's scenario mix; share is the number of servers it stands for, and
// countOf() adds the shares up to the simulator's --count.
struct Slot {
    const char *group;
    const char *scenario;
    const char *prefix;
    int share;
};

// Ten servers in one simulator; the eleventh comes through the relay, the twelfth goes offline.
// A mix a user would believe: most servers are fine, and the trouble sits on a few (a certificate
// running out, a disk filling, failed services, an SSH attack, one server gone).
constexpr Slot kMainFleet[] = {
    {"Web", "quiet-healthy", "web", 2},    {"Web", "cert-expiring", "shop", 1},
    {"Web", "busy-web", "api", 1},         {"Data", "quiet-healthy", "db", 1},
    {"Data", "disk-filling", "store", 1},  {"Data", "quiet-healthy", "cache", 1},
    {"Edge", "quiet-healthy", "proxy", 1}, {"Edge", "failed-services", "mail", 1},
    {"Edge", "quiet-healthy", "dns", 1},
};
constexpr Slot kRelayLinked[] = {{"Edge", "ssh-attack", "bastion", 1}};
constexpr Slot kGoesOffline[] = {{"Data", "quiet-healthy", "backup", 1}};

template <size_t N> QByteArray mixJson(const Slot (&slots)[N])
{
    QJsonArray groups;
    for (const Slot &s : slots)
        groups.append(QJsonObject{{QStringLiteral("name"), QLatin1String(s.group)},
                                  {QStringLiteral("scenario"), QLatin1String(s.scenario)},
                                  {QStringLiteral("prefix"), QLatin1String(s.prefix)},
                                  {QStringLiteral("share"), s.share}});
    return QJsonDocument(QJsonObject{{QStringLiteral("groups"), groups}}).toJson();
}

// The main fleet gives 4 for Web, 3 for Data and 3 for Edge, so 10; with the two single-server
// mixes that makes the 12 that start() checks for.
template <size_t N> int countOf(const Slot (&slots)[N])
{
    int n = 0;
    for (const Slot &s : slots)
        n += s.share;
    return n;
}

Status writeFile(const QString &path, const QByteArray &data)
{
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly) || f.write(data) != data.size())
        return fail(QStringLiteral("%1: %2").arg(path, f.errorString()));
    return Ok{};
}

// Reads at most the last 2000 bytes, so a 5000-byte log is read from offset 3000 and a shorter one
// from its beginning. A file that cannot be opened gives an empty string, and waitForLine() then
// leaves the log out of its message.
QString tail(const QString &path)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    const qint64 size = f.size();
    f.seek(qMax<qint64>(0, size - 2000));
    return QString::fromUtf8(f.readAll()).trimmed();
}

} // namespace

DemoFleet::DemoFleet(QString binDir, QObject *parent) : QObject(parent), m_binDir(std::move(binDir))
{
    m_offlineTimer.setSingleShot(true);
    m_offlineTimer.setInterval(20000);
    // The countdown runs from the end of start(), not from the launch. The process is only
    // terminated here; it stays in m_processes, where stopAll() later deletes it.
    connect(&m_offlineTimer, &QTimer::timeout, this, [this] {
        if (m_goesOffline) {
            qCDebug(lcShell) << "demo: taking backup-01 offline";
            m_goesOffline->terminate();
        }
    });
}

// Runs before the members are destroyed, so the processes are stopped before m_profile removes the
// directory that holds their logs.
DemoFleet::~DemoFleet() { stopAll(); }

// Standard error goes to logName in the profile, while standard output stays on the pipe for
// waitForLine() to read.
Result<QProcess *> DemoFleet::launch(const QString &program, const QStringList &args,
                                     const QString &logName)
{
    const QString path = QDir(m_binDir).filePath(program);
    if (!QFile::exists(path))
        return fail(QStringLiteral("--demo needs %1 next to pulseharbor (build the agent "
                                   "programs first)")
                        .arg(program));
    auto *p = new QProcess(this);
    p->setProgram(path);
    p->setArguments(args);
    p->setStandardErrorFile(QDir(m_profile.path()).filePath(logName));
    // The simulators must not outlive the console, even when it is killed.
    p->setChildProcessModifier([] { ::prctl(PR_SET_PDEATHSIG, SIGTERM); });
    p->start();
    // Recorded before the start is confirmed, so that stopAll() also covers a process that does
    // not start in time.
    m_processes.push_back(p);
    if (!p->waitForStarted(5000))
        return fail(QStringLiteral("%1 did not start: %2").arg(program, p->errorString()));
    return p;
}

// Blocks until the process has printed one whole line, then requires that line to begin with
// prefix. Only this one line is consumed, so a program that prints something else first counts as
// failed.
Result<QByteArray> DemoFleet::waitForLine(QProcess *process, const QByteArray &prefix,
                                          int timeoutMs, const QString &logName)
{
    QDeadlineTimer deadline(timeoutMs);
    while (!process->canReadLine()) {
        if (process->state() == QProcess::NotRunning || deadline.hasExpired() ||
            !process->waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())))) {
            // A line that came in just as the process ended or the time ran out still counts.
            if (process->canReadLine())
                break;
            const QString log = tail(QDir(m_profile.path()).filePath(logName));
            return fail(QStringLiteral("%1 did not get ready%2")
                            .arg(QFileInfo(process->program()).fileName(),
                                 log.isEmpty() ? QString() : QStringLiteral(":\n") + log));
        }
    }
    const QByteArray line = process->readLine().trimmed();
    if (!line.startsWith(prefix))
        return fail(QStringLiteral("%1 said: %2")
                        .arg(QFileInfo(process->program()).fileName(), QString::fromUtf8(line)));
    return line;
}

// timeoutMs applies separately to each of the four waits, for the relay and the three simulators,
// so the default 20 s can add up to 80 s.
Status DemoFleet::start(int timeoutMs)
{
    if (!m_profile.isValid())
        return fail(QStringLiteral("no throwaway profile: %1").arg(m_profile.errorString()));
    const QDir profile(m_profile.path());

    // The device the agents trust is the one the console will open from this profile.
    security::IdentityProvider identities(m_profile.path());
    const auto identity = identities.obtain();
    if (!identity)
        return fail(identity.error());
    const QString deviceKey = QString::fromStdString(identity.value()->publicKey());

    const QString relayLog = QStringLiteral("relay.log");
    auto relay = launch(QStringLiteral("pulseharbor-relay"),
                        {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")}, relayLog);
    if (!relay)
        return fail(relay.error());
    auto relayLine = waitForLine(relay.value(), "listening on ws://", timeoutMs, relayLog);
    if (!relayLine)
        return fail(relayLine.error());
    const QString relayUrl = QString::fromUtf8(relayLine->mid(int(qstrlen("listening on "))));

    struct Sim {
        QByteArray mix;
        int count;
        int seed;
        QString relay;
        QString name;
    };
    // The order matters: started is matched to this array by index, and its last entry is the
    // simulator that m_offlineTimer stops.
    const Sim sims[] = {
        {mixJson(kMainFleet), countOf(kMainFleet), 11, QString(), QStringLiteral("fleet")},
        {mixJson(kRelayLinked), countOf(kRelayLinked), 12, relayUrl, QStringLiteral("relayed")},
        {mixJson(kGoesOffline), countOf(kGoesOffline), 13, QString(), QStringLiteral("offline")},
    };
    std::vector<QProcess *> started;
    for (const Sim &sim : sims) {
        const QString mixFile = profile.filePath(sim.name + QStringLiteral("-mix.json"));
        if (auto s = writeFile(mixFile, sim.mix); !s)
            return s;
        QStringList args{QStringLiteral("--count"),        QString::number(sim.count),
                         QStringLiteral("--scenario-mix"), mixFile,
                         QStringLiteral("--seed"),         QString::number(sim.seed),
                         QStringLiteral("--trust-device"), deviceKey,
                         QStringLiteral("--codes-out"),    profile.filePath(sim.name + QStringLiteral("-servers.jsonl"))};
        if (!sim.relay.isEmpty())
            args << QStringLiteral("--relay") << sim.relay;
        auto p = launch(QStringLiteral("pulseharbor-fleet-sim"), args, sim.name + QStringLiteral(".log"));
        if (!p)
            return fail(p.error());
        started.push_back(p.value());
    }

    QList<fleet::SavedServer> servers;
    const double now = double(QDateTime::currentMSecsSinceEpoch());
    // All three simulators are already running, so they get ready side by side while this loop
    // waits for them in turn. A server list is read only after its simulator's ready line.
    for (size_t i = 0; i < started.size(); ++i) {
        const QString log = sims[i].name + QStringLiteral(".log");
        if (auto ready = waitForLine(started[i], "ready ", timeoutMs, log); !ready)
            return fail(ready.error());
        QFile codes(profile.filePath(sims[i].name + QStringLiteral("-servers.jsonl")));
        if (!codes.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("%1: %2").arg(codes.fileName(), codes.errorString()));
        for (const QByteArray &line : codes.readAll().split('\n')) {
            if (line.trimmed().isEmpty())
                continue;
            const QJsonObject o = QJsonDocument::fromJson(line).object();
            fleet::SavedServer s;
            s.agentKey = o.value(QStringLiteral("agentKey")).toString();
            s.id = fleet::serverIdForKey(s.agentKey);
            s.name = o.value(QStringLiteral("name")).toString();
            s.address = o.value(QStringLiteral("address")).toString();
            s.group = o.value(QStringLiteral("group")).toString(fleet::kDefaultGroup);
            s.addedAt = now;
            if (s.agentKey.size() != 43 || s.name.isEmpty() || s.address.isEmpty())
                return fail(QStringLiteral("the simulator listed a server without key, name or "
                                           "address"));
            servers.append(s);
        }
    }
    if (servers.size() != kServerCount)
        return fail(QStringLiteral("the simulators listed %1 servers, not %2")
                        .arg(servers.size())
                        .arg(kServerCount));
    // Group by group, in the order the groups were first named.
    std::stable_sort(servers.begin(), servers.end(), [](const auto &a, const auto &b) {
        // The position in this list is the sort key: Web 0, Data 1, Edge 2, and -1 for another
        // group, which sorts first. The stable sort keeps the order of arrival within a group, so
        // the relayed server comes after the Edge servers of the main simulator.
        static const QStringList order{QStringLiteral("Web"), QStringLiteral("Data"),
                                       QStringLiteral("Edge")};
        return order.indexOf(a.group) < order.indexOf(b.group);
    });

    // Written only after every server has passed the checks, so a failure up to here leaves no
    // partial list.
    fleet::DeviceStore store(m_profile.path());
    fleet::SavedServers saved(store);
    if (auto s = saved.write(servers); !s)
        return fail(s.error());

    m_goesOffline = started.back();
    m_offlineTimer.start();
    qCDebug(lcShell) << "demo fleet ready in" << m_profile.path();
    return Ok{};
}

// Asks all processes to end before waiting for any of them, so they shut down at the same time;
// one that takes more than 3 s to finish its wait is killed.
void DemoFleet::stopAll()
{
    m_offlineTimer.stop();
    for (QProcess *p : m_processes)
        if (p->state() != QProcess::NotRunning)
            p->terminate();
    for (QProcess *p : m_processes) {
        if (p->state() != QProcess::NotRunning && !p->waitForFinished(3000)) {
            p->kill();
            p->waitForFinished(1000);
        }
    }
    qDeleteAll(m_processes);
    m_processes.clear();
    m_goesOffline = nullptr;
}

} // namespace ph::shell
