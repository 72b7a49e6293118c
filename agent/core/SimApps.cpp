/*
 * Produces the application list and the per-application statistics of a simulated host. Both come
 * from the scenario in m_s, the host's seed and the time passed in, and the methods change
 * nothing, so the same inputs give the same answer. The two are joined by id: the statistics for
 * nginx, site-shop, redis and postgres belong to the applications with those ids from apps.
 * Scenario faults are carried through to whatever depends on them, so a failed nginx also takes
 * down the site behind it.
 */
#include "SimModel.h"

#include "SimShared.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace ph::agent {

using namespace protocol;
using namespace sim;

// ---- applications --------------------------------------------------------------------------------------

std::vector<std::string> SimModel::domains(const SimHost &host) const
{
    // A host named web1 gets web1.example.com and shop-web1.example.org. The site's domain list
    // and its checks both use this list, so they name the same domains in the same order.
    return {host.hostname + ".example.com", "shop-" + host.hostname + ".example.org"};
}

std::vector<AppInfo> SimModel::apps(const SimHost &host, int64_t now) const
{
    const auto doms = domains(host);
    // This one flag drives nginx's running state and process count, its error log entry, the
    // site's running state and the site's checks. They must keep using it together, or the host
    // would show a working site behind a stopped server.
    const bool nginxFailed =
        std::find(m_s.failedServices.begin(), m_s.failedServices.end(), "nginx.service") != m_s.failedServices.end();
    std::vector<AppInfo> out;
    AppInfo nginx;
    nginx.id = "nginx";
    nginx.kind = "systemd";
    nginx.category = "web";
    nginx.name = "nginx";
    nginx.product = "nginx";
    nginx.version = "1.22.1";
    nginx.ports = std::vector<int64_t>{80, 443};
    nginx.running = !nginxFailed;
    nginx.processes = nginxFailed ? 0 : 3;
    nginx.memoryBytes = int64_t(34 * kMiB);
    nginx.unit = "nginx.service";
    nginx.logSource = "nginx";
    // The entries are filled by position, so their order must follow the fields of AppLogFile. The
    // seeded number lies between 182000 and 221999 and stays the same for a host, whatever the
    // time.
    nginx.logs = std::vector<AppLogFile>{
        {"/var/log/nginx/access.log", int64_t(220 * kMiB), now - 2000, true, 3, std::nullopt, std::nullopt,
         int64_t(182000 + hashMix(host.seed, 31) % 40000), std::nullopt},
        {"/var/log/nginx/error.log", int64_t(2 * kMiB), now - 60000, true, nginxFailed ? 140 : 6,
         std::string("upstream timed out (110: Connection timed out) while reading response header from upstream"),
         now - 4 * kMinute, std::nullopt, std::nullopt}};
    out.push_back(nginx);

    AppInfo site;
    site.id = "site-shop";
    site.kind = "php";
    site.category = "site";
    site.name = "shop";
    site.product = "WordPress";
    site.version = "6.5.4";
    site.path = "/srv/www/shop";
    site.domains = doms;
    site.running = !nginxFailed;
    // This refers to the id of the nginx application above, so the two must be changed together.
    site.servedBy = "nginx";
    site.release = "2024.06.3";
    site.notes = std::vector<AppNote>{{"info", "object cache: redis", std::nullopt}};
    // The warning goes in front of the standing cache note. One update gives the singular
    // sentence; 3 give "3 plugins have updates, 1 of them a security fix".
    if (m_s.pluginUpdates > 0)
        site.notes->insert(site.notes->begin(),
                           AppNote{"warn",
                                   m_s.pluginUpdates == 1 ? std::string("1 plugin has an update, a security fix")
                                                          : std::to_string(m_s.pluginUpdates) +
                                                                " plugins have updates, 1 of them a security fix",
                                   true});
    std::vector<SiteCheck> checks;
    // One check per domain. A check carries either an error or a status, depending on nginx, so a
    // reader can tell a refused connection from an HTTP answer.
    for (size_t i = 0; i < doms.size(); ++i) {
        SiteCheck c;
        c.domain = doms[i];
        c.ts = now - 30000;
        c.ok = !nginxFailed;
        if (nginxFailed)
            c.error = "connection refused";
        else
            c.status = 200;
        // The salt 40 + i gives each domain its own response time, from 80 to 279 ms, which does
        // not change between calls.
        c.ms = int64_t(80 + hashMix(host.seed, 40 + i) % 200);
        checks.push_back(c);
    }
    site.checks = checks;
    out.push_back(site);

    AppInfo pg;
    pg.id = "postgres";
    pg.kind = "systemd";
    pg.category = "database";
    pg.name = "PostgreSQL";
    pg.product = "postgresql";
    pg.version = "15.7";
    pg.ports = std::vector<int64_t>{5432};
    pg.running = true;
    pg.processes = 9;
    pg.memoryBytes = int64_t(640 * kMiB);
    pg.unit = "postgresql.service";
    pg.logSource = "postgres";
    pg.logs = std::vector<AppLogFile>{{"/var/log/postgresql/postgresql-15-main.log", int64_t(14 * kMiB), now - 90000,
                                       true, 2, std::string("could not serialize access due to concurrent update"),
                                       now - 3 * kHour, std::nullopt, std::nullopt}};
    out.push_back(pg);

    AppInfo redis;
    redis.id = "redis";
    redis.kind = "systemd";
    redis.category = "cache";
    redis.name = "Redis";
    redis.product = "redis";
    redis.version = "7.0.15";
    redis.ports = std::vector<int64_t>{6379};
    redis.running = true;
    redis.processes = 1;
    redis.memoryBytes = int64_t(96 * kMiB);
    redis.unit = "redis-server.service";
    redis.logSource = "redis";
    out.push_back(redis);

    // The api application exists only when the scenario has containers, and a single troubled
    // container is enough to show it as stopped.
    if (m_s.containers > 0) {
        AppInfo api;
        api.id = "docker-api";
        api.kind = "docker";
        api.category = "runtime";
        api.name = "api";
        api.product = "node";
        api.version = "20.14";
        api.ports = std::vector<int64_t>{3000};
        api.running = m_s.troubledContainers == 0;
        api.container = "api";
        out.push_back(api);
    }

    AppInfo backup;
    backup.id = "backup-restic";
    backup.kind = "backup";
    backup.category = "other";
    backup.name = "restic backup";
    backup.product = "restic";
    backup.version = "0.16.4";
    backup.path = "/etc/restic";
    // The backup is listed as not running in every scenario; what varies is its log entry below.
    backup.running = false;
    backup.unit = "backup.service";
    // With no failed check-in the log has a time 9 hours back and a true flag; with one or more it
    // has time 0 and false.
    backup.logs = std::vector<AppLogFile>{{"/var/log/restic.log", int64_t(512 * 1024),
                                           m_s.failedCheckins ? 0 : now - 9 * kHour, m_s.failedCheckins == 0,
                                           std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt}};
    out.push_back(backup);
    return out;
}

