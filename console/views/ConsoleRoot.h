#pragma once
// The console's top-level state: where the user is (the Route, kept as the location fragment),
// the fleet view's lens, the one open dialog, the links handed to dialogs, the 30-second tick and
// the hero transition between the fleet and a server. It also turns key presses into the global
// shortcuts. It knows the fleet only as the ordered list of server ids it is given.

#include "views/ConsoleSettings.h"
#include "views/FleetViewModel.h"
#include "views/InviteModel.h"
#include "views/LogsPresetSlot.h"
#include "views/PairingServices.h"
#include "views/PaletteModel.h"
#include "views/Route.h"
#include "views/ShortcutRules.h"
#include "views/SidePanels.h"
#include "views/UpdatesDialogModel.h"
#include "views/server/ServerViewModel.h"

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

#include <cstdint>
#include <functional>

namespace ph {
class Timers;
}

namespace ph::views {

// What the dialogs need from the console core; without it (tests of the root alone) dialogs
// open and fail their actions with their general texts.
struct DialogServices {
    PairingServices pairing;
    InviteServices invite;
    ConsoleSettings settings;
    // The fleet's distinct group names in fleet order.
    std::function<QStringList()> groups;
    // The fleet's part of the palette's commands; the root adds the route's part. `currentId` is
    // the shown server's id (empty in the fleet view); `hasLogs` is set when that server offers
    // logs or file logs.
    std::function<PaletteInputs(const QString &currentId, bool *hasLogs)> palette;
    UpdatesServices updates;
};

class ConsoleRoot : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The console root is made by ConsoleApp")

    // The location fragment ("#/", "#/s/{id}/{tab}"); pairing and invite links never stay in it.
    Q_PROPERTY(QString fragment READ fragment NOTIFY routeChanged)
    // "server" when the route names a server the fleet holds, else "fleet" (a route to an
    // unknown id shows the fleet and keeps the route as it is).
    Q_PROPERTY(QString shownView READ shownView NOTIFY shownViewChanged)
    // The route's server id (empty in the fleet route).
    Q_PROPERTY(QString serverId READ serverId NOTIFY routeChanged)
    // The tab the server view shows: the route's tab when known, else "overview".
    Q_PROPERTY(QString tab READ tab NOTIFY routeChanged)
    // The fleet view's lens, 0…5 (Health, CPU, Memory, Disk, Network, Security).
    Q_PROPERTY(int lens READ lens WRITE setLens NOTIFY lensChanged)
    // The open dialog: "add", "join", "updates", "invite", "search", or empty for none.
    Q_PROPERTY(QString dialog READ dialog NOTIFY dialogChanged)
    // Grows whenever a dialog is opened afresh (a new pairing link or invite starts a new one).
    Q_PROPERTY(int dialogSerial READ dialogSerial NOTIFY dialogChanged)
    // The open dialog's heading and accessible name; empty with none open.
    Q_PROPERTY(QString dialogTitle READ dialogTitle NOTIFY dialogChanged)
    Q_PROPERTY(QString closeText READ closeText CONSTANT)
    // The pairing link for the add-server dialog; all empty when none.
    Q_PROPERTY(QString pairAddress READ pairAddress NOTIFY linksChanged)
    Q_PROPERTY(QString pairCode READ pairCode NOTIFY linksChanged)
    Q_PROPERTY(QString pairGroup READ pairGroup NOTIFY linksChanged)
    // The `d` value of an invite link for the join dialog; hasInvite tells an empty value apart.
    Q_PROPERTY(QString inviteData READ inviteData NOTIFY linksChanged)
    Q_PROPERTY(bool hasInvite READ hasInvite NOTIFY linksChanged)
    // Advances every 30 s while the console is visible; texts that show elapsed time bind to it.
    Q_PROPERTY(int tick READ tick NOTIFY tickChanged)
    // Shell mode: the console runs inside the desktop shell (it has a bridge).
    Q_PROPERTY(bool shellMode READ isShellMode CONSTANT)
    Q_PROPERTY(bool notificationsOn READ notificationsOn WRITE setNotificationsOn NOTIFY
                   notificationsOnChanged)
    // The title bar is drawn over the content: a 14-pixel drag strip along the top and headers
    // indented by 80 pixels for the window buttons.
    Q_PROPERTY(bool titleBarOverlay READ titleBarOverlay CONSTANT)
    Q_PROPERTY(int headerIndent READ headerIndent CONSTANT)
    // How far the top-right panels stay from the window's right edge beyond their margin.
    Q_PROPERTY(int headerEndIndent READ headerEndIndent CONSTANT)
    Q_PROPERTY(bool reducedMotion READ reducedMotion CONSTANT)
    // The hero transition: "in" while opening a server from the fleet, "out" while going back,
    // empty otherwise. heroServerId is the server whose card or header is the shared element.
    Q_PROPERTY(QString heroDirection READ heroDirection NOTIFY heroChanged)
    Q_PROPERTY(QString heroServerId READ heroServerId NOTIFY heroChanged)
    // The name of the route's server (empty when the fleet has no such server) and the label of
    // the shown tab.
    Q_PROPERTY(QString serverName READ serverName NOTIFY serverNameChanged)
    Q_PROPERTY(QString tabLabel READ tabLabel NOTIFY routeChanged)
    Q_PROPERTY(QString backText READ backText CONSTANT)
    Q_PROPERTY(ph::views::FleetViewModel *fleet READ fleet CONSTANT)
    Q_PROPERTY(ph::views::LogsPresetSlot *logsPreset READ logsPreset CONSTANT)
    // The server view's frame; set once by whoever builds the console, before the window loads.
    Q_PROPERTY(ph::views::ServerViewModel *serverView READ serverView NOTIFY serverViewChanged)
    // The open dialog's view model: AddServerModel, InviteModel, JoinModel or PaletteModel; null
    // for none (and for the updates dialog).
    Q_PROPERTY(QObject *dialogModel READ dialogModel NOTIFY dialogChanged)
    Q_PROPERTY(ph::views::PaletteModel *palette READ palette CONSTANT)
    Q_PROPERTY(ph::views::SidePanels *panels READ panels CONSTANT)
    // Why no server can connect because this device's identity is missing (empty when it is not).
    Q_PROPERTY(QString identityProblem READ identityProblem NOTIFY identityProblemChanged)
    Q_PROPERTY(QString newIdentityText READ newIdentityText CONSTANT)

public:
    struct Options {
        bool shellMode = false;
        bool notificationsOn = false; // shell mode and the stored setting
        bool titleBarOverlay = false;
        int headerEndIndent = 0; // room the shell keeps at the top right for its own button
        bool reducedMotion = false;
        QString fragment;                 // the location at load
        ph::Timers *timers = nullptr;     // the tick and the hero transition; not owned
    };

