/*
 * Maps an event's kind and severity to display text and colour without keeping state; eventMarkers
 * passes each event through eventColor, so a colour change there also reaches the chart markers.
 */
#include "views/server/Events.h"

#include "insights/TextHelpers.h"
#include "views/Theme.h"

namespace ph::views {

QString eventKindLabel(std::string_view kind)
{
    struct Row {
        std::string_view kind;
        const char *label;
    };
    // Matching is exact and case-sensitive, and labels must stay within Latin-1 because they are
    // read through QLatin1String.
    static constexpr Row kLabels[] = {
        {"threshold", "Alert"},      {"disk", "Disk"},         {"reboot", "Reboot"}, {"hardware", "Hardware"},
        {"agent", "Agent"},          {"service", "Service"},   {"login", "Login"},   {"container", "Container"},
        {"config", "Config change"}, {"packages", "Packages"}, {"deploy", "Deploy"}, {"cert", "Expiry"},
        {"checkin", "Check-in"},
    };
    for (const Row &r : kLabels)
        if (r.kind == kind)
            return QLatin1String(r.label);
    // The length is passed because a string_view need not end in a null.
    return QString::fromUtf8(kind.data(), qsizetype(kind.size()));
}

QColor eventColor(std::string_view kind, std::string_view severity)
{
    // Severity outranks kind: a reboot with severity "warn" gets the warning colour, not its own.
    if (severity == "crit")
        return Theme::critical();
    if (severity == "warn")
        return Theme::warning();
    return kind == "reboot" ? Theme::text2() : Theme::info();
}

// The events pointer must be set, as it is dereferenced unchecked; an empty list gives no markers,
// and event order is kept.
std::vector<ChartMarker> eventMarkers(const fleet::LiveServer &live)
{
    std::vector<ChartMarker> out;
    out.reserve(live.events->size());
    for (const protocol::HostEvent &e : *live.events)
        out.push_back({e.ts, eventColor(e.kind, e.severity), insights::qs(e.title)});
    return out;
}

} // namespace ph::views
