/*
 * Runs the invite dialog as a two-step state machine on m_asking. While it is false, refresh()
 * rebuilds the server rows from the fleet; create() then sends one request per chosen server and
 * sets it, after which refresh() goes to work(), which judges the answers. A timer that rearms
 * itself repeats this every second, both to notice late servers and to move the countdown. again()
 * stops the timer and returns to the rows, with the ticks kept.
 */
#include "views/InviteModel.h"

#include "security/Pairing.h"

#include <cmath>
#include <limits>

namespace ph::views {

namespace {

// Indexed by m_role, so the order must match roleLabels(); setRole() clamps to 0…1, which keeps
// the index in range.
const char *const kRoles[] = {"admin", "viewer"};

// The pointer leads into the list, so it may be used only while the caller holds that list. A null
// list gives nullptr, like an unknown id.
const fleet::LiveServer *findServer(const fleet::FleetList &list, const QString &id)
{
    if (!list)
        return nullptr;
    for (const fleet::LiveServer &s : *list)
        if (s.server->id == id)
            return &s;
    return nullptr;
}

} // namespace

// The first reason that applies wins: an offline server with an old agent says "offline". A server
// with no access details yet is not taken for view only.
QString inviteBlocker(const fleet::LiveServer &live)
{
    if (live.state != fleet::ConnectionState::Online)
        return QStringLiteral("offline");
    if (!fleet::hasCapability(live, "devices"))
        return QStringLiteral("update the agent");
    if (live.access && live.access->viewer)
        return QStringLiteral("view only");
    return {};
}

// The column order here must match the values that rebuildRows() pushes for each row.
InviteModel::InviteModel(InviteServices services, QObject *parent)
    : QObject(parent), m_services(std::move(services)),
      m_rows(new RowsModel({"serverId", "name", "side", "able", "chosen"}, {}, this))
{
    refresh();
}

InviteModel::~InviteModel()
{
    // The timer's callback captures this, so it must not fire once the model is gone. The timers
    // themselves are not owned and have to outlive the model.
    if (m_services.timers)
        m_services.timers->cancel(m_timer);
}

void InviteModel::setRole(int role)
{
    role = std::clamp(role, 0, 1);
    if (role == m_role)
        return;
    m_role = role;
    Q_EMIT roleChanged();
}

QStringList InviteModel::roleLabels() { return {QStringLiteral("Full access"), QStringLiteral("View only")}; }

QString InviteModel::roleDescription() const
{
    return m_role == 0 ? QStringLiteral("Can do everything this device can, including inviting and revoking devices.")
                       : QStringLiteral("Sees everything, but can't change anything: no container actions, Docker "
                                        "access, alert rules, log files, updates or invites.");
}

QVariantMap InviteModel::texts()
{
    return {
        {QStringLiteral("heading"), QStringLiteral("Invite a device")},
        {QStringLiteral("intro"),
         QStringLiteral("Another device of yours, or a teammate's, gets these servers in one go. "
                        "Each server makes a pairing code valid for 10 minutes, replacing any "
                        "code waiting from")},
        {QStringLiteral("agentPair"), QStringLiteral("pulseharbor-agent pair")},
        {QStringLiteral("access"), QStringLiteral("Access")},
        {QStringLiteral("servers"), QStringLiteral("Servers")},
        {QStringLiteral("noServers"), QStringLiteral("No servers yet.")},
        {QStringLiteral("cancel"), QStringLiteral("Cancel")},
        {QStringLiteral("create"), QStringLiteral("Create invite")},
        {QStringLiteral("asking"), QStringLiteral("Asking each server for a code…")},
        {QStringLiteral("expired"), QStringLiteral("This invite expired. Make a new one.")},
        {QStringLiteral("warning"),
         QStringLiteral("Anyone with this link can pair with these servers until it expires. "
                        "Send it only to the device you mean to add.")},
        {QStringLiteral("noCodes"), QStringLiteral("No server gave a code, so there's nothing to share.")},
        {QStringLiteral("again"), QStringLiteral("Make a new invite")},
        {QStringLiteral("close"), QStringLiteral("Close")},
        {QStringLiteral("qrName"), QStringLiteral("Invite link as a QR code")},
    };
}

// Seconds are padded to two digits: 65 gives 65 / 60 = 1 and 65 % 60 = 5, so "1:05". Negative
// input counts as 0 and gives "0:00".
QString InviteModel::countdown(int seconds)
{
    seconds = std::max(0, seconds);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QLatin1Char('0'));
}

