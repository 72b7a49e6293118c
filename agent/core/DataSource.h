#pragma once
// Where an agent's figures come from. The agent core owns the links, authentication, pairing and
// devices; a source measures (or simulates) the host and answers the data requests.

#include "CheckinBook.h"
#include "ConsoleRequest.h"

#include "protocol/SessionMessages.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace ph::agent {

// A handler answers on the link that asked, now or later (the reply does nothing once that link
// has gone), and may tell every ready link about state that changed.
struct RequestContext {
    int64_t now = 0;
    std::function<void(std::string)> reply;
    std::function<void(std::string)> broadcast;
};

// A message kind that the agent pushes on its own schedule: when a link becomes ready and then
// every `periodMs`.
struct FeedSpec {
    std::string_view type;
    int64_t periodMs = 0;
};

class DataSource {
public:
    virtual ~DataSource() = default;

    // Without `footprint` (the agent fills in its own) and without the agent-level capabilities.
    virtual protocol::HostInfo hostInfo(int64_t now) = 0;
    virtual int64_t intervalMs() const = 0;
    // Called every interval whether or not a console listens (a real source measures here).
    virtual void tick(int64_t now) { (void)now; }
    // The `sample` message for this interval, encoded.
    virtual std::string sampleText(int64_t now) = 0;
    virtual std::vector<FeedSpec> feeds() const = 0;
    // The encoded message of a feed, or empty when there is nothing to say now.
    virtual std::string feedText(std::string_view type, int64_t now) = 0;
    // Journal entries with an id above `afterId`, oldest first, at most `max`.
    virtual std::vector<protocol::HostEvent> events(int64_t afterId, int64_t now, size_t max) = 0;
    // New journal lines in (fromMs, toMs] as a `logs.tail` message, or empty when none.
    virtual std::string tailText(int64_t fromMs, int64_t toMs)
    {
        (void)fromMs;
        (void)toMs;
        return {};
    }
    // Answers a data request. The default says that this agent does not support it.
    virtual void handle(const ConsoleRequest &request, const RequestContext &ctx);
    // Bytes of history held now.
    virtual int64_t historyBytes() const { return 0; }

    // ---- what this source has told consoles: all that a viewer may name in a request ----
    // The mount points of the latest sample.
    virtual std::vector<std::string> reportedMounts(int64_t now)
    {
        (void)now;
        return {};
    }
    // Whether `path` is a log file this source reports (in `apps` or `filelogs`).
    virtual bool reportsLogFile(std::string_view path, int64_t now)
    {
        (void)path;
        (void)now;
        return false;
    }

    // ---- what the agent's local commands ask of the source ----
    // A check-in that a job on this host reported. The default keeps it in the source's book.
    virtual Status checkin(const CheckinReport &report, int64_t now);
    // The `checkins` message: the book's jobs (an empty list is still a report).
    virtual std::string checkinsText(int64_t now);
    // Turns service actions on or off for a source that decides them itself (the simulation).
    // Fails for a real host, where the polkit rule written by `services on` decides.
    virtual Status setServiceAccess(bool on, int64_t now);

    // `error` with code `bad_request` for a request this source does not support.
    static std::string unsupported(std::string_view type, const std::optional<std::string> &id);

protected:
    CheckinBook m_checkinBook;
};

// The `id` of a request alternative, when it has one.
std::optional<std::string> requestIdOf(const ConsoleRequest &request);
std::string_view requestTypeOf(const ConsoleRequest &request);

std::string errorText(std::string_view code, std::string_view message,
                      const std::optional<std::string> &id = std::nullopt);
std::string doneText(std::string_view id);

} // namespace ph::agent
