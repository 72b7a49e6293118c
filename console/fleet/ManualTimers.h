#pragma once
// Timers on a hand-moved clock, for tests and benchmarks: nothing fires until advance() passes
// its due time. Real sockets keep working on the Qt event loop meanwhile.

#include "fleet/Timers.h"

#include <map>
#include <utility>

namespace ph::fleet {

class ManualTimers final : public Timers {
public:
    explicit ManualTimers(int64_t startMs = 1'700'000'000'000);

    Id start(int64_t delayMs, std::function<void()> fire) override;
    void cancel(Id id) override;
    Clock clock() const override;

    int64_t now() const { return m_now; }
    // Moves the clock by `ms`, firing every timer that falls due, in due order (timers started by
    // a firing callback fire too when they fall within the step).
    void advance(int64_t ms);
    // Moves the clock straight to the next due timer and fires it; false when none is pending.
    bool fireNext();
    // Delay from now until the next due timer, or -1 when none is pending.
    int64_t nextDelay() const;
    size_t pending() const { return m_queue.size(); }

private:
    int64_t m_now;
    Id m_nextId = 1;
    // (due, id) → callback; ids break ties in start order.
    std::map<std::pair<int64_t, Id>, std::function<void()>> m_queue;
    std::unordered_map<Id, int64_t> m_due;
};

} // namespace ph::fleet
