/*
 * Makes names from the other side fit to show, computes and proves TLS key pins, and judges
 * whether an address or a set of TLS errors is acceptable. For pins, tlsKeyPin() hashes a
 * certificate's public key, addTlsKeyPin() attaches a pin with an HMAC under the pairing code, and
 * verifyTlsKeyPin() recomputes that HMAC from the answer. isUnencryptedAddress() relies on
 * isProtectedNetworkHost() to exempt loopback and Tailscale hosts.
 */
#include "LinkSafety.h"

#include "Crypto.h"
#include "PairingProofs.h"

#include "protocol/Base64Url.h"

#include <QHostAddress>
#include <QUrl>

#include <openssl/crypto.h>
#include <openssl/x509.h>

#include <algorithm>

namespace ph::security {

namespace {

bool isUnwanted(char32_t c)
{
    if (c < 0x20 || (c >= 0x7f && c <= 0x9f))
        return true;
    // Bidirectional embeddings, overrides and isolates, and the line and paragraph separators.
    return (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069) || c == 0x2028 || c == 0x2029 || c == 0x200e ||
           c == 0x200f || c == 0xfeff;
}

} // namespace

QString cleanName(const QString &text, int maxUtf16)
{
    QString out;
    out.reserve(std::min<qsizetype>(text.size(), maxUtf16));
    // Walks whole code points, so characters outside the BMP stay intact. Unwanted ones become
    // spaces instead of vanishing, which keeps words apart: "a\r\nb" turns into "a", two spaces
    // and "b", and simplified() then leaves "a b".
    for (char32_t c : text.toUcs4()) {
        if (isUnwanted(c))
            c = U' ';
        out.append(QString::fromUcs4(&c, 1));
    }
    out = out.simplified();
    if (out.size() > maxUtf16) {
        // With a limit of 4, "abc" plus an emoji has 5 units and unit 3 is a high surrogate, so
        // the cut moves back to 3 and leaves "abc". The cut may also land just after a space,
        // hence the second trim.
        qsizetype cut = maxUtf16;
        if (cut > 0 && out.at(cut - 1).isHighSurrogate())
            --cut;
        out.truncate(cut);
        out = out.trimmed();
    }
    return out;
}

std::string cleanName(std::string_view text, int maxUtf16)
{
    return cleanName(QString::fromUtf8(text.data(), qsizetype(text.size())), maxUtf16).toStdString();
}

std::string tlsKeyPin(const QByteArray &certificateDer)
{
    // d2i_X509() advances the pointer it is given, so it gets a separate one.
    const auto *p = reinterpret_cast<const unsigned char *>(certificateDer.constData());
    X509 *cert = d2i_X509(nullptr, &p, long(certificateDer.size()));
    if (!cert)
        return {};
    std::string pin;
    unsigned char *der = nullptr;
    // With `der` null, i2d_PUBKEY() allocates the buffer, which is freed below. X509_get0_pubkey()
    // only lends the key, so that isn't freed. If encoding fails, the pin stays empty.
    const int n = i2d_PUBKEY(X509_get0_pubkey(cert), &der);
    if (n > 0 && der)
        pin = protocol::toBase64Url(sha256(QByteArrayView(reinterpret_cast<const char *>(der), n)));
    OPENSSL_free(der);
    X509_free(cert);
    return pin;
}

namespace {

// Both keys are covered, so a proof made for one device and agent doesn't fit another pair. The
// code is normalised first because it is the HMAC key, where any difference in spelling would
// change the result.
std::string pinProof(std::string_view code, std::string_view deviceKey, std::string_view agentKey, std::string_view pin)
{
    // Like the agent proof, with its own role line and the pin as a fifth line.
    const std::string key = normalizePairingCode(code);
    std::string text;
    text.append(kPairContext).append("\ntls\n").append(deviceKey).append(1, '\n').append(agentKey);
    text.append(1, '\n').append(pin);
    return protocol::toBase64Url(hmacSha256(QByteArrayView(key.data(), qsizetype(key.size())),
                                            QByteArrayView(text.data(), qsizetype(text.size()))));
}

} // namespace

// response->agentKey must already be set, since it goes into the proof.
void addTlsKeyPin(PairResponse *response, std::string_view code, std::string_view deviceKey, std::string_view pin)
{
    response->tlsKey = std::string(pin);
    response->tlsProof = pinProof(code, deviceKey, response->agentKey, pin);
}

bool verifyTlsKeyPin(const PairResponse &response, std::string_view code, std::string_view deviceKey)
{
    if (!response.tlsKey || !response.tlsProof)
        return false;
    return constantTimeEquals(pinProof(code, deviceKey, response.agentKey, *response.tlsKey), *response.tlsProof);
}

bool isProtectedNetworkHost(const QString &host)
{
    QString h = host;
    if (h.startsWith(QLatin1Char('[')) && h.endsWith(QLatin1Char(']')))
        h = h.mid(1, h.size() - 2);
    if (h.compare(QLatin1String("localhost"), Qt::CaseInsensitive) == 0)
        return true;
    QHostAddress a(h);
    // Names other than localhost aren't resolved; they count as unprotected.
    if (a.isNull())
        return false;
    bool v4 = false;
    const quint32 ip4 = a.toIPv4Address(&v4); // IPv4-mapped IPv6 counts as IPv4
    if (v4)
        return (ip4 >> 24) == 127 || (ip4 & 0xffc00000u) == 0x64400000u; // 127/8, 100.64/10
    if (a.isLoopback())
        return true;
    return a.isInSubnet(QHostAddress(QStringLiteral("fd7a:115c:a1e0::")), 48);
}

bool isUnencryptedAddress(const QString &address)
{
    const QString a = address.trimmed();
    if (!a.startsWith(QLatin1String("ws://"), Qt::CaseInsensitive))
        return false;
    const QUrl url(a);
    return !isProtectedNetworkHost(url.host());
}

bool onlyPinnableSslErrors(const QList<QSslError> &errors)
{
    // One error outside this list fails the whole set. An empty list gives true.
    return std::all_of(errors.begin(), errors.end(), [](const QSslError &e) {
        switch (e.error()) {
        case QSslError::SelfSignedCertificate:
        case QSslError::SelfSignedCertificateInChain:
        case QSslError::UnableToGetLocalIssuerCertificate:
        case QSslError::UnableToVerifyFirstCertificate:
        case QSslError::CertificateUntrusted:
        case QSslError::HostNameMismatch: return true;
        default: return false;
        }
    });
}

} // namespace ph::security
