/*
 * Decides which base address releases are fetched from and builds and compares addresses under it.
 * resolveReleaseHost picks the first configured source and runs it through parseReleaseHost, whose
 * result has the form that manifestUrl and isOnReleaseHost rely on: http or https, no user info,
 * and a path ending in "/".
 */
#include "updates/ReleaseHost.h"

#include <QDir>
#include <QFile>
#include <QHostAddress>
#include <QJsonDocument>
#include <QJsonObject>

#ifndef PH_RELEASE_HOST
#define PH_RELEASE_HOST "https://releases.pulseharbor.com/"
#endif

namespace ph::updates {

namespace {

constexpr qint64 kSettingsCap = 64 * 1024;

bool isLoopbackHost(const QString &host)
{
    if (host.compare(QStringLiteral("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    // The address is parsed as a literal, with no name lookup. A host name gives a null address
    // and so does not count as loopback, whatever it would resolve to.
    const QHostAddress address(host);
    return !address.isNull() && address.isLoopback();
}

} // namespace

QString builtInReleaseHost() { return QString::fromUtf8(PH_RELEASE_HOST); }

Result<QUrl> parseReleaseHost(const QString &text)
{
    const QString trimmed = text.trimmed();
    const QUrl url(trimmed, QUrl::StrictMode);
    const auto bad = [&](const QString &why) {
        return fail(QStringLiteral("The release host \"%1\" %2.").arg(trimmed, why));
    };
    if (trimmed.isEmpty() || !url.isValid() || url.host().isEmpty())
        return bad(QStringLiteral("is not an address"));
    if (!url.userInfo().isEmpty() || url.hasQuery() || url.hasFragment())
        return bad(QStringLiteral("must be a plain base address"));
    if (url.scheme() == QStringLiteral("http")) {
        if (!isLoopbackHost(url.host()))
            return bad(QStringLiteral("must use https"));
    } else if (url.scheme() != QStringLiteral("https")) {
        return bad(QStringLiteral("must use https"));
    }
    QUrl out = url;
    if (!out.path().endsWith(u'/'))
        out.setPath(out.path() + u'/');
    return out;
}

Result<QUrl> resolveReleaseHost(const QString &profileDir)
{
    // A variable that is set but malformed is an error; it does not fall through to the next
    // source.
    if (const QByteArray env = qgetenv(kReleaseHostVariable); !env.isEmpty())
        return parseReleaseHost(QString::fromUtf8(env));
    if (!profileDir.isEmpty()) {
        QFile f(QDir(profileDir).filePath(kSettingsFile));
        if (f.open(QIODevice::ReadOnly)) {
            if (f.size() > kSettingsCap)
                return fail(QStringLiteral("The profile's settings file is too large."));
            // Text that is not a JSON object yields an empty object here, so it acts like a
            // missing setting and the built-in host is used.
            const QJsonDocument doc = QJsonDocument::fromJson(f.read(kSettingsCap));
            const QJsonValue v = doc.object().value(kReleaseHostSetting);
            if (v.isString())
                return parseReleaseHost(v.toString());
        }
    }
    return parseReleaseHost(builtInReleaseHost());
}

QUrl manifestUrl(const QUrl &host, const QString &product)
{
    return host.resolved(QUrl(product + QStringLiteral("/latest.json")));
}

bool isOnReleaseHost(const QUrl &url, const QUrl &host)
{
    return url.isValid() && url.scheme() == host.scheme()
        && url.host().compare(host.host(), Qt::CaseInsensitive) == 0
        && url.port(url.scheme() == QStringLiteral("https") ? 443 : 80)
               == host.port(host.scheme() == QStringLiteral("https") ? 443 : 80)
        && url.userInfo().isEmpty();
}

} // namespace ph::updates
