/*
 * Prepares what the server view shows about the agent itself: facts about agent and data, alert
 * pausing and thresholds, and the paired devices. Each update stores the server's state and the
 * time, then rebuild derives rows and texts from them, so the getters and actions work on that
 * stored state. Pausing and saving send a request through the fleet and keep only its id; whether
 * it is pending or failed is worked out by looking for the reply. Typed form text lives here as
 * well and has to survive the rebuilds.
 */
#include "views/server/AgentPanels.h"

#include "fleet/Fleet.h"
#include "fleet/Format.h"
#include "views/server/SystemViewModel.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <map>

namespace ph::views {

namespace {

QString q(const std::string &s) { return QString::fromStdString(s); }

// The label doubles as the row's key, so changing a label also changes the row's identity in the
// model.
RowsModel::Row term(const QString &key, const QString &value, bool mono = false, const QString &tooltip = {})
{
    return {key, {key, value, mono, false, tooltip, QVariantList(), QString(), QString()}};
}

QString targetKind(const std::string &kind)
{
    static const std::map<std::string, QString, std::less<>> names{
        {"webhook", QStringLiteral("Webhook")},   {"slack", QStringLiteral("Slack")},
        {"ntfy", QStringLiteral("ntfy")},         {"email", QStringLiteral("Email")},
        {"discord", QStringLiteral("Discord")},   {"telegram", QStringLiteral("Telegram")},
        {"pushover", QStringLiteral("Pushover")},
    };
    // A kind that is not in the table is shown under the agent's own word instead of being
    // dropped.
    const auto it = names.find(kind);
    return it != names.end() ? it->second : q(kind);
}

// The first obstacle found is the one reported, so a ceiling of "off" wins over Docker being
// absent or the proxy not running. With no obstacle, mode "read" under ceiling "control" gives
// "Read-only · server allows read and control".
QString dockerText(const fleet::LiveServer &live)
{
    if (!live.containers || !live.containers->access)
        return QStringLiteral("Not reported by this agent version");
    const protocol::DockerAccess &a = *live.containers->access;
    if (a.ceiling == "off")
        return QStringLiteral("Off on the server");
    if (!a.docker)
        return QStringLiteral("Docker isn\u2019t installed");
    if (a.via == "none")
        return QStringLiteral("Access proxy not running");
    const auto label = [](const std::string &mode) {
        if (mode == "off")
            return QStringLiteral("Off");
        if (mode == "read")
            return QStringLiteral("Read-only");
        if (mode == "control")
            return QStringLiteral("Read and control");
        // An unknown mode is shown as the agent sent it.
        return q(mode);
    };
    return QStringLiteral("%1 \u00b7 server allows %2").arg(label(a.mode), label(a.ceiling).toLower());
}

} // namespace

PairedDeviceModel::PairedDeviceModel(QObject *parent)
    : RowsModel({"key", "name", "thisDevice", "roleBadge", "fullAccess", "paired", "control", "confirmLabel", "error"},
                {}, parent)
{
}

AgentPanels::AgentPanels(QObject *parent) : QObject(parent), m_agentRows(std::make_unique<TermModel>()) {}

AgentPanels::~AgentPanels() = default;

void AgentPanels::setFleet(fleet::Fleet *fleet)
{
    // The devices panel was built with the old fleet pointer, so it must not outlive a change of
    // fleet. The next rebuildDevices makes a new one.
    if (fleet != m_fleet)
        m_panel.reset();
    m_fleet = fleet;
}

void AgentPanels::update(const fleet::LiveServer &live, int64_t now)
{
    // Must be worked out before m_live is overwritten below. A missing server on either side
    // counts as another server, so questions, errors and request ids do not carry over from one
    // server to the next.
    const bool otherServer = !m_live.server || !live.server || m_live.server->id != live.server->id;
    if (otherServer) {
        m_removeAsked = false;
        m_removeError.clear();
        m_pauseRequest.clear();
        m_saveRequest.clear();
        m_untilOpen = false;
        m_panel.reset();
    }
    m_live = live;
    m_now = now;
    // A request whose link dropped before its answer is forgotten: otherwise it would read as
    // pending again after every reconnect, though no answer can come any more.
    if (!isOnline()) {
        // An id whose reply is already recorded is kept, so its error can still be read while
        // offline.
        if (!m_pauseRequest.empty() && !fleet::findReply(live, m_pauseRequest))
            m_pauseRequest.clear();
        if (!m_saveRequest.empty() && !fleet::findReply(live, m_saveRequest))
            m_saveRequest.clear();
    }
    rebuild();
}

void AgentPanels::rebuild()
{
    const fleet::LiveServer &live = m_live;
    const protocol::HostInfo *h = live.host.get();

    // ---- Agent and data
    std::vector<RowsModel::Row> rows;
    // Without host info the rows that depend on it are left out; Actions, Docker and Alerts are
    // listed in any case.
    if (h) {
        rows.push_back(term(QStringLiteral("Version"), QStringLiteral("pulseharbor-agent ") + q(h->agentVersion)));
        rows.push_back(term(QStringLiteral("Footprint"), QStringLiteral("%1% CPU \u00b7 %2 RAM")
                                                             .arg(QString::number(h->footprint.cpuPct, 'f', 2),
                                                                  fleet::formatBytes(double(h->footprint.rssBytes)))));
        rows.push_back(term(QStringLiteral("History"), QStringLiteral("%1 of %2 on the server")
                                                           .arg(fleet::formatBytes(double(h->footprint.historyBytes)),
                                                                fleet::formatBytes(double(h->retention.capBytes)))));
        rows.push_back(
            term(QStringLiteral("Retention"), QStringLiteral("raw %1 h \u00b7 1-min %2 days \u00b7 1-hour %3 days")
                                                  .arg(h->retention.rawHours)
                                                  .arg(h->retention.minuteDays)
                                                  .arg(h->retention.hourDays)));
        // Dividing as a double keeps fractions: 2500 ms reads "2.5 s".
        rows.push_back(term(QStringLiteral("Interval"), QStringLiteral("%1 s").arg(double(h->intervalMs) / 1000.0)));
    }
    if (live.server) {
        const QString key = live.server->agentKey;
        rows.push_back(term(QStringLiteral("Address"), live.server->address, true));
        // Keys longer than 12 characters are cut to the first and last six, and the full key goes
        // into the tooltip.
        rows.push_back(term(QStringLiteral("Agent key"),
                            key.size() > 12 ? QStringLiteral("%1\u2026%2 (pinned)").arg(key.left(6), key.right(6))
                                            : key + QStringLiteral(" (pinned)"),
                            true, key));
        rows.push_back(
            term(QStringLiteral("Paired"), fleet::formatWhen(int64_t(live.server->addedAt), m_now, m_local)));
    }
    rows.push_back(term(QStringLiteral("Actions"), QStringLiteral("Process actions off")));
    rows.push_back(term(QStringLiteral("Docker"), dockerText(live)));
    QStringList kinds;
    if (h && h->alerts)
        for (const std::string &kind : *h->alerts)
            kinds << targetKind(kind);
    rows.push_back(term(QStringLiteral("Alerts"), kinds.isEmpty() ? QStringLiteral("None. Add [[alert]] to agent.toml.")
                                                                  : kinds.join(QStringLiteral(", "))));
    m_agentRows->setRows(std::move(rows));
    // A fraction from 0 to 1, or -1 without host info. The lower bound of 1 on the cap prevents a
    // division by zero, and the clamp holds the bar at full when history exceeds the cap: 300
    // bytes of 200 gives 1, not 1.5.
    m_historyFill =
        h ? std::clamp(double(h->footprint.historyBytes) / double(std::max<int64_t>(1, h->retention.capBytes)), 0.0,
                       1.0)
          : -1;
    const QString target = sshTarget(live);
    m_ssh = target.isEmpty() ? QString() : QStringLiteral("ssh ") + target;

    // ---- Alert rules
    m_pausedUntil = alertsPausedUntil(live, m_now);
    // The order matters: the first reason that applies is shown, and the viewer branch reads
    // live.alerts, which is only possible because the branch before it has caught the missing
    // case. An empty text means there is nothing to explain.
    if (!h)
        m_alertsText = QStringLiteral("No data from this server yet.");
    else if (!fleet::hasCapability(live, "alerts.settings"))
        m_alertsText = QStringLiteral("Update the agent (%1) to change thresholds and pause alerts from here.")
                           .arg(q(h->agentVersion));
    else if (!live.alerts)
        m_alertsText = QStringLiteral("Waiting for the agent\u2026");
    else if (live.access && live.access->viewer)
        m_alertsText = viewerThresholdSentence(live.alerts->thresholds);
    else
        m_alertsText.clear();
    // The form starts over whenever the agent's thresholds change (a save came back, or another
    // device changed them).
    const std::optional<protocol::AlertThresholds> agent =
        live.alerts ? std::optional(live.alerts->thresholds) : std::nullopt;
    // Compares with the agent's last known values, not with the typed text, so edits survive the
    // rebuild on every update. A typed 95 stays while the agent keeps reporting 90, but is
    // replaced once the agent reports 85.
    if (agent != m_agentThresholds) {
        m_agentThresholds = agent;
        m_entered = agent ? thresholdTexts(*agent) : ThresholdTexts{};
    }

    rebuildDevices();
    Q_EMIT changed();
}

void AgentPanels::rebuildDevices()
{
    // Made on first need and kept across updates, because it holds state such as an open
    // confirmation. The device key is read once, here, and m_me keeps it for the check in revoke.
    // The clock it is given returns m_now, so its time moves only with update.
    if (!m_panel && m_live.server) {
        m_me = m_deviceKey ? m_deviceKey() : std::string();
        m_panel = std::make_unique<PairedDevicesPanel>(m_fleet, m_live.server->id, m_me, [this] { return m_now; });
    }
    std::vector<RowsModel::Row> rows;
    if (m_panel) {
        for (const PairedDeviceRow &r : m_panel->rows(m_live)) {
            QString control;
            switch (r.control) {
            case PairedDeviceRow::Control::None: break;
            case PairedDeviceRow::Control::Revoke: control = QStringLiteral("revoke"); break;
            case PairedDeviceRow::Control::Confirm: control = QStringLiteral("confirm"); break;
            case PairedDeviceRow::Control::Revoking: control = QStringLiteral("revoking"); break;
            }
            rows.push_back({q(r.key),
                            {q(r.key), r.name, r.isThisDevice, r.roleBadge, r.fullAccess, r.paired, control,
                             r.confirmLabel, r.error}});
        }
    }
    m_devices.setRows(std::move(rows));
}

// ---- Agent and data

QString AgentPanels::removeNote() const
{
    return QStringLiteral("This forgets the server here. To delete its history and the agent too, run "
                          "sudo pulseharbor-agent uninstall --yes on the server.");
}

void AgentPanels::askRemove()
{
    m_removeAsked = true;
    Q_EMIT changed();
}

bool AgentPanels::removeServer()
{
    if (!m_fleet || !m_live.server)
        return false;
    const Status s = m_fleet->remove(m_live.server->id);
    // A success also wipes the error left by an earlier try.
    m_removeError = s ? QString() : s.error();
    Q_EMIT changed();
    return s.ok();
}

// ---- Alert rules

QString AgentPanels::pausedBadge() const
{
    return m_pausedUntil ? QStringLiteral("Paused until ") + fleet::formatDayTime(*m_pausedUntil, m_now, m_local)
                         : QString();
}

QString AgentPanels::pauseText() const
{
    if (m_pausedUntil)
        return QStringLiteral("Alerts paused until %1. Events are still recorded and shown in Activity; nothing "
                              "goes to alert targets.")
            .arg(fleet::formatDayTime(*m_pausedUntil, m_now, m_local));
    return QStringLiteral("Pause alerts during maintenance. Events are still recorded and shown in Activity; only "
                          "deliveries to alert targets stop.");
}

bool AgentPanels::isPausePending() const
{
    // Nothing stores "pending" as a flag: it holds while there is an id, the server is online and
    // no reply to that id is recorded. It therefore ends by itself when the reply arrives with an
    // update.
    return !m_pauseRequest.empty() && isOnline() && !fleet::findReply(m_live, m_pauseRequest);
}

bool AgentPanels::isSavePending() const
{
    return !m_saveRequest.empty() && isOnline() && !fleet::findReply(m_live, m_saveRequest);
}

QString AgentPanels::resumeLabel() const
{
    return isPausePending() ? QStringLiteral("Resuming\u2026") : QStringLiteral("Resume now");
}

QString AgentPanels::pauseError() const
{
    // Only the latest request counts: once sendPause stores a new id, the error of the previous
    // one is no longer found.
    const fleet::RequestOutcome *o = m_pauseRequest.empty() ? nullptr : fleet::findReply(m_live, m_pauseRequest);
    return o && o->error ? q(*o->error) : QString();
}

// Shared by the fixed pauses, the chosen time and resume, which passes 0. Closes the time field
// and rebuilds at once, so the pending state shows without waiting for the next update.
void AgentPanels::sendPause(int64_t until)
{
    m_untilOpen = false;
    if (m_fleet && m_live.server)
        m_pauseRequest = m_fleet->pauseAlerts(m_live.server->id, until).id;
    rebuild();
}

void AgentPanels::pauseFor(int hours)
{
    // Only the two offered lengths are accepted; another number from the view is ignored.
    if (!isPauseEnabled() || (hours != 1 && hours != 4))
        return;
    // Counts from m_now, the time of the last update, not from a fresh clock reading.
    sendPause(m_now + (hours == 1 ? kPauseOneHourMs : kPauseFourHoursMs));
}

void AgentPanels::resume()
{
    if (isPauseEnabled())
        sendPause(0);
}

void AgentPanels::toggleUntil()
{
    m_untilOpen = !m_untilOpen;
    // Each opening fills in the time 24 hours ahead, replacing whatever was typed before.
    if (m_untilOpen)
        m_untilText = fleet::localDateTimeText(m_now + 24 * kPauseOneHourMs, m_local);
    Q_EMIT changed();
}

void AgentPanels::setUntilText(const QString &text)
{
    // A complete time takes 16 characters; the rest leaves room for stray spaces, which untilTime
    // trims.
    m_untilText = text.left(32);
    Q_EMIT changed();
}

std::optional<int64_t> AgentPanels::untilTime() const
{
    // The text has to match this pattern in full, so a half-typed time gives no value rather than
    // a guess.
    const QDateTime local = QDateTime::fromString(m_untilText.trimmed(), QStringLiteral("yyyy-MM-ddTHH:mm"));
    if (!local.isValid())
        return std::nullopt;
    // The typed wall-clock time is read in the shown server view's zone, as the field was filled.
    QDateTime zoned(local.date(), local.time(), m_local.zone);
    return zoned.toMSecsSinceEpoch();
}

QString AgentPanels::untilProblem() const
{
    const std::optional<int64_t> t = untilTime();
    // NaN stands for text that is not a time, so one check words both that case and a time that is
    // not in the future. An empty result means the time can be used.
    return fleet::checkFutureTime(t ? double(*t) : std::nan(""), m_now).value_or(QString());
}

QString AgentPanels::untilEarliest() const { return fleet::localDateTimeText(m_now, m_local); }

void AgentPanels::pauseUntil()
{
    const std::optional<int64_t> t = untilTime();
    // Checked again on sending, because m_now moves on: a time that was still ahead when typed may
    // have passed since.
    if (!isPauseEnabled() || !t || !untilProblem().isEmpty())
        return;
    sendPause(*t);
}

QStringList AgentPanels::fieldLabels() const
{
    QStringList out;
    for (const ThresholdField &f : thresholdFields())
        out << QStringLiteral("%1 (%2)").arg(f.label, f.unit);
    return out;
}

QStringList AgentPanels::fieldTexts() const { return QStringList(m_entered.begin(), m_entered.end()); }

QStringList AgentPanels::fieldErrors() const
{
    const ThresholdCheck check = checkThresholds(m_entered);
    return QStringList(check.errors.begin(), check.errors.end());
}

bool AgentPanels::isThresholdsEdited() const
{
    // Compares texts, not numbers, so typing 90.0 where the form showed 90 counts as an edit.
    // Without thresholds from the agent nothing counts as edited.
    return m_agentThresholds && m_entered != thresholdTexts(*m_agentThresholds);
}

bool AgentPanels::isSaveEnabled() const
{
    // The pending check stops a second save from going out before the first is answered.
    return isThresholdsEdited() && isOnline() && !isSavePending() && checkThresholds(m_entered).values.has_value();
}

QString AgentPanels::saveLabel() const
{
    return isSavePending() ? QStringLiteral("Saving\u2026") : QStringLiteral("Save thresholds");
}

QString AgentPanels::saveError() const
{
    const fleet::RequestOutcome *o = m_saveRequest.empty() ? nullptr : fleet::findReply(m_live, m_saveRequest);
    return o && o->error ? q(*o->error) : QString();
}

void AgentPanels::setField(int index, const QString &text)
{
    // The index comes from the view, so it is checked before it is used on the array.
    if (index < 0 || index >= int(m_entered.size()))
        return;
    m_entered[size_t(index)] = text.left(16);
    Q_EMIT changed();
}

void AgentPanels::saveThresholds()
{
    const ThresholdCheck check = checkThresholds(m_entered);
    if (!isSaveEnabled() || !check.values || !m_fleet || !m_live.server)
        return;
    // The typed texts stay as they are. They stop counting as edited only when the agent reports
    // the new thresholds and rebuild takes them over, so after a refusal the user can correct them
    // and save again.
    m_saveRequest = m_fleet->setAlertThresholds(m_live.server->id, *check.values).id;
    Q_EMIT changed();
}

void AgentPanels::cancelThresholds()
{
    // Before the agent has sent thresholds there is nothing to go back to, and the texts stay.
    if (m_agentThresholds)
        m_entered = thresholdTexts(*m_agentThresholds);
    Q_EMIT changed();
}

// ---- Paired devices

void AgentPanels::openRevoke(const QString &key)
{
    // There is no panel until a server is known.
    if (!m_panel)
        return;
    m_panel->openConfirm(key.toStdString());
    // Opening a confirmation alters only the device rows, so they alone are rebuilt and changed is
    // not emitted.
    rebuildDevices();
}

void AgentPanels::cancelRevoke(const QString &key)
{
    if (!m_panel)
        return;
    m_panel->cancel(key.toStdString());
    rebuildDevices();
}

void AgentPanels::revoke(const QString &key)
{
    // Asked again against the current state, since the device or this console's rights may have
    // changed while the confirmation was open.
    if (!m_panel || !canRevoke(m_live, key.toStdString(), m_me))
        return;
    m_panel->revoke(key.toStdString());
    rebuildDevices();
}

} // namespace ph::views
