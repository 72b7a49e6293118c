/*
 * Turns the server's event window into rows for the timeline: a heading row for each local day,
 * followed by that day's events with their diff lines toned. The rebuild runs in update and is
 * skipped while both the window and the local date are the same as last time. Rows reach the view
 * through the row model, while the count and the empty text are announced by the changed signal.
 */
#include "views/server/ActivityViewModel.h"

#include "insights/TextHelpers.h"
#include "views/RowsModel.h"
#include "views/server/Events.h"
#include "views/server/ServerViewModel.h"

#include <QDateTime>
#include <QVariantMap>

#include <algorithm>

namespace ph::views {

using insights::qs;

namespace {

// The zone decides the day: 23:30 UTC already belongs to the next date in a zone one hour ahead.
QDate localDate(int64_t t, const fleet::LocalTime &local)
{
    return QDateTime::fromMSecsSinceEpoch(t, local.zone).date();
}

} // namespace

ActivityViewModel::ActivityViewModel(ServerViewModel *frame)
    : TabViewModel(frame),
      m_rows(new RowsModel({"rowKind", "heading", "color", "meta", "title", "detail", "diff"}, {}, this))
{
}

QAbstractItemModel *ActivityViewModel::rows() const { return m_rows; }

QVariantMap ActivityViewModel::texts()
{
    return {{QStringLiteral("title"), QStringLiteral("Activity")},
            {QStringLiteral("sideTitle"), QStringLiteral("What the agent records")},
            {QStringLiteral("side"),
             QStringLiteral("Reboots, hardware changes, agent upgrades, services failing and recovering, containers "
                            "dying, running out of memory or being redeployed, files under /etc changing (with a "
                            "diff; secret values are hidden on the server), package installs, upgrades and "
                            "removals, SSH logins with the key used, TLS certificates nearing their end or "
                            "failing, CPU and memory staying high, and disks crossing 85% and 95%.")}};
}

QString ActivityViewModel::dayHeading(int64_t t, int64_t now, const fleet::LocalTime &local)
{
    const QDate day = localDate(t, local);
    if (day == localDate(now, local))
        return QStringLiteral("Today");
    if (day == localDate(now - fleet::kDayMs, local))
        return QStringLiteral("Yesterday");
    return fleet::formatDay(t, local);
}

QString ActivityViewModel::diffTone(const QString &line)
{
    if (line.startsWith(QLatin1Char('+')))
        return QStringLiteral("add");
    if (line.startsWith(QLatin1Char('-')))
        return QStringLiteral("remove");
    if (line.startsWith(QLatin1String("@@")) || line.startsWith(QChar(0x2026)))
        return QStringLiteral("muted");
    // Context lines and empty lines end up here.
    return QStringLiteral("plain");
}

void ActivityViewModel::update(const ServerInputs &in)
{
    const fleet::LocalTime &local = frame()->localTime();
    const QDate today = localDate(in.now, local);
    // Compares the window's pointer, not its events. Holding the old window in m_events keeps it
    // alive, so a new one cannot turn up at the same address and look unchanged. The date is
    // compared too because after midnight "Today" has to become "Yesterday" even if no event
    // arrives.
    if (m_events == in.live.events && m_today == today)
        return;
    m_events = in.live.events;
    m_today = today;

    const fleet::EventWindow &events = *in.live.events;
    // Sorting pointers avoids copying the events; they point into the window that m_events keeps
    // alive.
    std::vector<const protocol::HostEvent *> sorted;
    sorted.reserve(events.size());
    for (const protocol::HostEvent &e : events)
        sorted.push_back(&e);
    // Newest first; equal times keep the order in which they are held.
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const protocol::HostEvent *a, const protocol::HostEvent *b) { return a->ts > b->ts; });

    std::vector<RowsModel::Row> rows;
    rows.reserve(sorted.size() + 8);
    QDate lastDay;
    for (const protocol::HostEvent *e : sorted) {
        const QDate day = localDate(e->ts, local);
        // lastDay starts out invalid, so the first event opens a heading. An event whose own date
        // is invalid gets a heading each time, since it cannot be grouped.
        if (!day.isValid() || day != lastDay) {
            lastDay = day;
            // This key is provisional: rows.size() only keeps it distinct, and the loop further
            // down replaces it. Only the "day:" prefix matters until then.
            rows.push_back({QStringLiteral("day:") + day.toString(Qt::ISODate) + QString::number(rows.size()),
                            {QStringLiteral("day"), dayHeading(e->ts, in.now, local), QVariant(), QString(), QString(),
                             QString(), QVariantList()}});
        }
        QVariantList diff;
        if (e->diff)
            for (const auto &line : *e->diff) {
                const QString text = qs(line);
                diff << QVariantMap{{QStringLiteral("text"), text}, {QStringLiteral("tone"), diffTone(text)}};
            }
        rows.push_back({QStringLiteral("ev:") + QString::number(e->id),
                        {QStringLiteral("event"), QString(), eventColor(e->kind, e->severity),
                         fleet::formatClock(e->ts, local) + QStringLiteral(" \u00b7 ") + eventKindLabel(e->kind),
                         qs(e->title), e->detail ? qs(*e->detail) : QString(), diff}});
    }
    // Day rows are keyed by their place so that a day keeps its row while events arrive.
    int dayIndex = 0;
    // With events from today and yesterday the keys become "day:0Today" and "day:1Yesterday";
    // values[1] is the heading. Event keys start with "ev:" and are left as they are.
    for (RowsModel::Row &r : rows)
        if (r.key.startsWith(QLatin1String("day:")))
            r.key = QStringLiteral("day:%1").arg(dayIndex++) + r.values[1].toString();
    m_rows->setRows(std::move(rows));

    const QString count = QStringLiteral("%1 events").arg(events.size());
    const QString empty = events.empty() ? QStringLiteral("Nothing recorded yet.") : QString();
    // The signal covers only these two texts, so it stays quiet when the rows change but the count
    // does not.
    if (count != m_countText || empty != m_emptyText) {
        m_countText = count;
        m_emptyText = empty;
        Q_EMIT changed();
    }
}

} // namespace ph::views
