#pragma once
// The containers tab: the engine's status, the Docker access card with its mode picker, the
// container table with state, health, resources and ports, the start/stop/restart/pause/unpause
// actions (stop, restart and pause ask first) with their outcomes, protected containers, and the
// inline log viewer of one container at a time.
//
// Requests go through the fleet; their outcomes are read from the server's replies by id. Which
// confirmation is open, what is in flight and whose logs are open live only as long as the tab.

#include "views/RowsModel.h"
#include "views/server/InlineLogViewer.h"
#include "views/server/TabViewModel.h"

#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

#include <map>

namespace ph::views {

class ContainersViewModel final : public TabViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the server view")
    // The whole tab when it is one line (agent too old, waiting for data); empty otherwise.
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // The access card: {shown, title, badge, badgeTone, parts: [{text, code}], commands: [text],
    // changeShown, changeText, pickerShown, allows}. `parts` run together as one paragraph,
    // `code` parts in a fixed-width face.
    Q_PROPERTY(QVariantMap access READ access NOTIFY changed)
    // The mode picker, when the card shows it: {explanation, label, options, index, allows, risk,
    // protects, locked, lockedText, commands, socketText, buttonShown, buttonText, buttonTone,
    // buttonEnabled, offlineText, error}.
    Q_PROPERTY(QVariantMap picker READ picker NOTIFY changed)
    // "Can’t read containers: {reason}" when the engine could not be read; else empty.
    Q_PROPERTY(QString unavailableText READ unavailableText NOTIFY changed)
    // The containers card: shown only with a readable report.
    Q_PROPERTY(bool listShown READ listShown NOTIFY changed)
    Q_PROPERTY(QString listTitle READ listTitle CONSTANT)
    Q_PROPERTY(QString listSubtitle READ listSubtitle NOTIFY changed)
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    // The column labels; "Actions" only when control is available and the device may act.
    Q_PROPERTY(QStringList columns READ columns NOTIFY changed)
    Q_PROPERTY(bool actionsColumn READ actionsColumn NOTIFY changed)
    // One row per container in report order, keyed by its id; see rowRoles() for the roles.
    Q_PROPERTY(QAbstractItemModel *rows READ rows CONSTANT)
    // The key of the container whose logs are open, and their viewer; empty and null when none.
    Q_PROPERTY(QString logsKey READ logsKey NOTIFY logsChanged)
    Q_PROPERTY(ph::views::InlineLogViewer *viewer READ viewer NOTIFY logsChanged)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    explicit ContainersViewModel(ServerViewModel *frame);
    void update(const ServerInputs &in) override;

    QString message() const { return m_message; }
    QVariantMap access() const { return m_access; }
    QVariantMap picker() const { return m_picker; }
    QString unavailableText() const { return m_unavailable; }
    bool listShown() const { return m_listShown; }
    static QString listTitle() { return QStringLiteral("Containers"); }
    QString listSubtitle() const { return m_listSubtitle; }
    QString emptyText() const { return m_emptyText; }
    QStringList columns() const;
    bool actionsColumn() const { return m_actionsColumn; }
    RowsModel *rows() const { return m_rows; }
    QString logsKey() const { return m_logsKey; }
    InlineLogViewer *viewer() const { return m_viewer; }
    static QVariantMap texts();

    // The request in flight for a row, or for the access mode; empty when none (tests).
    std::string pendingRequest(const QString &key) const
    {
        const auto it = m_rowStates.find(key);
        return it == m_rowStates.end() ? std::string() : it->second.pendingId;
    }
    std::string modeRequest() const { return m_modeRequest; }

    Q_INVOKABLE void toggleChange();
    Q_INVOKABLE void chooseMode(int index);
    Q_INVOKABLE void applyMode();
    // A row's button: start and unpause go at once, stop, restart and pause open the confirmation.
    Q_INVOKABLE void act(const QString &key, const QString &action);
    Q_INVOKABLE void confirm(const QString &key);
    Q_INVOKABLE void cancelConfirm(const QString &key);
    Q_INVOKABLE void toggleLogs(const QString &key);

    // ---- pure parts, tested on their own ------------------------------------------------------

    enum class AccessState { Outdated, LockedOff, NoDocker, NoProxy, Picker };
    static AccessState accessState(const protocol::ContainersReport &report);
    static bool controlAvailable(const protocol::ContainersReport &report);
    // The actions offered for a container, in order ("restart", "pause", "stop", ...).
    static QStringList actionsFor(const protocol::ContainerInfo &container);
    static bool asksFirst(const QString &action);

    struct RowState {
        QString confirming;    // the action waiting for its confirmation
        QString pendingAction; // the action in flight
        std::string pendingId; // its request id
        QString error;         // the last error outcome
    };
    static QList<QByteArray> rowRoles();
    static RowsModel::Row rowFor(const protocol::ContainerInfo &c, const RowState &state, bool withActions, bool canAct,
                                 bool logsLink, bool logsOpen, int64_t now);
    static QVariantMap accessCard(const protocol::ContainersReport &report, const QString &agentVersion, bool viewer,
                                  bool changeOpen);
    struct PickerState {
        int chosen = 0; // 0 off, 1 read, 2 control
        bool pending = false;
        bool online = true;
        QString error;
    };
    static QVariantMap pickerFor(const protocol::DockerAccess &access, const PickerState &state);

Q_SIGNALS:
    void changed();
    void logsChanged();

private:
    void recompute();
    void send(const QString &key, const QString &action);

    std::optional<ServerInputs> m_in;
    RowsModel *m_rows;
    QString m_message;
    QVariantMap m_access;
    QVariantMap m_picker;
    QString m_unavailable;
    bool m_listShown = false;
    QString m_listSubtitle;
    QString m_emptyText;
    bool m_actionsColumn = false;

    bool m_changeOpen = false;
    std::optional<int> m_chosenMode;
    std::string m_modeRequest;
    QString m_modeError;
    std::map<QString, RowState> m_rowStates;
    QString m_logsKey;
    InlineLogViewer *m_viewer = nullptr;
};

} // namespace ph::views
