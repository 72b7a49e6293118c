#pragma once
// The updates dialog's two sections, without drawing: "This app" (the console's own update
// through the shell bridge) and "Agents" (each server's agent version and update state, the
// checks, the 5-second poll while an update runs, and starting updates).

#include "fleet/Fleet.h"
#include "fleet/LiveServer.h"
#include "platform/ShellBridge.h"
#include "updates/AgentUpdateState.h"

#include "protocol/Clock.h"
#include "views/RowsModel.h"

#include <QObject>
#include <QPointer>
#include <QQmlEngine>
#include <QString>
#include <QTimer>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace ph::views {

// ---- This app ----

struct AppUpdateStatus {
    enum class Kind { Checking, Current, Available, Installing, Error };
    Kind kind = Kind::Checking;
    QString version;                 // Available, Installing: the offered version
    QString notes;                   // Available
    std::optional<double> fraction;  // Installing: 0…1, or unknown
    QString error;                   // Error
    // What shows on the right of the version line.
    QString text() const;
};

// Counts an install's events into a fraction: unknown without a size, never above 1.
class InstallProgress {
public:
    void add(const platform::UpdateEvent &event);
    std::optional<double> fraction() const;

private:
    int64_t m_total = 0;
    int64_t m_received = 0;
};

class AppUpdateSection : public QObject {
    Q_OBJECT
public:
    // Without a bridge (not in the shell) the section is not shown and does nothing.
    explicit AppUpdateSection(platform::ShellBridge *bridge, QObject *parent = nullptr);
    ~AppUpdateSection() override;

    bool isShown() const { return m_bridge != nullptr; }
    const AppUpdateStatus &status() const { return m_status; }
    QString shellVersion() const { return m_version; }

    // The dialog opened: check again. Answers to an earlier opening are dropped.
    void open();
    // The dialog closed: whatever arrives later is dropped.
    void close();
    // The install button: download, verify, install, then restart.
    void install();

Q_SIGNALS:
    void changed();

private:
    platform::ShellBridge *m_bridge;
    AppUpdateStatus m_status;
    QString m_version;
    std::optional<platform::UpdateOffer> m_offer;
    std::shared_ptr<int> m_generation = std::make_shared<int>(0);
};

// ---- Agents ----

struct AgentUpdateRow {
    QString id;
    QString name;
    updates::AgentUpdateState state;
    QString stateText;          // the table's text for the state
    bool stateCritical = false; // "Couldn't check" is in the critical colour
    bool stateMuted = false;    // "Offline"
    QString badge;              // "Up to date" (good) or "Update available" (info) or empty
    bool eligible = false;      // shows "Update"
    QString note;               // the one line under the row, if any
    enum class NoteTone { None, Critical, Warning, Plain } noteTone = NoteTone::None;
    QString command;            // a copyable command under the note, if any
};

inline const QString kAgentUpdateCommand = QStringLiteral("sudo pulseharbor-agent update");
inline constexpr int kAgentPollMs = 5000;

class AgentUpdatesSection : public QObject {
    Q_OBJECT
public:
    struct Actions {
        std::function<void(const QString &id)> check;       // agent.update.check
        std::function<std::string(const QString &id)> start; // agent.update.start; its RequestId
    };
    AgentUpdatesSection(Actions actions, Clock clock, QObject *parent = nullptr);

    // Every time the fleet's list changes (and once when the dialog opens).
    void setFleet(const std::vector<fleet::LiveServer> &servers);
    const std::vector<AgentUpdateRow> &rows() const { return m_rows; }
    int eligibleCount() const;
    // "Update all (n)" when more than one server is eligible, else empty (no button).
    QString updateAllLabel() const;

    void start(const QString &id);
    void startAll();
    // The poll timer's step; public so a test can step it with its own clock.
    void poll();
    bool isPolling() const { return m_poll.isActive(); }

Q_SIGNALS:
    void changed();

private:
    void rebuild();
    std::vector<QString> pollTargets() const;
    void updatePollTimer();

