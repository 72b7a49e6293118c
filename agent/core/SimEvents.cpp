/*
 * Generates the event journal of a simulated host without storing it. Time is cut into fixed
 * slots, and hashes of the host's seed and the slot number decide whether a slot has an event,
 * when in the slot it falls and which story it tells. The events method first gathers the stories
 * that fit the scenario, adds the quiet ones from everyKindStories, then walks the slots backwards
 * and attaches a diff from storyDiff where there is one. Ids come from slot numbers, so a caller
 * can ask again with the last id it saw.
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

// ---- event journal ------------------------------------------------------------------------------------

const std::vector<SimModel::Story> &SimModel::everyKindStories()
{
    // One quiet entry of every kind, so every host's journal shows each kind's label and colour.
    static const std::vector<Story> stories{
        {"reboot", "info", "Host rebooted", "kernel 6.1.0-18-amd64, down for 48 s"},
        {"hardware", "info", "Memory module detected", "DIMM B2: 16 GiB DDR4-3200"},
        {"agent", "info", "Agent upgraded", "pulseharbor-agent 0.1.9 to 0.2.0"},
        {"service", "info", "Service recovered", "nginx.service is active again"},
        {"container", "info", "Container redeployed", "web: image shop:2024.06.3"},
        {"packages", "info", "Packages upgraded", "apt upgraded openssl and libssl3"},
        {"cert", "info", "Certificate renewed", "shop.example.com valid for 90 days"},
        {"checkin", "info", "Check-in back on time", "nightly-backup checked in after 1 miss"},
        {"threshold", "info", "CPU back below threshold", "CPU under 90 % again"},
        {"disk", "info", "Disk crossed 85 %", "/var/lib is 85 % full"},
        {"config", "info", "Configuration changed", "/etc/ssh/sshd_config"},
    };
    // The table is built on the first call and lives until the program ends, so the returned
    // reference stays valid.
    return stories;
}

std::optional<std::vector<std::string>> SimModel::storyDiff(std::string_view kind, std::string_view title)
{
    // This exact title must be tested before the general "config" case further down, which would
    // otherwise catch it.
    if (kind == "config" && title == "Configuration changed")
        return std::vector<std::string>{"@@ -12,7 +12,7 @@",
                                        "     server_name shop.example.com;",
                                        "-    worker_connections 768;",
                                        "+    worker_connections 2048;",
                                        "     keepalive_timeout 65;",
                                        "\u2026"};
    // Only the kind counts here, so both package stories, the installed updates and the upgrade,
    // get this diff.
    if (kind == "packages")
        return std::vector<std::string>{"-openssl 3.0.11-1~deb12u2", "+openssl 3.0.13-1~deb12u1",
                                        "-libssl3 3.0.11-1~deb12u2", "+libssl3 3.0.13-1~deb12u1"};
    if (kind == "config")
        return std::vector<std::string>{"-PasswordAuthentication yes", "+PasswordAuthentication no"};
    // No value means that the event has no diff, and events then leaves the field unset.
    return std::nullopt;
}

std::vector<HostEvent> SimModel::events(const SimHost &host, int64_t afterId, int64_t now, size_t max) const
{
    // These four are in the pool whatever the scenario. A story is picked by hash modulo the pool
    // size, so a change in the pool can give old slots another story while their ids and times
    // stay: a hash of 37 picks index 7 of 15 but index 5 of 16.
    std::vector<Story> stories{
        {"login", "info", "SSH login by deploy", "publickey from 10.0.0.12"},
        {"packages", "info", "Package updates installed", "unattended-upgrades upgraded 4 packages"},
        {"deploy", "info", "Release deployed", "shop 2024.06.3 replaced 2024.06.2"},
        {"config", "info", "Configuration changed", "/etc/nginx/sites-enabled/shop.conf"},
    };
    if (std::any_of(m_s.disks.begin(), m_s.disks.end(), [](const ScenarioDisk &d) { return d.growPctPerHour > 0; })) {
        stories.push_back({"disk", "warn", "Disk filling up", "/var grows by more than 1 GiB an hour"});
        stories.push_back({"threshold", "crit", "Disk above critical threshold", "/var is 91 % full"});
    }
    // One entry is added per failed service although the text is the same, so more failures make
    // this story more likely to be picked.
    for (const auto &u : m_s.failedServices) {
        (void)u;
        stories.push_back({"service", "crit", "Service failed", "exited with status 1/FAILURE"});
    }
    if (m_s.sshAttackers > 0)
        stories.push_back({"login", "warn", "SSH brute force", "hundreds of failed logins from a few addresses"});
    if (m_s.raidDegraded)
        stories.push_back({"hardware", "crit", "RAID array degraded", "md0 lost a member: nvme1n1p2"});
    // The offset may have either sign, so its absolute value is compared; an unsynchronised clock
    // is enough by itself.
    if (!m_s.clockSynced || std::fabs(m_s.clockOffsetMs) > 500)
        stories.push_back({"agent", "warn", "Clock drifting", "the system clock is off by more than 500 ms"});
    if (m_s.troubledContainers > 0) {
        stories.push_back({"container", "crit", "Container restarting", "api exited with code 137 (out of memory)"});
        stories.push_back({"container", "warn", "Container unhealthy", "worker health check failed 3 times"});
    }
    // Zero and negative day counts pass this test too, so an expired certificate also gives the
    // warning.
    if (m_s.certExpiresDays < 14)
        stories.push_back({"cert", "warn", "Certificate expires soon", "shop certificate expires within 14 days"});
    if (m_s.lateCheckins + m_s.failedCheckins > 0)
        stories.push_back({"checkin", "warn", "Check-in missed", "nightly-backup did not check in"});
    if (m_s.cpuPct > 75)
        stories.push_back({"threshold", "warn", "CPU above threshold", "CPU above 90 % for 5 minutes"});
    if (m_s.memLeakPctPerHour > 0)
        stories.push_back({"threshold", "warn", "Memory above threshold", "memory use above 90 %"});
    for (const auto &st : everyKindStories())
        stories.push_back({st.kind, st.severity, st.title, st.detail});

    std::vector<HostEvent> out;
    const int64_t newest = now / kEventSlotMs;
    // The division turns 30 days into a number of slots. The clamp keeps slot numbers, and with
    // them ids, from going negative when now is small.
    const int64_t oldest = std::max<int64_t>(0, newest - 30 * kDay / kEventSlotMs);
    // Walking from the newest slot means that when max cuts the journal short, the oldest events
    // are the ones left out. A max of 0 gives an empty result.
    for (int64_t k = newest; k >= oldest && out.size() < max; --k) {
        // The id depends on the slot alone, so it is the same on each call and grows with time.
        const int64_t id = k * kEventIdsPerSlot;
        // Ids only fall from here on, so the walk can stop instead of skipping.
        if (id <= afterId)
            break;
        // Slots with a value above 0.4 stay empty, which leaves gaps in the ids; callers must not
        // expect consecutive numbers.
        if (hashUnit(host.seed, uint64_t(k), 11) > 0.4)
            continue;
        // The event falls within the first 90 % of its slot, so it cannot pass into the next one
        // and sorting by id is also sorting by time.
        const int64_t ts = k * kEventSlotMs + int64_t(hashUnit(host.seed, uint64_t(k), 12) * 0.9 * kEventSlotMs);
        // In the current slot the chosen moment may still lie ahead. The event is held back now
        // and appears in a later call, once its time has come.
        if (ts > now)
            continue;
        const Story &st = stories[hashMix(host.seed, uint64_t(k), 13) % stories.size()];
        HostEvent e;
        e.id = id;
        e.ts = ts;
        e.kind = st.kind;
        e.severity = st.severity;
        e.title = st.title;
        e.detail = std::string(st.detail);
        if (auto diff = storyDiff(st.kind, st.title))
            e.diff = std::vector<protocol::Text>(diff->begin(), diff->end());
        out.push_back(std::move(e));
    }
    // The walk collected newest first; callers receive the events oldest first, with ascending
    // ids.
    std::reverse(out.begin(), out.end());
    return out;
}

} // namespace ph::agent
