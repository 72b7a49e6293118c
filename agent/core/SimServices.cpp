/*
 * Produces the container list, the service report with its timers and cron entries, and the
 * scheduled-job check-ins of a simulated host. Each method walks a fixed table or a scenario count
 * and fills in details from hashes of the host's seed and the entry's index, so an entry keeps its
 * identity between calls. The scenario picks the trouble by position or by name: the first
 * containers, the first or last jobs, the listed units. Service start times build on the boot time
 * from hostInfo(), while most failures are dated back from now and so stay recent.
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

// ---- containers, services, check-ins ------------------------------------------------------------

std::vector<ContainerInfo> SimModel::containers(const SimHost &host, int64_t now) const
{
    // Names and images are parallel lists: the same index must describe the same software, and
    // later code singles out entries 0, 1, 2 and 4 by position.
    static constexpr std::array<const char *, 12> kNames{"api",        "worker", "traefik", "grafana",
                                                         "prometheus", "loki",   "minio",   "mailhog",
                                                         "umami",      "n8n",    "uptime",  "registry"};
    static constexpr std::array<const char *, 12> kImages{
        "ghcr.io/example/api:2.14.1", "ghcr.io/example/worker:2.14.1", "traefik:v3.0",
        "grafana/grafana:11.0.0",     "prom/prometheus:v2.52.0",       "grafana/loki:3.0.0",
        "minio/minio:latest",         "mailhog/mailhog:v1.0.1",        "ghcr.io/umami:postgresql",
        "n8nio/n8n:1.45.1",           "louislam/uptime-kuma:1",        "registry:2"};
    std::vector<ContainerInfo> out;
    // CPU use is redrawn every ten seconds; id, memory and the normal start time depend on the
    // seed and index only.
    const uint64_t slot = uint64_t(now / 10000);
    for (int i = 0; i < m_s.containers; ++i) {
        const size_t n = size_t(i) % kNames.size();
        ContainerInfo c;
        c.id = hex12(hashMix(host.seed, uint64_t(i), 61));
        // Once the names run out they repeat with a number: index 12 is api-2, index 24 is api-3.
        c.name = kNames[n] + (i >= int(kNames.size()) ? "-" + std::to_string(i / kNames.size() + 1) : std::string());
        c.image = kImages[n];
        // Up to nine days before the story start, so uptime grows as the simulation runs.
        c.startedAt = m_start - int64_t(hashUnit(host.seed, uint64_t(i), 62) * 9 * kDay);
        c.cpuPct = round2(0.2 + 6 * hashUnit(host.seed, slot, uint64_t(i) + 70));
        c.memBytes = int64_t((60 + 300 * hashUnit(host.seed, uint64_t(i), 63)) * kMiB);
        // Only the api containers carry a limit. Their use tops out at 360 MiB, so it stays below
        // the limit.
        c.memLimitBytes = n == 0 ? int64_t(512 * kMiB) : 0;
        c.ports = n == 0   ? std::vector<std::string>{"127.0.0.1:3000->3000/tcp"}
                  : n == 2 ? std::vector<std::string>{"0.0.0.0:80->80/tcp", "0.0.0.0:443->443/tcp"}
                           : std::vector<std::string>{};
        // Trouble goes to the first containers and alternates: even ones restart in a loop, odd
        // ones run but fail their health check.
        const bool troubled = i < m_s.troubledContainers;
        if (troubled) {
            c.state = i % 2 == 0 ? "restarting" : "running";
            c.status = i % 2 == 0 ? "Restarting (137) 8 seconds ago" : "Up 3 hours (unhealthy)";
            c.health = i % 2 == 0 ? std::optional<std::string>() : std::optional<std::string>("unhealthy");
            c.restarts = int64_t(14 + hashMix(host.seed, uint64_t(i)) % 30);
            c.oomKilled = i % 2 == 0;
            // 137 is 128 plus signal 9, the usual exit code of a container killed for memory, and
            // so goes with the out-of-memory flag above.
            c.exitCode = i % 2 == 0 ? 137 : 0;
            c.startedAt = now - 8000;
        } else {
            c.state = "running";
            const int64_t upHours = std::max<int64_t>(1, (now - c.startedAt) / kHour);
            // Whole days are shown from 48 hours on: 47 hours reads as hours, 50 hours as 2 days.
            // An uptime under an hour is shown as 1.
            c.status =
                "Up " + (upHours >= 48 ? std::to_string(upHours / 24) + " days" : std::to_string(upHours) + " hours");
            // Only api and worker report health; the others leave it unset, as a container without
            // a health check does.
            c.health = n < 2 ? std::optional<std::string>("healthy") : std::nullopt;
            c.restarts = 0;
            c.oomKilled = false;
            c.exitCode = 0;
        }
        // Tests the table position, not the index, so repeated copies such as traefik-2 are
        // protected too.
        if (n == 2) {
            c.isProtected = true;
            if (m_s.riskyContainers)
                c.risks = std::vector<std::string>{"mounts the Docker socket"};
        }
        if (n == 4 && m_s.riskyContainers)
            c.risks = std::vector<std::string>{"runs privileged", "uses the host network"};
        out.push_back(std::move(c));
    }
    return out;
}

ServicesMessage SimModel::services(const SimHost &host, int64_t now) const
{
    struct U {
        const char *unit;
        const char *description;
        double memMiB;
        bool isProtected;
    };
    static constexpr std::array<U, 14> kUnits{{
        {"nginx.service", "A high performance web server and a reverse proxy server", 34, false},
        {"postgresql.service", "PostgreSQL RDBMS", 640, false},
        {"redis-server.service", "Advanced key-value store", 96, false},
        {"php8.2-fpm.service", "The PHP 8.2 FastCGI Process Manager", 160, false},
        {"docker.service", "Docker Application Container Engine", 110, false},
        {"cron.service", "Regular background program processing daemon", 3, false},
        {"fail2ban.service", "Fail2Ban Service", 30, false},
        {"backup.service", "Nightly restic backup", 0, false},
        {"ssh.service", "OpenBSD Secure Shell server", 8, true},
        {"pulseharbor-agent.service", "Pulseharbor agent", 22, true},
        {"dbus.service", "D-Bus System Message Bus", 5, true},
        {"systemd-journald.service", "Journal Service", 48, true},
        {"networking.service", "Raise network interfaces", 0, true},
        {"unattended-upgrades.service", "Unattended Upgrades Shutdown", 12, false},
    }};
    ServicesMessage m;
    m.ts = now;
    // hostInfo() gives seconds, and service times are in milliseconds.
    const int64_t boot = hostInfo(host, now).bootTime * 1000;
    auto failed = [&](const std::string &u) {
        return std::find(m_s.failedServices.begin(), m_s.failedServices.end(), u) != m_s.failedServices.end();
    };
    std::vector<std::string> seen;
    for (size_t i = 0; i < kUnits.size(); ++i) {
        const U &u = kUnits[i];
        ServiceInfo s;
        s.unit = u.unit;
        s.description = u.description;
        seen.push_back(u.unit);
        // Tested before the special cases below, so a backup or networking unit named by the
        // scenario shows as failed, not idle.
        if (failed(u.unit)) {
            s.active = "failed";
            s.sub = "failed";
            // Between 40 and 80 minutes ago, different for each unit but moving along with now.
            s.since = now - int64_t(40 * kMinute * (1 + hashUnit(host.seed, i)));
            s.restarts = 5;
        } else if (std::string_view(u.unit) == "backup.service" || std::string_view(u.unit) == "networking.service") {
            s.active = std::string_view(u.unit) == "networking.service" ? "active" : "inactive";
            s.sub = std::string_view(u.unit) == "networking.service" ? "exited" : "dead";
            s.since = boot + 4000;
        } else {
            s.active = "active";
            s.sub = "running";
            // Units come up 300 ms apart in table order, beginning two seconds after boot: index 3
            // starts at 2.9 seconds.
            s.since = boot + int64_t(2000 + i * 300);
            s.memoryBytes = int64_t(u.memMiB * kMiB);
            s.mainPid = int64_t(300 + hashMix(host.seed, i, 80) % 60000);
            s.restarts = 0;
        }
        if (u.isProtected)
            s.isProtected = true;
        m.services.push_back(std::move(s));
    }
    // Scenario units outside the table still have to be reported; `seen` keeps those from the
    // table from being added a second time.
    for (const auto &f : m_s.failedServices) {
        if (std::find(seen.begin(), seen.end(), f) != seen.end())
            continue;
        ServiceInfo s;
        s.unit = f;
        // Cuts the 8 characters of ".service", so mysql.service is described as mysql. Names are
        // expected to end that way.
        s.description = f.substr(0, f.size() - 8);
        s.active = "failed";
        s.sub = "failed";
        s.since = now - int64_t(25 * kMinute);
        s.restarts = 3;
        m.services.push_back(std::move(s));
    }
    // Filler units of a very large host: mostly running, some stopped, none failed.
    for (int i = 0; i < m_s.extraServices; ++i) {
        ServiceInfo s;
        char unit[40];
        // Five padded digits keep the units in numeric order when sorted by name, and the result
        // fits the buffer for any non-negative int.
        std::snprintf(unit, sizeof unit, "worker-%05d.service", i);
        s.unit = unit;
        s.description = "Queue worker " + std::to_string(i);
        const bool running = hashUnit(host.seed, uint64_t(i), 170) < 0.85;
        s.active = running ? "active" : "inactive";
        s.sub = running ? "running" : "dead";
        s.since = boot + 5000 + i;
        // Stopped units leave memory, pid and restart count untouched.
        if (running) {
            s.memoryBytes = int64_t((8 + 40 * hashUnit(host.seed, uint64_t(i), 171)) * kMiB);
            s.mainPid = int64_t(1000 + i);
            s.restarts = int64_t(hashMix(host.seed, uint64_t(i), 172) % 3);
        }
        m.services.push_back(std::move(s));
    }
    // Midnight UTC, since times count from the epoch.
    const int64_t day = now - now % kDay;
    m.timers = {
        {"apt-daily.timer", "apt-daily.service", day + kDay + 6 * kHour,
         day + 6 * kHour - (now < day + 6 * kHour ? kDay : 0), "ok"},
        {"logrotate.timer", "logrotate.service", day + kDay, day, "ok"},
        {"backup.timer", "backup.service", day + kDay + 2 * kHour, day + 2 * kHour - (now < day + 2 * kHour ? kDay : 0),
         m_s.failedCheckins > 0 ? "failed" : "ok"},
        {"certbot.timer", "certbot.service", now + 5 * kHour, now - 7 * kHour,
         m_s.certExpiresDays < 14 ? "failed" : "ok"},
        {"fstrim.timer", "fstrim.service", 0, 0, "unknown"},
    };
    m.cron = std::vector<CronEntry>{
        {"*/5 * * * *", "www-data", "php /srv/www/shop/wp-cron.php", "/etc/cron.d/shop"},
        {"17 3 * * *", "root", "/usr/local/bin/db-dump --all", "/etc/crontab"},
        {"@reboot", "deploy", "/home/deploy/bin/warm-cache", "/var/spool/cron/crontabs/deploy"},
    };
    // Access is set only when the scenario names a value; otherwise the field keeps its default.
    if (!m_s.serviceAccess.empty())
        m.access = m_s.serviceAccess;
    return m;
}

