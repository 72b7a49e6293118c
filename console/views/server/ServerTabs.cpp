/*
 * Holds the fixed table that ties each section of the server view to its id, label, glyph, factory
 * and QML file, and answers lookups on it. Going from a tab to its row is an array index, so the
 * rows must stand in the order of the enum. Going from an id to a tab is a search through the
 * rows, and an unknown id gives no value rather than a default, which leaves the choice to the
 * caller.
 */
#include "views/server/ServerTabs.h"

#include "views/server/ActivityViewModel.h"
#include "views/server/AppsViewModel.h"
#include "views/server/ContainersViewModel.h"
#include "views/server/LogsViewModel.h"
#include "views/server/MetricsViewModel.h"
#include "views/server/NetworkViewModel.h"
#include "views/server/OverviewViewModel.h"
#include "views/server/ProcessesViewModel.h"
#include "views/server/SecurityViewModel.h"
#include "views/server/ServicesViewModel.h"
#include "views/server/StorageViewModel.h"
#include "views/server/SystemViewModel.h"
#include "views/server/TabViewModel.h"

namespace ph::views {

namespace {

// A constructor has no address to store in the table, so each view model type gets a small
// function with the TabFactory signature.
template <class T> TabViewModel *make(ServerViewModel *frame) { return new T(frame); }

} // namespace

// One row per section, in the order the section list shows them. A row whose factory is null
// shows "{label} is not available in this version."
const std::array<ServerTabInfo, kServerTabCount> &serverTabTable()
{
    // Built on the first call and shared from then on, so references to its rows stay valid. A new
    // tab needs its enumerator, its row at the same position and a higher kServerTabCount.
    static const std::array<ServerTabInfo, kServerTabCount> table{{
        {ServerTab::Overview, "overview", "Overview", "overview", false, make<OverviewViewModel>,
         "server/OverviewTab.qml"},
        {ServerTab::Apps, "apps", "Apps", "apps", false, make<AppsViewModel>, "server/AppsTab.qml"},
        {ServerTab::Metrics, "metrics", "Metrics", "metrics", false, make<MetricsViewModel>, "server/MetricsTab.qml"},
        {ServerTab::Logs, "logs", "Logs", "logs", false, make<LogsViewModel>, "server/LogsTab.qml"},
        {ServerTab::Activity, "activity", "Activity", "activity", false, make<ActivityViewModel>,
         "server/ActivityTab.qml"},
        {ServerTab::Processes, "processes", "Processes", "processes", true, make<ProcessesViewModel>,
         "server/ProcessesTab.qml"},
        {ServerTab::Services, "services", "Services", "services", false, make<ServicesViewModel>,
         "server/ServicesTab.qml"},
        {ServerTab::Containers, "containers", "Containers", "box", false, make<ContainersViewModel>,
         "server/ContainersTab.qml"},
        {ServerTab::Network, "network", "Network", "network", false, make<NetworkViewModel>, "server/NetworkTab.qml"},
        {ServerTab::Security, "security", "Security", "shield", false, make<SecurityViewModel>,
         "server/SecurityTab.qml"},
        {ServerTab::Storage, "storage", "Storage", "storage", false, make<StorageViewModel>, "server/StorageTab.qml"},
        {ServerTab::System, "system", "System", "system", true, make<SystemViewModel>, "server/SystemTab.qml"},
    }};
    return table;
}

// Overview is 0 and Logs is 3, so Logs reads the fourth row. There is no range check: the argument
// must be a real enumerator.
const ServerTabInfo &serverTabInfo(ServerTab tab) { return serverTabTable()[std::size_t(tab)]; }

std::optional<ServerTab> serverTabFromId(std::string_view id)
{
    // Compares the characters, not the pointers, and is case-sensitive: "Logs" finds nothing.
    for (const ServerTabInfo &info : serverTabTable())
        if (id == info.id)
            return info.tab;
    return std::nullopt;
}

std::optional<ServerTab> serverTabFromId(const QString &id)
{
    // Refuses long input before converting it; the longest id, "containers", has 10 characters.
    if (id.isEmpty() || id.size() > 16)
        return std::nullopt;
    // The converted bytes live until the end of this statement, long enough for the call to read
    // them. The result holds only the enum value.
    return serverTabFromId(std::string_view(id.toLatin1().constData()));
}

QString serverTabId(ServerTab tab) { return QLatin1String(serverTabInfo(tab).id); }

QString serverTabLabel(ServerTab tab) { return QLatin1String(serverTabInfo(tab).label); }

QStringList serverTabIds()
{
    QStringList ids;
    for (const ServerTabInfo &info : serverTabTable())
        ids << QLatin1String(info.id);
    return ids;
}

} // namespace ph::views
