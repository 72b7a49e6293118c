/*
 * Converts the list of paired servers to JSON text and back, and changes it in whole
 * read-modify-write rounds against the device store. A change starts with load(), edits its own
 * copy of the list and ends in writeOver(), which is handed the loaded state so it knows whether
 * damaged text has to be kept aside first. Nothing is cached between calls: the object holds only
 * the store reference and the clock.
 */
#include "fleet/SavedServers.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>

#include <cmath>

namespace ph::fleet {

namespace {

// Accepts a JSON string only. A missing name or a value of another type gives false and leaves
// `out` as it was; nothing is converted.
bool takeText(const QJsonObject &o, QLatin1String name, QString &out)
{
    const auto v = o.value(name);
    if (!v.isString())
        return false;
    out = v.toString();
    return true;
}

} // namespace

std::optional<QList<SavedServer>> parseServerList(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &error);
    // Empty input also counts as a parse error here, so a stored but empty value reads as damaged,
    // not as an empty list.
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return std::nullopt;
    const QJsonArray array = doc.array();
    QList<SavedServer> out;
    out.reserve(array.size());
    for (const QJsonValue &v : array) {
        // One bad element rejects the whole list. Skipping it instead would let the next write
        // drop that server without keeping the old text.
        if (!v.isObject())
            return std::nullopt;
        const QJsonObject o = v.toObject();
        SavedServer s;
        if (!takeText(o, QLatin1String("id"), s.id) || !takeText(o, QLatin1String("name"), s.name) ||
            !takeText(o, QLatin1String("address"), s.address) ||
            !takeText(o, QLatin1String("agentKey"), s.agentKey) ||
            !takeText(o, QLatin1String("group"), s.group))
            return std::nullopt;
        const QJsonValue added = o.value(QLatin1String("addedAt"));
        if (!added.isDouble() || !std::isfinite(added.toDouble()))
            return std::nullopt;
        s.addedAt = added.toDouble();
        // The pin is optional, so a missing or non-text value leaves it empty and does not reject
        // the list.
        if (const QJsonValue pin = o.value(QLatin1String("tlsPin")); pin.isString())
            s.tlsPin = pin.toString();
        out.push_back(std::move(s));
    }
    return out;
}

QByteArray serializeServerList(const QList<SavedServer> &servers)
{
    QJsonArray array;
    for (const SavedServer &s : servers) {
        QJsonObject o;
        o.insert(QLatin1String("id"), s.id);
        o.insert(QLatin1String("name"), s.name);
        o.insert(QLatin1String("address"), s.address);
        o.insert(QLatin1String("agentKey"), s.agentKey);
        o.insert(QLatin1String("group"), s.group);
        // Whole times are written without a fraction; QJsonValue does that for integral doubles.
        o.insert(QLatin1String("addedAt"), s.addedAt);
        // An empty pin is left out; parsing a record without the property gives the empty pin
        // back.
        if (!s.tlsPin.isEmpty())
            o.insert(QLatin1String("tlsPin"), s.tlsPin);
        array.append(o);
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

// The store is held by reference and must outlive this object.
SavedServers::SavedServers(DeviceStore &store, Clock clock) : m_store(store), m_clock(std::move(clock)) {}

Result<SavedServers::Loaded> SavedServers::load() const
{
    const auto stored = m_store.value(kServersKey);
    if (!stored.ok())
        return fail(
            QStringLiteral("The saved server list can't be read, so it was left unchanged: %1").arg(stored.error()));
    Loaded loaded;
    // No stored value is an ordinary empty list, not a damaged one, so the first write has nothing
    // to keep aside.
    if (!stored.value())
        return loaded;
    if (auto parsed = parseServerList(*stored.value()))
        loaded.servers = std::move(*parsed);
    else
        loaded.damaged = true;
    return loaded;
}

QList<SavedServer> SavedServers::read() const
{
    auto loaded = load();
    return loaded.ok() ? std::move(loaded.value().servers) : QList<SavedServer>{};
}

bool SavedServers::isDamaged() const
{
    const auto loaded = load();
    return loaded.ok() && loaded.value().damaged;
}

Status SavedServers::writeOver(const Loaded &current, const QList<SavedServer> &servers)
{
    // The copy must succeed before setValue() replaces the text; if it fails, the damaged value
    // stays under its key.
    if (current.damaged) {
        const auto aside = m_store.keepAside(kServersKey, m_clock());
        if (!aside.ok())
            return fail(aside.error());
    }
    return m_store.setValue(kServersKey, serializeServerList(servers));
}

Status SavedServers::write(const QList<SavedServer> &servers)
{
    const auto current = load();
    if (!current.ok())
        return fail(current.error());
    return writeOver(current.value(), servers);
}

Status SavedServers::add(const SavedServer &server)
{
    const auto current = load();
    if (!current.ok())
        return fail(current.error());
    QList<SavedServer> list = current.value().servers;
    // Removing before appending keeps the id unique, and moves a server that is added again to the
    // end of the list.
    list.removeIf([&](const SavedServer &s) { return s.id == server.id; });
    list.push_back(server);
    return writeOver(current.value(), list);
}

Result<bool> SavedServers::replace(const SavedServer &server)
{
    const auto written = modify(server.id, [&](SavedServer &s) { s = server; });
    if (!written.ok())
        return fail(written.error());
    return written.value().has_value();
}

Result<std::optional<SavedServer>> SavedServers::modify(const QString &id,
                                                        const std::function<void(SavedServer &)> &change)
{
    const auto current = load();
    if (!current.ok())
        return fail(current.error());
    QList<SavedServer> list = current.value().servers;
    std::optional<SavedServer> changed;
    // The loop does not stop at the first match, because parsing does not reject duplicate ids.
    // Each match is changed and the last one is returned.
    for (SavedServer &s : list) {
        if (s.id == id) {
            change(s);
            changed = s;
        }
    }
    // Without a match nothing is written. A damaged list loads as empty, so it ends here too and
    // its text stays in place.
    if (!changed)
        return std::optional<SavedServer>{};
    const Status st = writeOver(current.value(), list);
    if (!st.ok())
        return fail(st.error());
    return changed;
}

Result<bool> SavedServers::remove(const QString &id)
{
    const auto current = load();
    if (!current.ok())
        return fail(current.error());
    QList<SavedServer> list = current.value().servers;
    const auto removed = list.removeIf([&](const SavedServer &s) { return s.id == id; });
    if (removed == 0)
        return false;
    const Status st = writeOver(current.value(), list);
    if (!st.ok())
        return fail(st.error());
    return true;
}

} // namespace ph::fleet
