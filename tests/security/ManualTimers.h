#pragma once
// Timers that fire only when the test says so, so the 15 s limits are exercised without waiting.

#include "security/Timers.h"

#include <QList>

#include <memory>

struct ManualTimers {
    struct Pending {
        int64_t delayMs;
        std::function<void()> fire;
        bool cancelled = false;
    };
    QList<std::shared_ptr<Pending>> started;

    ph::security::TimerStarter starter()
    {
        return [this](int64_t delayMs, std::function<void()> fire) -> std::function<void()> {
            auto p = std::make_shared<Pending>(Pending{delayMs, std::move(fire)});
            started.append(p);
            return [p] { p->cancelled = true; };
        };
    }
    int live() const
    {
        int n = 0;
        for (const auto &p : started)
            n += !p->cancelled;
        return n;
    }
    // Fires every timer still running; returns how many fired.
    int fireAll()
    {
        int n = 0;
        const auto now = started;
        for (const auto &p : now)
            if (!p->cancelled) {
                p->cancelled = true;
                ++n;
                p->fire();
            }
        return n;
    }
};
