/*
 * Describes each log payload as a plain struct whose static fields() pairs a wire name with a
 * member and the rule its value must meet. Structs with a kType are whole messages, chosen by the
 * `type` of the incoming text; the others are records nested in them through record() or
 * list(record()). Decoding a record starts from a default-constructed struct and fills it by way
 * of fields(), so the member initializers are the values held before any input is read. A record
 * has to be defined ahead of the structs that hold it.
 */
#pragma once
// Agent messages that carry log data: journal search results and statistics, the live tail, the
// end of one application or container log, and the file log sources with their previews.

#include "WireTypes.h"

namespace ph::protocol {

// The closed set for FileLogSource::kind. The array size is written out, so a new kind needs the 3
// raised as well; raising it without adding a value would leave an empty string as the last entry.
inline constexpr std::array<std::string_view, 3> kFileLogSourceKinds{"auto", "user", "config"};

// Shared by the "logs", "logs.tail" and "filelog.preview" messages, so a changed wire name or rule
// here changes all three.
struct LogLine {
    int64_t ts = 0;
    std::string level = "info";
    std::string source;
    std::string message;
    // An absent optional and a present but empty one are different values: operator== tells a
    // missing unit from a unit of "".
    std::optional<std::string> unit;
    std::optional<int64_t> pid;
    std::optional<std::string> file;
    // "fields" on the wire; the record's own fields() takes that name here.
    std::optional<TextMap> parsedFields;
    bool operator==(const LogLine &) const = default;
    // A new member needs an entry here too. Without one it would still take part in operator==,
    // but its value would have no wire name to travel under. The return type is deduced, so the
    // body must be visible wherever fields() is called.
    static constexpr auto fields()
    {
        return std::tuple{field("ts", &LogLine::ts, msTime()),
                          field("level", &LogLine::level, logLevel()),
                          field("source", &LogLine::source, text()),
                          field("message", &LogLine::message, text()),
                          field("unit", &LogLine::unit, text()),
                          field("pid", &LogLine::pid, nonNegative()),
                          field("file", &LogLine::file, text()),
                          field("fields", &LogLine::parsedFields, textMap())};
    }
};

// One finished answer: the id belongs to the reply as a whole, and the lines carry none of their
// own.
struct LogsMessage {
    static constexpr std::string_view kType = "logs";
    std::string id;
    std::vector<LogLine> lines;
    bool truncated = false;
    bool operator==(const LogsMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &LogsMessage::id, replyId()),
                          field("lines", &LogsMessage::lines, list(record())),
                          field("truncated", &LogsMessage::truncated, flag())};
    }
};

// Counts for one time step, split by level with no total sent. A reader that wants one adds them
// up: err 2, warn 3, info 40 and debug 5 make 50.
struct LogBucket {
    int64_t ts = 0;
    int64_t err = 0;
    int64_t warn = 0;
    int64_t info = 0;
    int64_t debug = 0;
    bool operator==(const LogBucket &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ts", &LogBucket::ts, msTime()),
                          field("err", &LogBucket::err, nonNegative()),
                          field("warn", &LogBucket::warn, nonNegative()),
                          field("info", &LogBucket::info, nonNegative()),
                          field("debug", &LogBucket::debug, nonNegative())};
    }
};

// The rules hold count and errors to zero or more separately and do not compare them with each
// other.
struct LogSourceCount {
    std::string source;
    int64_t count = 0;
    int64_t errors = 0;
    bool operator==(const LogSourceCount &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("source", &LogSourceCount::source, text()),
                          field("count", &LogSourceCount::count, nonNegative()),
                          field("errors", &LogSourceCount::errors, nonNegative())};
    }
};

