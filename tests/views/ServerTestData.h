#pragma once
// Live server values for server-view tests: made by applying what a real simulated agent sends
// (SimSource over the console's own decoder and update rule), or by hand for edge cases.

#include "agent/core/Scenario.h"
#include "agent/core/SimSource.h"
#include "fleet/LiveServer.h"
#include "protocol/MessageDecoder.h"

#include <QString>

#include <memory>

namespace servertest {

using namespace ph;

inline constexpr int64_t kHour = 3'600'000;
inline constexpr int64_t kDay = 86'400'000;

inline fleet::SavedServer savedServer(const QString &id = QStringLiteral("abcdefabcdef"),
                                      const QString &address = QStringLiteral("ws://203.0.113.5:7655"))
{
    return fleet::SavedServer{
        id, QStringLiteral("db-01"), address, QString(43, QLatin1Char('k')), QStringLiteral("Data"), 1'700'000'000'000};
}

inline fleet::LiveServer apply(fleet::LiveServer live, protocol::AgentMessage message, int64_t now)
{
    return fleet::applyMessage(live, std::move(message), now);
}

inline fleet::LiveServer applyText(fleet::LiveServer live, const std::string &text, int64_t now)
{
    static protocol::MessageDecoder decoder;
    const protocol::Decoded d = decoder.decode(text);
    return d ? fleet::applyMessage(live, d.message, now) : live;
}

// A server that received everything a simulated agent of `scenario` sends at `now`.
inline fleet::LiveServer simServer(const QString &scenario, int64_t now, uint64_t seed = 7,
                                   fleet::ConnectionState state = fleet::ConnectionState::Online)
{
    auto model = std::make_shared<const agent::SimModel>(*agent::loadScenario(scenario), 1000, now - 2 * kDay);
    agent::SimSource source(model, agent::SimHost{seed, "sim-host", int(seed % agent::SimModel::kVariants)});
    fleet::LiveServer live =
        fleet::withLinkState(fleet::LiveServer::create(savedServer()), fleet::ConnectionState::Online);
    protocol::ReadyMessage ready;
    ready.host = source.hostInfo(now);
    live = apply(live, protocol::AgentMessage{ready}, now);
    for (const std::string &text : source.everyMessage(now))
        live = applyText(live, text, now);
    return fleet::withLinkState(live, state);
}

} // namespace servertest
