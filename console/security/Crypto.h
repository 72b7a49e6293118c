#pragma once
// The primitives both ends of every link rely on, over OpenSSL 3 EVP. Byte strings are
// QByteArray; anything that fails inside OpenSSL comes back empty (or as nothing), never throws.
// Secret material lives only inside the key classes below and in the buffers of SealedSession;
// none of them has an accessor that hands private bytes out.

#include <QByteArray>
#include <QByteArrayView>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

using EVP_PKEY = struct evp_pkey_st;

namespace ph::security {

inline constexpr int kKeyBytes = 32;       // Ed25519 and X25519 public keys, AES-256 keys
inline constexpr int kSignatureBytes = 64; // Ed25519 signatures
inline constexpr int kTagBytes = 16;       // AES-GCM tag
inline constexpr int kNonceBytes = 12;     // AES-GCM nonce

// Cryptographically secure random bytes; empty if the generator fails.
QByteArray randomBytes(int count);

QByteArray sha256(QByteArrayView data);
QByteArray hmacSha256(QByteArrayView key, QByteArrayView data);
// RFC 5869 extract-and-expand. Empty on failure.
QByteArray hkdfSha256(QByteArrayView ikm, QByteArrayView salt, QByteArrayView info, int length);

// AES-256-GCM with a 12-byte nonce, no additional data; output is ciphertext followed by the
// 16-byte tag. open() returns nothing when the tag does not verify.
QByteArray aes256GcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext);
std::optional<QByteArray> aes256GcmOpen(QByteArrayView key, QByteArrayView nonce,
                                        QByteArrayView sealed);

// Ed25519 verification (RFC 8032). False for keys or signatures of the wrong length.
bool ed25519Verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature);

// Equal-length comparison that takes the same time wherever the texts differ (for proofs).
bool constantTimeEquals(std::string_view a, std::string_view b);

// An Ed25519 private key. Copies share the one OpenSSL key object. The private half can sign and
// can be handed to a key store (its friends below); nothing else can read it.
class SigningKey {
public:
    static std::optional<SigningKey> generate();
    // From the 32-byte RFC 8032 seed (known-answer tests, key stores).
    static std::optional<SigningKey> fromSeed(QByteArrayView seed);

    QByteArray publicKey() const;           // 32 raw bytes
    std::string publicKeyText() const;      // 43 characters of unpadded base64url
    QByteArray sign(QByteArrayView message) const; // 64 bytes; empty on failure

private:
    explicit SigningKey(std::shared_ptr<EVP_PKEY> key);
    // Key stores persist the seed; only they may ask for it.
    QByteArray seedForStore() const;
    friend class FileIdentityKeyStore;
    friend class AgentKeyFile;

    std::shared_ptr<EVP_PKEY> m_key;
    QByteArray m_public;
};

// A one-use X25519 key pair for a handshake; the private half never leaves it.
class EphemeralKey {
public:
    static std::optional<EphemeralKey> generate();
    // From a fixed 32-byte scalar (known-answer tests only).
    static std::optional<EphemeralKey> fromPrivateBytes(QByteArrayView scalar);

    QByteArray publicKey() const; // 32 raw bytes
    // X25519 with the peer's 32-byte public key. Nothing for a bad peer key or an all-zero
    // shared secret (RFC 7748 §6.1).
    std::optional<QByteArray> agree(QByteArrayView peerPublic) const;

private:
    explicit EphemeralKey(std::shared_ptr<EVP_PKEY> key);
    std::shared_ptr<EVP_PKEY> m_key;
    QByteArray m_public;
};

// Raw X25519 for the known-answer test: scalar × u-coordinate. Nothing on failure.
std::optional<QByteArray> x25519(QByteArrayView scalar, QByteArrayView peerPublic);

} // namespace ph::security
