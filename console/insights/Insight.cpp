#include "insights/Insight.h"

#include <algorithm>

namespace ph::insights {

std::string_view severityText(Severity severity)
{
    switch (severity) {
    case Severity::Crit:
        return "crit";
    case Severity::Warn:
        return "warn";
    case Severity::Info:
        break;
    }
    return "info";
}

std::optional<Severity> severityFromText(std::string_view text)
{
    if (text == "crit")
        return Severity::Crit;
    if (text == "warn")
        return Severity::Warn;
    if (text == "info")
        return Severity::Info;
    return std::nullopt;
}

void sortBySeverity(InsightList &list)
{
    std::stable_sort(list.begin(), list.end(),
                     [](const Insight &a, const Insight &b) { return a.severity < b.severity; });
}

} // namespace ph::insights
