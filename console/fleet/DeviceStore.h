#pragma once
// The device's key-value store: one file per key in the profile folder, holding the value's text
// exactly (the server list is a JSON document, the notification switches short words). Every
// write goes through QSaveFile, so a crash mid-write leaves the old value whole.

#include "protocol/Result.h"

#include <QByteArray>
#include <QString>

#include <optional>

namespace ph::fleet {

class DeviceStore {
public:
    // `folder` is created on the first write when it does not exist.
    explicit DeviceStore(QString folder);

    const QString &folder() const { return m_folder; }

    // The stored text, nothing when the key has no value, or a failure when the file exists but
    // cannot be read. Keys are plain names: letters, digits, '.', '-' and '_', not starting with '.'.
    Result<std::optional<QByteArray>> value(const QString &key) const;
    Status setValue(const QString &key, const QByteArray &value);
    // Removing a key without a value succeeds.
    Status remove(const QString &key);
    // Moves the stored value aside under "<key>.damaged-<UTC time stamp>" (with a counter when
    // that name is taken) and returns the name it got; nothing when the key had no value.
    Result<std::optional<QString>> keepAside(const QString &key, int64_t nowMs);

    // Where a key's value lives; empty for a key that is not a plain name.
    QString pathFor(const QString &key) const;
    static bool isValidKey(const QString &key);

private:
    QString m_folder;
};

} // namespace ph::fleet
