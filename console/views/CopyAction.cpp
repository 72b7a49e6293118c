/*
 * Copying sets m_copied and starts a single-shot timer whose timeout clears it, and labelChanged
 * goes out only when that flag flips.
 */
#include "views/CopyAction.h"

#include "views/Clipboard.h"

namespace ph::views {

CopyAction::CopyAction(QObject *parent) : QObject(parent)
{
    m_timer.setSingleShot(true);
    m_timer.setInterval(1500);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        m_copied = false;
        Q_EMIT labelChanged();
    });
}

QString CopyAction::label() const
{
    return m_copied ? QStringLiteral("Copied") : QStringLiteral("Copy");
}

void CopyAction::setHoldMs(int ms)
{
    if (ms == m_timer.interval())
        return;
    m_timer.setInterval(ms);
    Q_EMIT holdMsChanged();
}

void CopyAction::copy(const QString &text)
{
    Clipboard::setText(text);
    // Starting a running timer restarts it, so repeated copies keep "Copied" showing for a full
    // interval after the last.
    m_timer.start();
    if (!m_copied) {
        m_copied = true;
        Q_EMIT labelChanged();
    }
}

} // namespace ph::views
