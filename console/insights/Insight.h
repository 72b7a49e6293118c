#pragma once
// One finding about one server, and the ordering every list of findings uses.

#include <QString>

#include <optional>
#include <string_view>
#include <vector>

namespace ph::insights {

// Declared in order of urgency, so that comparing values sorts the most urgent first.
enum class Severity { Crit, Warn, Info };

std::string_view severityText(Severity severity); // "crit", "warn", "info"
std::optional<Severity> severityFromText(std::string_view text);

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
