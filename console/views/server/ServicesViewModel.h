#pragma once
// The services tab: the units the service manager runs with their state, the unit filter, the
// service-action notice and the start / stop / restart / reset controls with their confirmation,
// running word and refusal; timers, system cron jobs and check-ins. Every text and tone is decided
// here; the lists are keyed models (unit, timer unit, cron line, check-in name) updated in place.
//
// Actions go out through the fleet's send path as `service.action` and end by their recorded
// outcome or by the loss of the link.

#include "fleet/Format.h"
#include "fleet/LiveServer.h"
#include "views/RowsModel.h"
#include "views/server/ActionTracker.h"

#include "views/server/TabViewModel.h"

#include <QObject>
#include <QQmlEngine>

namespace ph::fleet {
class Fleet;
}

namespace ph::views {

// Units, in report order after the filter. Roles: unit, description, stateText, stateTone,
// sinceText, sinceTooltip, memoryText, restartsText, restartsWarn, isProtected, protectedTitle,
// actions (list of {action, label, critical}), runningText (non-empty while an action runs),
// confirmText and confirmTone (non-empty while a stop or restart awaits confirmation),
// errorText (the agent's refusal), enabled (buttons usable: the server is online).
class ServiceUnitModel : public RowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Units come from the services tab")
public:
    explicit ServiceUnitModel(QObject *parent = nullptr);
};

// Timers: unit, failed (the last run failed), lineText ("next 06:00 · last 3 h ago"),
// failedText (" · failed" or empty).
class ServiceTimerModel : public RowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Timers come from the services tab")
public:
    explicit ServiceTimerModel(QObject *parent = nullptr);
};

// Cron lines: schedule, byline ("as root · /etc/crontab"), command.
class CronModel : public RowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Cron lines come from the services tab")
public:
    explicit CronModel(QObject *parent = nullptr);
};

// Check-ins: name, everyText ("every 24 h · "), lastRunText, lastRunCritical, nextText
// (" · next 06:00" or empty), stateText, stateTone.
class CheckinModel : public RowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Check-ins come from the services tab")
public:
    explicit CheckinModel(QObject *parent = nullptr);
};

// Not final: with its default constructor (a preview without a frame) QML's type registration
// derives from it.
class ServicesViewModel : public TabViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the server view")

    // Instead of the units panel: "… doesn't run systemd …", "Waiting for the agent…" or
    // "Reading services…"; empty when the units are listed.
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
    Q_PROPERTY(QString unitsTitle READ unitsTitle CONSTANT)       // "systemd services"
    Q_PROPERTY(QString unitsCount READ unitsCount NOTIFY changed) // "12 running · 2 failed"
    // The notice shows unless actions are hidden (no access reported, a viewer, an old agent).
    Q_PROPERTY(bool noticeVisible READ isNoticeVisible NOTIFY changed)
    Q_PROPERTY(QString noticeBadge READ noticeBadge NOTIFY changed)         // "On" or "Off"
    Q_PROPERTY(QString noticeBadgeTone READ noticeBadgeTone NOTIFY changed) // warning or neutral
    Q_PROPERTY(bool noticeOpen READ isNoticeOpen NOTIFY changed)
    Q_PROPERTY(QString noticeLink READ noticeLink NOTIFY changed) // "What this allows", "How to turn on", "Hide"
    Q_PROPERTY(QString noticeBody READ noticeBody CONSTANT)
    Q_PROPERTY(QString noticeCommand READ noticeCommand NOTIFY changed) // fixed text to copy
    // The actions column: only when actions are on.
    Q_PROPERTY(bool actionsColumn READ hasActionsColumn NOTIFY changed)
    // 0 all, 1 running, 2 failed; labels "All", "Running", "Failed".
    Q_PROPERTY(int filter READ filter WRITE setFilter NOTIFY changed)
    Q_PROPERTY(QStringList filterLabels READ filterLabels CONSTANT)
    // "No failed services." or "No services." when the filter leaves nothing; else empty.
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    Q_PROPERTY(ServiceUnitModel *units READ units CONSTANT)

    Q_PROPERTY(QString timersEmpty READ timersEmpty NOTIFY changed) // "No timers." or empty
    Q_PROPERTY(ServiceTimerModel *timers READ timers CONSTANT)
    Q_PROPERTY(QString cronEmpty READ cronEmpty NOTIFY changed) // "No system cron jobs." or empty
    Q_PROPERTY(QString cronNote READ cronNote CONSTANT)
    Q_PROPERTY(CronModel *cron READ cron CONSTANT)

    // The check-ins panel shows only when the agent has the capability.
    Q_PROPERTY(bool checkinsVisible READ isCheckinsVisible NOTIFY changed)
    Q_PROPERTY(QString checkinsNote READ checkinsNote NOTIFY changed) // "2 need you" or empty
    // "Reading check-ins…", or the introduction with examples for an empty list; else empty.
    Q_PROPERTY(QString checkinsPlaceholder READ checkinsPlaceholder NOTIFY changed)
    Q_PROPERTY(QStringList checkinExamples READ checkinExamples NOTIFY changed) // fixed texts
    Q_PROPERTY(CheckinModel *checkins READ checkins CONSTANT)

