#pragma once
// A server reduced to what its card shows: a status, a health score from 0 to 100, and the big
// value, caption, sparkline and glow of each of the fleet view's six lenses. Stateless; callers
// draw from these whenever they redraw.
//
// Colours are tones of the vocabulary (insights/Vocabulary.h); the theme alone turns a tone into
// a colour, so this library stays free of GUI types and of the palette.

#include "fleet/LiveServer.h"
#include "insights/Insight.h"

#include <QString>

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace ph::insights {

// ---- status and score ------------------------------------------------------------------------

// The key of the status table: "pending", "crit", "warn", "ok".
inline QString serverStatusText(ServerStatus status) { return keyText(status); }

// Pending while connecting before the first sample, unless an attempt has already failed since
// the console started (then it is judged like an offline server); else the most urgent of crit and warn among
// the insights; else ok (info insights never change it).
ServerStatus serverStatus(const fleet::LiveServer &live, std::span<const Insight> insights);

// 30 per crit, 9 per warn, 2 per info.
int insightPenalty(std::span<const Insight> insights);

// 0 without a sample or host, or while not online; otherwise 100 less what CPU above 60 %,
// memory above 75 % and the fullest disk above 75 % cost, less the penalty, clamped and rounded.
int healthScore(const fleet::LiveServer &live, int penalty);

// The word shown on a card instead of the lens value while the server is not online: nothing
// when online, "Offline" while connecting or offline, "Revoked", "Key changed".
std::optional<QString> stateLabel(fleet::ConnectionState state);

// ---- security risks --------------------------------------------------------------------------

struct SecurityRisk {
    QString status; // "fail" or "warn"
    QString title;  // the check's title, or the certificate's address
};
// Failing and warning security checks, then every certificate that is not ok at `now` (crit
// counted as fail). Empty before security data arrives.
std::vector<SecurityRisk> securityRisks(const fleet::LiveServer &live, int64_t now);

// ---- lenses ----------------------------------------------------------------------------------

// The lenses' keys, labels, digits (position + 1) and tones are the Lens table of the vocabulary.
inline std::optional<Lens> lensFromKey(std::string_view key) { return fromKey<Lens>(key); }

// Which of the card's three rings (CPU, memory, disk) a lens shows at full strength.
enum class RingEmphasis { None, Cpu, Mem, Disk, AllDimmed };
RingEmphasis ringEmphasis(Lens lens);

enum class Ring { Cpu, Mem, Disk };
// 1 for an emphasised ring (or every ring when none is), 0.2 for the others, 0.28 when all dim.
double ringOpacity(Lens lens, Ring ring);

struct LensValue {
    QString value;   // the card's big value
    QString caption; // the line under it
    bool operator==(const LensValue &) const = default;
};
// `score` is the server's healthScore; `now` judges its certificates for the security lens.
LensValue lensValue(const fleet::LiveServer &live, Lens lens, int score, int64_t now);

struct LensSeries {
    std::vector<double> values; // oldest first
    double top = 100;           // the top of the sparkline's scale
};
LensSeries lensSeries(const fleet::LiveServer &live, Lens lens);

struct Glow {
    Tone tone = Tone::None; // None: no glow
    double opacity = 0;
    bool operator==(const Glow &) const = default;
};
Glow lensGlow(const fleet::LiveServer &live, Lens lens, ServerStatus status, int64_t now);

} // namespace ph::insights
