/*
 * Maps each key to one file directly inside a single folder, and reads, replaces, deletes or
 * renames that file. Every operation first turns its key into a path through the same check, and
 * an empty path ends the call with a failure before the disk is touched. No value is cached, so
 * each call sees the folder as it is at that moment. Failures come back as results carrying a
 * readable message.
 */
#include "fleet/DeviceStore.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace ph::fleet {

DeviceStore::DeviceStore(QString folder) : m_folder(std::move(folder)) {}

bool DeviceStore::isValidKey(const QString &key)
{
    // Refusing a leading dot rules out "." and "..", and the loop below admits no slash, so a key
    // can't lead out of the folder.
    if (key.isEmpty() || key.size() > 200 || key.startsWith(QLatin1Char('.')))
        return false;
    for (const QChar c : key) {
        const char16_t u = c.unicode();
        // Plain ASCII ranges, so accented letters are refused too.
        const bool ok = (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') ||
                        (u >= u'0' && u <= u'9') || u == u'.' || u == u'-' || u == u'_';
        if (!ok)
            return false;
    }
    return true;
}

QString DeviceStore::pathFor(const QString &key) const
{
    if (!isValidKey(key))
        return {};
    return QDir(m_folder).filePath(key);
}

Result<std::optional<QByteArray>> DeviceStore::value(const QString &key) const
{
    const QString path = pathFor(key);
    if (path.isEmpty())
        return fail(QStringLiteral("Not a store key: %1").arg(key));
    QFile file(path);
    // A missing file is a success holding nothing; an existing empty file yields an empty byte
    // array instead.
    if (!file.exists())
        return std::optional<QByteArray>{};
    if (!file.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Can't read %1: %2").arg(path, file.errorString()));
    return std::optional<QByteArray>{file.readAll()};
}

Status DeviceStore::setValue(const QString &key, const QByteArray &value)
{
    const QString path = pathFor(key);
    if (path.isEmpty())
        return fail(QStringLiteral("Not a store key: %1").arg(key));
    // Must be read before mkpath(), after which the folder exists either way.
    const bool folderIsNew = !QFileInfo::exists(m_folder);
    if (!QDir().mkpath(m_folder))
        return fail(QStringLiteral("Can't create the folder %1").arg(m_folder));
    // The profile tells which servers this device pairs with: owner-only, folder and files. A
    // folder the user chose and that already existed keeps its permissions.
    if (folderIsNew)
        QFile::setPermissions(m_folder, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    QSaveFile file(path);
    // Permissions are narrowed before the first byte is written, so the value is never on disk
    // under wider ones.
    if (!file.open(QIODevice::WriteOnly) || !file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(QStringLiteral("Can't write %1: %2").arg(path, file.errorString()));
    // A short write, or -1 on error, drops the temporary file and leaves the old value in place.
    if (file.write(value) != value.size()) {
        file.cancelWriting();
        return fail(QStringLiteral("Can't write %1: %2").arg(path, file.errorString()));
    }
    if (!file.commit())
        return fail(QStringLiteral("Can't write %1: %2").arg(path, file.errorString()));
    return Ok{};
}

Status DeviceStore::remove(const QString &key)
{
    const QString path = pathFor(key);
    if (path.isEmpty())
        return fail(QStringLiteral("Not a store key: %1").arg(key));
    QFile file(path);
    if (!file.exists() || file.remove())
        return Ok{};
    return fail(QStringLiteral("Can't remove %1: %2").arg(path, file.errorString()));
}

Result<std::optional<QString>> DeviceStore::keepAside(const QString &key, int64_t nowMs)
{
    const QString path = pathFor(key);
    if (path.isEmpty())
        return fail(QStringLiteral("Not a store key: %1").arg(key));
    if (!QFileInfo::exists(path))
        return std::optional<QString>{};
    // Fixed-width UTC fields make one key's names sort by time: nowMs 0 gives
    // "19700101-000000-000".
    const QString stamp = QDateTime::fromMSecsSinceEpoch(nowMs, Qt::UTC)
                              .toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
    const QString base = QStringLiteral("%1.damaged-%2").arg(key, stamp);
    QDir dir(m_folder);
    QString name = base;
    // The first clash gets "-2", the next "-3", always appended to the unnumbered base.
    for (int n = 2; dir.exists(name); ++n)
        name = QStringLiteral("%1-%2").arg(base).arg(n);
    // rename() never overwrites, so a name taken between the check and the move only fails here.
    if (!QFile::rename(path, dir.filePath(name)))
        return fail(QStringLiteral("Can't keep %1 aside as %2").arg(path, name));
    return std::optional<QString>{name};
}

} // namespace ph::fleet
