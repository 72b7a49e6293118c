/*
 * Makes a server that is already online by applying one ready message to a fresh value, and then
 * lets a test layer further messages on it. Nothing is changed in place: agentLive and with both
 * return a new LiveServer, so a test has to keep the result. The ready message is applied at time
 * 1000 and later ones default to 2000, which keeps them in order.
 */
#pragma once
// LiveServer values for the system-tab panels and the updates dialog, made with the real update
// rule from the messages an agent sends.

#include "fleet/LiveServer.h"
#include "protocol/AgentMessage.h"

namespace ph::test {

inline fleet::LiveServer agentLive(const QString &id, const QString &address = QStringLiteral("ws://10.0.0.5:7655"),
                                   const std::string &agentVersion = "1.4.0",
                                   std::vector<std::string> capabilities = {"update", "alerts.settings", "devices"},
                                   std::optional<std::string> role = std::nullopt)
{
    fleet::SavedServer s{id, id + QStringLiteral("-name"), address, id + QString(31, u'A'), QStringLiteral("Servers"), 1};
    fleet::LiveServer live = fleet::LiveServer::create(s);
    protocol::ReadyMessage ready;
    ready.host.hostname = "web-1";
    ready.host.agentVersion = agentVersion;
    ready.host.capabilities = std::move(capabilities);
    // With no role given, canRevoke treats the device as one that may revoke others; pass "viewer"
    // for view-only access.
    ready.role = std::move(role);
    live = fleet::applyMessage(live, protocol::AgentMessage{ready}, 1000);
    return fleet::withLinkState(live, fleet::ConnectionState::Online);
}

template <class M> fleet::LiveServer with(const fleet::LiveServer &live, M message, int64_t now = 2000)
{
    return fleet::applyMessage(live, protocol::AgentMessage{std::move(message)}, now);
}

inline protocol::AgentUpdateMessage updateReport(std::optional<std::string> latest, std::string trigger = "ready")
{
    protocol::AgentUpdateMessage u;
    u.current = "1.4.0";
    u.latest = std::move(latest);
    u.trigger = std::move(trigger);
    return u;
}

} // namespace ph::test
