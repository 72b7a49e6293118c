/*
 * Character-level checks for texts with a fixed form; each is a pure function that reads only its
 * argument, and all but the first, which hands over to isBase64UrlText, spell out their ASCII
 * ranges, so the locale plays no part.
 */
#include "WireTypes.h"

#include "Base64Url.h"

namespace ph::protocol {

bool isBase64UrlAlphabet(std::string_view text) { return isBase64UrlText(text); }

bool isShortContainerId(std::string_view text)
{
    if (text.size() != 12)
        return false;
    for (char c : text)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

bool isServiceUnitName(std::string_view text)
{
    constexpr std::string_view suffix = ".service";
    // The size test also refuses a bare ".service", which names no unit.
    if (text.size() <= suffix.size() || !text.ends_with(suffix))
        return false;
    for (char c : text) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') ||
                        c == '@' || c == '.' || c == '_' || c == ':' || c == '-';
        if (!ok)
            return false;
    }
    return true;
}

// Emptiness is tested first, since front() on an empty view is undefined.
bool isAbsolutePath(std::string_view text) { return !text.empty() && text.front() == '/'; }

bool isCheckinName(std::string_view text)
{
    // The name doubles as a command-line argument on the server, so it may not look like an option.
    if (text.empty())
        return false;
    for (size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        const bool alnum = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        // Punctuation is refused at index 0 only: "a-b" passes, "-b" does not.
        if (!alnum && (i == 0 || (c != '.' && c != '_' && c != '-')))
            return false;
    }
    return true;
}

} // namespace ph::protocol
