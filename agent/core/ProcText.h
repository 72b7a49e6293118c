#pragma once
// Parsers for the text files of /proc and /sys, apart from the measuring that uses them so that
// tests can feed them fixture text and fixture trees. Every reader takes a `root` that prefixes
// the path ("" is the real system); a file that is missing or unreadable reads as empty.

#include <QByteArray>
#include <QHostAddress>
#include <QString>

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace ph::agent::proc {

// At most `max` bytes of a file (files in /proc report size 0, so it reads to the end).
QByteArray readFile(const QString &path, qint64 max = 4 * 1024 * 1024);

// /proc/meminfo as name → bytes ("MemTotal" → 16 GiB); values without "kB" are counts.
std::map<std::string, int64_t> parseMeminfo(const QByteArray &text);

// A field of /proc/*/mounts: space, tab, newline and backslash are escaped as three octal digits
// ("\040"); anything else after a backslash is kept as it stands.
std::string unescapeMount(const QByteArray &field);

struct MountLine {
    std::string device, mount, fs;
};
// The lines of /proc/*/mounts with their fields unescaped; short lines are skipped.
std::vector<MountLine> parseMounts(const QByteArray &text);

// File systems that hold data, as opposed to proc, tmpfs, overlay and the like.
bool isRealFs(const std::string &fs);

// "local", "tailnet", "private" or "public" for a listening address; a wildcard address is as
// exposed as the host's most exposed address.
QString exposureOf(const QHostAddress &address, bool hostHasPublic);

// "0100007F:1F90" (a little-endian IPv4 address, or four little-endian words of IPv6) → address
// and port; an IPv4-mapped IPv6 address comes back as IPv4. A null address for anything else.
std::pair<QHostAddress, int> parseProcAddress(const QByteArray &text);

struct TcpEntry {
    QHostAddress local, remote;
    int localPort = 0, remotePort = 0;
    int state = 0; // the kernel's TCP state (0x0A is listening)
    uint64_t inode = 0;
};
// /proc/net/tcp and /proc/net/tcp6 under `root`, in that order.
std::vector<TcpEntry> readTcp(const QString &root);

// The SMBIOS chassis type as words ("rack mount chassis"); "unknown" outside the table.
std::string chassisName(int type);

} // namespace ph::agent::proc
