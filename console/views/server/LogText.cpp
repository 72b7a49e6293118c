#include "views/server/LogText.h"

namespace ph::views {

QString cleanLogText(std::string_view raw, qsizetype maxChars)
{
    // Decoding more than the cut needs would only waste time on a 100 KB line; a UTF-8 character
    // is at most 4 bytes, an escape sequence rarely more than 16.
    const std::size_t readBytes = std::min<std::size_t>(raw.size(), std::size_t(maxChars) * 4 + 64);
    const QString text = QString::fromUtf8(raw.data(), qsizetype(readBytes));
    QString out;
    out.reserve(std::min(text.size(), maxChars + 1));
    bool cut = readBytes < raw.size();
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (c == QChar(0x1b)) {
            // CSI "ESC [ params final" and OSC "ESC ] ... BEL|ESC \"; any other escape drops one
            // character after ESC.
            if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('[')) {
                i += 2;
                while (i < text.size() && !(text.at(i).unicode() >= 0x40 && text.at(i).unicode() <= 0x7e))
                    ++i;
            } else if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char(']')) {
                i += 2;
                while (i < text.size() && text.at(i) != QChar(0x07) &&
                       !(text.at(i) == QChar(0x1b) && i + 1 < text.size() && text.at(i + 1) == QLatin1Char('\\')))
                    ++i;
                if (i < text.size() && text.at(i) == QChar(0x1b))
                    ++i;
            } else {
                ++i;
            }
            continue;
        }
        if (out.size() >= maxChars) {
            cut = true;
            break;
        }
        const ushort u = c.unicode();
        if ((u < 0x20 && u != '\t') || u == 0x7f || (u >= 0x80 && u < 0xa0) || u == 0x2028 || u == 0x2029)
            out.append(QChar(QChar::ReplacementCharacter));
        else
            out.append(c);
    }
    if (cut) {
        if (!out.isEmpty() && out.back().isHighSurrogate())
            out.chop(1);
        out.append(QChar(0x2026));
    }
    return out;
}

} // namespace ph::views
