/*
 * Turns one server's snapshot into display rows for service units, timers, cron jobs and
 * check-ins, and carries the actions a user takes on units. Each update stores the snapshot and
 * the time, syncs the pending actions with it and rebuilds everything; availability is worked out
 * before the unit rows because they read it. A click enters through act, waits for confirm if the
 * action is stop or restart, and leaves through send. Clicks and filter changes rebuild only the
 * unit rows, from the stored snapshot.
 */
#include "views/server/ServicesViewModel.h"

#include "fleet/Fleet.h"
#include "insights/Derivations.h"
#include "protocol/RequestBuilders.h"
#include "protocol/WireTypes.h"
#include "views/server/ServerViewModel.h"
#include "views/server/TabText.h"

namespace ph::views {

using fleet::formatAgo;
using fleet::formatBytes;
using fleet::formatDuration;
using fleet::formatWhen;
using fleet::kMissingValue;

// rebuildUnits fills a row by position, so these names and the values there must keep the same
// order and number.
ServiceUnitModel::ServiceUnitModel(QObject *parent)
    : RowsModel({"unit", "description", "stateText", "stateTone", "sinceText", "sinceTooltip", "memoryText",
                 "restartsText", "restartsWarn", "isProtected", "protectedTitle", "actions", "runningText",
                 "confirmText", "confirmTone", "errorText", "enabled"},
                {}, parent)
{
}

// failedText brings its own leading separator and is empty unless the last run failed, so it can
// follow lineText directly.
ServiceTimerModel::ServiceTimerModel(QObject *parent)
    : RowsModel({"unit", "failed", "lineText", "failedText"}, {}, parent)
{
}

CronModel::CronModel(QObject *parent) : RowsModel({"schedule", "byline", "command"}, {}, parent) {}

// everyText ends with a separator and nextText starts with one, so the two and lastRunText between
// them read as one line.
CheckinModel::CheckinModel(QObject *parent)
    : RowsModel({"name", "everyText", "lastRunText", "lastRunCritical", "nextText", "stateText", "stateTone"}, {},
                parent)
{
}

// ---- texts ------------------------------------------------------------------------------------------

namespace services {

// Used twice: rebuildUnits draws the buttons from it in this order, and act checks a click against
// it, so what is shown and what is accepted cannot drift apart.
std::vector<std::string> offeredActions(const protocol::ServiceInfo &unit)
{
    // A missing flag counts as not protected.
    if (unit.isProtected.value_or(false))
        return {};
    // A name the agent could not be asked about is never offered an action.
    if (!protocol::isServiceUnitName(unit.unit))
        return {};
    if (unit.active == "active")
        return {"restart", "stop"};
    // A unit on its way up can be stopped but not started again.
    if (unit.active == "activating" || unit.active == "reloading")
        return {"stop"};
    // reset-failed only clears systemd's failed mark; it does not start the unit.
    if (unit.active == "failed")
        return {"start", "reset-failed"};
    if (unit.active == "inactive")
        return {"start"};
    // Other states, such as "deactivating", offer nothing until a later snapshot shows a state
    // listed above.
    return {};
}

QString buttonLabel(std::string_view action)
{
    if (action == "start")
        return QStringLiteral("Start");
    if (action == "stop")
        return QStringLiteral("Stop");
    if (action == "restart")
        return QStringLiteral("Restart");
    if (action == "reset-failed")
        return QStringLiteral("Reset");
    return {};
}

QString runningWord(std::string_view action)
{
    if (action == "start")
        return QStringLiteral("Starting\u2026");
    if (action == "stop")
        return QStringLiteral("Stopping\u2026");
    if (action == "restart")
        return QStringLiteral("Restarting\u2026");
    if (action == "reset-failed")
        return QStringLiteral("Resetting\u2026");
    return {};
}

// "stop" with "nginx.service" gives "Stop nginx?". Only the 8 characters of ".service" are cut; a
// name with another suffix stays whole.
QString confirmText(std::string_view action, const QString &unit)
{
    QString name = unit;
    if (name.endsWith(QLatin1String(".service")))
        name.chop(8);
    return QStringLiteral("%1 %2?").arg(buttonLabel(action), name);
}

// One phrase for the latest run. A failed run with exit code 3 and 1500 ms reads "last {ago}, exit
// 3 in {duration}", the duration being formatted from 1.5 seconds.
QString checkinLastRun(const protocol::CheckinInfo &c, int64_t now)
{
    // A run in progress wins over an earlier finish, but only if its start time is known;
    // otherwise the finish, if there is one, is shown.
    if (c.lastResult == "running" && c.lastStart)
        return QStringLiteral("started ") + formatAgo(*c.lastStart, now);
    if (!c.lastFinish)
        return QStringLiteral("never ran");
    QString text = QStringLiteral("last %1, ").arg(formatAgo(*c.lastFinish, now));
    // A failure without a recorded exit code shows "exit ?".
    if (c.lastResult == "failed")
        text += QStringLiteral("exit ") + (c.exitCode ? QString::number(*c.exitCode) : QStringLiteral("?"));
    else
        text += QStringLiteral("OK");
    if (c.lastDurationMs)
        text += QStringLiteral(" in ") + formatDuration(double(*c.lastDurationMs) / 1000);
    return text;
}

} // namespace services

namespace {

// A state not listed here gets the neutral tone, so an unfamiliar one still displays.
QString checkinTone(const std::string &state)
{
    if (state == "ok")
        return tone::good;
    if (state == "late")
        return tone::warning;
    if (state == "failed")
        return tone::critical;
    if (state == "running")
        return tone::info;
    return tone::neutral;
}

// Given only to protected units, and only while actions are on; otherwise no unit has buttons and
// there is nothing to explain.
const QString kProtectedTitle = QStringLiteral(
    "The agent, remote access, the bus, polkit, systemd\u2019s own units and networking are never changed from here.");

} // namespace

// ---- view model -------------------------------------------------------------------------------------

ServicesViewModel::ServicesViewModel(ServerViewModel *frame) : TabViewModel(frame) {}

QString ServicesViewModel::noticeBadge() const
{
    return m_availability == Availability::On ? QStringLiteral("On") : QStringLiteral("Off");
}

QString ServicesViewModel::noticeBadgeTone() const
{
    return m_availability == Availability::On ? tone::warning : tone::neutral;
}

QString ServicesViewModel::noticeLink() const
{
    // An open notice reads "Hide" whatever the availability is.
    if (m_noticeOpen)
        return QStringLiteral("Hide");
    return m_availability == Availability::On ? QStringLiteral("What this allows") : QStringLiteral("How to turn on");
}

QString ServicesViewModel::noticeBody() const
{
    return QStringLiteral(
        "Start, stop, restart and reset failed services from here. The agent runs as an unprivileged user, so root has "
        "to allow it on the server: this writes a polkit rule that allows only those four actions on .service units, "
        "never on the agent, ssh, dbus, polkit, systemd\u2019s own units, consoles, networking or user sessions. Every "
        "action shows in Activity and goes to your alerts.");
}

QString ServicesViewModel::noticeCommand() const
{
    // The command is the one that reverses the present state: while actions are on, it turns them
    // off.
    return m_availability == Availability::On ? QStringLiteral("sudo pulseharbor-agent services off")
                                              : QStringLiteral("sudo pulseharbor-agent services on");
}

QStringList ServicesViewModel::filterLabels() const
{
    // The positions are the filter values: 0, 1 and 2 here are what setFilter clamps to and
    // rebuildUnits compares with.
    return {QStringLiteral("All"), QStringLiteral("Running"), QStringLiteral("Failed")};
}

QString ServicesViewModel::cronNote() const
{
    return QStringLiteral("Users' own crontabs need root to read, so they aren't listed.");
}

void ServicesViewModel::setFilter(int filter)
{
    // Clamped before the comparison, so 7 while the filter is already 2 counts as no change and
    // emits nothing.
    filter = std::clamp(filter, 0, 2);
    if (filter == m_filter)
        return;
    m_filter = filter;
    rebuildUnits();
    Q_EMIT changed();
}

void ServicesViewModel::toggleNotice()
{
    m_noticeOpen = !m_noticeOpen;
    Q_EMIT changed();
}

void ServicesViewModel::update(const fleet::LiveServer &live, int64_t now)
{
    // Pending actions are keyed by unit name alone, so without this a restart of a unit on one
    // server would show on the same unit of the next. It must run before m_live is overwritten,
    // and a server missing on either side counts as a change.
    if (m_hasLive && (!m_live.server || !live.server || m_live.server->id != live.server->id)) {
        m_actions.clear();
        m_requestIds.clear();
        m_noticeOpen = false;
    }
    m_live = live;
    m_hasLive = true;
    m_now = now;
    // Comes before rebuild so that the rows show the action state as synced with this snapshot.
    m_actions.sync(m_live);
    rebuild();
}

// The pointer leads into m_live and is valid only until the next update replaces it. Null when
// services have not arrived or the unit is not listed.
const protocol::ServiceInfo *ServicesViewModel::findUnit(const QString &unit) const
{
    if (!m_live.services)
        return nullptr;
    const std::string u = unit.toStdString();
    for (const protocol::ServiceInfo &s : m_live.services->list)
        if (s.unit == u)
            return &s;
    return nullptr;
}

// Checks the click against the current snapshot rather than relying on the row: "start" on an
// active unit is not among "restart" and "stop", so it is dropped. A unit with an action already
// running takes no second one.
void ServicesViewModel::act(const QString &unit, const QString &action)
{
    const protocol::ServiceInfo *s = findUnit(unit);
    if (!s || m_availability != Availability::On || m_live.state != fleet::ConnectionState::Online ||
        m_actions.running(unit))
        return;
    const std::string a = action.toStdString();
    const auto offered = services::offeredActions(*s);
    if (std::find(offered.begin(), offered.end(), a) == offered.end())
        return;
    // These two interrupt a working service, so they wait for confirm; start and reset-failed are
    // sent at once.
    if (a == "stop" || a == "restart")
        m_actions.ask(unit, a);
    else
        send(unit, a);
    rebuildUnits();
}

void ServicesViewModel::confirm(const QString &unit)
{
    const auto a = m_actions.asking(unit);
    if (!a)
        return;
    // The connection or the permission may have gone since the question was asked; the question is
    // then withdrawn and nothing is sent.
    if (m_availability != Availability::On || m_live.state != fleet::ConnectionState::Online) {
        m_actions.cancel(unit);
    } else {
        send(unit, *a);
    }
    rebuildUnits();
}

void ServicesViewModel::cancel(const QString &unit)
{
    m_actions.cancel(unit);
    rebuildUnits();
}

void ServicesViewModel::send(const QString &unit, const std::string &action)
{
    // Without a fleet nothing is transmitted, yet the action is still recorded as running under
    // this fixed id.
    std::string id = m_fleet ? m_fleet->newRequestId('v') : std::string("v-preview");
    protocol::ServiceActionRequest request{id, unit.toStdString(), action};
    // Checked before anything is recorded, so a request that is not valid never marks the unit as
    // running.
    if (!protocol::isValidRecord(request))
        return;
    if (m_fleet && m_live.server)
        m_fleet->send(m_live.server->id, request);
    // The id must be stored before the next line moves it away.
    m_requestIds.insert(unit, id);
    m_actions.sent(unit, action, std::move(id));
}

std::string ServicesViewModel::pendingRequestId(const QString &unit) const
{
    // Ids stay in the map after an action ends, until the server changes, so the running check
    // keeps an old one from being returned.
    return m_actions.running(unit) ? m_requestIds.value(unit) : std::string();
}

// Actions are Hidden without an access value, for a viewer, or when the agent lacks the
// capability. Otherwise "control" means On and any other access value means Off.
void ServicesViewModel::rebuild()
{
    const fleet::LiveServer &live = m_live;
    const QString serverName = live.server ? live.server->name : QString();

    // Availability of actions.
    if (!live.services || !live.services->access || (live.access && live.access->viewer) ||
        !fleet::hasCapability(live, "service.action"))
        m_availability = Availability::Hidden;
    else
        m_availability = *live.services->access == "control" ? Availability::On : Availability::Off;
    // Closed here so that the notice does not come back open when actions become available again.
    if (m_availability == Availability::Hidden)
        m_noticeOpen = false;

    // Host information tells the two cases without the capability apart: once it has arrived the
    // server has no systemd, before that the agent has not reported yet.
    if (!fleet::hasCapability(live, "services"))
        m_placeholder =
            live.host ? QStringLiteral("%1 doesn't run systemd, so there are no services to list.").arg(serverName)
                      : QStringLiteral("Waiting for the agent\u2026");
    else if (!live.services)
        m_placeholder = QStringLiteral("Reading services\u2026");
    else
        m_placeholder.clear();

    // Counted over the whole list, whatever the filter. 12 active and 2 failed units give "12
    // running · 2 failed"; the second part is left out at zero.
    int running = 0, failed = 0;
    if (live.services)
        for (const protocol::ServiceInfo &s : live.services->list) {
            running += s.active == "active";
            failed += s.active == "failed";
        }
    m_unitsCount = QStringLiteral("%1 running").arg(running);
    if (failed > 0)
        m_unitsCount += QStringLiteral(" \u00b7 %1 failed").arg(failed);
    // Needs m_availability from above, since it decides which rows get buttons.
    rebuildUnits();

    // Timers.
    std::vector<RowsModel::Row> timerRows;
    UniqueKeys timerKeys;
    if (live.services)
        for (const protocol::TimerInfo &t : live.services->timers) {
            // A time of zero or less means there is none: "not scheduled" for next, "never ran"
            // for last.
            const QString line =
                (t.next > 0 ? QStringLiteral("next ") + formatWhen(t.next, m_now, m_local)
                            : QStringLiteral("not scheduled")) +
                QStringLiteral(" \u00b7 ") +
                (t.last > 0 ? QStringLiteral("last ") + formatAgo(t.last, m_now) : QStringLiteral("never ran"));
            const bool bad = t.lastResult == "failed";
            const QString unit = QString::fromStdString(t.unit);
            timerRows.push_back(
                {timerKeys.take(unit), {unit, bad, line, bad ? QStringLiteral(" \u00b7 failed") : QString()}});
        }
    // Read before the rows are moved into the model. The text stays empty while services have not
    // arrived, so loading is not reported as having no timers.
    m_timersEmpty = live.services && timerRows.empty() ? QStringLiteral("No timers.") : QString();
    m_timers.setRows(std::move(timerRows));

    // Cron.
    std::vector<RowsModel::Row> cronRows;
    if (live.services)
        for (size_t i = 0; i < live.services->cron.size(); ++i) {
            const protocol::CronEntry &c = live.services->cron[i];
            // Keyed by position because a cron entry has no name of its own; an entry added in
            // front shifts the keys of those after it.
            cronRows.push_back(
                {QString::number(i),
                 {QString::fromStdString(c.schedule),
                  QStringLiteral("as %1 \u00b7 %2").arg(QString::fromStdString(c.user), QString::fromStdString(c.file)),
                  QString::fromStdString(c.command)}});
        }
    m_cronEmpty = live.services && cronRows.empty() ? QStringLiteral("No system cron jobs.") : QString();
    m_cron.setRows(std::move(cronRows));

    // Check-ins.
    m_checkinsVisible = fleet::hasCapability(live, "checkins");
    const int64_t late = int64_t(insights::lateCheckins(live).size());
    m_checkinsNote = late > 0 ? QStringLiteral("%1 need you").arg(late) : QString();
    // Cleared on every rebuild, so the examples remain only while the server reports an empty
    // check-in list.
    m_checkinExamples.clear();
    std::vector<RowsModel::Row> checkinRows;
    UniqueKeys checkinKeys;
    if (!live.checkins) {
        m_checkinsPlaceholder = QStringLiteral("Reading check-ins\u2026");
    } else if (live.checkins->checkins.empty()) {
        m_checkinsPlaceholder = QStringLiteral("Jobs can tell the agent they ran, and it warns you when one is late or "
                                               "fails. Wrap a command to report its "
                                               "exit code and duration, or check in when it's done:");
        m_checkinExamples = {
            QStringLiteral("pulseharbor-agent checkin db-backup --every 24h -- /usr/local/bin/backup.sh"),
            QStringLiteral("pulseharbor-agent checkin nightly --every 24h")};
    } else {
        m_checkinsPlaceholder.clear();
        for (const protocol::CheckinInfo &c : live.checkins->checkins) {
            const QString name = QString::fromStdString(c.name);
            // everyMs is in milliseconds and formatDuration takes seconds: 86400000 becomes 86400.
            checkinRows.push_back(
                {checkinKeys.take(name),
                 {name, QStringLiteral("every %1 \u00b7 ").arg(formatDuration(double(c.everyMs) / 1000)),
                  services::checkinLastRun(c, m_now), c.lastResult == "failed",
                  c.nextDue ? QStringLiteral(" \u00b7 next ") + formatWhen(*c.nextDue, m_now, m_local) : QString(),
                  QString::fromStdString(c.state), checkinTone(c.state)}});
        }
    }
    // Also runs when no check-ins arrived or the list is empty, which removes rows left from an
    // earlier snapshot.
    m_checkins.setRows(std::move(checkinRows));
    // Emitted last, when the texts, the availability and the models all belong to the same
    // snapshot.
    Q_EMIT changed();
}

void ServicesViewModel::rebuildUnits()
{
    std::vector<RowsModel::Row> rows;
    UniqueKeys keys;
    const bool online = m_live.state == fleet::ConnectionState::Online;
    const bool actionsOn = m_availability == Availability::On;
    if (m_live.services) {
        rows.reserve(m_live.services->list.size());
        for (const protocol::ServiceInfo &s : m_live.services->list) {
            if ((m_filter == 1 && s.active != "active") || (m_filter == 2 && s.active != "failed"))
                continue;
            const QString unit = QString::fromStdString(s.unit);
            const bool isFailed = s.active == "failed";
            // Whatever is neither failed nor active, a plainly inactive unit included, gets the
            // warning tone.
            const QString stateTone = isFailed ? tone::critical : s.active == "active" ? tone::good : tone::warning;
            QString since = kMissingValue, sinceTip;
            if (s.since > 0) {
                since = (isFailed ? QStringLiteral("failed ") : QString()) + formatAgo(s.since, m_now);
                sinceTip = fullDateTime(s.since, m_local);
            }
            const int64_t restarts = s.restarts.value_or(0);
            QVariantList actions;
            QString runningText, confirmText, confirmTone, errorText;
            const bool isProtected = s.isProtected.value_or(false);
            // For a protected unit, or with actions off, the action list and its texts stay empty.
            if (actionsOn && !isProtected) {
                // One of three is shown: progress, a question or buttons. Progress needs a
                // connection; offline, the row falls through to the other two and its "enabled"
                // value is false.
                if (const auto running = m_actions.running(unit); running && online) {
                    runningText = services::runningWord(*running);
                } else if (const auto asking = m_actions.asking(unit)) {
                    confirmText = services::confirmText(*asking, unit);
                    confirmTone = *asking == "stop" ? tone::critical : tone::warning;
                } else {
                    for (const std::string &a : services::offeredActions(s))
                        actions.append(QVariantMap{{QStringLiteral("action"), QString::fromStdString(a)},
                                                   {QStringLiteral("label"), services::buttonLabel(a)},
                                                   {QStringLiteral("critical"), a == "stop"}});
                }
                // Independent of the three cases above, so a refusal can stand next to the buttons
                // offered for another try.
                if (const auto refusal = m_actions.refusal(unit))
                    errorText = *refusal;
            }
            // An active unit shows its finer sub-state, so active with sub "exited" reads
            // "exited"; other units show the active value itself, such as "failed".
            rows.push_back(
                {keys.take(unit),
                 {unit, QString::fromStdString(s.description),
                  QString::fromStdString(s.active == "active" ? s.sub : s.active), stateTone, since, sinceTip,
                  s.memoryBytes ? formatBytes(double(*s.memoryBytes)) : kMissingValue, QString::number(restarts),
                  restarts > 0, isProtected && actionsOn, isProtected && actionsOn ? kProtectedTitle : QString(),
                  actions, runningText, confirmText, confirmTone, errorText, online}});
        }
    }
    if (m_live.services && rows.empty())
        m_emptyText = m_filter == 2 ? QStringLiteral("No failed services.") : QStringLiteral("No services.");
    else
        m_emptyText.clear();
    m_units.setRows(std::move(rows));
}

// Takes the fleet and the local time from the frame before handing on, since send and the time
// texts use them. Without a frame both keep their present values.
void ServicesViewModel::update(const ServerInputs &in)
{
    if (frame()) {
        m_fleet = frame()->fleet();
        m_local = frame()->localTime();
    }
    update(in.live, in.now);
}

} // namespace ph::views