// The id here is ordinary text(), not the replyId() of a message: it names the pattern inside one
// LogStats and answers no request.
struct LogPattern {
    std::string id;
    std::string source;
    std::string level = "info";
    std::string templateText; // "template" on the wire, a keyword here
    std::string example;
    int64_t count = 0;
    int64_t lastTs = 0;
    // Bare counts, with no time of their own, unlike LogBucket, which carries its ts.
    std::vector<int64_t> buckets;
    bool operator==(const LogPattern &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &LogPattern::id, text()),
                          field("source", &LogPattern::source, text()),
                          field("level", &LogPattern::level, logLevel()),
                          field("template", &LogPattern::templateText, text()),
                          field("example", &LogPattern::example, text()),
                          field("count", &LogPattern::count, nonNegative()),
                          field("lastTs", &LogPattern::lastTs, msTime()),
                          field("buckets", &LogPattern::buckets, list(nonNegative()))};
    }
};

struct LogStats {
    std::string range = "1h";
    // Starts at 1 because the rule below has 1 as its lowest value, which also keeps a division by
    // the step defined. With range "1h", or 3,600,000 ms, a step of 60,000 makes 60 steps.
    int64_t stepMs = 1;
    std::vector<LogBucket> buckets;
    std::vector<LogSourceCount> sources;
    std::vector<LogPattern> patterns;
    bool operator==(const LogStats &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("range", &LogStats::range, historyRange()),
                          field("stepMs", &LogStats::stepMs, integer(1)),
                          field("buckets", &LogStats::buckets, list(record())),
                          field("sources", &LogStats::sources, list(record())),
                          field("patterns", &LogStats::patterns, list(record()))};
    }
};

// The statistics sit one level down, under "stats", so their names cannot collide with the
// message's own id.
struct LogsStatsMessage {
    static constexpr std::string_view kType = "logs.stats";
    std::string id;
    LogStats stats;
    bool operator==(const LogsStatsMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &LogsStatsMessage::id, replyId()),
                          field("stats", &LogsStatsMessage::stats, record())};
    }
};

// Has no id, unlike the "logs" reply, so a batch cannot be matched to a particular request.
struct LogsTailMessage {
    static constexpr std::string_view kType = "logs.tail";
    std::vector<LogLine> lines; // oldest first
    bool operator==(const LogsTailMessage &) const = default;
    static constexpr auto fields() { return std::tuple{field("lines", &LogsTailMessage::lines, list(record()))}; }
};

// A line of plain output, used for both application and container logs. Its time is optional where
// LogLine's is not; substituting 0 for a missing ts would show the line as written in 1970.
struct TextLine {
    std::optional<int64_t> ts;
    // Three states: absent, false and true. Testing the optional itself is true for a present
    // false as well, so read the value with value_or(false) or a dereference.
    std::optional<bool> err;
    std::string text;
    bool operator==(const TextLine &) const = default;
    static constexpr auto fields()
    {
        // The rule is written protocol::text() because the member named text hides the function
        // inside this struct; a bare text() would not compile.
        return std::tuple{field("ts", &TextLine::ts, msTime()),
                          field("err", &TextLine::err, flag()),
                          field("text", &TextLine::text, protocol::text())};
    }
};

// Same shape as ContainerLogsMessage except that the log is identified by path, not by name. A
// change to how lines or truncated are handled usually concerns both.
struct AppLogMessage {
    static constexpr std::string_view kType = "applog";
    std::string id;
    std::string path;
    std::vector<TextLine> lines;
    bool truncated = false;
    bool operator==(const AppLogMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &AppLogMessage::id, replyId()),
                          field("path", &AppLogMessage::path, text()),
                          field("lines", &AppLogMessage::lines, list(record())),
                          field("truncated", &AppLogMessage::truncated, flag())};
    }
};

struct ContainerLogsMessage {
    static constexpr std::string_view kType = "container.logs";
    std::string id;
    std::string name;
    std::vector<TextLine> lines;
    bool truncated = false;
    bool operator==(const ContainerLogsMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &ContainerLogsMessage::id, replyId()),
                          field("name", &ContainerLogsMessage::name, text()),
                          field("lines", &ContainerLogsMessage::lines, list(record())),
                          field("truncated", &ContainerLogsMessage::truncated, flag())};
    }
};

