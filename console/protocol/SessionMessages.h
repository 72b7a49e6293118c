/*
 * Plain structs for the messages an agent sends when a session opens and while it reports, with a
 * constexpr table in each that ties JSON names to members and rules. The decoder looks up each key
 * of an object in the table of the record at hand and lets the rule fill the member, going down
 * into nested records and lists. One value that breaks its rule, or one required field left out,
 * refuses the whole message. A std::optional member marks a field that may be left out; a plain
 * member marks a required one.
 */
#pragma once
// Agent messages that open a link, report outcomes, describe the host and stream its figures.

#include "WireTypes.h"

namespace ph::protocol {

// The count must match the words. A word too many does not compile, but a slot left over is an
// empty view, and the in-place comparison takes that as a match for the empty string: for a name
// of size 0 it only asks whether the closing quote comes at once.
inline constexpr std::array<std::string_view, 5> kErrorCodes{
    "unauthorized", "forbidden", "bad_request", "unsupported_version", "internal"};
// A kind outside this list refuses the whole events message: the word fails its event, the event
// fails the list and the list fails the message. A new kind therefore has to be added here before
// agents send it.
inline constexpr std::array<std::string_view, 13> kEventKinds{
    "threshold", "disk",   "reboot",   "hardware", "agent",  "service", "login",
    "container", "config", "packages", "deploy",   "cert",   "checkin"};

struct HelloMessage {
    // The names type and v have no entry in a message's table. The decoder passes over them in the
    // message's own object only; in a nested record that does not list them they count as unknown
    // fields.
    static constexpr std::string_view kType = "hello";
    std::string agentKey;
    // The rule takes one length, 43, so an agent that changes the form of its nonce needs the
    // table changed with it, or its greeting is refused.
    std::string nonce;
    bool operator==(const HelloMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("agentKey", &HelloMessage::agentKey, publicKeyText()),
                          field("nonce", &HelloMessage::nonce, textExactly(43))};
    }
};

// Defaults of 1 keep a default-built value inside integer(1), the rule of all four fields. On the
// wire 0 is refused and so is 1.5, while 24.0 and 2.4e1 both come out as 24.
struct Retention {
    int64_t rawHours = 1;
    int64_t minuteDays = 1;
    int64_t hourDays = 1;
    int64_t capBytes = 1;
    bool operator==(const Retention &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("rawHours", &Retention::rawHours, integer(1)),
                          field("minuteDays", &Retention::minuteDays, integer(1)),
                          field("hourDays", &Retention::hourDays, integer(1)),
                          field("capBytes", &Retention::capBytes, integer(1))};
    }
};

struct Footprint {
    // The rule is number(0) and not percentage(), which sets just a lower bound: a process busy on
    // two and a half cores may report 250.
    double cpuPct = 0;
    int64_t rssBytes = 0;
    int64_t historyBytes = 0;
    bool operator==(const Footprint &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("cpuPct", &Footprint::cpuPct, number(0)),
                          field("rssBytes", &Footprint::rssBytes, nonNegative()),
                          field("historyBytes", &Footprint::historyBytes, nonNegative())};
    }
};

