/*
 * Turns the text of /proc files into typed values and puts words to addresses, file systems and
 * chassis numbers. Apart from the two functions that read files, everything works on its arguments
 * alone. The socket reader chains the file reader and the address parser, and the addresses it
 * yields are in the form the exposure check takes. Unreadable or malformed input gives empty or
 * null values instead of an error.
 */
#include "ProcText.h"

#include <QFile>
#include <QList>

#include <algorithm>
#include <cctype>
#include <set>

namespace ph::agent::proc {

// Returns at most `max` bytes. A file that cannot be opened looks the same as an empty one, so
// callers cannot tell the two apart.
QByteArray readFile(const QString &path, qint64 max)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return {};
    // /proc files report size 0; read until the end.
    return f.read(max);
}

std::map<std::string, int64_t> parseMeminfo(const QByteArray &text)
{
    std::map<std::string, int64_t> out;
    for (const QByteArray &line : text.split('\n')) {
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        // "MemTotal:  16384 kB" leaves "16384" and "kB", stored as 16777216 bytes. Lines without a
        // unit, such as huge page counts, keep their plain number. value() gives an empty array
        // for a missing word, so a bare "Name:" is stored as 0.
        const QList<QByteArray> rest = line.mid(colon + 1).simplified().split(' ');
        int64_t v = rest.value(0).toLongLong();
        if (rest.value(1) == "kB")
            v *= 1024;
        out[line.left(colon).toStdString()] = v;
    }
    return out;
}

// The kernel writes blanks and backslashes in mount fields as a backslash and three octal digits:
// "\040" is 0*64 + 4*8 + 0 = 32, a space. A backslash without three octal digits after it is
// copied as it is.
std::string unescapeMount(const QByteArray &field)
{
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string out;
    out.reserve(std::size_t(field.size()));
    for (qsizetype i = 0; i < field.size(); ++i) {
        if (field[i] == '\\' && i + 3 < field.size() && octal(field[i + 1]) && octal(field[i + 2]) &&
            octal(field[i + 3])) {
            out += char((field[i + 1] - '0') * 64 + (field[i + 2] - '0') * 8 + (field[i + 3] - '0'));
            // Skipping the digits means decoded text is not scanned again: "\134040" becomes a
            // backslash followed by 040, not a space.
            i += 3;
            continue;
        }
        out += field[i];
    }
    return out;
}

std::vector<MountLine> parseMounts(const QByteArray &text)
{
    std::vector<MountLine> out;
    for (const QByteArray &line : text.split('\n')) {
        // Split first, unescape after: a space inside a path is still "\040" here, so it cannot be
        // taken for a field separator. The fields kept are device, mount point and file system
        // type.
        const QList<QByteArray> f = line.split(' ');
        if (f.size() < 3)
            continue;
        out.push_back({unescapeMount(f[0]), unescapeMount(f[1]), f[2].toStdString()});
    }
    return out;
}

// An exact match against a fixed list, so a type that is not listed, such as tmpfs, overlay or
// nfs, counts as not real. A new disk file system has to be added here.
bool isRealFs(const std::string &fs)
{
    static const std::set<std::string> real{"ext2",  "ext3", "ext4",  "xfs", "btrfs",    "zfs",     "f2fs",    "vfat",
                                            "exfat", "ntfs", "ntfs3", "jfs", "reiserfs", "fuseblk", "bcachefs"};
    return real.count(fs) > 0;
}

// The first match wins, so the order of the tests matters; whatever matches none of them is
// public.
QString exposureOf(const QHostAddress &a, bool hostHasPublic)
{
    if (a.isLoopback())
        return QStringLiteral("local");
    // A wildcard address listens on every interface, so it is as exposed as the host itself, which
    // the caller has to say. A null address is treated the same way.
    if (a == QHostAddress::AnyIPv4 || a == QHostAddress::AnyIPv6 || a.isNull())
        return hostHasPublic ? QStringLiteral("public") : QStringLiteral("private");
    if (a.isInSubnet(QHostAddress(QStringLiteral("100.64.0.0")), 10) ||
        a.isInSubnet(QHostAddress(QStringLiteral("fd7a:115c:a1e0::")), 48))
        return QStringLiteral("tailnet");
    for (auto [net, bits] : {std::pair{"10.0.0.0", 8}, {"172.16.0.0", 12}, {"192.168.0.0", 16}, {"fc00::", 7}})
        if (a.isInSubnet(QHostAddress(QLatin1String(net)), bits))
            return QStringLiteral("private");
    if (a.isLinkLocal() || a.isSiteLocal())
        return QStringLiteral("private");
    return QStringLiteral("public");
}

