/*
 * Drives the updates dialog: one section checks and installs the app's own update, another follows
 * the agents on the servers, and the dialog model joins both for QML. The app section works
 * through bridge callbacks, which compare a generation number to tell whether they still matter.
 * The agent section rebuilds its rows from the last fleet, the requests made here and the clock;
 * fleet changes, starts and poll ticks all end in rebuild(). Its changed signal then leads to
 * publishRows(), which copies the rows into the list model.
 */
#include "views/UpdatesDialogModel.h"

#include <algorithm>
#include <cmath>

namespace ph::views {

using Kind = updates::AgentUpdateState::Kind;

// ---- This app ----

QString AppUpdateStatus::text() const
{
    // Inside this member, Kind is the status's own enum, which hides the alias for the agents'
    // Kind declared above.
    switch (kind) {
    case Kind::Checking: return QStringLiteral("Checking\u2026");
    case Kind::Current: return QStringLiteral("Up to date");
    case Kind::Available: return QStringLiteral("Install %1 and restart").arg(version);
    case Kind::Installing:
        // No fraction means the download's size is unknown, so the text goes without a percentage.
        // With 0.426 it ends in "43%".
        if (!fraction)
            return QStringLiteral("Installing %1\u2026").arg(version);
        return QStringLiteral("Installing %1 %2%").arg(version).arg(qRound(*fraction * 100));
    case Kind::Error: return QStringLiteral("Couldn't check");
    }
    return {};
}

void InstallProgress::add(const platform::UpdateEvent &event)
{
    switch (event.kind) {
    // A missing length is stored as 0, which fraction() reads as unknown. The received count is
    // not reset here; install() makes a new InstallProgress for each run instead.
    case platform::UpdateEvent::Kind::Started: m_total = event.contentLength.value_or(0); break;
    case platform::UpdateEvent::Kind::Progress: m_received += event.chunkLength; break;
    case platform::UpdateEvent::Kind::Finished: break;
    }
}

std::optional<double> InstallProgress::fraction() const
{
    if (m_total <= 0)
        return std::nullopt;
    // Capped because the chunks may add up to more than the announced length. 3000 of 4000 bytes
    // gives 0.75.
    return std::min(1.0, double(m_received) / double(m_total));
}

AppUpdateSection::AppUpdateSection(platform::ShellBridge *bridge, QObject *parent)
    : QObject(parent), m_bridge(bridge)
{
}

// Makes the generation held by outstanding callbacks out of date; once the member is gone, their
// weak pointer no longer locks either.
AppUpdateSection::~AppUpdateSection() { ++*m_generation; }

void AppUpdateSection::open()
{
    if (!m_bridge)
        return;
    // A new number for this opening, so a reply to an earlier check is dropped when it arrives.
    // Callbacks hold the counter weakly, which lets them find out that the section is gone before
    // they touch any member.
    const int generation = ++*m_generation;
    std::weak_ptr<int> alive = m_generation;
    // Back to the initial status and no offer before the check starts, so install() cannot act on
    // an offer from an earlier opening.
    m_status = AppUpdateStatus{};
    m_offer.reset();
    m_version = m_bridge->version();
    Q_EMIT changed();
    m_bridge->checkForUpdate([this, alive, generation](Result<std::optional<platform::UpdateOffer>> r) {
        // The lock must come first: if it fails, the captured this is no longer valid and may not
        // be used.
        const auto g = alive.lock();
        if (!g || *g != generation)
            return; // the dialog closed or opened again since
        AppUpdateStatus s;
        if (!r) {
            s.kind = AppUpdateStatus::Kind::Error;
            // Three outcomes: a failed check, a successful check with an empty optional (nothing
            // newer), and an offer. The offer is kept in m_offer because install() passes it back
            // to the bridge.
            s.error = r.error();
        } else if (!*r) {
            s.kind = AppUpdateStatus::Kind::Current;
        } else {
            m_offer = **r;
            s.kind = AppUpdateStatus::Kind::Available;
            s.version = m_offer->version;
            s.notes = m_offer->notes;
        }
        m_status = s;
        Q_EMIT changed();
    });
}

void AppUpdateSection::close() { ++*m_generation; }

void AppUpdateSection::install()
{
    // Also stops a second install: the status changes to Installing below, so another call returns
    // here.
    if (!m_bridge || !m_offer || m_status.kind != AppUpdateStatus::Kind::Available)
        return;
    // Read without raising it: the install belongs to the current opening, and close() or another
    // open() cuts off its status reports, not the download.
    const int generation = *m_generation;
    std::weak_ptr<int> alive = m_generation;
    m_status = AppUpdateStatus{AppUpdateStatus::Kind::Installing, m_offer->version, {}, std::nullopt, {}};
    Q_EMIT changed();
    // Shared so that the byte count lives as long as the progress callback, which outlasts this
    // call if the bridge works asynchronously.
    auto progress = std::make_shared<InstallProgress>();
    m_bridge->downloadAndInstall(
        *m_offer,
        [this, alive, generation, progress](const platform::UpdateEvent &e) {
            // Counted before the check for staleness; what follows touches the section and so
            // needs that check.
            progress->add(e);
            const auto g = alive.lock();
            if (!g || *g != generation)
                return;
            m_status.fraction = progress->fraction();
            Q_EMIT changed();
        },
        [this, alive, generation](Status s) {
            const auto g = alive.lock();
            if (!s) {
                // A failure is shown just to the opening that started the install. Success below
                // asks only whether the section still exists, so a raised generation alone does
                // not prevent the restart.
                if (g && *g == generation) {
                    m_status = AppUpdateStatus{AppUpdateStatus::Kind::Error, {}, {}, std::nullopt, s.error()};
                    Q_EMIT changed();
                }
                return;
            }
            // The new version is in place: start it (the old process ends here).
            if (g)
                m_bridge->restart();
        });
}

// ---- Agents ----

QString agentUpdateStateText(const updates::AgentUpdateState &s)
{
    switch (s.kind) {
    case Kind::Offline: return QStringLiteral("Offline");
    case Kind::Checking: return QStringLiteral("Checking\u2026");
    case Kind::Unsupported: return s.version;
    case Kind::Error: return QStringLiteral("Couldn't check");
    case Kind::Current: return s.version;
    case Kind::Updating:
        // The target is left out when it is not known: "Updating…" against, say, "Updating to
        // 1.4.0…".
        return QStringLiteral("Updating") + (s.to.isEmpty() ? QString() : QStringLiteral(" to ") + s.to)
            + QStringLiteral("\u2026");
    case Kind::Available: return QStringLiteral("%1 \u2192 %2").arg(s.from, s.to);
    }
    return {};
}

AgentUpdatesSection::AgentUpdatesSection(Actions actions, Clock clock, QObject *parent)
    : QObject(parent), m_actions(std::move(actions)), m_clock(std::move(clock))
{
    // Sets the interval only; the timer is started by updatePollTimer() once there is something to
    // poll.
    m_poll.setInterval(kAgentPollMs);
    connect(&m_poll, &QTimer::timeout, this, &AgentUpdatesSection::poll);
}

void AgentUpdatesSection::setFleet(const std::vector<fleet::LiveServer> &servers)
{
    m_servers = servers;
    for (const fleet::LiveServer &live : m_servers) {
        // A check needs a server that is online, has sent its host information and offers
        // "update". Others are skipped here but still get a row in rebuild().
        if (!live.server || live.state != fleet::ConnectionState::Online || !live.host
            || !fleet::hasCapability(live, "update"))
            continue;
        // By identity: a new `ready` brings new host information, and so a new check.
        const QString id = live.server->id;
        // The first sight of a server finds an empty entry, which differs from its host, so it is
        // checked. Later fleet changes with the same host pass without another check.
        if (m_lastHost[id] == live.host)
            continue;
        m_lastHost[id] = live.host;
        if (m_actions.check)
            m_actions.check(id);
    }
    rebuild();
}

void AgentUpdatesSection::rebuild()
{
    // One reading of the clock for the whole pass, so the rows are judged against the same moment.
    const int64_t now = m_clock();
    m_rows.clear();
    for (const fleet::LiveServer &live : m_servers) {
        if (!live.server)
            continue;
        AgentUpdateRow row;
        row.id = live.server->id;
        row.name = live.server->name;

        // An error in the reply to our start request counts as a refusal. The request is then kept
        // out of the inputs below, so the state is worked out as if no update had been asked for
        // here.
        QString refusal;
        if (const auto it = m_startRequests.find(row.id); it != m_startRequests.end())
            if (const fleet::RequestOutcome *o = fleet::findReply(live, it->second); o && o->error)
                refusal = QString::fromStdString(*o->error);
        std::optional<updates::AgentUpdateRequest> request;
        if (refusal.isEmpty())
            if (const auto it = m_requested.find(row.id); it != m_requested.end())
                request = it->second;

        updates::AgentUpdateInputs in;
        in.online = live.state == fleet::ConnectionState::Online;
        in.hasHost = bool(live.host);
        in.agentVersion = live.host ? QString::fromStdString(live.host->agentVersion) : QString();
        in.hasUpdateCapability = fleet::hasCapability(live, "update");
        in.update = live.update.get();
        row.state = updates::agentUpdateState(in, request, now);
        row.stateText = agentUpdateStateText(row.state);
        row.stateCritical = row.state.kind == Kind::Error;
        row.stateMuted = row.state.kind == Kind::Offline;
        const bool viewer = live.access && live.access->viewer;
        // Eligible rows are the ones startAll() acts on: an update is available, the trigger is
        // "ready" and the user is not a mere viewer. A viewer's row keeps its Available state but
        // does not count.
        row.eligible = row.state.kind == Kind::Available && row.state.trigger == QStringLiteral("ready") && !viewer;
        // A row with a "ready" trigger gets no badge.
        if (row.state.kind == Kind::Current)
            row.badge = QStringLiteral("Up to date");
        else if (row.state.kind == Kind::Available && row.state.trigger != QStringLiteral("ready"))
            row.badge = QStringLiteral("Update available");

        using Tone = AgentUpdateRow::NoteTone;
        // The order is the priority, as a row has room for one note: a refusal comes before what
        // the state has to say, and a failed last try before the advice on running the command by
        // hand.
        if (!refusal.isEmpty()) {
            row.note = refusal;
            row.noteTone = Tone::Critical;
        } else if (row.state.kind == Kind::Error) {
            row.note = row.state.message;
            row.noteTone = Tone::Critical;
        } else if (row.state.kind == Kind::Unsupported) {
            row.note = QStringLiteral("This agent is too old to update from the app. Run on the server:");
            row.noteTone = Tone::Plain;
            row.command = kAgentUpdateCommand;
        } else if (row.state.kind == Kind::Available) {
            if (!row.state.failed.isEmpty()) {
                row.note = QStringLiteral("The last try at %1 didn't work: %2").arg(row.state.to, row.state.failed);
                row.noteTone = Tone::Warning;
            } else if (row.state.trigger == QStringLiteral("masked")) {
                row.note = QStringLiteral("Updates from the app are turned off on this server. To update, run:");
                row.noteTone = Tone::Plain;
                row.command = kAgentUpdateCommand;
            } else if (row.state.trigger != QStringLiteral("ready")) {
                row.note = QStringLiteral("This server can take updates from the app after its next automatic "
                                          "update. To update now, run:");
                row.noteTone = Tone::Plain;
                row.command = kAgentUpdateCommand;
            }
        }
        m_rows.push_back(std::move(row));
    }
    // Any rebuild can add a request or find one expired, so the timer is brought into line here
    // rather than in the callers.
    updatePollTimer();
    Q_EMIT changed();
}

int AgentUpdatesSection::eligibleCount() const
{
    return int(std::count_if(m_rows.begin(), m_rows.end(), [](const AgentUpdateRow &r) { return r.eligible; }));
}

QString AgentUpdatesSection::updateAllLabel() const
{
    const int n = eligibleCount();
    // A single eligible agent gives an empty label; with three it reads "Update all (3)".
    return n > 1 ? QStringLiteral("Update all (%1)").arg(n) : QString();
}

void AgentUpdatesSection::start(const QString &id)
{
    const auto live = std::find_if(m_servers.begin(), m_servers.end(),
                                   [&](const fleet::LiveServer &l) { return l.server && l.server->id == id; });
    if (live == m_servers.end())
        return;
    // Notes the time and the agent's version before the start. The time opens the polling window,
    // and both go to agentUpdateState() on later rebuilds.
    m_requested[id] = updates::AgentUpdateRequest{
        m_clock(), live->host ? QString::fromStdString(live->host->agentVersion) : QString()};
    // The returned id is what rebuild() uses to find the reply. Without a start action it is
    // empty.
    m_startRequests[id] = m_actions.start ? m_actions.start(id) : std::string();
    rebuild();
}

void AgentUpdatesSection::startAll()
{
    // The ids are copied first because start() calls rebuild(), which clears m_rows and would
    // invalidate a loop over it.
    std::vector<QString> ids;
    for (const AgentUpdateRow &r : m_rows)
        if (r.eligible)
            ids.push_back(r.id);
    for (const QString &id : ids)
        start(id);
}

std::vector<QString> AgentUpdatesSection::pollTargets() const
{
    const int64_t now = m_clock();
    std::vector<QString> out;
    for (const auto &[id, request] : m_requested)
        if (now - request.at < updates::kAgentUpdateWindowMs)
            out.push_back(id);
    return out;
}

void AgentUpdatesSection::updatePollTimer()
{
    const std::vector<QString> targets = pollTargets();
    // With unchanged targets the running timer is left alone. Restarting it on each rebuild would
    // push the next tick back, and frequent fleet changes could hold it off for good.
    if (targets == m_polled)
        return;
    m_polled = targets;
    m_poll.stop();
    if (!targets.empty())
        m_poll.start();
}

void AgentUpdatesSection::poll()
{
    for (const QString &id : pollTargets())
        if (m_actions.check)
            m_actions.check(id);
    // Rebuilt even if no reply has come, since time alone changes the result: when the last
    // request leaves its window, this is what stops the timer.
    rebuild();
}

// ---- The dialog ----

UpdatesDialogModel::UpdatesDialogModel(UpdatesServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_app(m_services.bridge),
      // A wiring that leaves the clock out gets the real one rather than a call into nothing.
      m_agents(m_services.actions, m_services.clock ? m_services.clock : systemClock()),
      m_rows(new RowsModel({"serverId", "name", "stateText", "stateTone", "badge", "badgeTone", "eligible", "note",
                            "noteTone", "command"},
                           {}, this))
{
    // Connected before open() and refresh() below, as both can emit changed at once and the first
    // rows reach the list model through this signal.
    connect(&m_app, &AppUpdateSection::changed, this, &UpdatesDialogModel::appChanged);
    connect(&m_agents, &AgentUpdatesSection::changed, this, &UpdatesDialogModel::publishRows);
    if (m_services.watchFleet)
        m_services.watchFleet(this, [this] { refresh(); });
    // Opening the dialog is what checks: the app against its release host, every eligible agent
    // against its own.
    m_app.open();
    // The first fill, without waiting for the fleet to change.
    refresh();
}

// Retires callbacks under way before the members start to be destroyed.
UpdatesDialogModel::~UpdatesDialogModel() { m_app.close(); }

void UpdatesDialogModel::refresh()
{
    const fleet::FleetList list = m_services.fleet ? m_services.fleet() : nullptr;
    // No fleet service or a null list counts as no servers, which empties the rows.
    m_agents.setFleet(list ? *list : std::vector<fleet::LiveServer>());
}

QString UpdatesDialogModel::appLine() const
{
    const QString version = m_app.shellVersion();
    return version.isEmpty() ? QStringLiteral("Pulseharbor") : QStringLiteral("Pulseharbor ") + version;
}

QString UpdatesDialogModel::appState() const
{
    switch (m_app.status().kind) {
    case AppUpdateStatus::Kind::Checking: return QStringLiteral("checking");
    case AppUpdateStatus::Kind::Current: return QStringLiteral("current");
    case AppUpdateStatus::Kind::Available: return QStringLiteral("available");
    case AppUpdateStatus::Kind::Installing: return QStringLiteral("installing");
    case AppUpdateStatus::Kind::Error: return QStringLiteral("error");
    }
    return {};
}

QString UpdatesDialogModel::appNotes() const
{
    const AppUpdateStatus &s = m_app.status();
    // Notes go with an offer still to be accepted; once the install starts they are gone.
    return s.kind == AppUpdateStatus::Kind::Available ? s.notes : QString();
}

QVariantMap UpdatesDialogModel::texts()
{
    return {{QStringLiteral("heading"), QStringLiteral("Updates")},
            {QStringLiteral("close"), QStringLiteral("Close")},
            {QStringLiteral("thisApp"), QStringLiteral("This app")},
            {QStringLiteral("agents"), QStringLiteral("Agents")},
            {QStringLiteral("noServers"), QStringLiteral("No servers yet.")},
            {QStringLiteral("update"), QStringLiteral("Update")},
            {QStringLiteral("copy"), QStringLiteral("Copy")}};
}

void UpdatesDialogModel::publishRows()
{
    using Tone = AgentUpdateRow::NoteTone;
    std::vector<RowsModel::Row> rows;
    rows.reserve(m_agents.rows().size());
    for (const AgentUpdateRow &r : m_agents.rows()) {
        // An empty tone means the ordinary text colour is not overridden here.
        const QString stateTone = r.stateCritical ? QStringLiteral("critical")
                                  : r.stateMuted  ? QStringLiteral("muted")
                                                  : QString();
        const QString badgeTone = r.state.kind == Kind::Current ? QStringLiteral("good") : QStringLiteral("info");
        QString noteTone;
        switch (r.noteTone) {
        case Tone::None: break;
        case Tone::Critical: noteTone = QStringLiteral("critical"); break;
        case Tone::Warning: noteTone = QStringLiteral("warning"); break;
        case Tone::Plain: noteTone = QStringLiteral("plain"); break;
        }
        // The values follow the order of the names given to RowsModel in the constructor, so a new
        // field has to go in at the same position in both places.
        rows.push_back(
            {r.id,
             {r.id, r.name, r.stateText, stateTone, r.badge, badgeTone, r.eligible, r.note, noteTone, r.command}});
    }
    m_rows->setRows(std::move(rows));
    Q_EMIT agentsChanged();
}

} // namespace ph::views
