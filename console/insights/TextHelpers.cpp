/*
 * Turns numbers and UTF-8 strings into display text and shell words; whole() rounds first and then
 * formats through fixedText(), so both share its handling of negative zero.
 */
#include "insights/TextHelpers.h"

#include <QLocale>

#include <cmath>

namespace ph::insights {

double roundHalfUp(double x)
{
    // Ties go up, not away from zero as with std::round: 2.5 gives 3 and -2.5 gives -2.
    return std::floor(x + 0.5);
}

QString fixedText(double x, int decimals)
{
    if (!std::isfinite(x))
        return QStringLiteral("\u2014");
    QString text = QString::number(x, 'f', decimals);
    // -0.04 at one decimal prints as "-0.0" and loses its sign; "-0.1" has a digit other than zero
    // and keeps it.
    if (text.startsWith(u'-')) {
        bool zero = true;
        for (qsizetype i = 1; i < text.size() && zero; ++i)
            zero = text[i] == u'0' || text[i] == u'.';
        if (zero)
            text.remove(0, 1);
    }
    return text;
}

QString whole(double x)
{
    return fixedText(roundHalfUp(x), 0);
}

QString grouped(int64_t n)
{
    return QLocale().toString(qlonglong(n));
}

namespace {

bool isPlainShellChar(QChar c)
{
    const char16_t u = c.unicode();
    if ((u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z') || (u >= u'0' && u <= u'9'))
        return true;
    switch (u) {
    case u'_': case u'-': case u'.': case u'/': case u':': case u'@': case u'%': case u'+':
    case u'=': case u',':
        return true;
    default:
        return false;
    }
}

} // namespace

QString shellArg(const QString &word)
{
    // An empty word counts as not plain, so it becomes '' and still takes up an argument.
    bool plain = !word.isEmpty();
    for (QChar c : word)
        plain = plain && isPlainShellChar(c);
    if (plain)
        return word;
    QString quoted = word;
    // Nothing can be escaped inside single quotes, so each quote closes the string, adds an
    // escaped quote and reopens it.
    quoted.replace(QStringLiteral("'"), QStringLiteral("'\\''"));
    return u'\'' + quoted + u'\'';
}

QString shellArg(const std::string &word)
{
    return shellArg(qs(word));
}

QString joinTexts(const std::vector<std::string> &items, const QString &separator)
{
    QString out;
    for (std::size_t i = 0; i < items.size(); ++i) {
        if (i)
            out += separator;
        out += qs(items[i]);
    }
    return out;
}

} // namespace ph::insights
