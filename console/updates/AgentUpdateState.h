#pragma once
// What the updates dialog says about one server's agent: derived from the server's link state,
// its host information and its latest `agent.update` report, and from the update this dialog
// asked for, if any.

#include "protocol/AlertMessages.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace ph::updates {

// How long a requested update may leave the version unchanged before the row goes back to what
// the agent reports.
inline constexpr int64_t kAgentUpdateWindowMs = 180000;

struct AgentUpdateRequest {
    int64_t at = 0; // ms, when the user asked
    QString from;   // the agent version then; empty when unknown
};

// The parts of a server's live state the rule reads.
struct AgentUpdateInputs {
    bool online = false;
    bool hasHost = false;
    QString agentVersion;
    bool hasUpdateCapability = false;
    const protocol::AgentUpdateMessage *update = nullptr; // the latest report, if any
};

struct AgentUpdateState {
    enum class Kind { Offline, Unsupported, Checking, Updating, Error, Current, Available };
    Kind kind = Kind::Offline;
    QString version; // Unsupported, Current
    QString from;    // Updating, Available
    QString to;      // Updating (may be empty), Available
    QString trigger; // Available
    QString failed;  // Available: why the last try at this release failed; empty when it didn't
    QString message; // Error
    bool operator==(const AgentUpdateState &) const = default;
};

AgentUpdateState agentUpdateState(const AgentUpdateInputs &live,
                                  const std::optional<AgentUpdateRequest> &request, int64_t now);

} // namespace ph::updates
