/*
 * Reads minisign public keys and detached signatures, and computes the digests they are checked
 * against. The caller gets the BLAKE2b-512 from digestFile or digestBytes and passes it to
 * verifyMinisign with a parsed key and the signature text. verifyMinisign parses that text itself,
 * then checks algorithm, key id, file signature and trusted comment signature in that order. The
 * trusted comment is handed out only after both signatures hold.
 */
#include "updates/Minisign.h"

#include "security/Crypto.h"

#include <QFile>

#include <openssl/evp.h>

#include <algorithm>
#include <memory>

#ifndef PH_UPDATE_PUBLIC_KEY
// The release signing key's public half (key id AEF9CC0DDFFAB59C), as the base64 text of
// minisign's two-line key file. The private half never enters the repository; a build for
// another signer sets PH_UPDATE_PUBLIC_KEY.
#define PH_UPDATE_PUBLIC_KEY                                                                      \
    "dW50cnVzdGVkIGNvbW1lbnQ6IG1pbmlzaWduIHB1YmxpYyBrZXkgQUVGOUNDMERERkZBQjU5QwpSV1NjdGZyZkRjejVy" \
    "dHBqSFQxOE4xK1V4aFE4aFppMHRMNnlsdkE0WDVObHJTZnN5bVFWOFZRbgo="
#endif

