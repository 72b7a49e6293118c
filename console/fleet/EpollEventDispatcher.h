#pragma once
// An event dispatcher for a thread that holds thousands of sockets: the kernel keeps the set of
// watched sockets (epoll), so a pass costs what is ready rather than what is open. Qt's own
// dispatchers hand every socket to poll() on every pass; with 5,000 links at one frame a second
// that polling was the largest single cost of the console.
//
// Linux only (epoll); elsewhere the thread keeps Qt's dispatcher (see makeLinkDispatcher).
// Timers are kept exactly (no coarse grouping); socket readiness is level-triggered, as with poll.

#include <QAbstractEventDispatcher>

#ifdef Q_OS_LINUX
#include <sys/epoll.h>

#include <array>
#include <atomic>
#include <cstdint>
#include <queue>
#include <unordered_map>
#include <vector>

namespace ph::fleet {

class EpollEventDispatcher final : public QAbstractEventDispatcher {
public:
    explicit EpollEventDispatcher(QObject *parent = nullptr);
    ~EpollEventDispatcher() override;

    // False when the kernel refused the epoll or wake descriptor; the dispatcher must not be used.
    bool isValid() const { return m_epoll >= 0 && m_wake >= 0; }

    bool processEvents(QEventLoop::ProcessEventsFlags flags) override;
    void registerSocketNotifier(QSocketNotifier *notifier) override;
    void unregisterSocketNotifier(QSocketNotifier *notifier) override;
    void registerTimer(int timerId, qint64 interval, Qt::TimerType timerType, QObject *object) override;
    bool unregisterTimer(int timerId) override;
    bool unregisterTimers(QObject *object) override;
    QList<TimerInfo> registeredTimers(QObject *object) const override;
    int remainingTime(int timerId) override;
    void wakeUp() override;
    void interrupt() override;

private:
    // One descriptor's notifiers. A registration's serial tells a notifier registered after
    // epoll_wait returned (on a descriptor number just reused) from the one the readiness was for.
    struct Watch {
        // Indexed by QSocketNotifier::Type (read, write, exception).
        std::array<QSocketNotifier *, 3> notifier{};
        std::array<uint64_t, 3> serial{};
        uint32_t events = 0; // what epoll watches for now
    };
    struct Timer {
        qint64 intervalMs = 0;
        Qt::TimerType type = Qt::CoarseTimer;
        QObject *object = nullptr;
        int64_t dueNs = 0;
        uint64_t serial = 0; // matches the heap entry that is current
        bool firing = false; // inside its own timer event (a nested loop must not fire it again)
    };
    struct Due {
        int64_t dueNs;
        uint64_t serial;
        int id;
        bool operator>(const Due &o) const { return dueNs > o.dueNs; }
    };

    void updateWatch(int fd);
    void schedule(int id, Timer &timer);
    // Milliseconds until the earliest timer (0 when one is due, −1 when there is none).
    int msToNextTimer(int64_t nowNs);
    bool fireTimers();
    bool activateSockets(int ready);

    int m_epoll = -1;
    int m_wake = -1; // an eventfd: another thread's wakeUp() makes it readable
    std::atomic<bool> m_wakePending{false};
    std::atomic<bool> m_interrupted{false};
    std::unordered_map<int, Watch> m_watches;
    std::unordered_map<int, Timer> m_timers;
    std::priority_queue<Due, std::vector<Due>, std::greater<>> m_due; // stale entries skipped
    uint64_t m_serial = 0;
    std::vector<epoll_event> m_ready;
};

} // namespace ph::fleet
#endif

namespace ph::fleet {

// The dispatcher for a thread of links: epoll where the platform has it, else Qt's own.
QAbstractEventDispatcher *makeLinkDispatcher();

} // namespace ph::fleet
