/*
 * Keeps three maps by key: questions, pending requests and refusals. A control moves from ask to
 * sent, which trades the question and any old refusal for a pending entry. Later calls to sync
 * look up that entry's request id among the server's replies and end it, keeping the error text if
 * there was one.
 */
#include "views/server/ActionTracker.h"

namespace ph::views {

void ActionTracker::ask(const QString &key, std::string action) { m_asking.insert(key, std::move(action)); }

void ActionTracker::cancel(const QString &key) { m_asking.remove(key); }

std::optional<std::string> ActionTracker::asking(const QString &key) const
{
    const auto it = m_asking.constFind(key);
    return it == m_asking.cend() ? std::nullopt : std::optional<std::string>(*it);
}

void ActionTracker::sent(const QString &key, std::string action, std::string requestId)
{
    m_asking.remove(key);
    m_refusals.remove(key);
    m_pending.insert(key, Pending{std::move(action), std::move(requestId)});
}

std::optional<std::string> ActionTracker::running(const QString &key) const
{
    const auto it = m_pending.constFind(key);
    return it == m_pending.cend() ? std::nullopt : std::optional<std::string>(it->action);
}

std::optional<QString> ActionTracker::refusal(const QString &key) const
{
    // A pending request hides a refusal; sent has removed the old one anyway.
    if (m_pending.contains(key))
        return std::nullopt;
    const auto it = m_refusals.constFind(key);
    return it == m_refusals.cend() ? std::nullopt : std::optional<QString>(*it);
}

bool ActionTracker::sync(const fleet::LiveServer &live)
{
    if (m_pending.isEmpty())
        return false;
    // Comes before the reply lookup: when not online, all pending entries go and no refusal is
    // recorded.
    if (live.state != fleet::ConnectionState::Online) {
        m_pending.clear();
        return true;
    }
    bool changed = false;
    for (auto it = m_pending.begin(); it != m_pending.end();) {
        const fleet::RequestOutcome *outcome = fleet::findReply(live, it->id);
        if (!outcome) {
            ++it;
            continue;
        }
        if (outcome->error)
            m_refusals.insert(it.key(), QString::fromStdString(*outcome->error));
        // erase returns the next entry, so only the branch without a reply advances the iterator.
        it = m_pending.erase(it);
        changed = true;
    }
    return changed;
}

void ActionTracker::clear()
{
    m_pending.clear();
    m_refusals.clear();
    m_asking.clear();
}

} // namespace ph::views
