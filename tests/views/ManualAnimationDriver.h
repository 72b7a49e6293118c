#pragma once
// Drives Qt's animations by hand, so a test moves animation time without waiting for it.

#include <QAnimationDriver>
#include <QCoreApplication>
#include <QVariantAnimation>

class ManualAnimationDriver : public QAnimationDriver {
public:
    ManualAnimationDriver()
    {
        install();
        // The first animation of a process starts the animation timer late; run one now so the
        // test's own animations start when they are asked to.
        static const bool warmed = [this] {
            QVariantAnimation warmup;
            warmup.setStartValue(0.0);
            warmup.setEndValue(1.0);
            warmup.setDuration(1);
            warmup.start();
            step(2);
            return true;
        }();
        (void)warmed;
    }
    ~ManualAnimationDriver() override { uninstall(); }

    qint64 elapsed() const override { return m_elapsed; }
    // Animations started since the last step register on the next event-loop pass; let them,
    // then move time.
    void step(qint64 ms)
    {
        QCoreApplication::processEvents();
        advance(); // newly started animations take their start time here
        m_elapsed += ms;
        advance();
    }

private:
    qint64 m_elapsed = 0;
};
