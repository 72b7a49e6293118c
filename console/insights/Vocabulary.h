#pragma once
// The words that cross layers: each concept is one enum with one table (key, label, glyph, tone),
// and everything that reads, writes or shows the concept goes through that table. A key typed
// wrong on the command line, in a stored file or in QML is then an unknown key, never a value
// quietly compared unequal somewhere else.
//
// Tones are colour tokens, not colours: this library says "critical" and the theme alone knows
// what critical looks like. The enums carry Q_ENUM_NS, so QML and qDebug can name their values.

#include <QObject>
#include <QString>

#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace ph::insights {
Q_NAMESPACE

// Colour tokens, named as the theme names its colours ("none" is transparent).
enum class Tone { None, Neutral, Faint, Muted, Good, Warning, Critical, Info, Cpu, Memory, Disk2, Network };
Q_ENUM_NS(Tone)

// Declared in order of urgency, so that comparing values sorts the most urgent first.
enum class Severity { Crit, Warn, Info };
Q_ENUM_NS(Severity)

// A server as its status dot shows it.
enum class ServerStatus { Pending, Crit, Warn, Ok };
Q_ENUM_NS(ServerStatus)

// The fleet view's six lenses; the position is also the digit key (1-based) that selects one, and
// the first is the lens on start.
enum class Lens { Health, Cpu, Mem, Disk, Net, Security };
Q_ENUM_NS(Lens)

// One row of a table. `glyph` names a glyph of the theme's set; empty where the concept has none.
template <class E> struct Term {
    E value;
    std::string_view key;
    std::string_view label;
    std::string_view glyph;
    Tone tone;
};

template <class E> struct Terms; // specialised below: `static constexpr std::array<Term<E>, N> rows`

template <> struct Terms<Tone> {
    static constexpr std::array<Term<Tone>, 12> rows{{
        {Tone::None, "none", "", "", Tone::None},
        {Tone::Neutral, "neutral", "", "", Tone::Neutral},
        {Tone::Faint, "faint", "", "", Tone::Faint},
        {Tone::Muted, "muted", "", "", Tone::Muted},
        {Tone::Good, "good", "", "", Tone::Good},
        {Tone::Warning, "warning", "", "", Tone::Warning},
        {Tone::Critical, "critical", "", "", Tone::Critical},
        {Tone::Info, "info", "", "", Tone::Info},
        {Tone::Cpu, "cpu", "", "", Tone::Cpu},
        {Tone::Memory, "mem", "", "", Tone::Memory},
        {Tone::Disk2, "disk2", "", "", Tone::Disk2},
        {Tone::Network, "net", "", "", Tone::Network},
    }};
};

template <> struct Terms<Severity> {
    static constexpr std::array<Term<Severity>, 3> rows{{
        {Severity::Crit, "crit", "Critical", "crit", Tone::Critical},
        {Severity::Warn, "warn", "Warning", "warn", Tone::Warning},
        {Severity::Info, "info", "Info", "info", Tone::Info},
    }};
};

template <> struct Terms<ServerStatus> {
    static constexpr std::array<Term<ServerStatus>, 4> rows{{
        {ServerStatus::Pending, "pending", "", "", Tone::Faint},
        {ServerStatus::Crit, "crit", "", "crit", Tone::Critical},
        {ServerStatus::Warn, "warn", "", "warn", Tone::Warning},
        {ServerStatus::Ok, "ok", "", "", Tone::Good},
    }};
};

template <> struct Terms<Lens> {
    static constexpr std::array<Term<Lens>, 6> rows{{
        {Lens::Health, "health", "Health", "", Tone::Cpu},
        {Lens::Cpu, "cpu", "CPU", "", Tone::Cpu},
        {Lens::Mem, "mem", "Memory", "", Tone::Memory},
        {Lens::Disk, "disk", "Disk", "", Tone::Disk2},
        {Lens::Net, "net", "Network", "", Tone::Network},
        {Lens::Security, "security", "Security", "", Tone::Warning},
    }};
};

namespace detail {
// Every table lists every value once, in declaration order, with a unique key: checked when the
// header is compiled, so a row added to an enum without its table row does not build.
template <class E> constexpr bool wellFormed()
{
    const auto &rows = Terms<E>::rows;
    for (std::size_t i = 0; i < rows.size(); ++i) {
        if (std::size_t(rows[i].value) != i || rows[i].key.empty())
            return false;
        for (std::size_t j = 0; j < i; ++j)
            if (rows[j].key == rows[i].key)
                return false;
    }
    return true;
}
static_assert(wellFormed<Tone>() && wellFormed<Severity>() && wellFormed<ServerStatus>() && wellFormed<Lens>());
} // namespace detail

template <class E> constexpr const auto &termsOf() { return Terms<E>::rows; }
template <class E> constexpr std::size_t countOf() { return Terms<E>::rows.size(); }
template <class E> constexpr const Term<E> &termOf(E value) { return Terms<E>::rows[std::size_t(value)]; }
template <class E> constexpr std::string_view keyOf(E value) { return termOf(value).key; }
template <class E> constexpr Tone toneOf(E value) { return termOf(value).tone; }

// The value at a position (0-based), or nothing outside the table.
template <class E> constexpr std::optional<E> valueAt(int index)
{
    if (index < 0 || std::size_t(index) >= countOf<E>())
        return std::nullopt;
    return Terms<E>::rows[std::size_t(index)].value;
}

template <class E> constexpr std::optional<E> fromKey(std::string_view key)
{
    for (const Term<E> &t : Terms<E>::rows)
        if (t.key == key)
            return t.value;
    return std::nullopt;
}

template <class E> std::optional<E> fromKey(const QString &key)
{
    for (const Term<E> &t : Terms<E>::rows)
        if (key == QLatin1String(t.key.data(), qsizetype(t.key.size())))
            return t.value;
    return std::nullopt;
}

template <class E> QString keyText(E value)
{
    const std::string_view k = keyOf(value);
    return QString::fromLatin1(k.data(), qsizetype(k.size()));
}

template <class E> QString labelText(E value)
{
    const std::string_view l = termOf(value).label;
    return QString::fromUtf8(l.data(), qsizetype(l.size()));
}

} // namespace ph::insights
