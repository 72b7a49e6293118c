#pragma once
// Unpadded base64url (RFC 4648 §5), the form every key, signature and proof travels in.

#include <QByteArray>
#include <optional>
#include <string>
#include <string_view>

namespace ph::protocol {

// Encodes with '-' and '_' and without '=' padding.
std::string toBase64Url(const QByteArray &bytes);
std::string toBase64Url(std::string_view bytes);

// Decodes unpadded (or padded) base64url, restoring the padding first. Returns nothing for text
// with characters outside the alphabet or an impossible length.
std::optional<QByteArray> fromBase64Url(std::string_view text);

// True when every character is of the base64url alphabet (A–Z a–z 0–9 - _).
bool isBase64UrlText(std::string_view text);

} // namespace ph::protocol