bool InviteModel::canCreate() const
{
    for (int i = 0; i < m_rows->count(); ++i)
        if (m_rows->value(i, "chosen").toBool())
            return true;
    return false;
}

QString InviteModel::step() const
{
    if (!m_asking)
        return QStringLiteral("choose");
    return m_pending ? QStringLiteral("asking") : QStringLiteral("ready");
}

QString InviteModel::shareText() const
{
    if (m_link.isEmpty())
        return {};
    QString s = m_codes == 1 ? QStringLiteral("1 server") : QStringLiteral("%1 servers").arg(m_codes);
    // Uses the role the codes were requested with, since setRole() can still change m_role
    // afterwards.
    s += QStringLiteral(" with ") + (m_askedRole == 0 ? QStringLiteral("full") : QStringLiteral("view-only")) +
         QStringLiteral(" access. Open the link on the new device") +
         (m_services.shellMode ? QStringLiteral(" (paste it into Add server)") : QStringLiteral(" or scan the code")) +
         QStringLiteral(". Expires in ") + countdown(m_secondsLeft) + QStringLiteral(".");
    return s;
}

void InviteModel::refresh()
{
    const fleet::FleetList list = m_services.fleet ? m_services.fleet() : fleet::FleetList();
    // While asking, the rows stand still; again() brings them up to date.
    if (m_asking)
        work(list);
    else
        rebuildRows(list);
}

void InviteModel::rebuildRows(const fleet::FleetList &list)
{
    std::vector<RowsModel::Row> rows;
    if (list) {
        rows.reserve(list->size());
        for (const fleet::LiveServer &s : *list) {
            const QString &id = s.server->id;
            const QString blocker = inviteBlocker(s);
            const bool able = blocker.isEmpty();
            // A server is ticked the first time it is able, unless the user unticked it. The id
            // stays in m_chosen when the server later drops out, so its tick comes back with it;
            // meanwhile the row shows it as not chosen.
            if (able && !m_unchosen.contains(id))
                m_chosen.insert(id);
            rows.push_back(
                {id, {id, s.server->name, able ? s.server->group : blocker, able, able && m_chosen.contains(id)}});
        }
    }
    // canCreate() reads the rows, so both values have to be taken before setRows() replaces them.
    const bool before = canCreate();
    const int countBefore = m_rows->count();
    m_rows->setRows(std::move(rows));
    if (before != canCreate() || countBefore != m_rows->count())
        Q_EMIT serversChanged();
}

void InviteModel::toggle(const QString &id)
{
    if (m_asking)
        return;
    const int at = m_rows->indexOf(id);
    if (at < 0 || !m_rows->value(at, "able").toBool())
        return;
    // An id moves between the two sets and is never left in both. Removing it from m_chosen alone
    // would not last, as the refresh below would tick it again.
    if (m_chosen.contains(id)) {
        m_chosen.remove(id);
        m_unchosen.insert(id);
    } else {
        m_chosen.insert(id);
        m_unchosen.remove(id);
    }
    refresh();
    Q_EMIT serversChanged();
}

