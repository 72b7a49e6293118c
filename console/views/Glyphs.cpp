/*
 * Keeps the console's line drawings in one compiled-in array and looks them up by name. The array
 * is the single source: names() walks it directly, while path() goes through a hash built from it
 * on first use. severityGlyph() only turns a severity into a name, which the caller then passes to
 * path().
 */
#include "views/Glyphs.h"

#include <QHash>

namespace ph::views {

namespace {

// Both pointers refer to string literals, so entries own nothing and stay valid for the whole run.
struct Glyph {
    const char *name;
    const char *path;
};

// Drawn for a 24-unit square with a margin of about 3 units, so a 1.7-unit stroke never clips.
constexpr Glyph kGlyphs[] = {
    {"search", "M17.5 10.5a7 7 0 1 1-14 0a7 7 0 1 1 14 0zM15.5 15.5L21 21"},
    {"plus", "M12 5v14M5 12h14"},
    {"minus", "M5 12h14"},
    {"back", "M15 18l-6-6l6-6"},
    {"next", "M9 6l6 6l-6 6"},
    {"close", "M6 6l12 12M18 6L6 18"},
    {"check", "M5 12.5l4.5 4.5L19 7.5"},
    {"edit", "M4 20h4L19 9l-4-4L4 16zM13.5 6.5l4 4"},
    {"up", "M6 15l6-6l6 6"},
    {"down", "M6 9l6 6l6-6"},
    {"warn", "M12 3.5L21.5 20h-19zM12 10v4.5M12 17.2v0.1"},
    {"crit", "M21 12a9 9 0 1 1-18 0a9 9 0 1 1 18 0zM12 7.5v5.5M12 16.2v0.1"},
    {"info", "M21 12a9 9 0 1 1-18 0a9 9 0 1 1 18 0zM12 11v5.5M12 7.8v0.1"},
    {"box", "M12 2.8l8 4.4v9.6l-8 4.4l-8-4.4V7.2zM4 7.2l8 4.4l8-4.4M12 11.6v9.6"},
    {"shield", "M12 3l7.5 3v5.5c0 4.5-3.2 8-7.5 9.5c-4.3-1.5-7.5-5-7.5-9.5V6z"},
    {"user", "M16 8a4 4 0 1 1-8 0a4 4 0 1 1 8 0zM4.5 20.5c0.8-3.8 3.8-6 7.5-6s6.7 2.2 7.5 6"},
    {"network",
     "M21 12a9 9 0 1 1-18 0a9 9 0 1 1 18 0zM3 12h18M12 3c2.4 2.5 3.5 5.5 3.5 9s-1.1 6.5-3.5 "
     "9c-2.4-2.5-3.5-5.5-3.5-9s1.1-6.5 3.5-9z"},
    {"overview", "M4 4h7v7H4zM13 4h7v7h-7zM4 13h7v7H4zM13 13h7v7h-7z"},
    {"metrics", "M4 20h16M7 16v-5M12 16V6M17 16V9"},
    {"logs", "M5 6h14M5 10h14M5 14h10M5 18h7"},
    {"file", "M6 3h8l5 5v13H6zM14 3v5h5"},
    {"activity", "M3 12h4l3-7l4 14l3-7h4"},
    {"processes",
     "M7 7h10v10H7zM10 3v4M14 3v4M10 17v4M14 17v4M3 10h4M3 14h4M17 10h4M17 14h4"},
    {"services",
     "M15 12a3 3 0 1 1-6 0a3 3 0 1 1 6 0zM12 2.5v3M12 18.5v3M2.5 12h3M18.5 12h3M5.3 5.3l2.1 "
     "2.1M16.6 16.6l2.1 2.1M5.3 18.7l2.1-2.1M16.6 7.4l2.1-2.1"},
    {"storage",
     "M4 6c0-1.7 3.6-3 8-3s8 1.3 8 3s-3.6 3-8 3s-8-1.3-8-3zM4 6v12c0 1.7 3.6 3 8 3s8-1.3 "
     "8-3V6M4 12c0 1.7 3.6 3 8 3s8-1.3 8-3"},
    {"system", "M3 4h18v12H3zM8 20h8M12 16v4"},
    {"apps", "M4 4h6v6H4zM14 4h6v6h-6zM4 14h6v6H4zM17 14v6M14 17h6"},
    {"pulse", "M3 12h4.5l2-5l4 10l2.5-5H21"},
};

// Names must be unique in kGlyphs: a repeated one would overwrite the earlier path here, yet
// names() would list it twice.
const QHash<QString, QString> &table()
{
    // Built once, on the first call; initialising a local static is thread-safe in C++, and the
    // hash is const from then on.
    static const QHash<QString, QString> t = [] {
        QHash<QString, QString> h;
        for (const Glyph &g : kGlyphs)
            h.insert(QLatin1String(g.name), QLatin1String(g.path));
        return h;
    }();
    return t;
}

} // namespace

// Reads the array and not table(), because a QHash does not keep the order of insertion.
QStringList Glyphs::names()
{
    QStringList out;
    for (const Glyph &g : kGlyphs)
        out.append(QLatin1String(g.name));
    return out;
}

QString Glyphs::path(const QString &name) { return table().value(name); }

// Each result has to be a name in kGlyphs. Matching is exact, so "CRIT" or an empty string gives
// "info".
QString Glyphs::severityGlyph(const QString &severity)
{
    if (severity == QLatin1String("crit") || severity == QLatin1String("warn"))
        return severity;
    return QStringLiteral("info");
}

} // namespace ph::views