AppStatsMessage SimModel::appStats(const SimHost &host, int64_t now) const
{
    // Times are in milliseconds, so a slot lasts 10 seconds and calls within it return the same
    // figures with a newer ts. Each random value below uses its own salt, 1 to 15; reusing one
    // would make two figures move in step.
    const uint64_t slot = uint64_t(now / 10000);
    AppStatsMessage m;
    m.ts = now;
    AppStats nginx;
    nginx.id = "nginx";
    nginx.kind = "nginx";
    nginx.ts = now;
    // Filled by position in the order of the NginxStats fields. The whole numbers range over 40 to
    // 99, 3 to 7 and 30 to 69, and a hashUnit of 0.5 makes the last value 27.5.
    nginx.nginx =
        NginxStats{int64_t(40 + hashMix(host.seed, slot, 1) % 60), 1, int64_t(3 + hashMix(host.seed, slot, 2) % 5),
                   int64_t(30 + hashMix(host.seed, slot, 3) % 40), round2(20 + 15 * hashUnit(host.seed, slot, 4))};
    m.stats.push_back(nginx);

    AppStats php;
    php.id = "site-shop";
    php.kind = "php-fpm";
    php.ts = now;
    PhpFpmPool www;
    www.name = "www";
    www.active = int64_t(2 + hashMix(host.seed, slot, 5) % 6);
    www.total = 10;
    // Idle is derived from active, so the two add up to the total: 2 to 7 active workers leave 8
    // to 3 idle.
    www.idle = www.total - www.active;
    // Above 75 % CPU the pool shows a queue and an exhausted worker limit. SimModel::events uses
    // the same threshold for its CPU story, so statistics and journal agree.
    www.listenQueue = m_s.cpuPct > 75 ? 7 : 0;
    www.maxChildrenReached1h = m_s.cpuPct > 75 ? 4 : 0;
    www.slowRequests1h = int64_t(hashMix(host.seed, slot, 6) % 3);
    PhpFpmPool admin;
    admin.name = "admin";
    // This pool has a setup hint in place of figures, next to one that is fully readable, so a
    // single answer contains both cases.
    admin.setup = SetupHint{"Enable the status page of this pool to see its workers.",
                            std::string("pm.status_path = /fpm-status")};
    php.phpFpm = std::vector<PhpFpmPool>{www, admin};
    m.stats.push_back(php);

    AppStats redis;
    redis.id = "redis";
    redis.kind = "redis";
    redis.ts = now;
    RedisStats rs;
    // This stays below the 96 MiB that apps gives for the whole Redis process.
    rs.usedMemoryBytes = int64_t(88 * kMiB);
    rs.maxMemoryBytes = int64_t(256 * kMiB);
    rs.clients = int64_t(12 + hashMix(host.seed, slot, 7) % 8);
    rs.opsPerSec = round2(300 + 200 * hashUnit(host.seed, slot, 8));
    rs.hitRatePct = round2(92 + 6 * hashUnit(host.seed, slot, 9));
    rs.keys = 48211;
    rs.role = "master";
    redis.redis = rs;
    m.stats.push_back(redis);

    AppStats pg;
    pg.id = "postgres";
    pg.kind = "postgres";
    pg.ts = now;
    PostgresStats ps;
    // The ranges are chosen to fit together: 18 to 29 connections stay under the maximum of 100
    // and cover at most 4 active and 1 idle in transaction.
    ps.connections = int64_t(18 + hashMix(host.seed, slot, 10) % 12);
    ps.maxConnections = 100;
    ps.active = int64_t(1 + hashMix(host.seed, slot, 11) % 4);
    ps.idleInTransaction = int64_t(hashMix(host.seed, slot, 12) % 2);
    ps.txPerSec = round2(40 + 30 * hashUnit(host.seed, slot, 13));
    ps.cacheHitPct = round2(97 + 2.5 * hashUnit(host.seed, slot, 14));
    ps.longestQuerySeconds = round2(0.2 + 3 * hashUnit(host.seed, slot, 15));
    ps.databases = std::vector<PostgresDatabase>{{"shop", int64_t(3.2 * kGiB)}, {"postgres", int64_t(8 * kMiB)}};
    pg.postgres = ps;
    m.stats.push_back(pg);

    // Statistics the agent found but cannot read yet; no application carries this id.
    AppStats mysql;
    mysql.id = "mysql-legacy";
    mysql.kind = "mysql";
    mysql.ts = now;
    // The entry has an error and a hint but no figures, which is how a source that refuses access
    // is represented.
    mysql.error = "access denied for user 'pulseharbor'@'localhost'";
    mysql.setup = SetupHint{"Grant the agent's user PROCESS and REPLICATION CLIENT.",
                            std::string("GRANT PROCESS, REPLICATION CLIENT ON *.* TO 'pulseharbor'@'localhost';")};
    m.stats.push_back(mysql);
    return m;
}

} // namespace ph::agent
