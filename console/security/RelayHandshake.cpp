/*
 * Lets device and agent prove their keys to each other and derives the keys of a sealed session.
 * makeHs1() builds a frame with a fresh ephemeral key; readAnswer() checks the agent's reply
 * against it, derives one key per direction and signs the same transcript in return. The ephemeral
 * key is state that the second call needs from the first, so their order is fixed. HandshakeRun
 * carries the frames over the socket, and its finish() reports success and failure alike.
 */
#include "RelayHandshake.h"

#include "HandshakeFrames.h"
#include "RelayFrameWait.h"

#include "protocol/Base64Url.h"
#include "protocol/MessageDecoder.h"

#include <QWebSocket>

#include <openssl/crypto.h>

namespace ph::security {

QString handshakeNotPairedText() { return QStringLiteral("This device isn't paired with the server."); }
QString handshakeUnexpectedText() { return QStringLiteral("The server answered the handshake unexpectedly."); }
QString handshakeMalformedText() { return QStringLiteral("The server sent a malformed handshake answer."); }
QString handshakeBadSignatureText() { return QStringLiteral("The server couldn't prove its identity."); }

// Leaves `session` null, which is what makes ok() false.
HandshakeResult HandshakeResult::failure(HandshakeFailureKind kind, QString message)
{
    HandshakeResult r;
    r.kind = kind;
    r.message = std::move(message);
    return r;
}

namespace {

// The view borrows the frame's bytes, so it must not outlive them.
std::string_view text(QByteArrayView b) { return std::string_view(b.data(), size_t(b.size())); }

template <class T> std::optional<T> decodeFrame(QByteArrayView frame)
{
    // One decoder per thread is reused across frames, so calls on different threads share no
    // decoder state.
    thread_local protocol::MessageDecoder decoder;
    return decoder.decodeRecordText<T>(text(frame));
}

HandshakeResult failed(QString message) { return HandshakeResult::failure(HandshakeFailureKind::Failed, std::move(message)); }

} // namespace

DeviceHandshake::DeviceHandshake(std::shared_ptr<const DeviceIdentity> identity, std::string intent,
                                 std::optional<std::string> expectedAgentKey)
    : m_identity(std::move(identity)), m_intent(std::move(intent)), m_expected(std::move(expectedAgentKey))
{
}

Result<QByteArray> DeviceHandshake::makeHs1()
{
    // A second call replaces the key, and an answer to the earlier hs1 would then fail the
    // signature check, because the transcript includes this key.
    m_eph = EphemeralKey::generate();
    if (!m_eph)
        return fail(QStringLiteral("This device couldn't start the handshake."));
    Hs1Frame hs1;
    hs1.eph = protocol::toBase64Url(m_eph->publicKey());
    hs1.device = m_identity->publicKey();
    hs1.intent = m_intent;
    return encodeFrame(hs1);
}

// The order of the checks decides which failure is reported: refusal, wrong frame, different key,
// malformed keys, bad signature. Without an expected key the comparison is skipped, and the caller
// learns the agent's key from `agentKey`.
DeviceHandshake::Answer DeviceHandshake::readAnswer(QByteArrayView frame)
{
    // Reached when makeHs1() was not called or failed, and also on a repeated call after the key
    // was used up below.
    if (!m_eph)
        return {failed(QStringLiteral("This device couldn't start the handshake.")), {}};

    // A refusal is any object whose `t` is "refused", whatever else it carries.
    if (const auto tagged = decodeFrame<TaggedFrame>(frame); tagged && tagged->t == "refused")
        return {HandshakeResult::failure(HandshakeFailureKind::NotPaired, handshakeNotPairedText()), {}};

    const auto hs2 = decodeFrame<Hs2Frame>(frame);
    if (!hs2)
        return {failed(handshakeUnexpectedText()), {}};

    // The saved key is compared as text before anything is decoded or computed.
    if (m_expected && hs2->agent != *m_expected)
        return {HandshakeResult::failure(HandshakeFailureKind::KeyMismatch,
                                         QStringLiteral("The server presented a different key than when it was paired.")),
                {}};

    const auto agentEph = protocol::fromBase64Url(hs2->eph);
    const auto agentKey = protocol::fromBase64Url(hs2->agent);
    if (!agentEph || agentEph->size() != kKeyBytes || !agentKey || agentKey->size() != kKeyBytes)
        return {failed(handshakeMalformedText()), {}};
    // A signature of the wrong length is simply one that does not verify.
    const QByteArray sig = protocol::fromBase64Url(hs2->sig).value_or(QByteArray());
    // The identity gives its key as text, while the transcript is built from raw bytes.
    const auto deviceKey = protocol::fromBase64Url(m_identity->publicKey());
    if (!deviceKey || deviceKey->size() != kKeyBytes)
        return {failed(QStringLiteral("This device's key is unusable.")), {}};

    // Both ephemeral and both long-term keys go into the transcript, so a signature made for
    // another exchange doesn't fit this one. The two sides sign it under different contexts, so
    // neither signature can stand in for the other.
    const QByteArray transcript = transcriptHash(m_eph->publicKey(), *agentEph, *deviceKey, *agentKey);
    if (!ed25519Verify(*agentKey, signedMessage(kAgentSignContext, transcript), sig))
        return {failed(handshakeBadSignatureText()), {}};

    // The key agreement waits until the agent's signature has been verified.
    auto shared = m_eph->agree(*agentEph);
    m_eph.reset(); // the ephemeral private key is not kept beyond this point
    if (!shared)
        return {failed(handshakeMalformedText()), {}};
    SessionKeys keys = deriveSessionKeys(*shared, transcript);
    // Wiped before the size check so that the failure return below doesn't skip it.
    OPENSSL_cleanse(shared->data(), size_t(shared->size()));
    if (keys.deviceToAgent.size() != kKeyBytes || keys.agentToDevice.size() != kKeyBytes)
        return {failed(QStringLiteral("This device couldn't finish the handshake.")), {}};

    Hs3Frame hs3;
    hs3.sig = m_identity->signBytes(signedMessage(kDeviceSignContext, transcript));
    // An empty signature is how signBytes() failing shows up here.
    if (hs3.sig.empty())
        return {failed(QStringLiteral("This device couldn't finish the handshake.")), {}};

    HandshakeResult ok;
    // The device's send key comes first. Swapping the two would make both directions unreadable to
    // the agent. Both counters start at 0.
    ok.session = std::make_unique<SealedSession>(std::move(keys.deviceToAgent), std::move(keys.agentToDevice));
    ok.agentKey = hs2->agent;
    return {std::move(ok), encodeFrame(hs3)};
}

namespace {

// Owns one handshake on one link; a child of the link so it never outlives it.
class HandshakeRun : public QObject {
public:
    HandshakeRun(QWebSocket *link, DeviceHandshake handshake, std::function<void(HandshakeResult)> done)
        : QObject(link), m_link(link), m_handshake(std::move(handshake)), m_done(std::move(done))
    {
    }

