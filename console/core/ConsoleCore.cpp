/*
 * Builds the console's long-lived objects inside one private struct and hands out plain pointers
 * to them. Without a profile folder the constructor stops early, those pointers stay null and both
 * insight updates return at once. Otherwise agent messages flow from the fleet's signal to the
 * notifications, while the insight map moves only when a caller asks for it.
 */
#include "core/ConsoleCore.h"

#include "fleet/DeviceStore.h"
#include "insights/DesktopNotifications.h"
#include "protocol/Timers.h"
#include "security/IdentityProvider.h"

#include <utility>

namespace ph::core {

struct ConsoleCore::Private {
    CoreOptions options;
    QtTimers timers;
    // Declared in the order they depend on each other; destroyed the other way round (the fleet,
    // whose hook calls the notifications, goes first).
    std::unique_ptr<fleet::DeviceStore> store;
    std::unique_ptr<security::IdentityProvider> identities;
    std::unique_ptr<insights::DesktopNotifications> notifications;
    std::unique_ptr<fleet::Fleet> fleet;
    insights::InsightMap insights;
    bool insightsBuilt = false;

    // timers reads the options member, not the moved-from parameter; this relies on options being
    // declared first.
    explicit Private(CoreOptions o) : options(std::move(o)), timers(options.clock) {}
};

ConsoleCore::ConsoleCore(CoreOptions options) : d(std::make_unique<Private>(std::move(options)))
{
    if (d->options.profileDir.isEmpty())
        return;
    d->store = std::make_unique<fleet::DeviceStore>(d->options.profileDir);
    d->identities = std::make_unique<security::IdentityProvider>(d->options.profileDir);
    d->notifications = std::make_unique<insights::DesktopNotifications>(
        insights::DesktopNotifications::Options{d->options.bridge, d->store.get(), &d->timers});
    // A copy, so the defaults filled in below do not alter the stored options.
    fleet::Fleet::Options fo = d->options.fleet;
    if (!fo.timers)
        fo.timers = &d->timers;
    // The hook keeps a raw pointer, valid because identities outlives the fleet. obtain() runs
    // when the hook is called, not here.
    if (!fo.identity)
        fo.identity = [ids = d->identities.get()] { return ids->obtain(); };
    d->fleet = std::make_unique<fleet::Fleet>(*d->store, std::move(fo));
    // The fleet is also the context object, so the connection ends with it, before the captured
    // notifications are destroyed.
    QObject::connect(d->fleet.get(), &fleet::Fleet::messageReceived, d->fleet.get(),
                     [n = d->notifications.get()](const fleet::LiveServer &live, const protocol::AgentMessage &m) {
                         n->onAgentMessage(live, m);
                     });
}

// Defaulted here because unique_ptr needs the complete Private to delete it.
ConsoleCore::~ConsoleCore() = default;

const ph::Clock &ConsoleCore::clock() const { return d->options.clock; }
Timers &ConsoleCore::timers() { return d->timers; }
fleet::DeviceStore *ConsoleCore::store() const { return d->store.get(); }
security::IdentityProvider *ConsoleCore::identities() const { return d->identities.get(); }
fleet::Fleet *ConsoleCore::fleet() const { return d->fleet.get(); }
insights::DesktopNotifications *ConsoleCore::notifications() const { return d->notifications.get(); }
insights::InsightMap &ConsoleCore::insights() { return d->insights; }
const insights::InsightMap &ConsoleCore::insights() const { return d->insights; }

void ConsoleCore::updateInsights()
{
    if (!d->fleet)
        return;
    // The first call does a full tick, which sets the flag; later calls take the incremental path.
    if (!d->insightsBuilt)
        tickInsights();
    else
        // "ago" texts are as fresh as the change that brought them
        d->insights.update(*d->fleet->all(), d->options.clock());
}

bool ConsoleCore::insightsBuilt() const { return d->insightsBuilt; }

void ConsoleCore::tickInsights()
{
    if (!d->fleet)
        return;
    d->insights.tick(*d->fleet->all(), d->options.clock());
    d->insightsBuilt = true;
}

} // namespace ph::core
