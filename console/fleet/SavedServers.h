#pragma once
// The saved server list: the JSON text of an array of SavedServer objects under one store key,
// always read and written whole. A stored list that fails validation reads as empty, and before
// anything replaces it the damaged text is kept aside under a time-stamped name, so a broken file
// never costs the user their fleet.
//
// Only text that was read and failed to parse is damaged. A file that exists but cannot be read
// (permissions, out of file handles) may hold a perfectly good fleet: every write then fails with
// the read error and nothing is set aside or replaced.

#include "fleet/DeviceStore.h"
#include "fleet/SavedServer.h"
#include "protocol/Clock.h"

#include <QByteArray>
#include <QList>

#include <functional>
#include <optional>

namespace ph::fleet {

inline const QString kServersKey = QStringLiteral("pulseharbor.servers.v1");

// Validates the whole array: every element must be an object with the six fields, five texts
// and a number. Other properties are dropped. Nothing when any of it fails.
std::optional<QList<SavedServer>> parseServerList(const QByteArray &json);
QByteArray serializeServerList(const QList<SavedServer> &servers);

class SavedServers {
public:
    SavedServers(DeviceStore &store, Clock clock = systemClock());

    struct Loaded {
        QList<SavedServer> servers; // empty when damaged
        bool damaged = false;       // a value is stored but is not a valid list
    };
    // The stored list, or a failure when the value exists but cannot be read.
    Result<Loaded> load() const;
    // The stored list; empty when absent, unreadable or invalid.
    QList<SavedServer> read() const;
    // True when a value was read and does not parse as a valid list (never for an unreadable one).
    bool isDamaged() const;

    // Replaces the stored list. A stored value that does not read as a valid list is kept aside
    // first; when that fails, or when the stored value cannot be read, nothing is written.
    Status write(const QList<SavedServer> &servers);

    // Read-modify-write helpers; each reads the stored list afresh and fails, changing nothing,
    // when it cannot be read.
    // Drops any record with the same id and appends this one.
    Status add(const SavedServer &server);
    // Replaces the record with the same id where it stands; false when there is none.
    Result<bool> replace(const SavedServer &server);
    // Applies `change` to the stored record with that id and writes the list back; the record as
    // written, or nothing when there is no such record.
    Result<std::optional<SavedServer>> modify(const QString &id, const std::function<void(SavedServer &)> &change);
    // Drops the record with that id; false when there was none.
    Result<bool> remove(const QString &id);

private:
    Status writeOver(const Loaded &current, const QList<SavedServer> &servers);

    DeviceStore &m_store;
    Clock m_clock;
};

} // namespace ph::fleet
