// pulseharbor-fleet-sim: many simulated agents in one process, for demos and scale benchmarks.

#include "core/Cli.h"
#include "core/EventDispatcher.h"
#include "core/FleetSim.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>
#include <sys/resource.h>

using namespace ph;
using namespace ph::agent;

namespace {

constexpr const char *kUsage =
    "usage: pulseharbor-fleet-sim --count N [--listen-base HOST:PORT] [--interval-ms MS] [--relay URL]\n"
    "                             [--scenario-mix FILE] [--trust-device KEY]... [--codes-out FILE] [--seed N]\n"
    "Defaults: --listen-base 127.0.0.1:0 (every agent on a free port), --interval-ms 1000.\n";

int failWith(const QString &message, int code = 1)
{
    std::fprintf(stderr, "pulseharbor-fleet-sim: %s\n", message.toLocal8Bit().constData());
    return code;
}

// Every agent needs a listening socket and its consoles' connections: lift the soft limit on open
// files to the hard one.
void raiseFileLimit()
{
    // An unprivileged process may raise its soft limit as far as the hard one. When the two are
    // already equal nothing is set.
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0 && rl.rlim_cur < rl.rlim_max) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
}

} // namespace

// Each option takes a value, so arguments are read in pairs and checked before the fleet is built.
// Bad arguments return 2; a fleet or codes file that fails returns 1.
int main(int argc, char **argv)
{
    // Called before QCoreApplication is built, because that is when Qt settles on its event
    // dispatcher.
    preferQtEventDispatcher();
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    FleetOptions options;
    QString codesOut;
    bool haveCount = false;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // This test comes before the name is looked at, so an unknown option at the very end is
        // also told that it needs a value.
        if (i + 1 >= args.size()) {
            std::fputs(kUsage, stderr);
            return failWith(QStringLiteral("%1 needs a value").arg(a), 2);
        }
        const QString v = args.at(++i);
        bool ok = true;
        if (a == QLatin1String("--count")) {
            options.count = v.toInt(&ok);
            // Parsing and range are folded into ok and reported once at the end of the loop.
            // Branches with a message of their own, such as a bad address, return by themselves.
            ok = ok && options.count >= 1 && options.count <= 20000;
            haveCount = true;
        } else if (a == QLatin1String("--listen-base")) {
            auto hp = parseHostPort(v);
            if (!hp)
                return failWith(hp.error(), 2);
            options.host = hp->host;
            options.basePort = hp->port;
        } else if (a == QLatin1String("--interval-ms")) {
            options.intervalMs = v.toInt(&ok);
            ok = ok && options.intervalMs >= 100 && options.intervalMs <= 3600000;
        } else if (a == QLatin1String("--relay")) {
            options.relay = QUrl(v);
            ok = options.relay.isValid() && !options.relay.host().isEmpty() &&
                 (options.relay.scheme() == QLatin1String("ws") || options.relay.scheme() == QLatin1String("wss"));
        } else if (a == QLatin1String("--scenario-mix")) {
            QFile f(v);
            if (!f.open(QIODevice::ReadOnly))
                return failWith(QStringLiteral("%1: %2").arg(v, f.errorString()), 2);
            auto mix = parseScenarioMix(f.read(1024 * 1024));
            if (!mix)
                return failWith(QStringLiteral("%1: %2").arg(v, mix.error()), 2);
            options.groups = mix.value();
        } else if (a == QLatin1String("--trust-device")) {
            // Stored before its length is checked, which does no harm: a wrong length ends the
            // program before the fleet is built.
            options.trustedDevices.push_back(v.toStdString());
            ok = v.size() == 43;
        } else if (a == QLatin1String("--codes-out")) {
            codesOut = v;
        } else if (a == QLatin1String("--seed")) {
            options.seed = v.toULongLong(&ok);
        } else {
            std::fputs(kUsage, stderr);
            return failWith(QStringLiteral("unknown option %1").arg(a), 2);
        }
        if (!ok)
            return failWith(QStringLiteral("bad value for %1: %2").arg(a, v), 2);
    }
    if (!haveCount) {
        std::fputs(kUsage, stderr);
        return 2;
    }
    // Base port 0 gives each agent a free port and skips the test. Otherwise the last agent's port
    // must fit: 64536 with 1000 agents ends at exactly 65535 and passes, 64537 fails.
    if (options.basePort && int(options.basePort) + options.count - 1 > 65535)
        return failWith(QStringLiteral("the ports from the base port on run past 65535"), 2);
    // Has to come before start(), which opens the sockets.
    raiseFileLimit();
    FleetSim fleet(options);
    if (auto s = fleet.start(); !s)
        return failWith(s.error());
    if (!codesOut.isEmpty()) {
        // The file holds pairing codes: only its owner may read it.
        QSaveFile f(codesOut);
        // QSaveFile writes to a temporary file and renames it on commit, so a reader sees the
        // whole list or none of it. The permissions are set before the codes are written, and
        // commit() also reports a failed write.
        if (!f.open(QIODevice::WriteOnly))
            return failWith(QStringLiteral("%1: %2").arg(codesOut, f.errorString()));
        f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        f.write(fleet.codesText());
        if (!f.commit())
            return failWith(QStringLiteral("%1: %2").arg(codesOut, f.errorString()));
    }
    const auto &agents = fleet.agents();
    // Without --relay the URL is default-built and so not valid. front() and back() need at least
    // one agent, which the lower bound on --count provides for.
    if (options.relay.isValid())
        std::printf("ready %d agents through %s\n", int(agents.size()), options.relay.toString().toLocal8Bit().constData());
    else
        std::printf("ready %d agents, first %s, last %s\n", int(agents.size()), agents.front().address.toLocal8Bit().constData(),
                    agents.back().address.toLocal8Bit().constData());
    // The ready line comes after the codes file is in place, so a script that waits for it can
    // open the file.
    std::fflush(stdout);
    quitOnSignals();
    return QCoreApplication::exec();
}
