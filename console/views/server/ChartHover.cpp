/*
 * Moves one shared hover between charts: set() takes it over, and clear() resets it only for the
 * chart that holds it.
 */
#include "views/server/ChartHover.h"

#include <algorithm>

namespace ph::views {

void ChartHover::set(double fraction, const QObject *source)
{
    // Clamped before the comparison, so moving from 1.2 to 1.5 emits nothing.
    fraction = std::clamp(fraction, 0.0, 1.0);
    if (fraction == m_fraction && source == m_source)
        return;
    m_fraction = fraction;
    m_source = source;
    Q_EMIT changed();
}

void ChartHover::clear(const QObject *source)
{
    if (source != m_source)
        return;
    reset();
}

void ChartHover::reset()
{
    if (m_fraction < 0 && !m_source)
        return;
    m_fraction = -1;
    m_source = nullptr;
    Q_EMIT changed();
}

} // namespace ph::views
