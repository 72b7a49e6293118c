#pragma once
// The invite dialog, decided. First step: the access role and the servers to ask, each row
// saying why a server cannot issue invites. Second step: every second (on the injected timers)
// each asked server's result is worked out from its live state (a `pair.code` answering our
// request, an error reply, or no answer after 15 s), and once none is pending the link, the
// countdown to the earliest expiry and the failures are shown.

#include "fleet/Fleet.h"
#include "protocol/Timers.h"
#include "views/RowsModel.h"

#include <QAbstractItemModel>
#include <QObject>
#include <QQmlEngine>
#include <QSet>

#include <functional>

namespace ph::views {

struct InviteServices {
    std::function<fleet::FleetList()> fleet;
    // Sends `pair.invite` with a new request id and `role` ("admin", "viewer") on the server's
    // link and returns that id.
    std::function<std::string(const QString &serverId, const std::string &role)> requestCode;
    Timers *timers = nullptr;        // not owned; its clock is the dialog's clock
    bool shellMode = true;           // the link is the bare fragment; no QR code
    QString pageAddress;             // page mode: origin and path put before the fragment
};

// Whether this device can invite others through `live`, and if not, the reason the dialog shows
// ("offline", "update the agent", "view only"); empty when it can.
QString inviteBlocker(const fleet::LiveServer &live);
inline bool canIssueInvites(const fleet::LiveServer &live) { return inviteBlocker(live).isEmpty(); }

class InviteModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Dialogs are made by the console root")

    // 0 "admin" (Full access), 1 "viewer" (View only).
    Q_PROPERTY(int role READ role WRITE setRole NOTIFY roleChanged)
    Q_PROPERTY(QStringList roleLabels READ roleLabels CONSTANT)
    Q_PROPERTY(QString roleDescription READ roleDescription NOTIFY roleChanged)
    // One row per server in fleet order: serverId, name, side (the reason it cannot invite, else
    // its group), able (can invite), chosen (ticked and able).
    Q_PROPERTY(QAbstractItemModel *servers READ servers CONSTANT)
    Q_PROPERTY(bool fleetEmpty READ isFleetEmpty NOTIFY serversChanged)
    Q_PROPERTY(bool canCreate READ canCreate NOTIFY serversChanged)
    // "choose" (first step), "asking" (a server is still pending) or "ready".
    Q_PROPERTY(QString step READ step NOTIFY resultChanged)
    // "{name}: {error}" per server that failed.
    Q_PROPERTY(QStringList failures READ failures NOTIFY resultChanged)
    // The invite link; empty when no server gave a code.
    Q_PROPERTY(QString link READ link NOTIFY resultChanged)
    // Seconds until the earliest code expires (never below 0).
    Q_PROPERTY(int secondsLeft READ secondsLeft NOTIFY resultChanged)
    Q_PROPERTY(bool expired READ isExpired NOTIFY resultChanged)
    // "2 servers with full access. Open the link on the new device (paste it into Add server).
    // Expires in 9:59."
    Q_PROPERTY(QString shareText READ shareText NOTIFY resultChanged)
    // Page mode only: the link is a full address and is also drawn as a QR code.
    Q_PROPERTY(bool showQr READ showQr CONSTANT)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    explicit InviteModel(InviteServices services, QObject *parent = nullptr);
    ~InviteModel() override;

    static constexpr int64_t kAnswerDeadlineMs = 15'000;

    int role() const { return m_role; }
    void setRole(int role);
    static QStringList roleLabels();
    QString roleDescription() const;
    QAbstractItemModel *servers() const { return m_rows; }
    bool isFleetEmpty() const { return m_rows->count() == 0; }
    bool canCreate() const;
    QString step() const;
    QStringList failures() const { return m_failures; }
    QString link() const { return m_link; }
    int secondsLeft() const { return m_secondsLeft; }
    bool isExpired() const { return !m_link.isEmpty() && m_secondsLeft <= 0; }
    QString shareText() const;
    bool showQr() const { return !m_services.shellMode; }
    static QVariantMap texts();
    // "9:59".
    static QString countdown(int seconds);

    // Ticks a checkbox; servers that cannot invite stay unchosen.
    Q_INVOKABLE void toggle(const QString &id);
    // "Create invite": asks every chosen server that can still invite.
    Q_INVOKABLE void create();
    // "Make a new invite": back to the first step with the previous choices.
    Q_INVOKABLE void again();
    // Re-reads the fleet (rows, and results while asking); the console calls it on every
    // publish and the dialog's own timer every second.
    Q_INVOKABLE void refresh();

Q_SIGNALS:
    void roleChanged();
    void serversChanged();
    void resultChanged();

private:
    struct Asked {
        QString id;
        std::string requestId;
    };
    void rebuildRows(const fleet::FleetList &list);
    void work(const fleet::FleetList &list);
    void scheduleSecond();

    InviteServices m_services;
    RowsModel *m_rows;
    int m_role = 0;
    QSet<QString> m_chosen;
    QSet<QString> m_unchosen; // unticked by the user; everything else able starts chosen
    bool m_asking = false;
    bool m_pending = false;
    int64_t m_askedAt = 0;
    int m_askedRole = 0;
    std::vector<Asked> m_asked;
    QStringList m_failures;
    QString m_link;
    int m_codes = 0;
    int m_secondsLeft = 0;
    Timers::Id m_timer = 0;
};

} // namespace ph::views
