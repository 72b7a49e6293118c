/*
 * Runs each callback from a Qt timer, with m_pending mapping Qt's timer id to the callback until
 * it fires, is cancelled or the object dies.
 */
#include "Timers.h"

#include <QTimerEvent>

#include <algorithm>

#include <limits>

namespace ph {

QtTimers::QtTimers(Clock clock, QObject *parent) : QObject(parent), m_clock(std::move(clock)) {}

QtTimers::~QtTimers()
{
    for (const auto &entry : m_pending)
        killTimer(entry.first);
}

QtTimers &QtTimers::instance()
{
    static QtTimers timers;
    return timers;
}

Timers::Id QtTimers::start(int64_t delayMs, std::function<void()> fire)
{
    // Qt takes an int here: -5 becomes 0, and a huge delay is cut to about 24.8 days.
    const int ms = int(std::clamp<int64_t>(delayMs, 0, std::numeric_limits<int>::max()));
    const int id = startTimer(ms);
    if (id <= 0)
        return 0;
    m_pending[id] = std::move(fire);
    return Id(id);
}

void QtTimers::cancel(Id id)
{
    if (id == 0)
        return;
    const auto it = m_pending.find(int(id));
    if (it == m_pending.end())
        return;
    killTimer(it->first);
    m_pending.erase(it);
}

void QtTimers::timerEvent(QTimerEvent *event)
{
    const int id = event->timerId();
    // Qt timers repeat until killed.
    killTimer(id);
    const auto it = m_pending.find(id);
    if (it == m_pending.end())
        return;
    // Taken out before the call, because fire may itself start or cancel timers.
    auto fire = std::move(it->second);
    m_pending.erase(it);
    fire();
}

} // namespace ph
