/*
 * Each setting is read from the store on its own, trimmed, and passed through isUsable before it
 * is accepted, so one bad value does not affect the other. isUsable checks the characters first
 * and then the URL structure, and failure at either step yields the default.
 */
#include "views/ConsoleSettings.h"

#include "fleet/DeviceStore.h"

#include <QUrl>

namespace ph::views {

namespace {

QString readOne(const fleet::DeviceStore &store, const QString &key, const QString &scheme, const QString &fallback)
{
    const auto stored = store.value(key);
    if (!stored.ok() || !stored.value())
        return fallback;
    // Trimming comes before the check because a trailing newline would otherwise fail the
    // character test.
    const QString text = QString::fromUtf8(*stored.value()).trimmed();
    return ConsoleSettings::isUsable(text, scheme) ? text : fallback;
}

} // namespace

bool ConsoleSettings::isUsable(const QString &value, const QString &scheme)
{
    if (value.isEmpty() || value.size() > 500)
        return false;
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        // Letters, digits and the characters of an address; nothing a shell treats specially.
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9') ||
                        QStringView(u":/.-_~%+=@[]").contains(c);
        if (!ok)
            return false;
    }
    // The character test alone would let "https:" through, so scheme and host are required too.
    const QUrl url(value, QUrl::StrictMode);
    return url.isValid() && url.scheme() == scheme && !url.host().isEmpty();
}

ConsoleSettings ConsoleSettings::read(const fleet::DeviceStore &store)
{
    ConsoleSettings s;
    s.installScriptUrl = readOne(store, installScriptKey(), QStringLiteral("https"), defaultInstallScriptUrl());
    s.relayEndpoint = readOne(store, relayEndpointKey(), QStringLiteral("wss"), defaultRelayEndpoint());
    return s;
}

} // namespace ph::views
