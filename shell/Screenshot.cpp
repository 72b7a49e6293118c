#include "shell/Screenshot.h"

#include <QDir>
#include <QFileInfo>
#include <QImage>
#include <QQuickWindow>

namespace ph::shell {

// The default settle time is well above the entrance transitions of the first frames (card fades,
// the stage's first fit): a screenshot should show the settled view. Longer settles show what
// happens later, such as the demo server that goes silent.
Screenshot::Screenshot(QQuickWindow *window, QString file, int waitMs, int settleMs, QObject *parent)
    : QObject(parent), m_window(window), m_file(std::move(file))
{
    m_deadline.setSingleShot(true);
    m_deadline.setInterval(waitMs);
    connect(&m_deadline, &QTimer::timeout, this, &Screenshot::shoot);
    m_settle.setSingleShot(true);
    m_settle.setInterval(settleMs);
    connect(&m_settle, &QTimer::timeout, this, &Screenshot::shoot);
}

void Screenshot::start() { m_deadline.start(); }

void Screenshot::ready()
{
    if (!m_done && !m_settle.isActive())
        m_settle.start();
}

void Screenshot::shoot()
{
    if (m_done)
        return;
    m_done = true;
    m_deadline.stop();
    m_settle.stop();
    if (!m_window) {
        Q_EMIT finished(1, QStringLiteral("no window to render"));
        return;
    }
    const QImage image = m_window->grabWindow();
    if (image.isNull()) {
        Q_EMIT finished(1, QStringLiteral("the window could not be rendered"));
        return;
    }
    const QFileInfo info(m_file);
    QDir().mkpath(info.absolutePath());
    if (!image.save(m_file, "PNG")) {
        Q_EMIT finished(1, QStringLiteral("could not write %1").arg(m_file));
        return;
    }
    Q_EMIT finished(0, QStringLiteral("wrote %1 (%2x%3)")
                           .arg(m_file)
                           .arg(image.width())
                           .arg(image.height()));
}

} // namespace ph::shell