struct HostInfo {
    std::string hostname;
    std::string os;
    std::string platform;
    std::string platformVersion;
    std::string kernel;
    std::string arch;
    std::string cpuModel;
    // At least 1 once decoded, so load or CPU figures can be divided by it without a check for 0.
    int64_t cores = 1;
    int64_t memTotalBytes = 0;
    int64_t swapTotalBytes = 0;
    int64_t bootTime = 0; // seconds, not milliseconds
    std::string virtualization;
    std::string agentVersion;
    int64_t intervalMs = 1000;
    // This record and the footprint are required in full: a retention without capBytes refuses the
    // host, and with it the ready message.
    Retention retention;
    Footprint footprint;
    // Left out, a list stays std::nullopt, which is not equal to a present but empty one, so ask
    // has_value() before reading it. A JSON null cannot stand for a missing list, since the list
    // rule looks for an array and fails.
    std::optional<std::vector<std::string>> capabilities;
    std::optional<std::vector<std::string>> alerts;
    bool operator==(const HostInfo &) const = default;
    static constexpr auto fields()
    {
        // The order of entries matters for speed, not for meaning: after a hit the decoder tries
        // the following entry first and searches from the top only when that misses. Keep the
        // entries in the order agents write them. A member without an entry here would keep its
        // default, and its key would be skipped as unknown.
        return std::tuple{field("hostname", &HostInfo::hostname, text()),
                          field("os", &HostInfo::os, text()),
                          field("platform", &HostInfo::platform, text()),
                          field("platformVersion", &HostInfo::platformVersion, text()),
                          field("kernel", &HostInfo::kernel, text()),
                          field("arch", &HostInfo::arch, text()),
                          field("cpuModel", &HostInfo::cpuModel, text()),
                          field("cores", &HostInfo::cores, integer(1)),
                          field("memTotalBytes", &HostInfo::memTotalBytes, nonNegative()),
                          field("swapTotalBytes", &HostInfo::swapTotalBytes, nonNegative()),
                          field("bootTime", &HostInfo::bootTime, sTime()),
                          field("virtualization", &HostInfo::virtualization, text()),
                          field("agentVersion", &HostInfo::agentVersion, text()),
                          field("intervalMs", &HostInfo::intervalMs, integer(1)),
                          field("retention", &HostInfo::retention, record()),
                          field("footprint", &HostInfo::footprint, record()),
                          field("capabilities", &HostInfo::capabilities, list(text())),
                          field("alerts", &HostInfo::alerts, list(text()))};
    }
};

struct ReadyMessage {
    static constexpr std::string_view kType = "ready";
    HostInfo host;
    // A word that deviceRole() does not accept is not treated as an absent role; it refuses the
    // message.
    std::optional<std::string> role;
    bool operator==(const ReadyMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("host", &ReadyMessage::host, record()),
                          field("role", &ReadyMessage::role, deviceRole())};
    }
};

struct ErrorMessage {
    static constexpr std::string_view kType = "error";
    // An error may come without an id, unlike a done message, so code that pairs replies with
    // requests must cope with an error that names none. Writing "id": null does not express that:
    // the decoder puts an empty string in the optional, then asks the value for a string and
    // fails.
    std::optional<std::string> id;
    std::string code;
    std::string message;
    bool operator==(const ErrorMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &ErrorMessage::id, replyId()),
                          field("code", &ErrorMessage::code, oneOf(kErrorCodes)),
                          field("message", &ErrorMessage::message, text())};
    }
};

// A bare acknowledgement: the id is its whole content, so one without an id is refused.
struct DoneMessage {
    static constexpr std::string_view kType = "done";
    std::string id;
    bool operator==(const DoneMessage &) const = default;
    static constexpr auto fields() { return std::tuple{field("id", &DoneMessage::id, replyId())}; }
};

struct CpuFigures {
    double pct = 0;
    double userPct = 0;
    double systemPct = 0;
    double iowaitPct = 0;
    // Absent is not 0, and value_or(0) would hide the difference. The four fields before it take
    // bits 0 to 3, which makes the required mask 15; this one is bit 4 and is not asked for.
    std::optional<double> stealPct;
    bool operator==(const CpuFigures &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("pct", &CpuFigures::pct, percentage()),
                          field("userPct", &CpuFigures::userPct, percentage()),
                          field("systemPct", &CpuFigures::systemPct, percentage()),
                          field("iowaitPct", &CpuFigures::iowaitPct, percentage()),
                          field("stealPct", &CpuFigures::stealPct, percentage())};
    }
};

