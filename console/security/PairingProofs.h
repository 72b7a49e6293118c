#pragma once
// What both sides of pairing compute from the shared code: the normalised code and the two
// HMAC-SHA-256 proofs.

#include <string>
#include <string_view>

namespace ph::security {

inline constexpr std::string_view kPairContext = "pulseharbor-pair-v1";

// Lower case, split at every run of '-', '_' or white space, empty pieces dropped, joined by '-'.
std::string normalizePairingCode(std::string_view code);
// Number of words in a normalised code (the add-server dialog accepts exactly six).
int pairingCodeWordCount(std::string_view code);

// Proofs are HMAC-SHA-256 under the normalised code's UTF-8 bytes, as unpadded base64url.
// `code` may be given as typed; it is normalised here.
std::string deviceProof(std::string_view code, std::string_view deviceKey, std::string_view deviceName);
std::string agentProof(std::string_view code, std::string_view deviceKey, std::string_view agentKey);

} // namespace ph::security
