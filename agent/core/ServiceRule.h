#pragma once
// The polkit rule behind `pulseharbor-agent services on|off`. The agent runs as an unprivileged
// user, so systemd asks polkit whether it may start or stop a unit; this rule allows exactly four
// verbs (start, stop, restart, reset-failed) on .service units for the agent's user, and never on
// the units that keep the server reachable or the agent itself running.

#include "protocol/Result.h"

#include <QByteArray>
#include <QString>

namespace ph::agent {

inline constexpr const char *kServiceRuleFile = "50-pulseharbor-agent.rules";
inline const QString kPolkitRulesDir = QStringLiteral("/etc/polkit-1/rules.d");

// A user name that may go into the rule: [a-z_][a-z0-9_-]*, at most 32 characters.
bool isSystemUserName(const QString &name);

// The rule's JavaScript for `agentUser` (which must be a valid user name).
QByteArray serviceRuleText(const QString &agentUser);

// Where the rule goes and whether this process may put it there. With `explicitDir` empty the
// system's polkit folder is used, which needs polkit installed and root; an explicit folder
// (another polkit root, tests) needs only to exist. `systemRoot` prefixes the system paths looked
// at (tests point it at a fixture tree); empty is the real system.
struct RulePlace {
    QString dir;
    bool system = true;
};
Result<RulePlace> ruleDirFor(const QString &explicitDir, const QString &systemRoot = {});

// Writes the rule (atomically, mode 0644). Returns the file's path.
Result<QString> installServiceRule(const RulePlace &place, const QString &agentUser);
// Removes the rule. True when there was one.
Result<bool> removeServiceRule(const RulePlace &place);

} // namespace ph::agent
