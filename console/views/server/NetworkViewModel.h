#pragma once
// The network tab: whom the server talks to (named from the fleet's address book), its
// interfaces, latency to its gateway and chosen hosts, how the other servers of the fleet reach
// it, its listening ports with who can reach them, and its traffic totals. It sends nothing.
// Lists are keyed models (peer, interface name, target, port group) updated in place.

#include "fleet/Fleet.h"
#include "fleet/Format.h"
#include "fleet/LiveServer.h"
#include "views/RowsModel.h"

#include "views/server/TabCharts.h"
#include "views/server/TabViewModel.h"
#include <QHash>

#include <QObject>
#include <QQmlEngine>

#include <map>

namespace ph::views {

// Peers (the first 20): outgoing, known (the address is a fleet server's), title, line, countText.
// Interfaces: name, addrs, inText, outText, status, statusWarn, mac, errors, errorsWarn, errorsTip.
// Latency targets: name, hostLine, spark (list of numbers, NaN where none), sparkTop,
//   sparkCritical, stripWidth, lossBars (list of {x, width, height} in strip units), midTip,
//   unreachable (shows "can’t reach"), errorTip, avgText, badge, badgeTone, rangeText.
// Watching: name, hostLine, avgText, lossText, badge, badgeTone, badgeTip.
// Listening: port, service, serviceMuted, usually, binds, exposure, exposureTone, exposedWarn.
class NetworkRowModel : public RowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Rows come from the network tab")
public:
    NetworkRowModel(QList<QByteArray> roles, QObject *parent = nullptr);
};

// Not final: with its default constructor (a preview without a frame) QML's type registration
// derives from it.
class NetworkViewModel : public TabViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the server view")

    Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
    Q_PROPERTY(QString peersCount READ peersCount NOTIFY changed) // "12 peers"
    Q_PROPERTY(QString peersEmpty READ peersEmpty NOTIFY changed)
    Q_PROPERTY(NetworkRowModel *peers READ peers CONSTANT)
    Q_PROPERTY(NetworkRowModel *interfaces READ interfaces CONSTANT)
    Q_PROPERTY(bool tcpVisible READ isTcpVisible NOTIFY changed)
    Q_PROPERTY(QString established READ established NOTIFY changed)
    Q_PROPERTY(QString timeWait READ timeWait NOTIFY changed)
    Q_PROPERTY(QString latencyPlaceholder READ latencyPlaceholder NOTIFY changed)
    Q_PROPERTY(NetworkRowModel *latency READ latency CONSTANT)
    Q_PROPERTY(QString tcpNote READ tcpNote NOTIFY changed)
    Q_PROPERTY(bool watchingVisible READ isWatchingVisible NOTIFY changed)
    Q_PROPERTY(QString watchingPlaceholder READ watchingPlaceholder NOTIFY changed)
    Q_PROPERTY(NetworkRowModel *watching READ watching CONSTANT)
    Q_PROPERTY(QString watchedBy READ watchedBy NOTIFY changed)
    Q_PROPERTY(NetworkRowModel *listening READ listening CONSTANT)
    Q_PROPERTY(QString totals READ totals NOTIFY changed) // the traffic totals line, or empty

    // The "Traffic" chart: {title, legend, axis, chart}; empty until the range's history arrives.
    Q_PROPERTY(QVariantMap traffic READ traffic NOTIFY chartsChanged)

public:
    static constexpr int kPeersShown = 20;

    explicit NetworkViewModel(ServerViewModel *frame = nullptr);
    // From the frame: its fleet and local time, then the server and the time.
    void update(const ServerInputs &in) override;
    void setLocalTime(fleet::LocalTime local) { m_local = std::move(local); }
    // The server, the whole fleet (address book, who watches it) and the time.
    void update(const fleet::LiveServer &live, const fleet::FleetList &fleet, int64_t now);

    QString placeholder() const { return m_placeholder; }
    QString peersCount() const { return m_peersCount; }
    QString peersEmpty() const { return m_peersEmpty; }
    NetworkRowModel *peers() { return &m_peers; }
    NetworkRowModel *interfaces() { return &m_interfaces; }
    bool isTcpVisible() const { return m_tcpVisible; }
    QString established() const { return m_established; }
    QString timeWait() const { return m_timeWait; }
    QString latencyPlaceholder() const { return m_latencyPlaceholder; }
    NetworkRowModel *latency() { return &m_latency; }
    QString tcpNote() const { return m_tcpNote; }
    bool isWatchingVisible() const { return m_watchingVisible; }
    QString watchingPlaceholder() const { return m_watchingPlaceholder; }
    NetworkRowModel *watching() { return &m_watching; }
    QString watchedBy() const { return m_watchedBy; }
    NetworkRowModel *listening() { return &m_listening; }
    QString totals() const { return m_totals; }

    // "12 ms" from 100 ms up rounded, else one decimal: "4.2 ms".
    static QString latencyText(double ms);
    // "10 Gb/s" from 1000 Mb/s, else "100 Mb/s".
    static QString speedText(int64_t mbps);
    // Port number to service name from the server's apps and containers (later ones win).
    static std::map<int64_t, QString> portOwners(const fleet::LiveServer &live);

    QVariantMap traffic() const { return m_traffic; }

Q_SIGNALS:
    void changed();
    void chartsChanged();

private:
    TabCharts m_charts;
    QVariantMap m_traffic;
    void rebuild(const fleet::FleetList &fleet);

    fleet::LocalTime m_local;
    fleet::LiveServer m_live;
    int64_t m_now = 0;

    QString m_placeholder, m_peersCount, m_peersEmpty;
    bool m_tcpVisible = false;
    QString m_established, m_timeWait;
    QString m_latencyPlaceholder, m_tcpNote;
    bool m_watchingVisible = false;
    QString m_watchingPlaceholder, m_watchedBy, m_totals;
    NetworkRowModel m_peers, m_interfaces, m_latency, m_watching, m_listening;
};

} // namespace ph::views
