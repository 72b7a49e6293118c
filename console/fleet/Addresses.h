#pragma once
// The two stored address forms of a server and how typed or pasted text becomes one of them.
//   direct: "ws://{host}:{port}" or "wss://{host}:{port}", the port always written
//   relay:  "relay+wss://{relay host}/{agent id}" (or "relay+ws://"), the agent id being the
//           agent's 43-character public key text

#include <QString>

#include <optional>

namespace ph::fleet {

inline constexpr int kDefaultAgentPort = 7655;

// The stored form of `text`, or nothing when it cannot be one. Accepts bare host names and
// addresses ("10.0.0.5", "[fd00::1]:9000"), http/https (rewritten to ws/wss) and ws/wss, in any
// letter case; the port defaults to 7655 for every scheme; path, query and fragment are dropped.
// A relay address is accepted only in its exact form.
std::optional<QString> normalizeAddress(const QString &text);

// "relay · {relay host}" for a relay address; a direct address without its scheme.
QString displayAddress(const QString &address);

// True when `address` is in relay form (only relay links are ever parked).
bool isRelayAddress(const QString &address);

} // namespace ph::fleet
