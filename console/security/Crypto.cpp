/*
 * Wraps OpenSSL's EVP calls in functions that take byte views and give back new arrays, with
 * fixed-size keys, nonces and signatures checked before OpenSSL sees them. Owning pointers free
 * the contexts and keys on every return path. The two key classes hold the private half in a
 * shared EVP_PKEY and cache the raw public half when built; their factories treat an empty cached
 * half as failure, so a key that reaches a caller has both. x25519() goes through EphemeralKey and
 * so gets the same checks.
 */
#include "Crypto.h"

#include "protocol/Base64Url.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/kdf.h>
#include <openssl/params.h>
#include <openssl/rand.h>

namespace ph::security {

namespace {

const unsigned char *bytes(QByteArrayView v)
{
    return reinterpret_cast<const unsigned char *>(v.data());
}
// Chosen for a modifiable array: data() detaches first, so OpenSSL's writes can't reach another
// QByteArray sharing the buffer. The pointer holds only until the array is resized or released.
unsigned char *bytes(QByteArray &v) { return reinterpret_cast<unsigned char *>(v.data()); }

// One deleter serves all the context types through overloads; a new OpenSSL type used with Owned
// needs its own overload here.
struct CtxFree {
    void operator()(EVP_MD_CTX *c) const { EVP_MD_CTX_free(c); }
    void operator()(EVP_PKEY_CTX *c) const { EVP_PKEY_CTX_free(c); }
    void operator()(EVP_CIPHER_CTX *c) const { EVP_CIPHER_CTX_free(c); }
    void operator()(EVP_KDF *k) const { EVP_KDF_free(k); }
    void operator()(EVP_KDF_CTX *c) const { EVP_KDF_CTX_free(c); }
};
template <class T> using Owned = std::unique_ptr<T, CtxFree>;

// Takes over the caller's reference. Copies of the pointer share one key object, and the last to
// go frees it.
std::shared_ptr<EVP_PKEY> own(EVP_PKEY *key)
{
    if (!key)
        return nullptr;
    return std::shared_ptr<EVP_PKEY>(key, EVP_PKEY_free);
}

std::shared_ptr<EVP_PKEY> generateKey(const char *algorithm)
{
    return own(EVP_PKEY_Q_keygen(nullptr, nullptr, algorithm));
}

QByteArray rawPublic(EVP_PKEY *key)
{
    QByteArray out(kKeyBytes, '\0');
    // OpenSSL reads `len` as the room available and sets it to the bytes written, so it must start
    // at the buffer size and is checked afterwards.
    size_t len = size_t(out.size());
    if (EVP_PKEY_get_raw_public_key(key, bytes(out), &len) != 1 || len != size_t(kKeyBytes))
        return {};
    return out;
}

bool isAllZero(QByteArrayView v)
{
    // Combines every byte before deciding instead of stopping at the first nonzero one, so the
    // loop's length doesn't depend on the secret.
    unsigned char acc = 0;
    for (char c : v)
        acc |= static_cast<unsigned char>(c);
    return acc == 0;
}

// Wipes secret bytes that passed through a QByteArray before the array is released.
void wipe(QByteArray &secret)
{
    if (!secret.isEmpty())
        OPENSSL_cleanse(secret.data(), size_t(secret.size()));
}

} // namespace

QByteArray randomBytes(int count)
{
    QByteArray out(count, '\0');
    // A count of zero also gives an empty array, so empty signals failure only to callers that ask
    // for at least one byte.
    if (count > 0 && RAND_bytes(bytes(out), count) != 1)
        return {};
    return out;
}

// Empty input still has a 32-byte digest, so an empty result can only mean failure.
QByteArray sha256(QByteArrayView data)
{
    QByteArray out(32, '\0');
    unsigned int len = 0;
    if (EVP_Digest(data.data(), size_t(data.size()), bytes(out), &len, EVP_sha256(), nullptr) != 1)
        return {};
    return out;
}

QByteArray hmacSha256(QByteArrayView key, QByteArrayView data)
{
    QByteArray out(32, '\0');
    size_t len = 0;
    if (!EVP_Q_mac(nullptr, "HMAC", nullptr, "SHA256", nullptr, key.data(), size_t(key.size()),
                   bytes(data), size_t(data.size()), bytes(out), size_t(out.size()), &len) ||
        len != 32)
        return {};
    return out;
}

QByteArray hkdfSha256(QByteArrayView ikm, QByteArrayView salt, QByteArrayView info, int length)
{
    Owned<EVP_KDF> kdf(EVP_KDF_fetch(nullptr, OSSL_KDF_NAME_HKDF, nullptr));
    if (!kdf)
        return {};
    Owned<EVP_KDF_CTX> ctx(EVP_KDF_CTX_new(kdf.get()));
    // SHA-256 limits HKDF output to 255 blocks of 32 bytes, 8160 in all; a longer request fails in
    // the derive call below.
    if (!ctx || length <= 0)
        return {};
    char digest[] = "SHA256";
    // Room for digest, key, salt, info and the end marker. Without a salt four slots are used, and
    // the marker must directly follow the last one filled.
    OSSL_PARAM params[5];
    int n = 0;
    params[n++] = OSSL_PARAM_construct_utf8_string(OSSL_KDF_PARAM_DIGEST, digest, 0);
    params[n++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_KEY, const_cast<char *>(ikm.data()), size_t(ikm.size()));
    // HKDF defines a missing salt as a block of zeros as long as the hash, so leaving the
    // parameter out for an empty salt gives the standard result.
    if (!salt.isEmpty())
        params[n++] = OSSL_PARAM_construct_octet_string(
            OSSL_KDF_PARAM_SALT, const_cast<char *>(salt.data()), size_t(salt.size()));
    params[n++] = OSSL_PARAM_construct_octet_string(
        OSSL_KDF_PARAM_INFO, const_cast<char *>(info.data()), size_t(info.size()));
    params[n] = OSSL_PARAM_construct_end();
    QByteArray out(length, '\0');
    if (EVP_KDF_derive(ctx.get(), bytes(out), size_t(length), params) != 1) {
        wipe(out);
        return {};
    }
    return out;
}

QByteArray aes256GcmSeal(QByteArrayView key, QByteArrayView nonce, QByteArrayView plaintext)
{
    if (key.size() != kKeyBytes || nonce.size() != kNonceBytes)
        return {};
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    // The caller must never use a nonce twice with the same key: GCM loses both secrecy and
    // authentication if that happens.
    if (!ctx || EVP_EncryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1)
        return {};
    // Ciphertext is as long as the plaintext, with the tag behind it: 10 bytes of text give 26,
    // with the tag at offset 10. Empty text gives the tag alone.
    QByteArray out(plaintext.size() + kTagBytes, '\0');
    int len = 0;
    if (!plaintext.isEmpty() &&
        EVP_EncryptUpdate(ctx.get(), bytes(out), &len, bytes(plaintext), int(plaintext.size())) != 1)
        return {};
    int tail = 0;
    // GCM adds no padding, so the final call is expected to write nothing. It must still run,
    // because the tag can be read only after it.
    if (EVP_EncryptFinal_ex(ctx.get(), bytes(out) + len, &tail) != 1 || len + tail != plaintext.size())
        return {};
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagBytes, bytes(out) + plaintext.size()) != 1)
        return {};
    return out;
}

