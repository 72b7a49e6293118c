#include "fleet/ProcessLimits.h"

#include <QString>

#include <cerrno>
#include <cstring>

#include <sys/resource.h>

namespace ph::fleet {

Result<uint64_t> raiseOpenFileLimit()
{
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return fail(
            QStringLiteral("Can't read the open-file limit: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    if (limit.rlim_cur == limit.rlim_max)
        return uint64_t(limit.rlim_cur);
    rlimit wanted = limit;
    wanted.rlim_cur = limit.rlim_max;
    if (setrlimit(RLIMIT_NOFILE, &wanted) != 0) {
        // Some systems refuse an unlimited hard limit for this resource; the kernel's own
        // ceiling is the most it will take.
        if (limit.rlim_max == RLIM_INFINITY) {
            wanted.rlim_cur = 1u << 20;
            if (setrlimit(RLIMIT_NOFILE, &wanted) == 0)
                return uint64_t(wanted.rlim_cur);
        }
        return fail(
            QStringLiteral("Can't raise the open-file limit: %1").arg(QString::fromLocal8Bit(std::strerror(errno))));
    }
    return uint64_t(wanted.rlim_cur);
}

} // namespace ph::fleet
