#pragma once
// latest.json on the release host: the newest release, its notes, and per platform the archive's
// address, size and SHA-256. Every field is required except the notes and the date; anything
// missing, of the wrong kind or beyond its cap refuses the whole manifest.
//
//   {"version": "0.3.0", "notes": "…", "pub_date": "2026-12-01T10:00:00Z",
//    "platforms": {"linux-x86_64": {"url": "https://…/pulseharbor-0.3.0-linux-x86_64.tar.gz",
//                                   "size": 48213344, "sha256": "…64 hex…"}}}

#include "protocol/Result.h"

#include <QByteArray>
#include <QString>
#include <QUrl>

namespace ph::updates {

inline constexpr qint64 kManifestCap = 64 * 1024;          // bytes of latest.json
inline constexpr qint64 kArchiveCap = 1024ll * 1024 * 1024; // largest archive we take
inline constexpr qsizetype kNotesCap = 20000;              // UTF-16 units of release notes

struct ReleaseArchive {
    QUrl url;
    qint64 size = 0;
    QByteArray sha256; // 32 raw bytes
};

struct ReleaseManifest {
    QString version;
    QString notes;
    QString date;
    ReleaseArchive archive; // the entry for this platform
};

// "linux-x86_64" on this machine.
QString currentPlatform();

// Parses the manifest and picks `platform`'s entry. `releaseHost` is where the manifest came from:
// an archive address elsewhere is refused.
Result<ReleaseManifest> parseManifest(const QByteArray &json, const QString &platform,
                                      const QUrl &releaseHost);

} // namespace ph::updates
