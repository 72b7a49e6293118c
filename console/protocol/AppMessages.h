/*
 * Records for two related messages, built on the same fields() descriptions as the other protocol
 * headers. AppsMessage lists the detected applications, each with its log files, notes and site
 * checks nested inside. AppStatsMessage carries the live figures separately, and a reader joins
 * the two by comparing AppStats::id with AppInfo::id. Optional members keep "not reported" apart
 * from zero, false or an empty list, and the defaulted comparisons honour that difference. The
 * structs enforce no limits themselves; those are stated in fields() for the code that walks it.
 */
#pragma once
// Agent messages about the software detected on a host, and the live statistics of the web
// servers, FastCGI pools, caches and databases among it.

#include "WireTypes.h"

namespace ph::protocol {

// AppInfo::category accepts these words and starts as "other", so that word has to stay in the
// list. Adding a category means raising the array length as well.
inline constexpr std::array<std::string_view, 8> kAppCategories{
    "site", "web", "database", "cache", "queue", "search", "runtime", "other"};

// One log file of an application, with figures drawn from its contents where they are known. The
// path, size, time and readability are plain members; the counts are optional, because a file can
// be listed without having been counted.
struct AppLogFile {
    std::string path;
    int64_t sizeBytes = 0;
    int64_t modified = 0; // 0: never written
    bool readable = false;
    // Absent and 0 differ: 0 says the file was counted and no errors were found. Show a zero only
    // when the value is present.
    std::optional<int64_t> errors24h;
    std::optional<std::string> lastError;
    // Separate from lastError, and nothing here forces the two to arrive together, so check each
    // one before use.
    std::optional<int64_t> lastErrorTs;
    std::optional<int64_t> requests;
    std::optional<int64_t> sinceTs; // absent: the last 24 hours
    bool operator==(const AppLogFile &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("path", &AppLogFile::path, text()),
                          field("sizeBytes", &AppLogFile::sizeBytes, nonNegative()),
                          field("modified", &AppLogFile::modified, msTime()),
                          field("readable", &AppLogFile::readable, flag()),
                          field("errors24h", &AppLogFile::errors24h, nonNegative()),
                          field("lastError", &AppLogFile::lastError, text()),
                          field("lastErrorTs", &AppLogFile::lastErrorTs, msTime()),
                          field("requests", &AppLogFile::requests, nonNegative()),
                          field("sinceTs", &AppLogFile::sinceTs, msTime())};
    }
};

struct AppNote {
    std::string level = "info";
    std::string text;
    // Test the value as well as the presence: `if (security)` is also true for a flag that was
    // sent as false.
    std::optional<bool> security;
    bool operator==(const AppNote &) const = default;
    static constexpr auto fields()
    {
        // The member named text hides the function text() inside this struct, so the rule has to
        // be qualified with the namespace; a bare text() would try to call the std::string and
        // fail to compile.
        return std::tuple{field("level", &AppNote::level, severityWord()),
                          field("text", &AppNote::text, protocol::text()),
                          field("security", &AppNote::security, flag())};
    }
};

// The outcome of one check of a site. The fields are independent as far as this record goes: ok is
// not derived from status, and an error text may be present or absent with either value of ok.
struct SiteCheck {
    std::string domain;
    int64_t ts = 0;
    bool ok = false;
    // Absent when there is no status to give, so do not read a missing value as 0. The rule is a
    // plain integer(), without the lower bound that the duration below has.
    std::optional<int64_t> status;
    int64_t ms = 0;
    std::optional<std::string> error;
    bool operator==(const SiteCheck &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("domain", &SiteCheck::domain, text()),
                          field("ts", &SiteCheck::ts, msTime()),
                          field("ok", &SiteCheck::ok, flag()),
                          field("status", &SiteCheck::status, integer()),
                          field("ms", &SiteCheck::ms, nonNegative()),
                          field("error", &SiteCheck::error, text())};
    }
};

