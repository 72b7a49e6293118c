/*
 * Turns two command lines into exit codes: 2 for words that do not parse, 1 when the requested
 * change or check-in fails, 0 on success, and for a wrapped command a code taken from that
 * command. Both commands check their words first, then talk to a running agent through
 * ControlServer::ask. The service switch falls back to a rule file when that gets no positive
 * answer, while the check-in has no other route.
 */
#include "LocalCommands.h"

#include "CheckinBook.h"
#include "ControlServer.h"
#include "ServiceRule.h"

#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>

namespace ph::agent {

// The order decides which switch is used: the agent is asked first, and the rule folder is looked
// up only after that fails, so a host that accepts the request never has its rule files touched.
int servicesCommand(const QString &word, const QString &controlPath, const QString &rulesDir, const QString &agentUser,
                    const CommandIo &io)
{
    if (word != QLatin1String("on") && word != QLatin1String("off")) {
        io.complain(QStringLiteral("services takes on or off"));
        return 2;
    }
    const bool on = word == QLatin1String("on");
    if (!isSystemUserName(agentUser)) {
        io.complain(QStringLiteral("--user \"%1\" is not a user name").arg(agentUser));
        return 2;
    }
    // A simulated host keeps its access itself; a real one answers that polkit decides (or no
    // agent runs at all), and then the rule file is the switch.
    const auto sim = ControlServer::ask(
        controlPath, {{QStringLiteral("cmd"), QStringLiteral("services")}, {QStringLiteral("on"), on}}, 2000);
    if (sim) {
        io.say(on ? QStringLiteral("Service actions are on (simulated host).")
                  : QStringLiteral("Service actions are off (simulated host)."));
        return 0;
    }
    // The folder is settled before either branch, so on and off work on the same place and stop
    // with the same kind of message when there is none.
    const auto place = ruleDirFor(rulesDir);
    if (!place) {
        io.complain(QStringLiteral("cannot turn service actions %1: %2").arg(word, place.error()));
        return 1;
    }
    if (on) {
        const auto path = installServiceRule(*place, agentUser);
        if (!path) {
            io.complain(QStringLiteral("cannot turn service actions on: %1").arg(path.error()));
            return 1;
        }
        io.say(QStringLiteral("Service actions are on: %1 lets %2 start, stop, restart and reset failed services.")
                   .arg(*path, agentUser));
        return 0;
    }
    // Two results in one: an error means the removal failed, while a false value means there was
    // no rule to remove. The second still exits with 0, so turning off twice is not an error.
    const auto removed = removeServiceRule(*place);
    if (!removed) {
        io.complain(QStringLiteral("cannot turn service actions off: %1").arg(removed.error()));
        return 1;
    }
    io.say(*removed ? QStringLiteral("Service actions are off: the polkit rule is removed.")
                    : QStringLiteral("Service actions were already off."));
    return 0;
}

namespace {

// Sends one check-in event and waits for the answer. Exit code and duration are left out of the
// JSON when not given, so a missing exit code stays distinct from 0.
Status report(const QString &controlPath, const QString &name, int64_t everyMs, CheckinReport::Kind kind,
              std::optional<int64_t> exitCode = std::nullopt, std::optional<int64_t> durationMs = std::nullopt)
{
    QJsonObject o{{QStringLiteral("cmd"), QStringLiteral("checkin")},
                  {QStringLiteral("name"), name},
                  {QStringLiteral("everyMs"), double(everyMs)},
                  {QStringLiteral("event"), QString::fromLatin1(checkinKindWord(kind))}};
    if (exitCode)
        o.insert(QStringLiteral("exitCode"), double(*exitCode));
    if (durationMs)
        o.insert(QStringLiteral("durationMs"), double(*durationMs));
    const auto answer = ControlServer::ask(controlPath, o);
    if (!answer)
        return fail(answer.error());
    return Ok{};
}

} // namespace

int checkinCommand(const QString &name, const QString &every, const QStringList &command, const QString &controlPath,
                   const CommandIo &io)
{
    if (!isValidCheckinName(name)) {
        io.complain(QStringLiteral("\"%1\" is not a check-in name: use 1 to 64 lower-case letters, digits, '.', '_' "
                                   "or '-', starting with a letter or digit")
                        .arg(name));
        return 2;
    }
    if (every.isEmpty()) {
        io.complain(QStringLiteral("checkin needs --every, for example --every 24h"));
        return 2;
    }
    const auto everyMs = parseInterval(every);
    if (!everyMs) {
        io.complain(everyMs.error());
        return 2;
    }
    if (command.isEmpty()) {
        if (auto s = report(controlPath, name, *everyMs, CheckinReport::Kind::Ping); !s) {
            io.complain(QStringLiteral("cannot check in %1: %2").arg(name, s.error()));
            return 1;
        }
        io.say(QStringLiteral("Checked in %1.").arg(name));
        return 0;
    }

    // A failed start report is only a complaint, unlike the plain ping above, which returns 1:
    // here the job matters more than its bookkeeping.
    if (auto s = report(controlPath, name, *everyMs, CheckinReport::Kind::Start); !s)
        io.complain(QStringLiteral("cannot report the start of %1 (running it anyway): %2").arg(name, s.error()));
    QProcess job;
    // The job shares this program's output, error and input streams, so it can be put in front of
    // an existing command without changing what that reads or prints.
    job.setProcessChannelMode(QProcess::ForwardedChannels);
    job.setInputChannelMode(QProcess::ForwardedInputChannel);
    QElapsedTimer took;
    took.start();
    job.start(command.constFirst(), command.mid(1));
    int code = 0;
    std::optional<int64_t> reported;
    // The -1 here and below waits without a time limit. With QProcess's default of 30 seconds a
    // longer job would still be running when the wait ended, and destroying `job` would kill it.
    if (!job.waitForStarted(-1)) {
        io.complain(QStringLiteral("cannot run %1: %2").arg(command.constFirst(), job.errorString()));
        // 127 is what a shell returns for a command it cannot find. It is reported too, so the
        // failed launch arrives as a finish with a code.
        code = 127;
        reported = 127;
    } else {
        job.waitForFinished(-1);
        if (job.exitStatus() == QProcess::NormalExit) {
            code = job.exitCode();
            reported = code;
        } else {
            code = 128; // killed by a signal: no exit code to report
        }
    }
    if (auto s = report(controlPath, name, *everyMs, CheckinReport::Kind::Finish, reported, took.elapsed()); !s)
        io.complain(QStringLiteral("cannot report how %1 ended: %2").arg(name, s.error()));
    return code;
}

} // namespace ph::agent
