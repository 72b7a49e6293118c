#pragma once
// Whether the desktop asks for reduced motion: the settings portal's GNOME key
// org.gnome.desktop.interface enable-animations (false asks for it), else KDE's
// AnimationDurationFactor of 0 in kdeglobals. Nothing found means full motion.

#include <QString>

#include <optional>

namespace ph::shell {

bool desktopAsksReducedMotion();

// The parts, for tests: KDE's answer from the text of a kdeglobals file (nothing when it does
// not say), and the portal's answer (nothing without a portal, within a short deadline).
std::optional<bool> kdeAsksReducedMotion(const QByteArray &kdeglobals);
std::optional<bool> portalAsksReducedMotion(int timeoutMs = 300);

} // namespace ph::shell
