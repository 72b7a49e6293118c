/*
 * Keeps the paired devices in memory and mirrors them to a JSON array file. load() fills the list,
 * or moves a file it cannot parse aside and starts empty. put() and remove() edit a copy, write it
 * and adopt it only when the write succeeded, so memory does not run ahead of the file. A pointer
 * from find() refers into the list and must not be kept across a change or a reload.
 */
#include "DeviceStore.h"

#include "protocol/Base64Url.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

namespace ph::agent {

std::string_view roleWord(Role role) { return role == Role::Admin ? "admin" : "viewer"; }

std::optional<Role> roleFromWord(std::string_view word)
{
    if (word == "admin")
        return Role::Admin;
    if (word == "viewer")
        return Role::Viewer;
    return std::nullopt;
}

DeviceStore::DeviceStore(QString path) : m_path(std::move(path)) {}

namespace {

// All or nothing: one bad entry rejects the whole list. Skipping it instead would lose that device
// for good at the next write.
std::optional<std::vector<DeviceRecord>> parseDevices(const QByteArray &bytes)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(bytes, &err);
    if (err.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    std::vector<DeviceRecord> out;
    for (const QJsonValue &v : doc.array()) {
        const QJsonObject o = v.toObject();
        const std::string key = o.value(QLatin1String("key")).toString().toStdString();
        const auto role = roleFromWord(o.value(QLatin1String("role")).toString().toStdString());
        const QJsonValue at = o.value(QLatin1String("pairedAt"));
        // A missing name passes as empty text, but key, role and pairedAt must all be usable.
        if (key.size() != 43 || !protocol::isBase64UrlText(key) || !role || !at.isDouble())
            return std::nullopt;
        out.push_back({key, o.value(QLatin1String("name")).toString().toStdString(), *role,
                       int64_t(at.toDouble())});
    }
    return out;
}

} // namespace

Status DeviceStore::load()
{
    // Cleared first, so a repeated load() keeps nothing old and a failed one leaves the store
    // empty.
    m_notice.clear();
    m_devices.clear();
    // A file that does not exist yet is a normal first start, not an error.
    if (m_path.isEmpty() || !QFileInfo::exists(m_path))
        return Ok{};
    QFile f(m_path);
    if (!f.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(m_path, f.errorString()));
    const QByteArray bytes = f.readAll();
    f.close();
    if (auto parsed = parseDevices(bytes)) {
        m_devices = std::move(*parsed);
        return Ok{};
    }
    // Keep the damaged file for the operator instead of overwriting it on the next change.
    const QString aside = m_path + QStringLiteral(".damaged-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    // QFile::rename() does not overwrite. If a file with the same second in its name exists,
    // load() fails and both files stay as they are.
    if (!QFile::rename(m_path, aside))
        return fail(QStringLiteral("%1 is damaged and cannot be moved aside").arg(m_path));
    m_notice = QStringLiteral("%1 was damaged; kept as %2, starting with no paired devices").arg(m_path, aside);
    return Ok{};
}

const DeviceRecord *DeviceStore::find(std::string_view key) const
{
    for (const auto &d : m_devices)
        if (d.key == key)
            return &d;
    return nullptr;
}

Status DeviceStore::put(DeviceRecord record)
{
    auto next = m_devices;
    bool replaced = false;
    // A replaced record keeps its position; a new one goes to the end.
    for (auto &d : next)
        if (d.key == record.key) {
            d = record;
            replaced = true;
        }
    if (!replaced)
        next.push_back(std::move(record));
    if (auto s = write(next); !s)
        return s;
    m_devices = std::move(next);
    return Ok{};
}

Result<bool> DeviceStore::remove(std::string_view key)
{
    auto next = m_devices;
    const auto before = next.size();
    std::erase_if(next, [&](const DeviceRecord &d) { return d.key == key; });
    // An unknown key is a successful result of false, distinct from an error, and the file is not
    // written.
    if (next.size() == before)
        return false;
    if (auto s = write(next); !s)
        return fail(s.error());
    m_devices = std::move(next);
    return true;
}

Status DeviceStore::write(const std::vector<DeviceRecord> &devices)
{
    // Reports success without a file, so put() and remove() work the same way in memory.
    if (m_path.isEmpty())
        return Ok{};
    QJsonArray arr;
    for (const auto &d : devices)
        arr.append(QJsonObject{{QStringLiteral("key"), QString::fromStdString(d.key)},
                               {QStringLiteral("name"), QString::fromStdString(d.name)},
                               {QStringLiteral("role"), QString::fromLatin1(roleWord(d.role))},
                               {QStringLiteral("pairedAt"), double(d.pairedAt)}});
    QDir().mkpath(QFileInfo(m_path).absolutePath());
    // QSaveFile fills a temporary file that commit() renames over the old one; returning earlier
    // leaves the old list intact.
    QSaveFile f(m_path);
    if (!f.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1: %2").arg(m_path, f.errorString()));
    // Narrowed to the owner before the content is written, so the list is not first stored under
    // wider permissions.
    f.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    f.write(QJsonDocument(arr).toJson(QJsonDocument::Indented));
    // Also covers the write() above: QSaveFile remembers a failed write and then refuses to
    // commit.
    if (!f.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(m_path, f.errorString()));
    return Ok{};
}

} // namespace ph::agent
