#include "fleet/EpollEventDispatcher.h"

#include <QCoreApplication>
#include <QLoggingCategory>
#include <QSocketNotifier>
#include <QTimerEvent>

#ifdef Q_OS_LINUX
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#endif

namespace ph::fleet {

#ifdef Q_OS_LINUX

namespace {

Q_LOGGING_CATEGORY(lcDispatcher, "pulseharbor.dispatcher")

int64_t nowNs()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

constexpr int64_t kNsPerMs = 1'000'000;
// Events taken from the kernel per wait; more stay ready for the next pass.
constexpr size_t kReadyBatch = 512;
// By QSocketNotifier::Type: what epoll is asked to watch for, and what it may answer that the
// notifier is told of (as with poll, a hang-up or error makes a socket readable and writable).
constexpr std::array<uint32_t, 3> kWatchFor{EPOLLIN | EPOLLRDHUP, EPOLLOUT, EPOLLPRI};
constexpr std::array<uint32_t, 3> kTells{EPOLLIN | EPOLLRDHUP | EPOLLHUP | EPOLLERR, EPOLLOUT | EPOLLERR | EPOLLHUP,
                                         EPOLLPRI};

} // namespace

EpollEventDispatcher::EpollEventDispatcher(QObject *parent)
    : QAbstractEventDispatcher(parent), m_epoll(epoll_create1(EPOLL_CLOEXEC)),
      m_wake(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)), m_ready(kReadyBatch)
{
    if (m_epoll >= 0 && m_wake >= 0) {
        epoll_event ev{};
        ev.events = EPOLLIN;
        ev.data.fd = m_wake;
        if (epoll_ctl(m_epoll, EPOLL_CTL_ADD, m_wake, &ev) == 0)
            return;
    }
    qCWarning(lcDispatcher) << "epoll unavailable:" << qt_error_string(errno);
    if (m_epoll >= 0)
        ::close(m_epoll);
    if (m_wake >= 0)
        ::close(m_wake);
    m_epoll = m_wake = -1;
}

EpollEventDispatcher::~EpollEventDispatcher()
{
    if (m_epoll >= 0)
        ::close(m_epoll);
    if (m_wake >= 0)
        ::close(m_wake);
}

// ---- sockets ------------------------------------------------------------------------------------

void EpollEventDispatcher::registerSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = int(notifier->socket());
    if (fd < 0 || fd == m_wake)
        return;
    Watch &w = m_watches[fd];
    const auto type = size_t(notifier->type());
    w.notifier[type] = notifier;
    w.serial[type] = ++m_serial;
    updateWatch(fd);
}

void EpollEventDispatcher::unregisterSocketNotifier(QSocketNotifier *notifier)
{
    const int fd = int(notifier->socket());
    const auto it = m_watches.find(fd);
    if (it == m_watches.end())
        return;
    QSocketNotifier *&slot = it->second.notifier[size_t(notifier->type())];
    if (slot != notifier)
        return;
    slot = nullptr;
    updateWatch(fd);
}

void EpollEventDispatcher::updateWatch(int fd)
{
    const auto it = m_watches.find(fd);
    if (it == m_watches.end())
        return;
    Watch &w = it->second;
    uint32_t events = 0;
    for (size_t type = 0; type < kWatchFor.size(); ++type)
        if (w.notifier[type])
            events |= kWatchFor[type];
    if (events == 0) {
        // The descriptor may already be closed (and so gone from the set): nothing to undo then.
        if (w.events != 0)
            epoll_ctl(m_epoll, EPOLL_CTL_DEL, fd, nullptr);
        m_watches.erase(it);
        return;
    }
    if (events == w.events)
        return;
    epoll_event ev{};
    ev.events = events;
    ev.data.fd = fd;
    // A descriptor closed while watched leaves the set by itself, and its number may come back
    // for a new socket: add what is missing, change what is there.
    int rc = epoll_ctl(m_epoll, w.events ? EPOLL_CTL_MOD : EPOLL_CTL_ADD, fd, &ev);
    if (rc != 0 && errno == ENOENT)
        rc = epoll_ctl(m_epoll, EPOLL_CTL_ADD, fd, &ev);
    else if (rc != 0 && errno == EEXIST)
        rc = epoll_ctl(m_epoll, EPOLL_CTL_MOD, fd, &ev);
    if (rc != 0) {
        qCWarning(lcDispatcher) << "cannot watch socket" << fd << ":" << qt_error_string(errno);
        w.events = 0;
        return;
    }
    w.events = events;
}

