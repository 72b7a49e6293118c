#pragma once
// The system tab's lower panels: "Agent and data" (the agent's figures, the console's record, copy
// SSH command, remove), "Alert rules" (pause, resume and the thresholds form) and "Paired devices"
// (revoke with confirmation). The rules live in AgentSettings and PairedDevicesPanel; this object
// turns them into properties and keyed rows for QML and sends the requests through the fleet.

#include "fleet/Format.h"
#include "fleet/LiveServer.h"
#include "views/RowsModel.h"
#include "views/server/AgentSettings.h"
#include "views/server/PairedDevicesPanel.h"
#include "views/server/TermModel.h"

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

namespace ph::fleet {
class Fleet;
}

namespace ph::views {

// Reads this device's public key (empty when the identity can't be opened). The console sets one
// as the dynamic property kThisDeviceKeyProperty of the server view, so tabs made by the frame's
// table reach it without the frame knowing about identities.
using DeviceKeySource = std::function<std::string()>;
inline constexpr char kThisDeviceKeyProperty[] = "thisDeviceKey";

// Paired devices: name, thisDevice, roleBadge, fullAccess, paired, control ("", "revoke",
// "confirm", "revoking"), confirmLabel, error. Keyed by the device's public key.
class PairedDeviceModel : public RowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Devices come from the system tab")
public:
    explicit PairedDeviceModel(QObject *parent = nullptr);
};

class AgentPanels : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the system tab")

    // ---- Agent and data
    Q_PROPERTY(TermModel *agentRows READ agentRows CONSTANT)
    Q_PROPERTY(double historyFill READ historyFill NOTIFY changed) // 0…1, or -1 without host information
    Q_PROPERTY(QString sshCommand READ sshCommand NOTIFY changed)  // "ssh …", or empty
    Q_PROPERTY(bool removeAsked READ isRemoveAsked NOTIFY changed)
    Q_PROPERTY(QString removeNote READ removeNote CONSTANT)
    Q_PROPERTY(QString uninstallCommand READ uninstallCommand CONSTANT)
    Q_PROPERTY(QString removeError READ removeError NOTIFY changed)

    // ---- Alert rules
    Q_PROPERTY(QString pausedBadge READ pausedBadge NOTIFY changed) // "Paused until …" or empty
    Q_PROPERTY(QString alertsText READ alertsText NOTIFY changed)   // instead of the form, or empty
    Q_PROPERTY(bool alertsForm READ hasAlertsForm NOTIFY changed)
    Q_PROPERTY(bool paused READ isPaused NOTIFY changed)
    Q_PROPERTY(QString pauseText READ pauseText NOTIFY changed)
    Q_PROPERTY(bool pauseEnabled READ isPauseEnabled NOTIFY changed) // not pending, online
    Q_PROPERTY(QString resumeLabel READ resumeLabel NOTIFY changed)
    Q_PROPERTY(bool online READ isOnline NOTIFY changed)
    Q_PROPERTY(QString pauseError READ pauseError NOTIFY changed)
    Q_PROPERTY(bool untilOpen READ isUntilOpen NOTIFY changed)
    Q_PROPERTY(QString untilText READ untilText NOTIFY changed)
    Q_PROPERTY(QString untilProblem READ untilProblem NOTIFY changed)
    Q_PROPERTY(QString untilEarliest READ untilEarliest NOTIFY changed)
    Q_PROPERTY(QStringList fieldLabels READ fieldLabels CONSTANT)
    Q_PROPERTY(QStringList fieldTexts READ fieldTexts NOTIFY changed)
    Q_PROPERTY(QStringList fieldErrors READ fieldErrors NOTIFY changed)
    Q_PROPERTY(bool thresholdsEdited READ isThresholdsEdited NOTIFY changed)
    Q_PROPERTY(bool saveEnabled READ isSaveEnabled NOTIFY changed)
    Q_PROPERTY(QString saveLabel READ saveLabel NOTIFY changed)
    Q_PROPERTY(QString saveError READ saveError NOTIFY changed)

    // ---- Paired devices
    Q_PROPERTY(QString devicesBadge READ devicesBadge NOTIFY changed)
    Q_PROPERTY(QString devicesText READ devicesText NOTIFY changed)
    Q_PROPERTY(PairedDeviceModel *devices READ devices CONSTANT)
    Q_PROPERTY(QString revokeNote READ revokeNote CONSTANT)

