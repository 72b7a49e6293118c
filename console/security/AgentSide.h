#pragma once
// The agent's half of device authentication, the relay handshake, the sealed session and
// pairing. It shares every primitive and record with the device side, and holds no sockets:
// the agent feeds it frames and sends what it returns.
//
// Direct link:   agent sends hello{agentKey, nonce = makeHelloNonce()}; on auth, verifyAuth().
// Relay link:    AgentHandshake h(key);
//                h.readHs1(frame) → device key and intent; the agent decides whether it accepts
//                  this device for that intent; if not, send encodeRefusedFrame() and close.
//                h.makeHs2() → frame to send;
//                h.readHs3(frame) → the agent's SealedSession (seals with a2d, opens with d2a).
// Pairing:       readPairRequest(text) → request; verifyDeviceProof(code, request);
//                makePairResponse(code, request.deviceKey, agentKey, hostname), encoded with
//                encodePairResponseHttp() (POST /v1/pair body) or encodePairResponseRelay()
//                (sealed relay frame); a refusal through the relay is encodePairError(message).

#include "Crypto.h"
#include "DirectAuth.h"
#include "HandshakeFrames.h"
#include "PairingProofs.h"
#include "PairingRecords.h"
#include "SealedSession.h"

#include "protocol/Requests.h"
#include "protocol/Result.h"

#include <QString>

#include <optional>
#include <string>
#include <string_view>

namespace ph::security {

// ---- the agent's long-term key ----------------------------------------------------------------

// Keeps an agent key as its 32-byte seed in an owner-only (0600) file; made on first use.
class AgentKeyFile {
public:
    // Reads the key at `path`, or makes one and writes it atomically when the file is absent.
    // Fails with a message naming the file and the failure.
    static Result<SigningKey> loadOrCreate(const QString &path);
};

// ---- direct link --------------------------------------------------------------------------------

// A fresh 43-character nonce for `hello` (32 random bytes, base64url). Empty if randomness fails.
std::string makeHelloNonce();

// True when `auth.sig` is a valid signature by `auth.deviceKey` over the authentication text of
// the hello the agent sent (its nonce and its own key text). Whether that device is paired is the
// agent's own check.
bool verifyAuth(std::string_view nonce, std::string_view agentKey, const protocol::AuthRequest &auth);

// ---- relay handshake --------------------------------------------------------------------------

struct HandshakeHello {
    std::string deviceKey; // hs1.device, the device's long-term key text
    std::string intent;    // "connect" or "pair"
};

// One handshake as the agent runs it: a state machine over frames, one object per link.
class AgentHandshake {
public:
    explicit AgentHandshake(SigningKey agentKey);

    // Parses and checks the device's hs1 (JSON, `t` "hs1", `v` 1, key lengths).
    Result<HandshakeHello> readHs1(QByteArrayView frame);
    // After a good hs1: makes the agent's ephemeral key, T, the signature and the session keys;
    // returns the hs2 frame to send.
    Result<QByteArray> makeHs2();
    // Verifies the device's hs3 signature over T with the hs1 device key; on success the agent's
    // session. On failure the agent closes the link.
    Result<SealedSession> readHs3(QByteArrayView frame);

private:
    enum class Step { ExpectHs1, ReadyForHs2, ExpectHs3, Done };
    SigningKey m_agentKey;
    Step m_step = Step::ExpectHs1;
    QByteArray m_deviceEph;
    QByteArray m_deviceKey;
    QByteArray m_transcript;
    SessionKeys m_keys;
};

// ---- pairing ------------------------------------------------------------------------------------

// Accepts the HTTP body (no `type`) and the relay message (`type` "pair.request") alike.
std::optional<protocol::PairRequest> readPairRequest(std::string_view jsonText);
// True when the request's proof is the device proof for this code (compared in constant time).
bool verifyDeviceProof(std::string_view code, const protocol::PairRequest &request);
PairResponse makePairResponse(std::string_view code, std::string_view deviceKey, std::string_view agentKey,
                              std::string hostname);
std::string encodePairResponseHttp(const PairResponse &response);  // no `type`
std::string encodePairResponseRelay(const PairResponse &response); // `type` "pair.response"
// {"type":"error","message":...}; no `message` when empty.
std::string encodePairError(std::string_view message);

} // namespace ph::security