// Everything known about one detected application. The few plain members are present for every
// kind; the optional ones apply only to some, so code that displays an application has to ask for
// each before using it. Dereferencing an empty optional is undefined behaviour, which makes the
// test a requirement and not a nicety.
struct AppInfo {
    std::string id;
    std::string kind;
    std::string category = "other";
    std::string name;
    std::string product;
    std::optional<std::string> version;
    std::optional<std::string> path;
    // An optional list has two ways of being empty: absent, or present with no elements. They
    // compare as different, so a sender that switches between them makes otherwise equal records
    // unequal. The same holds for ports, logs, notes and checks.
    std::optional<std::vector<std::string>> domains;
    std::optional<std::vector<int64_t>> ports;
    bool running = false;
    std::optional<int64_t> processes;
    std::optional<int64_t> memoryBytes;
    std::optional<std::string> unit;
    std::optional<std::string> logSource;
    std::optional<std::string> container;
    std::optional<std::string> servedBy;
    std::optional<std::vector<AppLogFile>> logs;
    std::optional<std::vector<AppNote>> notes;
    std::optional<std::string> release;
    std::optional<std::vector<SiteCheck>> checks;
    bool operator==(const AppInfo &) const = default;
    static constexpr auto fields()
    {
        // Each entry names its member twice, as wire text and as pointer. The compiler checks only
        // the pointer, so a misspelt text builds without complaint and changes the wire format.
        return std::tuple{field("id", &AppInfo::id, text()),
                          field("kind", &AppInfo::kind, text()),
                          field("category", &AppInfo::category, oneOf(kAppCategories)),
                          field("name", &AppInfo::name, text()),
                          field("product", &AppInfo::product, text()),
                          field("version", &AppInfo::version, text()),
                          field("path", &AppInfo::path, text()),
                          field("domains", &AppInfo::domains, list(text())),
                          field("ports", &AppInfo::ports, list(integer())),
                          field("running", &AppInfo::running, flag()),
                          field("processes", &AppInfo::processes, nonNegative()),
                          field("memoryBytes", &AppInfo::memoryBytes, nonNegative()),
                          field("unit", &AppInfo::unit, text()),
                          field("logSource", &AppInfo::logSource, text()),
                          field("container", &AppInfo::container, text()),
                          field("servedBy", &AppInfo::servedBy, text()),
                          field("logs", &AppInfo::logs, list(record())),
                          field("notes", &AppInfo::notes, list(record())),
                          field("release", &AppInfo::release, text()),
                          field("checks", &AppInfo::checks, list(record()))};
    }
};

// A list of applications with one timestamp for the whole. Comparing two messages includes ts, so
// to find out whether the applications changed, compare the apps vectors; these are
// order-sensitive, and the same applications in another order count as different.
struct AppsMessage {
    static constexpr std::string_view kType = "apps";
    int64_t ts = 0;
    std::vector<AppInfo> apps;
    bool operator==(const AppsMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ts", &AppsMessage::ts, msTime()),
                          field("apps", &AppsMessage::apps, list(record()))};
    }
};

// Advice text with an optional snippet to go with it. Used at two levels: for a whole AppStats
// entry and for a single PHP-FPM pool.
struct SetupHint {
    std::string text;
    std::optional<std::string> snippet;
    bool operator==(const SetupHint &) const = default;
    static constexpr auto fields()
    {
        // Qualified for the same reason as in AppNote: the member text hides the function in this
        // scope.
        return std::tuple{field("text", &SetupHint::text, protocol::text()),
                          field("snippet", &SetupHint::snippet, protocol::text())};
    }
};

// Counts are integers ≥ 0, rates numbers ≥ 0 per second, percents numbers 0–100.
struct NginxStats {
    int64_t active = 0;
    int64_t reading = 0;
    int64_t writing = 0;
    int64_t waiting = 0;
    // A rate needs two readings to compute, so allow for a missing value; the four counts above
    // are plain and fall back to 0.
    std::optional<double> requestsPerSec;
    bool operator==(const NginxStats &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("active", &NginxStats::active, nonNegative()),
                          field("reading", &NginxStats::reading, nonNegative()),
                          field("writing", &NginxStats::writing, nonNegative()),
                          field("waiting", &NginxStats::waiting, nonNegative()),
                          field("requestsPerSec", &NginxStats::requestsPerSec, number(0))};
    }
};

