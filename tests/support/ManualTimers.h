#pragma once
// Timers on a hand-moved clock, for tests and benchmarks: nothing fires until advance() passes
// its due time. Real sockets keep working on the Qt event loop meanwhile.

#include "protocol/Timers.h"

#include <map>
#include <utility>
#include <vector>

namespace ph {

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
    // Fires every timer pending now in due order, moving the clock to each; timers those start
    // are left pending. Returns how many fired.
    int fireAll();
    size_t pending() const { return m_queue.size(); }
    // The delay of every timer started, in start order (cancelled and fired ones included).
    const std::vector<int64_t> &startedDelays() const { return m_started; }

private:
    int64_t m_now;
    Id m_nextId = 1;
    // (due, id) → callback; ids break ties in start order.
    std::map<std::pair<int64_t, Id>, std::function<void()>> m_queue;
    std::unordered_map<Id, int64_t> m_due;
    std::vector<int64_t> m_started;
};

} // namespace ph
