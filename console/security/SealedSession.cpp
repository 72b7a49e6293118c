/*
 * Encrypts and decrypts frames with AES-256-GCM, using one key and one counter per direction. The
 * counter is never sent: each side derives the nonce from its own count, so both must process the
 * same frames in the same order. A lost or repeated frame therefore makes the next open fail. Keys
 * are wiped when the session is destroyed or assigned over.
 */
#include "SealedSession.h"

#include "Crypto.h"

#include <openssl/crypto.h>

namespace ph::security {

namespace {
void wipe(QByteArray &secret)
{
    if (!secret.isEmpty()) {
        secret.detach();
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
    }
}
} // namespace

SealedSession::SealedSession(QByteArray sendKey, QByteArray recvKey, uint64_t sendN, uint64_t recvN)
    : m_send(std::move(sendKey)), m_recv(std::move(recvKey)), m_sendN(sendN), m_recvN(recvN)
{
}

SealedSession::~SealedSession()
{
    wipe(m_send);
    wipe(m_recv);
}

SealedSession::SealedSession(SealedSession &&other) noexcept
    : m_send(std::move(other.m_send)), m_recv(std::move(other.m_recv)), m_sendN(other.m_sendN),
      m_recvN(other.m_recvN)
{
    other.m_send.clear();
    other.m_recv.clear();
}

SealedSession &SealedSession::operator=(SealedSession &&other) noexcept
{
    // Without this check, self-assignment would wipe the keys it is about to keep.
    if (this != &other) {
        wipe(m_send);
        wipe(m_recv);
        m_send = std::move(other.m_send);
        m_recv = std::move(other.m_recv);
        m_sendN = other.m_sendN;
        m_recvN = other.m_recvN;
        other.m_send.clear();
        other.m_recv.clear();
    }
    return *this;
}

QByteArray SealedSession::nonceFor(uint64_t n)
{
    QByteArray nonce(kNonceBytes, '\0');
    // Fills from the end, lowest byte first: n = 258 (0x0102) puts 2 in the last byte and 1 in the
    // one before.
    for (int i = 0; i < 8; ++i)
        nonce[kNonceBytes - 1 - i] = char((n >> (8 * i)) & 0xff);
    return nonce;
}

Result<QByteArray> SealedSession::seal(QByteArrayView plaintext)
{
    if (m_sendN == kCounterLimit)
        return fail(QStringLiteral("The session has sealed all the frames it may."));
    // Advanced before sealing, so a failed attempt also spends its nonce.
    const uint64_t n = m_sendN++;
    QByteArray out = aes256GcmSeal(m_send, nonceFor(n), plaintext);
    // Even an empty plaintext yields a 16-byte tag, so empty output can only mean failure.
    if (out.isEmpty())
        return fail(QStringLiteral("A frame could not be sealed."));
    return out;
}

Result<QByteArray> SealedSession::open(QByteArrayView sealed)
{
    if (m_recvN == kCounterLimit)
        return fail(QStringLiteral("The session has opened all the frames it may."));
    const uint64_t n = m_recvN++;
    auto plain = aes256GcmOpen(m_recv, nonceFor(n), sealed);
    if (!plain)
        return fail(QStringLiteral("A frame from the server could not be opened."));
    return std::move(*plain);
}

} // namespace ph::security
