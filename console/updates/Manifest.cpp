/*
 * Turns the bytes of a release manifest into a ReleaseManifest for one platform. parseManifest
 * checks the byte count, then the JSON, then the top-level fields and last the platform's own
 * entry, and returns at the first check that fails, so a caller gets either a filled result or one
 * error text. The archive address is resolved against the release host and then compared with it
 * through isOnReleaseHost.
 */
#include "updates/Manifest.h"

#include "updates/ReleaseHost.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QSysInfo>

#include <cmath>

namespace ph::updates {

QString currentPlatform()
{
    // This text has to equal a key under "platforms" letter for letter. Qt calls 64-bit ARM
    // "arm64", so that build is looked up as "linux-arm64", not "linux-aarch64".
    return QStringLiteral("linux-") + QSysInfo::currentCpuArchitecture();
}

Result<ReleaseManifest> parseManifest(const QByteArray &json, const QString &platform,
                                      const QUrl &releaseHost)
{
    const auto bad = [](const QString &why) {
        return fail(QStringLiteral("The release manifest is not usable: %1.").arg(why));
    };
    if (json.size() > kManifestCap)
        return bad(QStringLiteral("it is larger than %1 KiB").arg(kManifestCap / 1024));
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !doc.isObject())
        return bad(QStringLiteral("it is not a JSON object"));
    const QJsonObject root = doc.object();

    ReleaseManifest m;
    const QJsonValue version = root.value(QStringLiteral("version"));
    // Takes "0.3.0" and "v1.2.3-rc.1" but not "1.2". The text is stored as written, with any
    // leading "v".
    static const QRegularExpression versionPattern(
        QStringLiteral("^v?\\d{1,9}\\.\\d{1,9}\\.\\d{1,9}(-[0-9A-Za-z.-]{1,32})?$"));
    if (!version.isString() || !versionPattern.match(version.toString()).hasMatch())
        return bad(QStringLiteral("\"version\" is missing or not a version"));
    m.version = version.toString();

    const QJsonValue notes = root.value(QStringLiteral("notes"));
    if (!notes.isUndefined() && !notes.isNull()) {
        if (!notes.isString() || notes.toString().size() > kNotesCap)
            return bad(QStringLiteral("\"notes\" is not text of at most %1 characters").arg(kNotesCap));
        m.notes = notes.toString();
    }
    // Unlike the notes, a date of the wrong kind or over 64 characters does not refuse the
    // manifest; the field just stays empty.
    const QJsonValue date = root.value(QStringLiteral("pub_date"));
    if (date.isString() && date.toString().size() <= 64)
        m.date = date.toString();

    const QJsonValue platforms = root.value(QStringLiteral("platforms"));
    if (!platforms.isObject())
        return bad(QStringLiteral("\"platforms\" is missing"));
    const QJsonValue entryValue = platforms.toObject().value(platform);
    if (!entryValue.isObject())
        return bad(QStringLiteral("it has no release for %1").arg(platform));
    const QJsonObject entry = entryValue.toObject();

    const QJsonValue url = entry.value(QStringLiteral("url"));
    if (!url.isString() || url.toString().size() > 2048)
        return bad(QStringLiteral("the archive address is missing"));
    // A relative address is resolved against the host's base, not the manifest's folder; an
    // absolute one replaces the base, so the host check has to come after this step.
    m.archive.url = releaseHost.resolved(QUrl(url.toString(), QUrl::StrictMode));
    if (!m.archive.url.isValid() || !isOnReleaseHost(m.archive.url, releaseHost))
        return bad(QStringLiteral("the archive is not on the release host"));

    const QJsonValue size = entry.value(QStringLiteral("size"));
    // JSON numbers arrive as doubles. The range and whole-number tests make the cast below exact:
    // 1073741824 passes, while 1073741825 and 1024.5 are refused.
    const double sizeValue = size.toDouble(-1);
    if (!size.isDouble() || sizeValue < 1 || sizeValue > double(kArchiveCap)
        || std::floor(sizeValue) != sizeValue)
        return bad(QStringLiteral("the archive size is missing or out of range"));
    m.archive.size = qint64(sizeValue);

    const QJsonValue sha = entry.value(QStringLiteral("sha256"));
    static const QRegularExpression hex(QStringLiteral("^[0-9a-fA-F]{64}$"));
    if (!sha.isString() || !hex.match(sha.toString()).hasMatch())
        return bad(QStringLiteral("the archive's SHA-256 is missing"));
    m.archive.sha256 = QByteArray::fromHex(sha.toString().toLatin1());
    return m;
}

} // namespace ph::updates