// No totals travel with these figures. A share is worked out against memTotalBytes and
// swapTotalBytes of HostInfo, which come in another message, and the swap total may be 0.
struct MemFigures {
    int64_t usedBytes = 0;
    int64_t cachedBytes = 0;
    int64_t swapUsedBytes = 0;
    bool operator==(const MemFigures &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("usedBytes", &MemFigures::usedBytes, nonNegative()),
                          field("cachedBytes", &MemFigures::cachedBytes, nonNegative()),
                          field("swapUsedBytes", &MemFigures::swapUsedBytes, nonNegative())};
    }
};

struct NetFigures {
    double rxBps = 0;
    double txBps = 0;
    bool operator==(const NetFigures &) const = default;
    static constexpr auto fields()
    {
        // A negative rate is refused, and the whole sample with it. A sender that subtracts two
        // counter readings has to deal with a counter reset before it writes the result.
        return std::tuple{field("rxBps", &NetFigures::rxBps, number(0)),
                          field("txBps", &NetFigures::txBps, number(0))};
    }
};

struct DiskIoFigures {
    double readBps = 0;
    double writeBps = 0;
    bool operator==(const DiskIoFigures &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("readBps", &DiskIoFigures::readBps, number(0)),
                          field("writeBps", &DiskIoFigures::writeBps, number(0))};
    }
};

struct MountUsage {
    // Text members are filled through the arena in the decode context, whereas a std::string
    // member takes its own copy. The records a sample repeats, such as mounts, sensors and cards,
    // use Text.
    Text mount;
    Text fs;
    Text device;
    // Each rule sees one field alone. totalBytes may be 0 and usedBytes may exceed it, so check
    // before dividing or subtracting.
    int64_t totalBytes = 0;
    int64_t usedBytes = 0;
    double inodesPct = 0;
    bool operator==(const MountUsage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("mount", &MountUsage::mount, text()),
                          field("fs", &MountUsage::fs, text()),
                          field("device", &MountUsage::device, text()),
                          field("totalBytes", &MountUsage::totalBytes, nonNegative()),
                          field("usedBytes", &MountUsage::usedBytes, nonNegative()),
                          field("inodesPct", &MountUsage::inodesPct, percentage())};
    }
};

struct TcpFigures {
    int64_t established = 0;
    int64_t timeWait = 0;
    bool operator==(const TcpFigures &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("established", &TcpFigures::established, nonNegative()),
                          field("timeWait", &TcpFigures::timeWait, nonNegative())};
    }
};

struct PressureFigures {
    double cpuPct = 0;
    double memPct = 0;
    double ioPct = 0;
    bool operator==(const PressureFigures &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("cpuPct", &PressureFigures::cpuPct, percentage()),
                          field("memPct", &PressureFigures::memPct, percentage()),
                          field("ioPct", &PressureFigures::ioPct, percentage())};
    }
};

struct UsageLimit {
    int64_t used = 0;
    // Zero passes nonNegative(), so used / max needs a check for 0 first.
    int64_t max = 0;
    bool operator==(const UsageLimit &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("used", &UsageLimit::used, nonNegative()),
                          field("max", &UsageLimit::max, nonNegative())};
    }
};

struct LimitFigures {
    UsageLimit files;
    // The record's mask is 0b01: files at bit 0 is required, conntrack at bit 1 is not. Limits
    // that carry only conntrack are refused and take the sample with them.
    std::optional<UsageLimit> conntrack;
    bool operator==(const LimitFigures &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("files", &LimitFigures::files, record()),
                          field("conntrack", &LimitFigures::conntrack, record())};
    }
};

struct TempReading {
    Text name;
    // Both temperatures use number() with no lower bound, so −5.5 passes here, while a fan speed
    // of −1 would fail.
    double c = 0;
    std::optional<double> critC;
    bool operator==(const TempReading &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("name", &TempReading::name, text()),
                          field("c", &TempReading::c, number()),
                          field("critC", &TempReading::critC, number())};
    }
};

struct FanReading {
    Text name;
    int64_t rpm = 0;
    bool operator==(const FanReading &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("name", &FanReading::name, text()),
                          field("rpm", &FanReading::rpm, nonNegative())};
    }
};

