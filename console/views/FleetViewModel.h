#pragma once
// Everything the fleet view shows, decided: the header's counts and texts, the lens switch, the
// stage with its cards, group frames, traffic edges and attack markers, the zoom tools and the
// empty-fleet state. It is fed the fleet as FleetEntry values (one per server, in fleet order,
// with the card already worked out for the current lens) and keeps the view state that belongs
// to the fleet view: the hovered server and the stage.

#include "views/CardContent.h"
#include "views/FleetLayout.h"
#include "views/FleetModels.h"
#include "views/NearFirstCards.h"
#include "views/StageController.h"

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

#include <optional>

namespace ph::views {

struct FleetEntry {
    CardContent card;      // card.id is the server id
    QString group;
    bool online = false;   // the link's state is online
    bool needsYou = false; // the server has an insight that is not `info`
    ServerTraffic traffic; // for the edges; traffic.id is ignored (card.id is used)
    // Failed SSH logins in the last hour from the latest security report, and its top source.
    std::optional<long long> failedSshLastHour;
    QString topSshSource;
    // Set anew by whoever makes the entry: two entries with the same stamp (not 0) are equal, and
    // a publish passes over them without comparing a thousand cards field by field.
    quint64 stamp = 0;
};

class FleetViewModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The console root owns the fleet view model")

    Q_PROPERTY(bool empty READ isEmpty NOTIFY summaryChanged)
    // Header: "{online} of {total} online" and its dot (good when every server is online).
    Q_PROPERTY(QString onlineText READ onlineText NOTIFY summaryChanged)
    Q_PROPERTY(bool allOnline READ allOnline NOTIFY summaryChanged)
    // "{n} need you", n being the servers with an insight that is not `info`; empty when none.
    Q_PROPERTY(QString needYouText READ needYouText NOTIFY summaryChanged)
    Q_PROPERTY(int lens READ lens NOTIFY lensChanged)
    Q_PROPERTY(QStringList lensLabels READ lensLabels CONSTANT)
    // The server under the pointer, on a card or in the server list; empty for none.
    Q_PROPERTY(QString hoveredId READ hoveredId NOTIFY hoveredChanged)
    // The bottom hint shows when the fleet is not empty and the window is at least 900 wide.
    Q_PROPERTY(bool showHint READ showHint NOTIFY showHintChanged)
    // The stage is zoomed out so far that a card's small print would be a few pixels high: cards
    // then leave it out and draw only what still reads (one notice per crossing, not per frame).
    Q_PROPERTY(bool distant READ isDistant NOTIFY distantChanged)
    // The smallest type size, in stage pixels, that is still drawn at the stage's scale: print
    // that would land under about 6 screen pixels (kSmallestScreenPrint) is left out, each piece
    // by its own size. Announced only when the whole number changes, not on every frame of a zoom.
    Q_PROPERTY(int smallestPrint READ smallestPrint NOTIFY distantChanged)
    Q_PROPERTY(double contentWidth READ contentWidth NOTIFY layoutChanged)
    Q_PROPERTY(double contentHeight READ contentHeight NOTIFY layoutChanged)
    Q_PROPERTY(ph::views::StageController *stage READ stage CONSTANT)
    Q_PROPERTY(ph::views::CardModel *cards READ cards CONSTANT)
    // The cards the stage has delegates for: those near the view first, every card soon after.
    Q_PROPERTY(ph::views::NearFirstCards *madeCards READ madeCards CONSTANT)
    Q_PROPERTY(ph::views::FrameModel *frames READ frames CONSTANT)
    Q_PROPERTY(ph::views::EdgeModel *edges READ edges CONSTANT)
    Q_PROPERTY(ph::views::MarkerModel *markers READ markers CONSTANT)
    // Fixed texts of the view, kept here with every other text it shows.
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    explicit FleetViewModel(QObject *parent = nullptr);

    bool isEmpty() const { return m_entries.empty(); }
    QString onlineText() const;
    bool allOnline() const { return m_online == int(m_entries.size()); }
    int onlineCount() const { return m_online; }
    int needYouCount() const { return m_needYou; }
    QString needYouText() const;
    int lens() const { return m_lens; }
    void setLens(int lens);
    static QStringList lensLabels();
    QString hoveredId() const { return m_hovered; }
    bool showHint() const;
    bool isDistant() const { return m_distant; }
    static constexpr double kDistantScale = 0.5;
    static constexpr double kSmallestScreenPrint = 5.5; // "about 6 px": 11 px type stays at 50 %
    int smallestPrint() const { return m_smallestPrint; }
    static int smallestPrintAt(double scale);
    double contentWidth() const { return m_layout.content.width(); }
    double contentHeight() const { return m_layout.content.height(); }
    StageController *stage() const { return m_stage; }
    CardModel *cards() const { return m_cards; }
    NearFirstCards *madeCards() const { return m_madeCards; }
    FrameModel *frames() const { return m_frames; }
    EdgeModel *edges() const { return m_edges; }
    MarkerModel *markers() const { return m_markers; }
    static QVariantMap texts();
    const FleetLayout &layout() const { return m_layout; }
    const std::vector<TrafficEdge> &trafficEdges() const { return m_trafficEdges; }

    // The fleet in list order. Cheap when little changed: only rows that differ are announced.
    void setEntries(std::vector<FleetEntry> entries);
    const std::vector<FleetEntry> &entries() const { return m_entries; }

    Q_INVOKABLE void setHovered(const QString &id);
    // The pointer left a card: clears the hover only when it is still that card's.
    Q_INVOKABLE void clearHovered(const QString &id);
    Q_INVOKABLE void fitStage() { m_stage->fit(); }

    // "{failed} failed SSH logins/h", then " · mostly {ip}" with a top source; grouped digits.
    static QString attackText(long long failed, const QString &topSource);
    // ":{port} · " and the tail "{count} conn"/"conns" or "no answer".
    static QString edgeLead(int port);
    static QString edgeTail(const TrafficEdge &edge);
    // "{n} server" or "{n} servers".
    static QString serverCountText(int n);

Q_SIGNALS:
    void summaryChanged();
    void lensChanged();
    void hoveredChanged();
    void showHintChanged();
    void distantChanged();
    void layoutChanged();

private:
    void relayout();
    void rebuildEdges();
    void rebuildMarkers();

    StageController *m_stage;
    CardModel *m_cards;
    NearFirstCards *m_madeCards;
    FrameModel *m_frames;
    EdgeModel *m_edges;
    MarkerModel *m_markers;

    std::vector<FleetEntry> m_entries;
    FleetLayout m_layout;
    std::vector<QPointF> m_places; // card position per entry
    std::vector<TrafficEdge> m_trafficEdges;
    int m_online = 0;
    int m_needYou = 0;
    int m_lens = 0;
    QString m_hovered;
    bool m_distant = false;
    int m_smallestPrint = 0;
    bool m_showHint = false;
};

} // namespace ph::views
