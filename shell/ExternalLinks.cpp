/*
 * Filters links by scheme before handing them to the desktop, and logs refusals and failures
 * without reporting them to the caller.
 */
#include "shell/ExternalLinks.h"

#include "shell/ShellLog.h"

#include <QDesktopServices>

namespace ph::shell {

bool isExternalLinkAllowed(const QUrl &address)
{
    if (!address.isValid())
        return false;
    const QString scheme = address.scheme(); // QUrl keeps schemes in lower case
    return scheme == QLatin1String("http") || scheme == QLatin1String("https") ||
           scheme == QLatin1String("mailto");
}

void openExternal(const QString &address)
{
    // Strict parsing turns a malformed address into an invalid QUrl, which the check below
    // refuses.
    const QUrl url(address, QUrl::StrictMode);
    if (!isExternalLinkAllowed(url)) {
        qCDebug(lcShell) << "outside link ignored:" << url.scheme();
        return;
    }
    if (!QDesktopServices::openUrl(url))
        qCDebug(lcShell) << "outside link not opened";
}

} // namespace ph::shell