    Actions m_actions;
    Clock m_clock;
    std::vector<fleet::LiveServer> m_servers;
    std::map<QString, updates::AgentUpdateRequest> m_requested;
    std::map<QString, std::string> m_startRequests;
    std::map<QString, std::shared_ptr<const protocol::HostInfo>> m_lastHost; // kept alive: compared by identity
    std::vector<AgentUpdateRow> m_rows;
    QTimer m_poll;
    std::vector<QString> m_polled;
};

// The table's text for a state.
QString agentUpdateStateText(const updates::AgentUpdateState &state);

// ---- The dialog ----

// What the updates dialog needs from the console; the console wires these to its shell bridge
// and Fleet, tests to theirs.
struct UpdatesServices {
    platform::ShellBridge *bridge = nullptr; // not owned; none outside the shell ("This app" hidden)
    std::function<fleet::FleetList()> fleet;
    AgentUpdatesSection::Actions actions;
    Clock clock = systemClock();
    // Calls `changed` after every change of the fleet for as long as `receiver` lives.
    std::function<void(QObject *receiver, std::function<void()> changed)> watchFleet;
};

// The dialog as QML sees it: both sections, opened (checked) when made and closed when destroyed.
class UpdatesDialogModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Dialogs are made by the console root")

    Q_PROPERTY(bool appShown READ appShown CONSTANT)
    // "Pulseharbor 0.3.0" once the version has been read, else "Pulseharbor".
    Q_PROPERTY(QString appLine READ appLine NOTIFY appChanged)
    // "checking", "current", "available", "installing" or "error".
    Q_PROPERTY(QString appState READ appState NOTIFY appChanged)
    Q_PROPERTY(QString appStatusText READ appStatusText NOTIFY appChanged)
    Q_PROPERTY(QString appError READ appError NOTIFY appChanged)
    Q_PROPERTY(QString appNotes READ appNotes NOTIFY appChanged)
    // One row per server in fleet order: serverId, name, stateText, stateTone ("", "muted",
    // "critical"), badge, badgeTone ("good", "info"), eligible, note, noteTone ("critical",
    // "warning", "plain"), command.
    Q_PROPERTY(QAbstractItemModel *agents READ agents CONSTANT)
    Q_PROPERTY(bool fleetEmpty READ isFleetEmpty NOTIFY agentsChanged)
    // "Update all (n)" when more than one server is eligible, else empty.
    Q_PROPERTY(QString updateAllLabel READ updateAllLabel NOTIFY agentsChanged)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    explicit UpdatesDialogModel(UpdatesServices services, QObject *parent = nullptr);
    ~UpdatesDialogModel() override;

    bool appShown() const { return m_app.isShown(); }
    QString appLine() const;
    QString appState() const;
    QString appStatusText() const { return m_app.status().text(); }
    QString appError() const { return m_app.status().error; }
    QString appNotes() const;
    QAbstractItemModel *agents() const { return m_rows; }
    bool isFleetEmpty() const { return m_agents.rows().empty(); }
    QString updateAllLabel() const { return m_agents.updateAllLabel(); }
    static QVariantMap texts();

    Q_INVOKABLE void install() { m_app.install(); }
    Q_INVOKABLE void update(const QString &serverId) { m_agents.start(serverId); }
    Q_INVOKABLE void updateAll() { m_agents.startAll(); }
    // Reads the fleet again (called on every fleet change).
    void refresh();

    const AgentUpdatesSection &agentSection() const { return m_agents; }

Q_SIGNALS:
    void appChanged();
    void agentsChanged();

private:
    void publishRows();

    UpdatesServices m_services;
    AppUpdateSection m_app;
    AgentUpdatesSection m_agents;
    RowsModel *m_rows;
};

} // namespace ph::views
