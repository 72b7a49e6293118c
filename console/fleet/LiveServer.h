#pragma once
// Everything the console knows about one server at a moment, as an immutable value.
//
// Every part of a LiveServer sits behind a std::shared_ptr<const T>. The update rule never changes
// a value in place: it returns a new LiveServer that shares every part the message did not touch,
// so views and memoised derivations tell what changed by comparing pointers
// (`a.events == b.events`). Parts that start empty point at one shared empty instance and are
// never null; parts that start absent are null until their first message.

#include "fleet/SavedServer.h"
#include "protocol/AgentRecords.h"

#include <QString>

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ph::protocol {
struct AgentMessage;
} // namespace ph::protocol

namespace ph::fleet {

// ---- rolling window --------------------------------------------------------------------------

// An immutable sequence of at most a few hundred elements to which new values are appended at
// the end while the oldest fall off the front, at a cost that does not depend on the length.
//
// Elements live in fixed-capacity chunks shared between successive windows. A window sees only
// its own [offset, offset + size) range, so appending to the tip chunk in place is invisible to
// every window that already exists; only a window that is not the tip (an older value extended a
// second time) copies its last chunk. Chunks are reserved up front and never reallocate, so an
// element's address is stable for as long as any window holds its chunk.
//
// Single-threaded by design, like the rest of the console's live state.
template <class T, std::size_t ChunkSize = 16> class RollingWindow {
    struct Chunk {
        std::vector<T> items;
        Chunk() { items.reserve(ChunkSize); }
    };
    using Directory = std::vector<std::shared_ptr<Chunk>>;

public:
    class const_iterator {
    public:
        using iterator_category = std::random_access_iterator_tag;
        using value_type = T;
        using difference_type = std::ptrdiff_t;
        using pointer = const T *;
        using reference = const T &;

        const_iterator() = default;
        reference operator*() const { return (*m_window)[m_index]; }
        pointer operator->() const { return &(*m_window)[m_index]; }
        reference operator[](difference_type n) const { return (*m_window)[m_index + n]; }
        const_iterator &operator++() { ++m_index; return *this; }
        const_iterator operator++(int) { auto c = *this; ++m_index; return c; }
        const_iterator &operator--() { --m_index; return *this; }
        const_iterator operator--(int) { auto c = *this; --m_index; return c; }
        const_iterator &operator+=(difference_type n) { m_index += n; return *this; }
        const_iterator &operator-=(difference_type n) { m_index -= n; return *this; }
        friend const_iterator operator+(const_iterator i, difference_type n) { return i += n; }
        friend const_iterator operator+(difference_type n, const_iterator i) { return i += n; }
        friend const_iterator operator-(const_iterator i, difference_type n) { return i -= n; }
        friend difference_type operator-(const const_iterator &a, const const_iterator &b)
        {
            return difference_type(a.m_index) - difference_type(b.m_index);
        }
        friend bool operator==(const const_iterator &a, const const_iterator &b)
        {
            return a.m_index == b.m_index;
        }
        friend auto operator<=>(const const_iterator &a, const const_iterator &b)
        {
            return a.m_index <=> b.m_index;
        }

    private:
        friend class RollingWindow;
        const_iterator(const RollingWindow *w, std::size_t i) : m_window(w), m_index(i) {}
        const RollingWindow *m_window = nullptr;
        std::size_t m_index = 0;
    };
    using const_reverse_iterator = std::reverse_iterator<const_iterator>;
    using value_type = T;

    RollingWindow() = default;

    std::size_t size() const { return m_size; }
    bool empty() const { return m_size == 0; }
    const T &operator[](std::size_t i) const
    {
        assert(i < m_size);
        const std::size_t p = m_offset + i;
        return (*m_chunks)[p / ChunkSize]->items[p % ChunkSize];
    }
    const T &front() const { return (*this)[0]; }
    const T &back() const { return (*this)[m_size - 1]; }
    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, m_size}; }
    const_reverse_iterator rbegin() const { return const_reverse_iterator(end()); }
    const_reverse_iterator rend() const { return const_reverse_iterator(begin()); }

    // A pointer to the last element that keeps its chunk alive; null when empty.
    std::shared_ptr<const T> backShared() const
    {
        if (empty())
            return {};
        const std::size_t p = m_offset + m_size - 1;
        const auto &chunk = (*m_chunks)[p / ChunkSize];
        return std::shared_ptr<const T>(chunk, &chunk->items[p % ChunkSize]);
    }

    // This window's elements followed by `value`, keeping only the last `cap` (cap ≥ 1).
    RollingWindow pushed(T value, std::size_t cap) const
    {
        RollingWindow next = *this;
        const std::size_t end = m_offset + m_size;
        const std::size_t slot = end % ChunkSize;
        std::shared_ptr<Directory> copied;
        auto ownDirectory = [&]() -> Directory & {
            if (!copied) {
                copied = m_chunks ? std::make_shared<Directory>(*m_chunks)
                                  : std::make_shared<Directory>();
                next.m_chunks = copied;
            }
            return *copied;
        };
        if (m_size == 0) {
            // Start afresh; nothing of an emptied window is worth keeping.
            copied = std::make_shared<Directory>();
            next.m_chunks = copied;
            next.m_offset = 0;
            copied->push_back(std::make_shared<Chunk>());
            copied->back()->items.push_back(std::move(value));
        } else if (slot == 0) {
            ownDirectory().push_back(std::make_shared<Chunk>());
            copied->back()->items.push_back(std::move(value));
        } else {
            const auto &tip = (*m_chunks)[end / ChunkSize];
            if (tip->items.size() == slot) {
                tip->items.push_back(std::move(value));
            } else {
                // Another value was already appended after ours: branch off with a copy.
                auto own = std::make_shared<Chunk>();
                own->items.assign(tip->items.begin(), tip->items.begin() + slot);
                own->items.push_back(std::move(value));
                Directory &dir = ownDirectory();
                dir.resize(end / ChunkSize + 1);
                dir.back() = std::move(own);
            }
        }
        next.m_size = m_size + 1;
        if (next.m_size > cap) {
            next.m_offset += next.m_size - cap;
            next.m_size = cap;
        }
        if (next.m_offset >= ChunkSize) {
            const std::size_t drop = next.m_offset / ChunkSize;
            Directory &dir = ownDirectory();
            dir.erase(dir.begin(), dir.begin() + std::ptrdiff_t(drop));
            next.m_offset -= drop * ChunkSize;
        }
        return next;
    }

    // Whether some element satisfies `match`.
    template <class Pred> bool any(Pred match) const
    {
        for (const T &x : *this)
            if (match(x))
                return true;
        return false;
    }

