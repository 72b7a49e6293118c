/*
 * Decodes a console frame in stages, so that a failure reports the stage it reached. After the
 * JSON check, the id, type and version are each read through a one-field record, and then a table
 * built from PH_CONSOLE_REQUESTS picks the full decoder by type. A separate predicate tells from
 * the decoded alternative whether a viewer may make the request.
 */
#include "ConsoleRequest.h"

namespace ph::agent {

namespace {

// The envelope read on its own, field by field, so that a request that fails can still be
// answered with the right code and its id.
struct TypeField {
    std::string type;
    static constexpr auto fields() { return std::tuple{protocol::field("type", &TypeField::type, protocol::text())}; }
};
struct VersionField {
    int64_t v = 0;
    static constexpr auto fields() { return std::tuple{protocol::field("v", &VersionField::v, protocol::integer(1, 1))}; }
};
struct IdField {
    std::string id;
    static constexpr auto fields() { return std::tuple{protocol::field("id", &IdField::id, protocol::requestId())}; }
};

template <class T> bool decodeInto(protocol::MessageDecoder &decoder, std::string_view text, ConsoleRequest &out)
{
    auto value = decoder.decodeRecordText<T>(text);
    if (!value)
        return false;
    out = std::move(*value);
    return true;
}

using DecodeFn = bool (*)(protocol::MessageDecoder &, std::string_view, ConsoleRequest &);
struct Entry {
    std::string_view type;
    DecodeFn decode;
};

// Each type in PH_CONSOLE_REQUESTS yields one entry, so a type added to that list is decoded here
// without another edit.
#define PH_REQUEST_ENTRY(T) Entry{T::kType, &decodeInto<T>},
constexpr Entry kEntries[] = {PH_CONSOLE_REQUESTS(PH_REQUEST_ENTRY)};
#undef PH_REQUEST_ENTRY

} // namespace

IncomingRequest decodeConsoleRequest(protocol::MessageDecoder &decoder, std::string_view text)
{
    using Status = IncomingRequest::Status;
    IncomingRequest out;
    if (!decoder.isValidJson(text))
        return out; // NotJson
    out.status = Status::NotMessage;
    // Read ahead of the type and version checks so that their failures still carry the id. An
    // unusable id leaves out.id empty and does not stop the decoding at this point.
    if (auto id = decoder.decodeRecordText<IdField>(text))
        out.id = std::move(id->id);
    auto type = decoder.decodeRecordText<TypeField>(text);
    if (!type)
        return out;
    out.type = std::move(type->type);
    // Comes before the table lookup: a frame with both a wrong version and an unknown type reports
    // BadVersion.
    if (!decoder.decodeRecordText<VersionField>(text)) {
        out.status = Status::BadVersion;
        return out;
    }
    for (const Entry &e : kEntries) {
        if (e.type == out.type) {
            // When the decoder fails, out.request stays monostate, while type and id remain set
            // for the error reply.
            out.status = e.decode(decoder, text, out.request) ? Status::Ok : Status::Invalid;
            return out;
        }
    }
    out.status = Status::UnknownType;
    return out;
}

bool isViewerRequest(const ConsoleRequest &request)
{
    using namespace protocol;
    // Reading only. filelog.test is not here: it reads any path given to it.
    return std::holds_alternative<HistoryGetRequest>(request) || std::holds_alternative<LogsQueryRequest>(request) ||
           std::holds_alternative<AppLogGetRequest>(request) ||
           std::holds_alternative<ContainerLogsGetRequest>(request) || std::holds_alternative<DuGetRequest>(request) ||
           std::holds_alternative<LogsStatsGetRequest>(request) || std::holds_alternative<LogsFollowRequest>(request) ||
           std::holds_alternative<AgentUpdateCheckRequest>(request) ||
           std::holds_alternative<UptimeGetRequest>(request) || std::holds_alternative<EventsGetRequest>(request);
}

} // namespace ph::agent
