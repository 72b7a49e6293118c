/*
 * Holds what is known about one server as a value and computes the next value from each agent
 * message, link change or request outcome. The larger parts sit behind shared pointers to const
 * data, so an update builds a new part and swaps the pointer while older copies keep what they
 * had. A value should start from create(), because the message handling dereferences the parts set
 * there without checking them. Since untouched parts keep their pointers, sameValue() can detect
 * change by comparing pointers instead of contents.
 */
#include "fleet/LiveServer.h"

#include "protocol/AgentMessage.h"

#include <algorithm>
#include <cmath>
#include <type_traits>
#include <utility>
#include <variant>

namespace ph::fleet {

namespace {

// One empty instance of each part that starts empty, shared by every server: a fleet of
// thousands of servers that never sent events holds one empty event list, not thousands.
template <class T> const std::shared_ptr<const T> &emptyPart()
{
    // One instance exists per type `T`, and C++ guarantees its initialization is thread-safe.
    static const std::shared_ptr<const T> empty = std::make_shared<const T>();
    return empty;
}

template <class T> std::shared_ptr<const std::decay_t<T>> share(T &&value)
{
    // An rvalue is moved in and an lvalue is copied. The result is const, so a part can be
    // replaced later but not edited through the pointer.
    return std::make_shared<const std::decay_t<T>>(std::forward<T>(value));
}

ServerAccess accessOf(const LiveServer &live)
{
    // Returns a copy to edit and share again, so changing one field carries the others over.
    // Before any access data arrives it starts from defaults.
    return live.access ? *live.access : ServerAccess{};
}

void recordOutcome(LiveServer &live, std::string id, std::optional<std::string> error)
{
    // Keep the newest kMaxReplies − 1 entries, then set the new one: the oldest leave first and
    // an id already present keeps its place.
    const Replies &old = *live.replies;
    // Room for the new entry is made before the search, so a full list gives up its oldest entry
    // even when `id` turns out to be present already.
    const std::size_t keep = std::min(old.size(), kMaxReplies - 1);
    Replies next(old.end() - std::ptrdiff_t(keep), old.end());
    auto same = std::find_if(next.begin(), next.end(), [&](const RequestOutcome &r) { return r.id == id; });
    if (same != next.end())
        same->error = std::move(error);
    else
        next.push_back(RequestOutcome{std::move(id), std::move(error)});
    live.replies = share(std::move(next));
}

// ---- latency histories ---------------------------------------------------------------------

template <class Target> std::string latencyKey(const Target &t)
{
    // Builds "kind|host|port". Without a port the key still ends in the bar, so the same host with
    // and without a port gives two different keys.
    std::string key = t.kind;
    key += '|';
    key += t.host;
    key += '|';
    if (t.port)
        key += std::to_string(*t.port);
    return key;
}

// Moves history `h` on by the result carried in `r`: the window slides so that the result's slot
// is inside it, and the result is written there unless it failed or is older than the window.
template <class History, class Target> History advanceHistory(History h, const Target &r)
{
    const int64_t n = int64_t(h.avgMs.size());
    // A step of zero would divide by zero below, and lists of unequal length could not be indexed
    // together, so such a history comes back unchanged.
    if (h.stepMs <= 0 || n == 0 || int64_t(h.lossPct.size()) != n)
        return h; // nothing to align with; validated records never get here
    const int64_t delta = r.ts - h.startTs;
    // floor division: results before the window give negative slots
    int64_t slot = delta / h.stepMs;
    // Division truncates toward zero, so with a step of 60,000 a delta of -1 gives slot 0 and a
    // nonzero remainder; the decrement turns that into -1, outside the window.
    if (delta % h.stepMs != 0 && delta < 0)
        --slot;
    // With 60 slots, a step of 60,000 and a result 3,660,000 after the start, the slot is 61 and
    // the shift 2. Two old slots leave, the start moves by 120,000 and the result lands at index
    // 59.
    const int64_t shift = std::max<int64_t>(0, slot - (n - 1));
    if (shift > 0) {
        // After a long silence the shift can exceed the window. Erasing stops at `n`, which
        // empties every slot, while the start time still moves by the full shift.
        const int64_t drop = std::min(shift, n);
        h.avgMs.erase(h.avgMs.begin(), h.avgMs.begin() + drop);
        h.lossPct.erase(h.lossPct.begin(), h.lossPct.begin() + drop);
        h.avgMs.resize(std::size_t(n));
        h.lossPct.resize(std::size_t(n));
        h.startTs += shift * h.stepMs;
    }
    const int64_t index = slot - shift;
    // The upper end needs no check, as the shift limits the index to n - 1. A failed result still
    // slides the window but leaves its slot unwritten.
    if (index >= 0 && !r.error) {
        h.lossPct[std::size_t(index)] = r.lossPct;
        // At 100 percent loss no reply came back, so the average is cleared even if the result
        // carries one.
        if (r.lossPct < 100 && r.avgMs)
            h.avgMs[std::size_t(index)] = *r.avgMs;
        else
            h.avgMs[std::size_t(index)] = std::nullopt;
    }
    return h;
}

template <class Message> Message carryLatencyForward(Message next, const Message *previous)
{
    if (!previous)
        return next;
    for (auto &target : next.targets) {
        // A history sent with the message wins over the one held from before.
        if (target.history)
            continue;
        const std::string key = latencyKey(target);
        for (const auto &old : previous->targets) {
            if (old.history && latencyKey(old) == key) {
                // Works on a copy of the old history, since `previous` belongs to a part that
                // other copies of the server may share. A target with no match stays without
                // history.
                target.history = advanceHistory(*old.history, target);
                break;
            }
        }
    }
    return next;
}

// ---- the rule ----------------------------------------------------------------------------

// `type` as the name of an agent message: a name no message carries does not compile, so a
// branch below can never be a typo that silently matches nothing.
template <class M> consteval std::string_view typeOf()
{
    // std::monostate has no kType, so it gets an empty name.
    if constexpr (std::is_same_v<M, std::monostate>)
        return {};
    else
        return M::kType;
}
template <class... Ms> consteval bool carriedBy(std::string_view type, std::variant<Ms...> *)
{
    // The pointer parameter exists only to deduce the variant's types and is never read. The
    // emptiness test keeps an empty name from matching std::monostate.
    return ((!typeOf<Ms>().empty() && typeOf<Ms>() == type) || ...);
}
consteval std::string_view agentType(std::string_view type)
{
    // Reaching a throw during constant evaluation is an error, which is what turns an unknown name
    // into a failed build.
    if (!carriedBy(type, static_cast<protocol::AgentMessageVariant *>(nullptr)))
        throw "no agent message has this type";
    return type;
}

template <class M> void apply(LiveServer &live, M &&m, int64_t now)
{
    // The type is a compile-time constant and the branches use `if constexpr`, so each message
    // type compiles only its own branch and fields of other messages may be named freely.
    constexpr std::string_view type = std::decay_t<M>::kType;
    if constexpr (type == agentType("ready")) {
        live.host = share(std::move(m.host));
        // An `agent.update` message held from before this `ready` no longer applies and is
        // dropped.
        live.update.reset();
        live.lastSeen = now;
        ServerAccess access = accessOf(live);
        // A missing role counts as not a viewer. Devices and pairing code already held stay in the
        // copied access.
        access.viewer = m.role && *m.role == "viewer";
        live.access = share(std::move(access));
    } else if constexpr (type == agentType("devices")) {
        ServerAccess access = accessOf(live);
        access.devices = share(std::move(m.devices));
        live.access = share(std::move(access));
    } else if constexpr (type == agentType("pair.code")) {
        ServerAccess access = accessOf(live);
        access.code = share(std::move(m));
        live.access = share(std::move(access));
    } else if constexpr (type == agentType("sample")) {
        live.lastSeen = now;
        const SampleWindow &recent = *live.recent;
        // The recent window only grows forward in time. A repeated or older sample is not added to
        // it, yet still becomes the current `sample` below.
        if (recent.empty() || recent.back().ts < m.sample.ts)
            live.recent = share(recent.pushed(RecentSample::of(m.sample), kMaxRecentSamples));
        live.sample = share(std::move(m.sample));
    } else if constexpr (type == agentType("processes")) {
        live.processes = share(std::move(m.processes));
    } else if constexpr (type == agentType("events")) {
        EventWindow events = *live.events;
        // Tracks whether anything was really added. If every event was a repeat, the old pointer
        // stays and sameValue() sees no difference in this part.
        bool changed = false;
        for (auto &e : m.events) {
            if (events.any([&](const protocol::HostEvent &x) { return x.id == e.id; }))
                continue;
            // Newer than all held, or the agent's ids started again (a low id, a newer time).
            if (events.empty() || e.id > events.back().id || e.ts > events.back().ts) {
                events = events.pushed(std::move(e), kMaxEvents);
                changed = true;
                continue;
            }
            // An older event arriving late takes its place by id. Appended, it would push out
            // an event that is still wanted, and come back each time it is sent again.
            if (events.size() >= kMaxEvents && e.id < events.front().id)
                continue;
            // With ids 5, 6 and 9 held, a late 7 walks back past 9 and is inserted after 6.
            // Pushing everything again in that order applies the same size limit as the normal
            // path.
            std::vector<protocol::HostEvent> ordered(events.begin(), events.end());
            auto at = ordered.end();
            while (at != ordered.begin() && std::prev(at)->id > e.id)
                --at;
            ordered.insert(at, std::move(e));
            EventWindow rebuilt;
            for (auto &x : ordered)
                rebuilt = rebuilt.pushed(std::move(x), kMaxEvents);
            events = std::move(rebuilt);
            changed = true;
        }
        if (changed)
            live.events = share(std::move(events));
    } else if constexpr (type == agentType("history")) {
        // Copies the map and replaces one range, so the other ranges stay as they were and holders
        // of the old map see no change.
        auto history = std::make_shared<HistoryMap>(*live.history);
        (*history)[m.range] = share(HistoryEntry{m.stepMs, std::move(m.points), now});
        live.history = std::move(history);
    } else if constexpr (type == agentType("logs")) {
        live.logResult = share(std::move(m));
    } else if constexpr (type == agentType("logs.stats")) {
        auto stats = std::make_shared<LogStatsMap>(*live.logStats);
        // The range is copied out first because an assignment evaluates its right side before its
        // left: by the time the key is needed, `m.stats` has been moved from.
        std::string range = m.stats.range;
        (*stats)[std::move(range)] = LogStatsEntry{share(std::move(m.stats)), now};
        live.logStats = std::move(stats);
    } else if constexpr (type == agentType("logs.tail")) {
        // An empty batch returns early to keep the current pointer, so it does not look like a
        // change.
        if (m.lines.empty())
            return;
        TailWindow tail = *live.tail;
        for (auto &line : m.lines)
            tail = tail.pushed(std::move(line), kMaxTailLines);
        live.tail = share(std::move(tail));
    } else if constexpr (type == agentType("containers")) {
        live.containers = share(std::move(m.containers));
    } else if constexpr (type == agentType("security")) {
        live.security = share(std::move(m.security));
    } else if constexpr (type == agentType("network")) {
        live.network = share(std::move(m));
    } else if constexpr (type == agentType("system")) {
        live.system = share(std::move(m));
    } else if constexpr (type == agentType("storage")) {
        live.storage = share(std::move(m));
    } else if constexpr (type == agentType("appstats")) {
        live.appStats = share(std::move(m));
    } else if constexpr (type == agentType("applog")) {
        live.appLog = share(std::move(m));
    } else if constexpr (type == agentType("container.logs")) {
        live.containerLogs = share(std::move(m));
    } else if constexpr (type == agentType("filelogs")) {
        live.fileLogs = share(std::move(m));
    } else if constexpr (type == agentType("filelog.preview")) {
        live.filePreview = share(std::move(m));
    } else if constexpr (type == agentType("agent.update")) {
        live.update = share(std::move(m));
    } else if constexpr (type == agentType("alerts")) {
        live.alerts = share(std::move(m));
    } else if constexpr (type == agentType("checkins")) {
        live.checkins = share(std::move(m));
    } else if constexpr (type == agentType("latency")) {
        // The old message is read before the assignment replaces it, so the raw pointer stays
        // valid for the whole call.
        live.latency = share(carryLatencyForward(std::move(m), live.latency.get()));
    } else if constexpr (type == agentType("services")) {
        ServicesState s;
        s.list = std::move(m.services);
        s.timers = std::move(m.timers);
        // Without a cron part in the message, `s.cron` keeps its default value; the previous one
        // is not carried over.
        if (m.cron)
            s.cron = std::move(*m.cron);
        s.ts = m.ts;
        s.access = std::move(m.access);
        live.services = share(std::move(s));
    } else if constexpr (type == agentType("apps")) {
        live.apps = share(AppsState{std::move(m.apps), m.ts});
    } else if constexpr (type == agentType("du")) {
        live.du = share(std::move(m));
    } else if constexpr (type == agentType("uptime")) {
        // This map is not set by create() and is null until the first answer, unlike the history
        // and log statistics maps, so it needs the check.
        auto uptime = live.uptime ? std::make_shared<UptimeMap>(*live.uptime)
                                  : std::make_shared<UptimeMap>();
        // Copied before `m` is moved as a whole, for the same evaluation-order reason as with the
        // log statistics.
        std::string range = m.range;
        (*uptime)[std::move(range)] = UptimeEntry{share(std::move(m)), now};
        live.uptime = std::move(uptime);
    } else if constexpr (type == agentType("done")) {
        // Success is recorded as an outcome without an error, which sets it apart from a request
        // that has no outcome yet.
        recordOutcome(live, std::move(m.id), std::nullopt);
    } else if constexpr (type == agentType("error")) {
        // An error that names no request has nothing to attach to and changes nothing.
        if (m.id && !m.id->empty())
            recordOutcome(live, std::move(*m.id), std::move(m.message));
    }
    // Anything else (hello, and types this console does not know) changes nothing.
}

} // namespace

std::string_view connectionStateText(ConnectionState state)
{
    switch (state) {
    case ConnectionState::Connecting: return "connecting";
    case ConnectionState::Online: return "online";
    case ConnectionState::Offline: return "offline";
    case ConnectionState::Unauthorized: return "unauthorized";
    case ConnectionState::KeyMismatch: return "key-mismatch";
    }
    // Reached only for a value outside the enumerators. With no default label, compilers can warn
    // when a new state lacks a case.
    return "connecting";
}

std::optional<ConnectionState> connectionStateFromText(std::string_view text)
{
    // Searching through connectionStateText() keeps the spellings in one place. A new state must
    // also be added to this list, or its text will not be recognized.
    for (auto s : {ConnectionState::Connecting, ConnectionState::Online, ConnectionState::Offline,
                   ConnectionState::Unauthorized, ConnectionState::KeyMismatch})
        if (connectionStateText(s) == text)
            return s;
    return std::nullopt;
}

RecentSample RecentSample::of(const protocol::Sample &sample)
{
    RecentSample r;
    r.ts = sample.ts;
    r.cpuPct = sample.cpu.pct;
    r.iowaitPct = sample.cpu.iowaitPct;
    r.stealPct = sample.cpu.stealPct.value_or(0);
    r.load1 = sample.load[0];
    r.memUsedBytes = sample.mem.usedBytes;
    r.rxBps = sample.net.rxBps;
    r.txBps = sample.net.txBps;
    r.readBps = sample.diskIO.readBps;
    r.writeBps = sample.diskIO.writeBps;
    // Pressure data is optional; without it the three fields keep their defaults.
    if (sample.pressure) {
        r.cpuPressurePct = sample.pressure->cpuPct;
        r.memPressurePct = sample.pressure->memPct;
        r.ioPressurePct = sample.pressure->ioPct;
    }
    bool first = true;
    for (const protocol::MountUsage &d : sample.disks) {
        // A mount of size zero counts as 0 percent instead of dividing by zero. With 50 of 200 and
        // 90 of 100 used, the result is 90.
        const double pct = d.totalBytes == 0 ? 0 : double(d.usedBytes) / double(d.totalBytes) * 100;
        if (first || pct > r.fullestDiskPct)
            r.fullestDiskPct = pct;
        first = false;
    }
    return r;
}

LiveServer LiveServer::create(SavedServer server)
{
    LiveServer live;
    live.server = share(std::move(server));
    // These parts begin empty rather than null, because the message handling reads them without a
    // check. Parts not set here remain null until their first message.
    live.recent = emptyPart<SampleWindow>();
    live.processes = emptyPart<std::vector<protocol::ProcessInfo>>();
    live.events = emptyPart<EventWindow>();
    live.history = emptyPart<HistoryMap>();
    live.logStats = emptyPart<LogStatsMap>();
    live.tail = emptyPart<TailWindow>();
    live.replies = emptyPart<Replies>();
    return live;
}

bool hasCapability(const LiveServer &live, std::string_view name)
{
    // The host part arrives with `ready`, so before that every capability is reported as absent.
    if (!live.host || !live.host->capabilities)
        return false;
    const auto &caps = *live.host->capabilities;
    return std::find(caps.begin(), caps.end(), name) != caps.end();
}

const RequestOutcome *findReply(const LiveServer &live, std::string_view id)
{
    if (!live.replies)
        return nullptr;
    // The result points into the shared list, so it is valid only while some copy of the server
    // still holds that list.
    for (const auto &r : *live.replies)
        if (r.id == id)
            return &r;
    return nullptr;
}

LiveServer applyMessage(LiveServer live, protocol::AgentMessage message, int64_t now)
{
    std::visit(
        [&](auto &m) {
            using M = std::decay_t<decltype(m)>;
            // A message that matched no known type holds std::monostate and leaves the server as
            // it came in.
            if constexpr (!std::is_same_v<M, std::monostate>)
                apply(live, std::move(m), now);
        },
        message.value);
    return live;
}

LiveServer withOutcome(const LiveServer &live, std::string id, std::optional<std::string> error)
{
    // The copy shares all its parts with `live`, so it costs pointer copies, and `live` itself is
    // left unchanged.
    LiveServer next = live;
    recordOutcome(next, std::move(id), std::move(error));
    return next;
}

LiveServer withLinkState(const LiveServer &live, ConnectionState state, std::optional<QString> detail)
{
    LiveServer next = live;
    next.state = state;
    next.detail = std::move(detail);
    // Only these two cases touch the flag. Other states keep it, as does going offline after a
    // `ready` has been received.
    if (state == ConnectionState::Online)
        next.unreachedSinceStart = false;
    else if (state == ConnectionState::Offline && !live.host)
        next.unreachedSinceStart = true; // no `ready` since start: it has never been reached
    return next;
}

LiveServer withServer(const LiveServer &live, SavedServer server)
{
    LiveServer next = live;
    next.server = share(std::move(server));
    return next;
}

LiveServer withoutTail(const LiveServer &live)
{
    LiveServer next = live;
    // Points back at the shared empty window rather than null, since the next `logs.tail` message
    // dereferences it.
    next.tail = emptyPart<TailWindow>();
    return next;
}

bool sameValue(const LiveServer &a, const LiveServer &b)
{
    // Shared parts compare by pointer, so two parts with equal contents built separately count as
    // different. State, detail and times compare by value. A new member has to be added here, or
    // its changes go unnoticed.
    return a.server == b.server && a.state == b.state && a.detail == b.detail && a.host == b.host &&
           a.access == b.access && a.lastSeen == b.lastSeen && a.unreachedSinceStart == b.unreachedSinceStart &&
           a.update == b.update && a.sample == b.sample && a.recent == b.recent && a.processes == b.processes &&
           a.events == b.events && a.history == b.history && a.logResult == b.logResult && a.logStats == b.logStats &&
           a.tail == b.tail && a.containers == b.containers && a.security == b.security && a.network == b.network &&
           a.system == b.system && a.storage == b.storage && a.latency == b.latency && a.services == b.services &&
           a.apps == b.apps && a.appStats == b.appStats && a.appLog == b.appLog && a.containerLogs == b.containerLogs &&
           a.du == b.du && a.fileLogs == b.fileLogs && a.filePreview == b.filePreview && a.alerts == b.alerts &&
           a.checkins == b.checkins && a.uptime == b.uptime && a.replies == b.replies;
}

} // namespace ph::fleet
