#pragma once
// Unpacks a release archive (ustar inside gzip) into an empty folder, refusing anything that
// could reach outside it: absolute names, ".." in a name, symbolic links that are absolute or
// climb with "..", hard links, devices and the other special entries. Permission bits are kept
// except set-id, sticky and group/other write. A refused or broken archive returns an error and
// leaves whatever it had written for the caller to remove.

#include "protocol/Result.h"

#include <QString>

namespace ph::updates {

struct UnpackLimits {
    qint64 maxBytes = 4ll * 1024 * 1024 * 1024; // sum of file sizes
    int maxEntries = 100000;
};

Status unpackTarGz(const QString &archivePath, const QString &destDir, UnpackLimits limits = {});

} // namespace ph::updates
