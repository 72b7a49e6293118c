#pragma once
// Field types that recur across the message tables: word lists, key texts and request ids.

#include "Schema.h"

namespace ph::protocol {

inline constexpr std::array<std::string_view, 5> kHistoryRanges{"1h", "6h", "24h", "7d", "30d"};
inline constexpr std::array<std::string_view, 4> kUptimeRanges{"24h", "7d", "30d", "90d"};
inline constexpr std::array<std::string_view, 4> kLogLevels{"err", "warn", "info", "debug"};
inline constexpr std::array<std::string_view, 2> kDeviceRoles{"admin", "viewer"};
inline constexpr std::array<std::string_view, 3> kSeverities{"info", "warn", "crit"};
inline constexpr std::array<std::string_view, 3> kDockerModes{"off", "read", "control"};
inline constexpr std::array<std::string_view, 5> kContainerActions{"start", "stop", "restart",
                                                                   "pause", "unpause"};
inline constexpr std::array<std::string_view, 4> kServiceActions{"start", "stop", "restart",
                                                                 "reset-failed"};

bool isBase64UrlAlphabet(std::string_view text);
bool isShortContainerId(std::string_view text); // 12 of 0–9 a–f
bool isServiceUnitName(std::string_view text);  // [A-Za-z0-9@._:-]+ ending in ".service"
bool isAbsolutePath(std::string_view text);     // begins with '/'
bool isCheckinName(std::string_view text);      // [a-z0-9] then [a-z0-9._-]*

constexpr TextRule publicKeyText() { return textExactly(43, isBase64UrlAlphabet); }
constexpr TextRule signatureText() { return textExactly(86, isBase64UrlAlphabet); }
constexpr TextRule proofText() { return textExactly(43, isBase64UrlAlphabet); }
constexpr TextRule requestId() { return text(1, 64); }
// Ids in messages from the agent may be empty.
constexpr TextRule replyId() { return text(0, 64); }
constexpr TextRule historyRange() { return oneOf(kHistoryRanges); }
constexpr TextRule uptimeRange() { return oneOf(kUptimeRanges); }
constexpr TextRule logLevel() { return oneOf(kLogLevels); }
constexpr TextRule deviceRole() { return oneOf(kDeviceRoles); }
constexpr TextRule severityWord() { return oneOf(kSeverities); }
// ms and s times are integers ≥ 0 where the tables say so.
constexpr IntRule msTime() { return integer(0); }
constexpr IntRule sTime() { return integer(0); }
constexpr IntRule nonNegative() { return integer(0); }
constexpr NumRule percentage() { return number(0, 100); }

} // namespace ph::protocol
