#pragma once
// The union of every message an agent sends, and what decoding one gives: a typed message or a
// drop (MessageDecoder.h holds the receiving path).

#include "AgentRecords.h"

#include <QLoggingCategory>

#include <variant>

namespace ph::protocol {

Q_DECLARE_LOGGING_CATEGORY(lcProtocol)

// Every agent message type, in the order of the message tables. X(Struct)
#define PH_AGENT_MESSAGES(X)                                                                       \
    X(HelloMessage) X(ReadyMessage) X(ErrorMessage) X(DoneMessage) X(SampleMessage)                 \
    X(ProcessesMessage) X(HistoryMessage) X(EventsMessage) PH_AGENT_RECORD_MESSAGES(X)

#define PH_COMMA_SEPARATED(T) T,
using AgentMessageVariant = std::variant<PH_AGENT_MESSAGES(PH_COMMA_SEPARATED) std::monostate>;
#undef PH_COMMA_SEPARATED

// One validated agent message. `kind()` is its `type` text.
struct AgentMessage {
    AgentMessageVariant value;
    std::string_view kind() const;
    template <class T> const T *as() const { return std::get_if<T>(&value); }
    template <class T> T *as() { return std::get_if<T>(&value); }
};

enum class DropReason { None, InvalidJson, Invalid };

struct Decoded {
    DropReason drop = DropReason::None;
    AgentMessage message; // valid only when drop == None
    explicit operator bool() const { return drop == DropReason::None; }
};

// Encodes any agent message (the agent test bed and tests use it).
std::string encodeAgentMessage(const AgentMessage &message);

} // namespace ph::protocol
