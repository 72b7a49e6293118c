/*
 * Routes a posted preset either straight to the listening logs views or into the single waiting
 * slot, depending on the listener count.
 */
#include "views/LogsPresetSlot.h"

namespace ph::views {

QVariantMap LogsPreset::toMap() const
{
    return {{QStringLiteral("q"), q},
            {QStringLiteral("errorsOnly"), errorsOnly},
            {QStringLiteral("source"), source}};
}

void LogsPresetSlot::post(const LogsPreset &preset)
{
    if (m_listeners > 0) {
        Q_EMIT presetPosted(preset.toMap());
        return;
    }
    m_waiting = preset;
    Q_EMIT waitingChanged();
}

std::optional<LogsPreset> LogsPresetSlot::attach()
{
    ++m_listeners;
    // The slot is emptied before waitingChanged goes out, so a handler that calls isWaiting()
    // already sees false.
    std::optional<LogsPreset> taken = std::exchange(m_waiting, std::nullopt);
    if (taken)
        Q_EMIT waitingChanged();
    return taken;
}

QVariantMap LogsPresetSlot::attachView()
{
    const auto taken = attach();
    return taken ? taken->toMap() : QVariantMap{};
}

void LogsPresetSlot::detachView()
{
    // An unmatched detach leaves the count at zero.
    if (m_listeners > 0)
        --m_listeners;
}

} // namespace ph::views