namespace ph::updates {

namespace {

constexpr int kKeyIdBytes = 8;

// Qt's default decoding skips characters outside the base64 alphabet; the abort option turns them
// into a failure reported through `ok`. Trimming first lets a line keep its "\r" or surrounding
// spaces. Empty text decodes to empty bytes without an error, so callers also check the length.
QByteArray strictBase64(const QByteArray &text, bool *ok)
{
    const auto r = QByteArray::fromBase64Encoding(text.trimmed(),
                                                  QByteArray::AbortOnBase64DecodingErrors);
    *ok = bool(r);
    return r.decoded;
}

// Feeds the same bytes to SHA-256 and BLAKE2b-512, so a file is read once for both. `ok` is
// sticky: after one failed step add() does nothing more and finish() returns false, which lets
// callers add in a loop without checking each call.
struct Hashers {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> sha{EVP_MD_CTX_new(), EVP_MD_CTX_free};
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> blake{EVP_MD_CTX_new(),
                                                                  EVP_MD_CTX_free};
    bool ok = false;
    Hashers()
    {
        ok = sha && blake && EVP_DigestInit_ex(sha.get(), EVP_sha256(), nullptr) == 1
            && EVP_DigestInit_ex(blake.get(), EVP_blake2b512(), nullptr) == 1;
    }
    void add(const char *data, size_t n)
    {
        ok = ok && EVP_DigestUpdate(sha.get(), data, n) == 1
            && EVP_DigestUpdate(blake.get(), data, n) == 1;
    }
    // Writes to `out` only when both digests were completed. The size is left to the caller.
    bool finish(FileDigests *out)
    {
        unsigned char s[EVP_MAX_MD_SIZE];
        unsigned char b[EVP_MAX_MD_SIZE];
        unsigned ls = 0;
        unsigned lb = 0;
        if (!ok || EVP_DigestFinal_ex(sha.get(), s, &ls) != 1
            || EVP_DigestFinal_ex(blake.get(), b, &lb) != 1)
            return false;
        out->sha256 = QByteArray(reinterpret_cast<const char *>(s), int(ls));
        out->blake2b512 = QByteArray(reinterpret_cast<const char *>(b), int(lb));
        return true;
    }
};

} // namespace

QString MinisignKey::keyIdText() const
{
    // The stored id is little-endian while the printed one starts with the highest byte, so a copy
    // is reversed: stored 01 02 03 04 05 06 07 08 prints as "0807060504030201".
    QByteArray be = keyId;
    std::reverse(be.begin(), be.end());
    return QString::fromLatin1(be.toHex().toUpper());
}

Result<MinisignKey> parseMinisignKey(const QByteArray &input)
{
    QByteArray text = input.trimmed();
    // A bare key line has no newline either and may decode without error as well. Only the comment
    // prefix in the decoded text tells the whole-file form apart; otherwise the text is left as it
    // was.
    bool ok = false;
    // The base64 form of the whole key file decodes to text that starts with a comment line.
    if (!text.contains('\n')) {
        const QByteArray decoded = strictBase64(text, &ok);
        if (ok && decoded.startsWith("untrusted comment:"))
            text = decoded.trimmed();
    }
    const QList<QByteArray> lines = text.split('\n');
    // With two or more lines the first is taken as the comment and the key is the second. A single
    // line is the key itself.
    const QByteArray keyLine = lines.size() >= 2 ? lines.at(1) : lines.at(0);
    const QByteArray raw = strictBase64(keyLine, &ok);
    // The layout is a 2-byte algorithm, the 8-byte key id and the 32-byte key, 42 bytes in all.
    // The fixed total is what makes the mid() cuts below exact.
    if (!ok || raw.size() != 2 + kKeyIdBytes + security::kKeyBytes)
        return fail(QStringLiteral("The update key is not a minisign public key."));
    if (raw.left(2) != "Ed")
        return fail(QStringLiteral("The update key is not an Ed25519 minisign key."));
    return MinisignKey{raw.mid(2, kKeyIdBytes), raw.mid(2 + kKeyIdBytes)};
}

Result<MinisignKey> builtInUpdateKey()
{
    return parseMinisignKey(QByteArray(PH_UPDATE_PUBLIC_KEY));
}

Result<MinisignSignature> parseMinisignSignature(const QByteArray &text)
{
    const auto bad = [](const QString &why) {
        return fail(QStringLiteral("The release signature is not usable: %1.").arg(why));
    };
    if (text.size() > kSignatureCap)
        return bad(QStringLiteral("it is too large"));
    QList<QByteArray> lines = text.split('\n');
    // Files with CRLF line ends are accepted. The "\r" has to go before the trusted comment is cut
    // out, since the global signature covers that comment byte for byte.
    for (QByteArray &l : lines)
        if (l.endsWith('\r'))
            l.chop(1);
    // The newline after the last line yields an empty element in the split; without dropping it a
    // normal file would count five lines instead of four.
    while (!lines.isEmpty() && lines.constLast().isEmpty())
        lines.removeLast();
    if (lines.size() != 4 || !lines.at(0).startsWith("untrusted comment: ")
        || !lines.at(2).startsWith("trusted comment: "))
        return bad(QStringLiteral("it is not in minisign's format"));
    bool ok = false;
    const QByteArray sig = strictBase64(lines.at(1), &ok);
    // Algorithm, key id and signature: 2 + 8 + 64 = 74 bytes.
    if (!ok || sig.size() != 2 + kKeyIdBytes + security::kSignatureBytes)
        return bad(QStringLiteral("its signature line is malformed"));
    const QByteArray global = strictBase64(lines.at(3), &ok);
    if (!ok || global.size() != security::kSignatureBytes)
        return bad(QStringLiteral("its trusted comment signature is malformed"));
    MinisignSignature s;
    s.algorithm = sig.left(2);
    s.keyId = sig.mid(2, kKeyIdBytes);
    s.signature = sig.mid(2 + kKeyIdBytes);
    s.trustedComment = lines.at(2).mid(int(qstrlen("trusted comment: ")));
    s.globalSignature = global;
    return s;
}

Result<QByteArray> verifyMinisign(const MinisignKey &key, const QByteArray &signatureText,
                                  const QByteArray &blake2b512)
{
    const auto parsed = parseMinisignSignature(signatureText);
    if (!parsed)
        return fail(parsed.error());
    const MinisignSignature &s = *parsed;
    // The legacy form signs the file's own bytes, and only the digest is at hand here. It gets its
    // own message so that the signer can tell it from an unknown algorithm.
    if (s.algorithm == "Ed")
        return fail(QStringLiteral("The release signature uses minisign's legacy form, which is not accepted."));
    if (s.algorithm != "ED")
        return fail(QStringLiteral("The release signature uses an unknown algorithm."));
    if (s.keyId != key.keyId) {
        // A key without its public half, made only so that keyIdText() can print the foreign id in
        // the same form as the expected one.
        MinisignKey other{s.keyId, {}};
        return fail(QStringLiteral("The release is signed by another key (%1, expected %2).")
                        .arg(other.keyIdText(), key.keyIdText()));
    }
    // The signed message is the digest itself, so `blake2b512` must be the raw digest bytes and
    // not hex text.
    if (!security::ed25519Verify(key.publicKey, blake2b512, s.signature))
        return fail(QStringLiteral("The release signature does not match the download."));
    // The global signature covers the file signature followed by the comment, which binds the
    // comment to this one release: a comment copied from another signature file fails here.
    if (!security::ed25519Verify(key.publicKey, s.signature + s.trustedComment, s.globalSignature))
        return fail(QStringLiteral("The release signature's trusted comment is not signed."));
    return s.trustedComment;
}

Result<FileDigests> digestFile(const QString &path, qint64 cap)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("Couldn't read %1: %2").arg(path, f.errorString()));
    Hashers h;
    FileDigests out;
    QByteArray buffer(1 << 16, Qt::Uninitialized);
    for (;;) {
        const qint64 n = f.read(buffer.data(), buffer.size());
        if (n < 0)
            return fail(QStringLiteral("Couldn't read %1: %2").arg(path, f.errorString()));
        if (n == 0)
            break;
        out.size += n;
        // Checked after each chunk of at most 64 KiB and before hashing it, so an oversized file
        // is dropped early. A file of exactly `cap` bytes passes.
        if (out.size > cap)
            return fail(QStringLiteral("%1 is larger than expected.").arg(path));
        h.add(buffer.constData(), size_t(n));
    }
    if (!h.finish(&out))
        return fail(QStringLiteral("Couldn't compute the download's digests."));
    return out;
}

FileDigests digestBytes(const QByteArray &data)
{
    Hashers h;
    FileDigests out;
    out.size = data.size();
    h.add(data.constData(), size_t(data.size()));
    h.finish(&out);
    return out;
}

} // namespace ph::updates
