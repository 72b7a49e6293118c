#pragma once
// A one-shot on the frame's injected timers that each restart replaces: typing runs the work once
// per pause, and the pending run goes with its owner.

#include "protocol/Timers.h"

#include <cstdint>
#include <functional>

namespace ph::views {

class Debounce {
public:
    explicit Debounce(int64_t delayMs) : m_delayMs(delayMs) {}
    ~Debounce() { cancel(); }
    Debounce(const Debounce &) = delete;
    Debounce &operator=(const Debounce &) = delete;

    // Drops the pending run and schedules `run`; without timers (a frame with no clock) nothing
    // is scheduled.
    void restart(Timers *timers, std::function<void()> run)
    {
        cancel();
        if (!timers)
            return;
        m_timers = timers;
        m_id = timers->start(m_delayMs, [this, run = std::move(run)] {
            m_id = 0;
            run();
        });
    }
    void cancel()
    {
        if (m_id && m_timers)
            m_timers->cancel(m_id);
        m_id = 0;
    }
    bool pending() const { return m_id != 0; }

private:
    int64_t m_delayMs;
    Timers *m_timers = nullptr;
    Timers::Id m_id = 0;
};

} // namespace ph::views
