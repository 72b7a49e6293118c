/*
 * Implements the one-shot timer on a heap QTimer that deletes itself after firing or on cancel.
 */
#include "Timers.h"

#include <QPointer>
#include <QTimer>

namespace ph::security {

TimerStarter qtTimerStarter()
{
    return [](int64_t delayMs, std::function<void()> fire) -> std::function<void()> {
        auto *timer = new QTimer;
        timer->setSingleShot(true);
        QObject::connect(timer, &QTimer::timeout, timer, [timer, fire = std::move(fire)] {
            timer->deleteLater();
            fire();
        });
        // A negative delay becomes 0, and one too long for QTimer's int is capped.
        timer->start(int(std::clamp<int64_t>(delayMs, 0, INT32_MAX)));
        // Becomes null once the timer is deleted, so a late cancel does nothing.
        QPointer<QTimer> guard(timer);
        return [guard] {
            if (guard) {
                guard->stop();
                guard->deleteLater();
            }
        };
    };
}

} // namespace ph::security