// Only the name is required, so a card that reports nothing else still decodes. Either memory
// figure may come alone: a used share needs both present and a total above 0.
struct GpuReading {
    Text name;
    std::optional<double> utilPct;
    std::optional<int64_t> memUsedBytes;
    std::optional<int64_t> memTotalBytes;
    std::optional<double> tempC;
    std::optional<double> powerW;
    bool operator==(const GpuReading &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("name", &GpuReading::name, text()),
                          field("utilPct", &GpuReading::utilPct, percentage()),
                          field("memUsedBytes", &GpuReading::memUsedBytes, nonNegative()),
                          field("memTotalBytes", &GpuReading::memTotalBytes, nonNegative()),
                          field("tempC", &GpuReading::tempC, number()),
                          field("powerW", &GpuReading::powerW, number(0))};
    }
};

struct Sample {
    int64_t ts = 0;
    CpuFigures cpu;
    // A fixed array makes the decoder want exactly three numbers. [0.5, 0.4] ends with a count of
    // 2 and fails; a fourth number fails when it is met, before anything is written past the end.
    // The 3, 3 in the table states the same length, so a change has to be made in both places.
    std::array<double, 3> load{}; // 1, 5 and 15 minutes
    MemFigures mem;
    NetFigures net;
    DiskIoFigures diskIO;
    std::vector<MountUsage> disks;
    TcpFigures tcp;
    std::optional<PressureFigures> pressure;
    std::optional<LimitFigures> limits;
    std::optional<std::vector<TempReading>> temps;
    std::optional<std::vector<FanReading>> fans;
    std::optional<std::vector<GpuReading>> gpus;
    bool operator==(const Sample &) const = default;
    static constexpr auto fields()
    {
        // Entries 0 to 7 are required, a mask of 255. When an agent leaves out pressure, the
        // decoder expects it at index 8, meets limits, searches from the top and finds it at 9;
        // its next guess, temps at 10, is right again.
        return std::tuple{field("ts", &Sample::ts, msTime()),
                          field("cpu", &Sample::cpu, record()),
                          field("load", &Sample::load, list(number(), 3, 3)),
                          field("mem", &Sample::mem, record()),
                          field("net", &Sample::net, record()),
                          field("diskIO", &Sample::diskIO, record()),
                          field("disks", &Sample::disks, list(record())),
                          field("tcp", &Sample::tcp, record()),
                          field("pressure", &Sample::pressure, record()),
                          field("limits", &Sample::limits, record()),
                          field("temps", &Sample::temps, list(record())),
                          field("fans", &Sample::fans, list(record())),
                          field("gpus", &Sample::gpus, list(record()))};
    }
};

struct SampleMessage {
    static constexpr std::string_view kType = "sample";
    Sample sample;
    bool operator==(const SampleMessage &) const = default;
    static constexpr auto fields() { return std::tuple{field("sample", &SampleMessage::sample, record())}; }
};

struct ProcessInfo {
    int64_t pid = 0;
    Text name;
    Text cmd;
    Text user;
    double cpuPct = 0;
    int64_t rssBytes = 0;
    int64_t threads = 0;
    // The ts of the enclosing message is in milliseconds, so scale before subtracting: ts
    // 1700000100000 gives 1700000100, and a process started at 1700000000 is 100 seconds old. Test
    // for 0 first, or an unknown start turns into an age of decades.
    int64_t startedAt = 0; // seconds; 0 means unknown
    // Three states: absent, false and true. Testing the optional itself asks only whether the
    // field came and is true for a present false; value_or(false) reads the value.
    std::optional<bool> container;
    bool operator==(const ProcessInfo &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("pid", &ProcessInfo::pid, nonNegative()),
                          field("name", &ProcessInfo::name, text()),
                          field("cmd", &ProcessInfo::cmd, text()),
                          field("user", &ProcessInfo::user, text()),
                          field("cpuPct", &ProcessInfo::cpuPct, number(0)),
                          field("rssBytes", &ProcessInfo::rssBytes, nonNegative()),
                          field("threads", &ProcessInfo::threads, nonNegative()),
                          field("startedAt", &ProcessInfo::startedAt, sTime()),
                          field("container", &ProcessInfo::container, flag())};
    }
};

