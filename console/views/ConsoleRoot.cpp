/*
 * Keeps the console's navigation, dialogs and timed state, and tells the views about changes
 * through signals. Route changes pass through applyRoute, which updates the route, then the server
 * name, then the shown view. That view depends on both the route and the server list, so
 * setServers can switch it without any navigation. Links in the fragment are taken out by
 * checkLinks and become dialogs, and each fresh dialog gets a new model, except search, which
 * reuses the palette. Dialog services should be set before start(), because start() may already
 * open a dialog for a link.
 */
#include "views/ConsoleRoot.h"

#include "insights/Health.h"
#include "protocol/Timers.h"
#include "views/AddServerModel.h"
#include "views/FleetViewModel.h"
#include "views/JoinModel.h"
#include "views/Motion.h"
#include "views/server/ServerTabs.h"

namespace ph::views {

namespace {

// openDialog turns away names that are not listed here. A new dialog also needs a branch in
// makeDialogModel for its model and one in dialogTitle for its heading.
const QStringList &dialogNames()
{
    static const QStringList names = {QStringLiteral("add"), QStringLiteral("join"),
                                      QStringLiteral("updates"), QStringLiteral("invite"),
                                      QStringLiteral("search")};
    return names;
}

} // namespace

ConsoleRoot::ConsoleRoot(Options options, FleetViewModel *fleet, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_fleet(fleet), m_logsPreset(new LogsPresetSlot(this)),
      m_palette(new PaletteModel(this)), m_panels(new SidePanels(this))
{
    // The palette acts through three callbacks: close the dialog, run a command, and search the
    // logs of the route's server.
    m_palette->setRunners([this] { closeDialog(); }, [this](const PaletteCommand &c) { runCommand(c); },
                          [this](const QString &q) {
                              // The id is copied before navigating, and the query is posted first
                              // so that it is already waiting when the logs tab is shown.
                              const QString id = m_route.id;
                              m_logsPreset->postQuery(q);
                              goTo(Route::server(id, QStringLiteral("logs")));
                          });
    m_notificationsOn = m_options.shellMode && m_options.notificationsOn;
    // Only the route is read here. The shown view stays "fleet" until setServers lists the route's
    // server, and a link in the fragment waits for start().
    m_fragment = m_options.fragment.isEmpty() ? QStringLiteral("#/") : m_options.fragment;
    m_route = parseRoute(m_fragment);
    if (m_fleet) {
        m_fleet->setLens(m_lens);
        connect(this, &ConsoleRoot::lensChanged, m_fleet, [this] { m_fleet->setLens(m_lens); });
        connect(this, &ConsoleRoot::fitRequested, m_fleet, &FleetViewModel::fitStage);
    }
}

ConsoleRoot::~ConsoleRoot()
{
    // The timers are not owned and may outlive this object. Their callbacks capture this, so both
    // must be cancelled here.
    if (m_options.timers) {
        m_options.timers->cancel(m_tickTimer);
        m_options.timers->cancel(m_heroTimer);
    }
}

QString ConsoleRoot::shownView() const { return m_shownView; }

// A route to a server missing from the list shows the fleet. If that server is listed later, the
// same route switches to "server" without navigation.
void ConsoleRoot::setShownView()
{
    const QString next = m_route.isServer() && m_serverIds.contains(m_route.id)
                             ? QStringLiteral("server")
                             : QStringLiteral("fleet");
    if (next == m_shownView)
        return;
    m_shownView = next;
    Q_EMIT shownViewChanged();
}

void ConsoleRoot::setServers(const QStringList &ids, const QStringList &names)
{
    if (ids == m_serverIds && names == m_serverNames)
        return;
    // The name is taken before the lists are replaced, since serverName() reads them. A rename of
    // the current server is then noticed, while changes to other servers stay quiet.
    const QString nameBefore = serverName();
    m_serverIds = ids;
    m_serverNames = names;
    setShownView();
    if (serverName() != nameBefore)
        Q_EMIT serverNameChanged();
}

QString ConsoleRoot::serverName() const
{
    // In the fleet route the hero server supplies the name, so a header that is fading out keeps
    // its text until endHero clears the mark.
    const QString id = m_route.isServer() ? m_route.id : m_heroServerId;
    const qsizetype at = m_serverIds.indexOf(id);
    return at >= 0 && at < m_serverNames.size() ? m_serverNames.at(at) : QString();
}

QString ConsoleRoot::tabLabelFor(const QString &tab)
{
    const auto known = serverTabFromId(tab);
    return known ? serverTabLabel(*known) : QString();
}

void ConsoleRoot::setServerView(ServerViewModel *view)
{
    if (view == m_serverView)
        return;
    m_serverView = view;
    Q_EMIT serverViewChanged();
}

QString ConsoleRoot::tabLabel() const
{
    return m_route.isServer() ? tabLabelFor(m_route.shownTab()) : QString();
}

void ConsoleRoot::setWindowOperations(std::function<void()> drag, std::function<void()> toggleMaximise)
{
    m_dragWindow = std::move(drag);
    m_toggleMaximise = std::move(toggleMaximise);
}

void ConsoleRoot::setIdentityProblem(const QString &problem, std::function<QString()> makeNew)
{
    // The callback is stored even when the text is unchanged, so a repeated call can still replace
    // the action.
    m_makeIdentity = std::move(makeNew);
    if (problem == m_identityProblem)
        return;
    m_identityProblem = problem;
    Q_EMIT identityProblemChanged();
}

void ConsoleRoot::makeNewIdentity()
{
    if (!m_makeIdentity || m_identityProblem.isEmpty())
        return;
    // An empty result means success: the problem is cleared and the callback dropped. On failure
    // the reason becomes the new problem text and the callback is kept for another try.
    const QString failed = m_makeIdentity();
    setIdentityProblem(failed, failed.isEmpty() ? std::function<QString()>() : m_makeIdentity);
}

void ConsoleRoot::dragWindow()
{
    if (m_dragWindow)
        m_dragWindow();
}

void ConsoleRoot::toggleMaximise()
{
    if (m_toggleMaximise)
        m_toggleMaximise();
}

void ConsoleRoot::setLens(int lens)
{
    // Out-of-range values move to the nearest end: with six lenses, 9 becomes 5 and -1 becomes 0.
    lens = std::clamp(lens, 0, int(insights::countOf<insights::Lens>()) - 1);
    if (lens == m_lens)
        return;
    m_lens = lens;
    Q_EMIT lensChanged();
}

void ConsoleRoot::setNotificationsOn(bool on)
{
    // Outside shell mode a request to turn notifications on becomes off, so the value cannot
    // become true there.
    on = on && m_options.shellMode;
    if (on == m_notificationsOn)
        return;
    m_notificationsOn = on;
    // An open palette lists commands built from the old setting, so they are rebuilt.
    Q_EMIT notificationsOnChanged();
    if (m_dialogModel == m_palette)
        refreshPalette();
}

void ConsoleRoot::start()
{
    if (m_started)
        return;
    m_started = true;
    checkLinks();
    scheduleTick();
}

// Hiding cancels the pending tick and showing starts a full new interval, so time spent hidden
// does not advance the tick.
void ConsoleRoot::setVisible(bool visible)
{
    if (visible == m_visible)
        return;
    m_visible = visible;
    if (!m_options.timers)
        return;
    m_options.timers->cancel(m_tickTimer);
    m_tickTimer = 0;
    scheduleTick();
}

// Each timer fires once and arms the next. A non-zero m_tickTimer means one is pending, which
// keeps a second chain from starting; the callback therefore zeroes it before calling back in
// here.
void ConsoleRoot::scheduleTick()
{
    if (!m_options.timers || !m_started || !m_visible || m_tickTimer)
        return;
    m_tickTimer = m_options.timers->start(kTickMs, [this] {
        m_tickTimer = 0;
        ++m_tick;
        Q_EMIT tickChanged();
        scheduleTick();
    });
}

void ConsoleRoot::applyRoute(const Route &route)
{
    const bool changed = route != m_route;
    const QString nameBefore = serverName();
    m_route = route;
    if (changed)
        Q_EMIT routeChanged();
    if (serverName() != nameBefore)
        Q_EMIT serverNameChanged();
    // Comes last so that views switching on shownViewChanged already read the new route and name.
    setShownView();
}

void ConsoleRoot::goTo(const Route &route)
{
    const QString fragment = routeFragment(route);
    const bool fragmentChanged = fragment != m_fragment;
    m_fragment = fragment;
    // Two different fragments can stand for the same route. applyRoute would then stay silent, so
    // the fragment's change is announced here, once in either case.
    if (fragmentChanged && route == m_route)
        Q_EMIT routeChanged();
    applyRoute(route);
}

// Stores the fragment rebuilt from the parsed route and does not look for links; setFragment keeps
// the text as given and does look.
void ConsoleRoot::goTo(const QString &fragment) { goTo(parseRoute(fragment)); }

void ConsoleRoot::setFragment(const QString &fragment)
{
    const bool changed = fragment != m_fragment;
    m_fragment = fragment;
    const Route route = parseRoute(fragment);
    if (changed && route == m_route)
        Q_EMIT routeChanged();
    applyRoute(route);
    // Before start() a link just stays in the fragment, and start() picks it up.
    if (m_started)
        checkLinks();
}

void ConsoleRoot::checkLinks()
{
    const LinkRequest link = parseLinkFragment(m_fragment);
    if (!link.consumed)
        return;
    // The link leaves the location at once, without a history entry, whether or not it opens
    // anything.
    m_fragment = QStringLiteral("#/");
    Q_EMIT routeChanged();
    applyRoute(Route::fleet());

    if (link.kind == LinkRequest::Kind::Invite && link.inviteData) {
        // The same invite arriving while its dialog is open keeps the current model and whatever
        // the user has done in it. A different invite starts afresh.
        const bool fresh = m_dialog != QLatin1String("join") || m_invite != link.inviteData;
        // Stored before setDialog, because makeDialogModel reads the link from this member.
        m_invite = link.inviteData;
        Q_EMIT linksChanged();
        setDialog(QStringLiteral("join"), fresh);
    } else if (link.kind == LinkRequest::Kind::Pairing && link.pairing) {
        const bool same = m_dialog == QLatin1String("add") && m_pairing
                          && m_pairing->address == link.pairing->address
                          && m_pairing->code == link.pairing->code;
        m_pairing = link.pairing;
        Q_EMIT linksChanged();
        setDialog(QStringLiteral("add"), !same);
    }
}

void ConsoleRoot::setDialog(const QString &name, bool fresh)
{
    if (name == m_dialog && !fresh)
        return;
    const QString previous = m_dialog;
    m_dialog = name;
    if (fresh || name != previous) {
        ++m_dialogSerial;
        // The new model is in place before dialogChanged, which also announces dialogModel and
        // dialogSerial.
        makeDialogModel();
    }
    Q_EMIT dialogChanged();
}

QString ConsoleRoot::dialogTitle() const
{
    if (m_dialog == QLatin1String("add"))
        return QStringLiteral("Add a server");
    if (m_dialog == QLatin1String("join"))
        return QStringLiteral("Join with an invite");
    if (m_dialog == QLatin1String("invite"))
        return QStringLiteral("Invite a device");
    if (m_dialog == QLatin1String("updates"))
        return QStringLiteral("Updates");
    if (m_dialog == QLatin1String("search"))
        return QStringLiteral("Search");
    return {};
}

void ConsoleRoot::openDialog(const QString &name)
{
    if (!dialogNames().contains(name))
        return;
    setDialog(name, true);
}

void ConsoleRoot::closeDialog()
{
    if (m_dialog.isEmpty())
        return;
    bool linksCleared = false;
    if (m_dialog == QLatin1String("add") && m_pairing) {
        m_pairing.reset();
        linksCleared = true;
    } else if (m_dialog == QLatin1String("join") && m_invite) {
        m_invite.reset();
        linksCleared = true;
    }
    m_dialog.clear();
    // The model is retired before the signal, so bindings read null rather than a model about to
    // be deleted.
    retireDialogModel();
    Q_EMIT dialogChanged();
    if (linksCleared)
        Q_EMIT linksChanged();
}

void ConsoleRoot::setDialogServices(DialogServices services) { m_services = std::move(services); }

void ConsoleRoot::retireDialogModel()
{
    QObject *old = std::exchange(m_dialogModel, nullptr);
    // The palette model lives as long as the root and is only detached, never deleted.
    if (!old || old == m_palette)
        return;
    // A pairing that is still running is not cancelled: its model lives on until it ends, and a
    // success still stores the server and opens it.
    if (auto *add = qobject_cast<AddServerModel *>(old); add && add->isBusy()) {
        connect(add, &AddServerModel::stateChanged, add, [add] {
            if (!add->isBusy())
                add->deleteLater();
        });
        return;
    }
    // Deletion is deferred because the model may be in the middle of a signal: a pasted invite
    // link reaches this point through setFragment while the add-server model is still emitting.
    old->deleteLater();
}

void ConsoleRoot::makeDialogModel()
{
    retireDialogModel();
    if (m_dialog == QLatin1String("add")) {
        std::optional<AddServerModel::Link> link;
        if (m_pairing)
            link = AddServerModel::Link{m_pairing->address, m_pairing->code, m_pairing->group};
        auto *model = new AddServerModel(m_services.pairing, m_services.settings,
                                         m_services.groups ? m_services.groups() : QStringList(), link, this);
        connect(model, &AddServerModel::succeeded, this, [this, model](const QString &id) {
            // A model that has left the dialog may still succeed later. It then only navigates,
            // leaving alone whichever dialog is open by that time.
            if (m_dialogModel == model)
                pairingSucceeded(id);
            else
                goTo(Route::server(id, QStringLiteral("overview")));
        });
        connect(model, &AddServerModel::inviteLinkPasted, this, &ConsoleRoot::setFragment);
        m_dialogModel = model;
    } else if (m_dialog == QLatin1String("invite")) {
        m_dialogModel = new InviteModel(m_services.invite, this);
    } else if (m_dialog == QLatin1String("updates")) {
        m_dialogModel = new UpdatesDialogModel(m_services.updates, this);
    } else if (m_dialog == QLatin1String("join")) {
        m_dialogModel = new JoinModel(m_services.pairing, m_invite.value_or(QString()), this);
    } else if (m_dialog == QLatin1String("search")) {
        // The shared palette still holds the last search, so its query is emptied and its commands
        // rebuilt on each opening.
        m_palette->setQuery({});
        refreshPalette();
        m_dialogModel = m_palette;
    }
}

void ConsoleRoot::refreshPalette()
{
    PaletteInputs in;
    bool hasLogs = false;
    const bool serverView = m_shownView == QLatin1String("server");
    // Without the palette service the inputs keep their defaults, and only the commands that
    // follow from the root's own state can be offered.
    if (m_services.palette)
        in = m_services.palette(serverView ? m_route.id : QString(), &hasLogs);
    in.serverView = serverView;
    in.currentServerName = serverView ? serverName() : QString();
    in.canInvite = m_panels->canInvite();
    in.shellMode = m_options.shellMode;
    in.notificationsOn = m_notificationsOn;
    std::optional<PaletteModel::LogOffer> offer;
    if (serverView && hasLogs)
        offer = PaletteModel::LogOffer{serverName()};
    m_palette->setCommands(paletteCommands(in), offer);
}

// Add-server and updates models are not refreshed here.
void ConsoleRoot::fleetChanged()
{
    if (auto *invite = qobject_cast<InviteModel *>(m_dialogModel))
        invite->refresh();
    else if (auto *join = qobject_cast<JoinModel *>(m_dialogModel))
        join->refresh();
    else if (m_dialogModel == m_palette)
        refreshPalette();
}

void ConsoleRoot::runCommand(const PaletteCommand &c)
{
    using A = PaletteCommand::Action;
    switch (c.action) {
    case A::OpenServer: openServer(c.target, c.tab, false); break;
    case A::GoToTab:
        if (m_route.isServer())
            goTo(Route::server(m_route.id, c.tab));
        break;
    case A::SelectLens: setLens(c.lens); break;
    case A::AddServer: openDialog(QStringLiteral("add")); break;
    case A::Invite: openDialog(QStringLiteral("invite")); break;
    case A::CheckUpdates: openDialog(QStringLiteral("updates")); break;
    case A::ToggleNotifications: setNotificationsOn(!m_notificationsOn); break;
    case A::BackToFleet: backToFleet(); break;
    }
}

void ConsoleRoot::pairingSucceeded(const QString &id)
{
    if (m_dialog == QLatin1String("add"))
        closeDialog();
    // closeDialog has already dropped the link if the add dialog was open; this covers a call made
    // while it was not.
    if (m_pairing) {
        m_pairing.reset();
        Q_EMIT linksChanged();
    }
    goTo(Route::server(id, QStringLiteral("overview")));
}

void ConsoleRoot::openServer(const QString &id, const QString &tab, bool fromCard)
{
    if (id.isEmpty())
        return;
    const Route target = Route::server(id, isKnownTab(tab) ? tab : QStringLiteral("overview"));
    // The transition runs only from the fleet view, with timers and full motion. Otherwise
    // navigation is immediate and no hero marks are set.
    if (m_shownView == QLatin1String("server") || m_options.reducedMotion || !m_options.timers) {
        goTo(target);
        return;
    }
    startHero(QStringLiteral("in"), fromCard ? id : QString(), target);
}

void ConsoleRoot::backToFleet()
{
    if (m_shownView != QLatin1String("server"))
        return;
    if (m_options.reducedMotion || !m_options.timers) {
        goTo(Route::fleet());
        return;
    }
    startHero(QStringLiteral("out"), m_route.id, Route::fleet());
}

void ConsoleRoot::step(int delta)
{
    if (m_shownView != QLatin1String("server") || m_serverIds.isEmpty())
        return;
    const qsizetype n = m_serverIds.size();
    const qsizetype at = m_serverIds.indexOf(m_route.id);
    // Wraps at both ends. With three servers, stepping -1 from index 0 gives -1 % 3 = -1, then +3
    // = 2, the last one. The second modulo brings sums of n or more back into range.
    const qsizetype next = ((at + delta) % n + n) % n;
    goTo(Route::server(m_serverIds.at(next), m_route.tab));
}

void ConsoleRoot::startHero(const QString &direction, const QString &serverId, const Route &target)
{
    // An earlier transition's timer would otherwise fire midway and clear the new marks.
    m_options.timers->cancel(m_heroTimer);
    const QString nameBefore = serverName();
    // The marks are set before navigating, so views see the direction when the shown view changes.
    // Going back, the hero id also keeps serverName() unchanged after the route turns to the
    // fleet.
    m_heroDirection = direction;
    m_heroServerId = serverId;
    Q_EMIT heroChanged();
    if (serverName() != nameBefore)
        Q_EMIT serverNameChanged();
    goTo(target);
    // The shared element takes longest; when it lands, every mark is cleared.
    m_heroTimer = m_options.timers->start(motion::kHeroShared, [this] {
        m_heroTimer = 0;
        endHero();
    });
}

void ConsoleRoot::endHero()
{
    if (m_heroDirection.isEmpty() && m_heroServerId.isEmpty())
        return;
    const QString nameBefore = serverName();
    m_heroDirection.clear();
    m_heroServerId.clear();
    Q_EMIT heroChanged();
    if (serverName() != nameBefore)
        Q_EMIT serverNameChanged();
}

bool ConsoleRoot::keyPressed(int key, int modifiers, bool typing)
{
    // The decision depends on whether a server is shown, whether a dialog is open and whether the
    // user is typing, all read before the shortcut runs and changes them.
    const Shortcut s = shortcutFor(
        key, Qt::KeyboardModifiers(modifiers),
        {m_shownView == QLatin1String("server"), !m_dialog.isEmpty(), typing});
    run(s);
    return s.consumed();
}

void ConsoleRoot::run(const Shortcut &shortcut)
{
    switch (shortcut.action) {
    case ShortcutAction::None: break;
    case ShortcutAction::OpenPalette: openDialog(QStringLiteral("search")); break;
    case ShortcutAction::CloseDialog: closeDialog(); break;
    case ShortcutAction::BackToFleet: backToFleet(); break;
    case ShortcutAction::StepPrevious: step(-1); break;
    case ShortcutAction::StepNext: step(1); break;
    case ShortcutAction::SelectLens: setLens(shortcut.lens); break;
    case ShortcutAction::FitStage: Q_EMIT fitRequested(); break;
    }
}

} // namespace ph::views
