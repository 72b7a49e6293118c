#pragma once
// The program's version, one for the console, the command-line tool and the agent. It is written
// once, in the top-level CMakeLists.txt (`project(... VERSION ...)`); the build generates its
// definition, so no header carries a copy that could drift.

namespace ph::protocol {

// "major.minor.patch", e.g. "0.2.0".
const char *projectVersion() noexcept;

} // namespace ph::protocol