struct ProcessesMessage {
    static constexpr std::string_view kType = "processes";
    int64_t ts = 0;
    std::vector<ProcessInfo> processes;
    bool operator==(const ProcessesMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ts", &ProcessesMessage::ts, msTime()),
                          field("processes", &ProcessesMessage::processes, list(record()))};
    }
};

struct HistoryPoint {
    int64_t ts = 0;
    double cpuPct = 0;
    double iowaitPct = 0;
    // A double, unlike usedBytes in MemFigures, so 1048576.5 passes. With an integer rule that one
    // point would refuse the whole history.
    double memUsedBytes = 0;
    double load1 = 0;
    double rxBps = 0;
    double txBps = 0;
    double readBps = 0;
    double writeBps = 0;
    double diskPct = 0;
    bool operator==(const HistoryPoint &) const = default;
    static constexpr auto fields()
    {
        // Apart from ts, the entries use number() with no bounds. Negative figures pass, so a
        // chart cannot count on the ranges that the rules of a live sample enforce.
        return std::tuple{field("ts", &HistoryPoint::ts, msTime()),
                          field("cpuPct", &HistoryPoint::cpuPct, number()),
                          field("iowaitPct", &HistoryPoint::iowaitPct, number()),
                          field("memUsedBytes", &HistoryPoint::memUsedBytes, number()),
                          field("load1", &HistoryPoint::load1, number()),
                          field("rxBps", &HistoryPoint::rxBps, number()),
                          field("txBps", &HistoryPoint::txBps, number()),
                          field("readBps", &HistoryPoint::readBps, number()),
                          field("writeBps", &HistoryPoint::writeBps, number()),
                          field("diskPct", &HistoryPoint::diskPct, number())};
    }
};

struct HistoryMessage {
    static constexpr std::string_view kType = "history";
    std::string id;
    std::string range;
    // At least 1, so it can divide a time span. The points are not checked against it: gaps,
    // repeated times and points out of order decode as they were sent.
    int64_t stepMs = 1;
    std::vector<HistoryPoint> points;
    bool operator==(const HistoryMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &HistoryMessage::id, replyId()),
                          field("range", &HistoryMessage::range, historyRange()),
                          field("stepMs", &HistoryMessage::stepMs, integer(1)),
                          field("points", &HistoryMessage::points, list(record()))};
    }
};

struct HostEvent {
    // A number, not the text id that pairs a reply with its request: 7 is accepted here and "7" is
    // refused, the reverse of a done message.
    int64_t id = 0;
    int64_t ts = 0;
    Text kind;
    Text severity;
    Text title;
    std::optional<Text> detail;
    std::optional<std::vector<Text>> diff;
    bool operator==(const HostEvent &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &HostEvent::id, nonNegative()),
                          field("ts", &HostEvent::ts, msTime()),
                          field("kind", &HostEvent::kind, oneOf(kEventKinds)),
                          field("severity", &HostEvent::severity, severityWord()),
                          field("title", &HostEvent::title, text()),
                          field("detail", &HostEvent::detail, text()),
                          field("diff", &HostEvent::diff, list(text()))};
    }
};

struct EventsMessage {
    static constexpr std::string_view kType = "events";
    // Kept in the order sent. Decoding neither sorts events nor drops two with the same id, so a
    // reader that needs either must do it.
    std::vector<HostEvent> events;
    bool operator==(const EventsMessage &) const = default;
    static constexpr auto fields() { return std::tuple{field("events", &EventsMessage::events, list(record()))}; }
};

} // namespace ph::protocol