// Figures for one pool; AppStats holds a list of them. Because setup and error sit in the pool,
// one pool can report a problem while its neighbours report numbers. In that case the counts may
// still be at their zero defaults, so look at setup and error before trusting a row of zeros.
struct PhpFpmPool {
    std::string name;
    int64_t active = 0;
    int64_t idle = 0;
    int64_t total = 0;
    int64_t listenQueue = 0;
    // This count and slowRequests1h are named for a one-hour window, unlike the active, idle and
    // total counts, so they must not be added to or compared with those.
    int64_t maxChildrenReached1h = 0;
    int64_t slowRequests1h = 0;
    std::optional<SetupHint> setup;
    std::optional<std::string> error;
    bool operator==(const PhpFpmPool &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("name", &PhpFpmPool::name, text()),
                          field("active", &PhpFpmPool::active, nonNegative()),
                          field("idle", &PhpFpmPool::idle, nonNegative()),
                          field("total", &PhpFpmPool::total, nonNegative()),
                          field("listenQueue", &PhpFpmPool::listenQueue, nonNegative()),
                          field("maxChildrenReached1h", &PhpFpmPool::maxChildrenReached1h, nonNegative()),
                          field("slowRequests1h", &PhpFpmPool::slowRequests1h, nonNegative()),
                          field("setup", &PhpFpmPool::setup, record()),
                          field("error", &PhpFpmPool::error, text())};
    }
};

struct RedisStats {
    int64_t usedMemoryBytes = 0;
    std::optional<int64_t> maxMemoryBytes; // absent or 0: no limit
    int64_t clients = 0;
    std::optional<double> opsPerSec;
    // Optional because a ratio of hits to lookups is undefined while there have been no lookups; 0
    // would instead claim that every lookup missed.
    std::optional<double> hitRatePct;
    int64_t evicted1h = 0;
    int64_t keys = 0;
    // Free text, not checked against a word list, so code that branches on it needs a path for
    // unknown and empty values.
    std::string role;
    std::optional<double> lagSeconds; // absent: not replicating
    bool operator==(const RedisStats &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("usedMemoryBytes", &RedisStats::usedMemoryBytes, nonNegative()),
                          field("maxMemoryBytes", &RedisStats::maxMemoryBytes, nonNegative()),
                          field("clients", &RedisStats::clients, nonNegative()),
                          field("opsPerSec", &RedisStats::opsPerSec, number(0)),
                          field("hitRatePct", &RedisStats::hitRatePct, percentage()),
                          field("evicted1h", &RedisStats::evicted1h, nonNegative()),
                          field("keys", &RedisStats::keys, nonNegative()),
                          field("role", &RedisStats::role, text()),
                          field("lagSeconds", &RedisStats::lagSeconds, number(0))};
    }
};

struct PostgresDatabase {
    std::string name;
    int64_t sizeBytes = 0;
    bool operator==(const PostgresDatabase &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("name", &PostgresDatabase::name, text()),
                          field("sizeBytes", &PostgresDatabase::sizeBytes, nonNegative())};
    }
};

