#pragma once
// The card feed keeps the fleet view in step with the fleet: after every fleet publish and on
// every tick it brings the core's insight map up to date and hands the fleet view one entry per
// server (its card for the current lens and what draws its edges and marker), recomputing a card
// only when its server's live value, its insights, the lens or the tick moved on. With a
// thousand servers a sample arriving from one of them recomputes one card.
//
// A thousand servers publish a thousand times a second, and each refresh walks the whole list;
// so fleet publishes are taken at most once per kRefreshMs: the first at once, the rest folded
// into one refresh at the end of that window. Nothing is lost, since a refresh reads the fleet
// as it is then.
//
// The side panels list every server and every finding of the fleet, and with thousands of each
// putting them together took longer than the cards. They follow the fleet at most as often as
// keeps that work under a twentieth of the time: with each refresh for a small fleet, a few times
// a second for a large one (never more than two seconds behind).

#include "fleet/LiveServer.h"
#include "insights/InsightMap.h"
#include "views/FleetViewModel.h"
#include "views/PaletteCommands.h"
#include "views/SidePanels.h"

#include <QElapsedTimer>
#include <QHash>
#include <QObject>
#include <QTimer>

#include <functional>

namespace ph::core {
class ConsoleCore;
}

namespace ph::views {

class ConsoleRoot;
class ServerViewModel;

class CardFeed : public QObject {
    Q_OBJECT
public:
    // The core must hold a fleet (a profile folder).
    CardFeed(core::ConsoleCore &core, ConsoleRoot &root, QObject *parent = nullptr);
    ~CardFeed() override;

    const insights::InsightMap &insights() const;
    // True once no server is still connecting without having sent a sample.
    bool hasData() const { return m_hasData; }
    // How many cards the last refresh recomputed (tests, benchmarks).
    int lastRecomputed() const { return m_lastRecomputed; }

    static constexpr int kRefreshMs = 50;

    // Brings the views up to the fleet's current list (at once).
    void refresh();
    // The 30-second tick: every insight and card again at the current time.
    void tick();
    // The server view is handed its server's value and insights after every refresh.
    void setServerView(ServerViewModel *view);
    // The value and insights of one server as the views last saw them.
    std::pair<std::optional<fleet::LiveServer>, insights::SharedInsights> server(const QString &id) const;
    // The fleet's part of the palette's commands (see DialogServices::palette).
    PaletteInputs paletteInputs(const QString &currentId, bool *hasLogs) const;
    // The fleet's distinct group names in fleet order.
    QStringList groups() const;

Q_SIGNALS:
    void refreshed();

private:
    struct Memo {
        fleet::LiveServer live;
        insights::SharedInsights insights;
        int lens = -1;
        quint64 tick = 0; // the tick it was made in (see m_tick)
        FleetEntry entry;
        PanelServer panel;
    };

    void publish(bool panelsNow = false);
    void publishPanels();
    void publishCoalesced();
    void onFleetPublished();

    core::ConsoleCore &m_core;
    ConsoleRoot &m_root;
    QHash<QString, Memo> m_memo;
    bool m_hasData = false;
    int m_lastRecomputed = 0;
    quint64 m_stamp = 0; // for the cards and panel rows of recomputed servers
    // Counts ticks. A card is made again when its tick is past, not when the insight map's clock
    // moved: that clock moves with every change anywhere in the fleet, and comparing it remade
    // every card on every refresh. Between ticks a card's time-worded parts ("Up 3 d") are as of
    // its server's last change, as the insights are.
    quint64 m_tick = 0;
    QElapsedTimer m_sinceRefresh;
    QTimer m_pending;
    QStringList m_order; // server ids in fleet order, as of the last publish
    QElapsedTimer m_sincePanels;
    qint64 m_panelGapMs = kRefreshMs;
    QTimer m_panelsPending;
    ServerViewModel *m_serverView = nullptr;
};

} // namespace ph::views
