#pragma once
// One-shot timers behind an interface, so that every limit on a wait (a handshake, a pairing
// transfer) and every back-off, parking and polling interval runs on a clock the tests can move
// by hand. QtTimers is what the console and the agent run on; the tests' ManualTimers drives
// tests and benchmarks that must not wait for wall-clock time.

#include "Clock.h"

#include <QObject>

#include <cstdint>
#include <functional>
#include <unordered_map>

namespace ph {

class Timers {
public:
    using Id = uint64_t; // 0 is never a valid id
    virtual ~Timers() = default;

    // Calls `fire` once, `delayMs` from now, on the event loop. Returns an id for cancel().
    virtual Id start(int64_t delayMs, std::function<void()> fire) = 0;
    // Forgets a pending timer; unknown and already fired ids are ignored.
    virtual void cancel(Id id) = 0;
    // The time the timers measure against, in ms since the epoch.
    virtual Clock clock() const = 0;
};

// Real timers on the Qt event loop: one QObject for every timer of the process, so thousands of
// links cost one object and a hash entry each.
class QtTimers final : public QObject, public Timers {
public:
    explicit QtTimers(Clock clock = systemClock(), QObject *parent = nullptr);
    ~QtTimers() override;

    Id start(int64_t delayMs, std::function<void()> fire) override;
    void cancel(Id id) override;
    Clock clock() const override { return m_clock; }

    // Shared instance for code that is not given timers explicitly.
    static QtTimers &instance();

protected:
    void timerEvent(QTimerEvent *event) override;

private:
    Clock m_clock;
    std::unordered_map<int, std::function<void()>> m_pending;
};

} // namespace ph
