/*
 * Runs the agent's end of a link on text and raw bytes alone. The relay handshake keeps its state
 * in AgentHandshake, whose step field admits readHs1(), makeHs2() and readHs3() in that order: the
 * device keys saved by the first feed the transcript and session keys made by the second, and the
 * third releases those keys as a session once the device's signature over that transcript
 * verifies. The direct-link and pairing functions keep no handshake state, so their callers must
 * hold on to the nonce or code they need.
 */
#include "AgentSide.h"

#include "DirectAuth.h"
#include "PairingProofs.h"

#include "protocol/Base64Url.h"
#include "protocol/MessageDecoder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <openssl/crypto.h>

namespace ph::security {

namespace {

QByteArrayView view(std::string_view s) { return QByteArrayView(s.data(), qsizetype(s.size())); }
std::string_view text(QByteArrayView b) { return std::string_view(b.data(), size_t(b.size())); }

template <class T> std::optional<T> decodeFrame(QByteArrayView frame)
{
    // Each record type has its own decoder per thread, kept between calls, so handshakes on
    // different threads share no decoder.
    thread_local protocol::MessageDecoder decoder;
    return decoder.decodeRecordText<T>(text(frame));
}

// Turns key text into raw bytes and insists on the exact length: 43 unpadded characters give the
// 32 bytes of a key. Bad text and a wrong length both end as nothing.
std::optional<QByteArray> decodeKey(std::string_view text, int length)
{
    auto raw = protocol::fromBase64Url(text);
    if (!raw || raw->size() != length)
        return std::nullopt;
    return raw;
}

} // namespace

// ---- AgentKeyFile ------------------------------------------------------------------------------

Result<SigningKey> AgentKeyFile::loadOrCreate(const QString &path)
{
    QFile file(path);
    // An existing file that can't be read or used is an error and stays as it is. Making a new key
    // in its place would change the agent's identity.
    if (file.exists()) {
        if (!file.open(QIODevice::ReadOnly))
            return fail(QStringLiteral("Can't read the agent key %1: %2.").arg(path, file.errorString()));
        // Asks for one byte more than a seed so that an overlong file shows: a 40-byte file reads
        // as 33 bytes and is refused, as is a short one.
        QByteArray seed = file.read(kKeyBytes + 1);
        auto key = seed.size() == kKeyBytes ? SigningKey::fromSeed(seed) : std::nullopt;
        OPENSSL_cleanse(seed.data(), size_t(seed.size()));
        if (!key)
            return fail(QStringLiteral("The agent key %1 is damaged.").arg(path));
        return std::move(*key);
    }
    auto key = SigningKey::generate();
    if (!key)
        return fail(QStringLiteral("Can't make an agent key."));
    QDir().mkpath(QFileInfo(path).absolutePath());
    QByteArray seed = key->seedForStore();
    QSaveFile out(path);
    // The order matters: owner-only permissions are set before the seed is written, and commit()
    // puts the finished file at the path last, so a failure in an earlier step leaves no partial
    // key there.
    const bool ok = seed.size() == kKeyBytes && out.open(QIODevice::WriteOnly) &&
                    out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner) &&
                    out.write(seed) == seed.size() && out.commit();
    OPENSSL_cleanse(seed.data(), size_t(seed.size()));
    if (!ok)
        return fail(QStringLiteral("Can't write the agent key %1: %2.").arg(path, out.errorString()));
    return std::move(*key);
}

// ---- direct link -------------------------------------------------------------------------------

std::string makeHelloNonce()
{
    const QByteArray raw = randomBytes(kKeyBytes);
    return raw.isEmpty() ? std::string() : protocol::toBase64Url(raw);
}

bool verifyAuth(std::string_view nonce, std::string_view agentKey, const protocol::AuthRequest &auth)
{
    const auto deviceKey = decodeKey(auth.deviceKey, kKeyBytes);
    const auto sig = protocol::fromBase64Url(auth.sig);
    if (!deviceKey || !sig)
        return false;
    // The caller must pass the nonce and key text exactly as its hello carried them, since the
    // signed text is rebuilt from both.
    const std::string msg = authenticationText(nonce, agentKey);
    return ed25519Verify(*deviceKey, view(msg), *sig);
}

// ---- relay handshake ---------------------------------------------------------------------------

AgentHandshake::AgentHandshake(SigningKey agentKey) : m_agentKey(std::move(agentKey)) {}

