/*
 * Recognises relay addresses and splits them into the WebSocket URL to open and the agent id.
 * Anything that does not fit the form exactly gives no result, which pair() takes to mean a direct
 * address.
 */
#include "RelayAddress.h"

namespace ph::security {

namespace {
bool isIdChar(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'-' ||
           u == u'_';
}
} // namespace

std::optional<RelayAddress> parseRelayAddress(const QString &address)
{
    const QString text = address.trimmed();
    QStringView rest(text);
    if (!rest.startsWith(QLatin1String("relay+")))
        return std::nullopt;
    rest = rest.mid(6);
    qsizetype schemeLen = 0;
    if (rest.startsWith(QLatin1String("wss://")))
        schemeLen = 6;
    else if (rest.startsWith(QLatin1String("ws://")))
        schemeLen = 5;
    else
        return std::nullopt;
    const QStringView afterScheme = rest.mid(schemeLen);
    const qsizetype slash = afterScheme.indexOf(u'/');
    if (slash < 1)
        return std::nullopt; // no host, or no '/' after it
    const QStringView id = afterScheme.mid(slash + 1);
    // The id must run to the end of the text, so a trailing slash or query is refused.
    if (id.size() != 43)
        return std::nullopt;
    for (QChar c : id)
        if (!isIdChar(c))
            return std::nullopt;
    const QStringView schemeAndHost = rest.left(schemeLen + slash);
    return RelayAddress{schemeAndHost.toString() + QLatin1String("/api/relay/device/") + id.toString(),
                        id.toString()};
}

} // namespace ph::security
