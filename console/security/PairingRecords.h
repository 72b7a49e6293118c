#pragma once
// Records of the pairing exchange and of invite links.

#include "protocol/Requests.h"
#include "protocol/WireTypes.h"

namespace ph::security {

// The agent's answer to a pairing request. Over HTTP it has no `type`; through a relay it carries
// `type` "pair.response". The `type` is never checked.
struct PairResponse {
    int64_t v = 1;
    std::string agentKey;
    std::string hostname;
    std::string proof;
    // Direct TLS mode only: the pin of the agent's certificate and its own proof under the code
    // (see LinkSafety.h). Optional, so consoles that do not know them pair as before.
    std::optional<std::string> tlsKey;
    std::optional<std::string> tlsProof;
    bool operator==(const PairResponse &) const = default;
    static constexpr auto fields()
    {
        using namespace protocol;
        return std::tuple{field("v", &PairResponse::v, integer(1, 1)),
                          field("agentKey", &PairResponse::agentKey, publicKeyText()),
                          field("hostname", &PairResponse::hostname, text()),
                          field("proof", &PairResponse::proof, proofText()),
                          field("tlsKey", &PairResponse::tlsKey, proofText()),
                          field("tlsProof", &PairResponse::tlsProof, proofText())};
    }
};

// Recognises an error answer through the relay: `type` "error" with an optional text `message`.
// `message` is read leniently: a message that is not text counts as absent.
struct TypedAnswer {
    std::string type;
    static constexpr auto fields() { return std::tuple{protocol::field("type", &TypedAnswer::type, protocol::text())}; }
};
struct ErrorAnswerMessage {
    std::string message;
    static constexpr auto fields()
    {
        return std::tuple{protocol::field("message", &ErrorAnswerMessage::message, protocol::text())};
    }
};

// One server of an invite link.
struct InviteEntry {
    std::string address;
    std::string agentKey;
    std::string name;
    std::string group;
    std::string code;
    bool operator==(const InviteEntry &) const = default;
    static constexpr auto fields()
    {
        using namespace protocol;
        return std::tuple{field("address", &InviteEntry::address, text(1, 300)),
                          field("agentKey", &InviteEntry::agentKey, publicKeyText()),
                          field("name", &InviteEntry::name, text(1, 100)),
                          field("group", &InviteEntry::group, text(0, 100)),
                          field("code", &InviteEntry::code, text(1, 200))};
    }
};

// The payload of an invite link: a list of 1 to 100 entries. Decoded through a wrapper record
// because the schema engine decodes objects; see readInvite().
inline constexpr int64_t kMaxInviteEntries = 100;

} // namespace ph::security
