#pragma once
// Release version comparison shared by the console's own update and the agents' updates.

#include <QString>

namespace ph::updates {

// Whether `candidate` is a newer release than `running`. The candidate must be a plain release
// ("1.5.0" or "v1.5.0"): a pre-release candidate is never newer. Of the running version only the
// part before the first "-" counts ("1.4.0-dev" runs as 1.4.0); a running version that does not
// read as a release at all is treated as older than any release.
bool isNewerVersion(const QString &candidate, const QString &running);

} // namespace ph::updates
