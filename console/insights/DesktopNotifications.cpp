/*
 * Turns the agents' `events` messages into desktop notifications. onEvents picks the events not
 * handled before, stores the new highest id and collects what is worth announcing in a batch per
 * server; a timer hands the batch to flush, and send passes the texts to the bridge once the
 * permission is settled. The id is stored when events arrive, not when they are shown, so whatever
 * a later step drops is not announced again. Timer and bridge callbacks hold a weak reference to
 * m_self and do nothing once the object is gone.
 */
#include "insights/DesktopNotifications.h"

#include "insights/Derivations.h"
#include "insights/TextHelpers.h"
#include "platform/ShellBridge.h"
#include "protocol/AgentMessage.h"

#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>

namespace ph::insights {

Q_LOGGING_CATEGORY(lcInsights, "pulseharbor.insights")

using protocol::HostEvent;

// m_clock is taken from m_timers, which is declared before it and so is already set. m_self holds
// a plain pointer to this; once the object is destroyed, a callback's lock() yields null.
DesktopNotifications::DesktopNotifications(Options options)
    : m_options(options), m_timers(options.timers ? options.timers : &QtTimers::instance()), m_clock(m_timers->clock()),
      m_self(std::make_shared<DesktopNotifications *>(this))
{
}

DesktopNotifications::~DesktopNotifications()
{
    // Waiting batches are dropped, not sent.
    for (const Batch &b : std::as_const(m_batches))
        m_timers->cancel(b.timer);
}

// ---- the switch ------------------------------------------------------------------------------

bool DesktopNotifications::notificationsEnabled() const
{
    if (!m_options.store)
        return true;
    const auto v = m_options.store->value(kNotificationsKey);
    // A failed read and an absent value both leave notifications on.
    return !(v.ok() && v.value() && *v.value() == "off");
}

Status DesktopNotifications::setNotificationsEnabled(bool on)
{
    if (!m_options.store)
        return fail(QStringLiteral("No device store."));
    return m_options.store->setValue(kNotificationsKey, on ? QByteArrayLiteral("on") : QByteArrayLiteral("off"));
}

// ---- handled ids -----------------------------------------------------------------------------

namespace {

// 4 MiB (4,194,304 bytes), checked before parsing; a value of exactly this size is still read.
constexpr qsizetype kMaxNotifiedBytes = 4 << 20;

// The stored object; an empty one when absent or not an object. Nothing when it cannot be read.
std::optional<QJsonObject> readNotified(const fleet::DeviceStore &store)
{
    const auto v = store.value(kNotifiedKey);
    if (!v.ok()) {
        qCWarning(lcInsights) << "pulseharbor: can't read handled events:" << v.error();
        return std::nullopt;
    }
    if (!v.value())
        return QJsonObject();
    if (v.value()->size() > kMaxNotifiedBytes) {
        qCWarning(lcInsights) << "pulseharbor: the handled events are too large to read";
        return std::nullopt;
    }
    // Text that does not parse gives an empty object rather than nothing, so the next storeId may
    // replace it. Nothing is returned only where the stored value must be left as it is.
    const QJsonDocument doc = QJsonDocument::fromJson(*v.value());
    return doc.isObject() ? doc.object() : QJsonObject();
}

} // namespace

// Dereferences the store unchecked: storedId and storeId test it before they call.
const QJsonObject *DesktopNotifications::notified() const
{
    // Read once and kept: every `events` message of every server consults it. A read that
    // failed is tried again next time, and nothing is written over what could not be read.
    if (!m_notified) {
        if (auto object = readNotified(*m_options.store))
            m_notified = std::move(*object);
    }
    return m_notified ? &*m_notified : nullptr;
}

// 0 means no id is known for this server, which onEvents takes as a quiet start. Nothing means the
// ids could not be read, and onEvents then skips storing.
std::optional<int64_t> DesktopNotifications::storedId(const QString &serverId) const
{
    if (!m_options.store)
        return 0;
    const QJsonObject *object = notified();
    if (!object)
        return std::nullopt;
    const QJsonValue v = object->value(serverId);
    return v.isDouble() ? v.toInteger(0) : 0;
}

void DesktopNotifications::storeId(const QString &serverId, int64_t id)
{
    if (!m_options.store)
        return;
    const QJsonObject *object = notified();
    if (!object)
        return;
    const QJsonValue old = object->value(serverId);
    if (old.isDouble() && old.toInteger(-1) == id)
        return; // unchanged: nothing to write
    // The change goes into a copy that replaces m_notified only after the write succeeded. After a
    // failed write storedId still returns the old id, so the next `events` message finds a
    // difference and tries again.
    QJsonObject next = *object;
    next.insert(serverId, qint64(id));
    const Status written = m_options.store->setValue(kNotifiedKey, QJsonDocument(next).toJson(QJsonDocument::Compact));
    if (!written.ok()) {
        qCWarning(lcInsights) << "pulseharbor: can't store handled events:" << written.error();
        return;
    }
    m_notified = std::move(next);
}

bool DesktopNotifications::wasAsked() const
{
    if (!m_options.store)
        return false;
    const auto v = m_options.store->value(kNotificationsAskedKey);
    return v.ok() && v.value() && *v.value() == "1";
}

// ---- messages --------------------------------------------------------------------------------

void DesktopNotifications::onAgentMessage(const fleet::LiveServer &live, const protocol::AgentMessage &message)
{
    // The bridge is tested here alone; send and settlePermission are reached only through this
    // method and use it unchecked.
    if (!m_options.bridge || !live.server)
        return;
    if (message.as<protocol::ReadyMessage>()) {
        // The next `events` message is the first after connecting again.
        m_watches.remove(live.server->id);
        return;
    }
    if (const auto *events = message.as<protocol::EventsMessage>())
        onEvents(live, events->events);
}

void DesktopNotifications::onEvents(const fleet::LiveServer &live, const std::vector<HostEvent> &events)
{
    const QString &id = live.server->id;
    const std::optional<int64_t> stored = storedId(id);
    const int64_t storedLast = stored.value_or(0);
    const auto known = m_watches.constFind(id);
    // A watch already in memory wins over the stored id, so a failed write does not make events
    // fresh twice within one connection.
    Watch watch = known != m_watches.cend() ? *known : Watch{storedLast, false};
    const int64_t at = now();

    std::vector<const HostEvent *> fresh;
    if (!watch.primed) {
        int64_t highest = 0;
        for (const HostEvent &e : events) {
            // With last = 40, event 41 from two hours ago and event 42 from ten minutes ago, only
            // 42 is fresh, and last becomes 42.
            highest = std::max(highest, e.id);
            // A device that never handled this server's events starts quietly.
            if (watch.last != 0 && e.id > watch.last && at - e.ts < kFirstMessageWindowMs)
                fresh.push_back(&e);
        }
        // Lower than before when the agent's ids started again.
        watch.last = highest;
    } else {
        int64_t highest = watch.last;
        for (const HostEvent &e : events) {
            // Compared with watch.last, not with the running highest, so the order within a
            // message does not matter: after 10, the ids 12 and 11 are both fresh.
            if (e.id > watch.last) {
                fresh.push_back(&e);
                highest = std::max(highest, e.id);
            }
        }
        watch.last = highest;
    }
    watch.primed = true;
    m_watches.insert(id, watch);
    // Must come before the returns below, or events that arrive while notifications are off or
    // alerts are paused would be announced later.
    if (stored && watch.last != storedLast)
        storeId(id, watch.last);

    if (!notificationsEnabled() || alertsPausedUntil(live, at))
        return;
    std::vector<HostEvent> announce;
    for (const HostEvent *e : fresh)
        if (e->severity != "info")
            announce.push_back(*e);
    if (announce.empty())
        return;

    auto batch = m_batches.find(id);
    if (batch != m_batches.end()) {
        // Joins the running timer without restarting it, so a steady stream of events cannot delay
        // the batch beyond 3 s after its first event.
        batch->events.insert(batch->events.end(), announce.begin(), announce.end());
        return;
    }
    Batch b;
    b.serverName = live.server->name;
    b.events = std::move(announce);
    std::weak_ptr<DesktopNotifications *> self = m_self;
    // `id` refers into the live state, but the capture copies the string, so the timer does not
    // depend on `live`.
    b.timer = m_timers->start(kNotificationBatchMs, [self, id] {
        if (const auto alive = self.lock())
            (*alive)->flush(id);
    });
    m_batches.insert(id, std::move(b));
}

void DesktopNotifications::flush(const QString &serverId)
{
    const auto it = m_batches.find(serverId);
    if (it == m_batches.end())
        return;
    // Taken out of the hash before anything is sent, so events arriving from now on open a new
    // batch with its own timer.
    const Batch batch = std::move(*it);
    m_batches.erase(it);
    // Tested again because the switch may have been turned off during the 3 s.
    if (!notificationsEnabled())
        return;
    std::vector<Pending> out;
    // Three events give three notifications; four give a single one with the count and no body.
    if (batch.events.size() > kMaxSeparateNotifications) {
        out.push_back({QStringLiteral("%1: %2 new events").arg(batch.serverName, QString::number(batch.events.size())),
                       QString()});
    } else {
        for (const HostEvent &e : batch.events)
            out.push_back({QStringLiteral("%1: %2").arg(batch.serverName, qs(e.title)),
                           e.detail ? qs(*e.detail).trimmed() : QString()});
    }
    send(std::move(out));
}

// ---- sending ---------------------------------------------------------------------------------

void DesktopNotifications::send(std::vector<Pending> notifications)
{
    if (notifications.empty())
        return;
    std::weak_ptr<DesktopNotifications *> self = m_self;
    settlePermission([self, notifications = std::move(notifications)](bool granted) {
        const auto alive = self.lock();
        if (!alive || !granted)
            return;
        for (const Pending &n : notifications)
            (*alive)->m_options.bridge->notify(n.title, n.body);
    });
}

void DesktopNotifications::settlePermission(std::function<void(bool)> done)
{
    // Queued before the test below, so a send during a running check gets that check's answer
    // instead of starting another.
    m_waiting.push_back(std::move(done));
    if (m_checking)
        return;
    m_checking = true;
    std::weak_ptr<DesktopNotifications *> self = m_self;
    m_options.bridge->isNotificationPermissionGranted([self](bool granted) {
        const auto alive = self.lock();
        if (!alive)
            return;
        DesktopNotifications *me = *alive;
        if (granted || me->wasAsked()) {
            me->permissionSettled(granted);
            return;
        }
        // Asked once per device, ever: a refusal or a dismissed request is final here.
        if (me->m_options.store) {
            // Stored before the request is made, so closing the console with the request
            // unanswered still counts as asked. If storing fails, the request goes ahead.
            const Status flagged = me->m_options.store->setValue(kNotificationsAskedKey, QByteArrayLiteral("1"));
            if (!flagged.ok())
                qCWarning(lcInsights) << "pulseharbor: can't store the permission request:" << flagged.error();
        }
        me->m_options.bridge->requestNotificationPermission([self](const QString &answer) {
            if (const auto still = self.lock())
                (*still)->permissionSettled(answer == QLatin1String("granted"));
        });
    });
}

void DesktopNotifications::permissionSettled(bool granted)
{
    // The flag is cleared and the list moved out before the callbacks run; one that calls
    // settlePermission again then starts a new check and does not change the list being walked.
    m_checking = false;
    auto waiting = std::move(m_waiting);
    m_waiting.clear();
    for (auto &done : waiting)
        done(granted);
}

} // namespace ph::insights
