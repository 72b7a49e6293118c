#pragma once
// The join dialog, decided: reads the invite, lists its servers with their state ("Already here",
// "Pairing…", "Added", "Failed" and the failure's text), and pairs with each server to add, one
// after another in list order. A retry pairs only the entries that are not yet added.

#include "security/PairingRecords.h"
#include "views/PairingServices.h"
#include "views/RowsModel.h"

#include <QAbstractItemModel>
#include <QHash>
#include <QObject>
#include <QQmlEngine>
#include <QSet>

namespace ph::views {

class JoinModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Dialogs are made by the console root")

    // The payload could not be read: the dialog shows only the damage message.
    Q_PROPERTY(bool damaged READ isDamaged CONSTANT)
    // One row per invite entry in invite order: key (agent key), name, detail ("{group} ·
    // {address}"), status ("Already here", "Pairing…", "Added", "Failed" or empty), tone
    // ("muted", "good", "critical", ""), message (a failure's text, else empty).
    Q_PROPERTY(QAbstractItemModel *entries READ entries CONSTANT)
    Q_PROPERTY(bool busy READ isBusy NOTIFY stateChanged)
    // Every entry to add is added.
    Q_PROPERTY(bool done READ isDone NOTIFY stateChanged)
    // "Close" when done or when there is nothing to add, else "Cancel".
    Q_PROPERTY(QString closeText READ closeText NOTIFY stateChanged)
    // Empty when there is no action button; else "Exchanging keys…", "Try the failed ones again",
    // "Add {n} server" or "Add {n} servers".
    Q_PROPERTY(QString actionText READ actionText NOTIFY stateChanged)
    Q_PROPERTY(bool actionEnabled READ actionEnabled NOTIFY stateChanged)
    // The identity could not be opened (the action ended at once); empty otherwise.
    Q_PROPERTY(QString error READ error NOTIFY stateChanged)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    JoinModel(PairingServices services, const QString &payload, QObject *parent = nullptr);

    bool isDamaged() const { return !m_invite.has_value(); }
    QAbstractItemModel *entries() const { return m_rows; }
    bool isBusy() const { return m_busy; }
    bool isDone() const;
    QString closeText() const;
    QString actionText() const;
    bool actionEnabled() const { return !m_busy && !actionText().isEmpty(); }
    QString error() const { return m_error; }
    static QVariantMap texts();
    static QString identityFailureText();

    // The action button.
    Q_INVOKABLE void add();
    // Re-reads the fleet (which entries are already here); called on every fleet publish.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void stateChanged();

private:
    enum class Attempt { None, Adding, Added, Failed };
    struct State {
        Attempt attempt = Attempt::None;
        QString message;
    };
    QList<int> toAdd() const;
    bool inFleet(const QString &agentKey) const;
    void next(std::shared_ptr<const security::DeviceIdentity> identity, QList<int> queue);
    void rebuild();

    PairingServices m_services;
    std::optional<QList<security::InviteEntry>> m_invite;
    QHash<QString, State> m_state; // by agent key
    QSet<QString> m_fleetKeys;
    RowsModel *m_rows;
    bool m_busy = false;
    QString m_error;
};

} // namespace ph::views
