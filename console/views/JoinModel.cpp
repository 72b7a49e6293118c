/*
 * Takes an invite payload, shows its servers as rows and pairs with them one after another. add()
 * builds a queue of entries, and next() takes one, waits for its pairing result, saves the server
 * and calls itself with the rest. Progress is held in m_state by agent key, so entries with the
 * same key share one state; the button texts, isDone() and the rows are all derived from it.
 * refresh() separately tracks which keys the fleet already has. An unreadable invite leaves
 * m_invite empty, which gives no rows and nothing to add.
 */
#include "views/JoinModel.h"

#include "fleet/Addresses.h"
#include "security/Pairing.h"

namespace ph::views {

// The column order here must match the values that rebuild() pushes for each row.
JoinModel::JoinModel(PairingServices services, const QString &payload, QObject *parent)
    : QObject(parent), m_services(std::move(services)), m_invite(security::readInvite(payload)),
      m_rows(new RowsModel({"name", "detail", "status", "tone", "message"}, {}, this))
{
    refresh();
}

QVariantMap JoinModel::texts()
{
    return {
        {QStringLiteral("heading"), QStringLiteral("Add servers from an invite")},
        {QStringLiteral("intro"),
         QStringLiteral("This device pairs with each server below, and adds only servers whose "
                        "key matches the one in the invite. Invites expire 10 minutes after "
                        "they're made.")},
        {QStringLiteral("damaged"), security::pairing_text::inviteDamaged()},
        {QStringLiteral("label"), QStringLiteral("Join with an invite")},
    };
}

QString JoinModel::identityFailureText()
{
    return QStringLiteral(
        "This device's key could not be opened, so it can't pair. Restart Pulseharbor and try again.");
}

bool JoinModel::inFleet(const QString &agentKey) const { return m_fleetKeys.contains(agentKey); }

// Gives positions in the invite, not keys. An entry tried here stays listed even once its key is
// in the fleet; otherwise a server would vanish from the list on being added and isDone() could
// not see it. With two entries, one of them already in the fleet, the list has one position before
// and after adding.
QList<int> JoinModel::toAdd() const
{
    QList<int> out;
    if (!m_invite)
        return out;
    for (int i = 0; i < m_invite->size(); ++i) {
        const QString key = QString::fromStdString(m_invite->at(i).agentKey);
        if (!inFleet(key) || m_state.contains(key))
            out.append(i);
    }
    return out;
}

bool JoinModel::isDone() const
{
    const QList<int> list = toAdd();
    // Nothing to add is not the same as done; closeText() and actionText() test for the empty list
    // themselves.
    if (list.isEmpty())
        return false;
    for (int i : list)
        if (m_state.value(QString::fromStdString(m_invite->at(i).agentKey)).attempt != Attempt::Added)
            return false;
    return true;
}

QString JoinModel::closeText() const
{
    return isDone() || toAdd().isEmpty() ? QStringLiteral("Close") : QStringLiteral("Cancel");
}

// An empty text means there is nothing to do, and add() relies on that as its guard, so a change
// here also changes when adding is allowed.
QString JoinModel::actionText() const
{
    const QList<int> list = toAdd();
    if (isDone() || list.isEmpty())
        return {};
    if (m_busy)
        return QStringLiteral("Exchanging keys…");
    // Reached only when not busy and not done, so an attempt has been made and some entry is still
    // not added.
    if (!m_state.isEmpty())
        return QStringLiteral("Try the failed ones again");
    return list.size() == 1 ? QStringLiteral("Add 1 server") : QStringLiteral("Add %1 servers").arg(list.size());
}

void JoinModel::refresh()
{
    QSet<QString> keys;
    if (m_services.fleet)
        if (const fleet::FleetList list = m_services.fleet())
            for (const fleet::LiveServer &s : *list)
                keys.insert(s.server->agentKey);
    // Skips the rebuild when the fleet's keys are unchanged. The row count is compared too, so
    // that the first call fills the rows even if the fleet is empty.
    if (keys == m_fleetKeys && m_rows->count() == (m_invite ? m_invite->size() : 0))
        return;
    m_fleetKeys = std::move(keys);
    rebuild();
}

void JoinModel::rebuild()
{
    std::vector<RowsModel::Row> rows;
    if (m_invite) {
        for (const security::InviteEntry &e : *m_invite) {
            const QString key = QString::fromStdString(e.agentKey);
            const QString group = QString::fromStdString(e.group);
            const QString detail = (group.isEmpty() ? fleet::kDefaultGroup : group) + QStringLiteral(" · ") +
                                   fleet::displayAddress(QString::fromStdString(e.address));
            QString status, tone, message;
            // An attempt made here takes precedence over the fleet, so a server just added reads
            // "Added" and not "Already here".
            const auto it = m_state.constFind(key);
            if (it == m_state.cend()) {
                if (inFleet(key)) {
                    status = QStringLiteral("Already here");
                    tone = QStringLiteral("muted");
                }
            } else if (it->attempt == Attempt::Adding) {
                status = QStringLiteral("Pairing…");
                tone = QStringLiteral("muted");
            } else if (it->attempt == Attempt::Added) {
                status = QStringLiteral("Added");
                tone = QStringLiteral("good");
            } else if (it->attempt == Attempt::Failed) {
                status = QStringLiteral("Failed");
                tone = QStringLiteral("critical");
                message = it->message;
            }
            // Two entries may carry the same key; the row key stays unique by position.
            rows.push_back({QString::number(rows.size()) + QLatin1Char(':') + key,
                            {QString::fromStdString(e.name), detail, status, tone, message}});
        }
    }
    m_rows->setRows(std::move(rows));
    Q_EMIT stateChanged();
}

void JoinModel::add()
{
    if (m_busy || !m_invite || actionText().isEmpty())
        return;
    // Set before the identity is fetched, so another add() from here on returns at the guard
    // above.
    m_busy = true;
    m_error.clear();
    const security::IdentityResult identity =
        m_services.identity ? m_services.identity() : security::IdentityResult(ph::fail(QString()));
    // Without an identity or a pairing service no entry is tried, so m_state is untouched and the
    // button keeps its text for another go.
    if (!identity.ok() || !m_services.pairing) {
        m_busy = false;
        m_error = identityFailureText();
        Q_EMIT stateChanged();
        return;
    }
    QList<int> queue;
    // A retry skips what was already added: if one of three entries failed, only that one is
    // queued again.
    for (int i : toAdd())
        if (m_state.value(QString::fromStdString(m_invite->at(i).agentKey)).attempt != Attempt::Added)
            queue.append(i);
    rebuild();
    next(identity.value(), std::move(queue));
}

// The queue is passed by value from step to step, and the same identity serves every entry. An
// empty queue ends the run.
void JoinModel::next(std::shared_ptr<const security::DeviceIdentity> identity, QList<int> queue)
{
    if (queue.isEmpty()) {
        m_busy = false;
        refresh();
        // Needed besides refresh(), which returns without a signal when no key changed, for
        // instance after every pairing failed. The view would then not learn that m_busy is false.
        rebuild();
        return;
    }
    const security::InviteEntry entry = m_invite->at(queue.takeFirst());
    const QString key = QString::fromStdString(entry.agentKey);
    // Replaces an earlier failure and its message before the row is drawn again.
    m_state[key] = {Attempt::Adding, {}};
    rebuild();
    m_services.pairing->joinInviteEntry(
        entry, identity, [](const QString &text) { return fleet::normalizeAddress(text); }, this,
        [this, key, identity, queue](Result<security::JoinedServer> joined) mutable {
            // A pairing error may come without text; the general failure message then stands in,
            // so a failed row always has something to say.
            if (!joined.ok()) {
                m_state[key] = {Attempt::Failed,
                                joined.error().isEmpty() ? security::pairing_text::failed() : joined.error()};
            } else {
                const security::JoinedServer &j = joined.value();
                fleet::SavedServer server{j.id, j.name, j.address, j.agentKey, j.group, double(m_services.clock())};
                server.tlsPin = j.tlsPin;
                // Pairing alone does not count as added: the server must also be saved. A failed
                // save, or no way to save, marks the entry as failed and leaves it open for a
                // retry.
                const Status added = m_services.addServer ? m_services.addServer(server)
                                                          : Status(ph::fail(security::pairing_text::failed()));
                m_state[key] = added.ok()
                                   ? State{Attempt::Added, {}}
                                   : State{Attempt::Failed,
                                           added.error().isEmpty() ? security::pairing_text::failed() : added.error()};
            }
            // Goes on whether this entry succeeded or failed, so one bad server does not stop the
            // rest. The moves need the lambda to be mutable.
            next(std::move(identity), std::move(queue));
        });
}

} // namespace ph::views
