#pragma once
// Process limits the fleet depends on. A large fleet holds one socket per server, and the
// default soft limit on open files (often 1024) runs out long before the hard limit does; when
// it does, reading the saved list fails too, so the console raises it at start.

#include "protocol/Result.h"

#include <cstdint>

namespace ph::fleet {

// Raises this process's soft limit on open files to its hard limit (capped where the system
// caps it). The soft limit now in force, or why it could not be read or raised.
Result<uint64_t> raiseOpenFileLimit();

} // namespace ph::fleet
