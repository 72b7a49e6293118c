#pragma once
// The agent's receiving side: one text frame from a console → a typed request, or the reason it
// cannot be one (and the id to answer with, when the frame carried a usable one).

#include "protocol/MessageDecoder.h"
#include "protocol/Requests.h"

#include <optional>
#include <string>
#include <variant>

namespace ph::agent {

#define PH_CONSOLE_REQUESTS(X)                                                                     \
    X(protocol::AuthRequest) X(protocol::HistoryGetRequest) X(protocol::LogsQueryRequest)          \
    X(protocol::AppLogGetRequest) X(protocol::ContainerLogsGetRequest) X(protocol::DuGetRequest)   \
    X(protocol::LogsStatsGetRequest) X(protocol::LogsFollowRequest)                                \
    X(protocol::DockerModeSetRequest) X(protocol::ContainerActionRequest)                          \
    X(protocol::ServiceActionRequest) X(protocol::FileLogSaveRequest)                              \
    X(protocol::FileLogRemoveRequest) X(protocol::FileLogTestRequest)                              \
    X(protocol::AgentUpdateCheckRequest) X(protocol::AgentUpdateStartRequest)                      \
    X(protocol::AlertsThresholdsSetRequest) X(protocol::AlertsPauseRequest)                        \
    X(protocol::PeersSetRequest) X(protocol::UptimeGetRequest) X(protocol::PairInviteRequest)      \
    X(protocol::DeviceRevokeRequest) X(protocol::PairRequest) X(protocol::EventsGetRequest)

#define PH_REQUEST_ALTERNATIVE(T) , T
using ConsoleRequest = std::variant<std::monostate PH_CONSOLE_REQUESTS(PH_REQUEST_ALTERNATIVE)>;
#undef PH_REQUEST_ALTERNATIVE

struct IncomingRequest {
    enum class Status {
        Ok,
        NotJson,       // the frame is not JSON text
        NotMessage,    // JSON, but not an object with a text `type`
        BadVersion,    // `v` is not the number 1
        UnknownType,   // no request has this `type`
        Invalid,       // a field is missing or breaks its limit
    };
    Status status = Status::NotJson;
    std::string type;
    std::optional<std::string> id; // a 1–64 character text `id`, when the object has one
    ConsoleRequest request;
};

IncomingRequest decodeConsoleRequest(protocol::MessageDecoder &decoder, std::string_view text);

// Requests a device paired as viewer may make: an allow-list, so a request type added later is
// refused to viewers until it is placed here on purpose.
bool isViewerRequest(const ConsoleRequest &request);

} // namespace ph::agent
