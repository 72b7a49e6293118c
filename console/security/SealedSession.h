#pragma once
// The encrypted frame layer of a relay link, one per link and per side. Every seal and open runs
// synchronously on the caller's thread, so results come out strictly in call order: counters are
// taken at the moment of the call, and frames leave in counter order. The agent holds the mirror
// image (its send key is the device's receive key).

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

#include "protocol/Result.h"

#include <cstdint>
#include <limits>

namespace ph::security {

class SealedSession {
public:
    // Both keys are 32 bytes. `sendKey` only ever encrypts, `recvKey` only ever decrypts.
    // The counters may start elsewhere than 0 only to exercise their end in tests.
    SealedSession(QByteArray sendKey, QByteArray recvKey, uint64_t sendN = 0, uint64_t recvN = 0);
    ~SealedSession();
    SealedSession(SealedSession &&) noexcept;
    SealedSession &operator=(SealedSession &&) noexcept;
    SealedSession(const SealedSession &) = delete;
    SealedSession &operator=(const SealedSession &) = delete;

    // Ciphertext followed by the 16-byte tag. Fails once the send counter is spent: the link
    // must be closed rather than ever reuse a nonce.
    Result<QByteArray> seal(QByteArrayView plaintext);
    // Plaintext, or a failure when the tag does not verify. A failed open still consumes its
    // counter; the caller closes the link.
    Result<QByteArray> open(QByteArrayView sealed);

    uint64_t sendCount() const { return m_sendN; }
    uint64_t receiveCount() const { return m_recvN; }

    // Nonce for counter n: four zero bytes, then n as a big-endian 64-bit integer.
    static QByteArray nonceFor(uint64_t n);

    // The last counter is never used, so a counter never wraps to a nonce already spent.
    static constexpr uint64_t kCounterLimit = std::numeric_limits<uint64_t>::max();

private:
    QByteArray m_send;
    QByteArray m_recv;
    uint64_t m_sendN = 0;
    uint64_t m_recvN = 0;
};

} // namespace ph::security
