#include "views/CardFeed.h"

#include "core/ConsoleCore.h"
#include "fleet/Fleet.h"
#include "views/CardBuilder.h"
#include "views/ConsoleRoot.h"

namespace ph::views {

CardFeed::CardFeed(core::ConsoleCore &core, ConsoleRoot &root, QObject *parent)
    : QObject(parent), m_core(core), m_root(root)
{
    Q_ASSERT(m_core.fleet());
    m_pending.setSingleShot(true);
    m_pending.setTimerType(Qt::PreciseTimer);
    connect(&m_pending, &QTimer::timeout, this, &CardFeed::refresh);
    m_unsubscribe = m_core.fleet()->subscribe([this] { onFleetPublished(); });
    connect(&m_root, &ConsoleRoot::tickChanged, this, &CardFeed::tick);
    connect(&m_root, &ConsoleRoot::lensChanged, this, &CardFeed::publish);
}

CardFeed::~CardFeed()
{
    if (m_unsubscribe)
        m_unsubscribe();
}

void CardFeed::onFleetPublished()
{
    if (m_pending.isActive())
        return;
    const qint64 since = m_sinceRefresh.isValid() ? m_sinceRefresh.elapsed() : kRefreshMs;
    if (since >= kRefreshMs)
        refresh();
    else
        m_pending.start(int(kRefreshMs - since));
}

const insights::InsightMap &CardFeed::insights() const
{
    return m_core.insights();
}

void CardFeed::refresh()
{
    m_pending.stop();
    m_sinceRefresh.start();
    m_core.updateInsights();
    publish();
}

void CardFeed::tick()
{
    m_core.tickInsights();
    publish();
}

void CardFeed::publish()
{
    if (!m_core.insightsBuilt()) {
        refresh();
        return;
    }
    const fleet::FleetList list = m_core.fleet()->all();
    const int lens = m_root.lens();
    const insights::Lens lensValue = lensAt(lens);
    const insights::InsightMap &map = m_core.insights();
    const int64_t now = map.now();

    std::vector<FleetEntry> entries;
    entries.reserve(list->size());
    QStringList ids;
    QStringList names;
    QHash<QString, Memo> memo;
    memo.reserve(qsizetype(list->size()));
    bool hasData = true;
    int recomputed = 0;
    static const insights::InsightList kNone;
    for (const fleet::LiveServer &live : *list) {
        const QString &id = live.server->id;
        ids.append(id);
        names.append(live.server->name);
        if (live.state == fleet::ConnectionState::Connecting && !live.sample)
            hasData = false;
        insights::SharedInsights found = map.find(id);
        auto it = m_memo.find(id);
        if (it == m_memo.end() || it->lens != lens || it->at != now || it->insights != found
            || !fleet::sameValue(it->live, live)) {
            Memo m{live, found, lens, now, fleetEntry(live, found ? *found : kNone, lensValue, now)};
            ++recomputed;
            entries.push_back(m.entry);
            memo.insert(id, std::move(m));
        } else {
            entries.push_back(it->entry);
            memo.insert(id, std::move(*it));
        }
    }
    m_memo = std::move(memo);
    m_lastRecomputed = recomputed;
    m_root.setServers(ids, names);
    m_root.fleet()->setEntries(std::move(entries));
    m_hasData = hasData;
    Q_EMIT refreshed();
}

} // namespace ph::views
