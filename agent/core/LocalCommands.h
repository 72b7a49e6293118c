#pragma once
// Commands of the agent program that act on this host rather than serve consoles:
// `services on|off` and `checkin NAME --every D [-- COMMAND...]`. Each returns the process's exit
// code and writes what it has to say through `say` (standard output) and `complain` (standard
// error, without the program-name prefix).

#include <QString>
#include <QStringList>

#include <functional>

namespace ph::agent {

struct CommandIo {
    std::function<void(const QString &)> say;
    std::function<void(const QString &)> complain;
};

// `services on|off`: a running simulated agent switches its own access; otherwise the polkit rule
// is written or removed (in `rulesDir` when given, else the system's folder, which needs root and
// polkit).
int servicesCommand(const QString &word, const QString &controlPath, const QString &rulesDir, const QString &agentUser,
                    const CommandIo &io);

// `checkin NAME --every D [-- COMMAND...]`: reports to the agent behind `controlPath`. With a
// command it reports the start, runs the command (no shell: the words are the program and its
// arguments), reports the exit code and duration, and exits with the command's code; the command
// runs even when the agent cannot be told.
int checkinCommand(const QString &name, const QString &every, const QStringList &command, const QString &controlPath,
                   const CommandIo &io);

} // namespace ph::agent
