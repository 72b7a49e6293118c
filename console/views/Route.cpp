/*
 * Translates between location fragments and typed requests, in both directions for routes and by
 * reading only for links. Input that does not match a known form falls back to the fleet route or
 * to an empty link request, so callers need no error path. A route keeps its tab as written; only
 * shownTab() replaces an unknown one. Percent-decoding happens after the text has been split, so
 * encoded separators stay inside their values.
 */
#include "views/Route.h"

#include "views/server/ServerTabs.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace ph::views {

namespace {

// Query values as a browser's URLSearchParams reads them: '+' is a space, then percent-decoding.
QString queryValue(const QUrlQuery &query, const QString &key, bool *present)
{
    *present = query.hasQueryItem(key);
    if (!*present)
        return {};
    // The value is fetched still encoded so that a literal plus and a space stay distinct:
    // "a%2Bb+c" becomes "a%2Bb c" and then "a+b c". Decoding first would turn both into spaces.
    QString raw = query.queryItemValue(key, QUrl::FullyEncoded);
    raw.replace(QLatin1Char('+'), QLatin1Char(' '));
    return QUrl::fromPercentEncoding(raw.toUtf8());
}

// Splits "#/name?query" into the path after '#' and the query; false when there is no '?'.
bool splitLink(const QString &fragment, QString *path, QUrlQuery *query)
{
    if (!fragment.startsWith(QLatin1Char('#')))
        return false;
    // For "#/pair?code=7" the mark is at 6, so the path is the five characters "/pair" and the
    // query is "code=7".
    const qsizetype q = fragment.indexOf(QLatin1Char('?'));
    if (q < 0)
        return false;
    *path = fragment.mid(1, q - 1);
    query->setQuery(fragment.mid(q + 1));
    return true;
}

} // namespace

const QStringList &serverTabs()
{
    // Built once on the first call, so the returned reference stays valid for later callers.
    static const QStringList tabs = serverTabIds();
    return tabs;
}

bool isKnownTab(const QString &tab) { return serverTabs().contains(tab); }

QString Route::shownTab() const
{
    return isKnownTab(tab) ? tab : QStringLiteral("overview");
}

Route Route::server(QString id, QString tab)
{
    return {View::Server, std::move(id), std::move(tab)};
}

Route parseRoute(const QString &fragment)
{
    // The pattern has no end anchor, so text after the tab is ignored: "#/s/a%2Fb/logs?x" gives id
    // "a/b" and tab "logs". A tab starting with a capital is not captured and comes back empty.
    static const QRegularExpression form(QStringLiteral("^#/s/([^/]+)(?:/([a-z]+))?"));
    const auto m = form.match(fragment);
    if (!m.hasMatch())
        return Route::fleet();
    const QString id = QUrl::fromPercentEncoding(m.captured(1).toUtf8());
    if (id.isEmpty())
        return Route::fleet();
    return Route::server(id, m.captured(2));
}

QString routeFragment(const Route &route)
{
    if (!route.isServer())
        return QStringLiteral("#/");
    // encodeURIComponent leaves these marks alone as well as letters, digits and "-_.~".
    const QByteArray id = QUrl::toPercentEncoding(route.id, QByteArrayLiteral("!*'()"));
    // An unknown tab is written back unchanged; only an empty one is replaced.
    const QString tab = route.tab.isEmpty() ? QStringLiteral("overview") : route.tab;
    return QStringLiteral("#/s/") + QString::fromLatin1(id) + QLatin1Char('/') + tab;
}

QString fragmentOf(const QString &startArgument)
{
    // The '#' is looked for first, so "/x#/s/a" yields "#/s/a" rather than the whole text behind
    // another '#'.
    const qsizetype hash = startArgument.indexOf(QLatin1Char('#'));
    if (hash >= 0)
        return startArgument.mid(hash);
    if (startArgument.startsWith(QLatin1Char('/')))
        return QLatin1Char('#') + startArgument;
    return {};
}

LinkRequest parseLinkFragment(const QString &fragment)
{
    LinkRequest request;
    QString path;
    QUrlQuery query;
    // Without a '?' the default request is returned, with kind None and not consumed.
    if (!splitLink(fragment, &path, &query))
        return request;
    bool present = false;
    if (path == QLatin1String("/invite")) {
        request.kind = LinkRequest::Kind::Invite;
        request.consumed = true;
        // "#/invite?d=" yields an empty text, while a link without d leaves inviteData unset.
        const QString d = queryValue(query, QStringLiteral("d"), &present);
        if (present)
            request.inviteData = d;
        return request;
    }
    if (path == QLatin1String("/pair")) {
        request.kind = LinkRequest::Kind::Pairing;
        request.consumed = true;
        const QString address = queryValue(query, QStringLiteral("address"), &present).trimmed();
        const QString code = queryValue(query, QStringLiteral("code"), &present).trimmed();
        const QString group = queryValue(query, QStringLiteral("group"), &present).trimmed();
        // The group is optional, but a missing or blank address or code leaves pairing unset on a
        // request that is still consumed.
        if (!address.isEmpty() && !code.isEmpty())
            request.pairing = PairingLink{address, code, group};
        return request;
    }
    return request;
}

} // namespace ph::views
