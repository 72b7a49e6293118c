#pragma once
// The one kind of timer this module needs: a one-shot limit on a wait. Injected so tests move
// time by hand; the fleet adapts its own timers to it with a two-line lambda.

#include <cstdint>
#include <functional>

namespace ph::security {

// Calls `fire` once after `delayMs` on the event loop, unless the returned cancel function is
// called first. Calling cancel after the timer fired does nothing.
using TimerStarter = std::function<std::function<void()>(int64_t delayMs, std::function<void()> fire)>;

// Real timers on the Qt event loop of the calling thread.
TimerStarter qtTimerStarter();

} // namespace ph::security
