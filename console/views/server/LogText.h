#pragma once
// Log text from a server is untrusted: it may hold invalid UTF-8, terminal escapes, control
// characters or lines of 100 KB. Every log line a tab shows goes through here before it reaches
// QML, which then shows it as plain text.

#include <QString>

#include <string_view>

namespace ph::views {

// Characters of a line shown on one row; the expanded row shows up to kLogFullChars.
inline constexpr qsizetype kLogRowChars = 400;
inline constexpr qsizetype kLogFullChars = 100'000;

// `raw` decoded as UTF-8 (invalid sequences become U+FFFD), ANSI escape sequences removed, other
// control characters but tab shown as U+FFFD, and cut to `maxChars` UTF-16 units with "…" when
// longer (never inside a surrogate pair).
QString cleanLogText(std::string_view raw, qsizetype maxChars = kLogRowChars);

} // namespace ph::views
