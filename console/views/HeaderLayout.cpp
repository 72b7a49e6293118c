#include "views/HeaderLayout.h"

#include <algorithm>
#include <cmath>

namespace ph::views {

bool HeaderLayout::compactTools() const { return headerEnd() + kGap > toolsStart(false); }

bool HeaderLayout::lensOwnRow() const
{
    // On the first row the switch sits centred, or as near the centre as the header and the
    // tools leave room for.
    const double left = headerEnd() + kGap;
    const double right = toolsStart(compactTools()) - kGap;
    return right - left < m_lensWidth;
}

double HeaderLayout::lensX() const
{
    const double centred = std::round((m_windowWidth - m_lensWidth) / 2);
    if (lensOwnRow())
        return std::max(kMargin, centred);
    const double left = headerEnd() + kGap;
    const double right = toolsStart(compactTools()) - kGap - m_lensWidth;
    return std::clamp(centred, left, std::max(left, right));
}

} // namespace ph::views
