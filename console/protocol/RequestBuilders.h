#pragma once
// Request builders: they turn what a view has (possibly empty filters and texts) into requests
// that obey the protocol's limits, and encode a request only when it does.

#include "Requests.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace ph::protocol {

inline constexpr int64_t kDefaultLineLimit = 300;
inline constexpr size_t kMaxPeers = 8;

// The JSON text of a request, or nothing when the record breaks one of its own limits (a request
// the agent would refuse is never sent).
template <class T> std::optional<std::string> encodeRequest(const T &request)
{
    if (!isValidRecord(request))
        return std::nullopt;
    return encodeMessage(request);
}

struct LogFilter {
    std::vector<std::string> sources;
    std::vector<std::string> units;
    std::vector<std::string> levels;
    std::string q;
};

// Empty filters and an empty search text are left out; `levels` is never sent empty.
LogsQueryRequest logsQuery(std::string id, std::string range, const LogFilter &filter,
                           int64_t limit = kDefaultLineLimit);
AppLogGetRequest appLogGet(std::string id, std::string path, std::string_view q,
                           int64_t limit = kDefaultLineLimit);
ContainerLogsGetRequest containerLogsGet(std::string id, std::string name, std::string_view q,
                                         int64_t limit = kDefaultLineLimit);
// Empty pattern and time layout are left out.
FileLogSourceSpec fileLogSource(std::string name, std::string path, std::string format,
                                std::string_view pattern, std::string_view timeLayout);
// Keeps the first eight peers.
PeersSetRequest peersSet(std::string id, std::vector<PeerTarget> peers);

} // namespace ph::protocol
