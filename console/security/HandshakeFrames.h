#pragma once
// The three frames of the relay handshake and the transcript both sides sign. The frames are
// JSON objects tagged by `t` (not `type`) and travel unsealed as binary WebSocket frames.

#include "protocol/WireTypes.h"

#include <QByteArray>
#include <QByteArrayView>

namespace ph::security {

inline constexpr std::array<std::string_view, 1> kHs1Tag{"hs1"};
inline constexpr std::array<std::string_view, 1> kHs2Tag{"hs2"};
inline constexpr std::array<std::string_view, 1> kHs3Tag{"hs3"};
inline constexpr std::array<std::string_view, 2> kIntents{"connect", "pair"};

inline constexpr std::string_view kIntentConnect = "connect";
inline constexpr std::string_view kIntentPair = "pair";

inline constexpr std::string_view kTranscriptContext = "pulseharbor-relay-v1";
inline constexpr std::string_view kAgentSignContext = "pulseharbor-relay-agent";
inline constexpr std::string_view kDeviceSignContext = "pulseharbor-relay-device";
inline constexpr std::string_view kDeviceToAgentInfo = "d2a";
inline constexpr std::string_view kAgentToDeviceInfo = "a2d";

// Non-empty text of the base64url alphabet: what the device asks of every hs2 field before it
// decodes anything.
constexpr protocol::TextRule base64UrlField() { return protocol::text(1, protocol::kNoLimit, protocol::isBase64UrlAlphabet); }

struct Hs1Frame {
    std::string t{"hs1"};
    int64_t v = 1;
    std::string eph;    // device ephemeral X25519 key, 43 characters
    std::string device; // device long-term key text
    std::string intent; // "connect" or "pair"
    bool operator==(const Hs1Frame &) const = default;
    static constexpr auto fields()
    {
        using namespace protocol;
        return std::tuple{field("t", &Hs1Frame::t, oneOf(kHs1Tag)),
                          field("v", &Hs1Frame::v, integer(1, 1)),
                          field("eph", &Hs1Frame::eph, textExactly(43, isBase64UrlAlphabet)),
                          field("device", &Hs1Frame::device, publicKeyText()),
                          field("intent", &Hs1Frame::intent, oneOf(kIntents))};
    }
};

struct Hs2Frame {
    std::string t{"hs2"};
    std::string eph;   // agent ephemeral key; must decode to 32 bytes
    std::string agent; // agent long-term key text; must decode to 32 bytes
    std::string sig;   // over kAgentSignContext + T; 64 bytes or it does not verify
    bool operator==(const Hs2Frame &) const = default;
    static constexpr auto fields()
    {
        using namespace protocol;
        return std::tuple{field("t", &Hs2Frame::t, oneOf(kHs2Tag)),
                          field("eph", &Hs2Frame::eph, base64UrlField()),
                          field("agent", &Hs2Frame::agent, base64UrlField()),
                          field("sig", &Hs2Frame::sig, base64UrlField())};
    }
};

struct Hs3Frame {
    std::string t{"hs3"};
    std::string sig; // over kDeviceSignContext + T
    bool operator==(const Hs3Frame &) const = default;
    static constexpr auto fields()
    {
        using namespace protocol;
        return std::tuple{field("t", &Hs3Frame::t, oneOf(kHs3Tag)),
                          field("sig", &Hs3Frame::sig, signatureText())};
    }
};

// Any object with a text `t`: how a refusal ({"t":"refused", ...}) is recognised.
struct TaggedFrame {
    std::string t;
    static constexpr auto fields() { return std::tuple{protocol::field("t", &TaggedFrame::t, protocol::text())}; }
};

// The refusal an agent sends instead of hs2.
QByteArray encodeRefusedFrame();

// Compact JSON bytes of a frame record.
template <class T> QByteArray encodeFrame(const T &frame)
{
    protocol::JsonWriter w;
    protocol::encodeRecord(w, frame);
    const std::string &s = w.text();
    return QByteArray(s.data(), qsizetype(s.size()));
}

// The 149 bytes hashed into the transcript: context, a zero byte, device and agent ephemeral
// keys, device and agent long-term keys (all raw, 32 bytes each). Empty if any key is not 32 bytes.
QByteArray transcriptInput(QByteArrayView deviceEph, QByteArrayView agentEph, QByteArrayView deviceKey,
                           QByteArrayView agentKey);
// T = SHA-256 of transcriptInput(); empty if any key is not 32 bytes.
QByteArray transcriptHash(QByteArrayView deviceEph, QByteArrayView agentEph, QByteArrayView deviceKey,
                          QByteArrayView agentKey);
// Context text immediately followed by T (55 bytes for the agent, 56 for the device).
QByteArray signedMessage(std::string_view context, QByteArrayView transcript);

struct SessionKeys {
    QByteArray deviceToAgent;
    QByteArray agentToDevice;
};
// HKDF-SHA-256 with Z as key material, T as salt, "d2a" / "a2d" as info. Empty keys on failure.
SessionKeys deriveSessionKeys(QByteArrayView sharedSecret, QByteArrayView transcript);

} // namespace ph::security
