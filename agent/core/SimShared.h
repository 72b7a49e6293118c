/*
 * Gives repeatable building blocks: the same number or hash going in yields the same value or text
 * coming out, and nothing is stored between calls. The line templates hold words in angle
 * brackets, and fill swaps them for values cut from different bits of one 64-bit hash, so a single
 * hash fixes a whole line. The numeric helpers clamp, round and choose table entries, while the
 * hex and address helpers turn hashes into identifiers. Time constants are in milliseconds, size
 * constants in bytes.
 */
#pragma once
// What the simulator's subjects share: units of time and size, small number helpers and the
// journal's line templates. Internal to the simulator's model.

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <string>

namespace ph::agent::sim {

inline constexpr double kGiB = 1024.0 * 1024 * 1024;
inline constexpr double kMiB = 1024.0 * 1024;
inline constexpr int64_t kMinute = 60000;
inline constexpr int64_t kHour = 3600000;
inline constexpr int64_t kDay = 86400000;
inline constexpr double kPi = 3.14159265358979323846;

inline double clampd(double v, double lo, double hi) { return std::max(lo, std::min(hi, v)); }
inline double round2(double v) { return std::round(v * 100) / 100; }

// u is a fraction from 0 up to 1 that spreads evenly over the N entries. With N = 8, u = 0.5 gives
// index 4; u = 1.0 would give 8, which the min brings back to 7.
template <class T, size_t N> const T &pick(const std::array<T, N> &a, double u)
{
    return a[std::min(N - 1, size_t(u * N))];
}

inline std::string hex12(uint64_t v)
{
    // Sixteen digits and the terminating zero fill the buffer. Skipping the first four digits
    // keeps the low 48 bits, so 0x0123456789abcdef gives 456789abcdef.
    char buf[17];
    std::snprintf(buf, sizeof buf, "%016llx", static_cast<unsigned long long>(v));
    return std::string(buf + 4, 12);
}

// The last part runs from 2 to 251, so it avoids 0, 1 and 255. The prefix must already end in a
// dot.
inline std::string ipIn(const char *prefix, uint64_t h) { return std::string(prefix) + std::to_string(2 + h % 250); }

// ---- journal line templates ------------------------------------------------------------------------

struct LineTemplate {
    const char *source;
    const char *unit; // "" for none
    const char *level;
    const char *text; // with <word> placeholders
};

inline constexpr std::array<LineTemplate, 12> kCommonLines{{
    {"systemd", "systemd-logind.service", "info", "New session <n> of user <user>."},
    {"sshd", "ssh.service", "info", "Accepted publickey for <user> from <ip> port <port> ssh2"},
    {"nginx", "nginx.service", "info", "GET /api/health 200 <ms>ms"},
    {"nginx", "nginx.service", "info", "GET /products/<n> 200 <ms>ms"},
    {"postgres", "postgresql.service", "info", "checkpoint complete: wrote <n> buffers"},
    {"cron", "cron.service", "info", "(root) CMD (/usr/local/bin/rotate-reports --all)"},
    {"redis", "redis-server.service", "debug", "DB saved on disk in <ms> ms"},
    {"kernel", "", "info", "eth0: renamed from veth<n>"},
    {"pulseharbor-agent", "pulseharbor-agent.service", "debug", "sample sent to <n> consoles"},
    {"postgres", "postgresql.service", "warn", "duration: <ms> ms  statement: SELECT * FROM orders WHERE id = <n>"},
    {"nginx", "nginx.service", "warn", "upstream response is buffered to a temporary file while reading upstream"},
    {"systemd", "systemd-journald.service", "info", "Journal started"},
}};

inline constexpr std::array<LineTemplate, 3> kErrorLines{{
    {"nginx", "nginx.service", "err",
     "upstream timed out (110: Connection timed out) while reading response header from upstream"},
    {"postgres", "postgresql.service", "err", "could not serialize access due to concurrent update"},
    {"kernel", "", "err",
     "EXT4-fs error (device vda1): ext4_find_entry:1456: inode #<n>: comm <user>: reading directory lblock 0"},
}};

inline constexpr LineTemplate kSshFailLine{"sshd", "ssh.service", "warn",
                                           "Failed password for invalid user <user> from <ip> port <port> ssh2"};
// The unit field is a placeholder as well, so it needs the same filling as the text.
inline constexpr LineTemplate kUnitFailLine{"systemd", "<unit>", "err",
                                            "<unit>: Main process exited, code=exited, status=1/FAILURE"};

inline constexpr std::array<const char *, 8> kUsers{"deploy", "admin",  "root", "oracle",
                                                    "test",   "ubuntu", "git",  "www"};

// The shifts keep the values of one line from moving in step. For h = 0 the results are n 1, ms 2,
// port 30000 and user deploy. A template must close each '<' with a '>'; an unknown word is
// written without its brackets.
inline std::string fill(const char *tmpl, uint64_t h, const std::string &unit, bool attacker)
{
    std::string out;
    for (const char *p = tmpl; *p;) {
        if (*p == '<') {
            const char *end = std::strchr(p, '>');
            const std::string word(p + 1, end);
            if (word == "n")
                out += std::to_string(1 + h % 9000);
            else if (word == "ms")
                out += std::to_string(2 + (h >> 8) % 900);
            else if (word == "port")
                out += std::to_string(30000 + (h >> 16) % 30000);
            else if (word == "user")
                out += kUsers[(h >> 24) % kUsers.size()];
            else if (word == "ip")
                out += attacker ? ipIn("203.0.113.", h >> 32) : ipIn("10.0.0.", h >> 32);
            else if (word == "unit")
                out += unit;
            else
                out += word;
            p = end + 1;
        } else {
            out += *p++;
        }
    }
    return out;
}

} // namespace ph::agent::sim