    void start(Timers &timers)
    {
        // No frame has been sent yet if this fails, so there is no answer to wait for.
        auto hs1 = m_handshake.makeHs1();
        if (!hs1.ok()) {
            finish(failed(hs1.error()));
            return;
        }
        m_link->sendBinaryMessage(hs1.value());
        // The wait belongs to the link and not to this object, so it can still call back after the
        // run has been destroyed. The QPointer is null by then.
        QPointer<HandshakeRun> self(this);
        waitForRelayFrame(m_link, timers, kRelayWaitMs, [self](Result<QByteArray> frame) {
            if (!self)
                return; // abandoned while waiting
            self->onAnswer(std::move(frame));
        });
    }

private:
    void onAnswer(Result<QByteArray> frame)
    {
        if (!frame.ok()) {
            finish(failed(frame.error()));
            return;
        }
        auto answer = m_handshake.readAnswer(frame.value());
        // hs3 has to leave before `done` receives the session, since `done` may seal and send at
        // once and the agent expects hs3 first.
        if (answer.result.ok())
            m_link->sendBinaryMessage(answer.hs3);
        finish(std::move(answer.result));
    }

    void finish(HandshakeResult result)
    {
        // `done` may destroy the link, and this run with it, so the callback is moved to a local
        // and deletion is scheduled before the call.
        auto done = std::move(m_done);
        deleteLater();
        if (done)
            done(std::move(result));
    }

    QWebSocket *m_link;
    DeviceHandshake m_handshake;
    std::function<void(HandshakeResult)> m_done;
};

} // namespace

QPointer<QObject> runRelayHandshake(QWebSocket *link, std::shared_ptr<const DeviceIdentity> identity,
                                    std::string intent, std::optional<std::string> expectedAgentKey, Timers &timers,
                                    std::function<void(HandshakeResult)> done)
{
    auto *run = new HandshakeRun(link, DeviceHandshake(std::move(identity), std::move(intent),
                                                       std::move(expectedAgentKey)),
                                 std::move(done));
    // Taken before start(), which can finish at once when hs1 can't be made or the link is already
    // closed. If `done` then destroys the link, the handle becomes null instead of dangling.
    QPointer<QObject> handle(run);
    run->start(timers);
    return handle;
}

} // namespace ph::security
