#pragma once
// The system tab's descriptive panels: hardware and OS (with cloud, clock and sensors), the
// server's addresses, gateways and resolvers with copyable values, and who is logged in; and the
// inline rename of the server's name and group, which is stored on this device only, through the
// fleet.

#include "fleet/Format.h"
#include "fleet/LiveServer.h"
#include "views/RowsModel.h"
#include "views/server/AgentPanels.h"
#include "views/server/TermModel.h"

#include "views/server/TabViewModel.h"

#include <QObject>
#include <QQmlEngine>

#include <optional>

namespace ph {
class Timers;
}
namespace ph::fleet {
class Fleet;
} // namespace ph::fleet

namespace ph::views {

// Logged-in sessions: user, line ("pts/0 · from 10.0.0.12" or "tty1 · local"), whenText, tooltip.
class SessionModel : public RowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Sessions come from the system tab")
public:
    explicit SessionModel(QObject *parent = nullptr);
};

// Not final: with its default constructor (a preview without a frame) QML's type registration
// derives from it.
class SystemViewModel : public TabViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the server view")

    Q_PROPERTY(QString hardwareEmpty READ hardwareEmpty NOTIFY changed) // "No data from this server yet."
    Q_PROPERTY(TermModel *hardware READ hardware CONSTANT)
    Q_PROPERTY(QString networkEmpty READ networkEmpty NOTIFY changed)
    Q_PROPERTY(TermModel *network READ network CONSTANT)
    Q_PROPERTY(QString sessionsCount READ sessionsCount NOTIFY changed) // muted count in the title
    Q_PROPERTY(QString sessionsEmpty READ sessionsEmpty NOTIFY changed)
    Q_PROPERTY(SessionModel *sessions READ sessions CONSTANT)
    // The copy button showing "Copied" now (one per tab); empty when none.
    Q_PROPERTY(QString copiedValue READ copiedValue NOTIFY copiedChanged)

    // Inline rename of name and group.
    Q_PROPERTY(QString name READ name NOTIFY changed)
    Q_PROPERTY(QString group READ group NOTIFY changed)
    Q_PROPERTY(QString nameTitle READ nameTitle CONSTANT)
    Q_PROPERTY(QString groupTitle READ groupTitle CONSTANT)
    Q_PROPERTY(QString renameError READ renameError NOTIFY changed) // a failed save, else empty
    // "Agent and data", "Alert rules" and "Paired devices".
    Q_PROPERTY(ph::views::AgentPanels *panels READ panels CONSTANT)

public:
    static constexpr int kCopiedMs = 1500;
    static constexpr int kMaxNameLength = 80;

    explicit SystemViewModel(ServerViewModel *frame = nullptr);
    // From the frame: its fleet and local time, then the server and the time.
    void update(const ServerInputs &in) override;
    ~SystemViewModel() override;

    void setFleet(fleet::Fleet *fleet) { m_fleet = fleet; }
    // Timers for the "Copied" hold; the process's own when not set.
    void setTimers(Timers *timers) { m_timers = timers; }
    void setLocalTime(fleet::LocalTime local) { m_local = std::move(local); }
    // Writes to the clipboard; the system clipboard when not set.
    void setClipboard(std::function<void(const QString &)> write) { m_clipboard = std::move(write); }
    void update(const fleet::LiveServer &live, int64_t now);

    QString hardwareEmpty() const { return m_hardwareEmpty; }
    TermModel *hardware() { return &m_hardware; }
    QString networkEmpty() const { return m_networkEmpty; }
    TermModel *network() { return &m_network; }
    QString sessionsCount() const { return m_sessionsCount; }
    QString sessionsEmpty() const { return m_sessionsEmpty; }
    SessionModel *sessions() { return &m_sessions; }
    QString copiedValue() const { return m_copied; }
    QString name() const;
    QString group() const;
    QString nameTitle() const { return renameTitle(QStringLiteral("Name")); }
    QString groupTitle() const { return renameTitle(QStringLiteral("Group")); }
    QString renameError() const { return m_renameError; }
    AgentPanels *panels() { return &m_panels; }

    Q_INVOKABLE void copy(const QString &value);
    // Saves an edited name or group; false when nothing was saved.
    Q_INVOKABLE bool saveName(const QString &typed);
    Q_INVOKABLE bool saveGroup(const QString &typed);

    // "Rename. The name is only stored on this device."
    static QString renameTitle(const QString &label);
    // The value an inline rename passes on: the trimmed text cut to 80 characters, only when it
    // is not empty and differs from the old value.
    static std::optional<QString> renamedValue(const QString &old, const QString &typed);

Q_SIGNALS:
    void changed();
    void copiedChanged();

private:
    void rebuild();
    bool save(bool isName, const QString &typed);

    fleet::Fleet *m_fleet = nullptr;
    Timers *m_timers = nullptr;
    fleet::LocalTime m_local;
    std::function<void(const QString &)> m_clipboard;
    fleet::LiveServer m_live;
    int64_t m_now = 0;
    QString m_copied;
    uint64_t m_copyTimer = 0;
    QString m_renameError;
    QString m_hardwareEmpty;
    QString m_networkEmpty;
    QString m_sessionsCount;
    QString m_sessionsEmpty;
    TermModel m_hardware;
    TermModel m_network;
    SessionModel m_sessions;
    AgentPanels m_panels;
};

// Host texts shared with other tabs.
namespace hosttext {
QString providerName(const std::string &provider);
QString gpuText(const protocol::GpuReading &gpu, const QLocale &locale = QLocale());
QString fanText(const std::vector<protocol::FanReading> &fans, int n, const QLocale &locale = QLocale());
// "{region} ({zone})", the zone, or the region.
QString cloudPlace(const protocol::CloudInfo &cloud);
// City, region (when it differs) and country name, joined by ", ".
QString placeText(const protocol::PublicAddress &a, const QLocale &locale = QLocale());
QString ownerText(const protocol::PublicAddress &a);
} // namespace hosttext

} // namespace ph::views
