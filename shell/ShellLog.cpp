/*
 * Defines the shell's log category, with debug messages off by default.
 */
#include "shell/ShellLog.h"

namespace ph::shell {
Q_LOGGING_CATEGORY(lcShell, "ph.shell", QtInfoMsg)
}
