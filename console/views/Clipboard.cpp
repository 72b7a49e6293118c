/*
 * Checks the type of the running application object before each clipboard call, so a process with
 * only a QCoreApplication, or none at all, never asks Qt for a clipboard.
 */
#include "views/Clipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace ph::views {

void Clipboard::setText(const QString &text)
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            clipboard->setText(text);
}

QString Clipboard::text()
{
    if (qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        if (QClipboard *clipboard = QGuiApplication::clipboard())
            return clipboard->text();
    return {};
}

} // namespace ph::views
