/*
 * Fills request records from what a view holds, turning empty filters and texts into absent ones.
 * Other strings and the line limit pass through unchecked: a limit of 501 is copied as it is, and
 * encodeRequest then returns nothing for that record.
 */
#include "RequestBuilders.h"

namespace ph::protocol {

namespace {
std::optional<std::string> nonEmpty(std::string_view s)
{
    if (s.empty())
        return std::nullopt;
    return std::string(s);
}
std::optional<std::vector<std::string>> nonEmpty(const std::vector<std::string> &v)
{
    if (v.empty())
        return std::nullopt;
    return v;
}
} // namespace

LogsQueryRequest logsQuery(std::string id, std::string range, const LogFilter &filter, int64_t limit)
{
    LogsQueryRequest r;
    r.id = std::move(id);
    r.range = std::move(range);
    r.sources = nonEmpty(filter.sources);
    r.units = nonEmpty(filter.units);
    // A set but empty list would break the rule of at least one level, and encodeRequest would
    // refuse the whole query.
    r.levels = nonEmpty(filter.levels);
    r.q = nonEmpty(filter.q);
    r.limit = limit;
    return r;
}

AppLogGetRequest appLogGet(std::string id, std::string path, std::string_view q, int64_t limit)
{
    return {std::move(id), std::move(path), nonEmpty(q), limit};
}

ContainerLogsGetRequest containerLogsGet(std::string id, std::string name, std::string_view q,
                                         int64_t limit)
{
    return {std::move(id), std::move(name), nonEmpty(q), limit};
}

FileLogSourceSpec fileLogSource(std::string name, std::string path, std::string format,
                                std::string_view pattern, std::string_view timeLayout)
{
    return {std::move(name), std::move(path), std::move(format), nonEmpty(pattern),
            nonEmpty(timeLayout)};
}

PeersSetRequest peersSet(std::string id, std::vector<PeerTarget> peers)
{
    // Matches the list rule of PeersSetRequest; of ten peers the last two are dropped.
    if (peers.size() > kMaxPeers)
        peers.resize(kMaxPeers);
    return {std::move(id), std::move(peers)};
}

} // namespace ph::protocol
