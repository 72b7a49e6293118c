/*
 * Holds three messages, each a tree of small records whose tables name the JSON fields and their
 * rules. Decoding goes depth first through the tree, and a failure in any leaf refuses the message
 * at its root. Sections and figures that a machine may lack are std::optional, so absence says
 * that the agent sent nothing, not that a count is zero. States and kinds are free text, so a new
 * word does not refuse a message. The du message carries an id, as replies do; the other two carry
 * a timestamp.
 */
#pragma once
// Agent messages about the machine and its storage: hardware, cloud placement, clock, logins and
// traffic totals; disks, software RAID, pools and file systems; and disk usage under a directory.

#include "WireTypes.h"

namespace ph::protocol {

// Every field is optional, which makes the required mask 0, so an empty object decodes. A present
// HardwareInfo may therefore hold nothing at all: check each member, not just the record.
struct HardwareInfo {
    std::optional<std::string> vendor;
    std::optional<std::string> product;
    std::optional<std::string> version;
    std::optional<std::string> biosVendor;
    std::optional<std::string> biosVersion;
    // Plain text with no date form checked, so do not sort or compare it as a date.
    std::optional<std::string> biosDate;
    std::optional<std::string> chassis;
    bool operator==(const HardwareInfo &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("vendor", &HardwareInfo::vendor, text()),
                          field("product", &HardwareInfo::product, text()),
                          field("version", &HardwareInfo::version, text()),
                          field("biosVendor", &HardwareInfo::biosVendor, text()),
                          field("biosVersion", &HardwareInfo::biosVersion, text()),
                          field("biosDate", &HardwareInfo::biosDate, text()),
                          field("chassis", &HardwareInfo::chassis, text())};
    }
};

struct CloudInfo {
    // The one required field: a cloud section that gives a region but no provider is refused, and
    // the system message with it.
    std::string provider;
    std::optional<std::string> instanceType;
    std::optional<std::string> region;
    std::optional<std::string> zone;
    std::optional<std::string> instanceId;
    bool operator==(const CloudInfo &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("provider", &CloudInfo::provider, text()),
                          field("instanceType", &CloudInfo::instanceType, text()),
                          field("region", &CloudInfo::region, text()),
                          field("zone", &CloudInfo::zone, text()),
                          field("instanceId", &CloudInfo::instanceId, text())};
    }
};

struct ClockInfo {
    std::optional<std::string> timezone;
    // Absent means the agent did not say, false that it said no. Compare the value, since testing
    // the optional is true for both answers.
    std::optional<bool> synced;
    std::optional<double> offsetMs; // either sign
    // Bounded at 0, unlike the offset: −12.5 is a valid offsetMs, but here it would refuse the
    // message.
    std::optional<double> maxErrorMs;
    std::optional<std::string> daemon;
    bool operator==(const ClockInfo &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("timezone", &ClockInfo::timezone, text()),
                          field("synced", &ClockInfo::synced, flag()),
                          field("offsetMs", &ClockInfo::offsetMs, number()),
                          field("maxErrorMs", &ClockInfo::maxErrorMs, number(0)),
                          field("daemon", &ClockInfo::daemon, text())};
    }
};

struct LoginSession {
    std::string user;
    std::string tty;
    std::optional<std::string> host;
    int64_t since = 0;
    bool operator==(const LoginSession &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("user", &LoginSession::user, text()),
                          field("tty", &LoginSession::tty, text()),
                          field("host", &LoginSession::host, text()),
                          field("since", &LoginSession::since, msTime())};
    }
};

// Both directions are required. If today carries only rx, ByteCounts fails, then TrafficTotals,
// then the system message, although traffic is optional there. Being optional excuses leaving a
// section out, not sending part of it.
struct ByteCounts {
    // Counts are accepted up to 2^53 − 1 = 9007199254740991, about 9 PB; a larger total refuses
    // the message, although int64_t could hold it.
    int64_t rx = 0;
    int64_t tx = 0;
    bool operator==(const ByteCounts &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("rx", &ByteCounts::rx, nonNegative()),
                          field("tx", &ByteCounts::tx, nonNegative())};
    }
};

struct TrafficTotals {
    ByteCounts today;
    ByteCounts month;
    // Required as well, so an agent that began counting this month has to send zeros here rather
    // than leave it out.
    ByteCounts lastMonth;
    int64_t since = 0; // counting began here; totals before it are missing
    bool operator==(const TrafficTotals &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("today", &TrafficTotals::today, record()),
                          field("month", &TrafficTotals::month, record()),
                          field("lastMonth", &TrafficTotals::lastMonth, record()),
                          field("since", &TrafficTotals::since, msTime())};
    }
};