public:
    explicit AgentPanels(QObject *parent = nullptr);
    ~AgentPanels() override;

    void setFleet(fleet::Fleet *fleet);
    // Read once per shown server, when its device list is first drawn.
    void setThisDeviceKey(DeviceKeySource source) { m_deviceKey = std::move(source); }
    void setLocalTime(fleet::LocalTime local) { m_local = std::move(local); }
    void update(const fleet::LiveServer &live, int64_t now);

    TermModel *agentRows() { return m_agentRows.get(); }
    double historyFill() const { return m_historyFill; }
    QString sshCommand() const { return m_ssh; }
    bool isRemoveAsked() const { return m_removeAsked; }
    QString removeNote() const;
    QString uninstallCommand() const { return QStringLiteral("sudo pulseharbor-agent uninstall --yes"); }
    QString removeError() const { return m_removeError; }

    QString pausedBadge() const;
    QString alertsText() const { return m_alertsText; }
    bool hasAlertsForm() const { return m_alertsText.isEmpty(); }
    bool isPaused() const { return m_pausedUntil.has_value(); }
    QString pauseText() const;
    bool isPauseEnabled() const { return isOnline() && !isPausePending(); }
    QString resumeLabel() const;
    bool isOnline() const { return m_live.state == fleet::ConnectionState::Online; }
    QString pauseError() const;
    bool isUntilOpen() const { return m_untilOpen && !isPaused(); }
    QString untilText() const { return m_untilText; }
    QString untilProblem() const;
    QString untilEarliest() const;
    QStringList fieldLabels() const;
    QStringList fieldTexts() const;
    QStringList fieldErrors() const;
    bool isThresholdsEdited() const;
    bool isSaveEnabled() const;
    QString saveLabel() const;
    QString saveError() const;

    QString devicesBadge() const { return PairedDevicesPanel::titleBadge(m_live); }
    QString devicesText() const { return PairedDevicesPanel::bodyText(m_live); }
    PairedDeviceModel *devices() { return &m_devices; }
    QString revokeNote() const { return kRevokeNote; }

    Q_INVOKABLE void askRemove();
    // Forgets the server on this device; true when it was forgotten (the view then leaves).
    Q_INVOKABLE bool removeServer();
    Q_INVOKABLE void pauseFor(int hours);
    Q_INVOKABLE void resume();
    Q_INVOKABLE void toggleUntil();
    Q_INVOKABLE void setUntilText(const QString &text);
    Q_INVOKABLE void pauseUntil();
    Q_INVOKABLE void setField(int index, const QString &text);
    Q_INVOKABLE void saveThresholds();
    Q_INVOKABLE void cancelThresholds();
    Q_INVOKABLE void openRevoke(const QString &key);
    Q_INVOKABLE void cancelRevoke(const QString &key);
    Q_INVOKABLE void revoke(const QString &key);

Q_SIGNALS:
    void changed();

private:
    void rebuild();
    void rebuildDevices();
    void sendPause(int64_t until);
    std::optional<int64_t> untilTime() const;
    bool isPausePending() const;
    bool isSavePending() const;

    fleet::Fleet *m_fleet = nullptr;
    fleet::LocalTime m_local;
    fleet::LiveServer m_live;
    int64_t m_now = 0;
    std::unique_ptr<TermModel> m_agentRows;
    PairedDeviceModel m_devices;
    DeviceKeySource m_deviceKey;
    std::string m_me;
    std::unique_ptr<PairedDevicesPanel> m_panel;
    QString m_panelServer;
    double m_historyFill = -1;
    QString m_ssh;
    bool m_removeAsked = false;
    QString m_removeError;
    QString m_alertsText;
    std::optional<int64_t> m_pausedUntil;
    std::string m_pauseRequest;
    std::string m_saveRequest;
    bool m_untilOpen = false;
    QString m_untilText;
    std::optional<protocol::AlertThresholds> m_agentThresholds;
    ThresholdTexts m_entered;
};

} // namespace ph::views

Q_DECLARE_METATYPE(ph::views::DeviceKeySource)
