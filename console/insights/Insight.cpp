/*
 * Findings sort by ascending Severity value, so the enum's numbering alone decides the ranking.
 */
#include "insights/Insight.h"

#include <algorithm>

namespace ph::insights {

void sortBySeverity(InsightList &list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const Insight &a, const Insight &b) { return a.severity < b.severity; });
}

} // namespace ph::insights