std::optional<QByteArray> aes256GcmOpen(QByteArrayView key, QByteArrayView nonce, QByteArrayView sealed)
{
    if (key.size() != kKeyBytes || nonce.size() != kNonceBytes || sealed.size() < kTagBytes)
        return std::nullopt;
    Owned<EVP_CIPHER_CTX> ctx(EVP_CIPHER_CTX_new());
    if (!ctx || EVP_DecryptInit_ex(ctx.get(), EVP_aes_256_gcm(), nullptr, bytes(key), bytes(nonce)) != 1)
        return std::nullopt;
    // Splits off the tag: 26 sealed bytes hold 10 of text. With exactly 16 the text is empty, and
    // success returns an empty array, which callers must tell apart from nothing.
    const qsizetype textLen = sealed.size() - kTagBytes;
    QByteArray out(textLen, '\0');
    int len = 0;
    if (textLen > 0 && EVP_DecryptUpdate(ctx.get(), bytes(out), &len, bytes(sealed), int(textLen)) != 1)
        return std::nullopt;
    // Copied because the control call takes a pointer to modifiable bytes. The tag must be set
    // before the final call, which does the comparison; until then the decrypted bytes are
    // unverified.
    QByteArray tag(sealed.data() + textLen, kTagBytes);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagBytes, bytes(tag)) != 1)
        return std::nullopt;
    int tail = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), bytes(out) + len, &tail) != 1) {
        wipe(out); // never hand out plaintext that failed authentication
        return std::nullopt;
    }
    return out;
}

bool ed25519Verify(QByteArrayView publicKey, QByteArrayView message, QByteArrayView signature)
{
    if (publicKey.size() != kKeyBytes || signature.size() != kSignatureBytes)
        return false;
    auto key = own(EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, bytes(publicKey),
                                               size_t(publicKey.size())));
    if (!key)
        return false;
    Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    // No digest is named because Ed25519 does its own hashing. It also needs the whole message at
    // once, hence the single verify call instead of updates.
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, key.get()) != 1)
        return false;
    // Compared with 1 because OpenSSL can report errors as negative values, which would count as
    // true on their own.
    return EVP_DigestVerify(ctx.get(), bytes(signature), size_t(signature.size()), bytes(message),
                            size_t(message.size())) == 1;
}

