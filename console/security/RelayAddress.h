#pragma once
// Relay addresses: "relay+wss://<relay host>/<agent id>" (or relay+ws://). Whether an address
// parses decides the kind of link everywhere: relay when it does, direct otherwise.

#include <QString>

#include <optional>

namespace ph::security {

struct RelayAddress {
    QString url;     // "{scheme}://{host}/api/relay/device/{agent id}"
    QString agentId; // the agent's public key text, 43 characters
    bool operator==(const RelayAddress &) const = default;
};

// Accepts, after trimming surrounding white space, exactly: "relay+", "ws://" or "wss://", a host
// of one or more characters without '/', one '/', and 43 characters of A–Z a–z 0–9 - _.
std::optional<RelayAddress> parseRelayAddress(const QString &address);

} // namespace ph::security
