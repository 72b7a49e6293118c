#pragma once
// How the server view writes and colours journal events: the kind labels, the event colour the
// timeline dots and chart markers share, and the markers of a server's events.

#include "fleet/LiveServer.h"
#include "views/server/TimeSeries.h"

#include <QColor>
#include <QString>

#include <string_view>
#include <vector>

namespace ph::views {

// "Alert", "Disk", "Reboot", ...; an unknown kind is shown as it is.
QString eventKindLabel(std::string_view kind);
// Critical for crit, warning for warn; else the secondary text colour for a reboot and the info
// colour for everything else.
QColor eventColor(std::string_view kind, std::string_view severity);
// One marker per held event: its time, colour and title.
std::vector<ChartMarker> eventMarkers(const fleet::LiveServer &live);

} // namespace ph::views