// Numbers for a PostgreSQL server as a whole, with sizes per database in an optional list.
// maxConnections is a plain count that starts at 0, so a used share such as connections /
// maxConnections has to guard against zero: 45 of 100 is 45 percent, but 45 of 0 has no answer.
struct PostgresStats {
    int64_t connections = 0;
    int64_t maxConnections = 0;
    int64_t active = 0;
    int64_t idleInTransaction = 0;
    std::optional<double> txPerSec;
    std::optional<double> cacheHitPct;
    int64_t deadlocks1h = 0;
    // A plain double, unlike the optional rates around it, so 0 is the only way to say that there
    // is no long query to report.
    double longestQuerySeconds = 0;
    std::optional<bool> replica;
    // Independent of the replica flag in this record: a server can be marked as a replica with no
    // lag given, and that must not be shown as a lag of zero.
    std::optional<double> lagSeconds;
    std::optional<std::vector<PostgresDatabase>> databases;
    bool operator==(const PostgresStats &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("connections", &PostgresStats::connections, nonNegative()),
                          field("maxConnections", &PostgresStats::maxConnections, nonNegative()),
                          field("active", &PostgresStats::active, nonNegative()),
                          field("idleInTransaction", &PostgresStats::idleInTransaction, nonNegative()),
                          field("txPerSec", &PostgresStats::txPerSec, number(0)),
                          field("cacheHitPct", &PostgresStats::cacheHitPct, percentage()),
                          field("deadlocks1h", &PostgresStats::deadlocks1h, nonNegative()),
                          field("longestQuerySeconds", &PostgresStats::longestQuerySeconds, number(0)),
                          field("replica", &PostgresStats::replica, flag()),
                          field("lagSeconds", &PostgresStats::lagSeconds, number(0)),
                          field("databases", &PostgresStats::databases, list(record()))};
    }
};

// The MySQL counterpart of PostgresStats. The replica and lagSeconds pair has the same form as
// there, so code that displays replication can treat both alike. maxConnections likewise starts at
// 0 and needs a check before it is used as a divisor.
struct MysqlStats {
    int64_t threads = 0;
    int64_t maxConnections = 0;
    std::optional<double> queriesPerSec;
    int64_t slowQueries1h = 0;
    std::optional<double> bufferPoolHitPct;
    std::optional<bool> replica;
    std::optional<double> lagSeconds;
    bool operator==(const MysqlStats &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("threads", &MysqlStats::threads, nonNegative()),
                          field("maxConnections", &MysqlStats::maxConnections, nonNegative()),
                          field("queriesPerSec", &MysqlStats::queriesPerSec, number(0)),
                          field("slowQueries1h", &MysqlStats::slowQueries1h, nonNegative()),
                          field("bufferPoolHitPct", &MysqlStats::bufferPoolHitPct, percentage()),
                          field("replica", &MysqlStats::replica, flag()),
                          field("lagSeconds", &MysqlStats::lagSeconds, number(0))};
    }
};

// One entry of live figures. The technology-specific blocks are separate optionals, not a variant,
// so the type itself allows none, one or several to be set. Test each block instead of choosing
// one from kind, and expect entries with only setup or error filled in.
struct AppStats {
    std::string id;   // the AppInfo it belongs to; may match none
    std::string kind; // the name shown when no application has this id
    int64_t ts = 0;
    std::optional<SetupHint> setup;
    std::optional<std::string> error;
    std::optional<NginxStats> nginx;
    // A list, where the other technologies have a single record, since one entry can cover several
    // pools. It may be absent or present but empty.
    std::optional<std::vector<PhpFpmPool>> phpFpm;
    std::optional<RedisStats> redis;
    std::optional<PostgresStats> postgres;
    std::optional<MysqlStats> mysql;
    bool operator==(const AppStats &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &AppStats::id, text()),
                          field("kind", &AppStats::kind, text()),
                          field("ts", &AppStats::ts, msTime()),
                          field("setup", &AppStats::setup, record()),
                          field("error", &AppStats::error, text()),
                          field("nginx", &AppStats::nginx, record()),
                          field("phpFpm", &AppStats::phpFpm, list(record())),
                          field("redis", &AppStats::redis, record()),
                          field("postgres", &AppStats::postgres, record()),
                          field("mysql", &AppStats::mysql, record())};
    }
};

// The outer ts belongs to the message and each entry has a ts of its own; nothing here requires
// them to be equal, so use the entry's time when judging how old its figures are.
struct AppStatsMessage {
    static constexpr std::string_view kType = "appstats";
    int64_t ts = 0;
    std::vector<AppStats> stats;
    bool operator==(const AppStatsMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ts", &AppStatsMessage::ts, msTime()),
                          field("stats", &AppStatsMessage::stats, list(record()))};
    }
};

} // namespace ph::protocol