    ConsoleRoot(Options options, FleetViewModel *fleet, QObject *parent = nullptr);
    ~ConsoleRoot() override;

    static constexpr int kTickMs = 30'000;

    const Route &route() const { return m_route; }
    QString fragment() const { return m_fragment; }
    QString shownView() const;
    QString serverId() const { return m_route.isServer() ? m_route.id : QString(); }
    QString tab() const { return m_route.isServer() ? m_route.shownTab() : QString(); }
    int lens() const { return m_lens; }
    void setLens(int lens);
    QString dialog() const { return m_dialog; }
    int dialogSerial() const { return m_dialogSerial; }
    QString dialogTitle() const;
    static QString closeText() { return QStringLiteral("Close"); }
    const std::optional<PairingLink> &pairing() const { return m_pairing; }
    QString pairAddress() const { return m_pairing ? m_pairing->address : QString(); }
    QString pairCode() const { return m_pairing ? m_pairing->code : QString(); }
    QString pairGroup() const { return m_pairing ? m_pairing->group : QString(); }
    QString inviteData() const { return m_invite.value_or(QString()); }
    bool hasInvite() const { return m_invite.has_value(); }
    int tick() const { return m_tick; }
    bool isShellMode() const { return m_options.shellMode; }
    bool notificationsOn() const { return m_notificationsOn; }
    void setNotificationsOn(bool on);
    bool titleBarOverlay() const { return m_options.titleBarOverlay; }
    int headerIndent() const { return m_options.titleBarOverlay ? 80 : 0; }
    int headerEndIndent() const { return m_options.headerEndIndent; }
    bool reducedMotion() const { return m_options.reducedMotion; }
    QString heroDirection() const { return m_heroDirection; }
    QString heroServerId() const { return m_heroServerId; }
    FleetViewModel *fleet() const { return m_fleet; }
    LogsPresetSlot *logsPreset() const { return m_logsPreset; }
    ServerViewModel *serverView() const { return m_serverView; }
    void setServerView(ServerViewModel *view);
    QObject *dialogModel() const { return m_dialogModel; }
    PaletteModel *palette() const { return m_palette; }
    SidePanels *panels() const { return m_panels; }
    void setDialogServices(DialogServices services);
    // The fleet published a change: the open dialog and the palette catch up.
    void fleetChanged();
    // Carries out a palette command.
    void runCommand(const PaletteCommand &command);

