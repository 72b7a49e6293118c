#include "shell/GraphicsProbe.h"

#include "shell/FrameBudget.h"
#include "shell/ShellLog.h"
#include "views/Theme.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QScreen>
#include <QTimer>

#include <memory>
#include <mutex>
#include <vector>

namespace ph::shell {

namespace {

enum class Drawing { Software, Cpu, Gpu };

// Who draws: the software renderer, an OpenGL rasteriser running on the CPU (a VM, a remote
// desktop, Xvfb) or a GPU. Runs on the render thread with the context current.
Drawing drawing(const QSGRendererInterface *ri)
{
    if (!ri || ri->graphicsApi() == QSGRendererInterface::Software)
        return Drawing::Software;
    if (ri->graphicsApi() != QSGRendererInterface::OpenGL)
        return Drawing::Gpu;
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return Drawing::Gpu;
    const auto *name = reinterpret_cast<const char *>(context->functions()->glGetString(GL_RENDERER));
    const QByteArray renderer = QByteArray(name ? name : "").toLower();
    for (const char *cpu : {"llvmpipe", "softpipe", "swrast", "swiftshader"})
        if (renderer.contains(cpu))
            return Drawing::Cpu;
    return Drawing::Gpu;
}

// Frame times as the render thread sees them (synchronising starts a frame, the swap ends it),
// handed to the main thread's budget every two seconds.
struct FrameTimes {
    std::mutex mutex;
    QElapsedTimer clock;
    qint64 start = -1;
    std::vector<double> frames;
};

constexpr int kJudgeEveryMs = 2000;
constexpr int kWarmUpWindows = 2;

// On a CPU rasteriser the effects are drawn while the frames have room for them (see
// FrameBudget); the window's frames are watched for as long as it lives.
void watchFrames(QQuickWindow *window, views::Theme *theme)
{
    auto times = std::make_shared<FrameTimes>();
    times->clock.start();
    QObject::connect(
        window, &QQuickWindow::beforeSynchronizing, window,
        [times] {
            std::lock_guard lock(times->mutex);
            times->start = times->clock.nsecsElapsed();
        },
        Qt::DirectConnection);
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [times] {
            std::lock_guard lock(times->mutex);
            if (times->start < 0 || times->frames.size() >= 10'000)
                return;
            times->frames.push_back(double(times->clock.nsecsElapsed() - times->start) / 1e6);
            times->start = -1;
        },
        Qt::DirectConnection);
    auto *judge = new QTimer(theme);
    const QScreen *screen = window->screen();
    const double hz = screen && screen->refreshRate() >= 20 ? screen->refreshRate() : 60;
    auto budget = std::make_shared<FrameBudget>(1000 / hz);
    QObject::connect(window, &QObject::destroyed, judge, &QObject::deleteLater);
    QObject::connect(judge, &QTimer::timeout, theme, [times, budget, theme, windows = 0]() mutable {
        std::vector<double> frames;
        {
            std::lock_guard lock(times->mutex);
            frames.swap(times->frames);
        }
        // The first frames make the scene (every card, the panels) and say nothing of later ones.
        if (++windows <= kWarmUpWindows)
            return;
        for (double ms : frames)
            budget->addFrame(ms);
        if (!budget->decide(times->clock.elapsed()))
            return;
        theme->setEffects(budget->effects());
        qCInfo(lcShell, "effects %s: drawn on the CPU, the slowest tenth of the last %d frames took %.1f ms or more",
               budget->effects() ? "back on" : "off", int(frames.size()), budget->lastSlowEnd());
    });
    judge->start(kJudgeEveryMs);
}

} // namespace

void probeGraphics(QQuickWindow *window, views::Theme *theme)
{
    if (!window || !theme)
        return;
    // Asked on the render thread, answered on this one.
    QObject::connect(
        window, &QQuickWindow::sceneGraphInitialized, theme,
        [window, theme] {
            const Drawing who = drawing(window->rendererInterface());
            QMetaObject::invokeMethod(
                theme,
                [window, theme, who] {
                    theme->setShaders(who != Drawing::Software);
                    // PULSEHARBOR_EFFECTS=on or off fixes the choice (screenshots of what a
                    // desktop with a GPU shows). The software renderer cannot draw them at all.
                    const QString forced = qEnvironmentVariable("PULSEHARBOR_EFFECTS");
                    if (forced == QLatin1String("on") || forced == QLatin1String("off")) {
                        theme->setEffects(forced == QLatin1String("on"));
                        return;
                    }
                    theme->setEffects(who != Drawing::Software);
                    if (who == Drawing::Cpu)
                        watchFrames(window, theme);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

} // namespace ph::shell
