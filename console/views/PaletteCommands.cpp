/*
 * Turns a snapshot of the console's state into one flat command list. Nothing is run or stored
 * here: each entry carries an action plus the target, tab or lens that action needs, and the
 * unused fields stay empty or -1. The order matters, because PaletteModel keeps it while filtering
 * and starts a new heading wherever the group differs from the entry before, so entries of one
 * group must stay adjacent.
 */
#include "views/PaletteCommands.h"

#include "views/ConsoleRoot.h"
#include "views/FleetViewModel.h"
#include "views/Route.h"

namespace ph::views {

std::vector<PaletteCommand> paletteCommands(const PaletteInputs &in)
{
    using A = PaletteCommand::Action;
    std::vector<PaletteCommand> out;
    // The 24 is headroom for tabs, lenses and actions; exceeding it costs only a reallocation.
    out.reserve(in.servers.size() + in.insights.size() + 24);
    for (const auto &s : in.servers)
        out.push_back({QStringLiteral("Servers"),
                       s.name,
                       s.group,
                       s.addresses.join(QLatin1Char(' ')),
                       A::OpenServer,
                       s.id,
                       {},
                       -1});
    if (in.serverView)
        for (const QString &tab : serverTabs())
            out.push_back({in.currentServerName, ConsoleRoot::tabLabelFor(tab), {}, {}, A::GoToTab, {}, tab, -1});
    // Unlike a plain server entry, an insight also passes its tab, so the same OpenServer action
    // can lead to the right section.
    for (const auto &f : in.insights)
        out.push_back({QStringLiteral("Needs you"), f.title, f.serverName, {}, A::OpenServer, f.serverId, f.tab, -1});
    if (!in.serverView) {
        const QStringList lenses = FleetViewModel::lensLabels();
        // The hint counts from one but the lens field from zero: i = 0 gives hint "1" and lens 0.
        for (int i = 0; i < lenses.size(); ++i)
            out.push_back({QStringLiteral("Lens"),
                           lenses.at(i) + QStringLiteral(" lens"),
                           QString::number(i + 1),
                           {},
                           A::SelectLens,
                           {},
                           {},
                           i});
    }
    const QString actions = QStringLiteral("Actions");
    out.push_back({actions, QStringLiteral("Add server"), {}, {}, A::AddServer, {}, {}, -1});
    // The keywords are matched by the palette's search but never shown, so a query such as "phone"
    // finds this entry.
    if (in.canInvite)
        out.push_back({actions,
                       QStringLiteral("Invite a device…"),
                       {},
                       QStringLiteral("share pair phone teammate view only"),
                       A::Invite,
                       {},
                       {},
                       -1});
    out.push_back({actions,
                   QStringLiteral("Check for updates"),
                   {},
                   QStringLiteral("upgrade version agent"),
                   A::CheckUpdates,
                   {},
                   {},
                   -1});
    // The label names the state after the toggle: with notificationsOn true it reads "Turn off
    // desktop notifications".
    if (in.shellMode)
        out.push_back({actions,
                       QStringLiteral("Turn %1 desktop notifications")
                           .arg(in.notificationsOn ? QStringLiteral("off") : QStringLiteral("on")),
                       {},
                       QStringLiteral("alerts notify"),
                       A::ToggleNotifications,
                       {},
                       {},
                       -1});
    if (in.serverView)
        out.push_back({actions, ConsoleRoot::backText(), QStringLiteral("esc"), {}, A::BackToFleet, {}, {}, -1});
    return out;
}

} // namespace ph::views