    // The fleet list's server ids and names, in list order; called on every fleet publish.
    void setServers(const QStringList &ids, const QStringList &names);
    void setServerIds(const QStringList &ids) { setServers(ids, ids); }
    const QStringList &serverIds() const { return m_serverIds; }
    QString serverName() const;
    QString tabLabel() const;
    static QString backText() { return QStringLiteral("Back to fleet"); }
    // Tab labels by tab id ("Overview", "Apps", …).
    static QString tabLabelFor(const QString &tab);

    QString identityProblem() const { return m_identityProblem; }
    static QString newIdentityText() { return QStringLiteral("Make a new identity"); }
    // The identity is missing: `problem` says so, and `makeNew` is the user's explicit choice to
    // make one (it returns why that failed, or nothing).
    void setIdentityProblem(const QString &problem, std::function<QString()> makeNew);
    Q_INVOKABLE void makeNewIdentity();

    // The shell's window operations, for the window's drag areas; none without a shell.
    void setWindowOperations(std::function<void()> drag, std::function<void()> toggleMaximise);
    Q_INVOKABLE void dragWindow();
    Q_INVOKABLE void toggleMaximise();

    // Start-up, once the root view is shown: opens a link found in the fragment and starts the
    // tick (while visible).
    void start();
    // Window visibility: the tick only advances while the console is visible.
    void setVisible(bool visible);

    // Navigation.
    Q_INVOKABLE void goTo(const QString &fragment); // plain navigation to a route fragment
    void goTo(const Route &route);
    // A fragment written from outside (a pasted invite link, the command line): re-reads the
    // route and looks for a pairing or invite link, as a fragment-change notice does.
    Q_INVOKABLE void setFragment(const QString &fragment);
    // Opens a server; from the fleet view it runs the hero transition, from the card when
    // fromCard. An unknown tab opens "overview".
    Q_INVOKABLE void openServer(const QString &id, const QString &tab = {}, bool fromCard = false);
    Q_INVOKABLE void backToFleet();
    Q_INVOKABLE void step(int delta);

    // Dialogs: at most one is open; opening one replaces another.
    Q_INVOKABLE void openDialog(const QString &name);
    Q_INVOKABLE void closeDialog();
    // The add-server dialog paired a server: close, forget the link, go to its overview.
    Q_INVOKABLE void pairingSucceeded(const QString &id);

    // A key press in the window. Returns true when it was a shortcut (the press is then taken).
    Q_INVOKABLE bool keyPressed(int key, int modifiers, bool typing);
    // Carries out a decided shortcut.
    void run(const Shortcut &shortcut);

Q_SIGNALS:
    void routeChanged();
    void shownViewChanged();
    void lensChanged();
    void dialogChanged();
    void linksChanged();
    void tickChanged();
    void notificationsOnChanged();
    void heroChanged();
    void serverNameChanged();
    void serverViewChanged();
    void identityProblemChanged();
    // The stage should fit its content (the '!' shortcut).
    void fitRequested();

private:
    void applyRoute(const Route &route);
    void checkLinks();
    void setDialog(const QString &name, bool fresh);
    void startHero(const QString &direction, const QString &serverId, const Route &target);
    void endHero();
    void scheduleTick();
    void setShownView();
    void makeDialogModel();
    void retireDialogModel();
    void refreshPalette();

    Options m_options;
    FleetViewModel *m_fleet = nullptr;
    LogsPresetSlot *m_logsPreset = nullptr;
    ServerViewModel *m_serverView = nullptr;
    Route m_route;
    QString m_fragment;
    QString m_shownView = QStringLiteral("fleet");
    QStringList m_serverIds;
    QStringList m_serverNames;
    std::function<void()> m_dragWindow;
    std::function<void()> m_toggleMaximise;
    int m_lens = 0;
    QString m_dialog;
    int m_dialogSerial = 0;
    std::optional<PairingLink> m_pairing;
    std::optional<QString> m_invite;
    int m_tick = 0;
    bool m_notificationsOn = false;
    bool m_visible = true;
    bool m_started = false;
    uint64_t m_tickTimer = 0;
    uint64_t m_heroTimer = 0;
    QString m_heroDirection;
    QString m_heroServerId;
    DialogServices m_services;
    QObject *m_dialogModel = nullptr;
    PaletteModel *m_palette = nullptr;
    SidePanels *m_panels = nullptr;
    QString m_identityProblem;
    std::function<QString()> m_makeIdentity;
};

} // namespace ph::views
