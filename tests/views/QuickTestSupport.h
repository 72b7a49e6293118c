#pragma once
// What the tests that draw the console's QML share: warnings collected so a test can fail on
// any, the items of a type under an item, and screenshots on request (PH_SCREENSHOT_DIR).

#include <QDir>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStringList>

namespace quicktest {

// Every warning and error logged since the last clear(); installed once per test program.
struct Warnings {
    static QStringList &list()
    {
        static QStringList warnings;
        return warnings;
    }
    static void install()
    {
        static QtMessageHandler previous = nullptr;
        previous = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext &context, const QString &text) {
            if (type >= QtWarningMsg)
                list().append(text);
            if (previous)
                previous(type, context, text);
        });
    }
    static void clear() { list().clear(); }
    static QString joined() { return list().join(QLatin1Char('\n')); }
};

// Items under `root` whose class name starts with `typeName` (QML types carry a suffix).
inline QList<QQuickItem *> itemsOfType(QQuickItem *root, const char *typeName)
{
    QList<QQuickItem *> out;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children) {
        if (QByteArray(child->metaObject()->className()).startsWith(typeName))
            out.append(child);
        out.append(itemsOfType(child, typeName));
    }
    return out;
}

template <class T> QList<T *> itemsOf(QQuickItem *root)
{
    QList<T *> out;
    const QList<QQuickItem *> children = root->childItems();
    for (QQuickItem *child : children) {
        if (auto *t = qobject_cast<T *>(child))
            out.append(t);
        out.append(itemsOf<T>(child));
    }
    return out;
}

inline void saveShot(QQuickWindow *window, const QString &name)
{
    const QString dir = qEnvironmentVariable("PH_SCREENSHOT_DIR");
    if (dir.isEmpty())
        return;
    QDir().mkpath(dir);
    window->grabWindow().save(dir + QLatin1Char('/') + name + QStringLiteral(".png"));
}

} // namespace quicktest
