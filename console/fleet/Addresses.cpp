/*
 * Turns typed text into one uniform server address, or nullopt when it cannot be one, and shortens
 * addresses for display. Relay addresses are checked by the security parser and otherwise kept as
 * typed, less outer spaces and trailing slashes. Direct ones are rebuilt from their parsed scheme,
 * host and port.
 */
#include "fleet/Addresses.h"

#include "security/RelayAddress.h"

#include <QUrl>

namespace ph::fleet {

namespace {

const QLatin1String kRelayPrefix("relay+");

bool startsWithScheme(const QString &text)
{
    // Letters followed by "://", in any case.
    int i = 0;
    // The 128 limit is needed because isLetter also accepts letters outside ASCII.
    while (i < text.size() && text.at(i).unicode() < 128 && text.at(i).isLetter())
        ++i;
    return i > 0 && QStringView(text).mid(i).startsWith(QLatin1String("://"));
}

} // namespace

bool isRelayAddress(const QString &address)
{
    return security::parseRelayAddress(address).has_value();
}

std::optional<QString> normalizeAddress(const QString &input)
{
    QString text = input.trimmed();
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    if (text.isEmpty())
        return std::nullopt;

    // Must be settled here: the plus sign stops startsWithScheme, so a rejected relay address
    // would otherwise gain a ws prefix.
    if (text.startsWith(kRelayPrefix)) {
        if (security::parseRelayAddress(text))
            return text;
        return std::nullopt;
    }

    if (!startsWithScheme(text))
        text.prepend(QLatin1String("ws://"));
    // The colon keeps the two cases apart, since "http:" does not match "https:".
    if (text.startsWith(QLatin1String("http:"), Qt::CaseInsensitive))
        text.replace(0, 5, QLatin1String("ws:"));
    else if (text.startsWith(QLatin1String("https:"), Qt::CaseInsensitive))
        text.replace(0, 6, QLatin1String("wss:"));

    const QUrl url(text, QUrl::StrictMode);
    if (!url.isValid())
        return std::nullopt;
    const QString scheme = url.scheme(); // QUrl gives it in lower case
    if (scheme != QLatin1String("ws") && scheme != QLatin1String("wss"))
        return std::nullopt;
    // Host names in their ASCII (punycode) form, as a URL parser serialises them.
    QString host = url.host(QUrl::EncodeUnicode);
    // An empty host and IPv6 zone ids ("fe80::1%eth0") cannot name a server to the console.
    if (host.isEmpty() || host.contains(QLatin1Char('%')))
        return std::nullopt;
    // QUrl returns an IPv6 host without brackets; they go back so its colons cannot be confused
    // with the port's.
    if (host.contains(QLatin1Char(':')))
        host = QLatin1Char('[') + host + QLatin1Char(']');
    // Any path, query or user name is dropped here, and a missing port becomes the default.
    const int port = url.port(kDefaultAgentPort);
    return QStringLiteral("%1://%2:%3").arg(scheme, host).arg(port);
}

QString displayAddress(const QString &address)
{
    if (isRelayAddress(address)) {
        // relay+ws[s]://{relay host}/{agent id}
        const QString text = address.trimmed();
        // With a wss relay host "hub", hostStart is 12 and the last slash is at 15, so three
        // characters are taken.
        const int hostStart = text.indexOf(QLatin1String("://")) + 3;
        return QStringLiteral("relay · ") + text.mid(hostStart, text.lastIndexOf(QLatin1Char('/')) - hostStart);
    }
    if (address.startsWith(QLatin1String("wss://")))
        return address.mid(6);
    if (address.startsWith(QLatin1String("ws://")))
        return address.mid(5);
    return address;
}

} // namespace ph::fleet