// Only ts is required, so a message with nothing else is valid. A section left out decodes to
// std::nullopt and is not filled from an earlier message; whoever keeps the state decides whether
// absence clears the old value or keeps it.
struct SystemMessage {
    static constexpr std::string_view kType = "system";
    int64_t ts = 0;
    std::optional<HardwareInfo> hardware;
    std::optional<CloudInfo> cloud;
    std::optional<ClockInfo> clock;
    std::optional<std::vector<LoginSession>> sessions;
    std::optional<TrafficTotals> traffic;
    bool operator==(const SystemMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ts", &SystemMessage::ts, msTime()),
                          field("hardware", &SystemMessage::hardware, record()),
                          field("cloud", &SystemMessage::cloud, record()),
                          field("clock", &SystemMessage::clock, record()),
                          field("sessions", &SystemMessage::sessions, list(record())),
                          field("traffic", &SystemMessage::traffic, record())};
    }
};

struct StorageDisk {
    std::string name;
    std::string kind; // nvme, ssd, hdd, virtual; other words are shown as they are
    std::optional<std::string> model;
    std::optional<std::string> firmware;
    int64_t sizeBytes = 0;
    std::optional<double> tempC;
    bool operator==(const StorageDisk &) const = default;
    static constexpr auto fields()
    {
        // Required are bits 0, 1 and 4, a mask of 1 + 2 + 16 = 19. For a disk without model and
        // firmware the decoder expects index 2 after kind, meets sizeBytes and finds it by a
        // search from the top.
        return std::tuple{field("name", &StorageDisk::name, text()),
                          field("kind", &StorageDisk::kind, text()),
                          field("model", &StorageDisk::model, text()),
                          field("firmware", &StorageDisk::firmware, text()),
                          field("sizeBytes", &StorageDisk::sizeBytes, nonNegative()),
                          field("tempC", &StorageDisk::tempC, number())};
    }
};

struct RaidMember {
    std::string device;
    std::string state; // "in_sync" when healthy
    bool operator==(const RaidMember &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("device", &RaidMember::device, text()),
                          field("state", &RaidMember::state, text())};
    }
};

struct RaidArray {
    std::string name;
    std::string level;
    std::string state;
    std::optional<int64_t> sizeBytes;
    // Not checked against members.size(), so do not use this count as a bound when indexing
    // members.
    int64_t disks = 0;
    // Absent says nothing about missing devices, while 0 says there are none. Testing the optional
    // is true for a present 0, so ask value_or(0) > 0.
    std::optional<int64_t> degraded; // above 0: devices missing
    std::vector<RaidMember> members;
    // The three sync fields are independent: a word may come without a percentage, and a
    // percentage without the minutes left. Test each before showing it.
    std::optional<std::string> sync;
    std::optional<double> syncPct;
    std::optional<double> syncLeftMin;
    bool operator==(const RaidArray &) const = default;
    static constexpr auto fields()
    {
        // The required bits are 0, 1, 2, 4 and 6, which add up to 1 + 2 + 4 + 16 + 64 = 87. An
        // array sent without disks lacks the 16 and is refused. Moving an entry moves its bit, and
        // the mask follows because it is computed from this table.
        return std::tuple{field("name", &RaidArray::name, text()),
                          field("level", &RaidArray::level, text()),
                          field("state", &RaidArray::state, text()),
                          field("sizeBytes", &RaidArray::sizeBytes, nonNegative()),
                          field("disks", &RaidArray::disks, nonNegative()),
                          field("degraded", &RaidArray::degraded, nonNegative()),
                          field("members", &RaidArray::members, list(record())),
                          field("sync", &RaidArray::sync, text()),
                          field("syncPct", &RaidArray::syncPct, percentage()),
                          field("syncLeftMin", &RaidArray::syncLeftMin, number(0))};
    }
};

struct StoragePool {
    std::string name;
    std::string health; // "ONLINE" when healthy
    // Either size may come alone, so a fill level needs both sizeBytes and allocBytes present and
    // a size above 0.
    std::optional<int64_t> sizeBytes;
    std::optional<int64_t> allocBytes;
    // A whole number: 12 and 12.0 pass, but 12.5 refuses the pool and the storage message with it.
    // scanPct is a double and takes fractions.
    std::optional<int64_t> fragPct;
    std::optional<std::string> scan;
    std::optional<double> scanPct;
    std::optional<std::string> errors;
    bool operator==(const StoragePool &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("name", &StoragePool::name, text()),
                          field("health", &StoragePool::health, text()),
                          field("sizeBytes", &StoragePool::sizeBytes, nonNegative()),
                          field("allocBytes", &StoragePool::allocBytes, nonNegative()),
                          field("fragPct", &StoragePool::fragPct, nonNegative()),
                          field("scan", &StoragePool::scan, text()),
                          field("scanPct", &StoragePool::scanPct, percentage()),
                          field("errors", &StoragePool::errors, text())};
    }
};

