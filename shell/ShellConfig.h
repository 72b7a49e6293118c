#pragma once
// The shell's settings are fixed when the program is built.

#include "protocol/Version.h"

#include <QColor>
#include <QSize>
#include <QString>

namespace ph::shell {

inline const QString kProductName = QStringLiteral("Pulseharbor");
inline const QString kVersion = QString::fromLatin1(ph::protocol::projectVersion());
inline const QString kBundleIdentifier = QStringLiteral("com.pulseharbor.desktop");
inline const QString kDescription = QStringLiteral("Pulseharbor desktop shell");
// Every start-up failure ends with this line on stderr and exit code 1.
inline const QString kStartupFailure = QStringLiteral("error while running Pulseharbor");

inline constexpr QSize kDefaultWindowSize{1360, 860};
inline constexpr QSize kMinimumWindowSize{720, 480};
// Room the console leaves at the top right for the menu button (26 wide, 8 from the edge).
inline constexpr int kMenuButtonRoom = 34;
// Painted before the console draws anything, so no white flash shows at start.
inline const QColor kWindowBackground{11, 11, 13, 255};

inline const QString kWindowStateFile = QStringLiteral(".window-state.json");
// The event the application menu's "Check for Updates…" sends to the console.
inline const QString kCheckUpdatesEvent = QStringLiteral("check-updates");

} // namespace ph::shell
