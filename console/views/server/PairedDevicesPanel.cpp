/*
 * Turns one server's live state into the title badge, placeholder text and device rows, and sends
 * the revoke requests. The placeholder text decides whether there are rows at all. Each device key
 * can carry an open confirmation and the id of its last request; the row builder reads both, looks
 * up the agent's reply by that id and picks the row's control.
 */
#include "views/server/PairedDevicesPanel.h"

#include "fleet/Fleet.h"
#include "fleet/Format.h"
#include "views/server/AgentSettings.h"

namespace ph::views {

PairedDevicesPanel::PairedDevicesPanel(fleet::Fleet *fleet, QString serverId, std::string thisDeviceKey, Clock clock)
    : m_fleet(fleet), m_serverId(std::move(serverId)), m_me(std::move(thisDeviceKey)), m_clock(std::move(clock))
{
}

QString PairedDevicesPanel::titleBadge(const fleet::LiveServer &live)
{
    return live.access && live.access->viewer ? QStringLiteral("This device: view only") : QString();
}

QString PairedDevicesPanel::bodyText(const fleet::LiveServer &live)
{
    if (!live.host)
        return QStringLiteral("No data from this server yet.");
    if (!fleet::hasCapability(live, "devices"))
        return QStringLiteral("Update the agent (%1) to see paired devices here. On the server: pulseharbor-agent devices.")
            .arg(QString::fromStdString(live.host->agentVersion));
    if (!live.access || !live.access->devices)
        return QStringLiteral("Waiting for the agent\u2026");
    return {};
}

std::vector<PairedDeviceRow> PairedDevicesPanel::rows(const fleet::LiveServer &live) const
{
    std::vector<PairedDeviceRow> out;
    // An empty text means access and its device list are both set, so the loop can dereference
    // them unchecked.
    if (!bodyText(live).isEmpty())
        return out;
    const int64_t now = m_clock();
    const bool online = live.state == fleet::ConnectionState::Online;
    for (const protocol::PairedDevice &d : *live.access->devices) {
        PairedDeviceRow row;
        row.name = QString::fromStdString(d.name);
        row.key = d.key;
        row.isThisDevice = d.key == m_me;
        row.fullAccess = d.role != "viewer";
        row.roleBadge = row.fullAccess ? QStringLiteral("Full access") : QStringLiteral("View only");
        row.paired = QStringLiteral("paired ") + fleet::formatWhen(d.pairedAt, now);
        const auto sent = m_sent.find(d.key);
        const fleet::RequestOutcome *outcome = sent != m_sent.end() ? fleet::findReply(live, sent->second) : nullptr;
        if (outcome && outcome->error)
            row.error = QString::fromStdString(*outcome->error);
        if (canRevoke(live, d.key, m_me)) {
            // Revoking shows only while online with no reply yet. Offline, or once a reply is
            // there, the row offers its button again.
            if (sent != m_sent.end() && !outcome && online)
                row.control = PairedDeviceRow::Control::Revoking;
            else if (m_confirming.count(d.key))
                row.control = PairedDeviceRow::Control::Confirm;
            else
                row.control = PairedDeviceRow::Control::Revoke;
        }
        row.confirmLabel = QStringLiteral("Revoke ") + row.name;
        out.push_back(std::move(row));
    }
    return out;
}

void PairedDevicesPanel::revoke(const std::string &key)
{
    // Closing the confirmation first means a failed request leaves the row at Revoke, with the
    // error, rather than at Confirm.
    m_confirming.erase(key);
    if (!m_fleet)
        return;
    protocol::DeviceRevokeRequest request{m_fleet->newRequestId('R'), key};
    // Replaces the id of an earlier try, so rows() stops showing that try's error.
    m_sent[key] = request.id;
    m_fleet->send(m_serverId, request);
}

} // namespace ph::views
