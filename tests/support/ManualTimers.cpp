/*
 * Runs timers on a clock that moves only when a test moves it. A new timer goes into a map ordered
 * by due time and id, and into a second one from id to due time, so that a cancel can rebuild the
 * ordered key. Both maps must hold the same timers. Firing takes a timer out of both before its
 * callback runs, so the callback may start or cancel timers itself.
 */
#include "ManualTimers.h"

#include <algorithm>

namespace ph {

ManualTimers::ManualTimers(int64_t startMs) : m_now(startMs) {}

Timers::Id ManualTimers::start(int64_t delayMs, std::function<void()> fire)
{
    const Id id = m_nextId++;
    const int64_t due = m_now + std::max<int64_t>(0, delayMs);
    m_queue.emplace(std::pair{due, id}, std::move(fire));
    m_due.emplace(id, due);
    m_started.push_back(delayMs);
    return id;
}

void ManualTimers::cancel(Id id)
{
    const auto it = m_due.find(id);
    if (it == m_due.end())
        return;
    m_queue.erase({it->second, id});
    m_due.erase(it);
}

Clock ManualTimers::clock() const
{
    // The clock reads m_now through this object, so it must not outlive it.
    return [this] { return m_now; };
}

bool ManualTimers::fireNext()
{
    if (m_queue.empty())
        return false;
    auto node = m_queue.extract(m_queue.begin());
    m_due.erase(node.key().second);
    m_now = std::max(m_now, node.key().first);
    node.mapped()();
    return true;
}

void ManualTimers::advance(int64_t ms)
{
    const int64_t end = m_now + std::max<int64_t>(0, ms);
    while (!m_queue.empty() && m_queue.begin()->first.first <= end)
        fireNext();
    m_now = end;
}

int ManualTimers::fireAll()
{
    // The keys are copied first, so timers started by a callback stay out of this round.
    std::vector<std::pair<int64_t, Id>> now;
    for (const auto &entry : m_queue)
        now.push_back(entry.first);
    int fired = 0;
    for (const auto &key : now) {
        const auto it = m_queue.find(key);
        if (it == m_queue.end())
            continue; // cancelled by one that fired before it
        auto fire = std::move(it->second);
        m_queue.erase(it);
        m_due.erase(key.second);
        m_now = std::max(m_now, key.first);
        fire();
        ++fired;
    }
    return fired;
}

int64_t ManualTimers::nextDelay() const
{
    return m_queue.empty() ? -1 : std::max<int64_t>(0, m_queue.begin()->first.first - m_now);
}

} // namespace ph
