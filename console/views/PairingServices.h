#pragma once
// What the add-server and join dialogs need from the console core: the pairing exchange, this
// device's identity, a way to store and connect a paired server, the current fleet and the clock.
// The console wires these to its Fleet; tests wire them to a fleet of their own.

#include "fleet/Fleet.h"
#include "fleet/SavedServer.h"
#include "protocol/Clock.h"
#include "protocol/Result.h"
#include "security/IdentityProvider.h"

#include <functional>

namespace ph::security {
class PairingService;
}

namespace ph::views {

struct PairingServices {
    security::PairingService *pairing = nullptr; // not owned; must outlive the dialogs
    std::function<security::IdentityResult()> identity;
    // Stores the server (replacing one with the same id) and connects it.
    std::function<Status(const fleet::SavedServer &)> addServer;
    // The fleet as it is now (agent keys of the servers already here, group names).
    std::function<fleet::FleetList()> fleet;
    Clock clock = systemClock();
};

} // namespace ph::views
