/*
 * Carries out the agent commands that don't go through the control socket: listing paired devices,
 * uninstalling, updating and printing the version. The caller asks isAdminCommand first, then
 * hands the whole argument list to runAdminCommand, which parses it once and passes the options on
 * to the function for the command. The result is the exit code: 1 for a failure, 2 for a bad call
 * or an uninstall without --yes, and for an update whatever its run returns.
 */
#include "AdminCommands.h"

#include "AgentUpdate.h"
#include "DeviceStore.h"

#include "updates/ReleaseHost.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <cstdio>

namespace ph::agent {

namespace {

// Flushed so that these lines keep their place among the output of systemctl, which a child
// process writes.
void say(std::FILE *to, const QString &line)
{
    std::fprintf(to, "%s\n", line.toLocal8Bit().constData());
    std::fflush(to);
}

int usage(const QString &why)
{
    say(stderr, QStringLiteral("pulseharbor-agent: ") + why);
    say(stderr, QStringLiteral("usage: pulseharbor-agent devices [--state DIR]\n"
                               "       pulseharbor-agent uninstall --yes [--state DIR]\n"
                               "       pulseharbor-agent update [--state DIR] [--no-restart] [--release-host URL] "
                               "[--release-key FILE]\n"
                               "       pulseharbor-agent version"));
    return 2;
}

struct Parsed {
    QString stateDir;
    QString releaseHost;
    QString releaseKey;
    bool yes = false;
    bool noRestart = false;
    QString error;
};

Parsed parse(const QStringList &args, const QString &defaultState)
{
    Parsed p;
    p.stateDir = defaultState;
    const QString command = args.value(1);
    for (qsizetype i = 2; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // Takes the next argument and moves i past it. An empty value counts as missing, so
        // --state "" is refused and not used as a path.
        const auto value = [&](QString *into) {
            if (i + 1 >= args.size() || args.at(i + 1).isEmpty())
                p.error = a + QStringLiteral(" needs a value");
            else
                *into = args.at(++i);
        };
        // An option is accepted only with its own command, so "devices --yes" is an error; --state
        // goes with them all.
        if (a == QLatin1String("--state"))
            value(&p.stateDir);
        else if (a == QLatin1String("--yes") && command == QLatin1String("uninstall"))
            p.yes = true;
        else if (a == QLatin1String("--no-restart") && command == QLatin1String("update"))
            p.noRestart = true;
        else if (a == QLatin1String("--release-host") && command == QLatin1String("update"))
            value(&p.releaseHost);
        else if (a == QLatin1String("--release-key") && command == QLatin1String("update"))
            value(&p.releaseKey);
        else
            p.error = QStringLiteral("unknown argument %1").arg(a);
        if (!p.error.isEmpty())
            break;
    }
    return p;
}

int devices(const Parsed &p)
{
    const QString path = QDir(p.stateDir).filePath(QStringLiteral("devices.json"));
    // Checked before loading, so an agent that has no device file yet reads as an empty list and
    // not as a failure.
    if (!QFileInfo::exists(path)) {
        say(stdout, QStringLiteral("No devices are paired with this agent."));
        return 0;
    }
    DeviceStore store(path);
    if (auto s = store.load(); !s) {
        say(stderr, QStringLiteral("pulseharbor-agent: ") + s.error());
        return 1;
    }
    if (store.devices().empty()) {
        say(stdout, QStringLiteral("No devices are paired with this agent."));
        return 0;
    }
    for (const DeviceRecord &d : store.devices()) {
        // The name is what the device chose: shown, never interpreted.
        say(stdout, QStringLiteral("%1  %2  paired %3  %4")
                        .arg(QString::fromStdString(d.name),
                             d.role == Role::Viewer ? QStringLiteral("view only") : QStringLiteral("full access"),
                             QDateTime::fromMSecsSinceEpoch(d.pairedAt).toString(QStringLiteral("yyyy-MM-dd HH:mm")),
                             QString::fromStdString(d.key)));
    }
    return 0;
}

// Stops and removes the service, then the state folder, then the program. A removal that fails is
// counted and the rest still run, so one call clears as much as it can and returns 1 if something
// is left.
int uninstall(const Parsed &p)
{
    const QString binary = QCoreApplication::applicationFilePath();
    const QString unitFile = QStringLiteral("/etc/systemd/system/") + kAgentServiceUnit;
    if (!p.yes) {
        say(stdout, QStringLiteral("This removes the agent's history, keys and paired devices (%1), its service (%2) "
                                   "and the program (%3).\nRun pulseharbor-agent uninstall --yes to go ahead.")
                        .arg(p.stateDir, kAgentServiceUnit, binary));
        return 2;
    }
    // A state folder must look like ours before it is removed whole.
    const QDir state(p.stateDir);
    // One of the two files is enough. A folder that doesn't exist passes too, so a second run
    // after a partial one can still remove the service and the program.
    if (state.exists() && !QFileInfo::exists(state.filePath(QStringLiteral("agent.key")))
        && !QFileInfo::exists(state.filePath(QStringLiteral("devices.json")))) {
        say(stderr, QStringLiteral("pulseharbor-agent: %1 does not look like the agent's state folder; nothing was removed")
                        .arg(p.stateDir));
        return 1;
    }
    int problems = 0;
    if (hasSystemd()) {
        // The service goes down before its folder is deleted, so the agent it runs can't write
        // there during the removal. The exit status is not counted, as the unit may never have
        // been installed.
        QProcess::execute(QStringLiteral("systemctl"), {QStringLiteral("disable"), QStringLiteral("--now"), kAgentServiceUnit});
        if (QFileInfo::exists(unitFile) && !QFile::remove(unitFile)) {
            say(stderr, QStringLiteral("pulseharbor-agent: couldn't remove %1").arg(unitFile));
            ++problems;
        }
        QProcess::execute(QStringLiteral("systemctl"), {QStringLiteral("daemon-reload")});
    } else {
        say(stdout, QStringLiteral("No systemd here: no service to remove."));
    }
    if (state.exists() && !QDir(p.stateDir).removeRecursively()) {
        say(stderr, QStringLiteral("pulseharbor-agent: couldn't remove %1").arg(p.stateDir));
        ++problems;
    }
    // This copy may not exist, so the result is not counted.
    QFile::remove(binary + QStringLiteral(".previous"));
    // Linux lets a running program delete its own file; the process keeps the open copy until it
    // ends.
    if (!QFile::remove(binary)) {
        say(stderr, QStringLiteral("pulseharbor-agent: couldn't remove %1").arg(binary));
        ++problems;
    }
    if (problems == 0)
        say(stdout, QStringLiteral("Pulseharbor agent removed."));
    return problems == 0 ? 0 : 1;
}

// Starts from the default config and replaces only the release host or key that the command line
// names, for this run alone.
int update(const Parsed &p, const QString &version)
{
    AgentUpdateRun run;
    run.config = defaultAgentUpdateConfig(p.stateDir, version);
    run.restartService = !p.noRestart;
    if (!p.releaseHost.isEmpty()) {
        const auto host = updates::parseReleaseHost(p.releaseHost);
        if (!host)
            return usage(host.error());
        run.config.releaseHost = *host;
    }
    if (!p.releaseKey.isEmpty()) {
        QFile f(p.releaseKey);
        if (!f.open(QIODevice::ReadOnly) || f.size() > 4096)
            return usage(QStringLiteral("can't read the release key %1").arg(p.releaseKey));
        const auto key = updates::parseMinisignKey(f.readAll());
        if (!key)
            return usage(key.error());
        run.config.key = *key;
    }
    return runAgentUpdate(run);
}

} // namespace

bool isAdminCommand(const QString &command)
{
    return command == QLatin1String("devices") || command == QLatin1String("uninstall")
        || command == QLatin1String("update") || command == QLatin1String("version");
}

int runAdminCommand(const QStringList &arguments, const QString &defaultStateDir, const QString &version)
{
    const QString command = arguments.value(1);
    const Parsed p = parse(arguments, defaultStateDir);
    if (!p.error.isEmpty())
        return usage(p.error);
    // Comes after parsing, so version with an unknown option is refused like the other commands.
    if (command == QLatin1String("version")) {
        say(stdout, version);
        return 0;
    }
    if (command == QLatin1String("devices"))
        return devices(p);
    if (command == QLatin1String("uninstall"))
        return uninstall(p);
    // The name isn't tested here: only update is left once isAdminCommand has said yes. A new
    // command must be added to both functions, or it would run an update.
    return update(p, version);
}

} // namespace ph::agent
