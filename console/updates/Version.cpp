/*
 * Reads versions as three numbers and compares them from left to right, so that 1.10.0 counts as
 * newer than 1.9.0, which a text comparison would get wrong.
 */
#include "updates/Version.h"

#include <QRegularExpression>

#include <array>
#include <optional>

namespace ph::updates {

namespace {

std::optional<std::array<qulonglong, 3>> releaseNumbers(const QString &text)
{
    static const QRegularExpression pattern(QStringLiteral("^v?(\\d+)\\.(\\d+)\\.(\\d+)$"));
    const QRegularExpressionMatch m = pattern.match(text);
    if (!m.hasMatch())
        return std::nullopt;
    std::array<qulonglong, 3> out{};
    for (int i = 0; i < 3; ++i) {
        bool ok = false;
        out[size_t(i)] = m.captured(i + 1).toULongLong(&ok);
        if (!ok) // more digits than 64 bits hold: not a version we can compare
            return std::nullopt;
    }
    return out;
}

} // namespace

bool isNewerVersion(const QString &candidate, const QString &running)
{
    const auto c = releaseNumbers(candidate);
    if (!c)
        return false;
    // Without a "-" the section is the whole text. Running "1.4.0-dev" therefore is not offered
    // 1.4.0, but is offered 1.4.1.
    const auto r = releaseNumbers(running.section(u'-', 0, 0));
    if (!r)
        return true;
    // The first differing number decides; equal versions fall through to false.
    for (size_t i = 0; i < 3; ++i)
        if ((*c)[i] != (*r)[i])
            return (*c)[i] > (*r)[i];
    return false;
}

} // namespace ph::updates
