/*
 * Turns the fleet list into rows for the card, frame, edge and marker models. setEntries compares
 * the new list with the stored one and does the least work that fits: a changed set, order or
 * grouping of servers lays everything out again, anything less updates single cards and, if
 * needed, edges or markers. m_places runs parallel to m_entries; relayout fills it and the other
 * builders read it, so relayout comes first. Pan and zoom arrive through the stage's
 * transformChanged, while hover and lens are handed on to the models that compute roles from them.
 */
#include "views/FleetViewModel.h"

#include <cmath>

#include "insights/Health.h"
#include "views/Geometry.h"
#include "views/ShortcutRules.h"

#include <QFontDatabase>
#include <QLocale>

namespace ph::views {

namespace {

constexpr int kNetLens = int(insights::Lens::Net);

QLocale groupingLocale()
{
    // The C locale writes no group separators; fall back to English digit grouping then.
    QLocale l;
    if (l.language() == QLocale::C)
        l = QLocale(QLocale::English);
    // Cleared so that a locale carrying this option still groups its digits.
    l.setNumberOptions(l.numberOptions() & ~QLocale::OmitGroupSeparator);
    return l;
}

// Joins a card's content with its place on the stage. Each role in PH_CARD_ROLES has to be set
// here, in any order: take() asserts that none was left out.
RowsModel::Row cardRow(const CardContent &c, QPointF place)
{
    const SparkGeometry spark = sparkGeometry(
        [&] {
            QList<std::optional<double>> v;
            v.reserve(c.spark.size());
            // A NaN sample becomes an empty optional, so it reaches the spark geometry as a
            // missing value and not as a number.
            for (double d : c.spark)
                v.append(std::isnan(d) ? std::nullopt : std::optional<double>(d));
            return v;
        }(),
        c.sparkTop, kSparkWidth, kSparkHeight);
    using R = CardRole;
    CardValues v;
    v.set(R::serverId, c.id)
        .set(R::name, c.name)
        .set(R::accessibleName, QStringLiteral("Open ") + c.name)
        .set(R::platform, c.platform)
        .set(R::status, c.status)
        .set(R::online, c.online)
        .set(R::posX, place.x())
        .set(R::posY, place.y())
        .set(R::hasMetrics, c.hasMetrics)
        .set(R::cpu, c.cpu)
        .set(R::mem, c.mem)
        .set(R::disk, c.disk)
        .set(R::cpuAlpha, c.cpuAlpha)
        .set(R::memAlpha, c.memAlpha)
        .set(R::diskAlpha, c.diskAlpha)
        .set(R::bigValue, c.bigValue)
        .set(R::bigCritical, c.bigCritical)
        .set(R::caption, c.caption)
        .set(R::cpuFigure, c.cpuFigure)
        .set(R::memFigure, c.memFigure)
        .set(R::diskFigure, c.diskFigure)
        .set(R::sparkLines, polygonsToVariant(spark.lines))
        .set(R::sparkAreas, polygonsToVariant(spark.areas))
        .set(R::sparkColor, c.sparkColor)
        .set(R::bottomText, c.bottomText)
        .set(R::bottomSeverity, c.bottomSeverity)
        .set(R::bottomColor, c.bottomColor)
        .set(R::glowColor, c.glowColor)
        .set(R::glowOpacity, c.glowOpacity)
        .set(R::tooltip, c.tooltip);
    // The server id is also the row's key, which CardModel compares with the hovered id.
    return {c.id, v.take()};
}

} // namespace

// The smallest whole size in stage units that still measures kSmallestScreenPrint on screen: at
// scale 0.5 that is twice the constant, rounded up. The 1e-9 keeps a quotient that floating point
// left a hair above a whole number from being rounded up to the next one.
int FleetViewModel::smallestPrintAt(double scale)
{
    // Written as a negation so that NaN is caught along with zero and negative scales; none of
    // them could be divided by and converted to int sensibly.
    if (!(scale > 0))
        return 1000;
    return int(std::ceil(kSmallestScreenPrint / scale - 1e-9));
}

FleetViewModel::FleetViewModel(QObject *parent)
    : QObject(parent), m_stage(new StageController(this)), m_cards(new CardModel(this)),
      m_madeCards(new NearFirstCards(this)), m_frames(new FrameModel(this)), m_edges(new EdgeModel(this)),
      m_markers(new MarkerModel(this))
{
    m_madeCards->setCards(m_cards);
    connect(m_stage, &StageController::transformChanged, this, [this] {
        m_cards->setVisibleRect(m_stage->visibleRect());
        m_markers->setVisibleRect(m_stage->visibleRect());
        // Both values are compared before the signal goes out, so a zoom step that leaves the
        // rounded print size and the distant flag as they were announces nothing. One signal
        // serves both.
        const bool distant = m_stage->scale() < kDistantScale;
        const int smallest = smallestPrintAt(m_stage->scale());
        if (distant != m_distant || smallest != m_smallestPrint) {
            m_distant = distant;
            m_smallestPrint = smallest;
            Q_EMIT distantChanged();
        }
        // Checked here because the hint depends on the viewport's width; setEntries checks it
        // again because it also depends on there being servers.
        const bool hint = showHint();
        if (hint != m_showHint) {
            m_showHint = hint;
            Q_EMIT showHintChanged();
        }
    });
}

QString FleetViewModel::onlineText() const
{
    return QStringLiteral("%1 of %2 online").arg(m_online).arg(m_entries.size());
}

QString FleetViewModel::needYouText() const
{
    return m_needYou > 0 ? QStringLiteral("%1 need you").arg(m_needYou) : QString();
}

void FleetViewModel::setLens(int lens)
{
    if (lens == m_lens)
        return;
    // The stored lens is any int the caller passes; the edges only need to know whether it is the
    // network one.
    m_lens = lens;
    m_edges->setNetLens(lens == kNetLens);
    Q_EMIT lensChanged();
}

QStringList FleetViewModel::lensLabels()
{
    QStringList labels;
    for (const auto &term : insights::termsOf<insights::Lens>())
        labels.append(insights::labelText(term.value));
    return labels;
}

// Worked out afresh on each call. m_showHint holds the value last announced, and is what callers
// compare with to decide whether to emit.
bool FleetViewModel::showHint() const
{
    return !m_entries.empty() && m_stage->viewport().width() >= 900;
}

QVariantMap FleetViewModel::texts()
{
    // A key prefix ending in "+" is joined to "scroll" as it is, so "Ctrl+" gives "Ctrl+scroll";
    // another prefix gets a hyphen between. emptyLead, emptyCommand and emptyTail repeat emptyBody
    // in pieces, so a change of wording has to be made in both.
    return {
        {QStringLiteral("product"), QStringLiteral("Pulseharbor")},
        {QStringLiteral("lens"), QStringLiteral("Lens")},
        {QStringLiteral("search"), QStringLiteral("Search (%1K)").arg(commandKeyPrefix())},
        {QStringLiteral("searchKey"), commandKeyPrefix() + QLatin1Char('K')},
        {QStringLiteral("zoomOut"), QStringLiteral("Zoom out")},
        {QStringLiteral("zoomIn"), QStringLiteral("Zoom in")},
        {QStringLiteral("fit"), QStringLiteral("Fit everything (⇧1)")},
        {QStringLiteral("addServer"), QStringLiteral("Add server")},
        {QStringLiteral("hint"),
         QStringLiteral("Click a server to open it · drag to pan · %1scroll to zoom")
             .arg(commandKeyPrefix().endsWith(QLatin1Char('+')) ? commandKeyPrefix()
                                                                : commandKeyPrefix() + QLatin1Char('-'))},
        {QStringLiteral("emptyTitle"), QStringLiteral("Add your first server")},
        // The same sentence for a rich-text label, the command in code type.
        {QStringLiteral("emptyBody"),
         QStringLiteral("Install the agent on a server, run <font face=\"%1\">"
                        "pulseharbor-agent pair</font>, and enter the address and code here. No "
                        "SSH keys or passwords leave your device.")
             .arg(QFontDatabase::systemFont(QFontDatabase::FixedFont).family().toHtmlEscaped())},
        {QStringLiteral("emptyLead"), QStringLiteral("Install the agent on a server, run")},
        {QStringLiteral("emptyCommand"), QStringLiteral("pulseharbor-agent pair")},
        {QStringLiteral("emptyTail"),
         QStringLiteral(", and enter the address and code here. No SSH keys or passwords leave "
                        "your device.")},
    };
}

// With English grouping, 1234 failures from source X read "1,234 failed SSH logins/h · mostly X";
// an empty source drops the last part.
QString FleetViewModel::attackText(long long failed, const QString &topSource)
{
    QString text = groupingLocale().toString(failed) + QStringLiteral(" failed SSH logins/h");
    if (!topSource.isEmpty())
        text += QStringLiteral(" · mostly ") + topSource;
    return text;
}

QString FleetViewModel::edgeLead(int port)
{
    return QLatin1Char(':') + QString::number(port) + QStringLiteral(" · ");
}

QString FleetViewModel::edgeTail(const TrafficEdge &edge)
{
    // A broken edge shows no count, whatever the report said.
    if (edge.broken)
        return QStringLiteral("no answer");
    return QString::number(edge.count)
           + (edge.count > 1 ? QStringLiteral(" conns") : QStringLiteral(" conn"));
}

QString FleetViewModel::serverCountText(int n)
{
    return QString::number(n) + (n == 1 ? QStringLiteral(" server") : QStringLiteral(" servers"));
}

void FleetViewModel::setHovered(const QString &id)
{
    if (id == m_hovered)
        return;
    // Each model keeps its own copy of the id and announces its own computed roles. Frames have
    // none, so they are not told.
    m_hovered = id;
    m_cards->setHovered(id);
    m_edges->setHovered(id);
    m_markers->setHovered(id);
    Q_EMIT hoveredChanged();
}

// Clears the hover only if it still belongs to this id. When the pointer goes from card A to card
// B and B's enter is handled before A's leave, the late leave must not wipe out B.
void FleetViewModel::clearHovered(const QString &id)
{
    if (id == m_hovered)
        setHovered({});
}

void FleetViewModel::setEntries(std::vector<FleetEntry> entries)
{
    const bool wasEmpty = m_entries.empty();
    const int wasOnline = m_online;
    const int wasNeedYou = m_needYou;
    const size_t wasCount = m_entries.size();

    bool structure = entries.size() != m_entries.size();
    bool traffic = false;
    bool attacks = false;
    for (size_t i = 0; !structure && i < entries.size(); ++i) {
        const FleetEntry &a = entries[i];
        const FleetEntry &b = m_entries[i];
        // An equal nonzero stamp stands for the whole entry, id and group included, and skips the
        // comparisons. It must therefore change whenever the entry does and not be shared by
        // different servers. Zero means unstamped: such an entry is compared in full.
        if (a.stamp != 0 && a.stamp == b.stamp)
            continue;
        structure = a.card.id != b.card.id || a.group != b.group;
        traffic = traffic || !(a.traffic == b.traffic);
        attacks = attacks || a.failedSshLastHour != b.failedSshLastHour
                  || a.topSshSource != b.topSshSource;
    }
    // The loop stops at the first structural difference, so these flags may be incomplete by now;
    // edges and markers also depend on places that are about to change.
    if (structure)
        traffic = attacks = true;

    // The new list goes in before anything is rebuilt, since the builders read m_entries; the old
    // one is kept for the card comparison below.
    std::vector<FleetEntry> previous = std::exchange(m_entries, std::move(entries));
    m_online = 0;
    m_needYou = 0;
    for (const FleetEntry &e : m_entries) {
        m_online += e.online ? 1 : 0;
        m_needYou += e.needsYou ? 1 : 0;
    }

    if (structure) {
        relayout();
    } else {
        // Without a structural change both lists have the same servers at the same indexes, so
        // previous[i] and m_places[i] belong to entry i.
        for (size_t i = 0; i < m_entries.size(); ++i)
            if ((m_entries[i].stamp == 0 || m_entries[i].stamp != previous[i].stamp) &&
                !(m_entries[i].card == previous[i].card))
                m_cards->updateCard(int(i), cardRow(m_entries[i].card, m_places[i]));
    }
    if (traffic)
        rebuildEdges();
    if (attacks)
        rebuildMarkers();

    // The entry count is part of this too, because onlineText shows it as the total.
    if (wasEmpty != m_entries.empty() || wasOnline != m_online || wasNeedYou != m_needYou
        || wasCount != m_entries.size())
        Q_EMIT summaryChanged();
    const bool hint = showHint();
    if (hint != m_showHint) {
        m_showHint = hint;
        Q_EMIT showHintChanged();
    }
}

void FleetViewModel::relayout()
{
    std::vector<LayoutEntry> list;
    list.reserve(m_entries.size());
    for (const FleetEntry &e : m_entries)
        list.push_back({e.card.id, e.group});
    // Saved before the layout is overwritten, to tell at the end whether the content size changed.
    const QSizeF before = m_layout.content;
    m_layout = fleetLayout(list);

    m_places.assign(m_entries.size(), QPointF());
    std::vector<RowsModel::Row> frameRows;
    for (const GroupFrame &f : m_layout.frames) {
        // Cards are listed by frame here; p.index leads each back to its position in the fleet
        // list.
        for (const CardPlace &p : f.items)
            m_places[size_t(p.index)] = QPointF(p.x, p.y);
        // The key is the group's name as given and only the shown text is upper case, so groups
        // differing just in case keep separate keys. Values follow the order of FrameModel's role
        // names.
        frameRows.push_back({f.name,
                             {f.name.toUpper(), serverCountText(int(f.items.size())), f.x, f.y, f.w,
                              f.h}});
    }
    std::vector<RowsModel::Row> cardRows;
    cardRows.reserve(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i)
        cardRows.push_back(cardRow(m_entries[i].card, m_places[i]));
    m_frames->setRows(std::move(frameRows));
    // Views have not yet heard of the values updateCard replaced silently, and the marks that say
    // so are kept by row.
    m_cards->flushQuiet();
    m_cards->setRows(std::move(cardRows));
    // Cards can enter or leave the view by being laid out anew while the stage stands still, so
    // the in-view state is judged again here.
    m_cards->setVisibleRect(m_stage->visibleRect());

    if (m_layout.content != before) {
        Q_EMIT layoutChanged();
        m_stage->setContentSize(m_layout.content);
    }
}

void FleetViewModel::rebuildEdges()
{
    std::vector<ServerTraffic> traffic;
    traffic.reserve(m_entries.size());
    for (const FleetEntry &e : m_entries) {
        ServerTraffic t = e.traffic;
        // Takes the card's id over whatever the traffic record carries, so that the ids in the
        // edges can be found among the places below.
        t.id = e.card.id;
        traffic.push_back(std::move(t));
    }
    m_trafficEdges = views::trafficEdges(traffic);

    QHash<QString, QPointF> place;
    for (size_t i = 0; i < m_entries.size(); ++i)
        place.insert(m_entries[i].card.id, m_places[i]);
    std::vector<RowsModel::Row> rows;
    for (const TrafficEdge &e : m_trafficEdges) {
        const auto from = place.constFind(e.from);
        const auto to = place.constFind(e.to);
        // An edge needs a card at both ends to be drawn; m_trafficEdges still keeps it.
        if (from == place.constEnd() || to == place.constEnd())
            continue;
        const EdgeCurve c = edgeCurve(*from, *to);
        const QPointF mid = c.midpoint();
        // The port is in the key because two servers can be joined on several ports. Values go by
        // position in EdgeModel's role names: e.broken fills both tailWarning and broken, and
        // e.count becomes connections, from which the network lens takes the stroke width (9 gives
        // 1.5 + 3 = 4.5).
        rows.push_back({e.from + QLatin1Char('|') + e.to + QLatin1Char('|') + QString::number(e.port),
                        {e.from, e.to, c.p0.x(), c.p0.y(), c.c1.x(), c.c1.y(), c.c2.x(), c.c2.y(),
                         c.p1.x(), c.p1.y(), mid.x(), mid.y(), edgeLead(e.port), edgeTail(e),
                         e.broken, e.broken, e.count}});
    }
    m_edges->setRows(std::move(rows));
}

void FleetViewModel::rebuildMarkers()
{
    std::vector<RowsModel::Row> rows;
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const FleetEntry &e = m_entries[i];
        // No figure means no marker; the threshold itself counts, so 99 failures give none and 100
        // give one.
        if (!e.failedSshLastHour || *e.failedSshLastHour < kAttackThreshold)
            continue;
        const QPointF p = m_places[i];
        // The marker stands over the middle of the card's top edge: a card at x = 40 puts it at 40
        // + 116 = 156. MarkerModel::meets reads these values by position, so their order matters.
        rows.push_back({e.card.id,
                        {e.card.id, p.x() + kCardWidth / 2, p.y(), kAttackMarkerRise,
                         attackText(*e.failedSshLastHour, e.topSshSource)}});
    }
    m_markers->setRows(std::move(rows));
    // New rows can bring a marker into view without any pan or zoom to report it.
    m_markers->setVisibleRect(m_stage->visibleRect());
}

} // namespace ph::views
