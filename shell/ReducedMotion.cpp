/*
 * Asks the settings portal over D-Bus first and reads KDE's file only when the portal gives no
 * answer. An empty optional means "does not say" and passes the question on, while false settles
 * it: a portal that reports animations enabled ends the search even if kdeglobals has a factor of
 * 0.
 */
#include "shell/ReducedMotion.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QDir>
#include <QFile>
#include <QStandardPaths>

namespace ph::shell {

namespace {

// Settings portals answer Read with a variant that may hold another variant.
QVariant unwrap(QVariant v)
{
    // Opens at most three layers, so a deeply nested reply cannot hold the loop.
    for (int i = 0; i < 3 && v.canConvert<QDBusVariant>(); ++i)
        v = v.value<QDBusVariant>().variant();
    return v;
}

} // namespace

std::optional<bool> kdeAsksReducedMotion(const QByteArray &kdeglobals)
{
    bool inKde = false;
    for (const QByteArray &raw : kdeglobals.split('\n')) {
        const QByteArray line = raw.trimmed();
        if (line.startsWith('[')) {
            // Each section header sets this anew, so the key counts only inside [KDE].
            inKde = line == "[KDE]";
            continue;
        }
        if (!inKde || !line.startsWith("AnimationDurationFactor"))
            continue;
        const qsizetype eq = line.indexOf('=');
        if (eq < 0)
            continue;
        bool ok = false;
        const double factor = line.mid(eq + 1).trimmed().toDouble(&ok);
        // The first readable number decides: 0 gives true, 0.5 gives false. A value that is not a
        // number is passed over and the search goes on.
        if (ok)
            return factor <= 0;
    }
    return std::nullopt;
}

std::optional<bool> portalAsksReducedMotion(int timeoutMs)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return std::nullopt;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.portal.Desktop"), QStringLiteral("/org/freedesktop/portal/desktop"),
        QStringLiteral("org.freedesktop.portal.Settings"), QStringLiteral("Read"));
    call << QStringLiteral("org.gnome.desktop.interface") << QStringLiteral("enable-animations");
    // Blocks the calling thread until the reply comes or the timeout runs out.
    const QDBusMessage reply = bus.call(call, QDBus::Block, timeoutMs);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return std::nullopt;
    const QVariant v = unwrap(reply.arguments().constFirst());
    // A reply of another type counts as no answer rather than being converted.
    if (v.typeId() != QMetaType::Bool)
        return std::nullopt;
    // The key says animations are enabled, the opposite of what is asked here.
    return !v.toBool();
}

bool desktopAsksReducedMotion()
{
    if (const auto portal = portalAsksReducedMotion())
        return *portal;
    const QString config = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    QFile file(QDir(config).filePath(QStringLiteral("kdeglobals")));
    // A settings file is small; a huge one is not read.
    if (file.size() <= 1024 * 1024 && file.open(QIODevice::ReadOnly))
        if (const auto kde = kdeAsksReducedMotion(file.readAll()))
            return *kde;
    // A missing file ends here too: its size is 0, but it does not open.
    return false;
}

} // namespace ph::shell
