/*
 * Declares the log category the shell's sources write to.
 */
#pragma once

#include <QLoggingCategory>

namespace ph::shell {
Q_DECLARE_LOGGING_CATEGORY(lcShell)
}
