#pragma once
// The agent's administration commands, run by the server's operator:
//   pulseharbor-agent devices   [--state DIR]
//   pulseharbor-agent uninstall --yes [--state DIR]
//   pulseharbor-agent update    [--state DIR] [--no-restart] [--release-host URL] [--release-key FILE]
//   pulseharbor-agent version

#include <QStringList>

namespace ph::agent {

// Whether `command` is one of these.
bool isAdminCommand(const QString &command);
// arguments as QCoreApplication::arguments() gives them; returns the exit code.
int runAdminCommand(const QStringList &arguments, const QString &defaultStateDir, const QString &version);

} // namespace ph::agent
