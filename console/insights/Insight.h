#pragma once
// One finding about one server, and the ordering every list of findings uses.

#include "insights/Vocabulary.h"

#include <QString>

#include <optional>
#include <string_view>
#include <vector>

namespace ph::insights {

// The key of the severity table: "crit", "warn", "info".
inline std::string_view severityText(Severity severity) { return keyOf(severity); }
inline std::optional<Severity> severityFromText(std::string_view text) { return fromKey<Severity>(text); }

struct Insight {
    // "{server id}:{rule key}": unique within one server's list and stable from one computation
    // to the next for the same finding, so views keep selections by it.
    QString id;
    QString serverId;
    Severity severity = Severity::Info;
    // The server-view tab that shows the matter ("overview", "processes", "storage", ...).
    QString tab;
    QString shortText; // a few words, for the fleet cards (`short` on the wire and in JSON)
    QString title;     // one sentence
    QString body;      // may be empty
    std::optional<QString> cmd; // a shell command to copy, never run by the console

    bool operator==(const Insight &) const = default;
};

using InsightList = std::vector<Insight>;

// Sorts by severity, keeping the order of equal severities.
void sortBySeverity(InsightList &list);

} // namespace ph::insights
