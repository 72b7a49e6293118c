#pragma once
// The server view's one table of tabs. Every section of the view, its label, glyph, divider and
// the view-model/QML pair that draws it come from here; the section list, the palette's tab
// entries and the route's tab ids all read it. Adding a tab is one row in ServerTabs.cpp and one
// view model with its QML file under this folder.

#include <QString>
#include <QStringList>

#include <array>
#include <optional>
#include <string_view>

namespace ph::views {

class ServerViewModel;
class TabViewModel;

// Section order of the view.
enum class ServerTab {
    Overview,
    Apps,
    Metrics,
    Logs,
    Activity,
    Processes,
    Services,
    Containers,
    Network,
    Security,
    Storage,
    System,
};

// Makes the view model of a tab for a frame (the frame owns it). Null for a tab that is not
// built in this version: the frame then shows one plain line saying so.
using TabFactory = TabViewModel *(*)(ServerViewModel *frame);

struct ServerTabInfo {
    ServerTab tab;
    const char *id;    // route and palette id: "overview", "metrics", ...
    const char *label; // "Overview", "Metrics", ...
    const char *glyph; // a name of the Glyphs set
    bool dividerAbove; // a thin divider stands above this section in the list
    TabFactory make;   // null: not available in this version
    const char *qml;   // the tab's file inside the module, e.g. "server/OverviewTab.qml"
};

inline constexpr std::size_t kServerTabCount = 12;
const std::array<ServerTabInfo, kServerTabCount> &serverTabTable();

const ServerTabInfo &serverTabInfo(ServerTab tab);
std::optional<ServerTab> serverTabFromId(std::string_view id);
std::optional<ServerTab> serverTabFromId(const QString &id);
QString serverTabId(ServerTab tab);
QString serverTabLabel(ServerTab tab);
// The ids in section order.
QStringList serverTabIds();

} // namespace ph::views
