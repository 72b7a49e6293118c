#pragma once
// Where releases come from. A release host is a base address that serves
// "desktop/latest.json" (this program) and "agent/latest.json" (the agent), with each archive
// and its detached minisign signature beside them.
//
// The host is, first found wins: the environment variable PULSEHARBOR_RELEASE_HOST (scripts,
// mirrors, tests), the profile's "settings.json" key "releaseHost" (a company mirror), and the
// build setting PH_RELEASE_HOST. Only https is accepted, except plain http to a loopback address,
// which never leaves this machine (a local mirror, the tests' release host).

#include "protocol/Result.h"

#include <QString>
#include <QUrl>

namespace ph::updates {

inline constexpr const char *kReleaseHostVariable = "PULSEHARBOR_RELEASE_HOST";
inline const QString kSettingsFile = QStringLiteral("settings.json");
inline const QString kReleaseHostSetting = QStringLiteral("releaseHost");

// The address the program was built with.
QString builtInReleaseHost();

// A base address as typed: https, or http to 127.0.0.0/8, ::1 or "localhost"; no query, no
// fragment, no user name. The result ends with "/".
Result<QUrl> parseReleaseHost(const QString &text);

// The host in force for a profile folder (may be empty: no profile setting is read).
Result<QUrl> resolveReleaseHost(const QString &profileDir);

// "<host>/desktop/latest.json" or "<host>/agent/latest.json".
QUrl manifestUrl(const QUrl &host, const QString &product);

// Whether `url` is served by the same scheme, host and port as `host`: archives are taken only
// from the release host itself, never from an address a manifest points elsewhere.
bool isOnReleaseHost(const QUrl &url, const QUrl &host);

} // namespace ph::updates
