// Relay frames as the agent receives them. The first byte picks the stage:
//   0: an hs1 from an unknown device;
//   1: an hs3 after a real hs1 and the agent's hs2;
//   2: a frame after the handshake, opened with the session (almost never opens);
//   3: the same frame sealed by the device first, so the text behind the seal reaches the
//      request and pairing decoders.

#include "agent/core/ConsoleRequest.h"
#include "protocol/Base64Url.h"
#include "security/AgentSide.h"

#include <cstdlib>

using namespace ph::security;

namespace {

struct Fixture {
    SigningKey agentKey = *SigningKey::generate();
    SigningKey deviceKey = *SigningKey::generate();
    EphemeralKey deviceEph = *EphemeralKey::generate();
    QByteArray hs1;
    Fixture()
    {
        Hs1Frame f;
        f.eph = ph::protocol::toBase64Url(deviceEph.publicKey());
        f.device = deviceKey.publicKeyText();
        f.intent = "connect";
        hs1 = encodeFrame(f);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static Fixture fx;
    static ph::protocol::MessageDecoder decoder;
    if (size == 0)
        return 0;
    const int stage = data[0] % 4;
    const QByteArrayView frame(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    AgentHandshake handshake(fx.agentKey);
    if (stage == 0) {
        if (handshake.readHs1(frame))
            (void)handshake.makeHs2();
        return 0;
    }
    if (!handshake.readHs1(fx.hs1) || !handshake.makeHs2())
        std::abort();
    if (stage == 1) {
        (void)handshake.readHs3(frame);
        return 0;
    }
    // Both directions of one session under fixed keys, for the stages after the handshake.
    static const QByteArray d2a(32, '\x11'), a2d(32, '\x22');
    SealedSession agentSide(a2d, d2a);
    QByteArray sealed = frame.toByteArray();
    if (stage == 3) {
        SealedSession deviceSide(d2a, a2d);
        auto s = deviceSide.seal(frame);
        if (!s)
            std::abort();
        sealed = s.value();
    }
    auto opened = agentSide.open(sealed);
    if (stage == 3 && !opened)
        std::abort(); // what the device sealed must open
    if (!opened)
        return 0;
    const std::string_view text(opened.value().constData(), size_t(opened.value().size()));
    (void)ph::agent::decodeConsoleRequest(decoder, text);
    (void)readPairRequest(text);
    return 0;
}
