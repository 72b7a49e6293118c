#pragma once
// The console without a window: the device stores, this device's identity, the fleet with its
// links, every server's insights and the desktop notifications, wired together once. The window
// (views::ConsoleApp), the command-line tool, the tests and the benchmarks all build the console
// through this one class, so what they run is what the user runs.
//
// Without a profile folder there is no fleet, store, identity or notifications (a view test that
// feeds its view models by hand); insights() is then an empty map.

#include "fleet/Fleet.h"
#include "insights/InsightMap.h"
#include "protocol/Clock.h"

#include <QString>

#include <memory>

namespace ph::platform {
class ShellBridge;
}
namespace ph {
class Timers;
}
namespace ph::fleet {
class DeviceStore;
} // namespace ph::fleet
namespace ph::security {
class IdentityProvider;
}
namespace ph::insights {
class DesktopNotifications;
}

namespace ph::core {

struct CoreOptions {
    QString profileDir;                      // device stores and identity live here; empty: no fleet
    platform::ShellBridge *bridge = nullptr; // desktop notifications go through it; not owned
    ph::Clock clock = ph::systemClock();     // every timer and time stamp of the console
    // Passed to the fleet as given, except that timers and identity are the core's own unless
    // set (a benchmark may hand in an identity it already opened, or a frame tap).
    fleet::Fleet::Options fleet;
};

class ConsoleCore {
public:
    explicit ConsoleCore(CoreOptions options);
    ~ConsoleCore();
    ConsoleCore(const ConsoleCore &) = delete;
    ConsoleCore &operator=(const ConsoleCore &) = delete;

    const ph::Clock &clock() const;
    Timers &timers();
    // Null without a profile folder.
    fleet::DeviceStore *store() const;
    security::IdentityProvider *identities() const;
    fleet::Fleet *fleet() const;
    insights::DesktopNotifications *notifications() const;
    // Every server's insights. The core keeps the map; whoever draws decides when it catches up
    // (updateInsights after fleet publishes, tickInsights on the 30-second tick).
    insights::InsightMap &insights();
    const insights::InsightMap &insights() const;
    // Brings the map up to the fleet's current list: everything the first time, afterwards
    // only what changed; both at the clock's time.
    void updateInsights();
    // Every server's insights again at the clock's current time.
    void tickInsights();
    // Whether the map was built once (by either of the two above).
    bool insightsBuilt() const;

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ph::core
