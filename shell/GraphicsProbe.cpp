#include "shell/GraphicsProbe.h"

#include "views/Theme.h"

#include <QByteArray>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQuickWindow>
#include <QSGRendererInterface>

namespace ph::shell {

namespace {

// Whether glows and glass blur are drawn. They need a GPU: the software renderer cannot draw
// them, and an OpenGL rasteriser running on the CPU (a VM, a remote desktop, Xvfb) draws them at a
// fraction of the frame rate, so both go without. PULSEHARBOR_EFFECTS=on or off overrides the
// choice (screenshots of what a desktop with a GPU shows). Runs on the render thread with the
// context current.
bool effectsWanted(const QSGRendererInterface *ri)
{
    const QString forced = qEnvironmentVariable("PULSEHARBOR_EFFECTS");
    if (forced == QLatin1String("on") || forced == QLatin1String("off"))
        return forced == QLatin1String("on");
    if (!ri || ri->graphicsApi() == QSGRendererInterface::Software)
        return false;
    if (ri->graphicsApi() != QSGRendererInterface::OpenGL)
        return true;
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return true;
    const auto *name = reinterpret_cast<const char *>(context->functions()->glGetString(GL_RENDERER));
    const QByteArray renderer = QByteArray(name ? name : "").toLower();
    for (const char *cpu : {"llvmpipe", "softpipe", "swrast", "swiftshader"})
        if (renderer.contains(cpu))
            return false;
    return true;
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
            const auto *ri = window->rendererInterface();
            const bool shaders = ri && ri->graphicsApi() != QSGRendererInterface::Software;
            const bool effects = effectsWanted(ri);
            QMetaObject::invokeMethod(
                theme,
                [theme, shaders, effects] {
                    theme->setShaders(shaders);
                    theme->setEffects(effects);
                },
                Qt::QueuedConnection);
        },
        Qt::DirectConnection);
}

} // namespace ph::shell
