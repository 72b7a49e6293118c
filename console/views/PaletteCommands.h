#pragma once
// The commands the search palette offers, built by the console root from the fleet, the route,
// the insights and the notification setting, in the root's order: servers (addresses as
// keywords), the current server's tabs, every open insight, the lenses (fleet view), the actions.
// Each command names what it does; the root carries it out.

#include <QString>
#include <QStringList>

#include <vector>

namespace ph::views {

struct PaletteCommand {
    enum class Action {
        OpenServer, // target: server id; tab: empty or the tab to open
        GoToTab,    // tab of the current server
        SelectLens, // lens 0…5
        AddServer,
        Invite,
        CheckUpdates,
        ToggleNotifications, // store the opposite setting
        BackToFleet,
    };
    QString group;
    QString label;
    QString hint;
    QString keywords;
    Action action = Action::AddServer;
    QString target;
    QString tab;
    int lens = -1;

    bool operator==(const PaletteCommand &) const = default;
};

struct PaletteInputs {
    struct Server {
        QString id;
        QString name;
        QString group;
        QStringList addresses; // serverAddresses: every address the server reports
    };
    struct Finding {
        QString title;
        QString serverId;
        QString serverName;
        QString tab;
    };
    std::vector<Server> servers;   // fleet list order
    std::vector<Finding> insights; // servers in list order, each server's in its order
    bool serverView = false;
    QString currentServerName; // server view: the shown server's name
    bool canInvite = false;    // at least one server can issue invites
    bool shellMode = false;
    bool notificationsOn = false;
};

std::vector<PaletteCommand> paletteCommands(const PaletteInputs &in);

} // namespace ph::views