struct ArcStats {
    // No rule holds the three sizes in order; a current size above the target or the maximum
    // decodes like any other.
    int64_t sizeBytes = 0;
    int64_t targetBytes = 0;
    std::optional<int64_t> maxBytes;
    double hitPct = 0;
    bool operator==(const ArcStats &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("sizeBytes", &ArcStats::sizeBytes, nonNegative()),
                          field("targetBytes", &ArcStats::targetBytes, nonNegative()),
                          field("maxBytes", &ArcStats::maxBytes, nonNegative()),
                          field("hitPct", &ArcStats::hitPct, percentage())};
    }
};

struct BtrfsDevice {
    // Text, even where it looks like a number: "1" is accepted and a bare 1 is refused.
    std::string id;
    std::optional<bool> missing;
    int64_t errors = 0; // the device's error counters summed
    bool operator==(const BtrfsDevice &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &BtrfsDevice::id, text()),
                          field("missing", &BtrfsDevice::missing, flag()),
                          field("errors", &BtrfsDevice::errors, nonNegative())};
    }
};

struct BtrfsFilesystem {
    std::string uuid;
    std::optional<std::string> label;
    // Required even though label is not: the mask is bits 0 and 2, or 5. Each device in turn needs
    // its id and its error count, and one incomplete device refuses the whole list.
    std::vector<BtrfsDevice> devices;
    bool operator==(const BtrfsFilesystem &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("uuid", &BtrfsFilesystem::uuid, text()),
                          field("label", &BtrfsFilesystem::label, text()),
                          field("devices", &BtrfsFilesystem::devices, list(record()))};
    }
};

struct StorageMessage {
    static constexpr std::string_view kType = "storage";
    int64_t ts = 0;
    // The one section a storage message must have. The others may be missing, and a missing list
    // is not equal to a present, empty one when two messages are compared.
    std::vector<StorageDisk> disks;
    std::optional<std::vector<RaidArray>> raid;
    std::optional<std::vector<StoragePool>> pools;
    std::optional<ArcStats> arc;
    std::optional<std::vector<BtrfsFilesystem>> btrfs;
    // Independent of pools: a message may carry the error, the pools, both or neither. Look here
    // before reading absent pools as a machine without any.
    std::optional<std::string> zpoolError;
    bool operator==(const StorageMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ts", &StorageMessage::ts, msTime()),
                          field("disks", &StorageMessage::disks, list(record())),
                          field("raid", &StorageMessage::raid, list(record())),
                          field("pools", &StorageMessage::pools, list(record())),
                          field("arc", &StorageMessage::arc, record()),
                          field("btrfs", &StorageMessage::btrfs, list(record())),
                          field("zpoolError", &StorageMessage::zpoolError, text())};
    }
};

struct DirEntry {
    std::string name;
    int64_t bytes = 0;
    // An entry with dir absent and one with dir false are not equal under ==, though
    // value_or(false) gives the same answer for both.
    std::optional<bool> dir;
    bool operator==(const DirEntry &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("name", &DirEntry::name, text()),
                          field("bytes", &DirEntry::bytes, nonNegative()),
                          field("dir", &DirEntry::dir, flag())};
    }
};

struct DirUsage {
    std::string path;
    // Not checked against the sum of entries, and it may be 0, so test it before working out an
    // entry's share. When unreadable is above 0 or truncated is true it is a lower bound, and
    // shares come out too high.
    int64_t totalBytes = 0;
    // Kept in the order sent; a view that wants the largest first has to sort.
    std::vector<DirEntry> entries;
    std::optional<int64_t> unreadable; // directories left out of the totals
    std::optional<bool> truncated;     // the walk stopped early; totals are too low
    bool operator==(const DirUsage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("path", &DirUsage::path, text()),
                          field("totalBytes", &DirUsage::totalBytes, nonNegative()),
                          field("entries", &DirUsage::entries, list(record())),
                          field("unreadable", &DirUsage::unreadable, nonNegative()),
                          field("truncated", &DirUsage::truncated, flag())};
    }
};

struct DuMessage {
    static constexpr std::string_view kType = "du";
    // Pairs the answer with its request. The message has no ts, so a reader that wants to show how
    // old the figures are must note the arrival time itself.
    std::string id;
    DirUsage usage;
    bool operator==(const DuMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &DuMessage::id, replyId()),
                          field("usage", &DuMessage::usage, record())};
    }
};

} // namespace ph::protocol
