#pragma once
// The shell's updater: the update client set up for this program (release host for the profile,
// the built-in release key, the installed layout this copy runs from), the command-line check,
// and the restart into a freshly installed version.

#include "updates/UpdateClient.h"

#include <QString>

#include <memory>

namespace ph::shell {

struct ShellArguments;

// The client for `profileDir`; when the release host setting is unusable, nothing and `error`.
std::unique_ptr<updates::UpdateClient> makeUpdateClient(const QString &profileDir, QString *error,
                                                        QObject *parent = nullptr);

// pulseharbor --check-update: prints "0.3.0 available" or "up to date" and returns 0, or prints
// the failure on stderr and returns 1. Needs only a QCoreApplication (no window, no display).
int runCheckUpdate(const ShellArguments &args);

// The profile folder the arguments name (or the per-user default), absolute.
QString profileFolder(const ShellArguments &args);

// The install root this program runs from, or empty.
QString installRootOfThisProgram();

} // namespace ph::shell