bool EpollEventDispatcher::activateSockets(int ready)
{
    // What each ready descriptor's notifiers were when the kernel answered; a notifier is told
    // only while it is still the one registered then (an earlier one's handler may have removed
    // or replaced it).
    struct Hit {
        int fd;
        size_t type;
        QSocketNotifier *notifier;
        uint64_t serial;
    };
    std::vector<Hit> hits;
    hits.reserve(size_t(ready));
    for (int i = 0; i < ready; ++i) {
        const int fd = m_ready[size_t(i)].data.fd;
        const uint32_t got = m_ready[size_t(i)].events;
        if (fd == m_wake)
            continue;
        const auto it = m_watches.find(fd);
        if (it == m_watches.end())
            continue;
        const Watch &w = it->second;
        for (size_t type = 0; type < kTells.size(); ++type)
            if (w.notifier[type] && (got & kTells[type]))
                hits.push_back({fd, type, w.notifier[type], w.serial[type]});
    }
    for (const Hit &hit : hits) {
        const auto it = m_watches.find(hit.fd);
        if (it == m_watches.end() || it->second.notifier[hit.type] != hit.notifier ||
            it->second.serial[hit.type] != hit.serial)
            continue;
        QEvent event(QEvent::SockAct);
        QCoreApplication::sendEvent(hit.notifier, &event);
    }
    return !hits.empty();
}

// ---- timers -------------------------------------------------------------------------------------

void EpollEventDispatcher::registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object)
{
    if (timerId <= 0 || !object)
        return;
    Timer &t = m_timers[timerId];
    t.intervalMs = std::max<qint64>(interval, 0);
    t.type = timerType;
    t.object = object;
    t.firing = false;
    t.dueNs = nowNs() + t.intervalMs * kNsPerMs;
    schedule(timerId, t);
}

void EpollEventDispatcher::schedule(int id, Timer &timer)
{
    timer.serial = ++m_serial;
    m_due.push({timer.dueNs, timer.serial, id});
}

bool EpollEventDispatcher::unregisterTimer(int timerId)
{
    return m_timers.erase(timerId) > 0; // its heap entry goes stale
}

bool EpollEventDispatcher::unregisterTimers(QObject *object)
{
    const auto before = m_timers.size();
    std::erase_if(m_timers, [object](const auto &entry) { return entry.second.object == object; });
    return m_timers.size() != before;
}

QList<QAbstractEventDispatcher::TimerInfo> EpollEventDispatcher::registeredTimers(QObject *object) const
{
    QList<TimerInfo> out;
    for (const auto &[id, t] : m_timers)
        if (t.object == object)
            out.push_back(TimerInfo(id, int(std::min<qint64>(t.intervalMs, INT_MAX)), t.type));
    return out;
}

int EpollEventDispatcher::remainingTime(int timerId)
{
    const auto it = m_timers.find(timerId);
    if (it == m_timers.end())
        return -1;
    const int64_t left = (it->second.dueNs - nowNs() + kNsPerMs - 1) / kNsPerMs;
    return int(std::clamp<int64_t>(left, 0, INT_MAX));
}

int EpollEventDispatcher::msToNextTimer(int64_t now)
{
    while (!m_due.empty()) {
        const Due &top = m_due.top();
        const auto it = m_timers.find(top.id);
        if (it == m_timers.end() || it->second.serial != top.serial) {
            m_due.pop();
            continue;
        }
        if (top.dueNs <= now)
            return 0;
        return int(std::min<int64_t>((top.dueNs - now + kNsPerMs - 1) / kNsPerMs, INT_MAX));
    }
    return -1;
}

