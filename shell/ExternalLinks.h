#pragma once
// Outside links: web and mail addresses open with the user's default application; any other
// scheme (file:, custom schemes, javascript:, …) does nothing at all.

#include <QString>
#include <QUrl>

namespace ph::shell {

// Whether the address may be handed to the system: scheme exactly http, https or mailto
// (schemes compare case-insensitively, as URLs define them).
bool isExternalLinkAllowed(const QUrl &address);

// Hands an allowed address to the system; every failure is ignored.
void openExternal(const QString &address);

} // namespace ph::shell