Result<HandshakeHello> AgentHandshake::readHs1(QByteArrayView frame)
{
    if (m_step != Step::ExpectHs1)
        return fail(QStringLiteral("hs1 arrived out of order"));
    const auto hs1 = decodeFrame<Hs1Frame>(frame);
    if (!hs1)
        return fail(QStringLiteral("not a valid hs1"));
    // Both keys are checked before anything is stored, so a rejected hs1 leaves the step and the
    // fields unchanged.
    auto eph = decodeKey(hs1->eph, kKeyBytes);
    auto device = decodeKey(hs1->device, kKeyBytes);
    if (!eph || !device)
        return fail(QStringLiteral("hs1 keys are not 32 bytes"));
    m_deviceEph = *eph;
    m_deviceKey = *device;
    m_step = Step::ReadyForHs2;
    // So far the device has only claimed this key; readHs3() checks that it holds the private
    // half.
    return HandshakeHello{hs1->device, hs1->intent};
}

Result<QByteArray> AgentHandshake::makeHs2()
{
    if (m_step != Step::ReadyForHs2)
        return fail(QStringLiteral("no hs1 to answer"));
    auto eph = EphemeralKey::generate();
    if (!eph)
        return fail(QStringLiteral("can't make an ephemeral key"));
    const auto shared = eph->agree(m_deviceEph);
    if (!shared)
        return fail(QStringLiteral("the device's ephemeral key is unusable"));
    // The order of the four keys is part of the protocol: the device must hash the same sequence,
    // or its hs3 signature will not verify here.
    m_transcript = transcriptHash(m_deviceEph, eph->publicKey(), m_deviceKey, m_agentKey.publicKey());
    m_keys = deriveSessionKeys(*shared, m_transcript);
    QByteArray secret = *shared;
    OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    const QByteArray sig = m_agentKey.sign(signedMessage(kAgentSignContext, m_transcript));
    // A failed hash, derivation or signature shows as an empty value. The step then stays at
    // ReadyForHs2, so readHs3() keeps refusing frames.
    if (m_transcript.isEmpty() || m_keys.deviceToAgent.isEmpty() || m_keys.agentToDevice.isEmpty() ||
        sig.isEmpty())
        return fail(QStringLiteral("can't complete the handshake"));
    Hs2Frame hs2;
    hs2.eph = protocol::toBase64Url(eph->publicKey());
    hs2.agent = m_agentKey.publicKeyText();
    hs2.sig = protocol::toBase64Url(sig);
    m_step = Step::ExpectHs3;
    return encodeFrame(hs2);
}

Result<SealedSession> AgentHandshake::readHs3(QByteArrayView frame)
{
    if (m_step != Step::ExpectHs3)
        return fail(QStringLiteral("hs3 arrived out of order"));
    // Moves on before the frame is looked at, so a handshake gets one attempt: after a bad hs3,
    // another is out of order.
    m_step = Step::Done;
    const auto hs3 = decodeFrame<Hs3Frame>(frame);
    if (!hs3)
        return fail(QStringLiteral("not a valid hs3"));
    const auto sig = protocol::fromBase64Url(hs3->sig);
    if (!sig || !ed25519Verify(m_deviceKey, signedMessage(kDeviceSignContext, m_transcript), *sig))
        return fail(QStringLiteral("the device's signature does not verify"));
    SessionKeys keys = std::move(m_keys);
    m_keys = {};
    return SealedSession(std::move(keys.agentToDevice), std::move(keys.deviceToAgent));
}

// ---- pairing -----------------------------------------------------------------------------------

std::optional<protocol::PairRequest> readPairRequest(std::string_view jsonText)
{
    thread_local protocol::MessageDecoder decoder;
    return decoder.decodeRecordText<protocol::PairRequest>(jsonText);
}

bool verifyDeviceProof(std::string_view code, const protocol::PairRequest &request)
{
    // The proof is recomputed from the code and the key and name as received, so a change to
    // either makes the comparison fail.
    return constantTimeEquals(deviceProof(code, request.deviceKey, request.deviceName), request.proof);
}

PairResponse makePairResponse(std::string_view code, std::string_view deviceKey, std::string_view agentKey,
                              std::string hostname)
{
    PairResponse r;
    r.agentKey = std::string(agentKey);
    r.hostname = std::move(hostname);
    r.proof = agentProof(code, deviceKey, agentKey);
    return r;
}

std::string encodePairResponseHttp(const PairResponse &response)
{
    protocol::JsonWriter w;
    protocol::encodeRecord(w, response);
    return w.take();
}

std::string encodePairResponseRelay(const PairResponse &response)
{
    // The object is opened by hand so that `type` can come before the record's fields, which
    // encodeFields() adds to the open object.
    protocol::JsonWriter w;
    w.beginObject();
    w.key("type");
    w.string("pair.response");
    protocol::encodeFields(w, response);
    w.endObject();
    return w.take();
}

std::string encodePairError(std::string_view message)
{
    protocol::JsonWriter w;
    w.beginObject();
    w.key("type");
    w.string("error");
    if (!message.empty()) {
        w.key("message");
        w.string(message);
    }
    w.endObject();
    return w.take();
}

} // namespace ph::security