private:
    std::shared_ptr<const Directory> m_chunks;
    std::size_t m_offset = 0; // index of the first element inside chunk 0
    std::size_t m_size = 0;
};

// ---- live state ------------------------------------------------------------------------------

inline constexpr std::size_t kMaxRecentSamples = 900;
inline constexpr std::size_t kMaxEvents = 500;
inline constexpr std::size_t kMaxTailLines = 500;
inline constexpr std::size_t kMaxReplies = 50;

enum class ConnectionState { Connecting, Online, Offline, Unauthorized, KeyMismatch };

// "connecting", "online", "offline", "unauthorized", "key-mismatch".
std::string_view connectionStateText(ConnectionState state);
std::optional<ConnectionState> connectionStateFromText(std::string_view text);

// This device's standing on the server.
struct ServerAccess {
    bool viewer = false; // the agent gave this device the role "viewer"
    // The latest `devices` list; null until one arrives.
    std::shared_ptr<const std::vector<protocol::PairedDevice>> devices;
    // The latest `pair.code` message as received; null until one arrives.
    std::shared_ptr<const protocol::PairCodeMessage> code;
};

struct HistoryEntry {
    int64_t stepMs = 0;
    std::vector<protocol::HistoryPoint> points;
    int64_t at = 0; // receipt time, device clock
};

struct LogStatsEntry {
    std::shared_ptr<const protocol::LogStats> stats;
    int64_t at = 0; // receipt time, device clock
};

struct UptimeEntry {
    std::shared_ptr<const protocol::UptimeMessage> report; // the whole message
    int64_t at = 0;                                        // receipt time, device clock
};

struct ServicesState {
    std::vector<protocol::ServiceInfo> list; // the message's `services`
    std::vector<protocol::TimerInfo> timers;
    std::vector<protocol::CronEntry> cron; // empty when the message had none
    int64_t ts = 0;
    std::optional<std::string> access; // "off" or "control"; absent: no service actions
};

struct AppsState {
    std::vector<protocol::AppInfo> list; // the message's `apps`
    int64_t ts = 0;
};

// The outcome of one request: `error` absent means the agent finished it (`done`), otherwise it
// holds the agent's error message.
struct RequestOutcome {
    std::string id;
    std::optional<std::string> error;
};

// What the last 15 minutes keep of each sample: the figures its charts plot and the rules that
// look for a sustained condition read, as plain numbers. A full sample (disks, sensors, limits)
// is about ten times larger, and 900 of them per server were most of a full fleet's memory; the
// newest is kept whole in LiveServer::sample.
struct RecentSample {
    int64_t ts = 0;
    double cpuPct = 0;
    double iowaitPct = 0;
    double stealPct = 0; // 0 where the agent does not report steal
    double load1 = 0;
    int64_t memUsedBytes = 0;
    double rxBps = 0;
    double txBps = 0;
    double readBps = 0;
    double writeBps = 0;
    // Pressure stall figures, 0 where the kernel has none.
    double cpuPressurePct = 0;
    double memPressurePct = 0;
    double ioPressurePct = 0;
    double fullestDiskPct = 0; // used / total of the fullest mount, 0 without mounts
    bool operator==(const RecentSample &) const = default;

    static RecentSample of(const protocol::Sample &sample);
};

