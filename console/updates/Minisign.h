#pragma once
// Detached signatures in minisign's format, checked with OpenSSL's Ed25519. Only the prehashed
// form ("ED": Ed25519 over the BLAKE2b-512 of the file) is accepted; the legacy form that signs
// the whole file and any other algorithm are refused, as is a signature by another key or one
// whose trusted comment does not carry a valid global signature.

#include "protocol/Result.h"

#include <QByteArray>
#include <QString>

namespace ph::updates {

inline constexpr qint64 kSignatureCap = 4096; // bytes of a .minisig file

struct MinisignKey {
    QByteArray keyId;     // 8 bytes, as stored (little-endian)
    QByteArray publicKey; // 32 bytes
    // The id as minisign prints it: 16 upper-case hex digits.
    QString keyIdText() const;
};

// Reads a public key: the two-line key file, its second line alone, or the base64 text of the
// whole two-line file (how the program carries its built-in key).
Result<MinisignKey> parseMinisignKey(const QByteArray &text);

// The key the program was built with (build setting PH_UPDATE_PUBLIC_KEY).
Result<MinisignKey> builtInUpdateKey();

struct MinisignSignature {
    QByteArray algorithm; // "ED"
    QByteArray keyId;     // 8 bytes
    QByteArray signature; // 64 bytes over BLAKE2b-512 of the file
    QByteArray trustedComment;
    QByteArray globalSignature; // 64 bytes over signature + trusted comment
};

Result<MinisignSignature> parseMinisignSignature(const QByteArray &text);

// Checks a parsed signature against the file's BLAKE2b-512 digest. On success the trusted comment
// (verified) is returned.
Result<QByteArray> verifyMinisign(const MinisignKey &key, const QByteArray &signatureText,
                                  const QByteArray &blake2b512);

// One pass over a file: its size, SHA-256 and BLAKE2b-512. Stops with an error past `cap` bytes.
struct FileDigests {
    qint64 size = 0;
    QByteArray sha256;
    QByteArray blake2b512;
};
Result<FileDigests> digestFile(const QString &path, qint64 cap);
FileDigests digestBytes(const QByteArray &data);

} // namespace ph::updates