bool EpollEventDispatcher::fireTimers()
{
    const int64_t now = nowNs();
    // Only what was due as this pass began: a zero-interval timer fires once per pass instead of
    // holding the loop for ever.
    std::vector<int> due;
    while (!m_due.empty() && m_due.top().dueNs <= now) {
        const Due top = m_due.top();
        m_due.pop();
        const auto it = m_timers.find(top.id);
        if (it != m_timers.end() && it->second.serial == top.serial)
            due.push_back(top.id);
    }
    for (const int id : due) {
        Timer &t = m_timers[id];
        // The next time is counted from the last one, so a periodic timer keeps its rhythm, unless
        // the loop fell behind by more than an interval.
        t.dueNs += t.intervalMs * kNsPerMs;
        if (t.dueNs <= now)
            t.dueNs = now + t.intervalMs * kNsPerMs;
        schedule(id, t);
    }
    bool fired = false;
    for (const int id : due) {
        auto it = m_timers.find(id);
        if (it == m_timers.end() || it->second.firing)
            continue;
        QObject *object = it->second.object;
        it->second.firing = true;
        QTimerEvent event(id);
        QCoreApplication::sendEvent(object, &event);
        fired = true;
        // The handler may have stopped the timer, or started another under the same id.
        it = m_timers.find(id);
        if (it != m_timers.end())
            it->second.firing = false;
    }
    return fired;
}

// ---- the loop -----------------------------------------------------------------------------------

void EpollEventDispatcher::wakeUp()
{
    // Many posts between two passes cost one write.
    if (!m_wakePending.exchange(true, std::memory_order_acq_rel)) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(m_wake, &one, sizeof one);
    }
}

void EpollEventDispatcher::interrupt()
{
    m_interrupted.store(true, std::memory_order_release);
    wakeUp();
}

bool EpollEventDispatcher::processEvents(QEventLoop::ProcessEventsFlags flags)
{
    m_interrupted.store(false, std::memory_order_release);
    Q_EMIT awake();
    QCoreApplication::sendPostedEvents();

    const bool wait = flags.testFlag(QEventLoop::WaitForMoreEvents) && !m_interrupted.load(std::memory_order_acquire);
    int timeoutMs = msToNextTimer(nowNs());
    if (!wait)
        timeoutMs = 0;
    if (timeoutMs != 0)
        Q_EMIT aboutToBlock();
    int ready = -1;
    do {
        ready = epoll_wait(m_epoll, m_ready.data(), int(m_ready.size()), timeoutMs);
    } while (ready < 0 && errno == EINTR);
    if (timeoutMs != 0)
        Q_EMIT awake();
    if (ready < 0)
        ready = 0;

    bool woken = false;
    for (int i = 0; i < ready; ++i)
        if (m_ready[size_t(i)].data.fd == m_wake) {
            // Drained before the flag is cleared: a post that lands in between finds the flag
            // still set and writes nothing, and is sent by the next pass's first step.
            uint64_t count;
            [[maybe_unused]] const ssize_t n = ::read(m_wake, &count, sizeof count);
            m_wakePending.store(false, std::memory_order_release);
            woken = true;
        }
    if (m_interrupted.load(std::memory_order_acquire))
        return woken;

    bool handled = false;
    if (!flags.testFlag(QEventLoop::ExcludeSocketNotifiers))
        handled = activateSockets(ready);
    if (!flags.testFlag(QEventLoop::X11ExcludeTimers))
        handled = fireTimers() || handled;
    return handled || woken;
}

QAbstractEventDispatcher *makeLinkDispatcher()
{
    auto *epoll = new EpollEventDispatcher;
    if (epoll->isValid())
        return epoll;
    delete epoll;
    return nullptr; // the thread makes Qt's own
}

#else

QAbstractEventDispatcher *makeLinkDispatcher() { return nullptr; }

#endif

} // namespace ph::fleet