CheckinsMessage SimModel::checkins(const SimHost &host, int64_t now) const
{
    struct J {
        const char *name;
        int64_t every;
        int64_t grace;
        int64_t duration;
    };
    static constexpr std::array<J, 4> kJobs{{
        {"nightly-backup", kDay, kHour, 14 * kMinute},
        {"db-dump", 6 * kHour, 30 * kMinute, 3 * kMinute},
        {"report-mailer", kHour, 10 * kMinute, 20000},
        {"cache-warmer", 15 * kMinute, 5 * kMinute, 0},
    }};
    CheckinsMessage m;
    m.ts = now;
    for (size_t i = 0; i < kJobs.size(); ++i) {
        const J &j = kJobs[i];
        CheckinInfo c;
        c.name = j.name;
        c.everyMs = j.every;
        c.graceMs = j.grace;
        // Each host gets its own fixed offset within the period, so a fleet does not check in all
        // at once.
        const int64_t phase = int64_t(hashUnit(host.seed, i, 90) * double(j.every));
        // Finds the latest scheduled start not after now. With a period of 60 minutes, a phase of
        // 10 and now at 135, (135 - 10) % 60 = 5, so the last start was at 130.
        int64_t lastStart = now - ((now - phase) % j.every);
        // Late jobs are taken from the front of the table and failed ones from the back; where the
        // counts overlap, late wins because it is tested first.
        if (int(i) < m_s.lateCheckins) {
            lastStart -= j.every * 2; // missed the last two
            c.state = "late";
            c.lastResult = "ok";
            // The last run that did happen went well, so a late job keeps a good result.
            c.exitCode = 0;
        } else if (int(i) >= int(kJobs.size()) - m_s.failedCheckins) {
            c.state = "failed";
            c.lastResult = "failed";
            c.exitCode = 2;
        } else if (i == 3) {
            // This job checks in without a run of its own (a plain ping): nothing more to say.
            c.state = "ok";
        } else {
            c.state = "ok";
            c.lastResult = "ok";
            c.exitCode = 0;
        }
        // A healthy plain ping has no times to show, but once that job is late or failed it
        // reports them like the others.
        if (i != 3 || c.state != "ok") {
            c.lastStart = std::max<int64_t>(1, lastStart);
            c.lastFinish = std::max<int64_t>(1, lastStart + j.duration);
            c.lastDurationMs = j.duration;
        }
        // For a late job this lands at least one full period in the past, which exceeds every
        // grace time in the table.
        c.nextDue = std::max<int64_t>(1, lastStart + j.every);
        m.checkins.push_back(std::move(c));
    }
    // A job that has never checked in: it has a schedule but no start, finish, result or due time.
    CheckinInfo fresh;
    fresh.name = "weekly-report";
    fresh.everyMs = 7 * kDay;
    fresh.graceMs = kHour;
    fresh.state = "new";
    m.checkins.push_back(fresh);
    return m;
}

} // namespace ph::agent
