#pragma once
// The "Paired devices" panel without drawing: the agent's device list with this device marked,
// role badges, and revoking another device (confirmation, "Revoking…", the agent's error).

#include "fleet/LiveServer.h"

#include "protocol/Clock.h"

#include <QString>

#include <map>
#include <string>
#include <vector>

namespace ph::fleet {
class Fleet;
}

namespace ph::views {

struct PairedDeviceRow {
    QString name;                // shown as plain text
    std::string key;
    bool isThisDevice = false;   // "· this device"
    QString roleBadge;           // "View only" (neutral) or "Full access" (informational)
    bool fullAccess = false;
    QString paired;              // "paired {formatWhen(pairedAt)}"
    enum class Control { None, Revoke, Confirm, Revoking } control = Control::None;
    QString confirmLabel;        // "Revoke {name}"
    QString error;               // the agent's answer to a failed revoke
};

inline const QString kRevokeNote =
    QStringLiteral("It disconnects at once and can't connect to this server again until it's paired anew.");

class PairedDevicesPanel {
public:
    PairedDevicesPanel(fleet::Fleet *fleet, QString serverId, std::string thisDeviceKey, Clock clock);

    // "This device: view only" when this device is a viewer, else empty.
    static QString titleBadge(const fleet::LiveServer &live);
    // The text shown instead of rows ("No data from this server yet.", …), or empty with rows.
    static QString bodyText(const fleet::LiveServer &live);
    std::vector<PairedDeviceRow> rows(const fleet::LiveServer &live) const;

    void openConfirm(const std::string &key) { m_confirming[key] = true; }
    void cancel(const std::string &key) { m_confirming.erase(key); }
    // Sends device.revoke with a new "R" request id through the fleet.
    void revoke(const std::string &key);

private:
    fleet::Fleet *m_fleet;
    QString m_serverId;
    std::string m_me;
    Clock m_clock;
    std::map<std::string, bool> m_confirming;
    std::map<std::string, std::string> m_sent; // device key → request id
};

} // namespace ph::views