// The state of one file on disk, used both under a configured source and in a preview. Format and
// error are kept per file, so one file can report an error while its neighbours do not.
struct FileLogFile {
    std::string path;
    int64_t sizeBytes = 0;
    int64_t modified = 0; // 0: never written
    std::optional<std::string> format;
    std::optional<std::string> error;
    bool operator==(const FileLogFile &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("path", &FileLogFile::path, text()),
                          field("sizeBytes", &FileLogFile::sizeBytes, nonNegative()),
                          field("modified", &FileLogFile::modified, msTime()),
                          field("format", &FileLogFile::format, text()),
                          field("error", &FileLogFile::error, text())};
    }
};

// A configured source: the editable FileLogSourceSpec fields with the same limits, plus what the
// agent knows about it.
struct FileLogSource {
    std::string id;
    std::string name;
    std::string path;
    // The format set for the source as a whole, always present; the optional format in each
    // FileLogFile is separate from it.
    std::string format = "auto";
    std::optional<std::string> pattern;
    std::optional<std::string> timeLayout;
    std::string kind = "user";
    std::optional<std::string> app;
    std::vector<FileLogFile> files;
    std::optional<std::string> error;
    bool operator==(const FileLogSource &) const = default;
    static constexpr auto fields()
    {
        // A default-constructed source does not meet these limits, since name and path start empty
        // and both need a length of at least 1. A name of length 64 fits and one of 65 does not.
        // Pattern and timeLayout have a lower limit of 0, so an empty string is accepted there and
        // remains distinct from an absent one.
        return std::tuple{field("id", &FileLogSource::id, text()),
                          field("name", &FileLogSource::name, text(1, 64)),
                          field("path", &FileLogSource::path, text(1, 4096, isAbsolutePath)),
                          field("format", &FileLogSource::format, text(1, 32)),
                          field("pattern", &FileLogSource::pattern, text(0, 512)),
                          field("timeLayout", &FileLogSource::timeLayout, text(0, 64)),
                          field("kind", &FileLogSource::kind, oneOf(kFileLogSourceKinds)),
                          field("app", &FileLogSource::app, text()),
                          field("files", &FileLogSource::files, list(record())),
                          field("error", &FileLogSource::error, text())};
    }
};

struct LogFormat {
    std::string name;
    std::string label;
    bool operator==(const LogFormat &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("name", &LogFormat::name, text()),
                          field("label", &LogFormat::label, text())};
    }
};

// Carries the sources and the known formats together, and no reply id; its ts dates the whole set.
struct FileLogsMessage {
    static constexpr std::string_view kType = "filelogs";
    int64_t ts = 0;
    std::vector<FileLogSource> sources;
    std::vector<LogFormat> formats;
    bool operator==(const FileLogsMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("ts", &FileLogsMessage::ts, msTime()),
                          field("sources", &FileLogsMessage::sources, list(record())),
                          field("formats", &FileLogsMessage::formats, list(record()))};
    }
};

// Reports at two levels: this error is for the preview as a whole, while each entry in files may
// have its own. Nothing in the rules makes error and entries exclusive, so check both.
struct FileLogPreviewMessage {
    static constexpr std::string_view kType = "filelog.preview";
    std::string id;
    std::vector<FileLogFile> files;
    std::optional<std::string> format;
    std::vector<LogLine> entries;
    std::optional<std::string> error;
    bool operator==(const FileLogPreviewMessage &) const = default;
    static constexpr auto fields()
    {
        return std::tuple{field("id", &FileLogPreviewMessage::id, replyId()),
                          field("files", &FileLogPreviewMessage::files, list(record())),
                          field("format", &FileLogPreviewMessage::format, text()),
                          field("entries", &FileLogPreviewMessage::entries, list(record())),
                          field("error", &FileLogPreviewMessage::error, text())};
    }
};

} // namespace ph::protocol
