#pragma once
// The rules behind the system tab's "Agent and data", "Alert rules" and "Paired devices" panels:
// threshold validation, the pause limits, the texts a viewer sees, the SSH target, and who may
// revoke whom. Pure functions over a LiveServer so the panels' models and their tests share them.

#include "fleet/LiveServer.h"
#include "fleet/SavedServer.h"
#include "protocol/Requests.h"

#include <QString>

#include <array>
#include <optional>

namespace ph::views {

// ---- alert thresholds ----

struct ThresholdField {
    const char *key;
    QString label;
    QString unit;
    int lowest;
    int highest;
};

// cpuPct, cpuMinutes, memPct, diskWarnPct, diskCritPct, in the form's order.
const std::array<ThresholdField, 5> &thresholdFields();

using ThresholdTexts = std::array<QString, 5>;

// The entered texts filled from the agent's thresholds.
ThresholdTexts thresholdTexts(const protocol::AlertThresholds &t);

struct ThresholdCheck {
    std::array<QString, 5> errors;                 // empty where the field is fine
    std::optional<protocol::AlertThresholds> values; // only when no field has an error
};
ThresholdCheck checkThresholds(const ThresholdTexts &entered);

// The one sentence a viewer sees instead of the form.
QString viewerThresholdSentence(const protocol::AlertThresholds &t);

inline constexpr int64_t kPauseOneHourMs = 3'600'000;
inline constexpr int64_t kPauseFourHoursMs = 14'400'000;

// The time alerts are paused until, when the report says so and it is still ahead of `now`.
std::optional<int64_t> alertsPausedUntil(const fleet::LiveServer &live, int64_t now);

// ---- agent and data ----

// What "Copy SSH command" puts after "ssh ": see the panel's rules for relay and direct addresses.
QString sshTarget(const fleet::LiveServer &live);

// ---- paired devices ----

// Whether the row for `deviceKey` offers "Revoke": never this device's own row, never to a
// viewer, and only while the server is online.
bool canRevoke(const fleet::LiveServer &live, const std::string &deviceKey, const std::string &thisDeviceKey);

} // namespace ph::views
