#pragma once
// The devices paired with one agent and their roles. With a file, every change is written
// atomically (QSaveFile) before it takes effect; without one (the fleet simulator) it lives in
// memory only.

#include "protocol/Result.h"

#include <QString>

#include <optional>
#include <string>
#include <vector>

namespace ph::agent {

enum class Role { Admin, Viewer };

std::string_view roleWord(Role role);
std::optional<Role> roleFromWord(std::string_view word);

struct DeviceRecord {
    std::string key;  // PublicKeyText
    std::string name; // the deviceName it paired with
    Role role = Role::Viewer;
    int64_t pairedAt = 0; // ms
    bool operator==(const DeviceRecord &) const = default;
};

class DeviceStore {
public:
    // In memory only.
    DeviceStore() = default;
    // Backed by `path`. A file that cannot be read as a device list is renamed aside (with a time
    // stamp) and the store starts empty; `load()` reports that in its message.
    explicit DeviceStore(QString path);

    // Reads the file. Fails when the file exists but cannot be read at all.
    Status load();
    // Non-empty after load() set a damaged file aside: what happened, for the log.
    const QString &notice() const { return m_notice; }

    const std::vector<DeviceRecord> &devices() const { return m_devices; }
    const DeviceRecord *find(std::string_view key) const;

    // Adds or replaces the record with the same key. Nothing changes when writing fails.
    Status put(DeviceRecord record);
    // Removes the key; false when it was not there. Nothing changes when writing fails.
    Result<bool> remove(std::string_view key);

private:
    Status write(const std::vector<DeviceRecord> &devices);

    QString m_path;
    QString m_notice;
    std::vector<DeviceRecord> m_devices;
};

} // namespace ph::agent
