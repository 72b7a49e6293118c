#include "shell/FrameBudget.h"

#include <algorithm>

namespace ph::shell {

bool FrameBudget::decide(int64_t now)
{
    std::vector<double> frames = std::move(m_frames);
    m_frames.clear();
    // An idle window draws nothing, and a handful of frames says little about the next thousand.
    if (frames.size() < kMinFrames)
        return false;
    // The slow end, not the mean: a pan stutters on its slowest frames.
    const auto at = frames.begin() + std::ptrdiff_t(frames.size() * 9 / 10);
    std::nth_element(frames.begin(), at, frames.end());
    const double p90 = *at;
    m_slowEnd = p90;
    if (m_effects) {
        if (p90 <= m_budgetMs)
            return false;
        m_effects = false;
        m_offSince = now;
        return true;
    }
    if (!m_offSince || now - *m_offSince < m_wait || p90 > m_comebackMs)
        return false;
    m_effects = true;
    m_wait = std::min(m_wait * 2, kLongestWaitMs);
    return true;
}

} // namespace ph::shell