// "0100007F:1F90" (little-endian IPv4 or four little-endian words of IPv6) → address and port.
std::pair<QHostAddress, int> parseProcAddress(const QByteArray &text)
{
    // Each rejected form returns a null address with port 0, so the caller needs no separate error
    // path.
    const QList<QByteArray> parts = text.split(':');
    if (parts.size() != 2)
        return {QHostAddress(), 0};
    // fromHex skips what is not a digit and pads an odd count: check the digits first.
    const QByteArray &digits = parts[0];
    const bool isHex = std::all_of(digits.begin(), digits.end(), [](char c) { return std::isxdigit(uchar(c)); });
    if (!isHex || (digits.size() != 8 && digits.size() != 32))
        return {QHostAddress(), 0};
    bool portOk = false;
    const int port = int(parts[1].toUInt(&portOk, 16));
    if (!portOk || port > 65535)
        return {QHostAddress(), 0};
    const QByteArray hex = QByteArray::fromHex(digits);
    if (hex.size() == 4) {
        const auto *b = reinterpret_cast<const unsigned char *>(hex.constData());
        return {QHostAddress(quint32(b[3]) << 24 | quint32(b[2]) << 16 | quint32(b[1]) << 8 | quint32(b[0])), port};
    }
    if (hex.size() == 16) {
        // Only the bytes within each four-byte word are reversed; the words keep their order. For
        // ::1 the last word reads 01000000, so hex[12] lands in v6[15].
        Q_IPV6ADDR v6;
        for (int w = 0; w < 4; ++w)
            for (int i = 0; i < 4; ++i)
                v6[w * 4 + i] = quint8(hex[w * 4 + 3 - i]);
        QHostAddress a(v6);
        bool ok = false;
        const QHostAddress v4(a.toIPv4Address(&ok));
        return {ok ? v4 : a, port};
    }
    return {QHostAddress(), 0};
}

std::vector<TcpEntry> readTcp(const QString &root)
{
    std::vector<TcpEntry> out;
    for (const char *file : {"/proc/net/tcp", "/proc/net/tcp6"}) {
        const QList<QByteArray> lines = readFile(root + QLatin1String(file)).split('\n');
        // Starts at 1 to pass over the column titles. An unreadable file splits into a single
        // empty line, so it adds no entries.
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QList<QByteArray> f = lines[i].simplified().split(' ');
            // The inode is the tenth column, so shorter lines, including the empty one at the end,
            // are dropped before any field is used.
            if (f.size() < 10)
                continue;
            TcpEntry e;
            std::tie(e.local, e.localPort) = parseProcAddress(f[1]);
            std::tie(e.remote, e.remotePort) = parseProcAddress(f[2]);
            // The state is hexadecimal: "0A" is 10, a listening socket.
            e.state = int(f[3].toUInt(nullptr, 16));
            e.inode = f[9].toULongLong();
            out.push_back(e);
        }
    }
    return out;
}

std::string chassisName(int type)
{
    // The position in the table is the chassis number, so 23 gives "rack mount chassis". Entry 0
    // only fills its place; new names belong at the end, since an insertion would shift all that
    // follow.
    static const char *names[] = {"",
                                  "other",
                                  "unknown",
                                  "desktop",
                                  "low profile desktop",
                                  "pizza box",
                                  "mini tower",
                                  "tower",
                                  "portable",
                                  "laptop",
                                  "notebook",
                                  "hand held",
                                  "docking station",
                                  "all in one",
                                  "sub notebook",
                                  "space-saving",
                                  "lunch box",
                                  "main server chassis",
                                  "expansion chassis",
                                  "sub chassis",
                                  "bus expansion chassis",
                                  "peripheral chassis",
                                  "RAID chassis",
                                  "rack mount chassis",
                                  "sealed-case PC",
                                  "multi-system chassis",
                                  "compact PCI",
                                  "advanced TCA",
                                  "blade",
                                  "blade enclosure",
                                  "tablet",
                                  "convertible",
                                  "detachable",
                                  "IoT gateway",
                                  "embedded PC",
                                  "mini PC",
                                  "stick PC"};
    // Zero, negative numbers and numbers past the table fall through to "unknown", the same word
    // that number 2 gives.
    if (type > 0 && type < int(std::size(names)))
        return names[type];
    return "unknown";
}

} // namespace ph::agent::proc
