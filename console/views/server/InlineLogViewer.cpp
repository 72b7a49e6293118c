/*
 * Requests the log lines of one source and turns the matching answer into rows, a message and a
 * truncation note for QML. Live values, refreshes and paused typing all take the same path:
 * maybeSend compares the current state with that of the last request and asks again if it differs,
 * then redraw looks for the answer with the latest request id. The order matters, since redraw
 * must see the new id to stop showing the old answer.
 */
#include "views/server/InlineLogViewer.h"

#include "fleet/Fleet.h"
#include "fleet/Format.h"
#include "views/server/LogText.h"
#include "views/server/ServerViewModel.h"

#include <QDateTime>
#include <QVariantMap>

namespace ph::views {

InlineLogViewer::InlineLogViewer(ServerViewModel *frame, Kind kind, QString target, QObject *parent)
    : QObject(parent), m_frame(frame), m_kind(kind), m_target(std::move(target))
{
}

InlineLogViewer::~InlineLogViewer() = default;

QString InlineLogViewer::placeholder() const
{
    return m_kind == Kind::File ? QStringLiteral("Search this file") : QStringLiteral("Search these logs");
}

void InlineLogViewer::setSearch(const QString &text)
{
    // Capped before the comparison, so typing beyond 200 characters changes nothing and starts no
    // new wait.
    const QString capped = text.left(200);
    if (capped == m_search)
        return;
    m_search = capped;
    Q_EMIT searchChanged();
    // Only this callback moves m_sent. Until it runs, a refresh or a live value still works with
    // the previous search text, so half-typed words are not sent.
    m_debounce.restart(m_frame->timers(), [this] {
        m_sent = m_search.trimmed();
        maybeSend();
        redraw();
    });
}

void InlineLogViewer::refresh()
{
    if (!m_online)
        return;
    // The new count no longer equals m_askedRefreshes, which is what makes maybeSend ask again
    // although the search text is the same.
    ++m_refreshes;
    maybeSend();
    redraw();
}

void InlineLogViewer::update(const fleet::LiveServer &live)
{
    m_live = live;
    m_online = live.state == fleet::ConnectionState::Online;
    if (!m_online)
        m_askedOnline = false; // back online asks again
    maybeSend();
    redraw();
}

void InlineLogViewer::maybeSend()
{
    if (!m_live || !m_online)
        return;
    // Live values arrive far more often than anything relevant changes, so this check keeps each
    // of them from becoming a request. For example, after asking with "error" at refresh count 2,
    // further values send nothing until the text, the count or the connection changes.
    if (m_askedOnline && m_askedSent == m_sent && m_askedRefreshes == m_refreshes)
        return;
    m_askedOnline = true;
    m_askedSent = m_sent;
    m_askedRefreshes = m_refreshes;
    fleet::Fleet *fleet = m_frame->fleet();
    if (!fleet)
        return;
    const QString id = m_live->server->id;
    const std::string q = m_sent.toStdString();
    // Each branch keeps just the request id; the answer arrives later inside a live value and is
    // recognised by that id in redraw.
    switch (m_kind) {
    case Kind::File: m_requestId = fleet->readAppLog(id, m_target.toStdString(), q).id; break;
    case Kind::Container: m_requestId = fleet->readContainerLogs(id, m_target.toStdString(), q).id; break;
    case Kind::Unit: {
        protocol::LogFilter filter;
        filter.units = {m_target.toStdString()};
        filter.q = q;
        m_requestId = fleet->queryLogs(id, "24h", filter).id;
        break;
    }
    }
    // Answers are compared by address in redraw. Forgetting the old one means the next answer
    // counts as new even if it lands at the same address.
    m_shownAnswer = nullptr;
}

QVariantList InlineLogViewer::rowsFor(const std::vector<protocol::TextLine> &lines, const fleet::LocalTime &local)
{
    QVariantList out;
    out.reserve(qsizetype(lines.size()));
    for (const protocol::TextLine &l : lines) {
        QString time, tip;
        if (l.ts) {
            time = fleet::formatClock(*l.ts, local);
            tip = QDateTime::fromMSecsSinceEpoch(*l.ts, local.zone).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
        }
        out << QVariantMap{{QStringLiteral("time"), time},
                           {QStringLiteral("tip"), tip},
                           {QStringLiteral("text"), cleanLogText(l.text, 2000)},
                           {QStringLiteral("error"), l.err.value_or(false)}};
    }
    return out;
}

void InlineLogViewer::redraw()
{
    QString message;
    QString truncated;
    const void *answer = nullptr;
    // Declared out here because lines may point to it until the end of the function; journal lines
    // have another type and need converting first.
    std::vector<protocol::TextLine> converted;
    const std::vector<protocol::TextLine> *lines = nullptr;
    bool isTruncated = false;
    // An answer to an earlier request has another id, so it is passed over and the view stays on
    // the reading message until the right one arrives.
    if (m_live && !m_requestId.empty()) {
        switch (m_kind) {
        case Kind::File:
            if (m_live->appLog && m_live->appLog->id == m_requestId) {
                answer = m_live->appLog.get();
                lines = &m_live->appLog->lines;
                isTruncated = m_live->appLog->truncated;
            }
            break;
        case Kind::Container:
            if (m_live->containerLogs && m_live->containerLogs->id == m_requestId) {
                answer = m_live->containerLogs.get();
                lines = &m_live->containerLogs->lines;
                isTruncated = m_live->containerLogs->truncated;
            }
            break;
        case Kind::Unit:
            if (m_live->logResult && m_live->logResult->id == m_requestId) {
                answer = m_live->logResult.get();
                for (const protocol::LogLine &l : m_live->logResult->lines)
                    converted.push_back(protocol::TextLine{l.ts, l.level == "err", l.message});
                lines = &converted;
                isTruncated = m_live->logResult->truncated;
            }
            break;
        }
    }
    // The order sets the priority: being offline hides even an answer that is present, and an
    // empty answer is worded by whether a search was sent.
    if (!m_online)
        message = QStringLiteral("Offline: can't read the logs now.");
    else if (!lines)
        message = QStringLiteral("Reading\u2026");
    else if (lines->empty())
        message = !m_sent.isEmpty()      ? QStringLiteral("No lines match.")
                  : m_kind == Kind::Unit ? QStringLiteral("No lines in the last 24 h.")
                                         : QStringLiteral("No lines yet.");
    if (lines && isTruncated)
        truncated = QStringLiteral("Showing the newest lines%1; older ones are on the server.")
                        .arg(m_sent.isEmpty() ? QString() : QStringLiteral(" that match"));
    // Offline keeps the last lines out of view but not out of memory: they come back unchanged
    // only through a new answer.
    const bool show = m_online && lines;
    bool moved = false;
    if (answer != m_shownAnswer || (!show && !m_lines.isEmpty())) {
        m_lines = show ? rowsFor(*lines, m_frame->localTime()) : QVariantList();
        m_shownAnswer = show ? answer : nullptr;
        moved = true;
    }
    // The note was worked out from the answer alone, so it has to go when the lines are hidden.
    if (!show)
        truncated.clear();
    // The online state counts too, because refreshEnabled has no signal of its own and relies on
    // changed().
    moved = moved || message != m_message || truncated != m_truncated || m_online != m_shownOnline;
    m_message = message;
    m_truncated = truncated;
    m_shownOnline = m_online;
    // Every new value of the server comes through here (a sample a second); the lines' list is
    // handed to QML again only when it changed, so the view keeps its delegates and scroll.
    if (moved)
        Q_EMIT changed();
}

} // namespace ph::views
