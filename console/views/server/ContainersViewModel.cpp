/*
 * Turns the latest containers report into a Docker access card, a mode picker and a table of
 * containers with their actions and logs. update() stores the inputs, and recompute() rebuilds the
 * tab from them and from what the user has open, chosen or in flight. A click changes that kept
 * state or sends a request through the fleet, stores the request's id and recomputes; a later
 * recompute() finds the reply by that id. The static functions in the middle work from their
 * arguments alone, so the same input gives the same card, picker or row.
 */
#include "views/server/ContainersViewModel.h"

#include "fleet/Fleet.h"
#include "fleet/Format.h"
#include "views/server/ServerViewModel.h"

namespace ph::views {

namespace {

// The index is the rank of a mode: off 0, read 1, control 2. kModeLabels and modeIndex() use the
// same order, and pickerFor() relies on it when it compares a choice with the ceiling by number.
constexpr std::array<const char *, 3> kModes{"off", "read", "control"};
constexpr std::array<const char *, 3> kModeLabels{"Off", "Read-only", "Read and control"};

// An unknown word ranks as off, so a mode this console doesn't know is shown as the lowest one.
int modeIndex(const std::string &mode) { return mode == "control" ? 2 : mode == "read" ? 1 : 0; }

QString modeLabel(int index) { return QLatin1String(kModeLabels[std::size_t(std::clamp(index, 0, 2))]); }

QString proxyText()
{
    return QStringLiteral("Docker\u2019s socket gives whoever holds it root on the server, so the agent never gets it. "
                          "A small proxy holds it instead and only passes reads and start, stop, restart and pause.");
}

// There is no command for off: 0 and 1 both give the read-only command, and 2 gives the one for
// control.
QString commandFor(int mode)
{
    return mode == 2 ? QStringLiteral("sudo pulseharbor-agent docker on")
                     : QStringLiteral("sudo pulseharbor-agent docker on read");
}

// Mode 1 gives docker_access = "read"; off gives an empty string. The mode indexes kModes without
// a clamp, so callers must pass 0 to 2.
QString configLineFor(int mode)
{
    return mode == 0 ? QString()
                     : QStringLiteral("docker_access = \"%1\"").arg(QLatin1String(kModes[std::size_t(mode)]));
}

QString allowsText(int mode)
{
    switch (mode) {
    case 0:
        return QStringLiteral("The agent doesn\u2019t read Docker at all: no containers, logs or container events.");
    case 1:
        return QStringLiteral("Shows names, images, state, health, CPU, memory, ports and logs. Environment values, "
                              "command lines and log driver options are hidden.");
    default: return QStringLiteral("Adds Start, Stop, Restart and Pause for each container.");
    }
}

QString riskText(int mode)
{
    switch (mode) {
    case 0: return QStringLiteral("Nothing to weigh up. You lose container monitoring and crash alerts.");
    case 1:
        return QStringLiteral("Logs can contain secrets, and someone who took over the agent could read container "
                              "logs. It can\u2019t change anything.");
    default:
        return QStringLiteral("Anyone with a paired device, or who takes over the agent, can stop your containers. "
                              "That\u2019s downtime, not a takeover.");
    }
}

QString protectsText()
{
    return QStringLiteral("Never create, exec or mount (so never root, even with this on). Containers labelled "
                          "pulseharbor.protect=true are left alone, every action shows in Activity and goes to your "
                          "alerts, at most 10 a minute, and Stop, Restart and Pause ask first.");
}

struct Verb {
    const char *action, *label, *progress;
};
// The progress texts hold a non-Latin-1 ellipsis and must be read with fromUtf8(); the action
// words and labels are plain ASCII, which is why QLatin1String is enough for them. An action added
// to actionsFor() needs an entry here too.
constexpr Verb kVerbs[] = {{"start", "Start", "Starting\u2026"},
                           {"stop", "Stop", "Stopping\u2026"},
                           {"restart", "Restart", "Restarting\u2026"},
                           {"pause", "Pause", "Pausing\u2026"},
                           {"unpause", "Unpause", "Unpausing\u2026"}};

// Null for an unknown action; act() uses that to drop words that name no verb.
const Verb *verbFor(const QString &action)
{
    for (const Verb &v : kVerbs)
        if (action == QLatin1String(v.action))
            return &v;
    return nullptr;
}

QVariantMap part(const QString &text, bool code = false)
{
    return {{QStringLiteral("text"), text}, {QStringLiteral("code"), code}};
}

} // namespace

ContainersViewModel::ContainersViewModel(ServerViewModel *frame)
    : TabViewModel(frame), m_rows(new RowsModel(rowRoles(), {}, this))
{
}

// The order must match the values listed at the end of rowFor(), position by position, from "key"
// (the container id) to "actionsEnabled" (canAct). A role added or moved here alone would shift
// the values after it under the wrong names.
QList<QByteArray> ContainersViewModel::rowRoles()
{
    return {"key",         "name",        "image",     "stateText",     "stateTone",   "oom",      "up",
            "cpu",         "memText",     "memNote",   "memFill",       "memTone",     "restarts", "restartsTone",
            "ports",       "risks",       "logsLink",  "logsText",      "isProtected", "actions",  "confirmText",
            "confirmTone", "pendingText", "errorText", "actionsEnabled"};
}

QVariantMap ContainersViewModel::texts()
{
    return {{QStringLiteral("allows"), QStringLiteral("Allows")},
            {QStringLiteral("risk"), QStringLiteral("Risk")},
            {QStringLiteral("protects"), QStringLiteral("Protects")},
            {QStringLiteral("cancel"), QStringLiteral("Cancel")},
            {QStringLiteral("protectedBadge"), QStringLiteral("Protected")},
            {QStringLiteral("protectedTip"),
             QStringLiteral("Labelled pulseharbor.protect=true: Pulseharbor never changes it.")},
            {QStringLiteral("oom"), QStringLiteral("OOM-killed")},
            {QStringLiteral("refresh"), QStringLiteral("Refresh")}};
}

// The header follows m_actionsColumn, which recompute() sets, so it gains "Actions" in the same
// pass in which the rows gain their buttons.
QStringList ContainersViewModel::columns() const
{
    QStringList c{QStringLiteral("Name"),     QStringLiteral("Image"), QStringLiteral("State"),
                  QStringLiteral("Up"),       QStringLiteral("CPU"),   QStringLiteral("Memory / limit"),
                  QStringLiteral("Restarts"), QStringLiteral("Ports")};
    if (m_actionsColumn)
        c << QStringLiteral("Actions");
    return c;
}

// ---- pure parts ---------------------------------------------------------------------------------

ContainersViewModel::AccessState ContainersViewModel::accessState(const protocol::ContainersReport &report)
{
    // The first match wins, so the order matters. This test guards the reads of access below, and
    // a ceiling of "off" comes before a missing Docker: a server with both is reported as locked
    // off.
    if (!report.access)
        return AccessState::Outdated;
    if (report.access->ceiling == "off")
        return AccessState::LockedOff;
    if (!report.access->docker)
        return AccessState::NoDocker;
    if (report.access->via == "none")
        return AccessState::NoProxy;
    return AccessState::Picker;
}

// The mode, the ceiling and the route must all agree. Mode "control" over "socket" gives false,
// and the table then has no actions.
bool ContainersViewModel::controlAvailable(const protocol::ContainersReport &report)
{
    return report.access && report.access->mode == "control" && report.access->ceiling == "control" &&
           report.access->via == "proxy";
}

// The buttons for a container's present state, in display order. A paused container gets Unpause
// and Stop, an exited one just Start, and a state not named here gets nothing. send() asks again
// before it sends, so this list also decides what may go out.
QStringList ContainersViewModel::actionsFor(const protocol::ContainerInfo &c)
{
    if (!c.acceptsActions())
        return {};
    if (c.state == "running")
        return {QStringLiteral("restart"), QStringLiteral("pause"), QStringLiteral("stop")};
    if (c.state == "paused")
        return {QStringLiteral("unpause"), QStringLiteral("stop")};
    if (c.state == "restarting")
        return {QStringLiteral("stop")};
    if (c.state == "exited" || c.state == "created" || c.state == "dead")
        return {QStringLiteral("start")};
    return {};
}

// Start and unpause are missing here, so act() sends them on the first click.
bool ContainersViewModel::asksFirst(const QString &action)
{
    return action == QLatin1String("stop") || action == QLatin1String("restart") || action == QLatin1String("pause");
}

// Builds one table row without touching any member. withActions says whether the table has an
// actions column, while canAct says whether its buttons can be used now; offline, the buttons stay
// but are disabled.
RowsModel::Row ContainersViewModel::rowFor(const protocol::ContainerInfo &c, const RowState &state, bool withActions,
                                           bool canAct, bool logsLink, bool logsOpen, int64_t now)
{
    const bool running = c.state == "running";
    QString stateText;
    QString stateTone = QStringLiteral("neutral");
    // A running container shows its health word in place of "running" when it has one. An exited
    // one shows its code, such as "exited (1)".
    if (running && c.health)
        stateText = QString::fromStdString(*c.health);
    else if (c.state == "exited")
        stateText = QStringLiteral("exited (%1)").arg(c.exitCode);
    else
        stateText = QString::fromStdString(c.state);
    // health is optional, and an absent value equals neither word, so a running container without
    // a health check is "good". For a stopped one a non-zero exit code is critical, while code 0
    // stays neutral.
    if (running)
        stateTone = c.health == "unhealthy"  ? QStringLiteral("critical")
                    : c.health == "starting" ? QStringLiteral("warning")
                                             : QStringLiteral("good");
    else if (c.state == "restarting")
        stateTone = QStringLiteral("warning");
    else if (c.exitCode != 0)
        stateTone = QStringLiteral("critical");

    // Both times are in milliseconds: started at 4910000 with now at 5000000 gives 90 seconds. A
    // start time of 0 counts as unknown and shows the missing value.
    const QString up =
        running && c.startedAt > 0 ? fleet::formatDuration(double(now - c.startedAt) / 1000.0) : fleet::kMissingValue;
    const QString cpu = running ? QString::number(c.cpuPct, 'f', 1) + QLatin1Char('%') : fleet::kMissingValue;
    QString memText = fleet::kMissingValue, memNote, memTone = QStringLiteral("neutral");
    // Stays -1 when the container isn't running or has no limit, which keeps "no bar" apart from a
    // bar at 0.
    double memFill = -1;
    if (running) {
        if (c.hasMemoryLimit()) {
            // With 950 of 1000 bytes in use the fill is 0.95, which is above 0.9 and turns the
            // tone to warning. At 1200 of 1000 the fill is 1.2, and the bar is capped at 1.0.
            const double fill = double(c.memBytes) / double(c.memLimitBytes);
            memText = fleet::formatBytes(double(c.memBytes)) + QStringLiteral(" / ") +
                      fleet::formatBytes(double(c.memLimitBytes));
            memFill = std::min(1.0, fill);
            if (fill > 0.9)
                memTone = QStringLiteral("warning");
        } else {
            memText = fleet::formatBytes(double(c.memBytes));
            memNote = QStringLiteral("no limit");
        }
    }
    QStringList ports;
    for (const std::string &p : c.ports)
        ports << QString::fromStdString(p);
    QStringList risks;
    if (c.risks)
        for (const std::string &r : *c.risks) {
            QString t = QString::fromStdString(r);
            // Indexing the first character of an empty string is not allowed, so an empty risk is
            // passed on as it is.
            if (!t.isEmpty())
                t[0] = t[0].toUpper();
            risks << t;
        }

    QVariantList actions;
    QString confirmText, confirmTone, pendingText;
    // One of three things fills the cell: the progress text of a request in flight, else the
    // question of an open confirmation, else the buttons. A row that refuses actions, or a table
    // without the column, leaves all of them empty.
    if (withActions && c.acceptsActions()) {
        if (!state.pendingAction.isEmpty()) {
            if (const Verb *v = verbFor(state.pendingAction))
                pendingText = QString::fromUtf8(v->progress);
        } else if (!state.confirming.isEmpty()) {
            if (const Verb *v = verbFor(state.confirming)) {
                // For a container named web and the action stop this reads "Stop web".
                confirmText = QStringLiteral("%1 %2").arg(QLatin1String(v->label), QString::fromStdString(c.name));
                confirmTone = state.confirming == QLatin1String("restart") ? QStringLiteral("warning")
                                                                           : QStringLiteral("critical");
            }
        } else {
            // verbFor() can't return null here, since the actions that actionsFor() names all have
            // an entry in kVerbs.
            for (const QString &a : actionsFor(c))
                actions << QVariantMap{{QStringLiteral("action"), a},
                                       {QStringLiteral("label"), QLatin1String(verbFor(a)->label)},
                                       {QStringLiteral("tone"), a == QLatin1String("stop")
                                                                    ? QStringLiteral("critical")
                                                                    : QStringLiteral("neutral")}};
        }
    }
    // The id is given twice, as the row's key in the model and as the "key" role that QML hands
    // back to act(), confirm() and toggleLogs(). A container that refuses actions is marked
    // protected just where the actions column is shown.
    return RowsModel::Row{QString::fromStdString(c.id),
                          {QString::fromStdString(c.id),
                           QString::fromStdString(c.name),
                           QString::fromStdString(c.image),
                           stateText,
                           stateTone,
                           c.oomKilled,
                           up,
                           cpu,
                           memText,
                           memNote,
                           memFill,
                           memTone,
                           QString::number(c.restarts),
                           c.restarts > 0 ? QStringLiteral("warning") : QStringLiteral("neutral"),
                           ports.isEmpty() ? fleet::kMissingValue : ports.join(QStringLiteral(", ")),
                           risks,
                           logsLink,
                           logsOpen ? QStringLiteral("Hide logs") : QStringLiteral("Logs"),
                           withActions && !c.acceptsActions(),
                           actions,
                           confirmText,
                           confirmTone,
                           pendingText,
                           withActions ? state.error : QString(),
                           canAct}};
}

// Fills the card for one of the five access states. A viewer sees the current mode but gets
// neither the Change button nor the picker.
QVariantMap ContainersViewModel::accessCard(const protocol::ContainersReport &report, const QString &agentVersion,
                                            bool viewer, bool changeOpen)
{
    QVariantMap card;
    QVariantList parts;
    QStringList commands;
    QString title;
    bool changeShown = false, pickerShown = false;
    QString badge, badgeTone, allows;
    switch (accessState(report)) {
    case AccessState::Outdated:
        // An agent that reports no access block but does list containers needs no card. The map
        // then holds just "shown", and the other keys read as empty or false.
        if (report.status != "off")
            return {{QStringLiteral("shown"), false}};
        title = QStringLiteral("Containers");
        // The sentence is split into three parts so that the middle one, the command that undoes
        // the step, can be marked as code.
        parts << part(QStringLiteral("Container monitoring is off. Reading Docker\u2019s socket gives this agent "
                                     "root-level access to the server. Update the agent (%1) to choose read-only or "
                                     "control from here, through a proxy that never allows root. On this version, "
                                     "this turns it on (it adds the agent to the docker group); ")
                          .arg(agentVersion.isEmpty() ? QStringLiteral("older version") : agentVersion))
              << part(QStringLiteral("docker off"), true) << part(QStringLiteral(" undoes it:"));
        commands << commandFor(2);
        break;
    case AccessState::LockedOff:
        title = QStringLiteral("Docker access is off on this server");
        parts << part(QStringLiteral("Someone turned it off on the server, so it can\u2019t be changed from here. ") +
                      proxyText() + QStringLiteral(" To allow it again, run this on the server:"));
        commands << commandFor(2);
        break;
    case AccessState::NoDocker:
        title = QStringLiteral("Containers");
        parts << part(QStringLiteral("Docker isn\u2019t installed on this server, so there\u2019s nothing to show."));
        break;
    case AccessState::NoProxy:
        title = QStringLiteral("Docker access proxy isn\u2019t running");
        parts << part(proxyText() +
                      QStringLiteral(" It isn\u2019t running yet: the next automatic update installs it, or run "
                                     "this on the server now."));
        // Uses the ceiling and not the mode, so the command restores as much as the server allows:
        // a ceiling of "read" gives the read-only command. A ceiling of "off" was already caught
        // as LockedOff.
        commands << commandFor(modeIndex(report.access->ceiling));
        break;
    case AccessState::Picker: {
        const int mode = modeIndex(report.access->mode);
        title = QStringLiteral("Docker access");
        badge = modeLabel(mode);
        badgeTone = mode == 2 ? QStringLiteral("warning") : QStringLiteral("neutral");
        // When the mode is off the picker is open at once, so there is nothing for a Change button
        // to open.
        changeShown = !viewer && mode != 0;
        pickerShown = !viewer && (changeOpen || mode == 0);
        // The picker describes the chosen mode itself, so the card repeats the description just
        // when the picker is closed.
        if (!pickerShown)
            allows = allowsText(mode);
        break;
    }
    }
    card.insert(QStringLiteral("shown"), true);
    card.insert(QStringLiteral("title"), title);
    card.insert(QStringLiteral("badge"), badge);
    card.insert(QStringLiteral("badgeTone"), badgeTone);
    card.insert(QStringLiteral("parts"), parts);
    card.insert(QStringLiteral("commands"), commands);
    card.insert(QStringLiteral("changeShown"), changeShown);
    card.insert(QStringLiteral("changeText"), changeOpen ? QStringLiteral("Done") : QStringLiteral("Change"));
    card.insert(QStringLiteral("pickerShown"), pickerShown);
    card.insert(QStringLiteral("allows"), allows);
    return card;
}

// The choice falls into the first case that fits: above the ceiling, control while the agent still
// uses the socket, or different from the current mode. Only the last one shows a button, and
// choosing the current mode shows none of the three.
QVariantMap ContainersViewModel::pickerFor(const protocol::DockerAccess &access, const PickerState &state)
{
    const int current = modeIndex(access.mode);
    const int ceiling = modeIndex(access.ceiling);
    const int chosen = std::clamp(state.chosen, 0, 2);
    QVariantMap p;
    p.insert(QStringLiteral("explanation"), proxyText());
    p.insert(QStringLiteral("label"), QStringLiteral("Docker access"));
    p.insert(QStringLiteral("options"), QStringList{modeLabel(0), modeLabel(1), modeLabel(2)});
    p.insert(QStringLiteral("index"), chosen);
    p.insert(QStringLiteral("allows"), allowsText(chosen));
    p.insert(QStringLiteral("risk"), riskText(chosen));
    p.insert(QStringLiteral("protects"), chosen == 2 ? protectsText() : QString());
    bool locked = false, buttonShown = false, buttonEnabled = false;
    QString lockedText, socketText, buttonText, buttonTone, offlineText;
    QStringList commands;
    // With ceiling read (1) and choice control (2) this locks the picker and lists the
    // configuration line and then the command. The choice is at least 1 here, so the configuration
    // line can't be empty.
    if (chosen > ceiling) {
        locked = true;
        lockedText = QStringLiteral(" It allows at most %1. To allow more, set this in /etc/pulseharbor/agent.toml as "
                                    "root and restart pulseharbor-agent-docker and pulseharbor-agent, or run the "
                                    "command below, which does both:")
                         .arg(modeLabel(ceiling).toLower());
        commands << configLineFor(chosen) << commandFor(chosen);
    } else if (chosen == 2 && access.via == "socket") {
        // Tested before the comparison with the current mode, so the notice also shows when the
        // mode is already control.
        socketText = QStringLiteral("This server still gives the agent Docker\u2019s own socket, so control stays off "
                                    "until the proxy takes over. The next automatic update does that, or run this on "
                                    "the server:");
        // The ceiling must be control at this point, since a choice of 2 above a lower one was
        // handled before.
        commands << commandFor(ceiling);
    } else if (chosen != current) {
        buttonShown = true;
        // A pending request counts as saving just while online; offline, the button keeps its
        // normal text, is disabled and comes with the reason.
        const bool saving = state.pending && state.online;
        buttonText = saving        ? QStringLiteral("Saving\u2026")
                     : chosen == 2 ? QStringLiteral("Allow control")
                                   : QStringLiteral("Use %1").arg(modeLabel(chosen).toLower());
        buttonTone = chosen == 2 ? QStringLiteral("warning") : QStringLiteral("neutral");
        buttonEnabled = state.online && !saving;
        if (!state.online)
            offlineText = QStringLiteral("The server is offline.");
    }
    p.insert(QStringLiteral("locked"), locked);
    p.insert(QStringLiteral("lockedLead"), QStringLiteral("Locked on the server."));
    p.insert(QStringLiteral("lockedText"), lockedText);
    p.insert(QStringLiteral("commands"), commands);
    p.insert(QStringLiteral("socketText"), socketText);
    p.insert(QStringLiteral("buttonShown"), buttonShown);
    p.insert(QStringLiteral("buttonText"), buttonText);
    p.insert(QStringLiteral("buttonTone"), buttonTone);
    p.insert(QStringLiteral("buttonEnabled"), buttonEnabled);
    p.insert(QStringLiteral("offlineText"), offlineText);
    p.insert(QStringLiteral("error"), state.error);
    return p;
}

// ---- the live tab -------------------------------------------------------------------------------

void ContainersViewModel::update(const ServerInputs &in)
{
    // Kept as a copy so that a click can recompute between two updates.
    m_in = in;
    recompute();
}

void ContainersViewModel::recompute()
{
    // Before the first update there is nothing to draw, and a click that lands here changes no
    // output.
    if (!m_in)
        return;
    const fleet::LiveServer &live = m_in->live;
    const bool online = live.state == fleet::ConnectionState::Online;
    const bool viewer = live.access && live.access->viewer;
    const QString server = live.server ? live.server->name : QString();
    // The derived values are cleared first so that the branches below set just what applies. The
    // row states, the chosen mode, the open picker and the last mode error are the user's side and
    // survive.
    m_message.clear();
    m_access.clear();
    m_picker.clear();
    m_unavailable.clear();
    m_listShown = false;
    m_listSubtitle.clear();
    m_emptyText.clear();
    m_actionsColumn = false;
    std::vector<RowsModel::Row> rows;

    // Outcomes: an answered request leaves flight (an error stays under its control); going
    // offline forgets what was in flight so the buttons come back after a reconnection.
    if (!m_modeRequest.empty()) {
        // The reply is looked up before the online state is tested, so an answer that came in just
        // before the connection dropped still leaves its error. Doing this before the card and
        // rows are built shows the outcome in the same pass.
        if (const fleet::RequestOutcome *o = fleet::findReply(live, m_modeRequest)) {
            m_modeError = o->error ? QString::fromStdString(*o->error) : QString();
            m_modeRequest.clear();
        } else if (!online) {
            m_modeRequest.clear();
        }
    }
    for (auto &[key, state] : m_rowStates) {
        if (state.pendingId.empty())
            continue;
        // A success clears the error of an earlier try. The id and the action go together: the id
        // blocks a second request, and the action drives the progress text.
        if (const fleet::RequestOutcome *o = fleet::findReply(live, state.pendingId)) {
            state.error = o->error ? QString::fromStdString(*o->error) : QString();
            state.pendingId.clear();
            state.pendingAction.clear();
        } else if (!online) {
            state.pendingId.clear();
            state.pendingAction.clear();
        }
    }

    // The capability is judged once the host is known. Until then the tab falls through to the
    // report or the waiting text, and doesn't ask for an update too early.
    if (live.host && !hasCapability(live, "containers")) {
        m_message = QStringLiteral("Update the agent to see containers. %1 runs agent %2.")
                        .arg(server, QString::fromStdString(live.host->agentVersion));
    } else if (!live.containers) {
        m_message = online ? QStringLiteral("Looking for containers\u2026")
                           : QStringLiteral("No container data from this server yet.");
    } else {
        const protocol::ContainersReport &report = *live.containers;
        const QString version = live.host ? QString::fromStdString(live.host->agentVersion) : QString();
        m_access = accessCard(report, version, viewer, m_changeOpen);
        // A card without "pickerShown" reads as false here, which covers the hidden card of an
        // older agent.
        if (m_access.value(QStringLiteral("pickerShown")).toBool() && report.access) {
            PickerState ps;
            // The user's choice wins over the reported mode until the picker is closed: with
            // "read" reported and control chosen, the index is 2.
            ps.chosen = m_chosenMode.value_or(modeIndex(report.access->mode));
            ps.pending = !m_modeRequest.empty();
            ps.online = online;
            ps.error = m_modeError;
            m_picker = pickerFor(*report.access, ps);
        }
        // For "unavailable" and "off" the list stays hidden and rows stays empty, so the table is
        // emptied below.
        if (report.status == "unavailable") {
            m_unavailable = QStringLiteral("Can\u2019t read containers: %1")
                                .arg(QString::fromStdString(report.reason.value_or(std::string())));
        } else if (report.status != "off") {
            m_listShown = true;
            const auto running = std::count_if(report.containers.begin(), report.containers.end(),
                                               [](const protocol::ContainerInfo &c) { return c.state == "running"; });
            m_listSubtitle = QStringLiteral("%1 \u00b7 %2 running")
                                 .arg(QString::fromStdString(report.engine.value_or(std::string("Docker"))))
                                 .arg(running);
            if (report.containers.empty())
                m_emptyText = QStringLiteral("No containers.");
            // act() tests this flag too, so a click that arrives after control was withdrawn does
            // nothing.
            m_actionsColumn = controlAvailable(report) && !viewer;
            const bool logsLink = hasCapability(live, "container.logs");
            // Rebuilt from the report, so the state of a container that is gone is dropped with
            // its question and error. Listed containers all get an entry, even a blank one,
            // because act() accepts just the keys it finds in the map.
            std::map<QString, RowState> kept;
            for (const protocol::ContainerInfo &c : report.containers) {
                const QString key = QString::fromStdString(c.id);
                RowState state;
                if (auto it = m_rowStates.find(key); it != m_rowStates.end())
                    state = it->second;
                rows.push_back(rowFor(c, state, m_actionsColumn, online, logsLink, key == m_logsKey, m_in->now));
                kept[key] = state;
            }
            m_rowStates = std::move(kept);
        }
    }
    // Must come before the viewer check below, which looks for the open container among the new
    // rows.
    m_rows->setRows(std::move(rows));
    if (m_viewer) {
        // The container has left the table, or the whole list is hidden, so its log viewer closes
        // as well.
        if (m_rows->indexOf(m_logsKey) < 0) {
            // Deletion waits for the event loop, which lets QML drop its reference after
            // logsChanged().
            m_viewer->deleteLater();
            m_viewer = nullptr;
            m_logsKey.clear();
            Q_EMIT logsChanged();
        } else {
            m_viewer->update(live);
        }
    }
    Q_EMIT changed();
}

void ContainersViewModel::toggleChange()
{
    // Closing the picker forgets an unsaved choice, so it opens on the reported mode next time.
    m_changeOpen = !m_changeOpen;
    if (!m_changeOpen)
        m_chosenMode.reset();
    recompute();
}

void ContainersViewModel::chooseMode(int index)
{
    if (index < 0 || index > 2)
        return;
    // Choosing just redraws the picker with the texts for that mode; nothing is sent until
    // applyMode(). The error of an earlier try no longer belongs to the new choice and goes.
    m_chosenMode = index;
    m_modeError.clear();
    recompute();
}

void ContainersViewModel::applyMode()
{
    // A request still in flight blocks a second one, since m_modeRequest can follow one id at a
    // time.
    if (!m_in || !m_in->live.containers || !m_in->live.containers->access || !m_modeRequest.empty())
        return;
    const QVariantMap p = m_picker;
    // Relies on the picker as last drawn. Its button is enabled just for a choice within the
    // ceiling that differs from the current mode, while online; an empty picker reads as disabled.
    if (!p.value(QStringLiteral("buttonEnabled")).toBool())
        return;
    // pickerFor() clamped this index to 0 to 2, so it fits kModes.
    const int chosen = p.value(QStringLiteral("index")).toInt();
    // Without a fleet nothing is sent, and the empty id leaves the button usable.
    if (fleet::Fleet *fleet = frame()->fleet())
        m_modeRequest = fleet->setDockerMode(m_in->live.server->id, kModes[std::size_t(chosen)]).id;
    m_modeError.clear();
    recompute();
}

void ContainersViewModel::act(const QString &key, const QString &action)
{
    // Rows get their state entry in recompute(), so an unknown key means the container is no
    // longer listed.
    auto it = m_rowStates.find(key);
    if (it == m_rowStates.end() || !verbFor(action) || !m_actionsColumn)
        return;
    if (asksFirst(action)) {
        // The question replaces the buttons of this row until confirm() or cancelConfirm(). Other
        // rows keep theirs, so several questions can be open at once.
        it->second.confirming = action;
        it->second.error.clear();
        recompute();
        return;
    }
    send(key, action);
}

void ContainersViewModel::confirm(const QString &key)
{
    auto it = m_rowStates.find(key);
    if (it == m_rowStates.end() || it->second.confirming.isEmpty())
        return;
    // Copied because the next line empties the field it comes from.
    const QString action = it->second.confirming;
    // Cleared before sending, so the row goes back to its buttons if send() drops the action.
    it->second.confirming.clear();
    send(key, action);
}

void ContainersViewModel::cancelConfirm(const QString &key)
{
    auto it = m_rowStates.find(key);
    if (it == m_rowStates.end())
        return;
    it->second.confirming.clear();
    recompute();
}

void ContainersViewModel::send(const QString &key, const QString &action)
{
    // This reference ends with recompute(), which replaces the whole map; don't use it after that
    // call.
    RowState &state = m_rowStates[key];
    // A click on a button that is no longer offered (the state moved on) sends nothing.
    const fleet::LiveServer &live = m_in->live;
    const protocol::ContainerInfo *c = nullptr;
    for (const protocol::ContainerInfo &x : live.containers->containers)
        if (QString::fromStdString(x.id) == key)
            c = &x;
    // If Pause was clicked and the container has exited since, actionsFor() now gives just "start"
    // and the click is dropped. Being offline or having a request in flight for this row drops it
    // too, and the redraw shows the present buttons.
    if (!c || !actionsFor(*c).contains(action) || live.state != fleet::ConnectionState::Online ||
        !state.pendingId.empty()) {
        recompute();
        return;
    }
    state.error.clear();
    if (fleet::Fleet *fleet = frame()->fleet()) {
        // Both fields are set together: recompute() waits for the id, and rowFor() shows the
        // action's progress text, such as "Stopping…".
        state.pendingId = fleet->containerAction(live.server->id, c->id, action.toStdString()).id;
        state.pendingAction = action;
    }
    recompute();
}

// At most one log viewer is open. The old one goes first in any case, so a click on its own row
// closes it and a click on another row moves it there.
void ContainersViewModel::toggleLogs(const QString &key)
{
    if (m_viewer) {
        m_viewer->deleteLater();
        m_viewer = nullptr;
    }
    if (m_logsKey == key || !m_in || !m_in->live.containers) {
        m_logsKey.clear();
    } else {
        // Cleared first so that a key missing from the report leaves no viewer and no key behind.
        m_logsKey.clear();
        for (const protocol::ContainerInfo &c : m_in->live.containers->containers)
            if (QString::fromStdString(c.id) == key) {
                m_logsKey = key;
                // The viewer is opened by container name, while the row is matched by id.
                m_viewer = new InlineLogViewer(frame(), InlineLogViewer::Kind::Container,
                                               QString::fromStdString(c.name), this);
                // Hands over the current data at once instead of waiting for the next update.
                m_viewer->update(m_in->live);
            }
    }
    // Announces the new or closed viewer; the recompute() after it switches the row's link between
    // "Logs" and "Hide logs".
    Q_EMIT logsChanged();
    recompute();
}

} // namespace ph::views
