#pragma once
// Small text helpers shared by the insight rules, the status report and the lens texts.

#include <QString>
#include <QStringList>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace ph::insights {

inline QString qs(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// Rounded to the nearest whole number, halves up.
double roundHalfUp(double x);
// The rounded whole number as text, never "-0".
QString whole(double x);
// `x` with exactly `decimals` decimals, never "-0".
QString fixedText(double x, int decimals);
// A count written with the digit grouping of the current locale.
QString grouped(int64_t n);
// A word for a shell command line: unchanged when it holds only characters no shell treats
// specially, otherwise single-quoted, so text from an agent cannot change what a copied command
// does.
QString shellArg(const QString &word);
QString shellArg(const std::string &word);
QString joinTexts(const std::vector<std::string> &items, const QString &separator);

} // namespace ph::insights