using SampleWindow = RollingWindow<RecentSample>;
using EventWindow = RollingWindow<protocol::HostEvent>;
// Kept oldest first, like the wire; the journal tail reads newest first, so iterate it with
// rbegin()/rend().
using TailWindow = RollingWindow<protocol::LogLine>;
// Keyed by range text ("1h", "7d", ...).
using HistoryMap = std::map<std::string, std::shared_ptr<const HistoryEntry>, std::less<>>;
using LogStatsMap = std::map<std::string, LogStatsEntry, std::less<>>;
using UptimeMap = std::map<std::string, UptimeEntry, std::less<>>;
// In the order recorded, oldest first; at most kMaxReplies entries, ids unique.
using Replies = std::vector<RequestOutcome>;

struct LiveServer {
    std::shared_ptr<const SavedServer> server;
    ConnectionState state = ConnectionState::Connecting;
    std::optional<QString> detail; // why the link is in its state

    std::shared_ptr<const protocol::HostInfo> host; // from the latest `ready`
    std::shared_ptr<const ServerAccess> access;     // null until `ready`, `devices` or `pair.code`
    std::optional<int64_t> lastSeen;                // device time of the last `ready` or `sample`
    // Every attempt since the console started has failed: the link reported `offline` and never
    // `online`. Such a server counts as offline even while its next attempt is `connecting`, and
    // lastSeen (kept across restarts) may be all that is known of it.
    bool unreachedSinceStart = false;
    std::shared_ptr<const protocol::AgentUpdateMessage> update; // cleared by `ready`

    std::shared_ptr<const protocol::Sample> sample; // the latest sample received
    std::shared_ptr<const SampleWindow> recent;     // strictly increasing ts, oldest first; ≤ 900
    std::shared_ptr<const std::vector<protocol::ProcessInfo>> processes;
    std::shared_ptr<const EventWindow> events; // oldest first, ids unique; ≤ 500
    std::shared_ptr<const HistoryMap> history;

    std::shared_ptr<const protocol::LogsMessage> logResult; // {id, lines, truncated}
    std::shared_ptr<const LogStatsMap> logStats;            // keyed by stats.range
    std::shared_ptr<const TailWindow> tail;                 // ≤ 500; see TailWindow

    std::shared_ptr<const protocol::ContainersReport> containers;
    std::shared_ptr<const protocol::SecurityReport> security;
    std::shared_ptr<const protocol::NetworkMessage> network;
    std::shared_ptr<const protocol::SystemMessage> system;
    std::shared_ptr<const protocol::StorageMessage> storage;
    // Per-target histories carried forward from earlier reports when a target comes without one.
    std::shared_ptr<const protocol::LatencyMessage> latency;
    std::shared_ptr<const ServicesState> services;
    std::shared_ptr<const AppsState> apps;
    std::shared_ptr<const protocol::AppStatsMessage> appStats;
    std::shared_ptr<const protocol::AppLogMessage> appLog;
    std::shared_ptr<const protocol::ContainerLogsMessage> containerLogs;
    std::shared_ptr<const protocol::DuMessage> du; // {id, usage}
    std::shared_ptr<const protocol::FileLogsMessage> fileLogs;
    std::shared_ptr<const protocol::FileLogPreviewMessage> filePreview;
    std::shared_ptr<const protocol::AlertsMessage> alerts;
    std::shared_ptr<const protocol::CheckinsMessage> checkins;
    std::shared_ptr<const UptimeMap> uptime; // null until the first `uptime`

    std::shared_ptr<const Replies> replies;

    // A fresh value for a saved server: state connecting, empty lists and maps, nothing else.
    static LiveServer create(SavedServer server);
};

// True when the host's capability list (from `ready`) names `name`.
bool hasCapability(const LiveServer &live, std::string_view name);

// The recorded outcome of request `id`, or null when none is recorded yet.
const RequestOutcome *findReply(const LiveServer &live, std::string_view id);

// The update rule: `live` with one validated agent message applied, received at `now` (ms,
// device clock). Never fails; a message it does not know leaves the value unchanged (the result
// then shares every part, and `sameValue(live, result)` holds).
LiveServer applyMessage(LiveServer live, protocol::AgentMessage message, int64_t now);

// Link reports replace state and detail and nothing else.
LiveServer withLinkState(const LiveServer &live, ConnectionState state,
                         std::optional<QString> detail = std::nullopt);
// Rename and regroup replace the saved record.
LiveServer withServer(const LiveServer &live, SavedServer server);
// Switching the journal tail off empties it.
LiveServer withoutTail(const LiveServer &live);
// Records a request's outcome as a `done` (no error) or `error` answer would: for requests that
// end on this side, such as one that was never sent.
LiveServer withOutcome(const LiveServer &live, std::string id, std::optional<std::string> error);

// True when every part of `a` is the same object (or equal plain value) as in `b`.
bool sameValue(const LiveServer &a, const LiveServer &b);

} // namespace ph::fleet
