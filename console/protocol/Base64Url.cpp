/*
 * Converts between bytes and base64url text by regrouping 8-bit and 6-bit units. Encoding indexes
 * kAlphabet and decoding goes through valueOf, so the two must agree on every character. Decoding
 * reports failure as an empty optional, which differs from a successful decode of empty text.
 */
#include "Base64Url.h"

namespace ph::protocol {

namespace {
constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";

int valueOf(char c)
{
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '-')
        return 62;
    if (c == '_')
        return 63;
    return -1;
}
} // namespace

std::string toBase64Url(std::string_view bytes)
{
    std::string out;
    out.reserve((bytes.size() * 4 + 2) / 3);
    size_t i = 0;
    // Without the unsigned cast, a byte such as 0xFF could sign-extend and set bits belonging to
    // its neighbours.
    const auto b = [&](size_t k) { return static_cast<unsigned char>(bytes[k]); };
    for (; i + 3 <= bytes.size(); i += 3) {
        const unsigned v = (b(i) << 16) | (b(i + 1) << 8) | b(i + 2);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
        out += kAlphabet[v & 63];
    }
    const size_t rest = bytes.size() - i;
    // One leftover byte has 8 bits and needs two characters, two bytes need three; the low bits
    // are zero-filled by the shifts.
    if (rest == 1) {
        const unsigned v = b(i) << 16;
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
    } else if (rest == 2) {
        const unsigned v = (b(i) << 16) | (b(i + 1) << 8);
        out += kAlphabet[(v >> 18) & 63];
        out += kAlphabet[(v >> 12) & 63];
        out += kAlphabet[(v >> 6) & 63];
    }
    return out;
}

std::string toBase64Url(const QByteArray &bytes)
{
    return toBase64Url(std::string_view(bytes.constData(), size_t(bytes.size())));
}

bool isBase64UrlText(std::string_view text)
{
    for (char c : text)
        if (valueOf(c) < 0)
            return false;
    return true;
}

std::optional<QByteArray> fromBase64Url(std::string_view text)
{
    // Padding is restored to a multiple of four before decoding; accept text that already has it.
    while (!text.empty() && text.back() == '=')
        text.remove_suffix(1);
    // A lone last character holds 6 bits, too few for a byte.
    if (text.size() % 4 == 1)
        return std::nullopt;
    QByteArray out;
    out.reserve(qsizetype(text.size() * 3 / 4));
    unsigned acc = 0;
    int bits = 0;
    for (char c : text) {
        const int v = valueOf(c);
        if (v < 0)
            return std::nullopt;
        // Old bits may shift out of acc harmlessly, as at most 12 are pending. "TQ" gives 19 and
        // 16, so acc is 1232, and 1232 >> 4 is 77, the letter M.
        acc = (acc << 6) | unsigned(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.append(char((acc >> bits) & 0xff));
        }
    }
    return out;
}

} // namespace ph::protocol