bool constantTimeEquals(std::string_view a, std::string_view b)
{
    // Different lengths return at once, so the length is not hidden. The size check also keeps the
    // comparison within both texts; two empty texts are equal.
    return a.size() == b.size() && (a.empty() || CRYPTO_memcmp(a.data(), b.data(), a.size()) == 0);
}

// ---- SigningKey --------------------------------------------------------------------------------

SigningKey::SigningKey(std::shared_ptr<EVP_PKEY> key) : m_key(std::move(key)), m_public(rawPublic(m_key.get())) {}

std::optional<SigningKey> SigningKey::generate()
{
    auto key = generateKey("ED25519");
    if (!key)
        return std::nullopt;
    SigningKey k(std::move(key));
    if (k.m_public.isEmpty())
        return std::nullopt;
    return k;
}

// The seed determines the whole key pair, so loading a stored seed gives back the same public key.
std::optional<SigningKey> SigningKey::fromSeed(QByteArrayView seed)
{
    if (seed.size() != kKeyBytes)
        return std::nullopt;
    auto key = own(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, bytes(seed), size_t(seed.size())));
    if (!key)
        return std::nullopt;
    SigningKey k(std::move(key));
    if (k.m_public.isEmpty())
        return std::nullopt;
    return k;
}

QByteArray SigningKey::publicKey() const { return m_public; }

std::string SigningKey::publicKeyText() const { return protocol::toBase64Url(m_public); }

QByteArray SigningKey::sign(QByteArrayView message) const
{
    Owned<EVP_MD_CTX> ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, m_key.get()) != 1)
        return {};
    QByteArray sig(kSignatureBytes, '\0');
    size_t len = size_t(sig.size());
    if (EVP_DigestSign(ctx.get(), bytes(sig), &len, bytes(message), size_t(message.size())) != 1 ||
        len != size_t(kSignatureBytes))
        return {};
    return sig;
}

// Returns a plain copy of the private seed, which the caller must wipe after use, as
// AgentKeyFile::loadOrCreate() does.
QByteArray SigningKey::seedForStore() const
{
    QByteArray seed(kKeyBytes, '\0');
    size_t len = size_t(seed.size());
    if (EVP_PKEY_get_raw_private_key(m_key.get(), bytes(seed), &len) != 1 || len != size_t(kKeyBytes)) {
        wipe(seed);
        return {};
    }
    return seed;
}

// ---- EphemeralKey ------------------------------------------------------------------------------

EphemeralKey::EphemeralKey(std::shared_ptr<EVP_PKEY> key) : m_key(std::move(key)), m_public(rawPublic(m_key.get())) {}

std::optional<EphemeralKey> EphemeralKey::generate()
{
    auto key = generateKey("X25519");
    if (!key)
        return std::nullopt;
    EphemeralKey k(std::move(key));
    if (k.m_public.isEmpty())
        return std::nullopt;
    return k;
}

std::optional<EphemeralKey> EphemeralKey::fromPrivateBytes(QByteArrayView scalar)
{
    if (scalar.size() != kKeyBytes)
        return std::nullopt;
    auto key = own(EVP_PKEY_new_raw_private_key(EVP_PKEY_X25519, nullptr, bytes(scalar), size_t(scalar.size())));
    if (!key)
        return std::nullopt;
    EphemeralKey k(std::move(key));
    if (k.m_public.isEmpty())
        return std::nullopt;
    return k;
}

QByteArray EphemeralKey::publicKey() const { return m_public; }

std::optional<QByteArray> EphemeralKey::agree(QByteArrayView peerPublic) const
{
    if (peerPublic.size() != kKeyBytes)
        return std::nullopt;
    auto peer = own(EVP_PKEY_new_raw_public_key(EVP_PKEY_X25519, nullptr, bytes(peerPublic),
                                                size_t(peerPublic.size())));
    if (!peer)
        return std::nullopt;
    Owned<EVP_PKEY_CTX> ctx(EVP_PKEY_CTX_new(m_key.get(), nullptr));
    if (!ctx || EVP_PKEY_derive_init(ctx.get()) != 1 || EVP_PKEY_derive_set_peer(ctx.get(), peer.get()) != 1)
        return std::nullopt;
    QByteArray shared(kKeyBytes, '\0');
    size_t len = size_t(shared.size());
    // A low-order peer point makes the shared secret zero whatever the private key is, so such a
    // result is refused before session keys can be derived from it.
    if (EVP_PKEY_derive(ctx.get(), bytes(shared), &len) != 1 || len != size_t(kKeyBytes) ||
        isAllZero(shared)) {
        wipe(shared);
        return std::nullopt;
    }
    return shared;
}

std::optional<QByteArray> x25519(QByteArrayView scalar, QByteArrayView peerPublic)
{
    auto key = EphemeralKey::fromPrivateBytes(scalar);
    if (!key)
        return std::nullopt;
    return key->agree(peerPublic);
}

} // namespace ph::security
