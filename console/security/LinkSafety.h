#pragma once
// Safety of what crosses a link that this device does not control: names from the other side
// made fit to show and store, the pin of a self-signed TLS certificate, and whether a direct
// link runs in the clear over a network that does not protect it.

#include "PairingRecords.h"

#include <QByteArray>
#include <QList>
#include <QSslError>
#include <QString>

#include <string>
#include <string_view>

namespace ph::security {

// Device names as an agent keeps them (the limit of `deviceName`).
inline constexpr int kMaxDeviceNameChars = 64;
// Host names as the console keeps them.
inline constexpr int kMaxHostNameChars = 253;

// `text` (UTF-8) without control characters (C0, DEL, C1), without the bidirectional overrides
// and isolates that reorder what a reader sees, trimmed, and cut to at most `maxUtf16` UTF-16
// code units without splitting a character. Invalid UTF-8 becomes U+FFFD.
std::string cleanName(std::string_view text, int maxUtf16);
QString cleanName(const QString &text, int maxUtf16);

// The pin of a certificate: SHA-256 of its DER SubjectPublicKeyInfo, unpadded base64url
// (43 characters). Empty when `certificateDer` is not a certificate.
std::string tlsKeyPin(const QByteArray &certificateDer);

// True when every error is one that a pinned self-signed certificate explains (no trusted issuer,
// a host name the certificate does not carry); an expired or revoked certificate still fails.
bool onlyPinnableSslErrors(const QList<QSslError> &errors);

// Adds the agent's certificate pin to a pairing answer with its own proof under the code, so a
// console can trust a self-signed certificate that the agent vouched for with the code.
void addTlsKeyPin(PairResponse *response, std::string_view code, std::string_view deviceKey, std::string_view pin);
// True when the answer carries a pin and its proof is right for this code (constant time).
bool verifyTlsKeyPin(const PairResponse &response, std::string_view code, std::string_view deviceKey);

// A direct `ws://` address whose host is neither loopback nor in the Tailscale ranges
// (100.64.0.0/10, fd7a:115c:a1e0::/48): what crosses it can be read and changed on the way.
// Relay addresses are sealed end to end and `wss://` is TLS, so neither counts.
bool isUnencryptedAddress(const QString &address);
// Whether a host (an IP address or "localhost") is loopback or in the Tailscale ranges.
bool isProtectedNetworkHost(const QString &host);
// The marker shown for such a server.
inline QString notEncryptedText() { return QStringLiteral("Not encrypted"); }

} // namespace ph::security
