/*
 * Builds the byte strings the relay handshake hashes and signs, and derives the session keys. Four
 * public keys go into one transcript; its hash is what signedMessage() puts behind a context text
 * and what salts deriveSessionKeys(). A key of the wrong size shows up as an empty array.
 */
#include "HandshakeFrames.h"

#include "Crypto.h"

namespace ph::security {

namespace {
QByteArrayView view(std::string_view s) { return QByteArrayView(s.data(), qsizetype(s.size())); }
} // namespace

QByteArray encodeRefusedFrame() { return QByteArrayLiteral("{\"t\":\"refused\"}"); }

QByteArray transcriptInput(QByteArrayView deviceEph, QByteArrayView agentEph, QByteArrayView deviceKey,
                           QByteArrayView agentKey)
{
    // Fixed sizes keep the joined keys unambiguous, since no lengths or separators go between
    // them.
    for (QByteArrayView k : {deviceEph, agentEph, deviceKey, agentKey})
        if (k.size() != kKeyBytes)
            return {};
    QByteArray input;
    input.reserve(qsizetype(kTranscriptContext.size()) + 1 + 4 * kKeyBytes);
    input.append(view(kTranscriptContext));
    input.append('\0');
    input.append(deviceEph).append(agentEph).append(deviceKey).append(agentKey);
    return input;
}

QByteArray transcriptHash(QByteArrayView deviceEph, QByteArrayView agentEph, QByteArrayView deviceKey,
                          QByteArrayView agentKey)
{
    const QByteArray input = transcriptInput(deviceEph, agentEph, deviceKey, agentKey);
    // Passes the empty result on; hashing it would give 32 plausible bytes.
    return input.isEmpty() ? QByteArray() : sha256(input);
}

QByteArray signedMessage(std::string_view context, QByteArrayView transcript)
{
    QByteArray msg;
    msg.reserve(qsizetype(context.size()) + transcript.size());
    msg.append(view(context)).append(transcript);
    return msg;
}

SessionKeys deriveSessionKeys(QByteArrayView sharedSecret, QByteArrayView transcript)
{
    // Only the info text differs between the calls, which gives each direction its own key.
    return {hkdfSha256(sharedSecret, transcript, view(kDeviceToAgentInfo), kKeyBytes),
            hkdfSha256(sharedSecret, transcript, view(kAgentToDeviceInfo), kKeyBytes)};
}

} // namespace ph::security