void InviteModel::create()
{
    if (m_asking || !m_services.requestCode || !m_services.timers)
        return;
    const fleet::FleetList list = m_services.fleet ? m_services.fleet() : fleet::FleetList();
    m_asked.clear();
    if (list) {
        for (const fleet::LiveServer &s : *list) {
            // A server that lost its link since it was chosen is skipped.
            if (!m_chosen.contains(s.server->id) || !canIssueInvites(s))
                continue;
            // The returned request id is kept because work() accepts only a code or reply that
            // carries it.
            m_asked.push_back({s.server->id, m_services.requestCode(s.server->id, kRoles[m_role])});
        }
    }
    // With nobody asked the dialog stays on the first step and no timer starts.
    if (m_asked.empty())
        return;
    m_asking = true;
    // Frozen for this round, so that the share text describes the codes really asked for.
    m_askedRole = m_role;
    m_askedAt = m_services.timers->clock()();
    // Must run before the signal: step() reads "ready" when m_asking is set and m_pending is not.
    work(list);
    // Sent regardless of what work() found, as it signals only when its own results differ. After
    // a round given up while pending, m_pending may still be true, and the step change would go
    // unnoticed.
    Q_EMIT resultChanged();
    scheduleSecond();
}

void InviteModel::again()
{
    if (!m_asking)
        return;
    m_services.timers->cancel(m_timer);
    m_timer = 0;
    // Has to be cleared before refresh(), which would otherwise call work() and leave the rows as
    // they were.
    m_asking = false;
    m_asked.clear();
    m_failures.clear();
    m_link.clear();
    m_codes = 0;
    m_secondsLeft = 0;
    refresh();
    Q_EMIT resultChanged();
}

// Each firing starts the next one. This goes on after the codes have arrived, because the
// countdown is recomputed by the same refresh.
void InviteModel::scheduleSecond()
{
    m_timer = m_services.timers->start(1000, [this] {
        m_timer = 0;
        refresh();
        scheduleSecond();
    });
}

// Judges every asked server afresh from the given list, so the results follow the fleet's current
// state. For each server a matching code comes first, then an error reply, then the deadline.
void InviteModel::work(const fleet::FleetList &list)
{
    const int64_t now = m_services.timers->clock()();
    bool pending = false;
    QStringList failures;
    QList<security::InviteEntry> entries;
    int64_t earliest = std::numeric_limits<int64_t>::max();
    for (const Asked &a : m_asked) {
        const fleet::LiveServer *s = findServer(list, a.id);
        if (!s)
            continue; // no longer in the fleet
        const auto &code = s->access ? s->access->code : nullptr;
        // A code left from another request has a different id and must not end up in this invite.
        if (code && code->id == a.requestId) {
            entries.append({s->server->address.toStdString(), s->server->agentKey.toStdString(),
                            s->server->name.toStdString(), s->server->group.toStdString(), code->code});
            earliest = std::min(earliest, code->expires);
            continue;
        }
        const fleet::RequestOutcome *reply = fleet::findReply(*s, a.requestId);
        if (reply && reply->error) {
            // The test is strict: at exactly 15,000 ms a server is still pending, at 15,001 ms it
            // has failed.
            failures.append(s->server->name + QStringLiteral(": ") + QString::fromStdString(*reply->error));
        } else if (now - m_askedAt > kAnswerDeadlineMs) {
            // A `done` without a code counts as no answer.
            failures.append(s->server->name + QStringLiteral(": No answer from the server."));
        } else {
            pending = true;
        }
    }
    QString link;
    int left = 0;
    // One link carries all the codes, so it waits until no server is pending. Servers that failed
    // are simply not in it.
    if (!pending && !entries.isEmpty()) {
        link = QStringLiteral("#/invite?d=") + security::encodeInvite(entries);
        if (!m_services.shellMode)
            link.prepend(m_services.pageAddress);
        // The link is only as good as its first code to expire. Rounded to the nearest second:
        // 1,600 ms left shows 2, and 400 ms shows 0, which already counts as expired.
        left = int(std::max<int64_t>(0, std::llround(double(earliest - now) / 1000.0)));
    }
    // Compared before the members are overwritten, so a pass that finds nothing new sends no
    // signal.
    const bool changed = pending != m_pending || failures != m_failures || link != m_link || left != m_secondsLeft ||
                         m_codes != entries.size();
    m_pending = pending;
    m_failures = pending ? QStringList() : failures;
    m_link = link;
    m_codes = int(entries.size());
    m_secondsLeft = left;
    if (changed)
        Q_EMIT resultChanged();
}

} // namespace ph::views