public:
    explicit ServicesViewModel(ServerViewModel *frame = nullptr);
    // From the frame: its fleet and local time, then the server and the time.
    void update(const ServerInputs &in) override;

    // Where actions are sent. Without a fleet nothing is sent (a static preview).
    void setFleet(fleet::Fleet *fleet) { m_fleet = fleet; }
    void setLocalTime(fleet::LocalTime local) { m_local = std::move(local); }
    // The server's current value and the time the texts are written at.
    void update(const fleet::LiveServer &live, int64_t now);

    enum class Availability { Hidden, On, Off };
    Availability availability() const { return m_availability; }

    QString placeholder() const { return m_placeholder; }
    QString unitsTitle() const { return QStringLiteral("systemd services"); }
    QString unitsCount() const { return m_unitsCount; }
    bool isNoticeVisible() const { return m_availability != Availability::Hidden; }
    QString noticeBadge() const;
    QString noticeBadgeTone() const;
    bool isNoticeOpen() const { return m_noticeOpen; }
    QString noticeLink() const;
    QString noticeBody() const;
    QString noticeCommand() const;
    bool hasActionsColumn() const { return m_availability == Availability::On; }
    int filter() const { return m_filter; }
    void setFilter(int filter);
    QStringList filterLabels() const;
    QString emptyText() const { return m_emptyText; }
    ServiceUnitModel *units() { return &m_units; }
    QString timersEmpty() const { return m_timersEmpty; }
    ServiceTimerModel *timers() { return &m_timers; }
    QString cronEmpty() const { return m_cronEmpty; }
    QString cronNote() const;
    CronModel *cron() { return &m_cron; }
    bool isCheckinsVisible() const { return m_checkinsVisible; }
    QString checkinsNote() const { return m_checkinsNote; }
    QString checkinsPlaceholder() const { return m_checkinsPlaceholder; }
    QStringList checkinExamples() const { return m_checkinExamples; }
    CheckinModel *checkins() { return &m_checkins; }

    // A button of a unit: start and reset act at once, stop and restart ask first.
    Q_INVOKABLE void act(const QString &unit, const QString &action);
    // The confirmation's verb button: sends the action asked about.
    Q_INVOKABLE void confirm(const QString &unit);
    Q_INVOKABLE void cancel(const QString &unit);
    Q_INVOKABLE void toggleNotice();

    // The request id of the action now running on `unit` (tests match outcomes with it).
    std::string pendingRequestId(const QString &unit) const;

Q_SIGNALS:
    void changed();

private:
    void rebuild();
    void rebuildUnits();
    void send(const QString &unit, const std::string &action);
    const protocol::ServiceInfo *findUnit(const QString &unit) const;

    fleet::Fleet *m_fleet = nullptr;
    fleet::LocalTime m_local;
    fleet::LiveServer m_live;
    bool m_hasLive = false;
    int64_t m_now = 0;
    ActionTracker m_actions;
    QHash<QString, std::string> m_requestIds;

    Availability m_availability = Availability::Hidden;
    bool m_noticeOpen = false;
    int m_filter = 0;
    QString m_placeholder;
    QString m_unitsCount;
    QString m_emptyText;
    QString m_timersEmpty;
    QString m_cronEmpty;
    bool m_checkinsVisible = false;
    QString m_checkinsNote;
    QString m_checkinsPlaceholder;
    QStringList m_checkinExamples;
    ServiceUnitModel m_units;
    ServiceTimerModel m_timers;
    CronModel m_cron;
    CheckinModel m_checkins;
};

// Texts of the services tab that tests and other views check directly.
namespace services {
// The actions offered for a unit by its active state (none for a protected unit).
std::vector<std::string> offeredActions(const protocol::ServiceInfo &unit);
QString buttonLabel(std::string_view action); // "Start", "Stop", "Restart", "Reset"
QString runningWord(std::string_view action); // "Starting…", …
// "Stop nginx?", "Restart redis-server?"
QString confirmText(std::string_view action, const QString &unit);
QString checkinLastRun(const protocol::CheckinInfo &c, int64_t now);
} // namespace services

} // namespace ph::views
