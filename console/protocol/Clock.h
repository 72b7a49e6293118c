#pragma once
// Time and randomness are injected: connections, the fleet, notifications and dialogs take these,
// so back-off, freshness windows and batches are tested without sleeping.

#include <QDateTime>
#include <QRandomGenerator>

#include <cstdint>
#include <functional>

namespace ph {

// Milliseconds since the Unix epoch.
using Clock = std::function<int64_t()>;
// Uniform random number in [0, 1).
using RandomSource = std::function<double()>;

inline Clock systemClock()
{
    return [] { return QDateTime::currentMSecsSinceEpoch(); };
}

inline RandomSource systemRandom()
{
    return [] { return QRandomGenerator::global()->generateDouble(); };
}

} // namespace ph
