/*
 * Turns tones, severities and log levels into palette colours and holds the few settings that can
 * change while the console runs. Severities and statuses are first mapped to a tone by toneOf, and
 * color() then gives that tone its colour. Values from QML enter through severity() and tone(),
 * which accept a number or a key and hand keys on to severityColor() and toneColor(). The setters
 * signal real changes alone, and the durations are worked out from m_reducedMotion whenever they
 * are read.
 */
#include "views/Theme.h"

#include "views/Motion.h"

#include <QFontDatabase>
#include <QFontInfo>

#include <algorithm>
#include <optional>

namespace ph::views {

Theme *Theme::of(QQmlEngine *engine)
{
    // Finds the instance made below because that one has the engine as its parent; a Theme deeper
    // in the object tree is not taken for the shared one.
    if (auto *theme = engine->findChild<Theme *>(QString(), Qt::FindDirectChildrenOnly))
        return theme;
    auto *theme = new Theme(engine);
    QJSEngine::setObjectOwnership(theme, QJSEngine::CppOwnership); // its parent, the engine, deletes it
    return theme;
}

Theme::Theme(QObject *parent) : QObject(parent)
{
    // Inter ships with the console's dependencies and keeps screenshots alike across machines;
    // without it the system's interface font serves.
    m_fontFamily = QFontDatabase::hasFamily(QStringLiteral("Inter"))
                       ? QStringLiteral("Inter")
                       : QFontDatabase::systemFont(QFontDatabase::GeneralFont).family();
    // The generic "Monospace" alias is resolved to a real family: rich text (and some font
    // lookups) would otherwise fall back to the body font.
    m_monoFamily = QFontInfo(QFontDatabase::systemFont(QFontDatabase::FixedFont)).family();
}

QColor Theme::color(insights::Tone tone)
{
    using insights::Tone;
    // There is no default, so a compiler that checks enum switches can point out a tone added
    // without a colour. The return below serves values outside the enumerators.
    switch (tone) {
    case Tone::None: return QColor(0, 0, 0, 0);
    case Tone::Neutral: return text2();
    case Tone::Faint: return faint();
    case Tone::Muted: return muted();
    case Tone::Good: return good();
    case Tone::Warning: return warning();
    case Tone::Critical: return critical();
    case Tone::Info: return info();
    case Tone::Cpu: return cpu();
    case Tone::Memory: return mem();
    case Tone::Disk2: return disk2();
    case Tone::Network: return net();
    }
    return text2();
}

QColor Theme::severityColor(const QString &key)
{
    using namespace insights;
    // The order decides for a key found in more than one table: severity wins, then status, then
    // tone.
    if (const auto s = fromKey<Severity>(key))
        return color(toneOf(*s));
    if (const auto s = fromKey<ServerStatus>(key))
        return color(toneOf(*s));
    if (const auto t = fromKey<Tone>(key))
        return color(*t);
    return faint();
}

QColor Theme::logLevelColor(std::string_view level)
{
    if (level == "err")
        return critical();
    if (level == "warn")
        return warning();
    if (level == "debug")
        return white(0.18);
    // The info colour with its opacity worked out in place: 0.55 × 255 + 0.5 = 140.75, cut to 140.
    return QColor(139, 156, 255, int(0.55 * 255 + 0.5));
}

QColor Theme::toneColor(const QString &key)
{
    return color(insights::fromKey<insights::Tone>(key).value_or(insights::Tone::Neutral));
}

namespace {
// An enum value as QML passes it (a number); anything else, undefined included, is read as a key.
std::optional<int> enumValue(const QVariant &v)
{
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::Double: return v.toInt();
    default:
        // A registered enum type has a type id of its own, so the cases above miss it.
        if (v.metaType().flags() & QMetaType::IsEnumeration)
            return v.toInt();
        return std::nullopt;
    }
}
} // namespace

QColor Theme::severity(const QVariant &severity)
{
    const std::optional<int> value = enumValue(severity);
    if (!value)
        return severityColor(severity.toString());
    // A number outside the enum ends as faint, just as an unknown key does; tone() falls back to
    // neutral in the same way.
    const auto s = insights::valueAt<insights::Severity>(*value);
    return s ? color(insights::toneOf(*s)) : faint();
}

QColor Theme::tone(const QVariant &tone)
{
    const std::optional<int> value = enumValue(tone);
    if (!value)
        return toneColor(tone.toString());
    return color(insights::valueAt<insights::Tone>(*value).value_or(insights::Tone::Neutral));
}

void Theme::setReducedMotion(bool on)
{
    if (m_reducedMotion == on)
        return;
    // Stored before the signal, because bindings read the durations back while it is being
    // emitted.
    m_reducedMotion = on;
    Q_EMIT motionChanged();
}

int Theme::fast() const { return motion::duration(motion::kFast, m_reducedMotion); }
int Theme::base() const { return motion::duration(motion::kBase, m_reducedMotion); }
int Theme::slow() const { return motion::duration(motion::kSlow, m_reducedMotion); }
int Theme::ringMs() const { return motion::duration(motion::kRing, m_reducedMotion); }
int Theme::heroShared() const { return motion::duration(motion::kHeroShared, m_reducedMotion); }
int Theme::heroFade() const { return motion::duration(motion::kHeroFade, m_reducedMotion); }

QVariantList Theme::easeOut() { return {0.2, 0.8, 0.2, 1.0, 1.0, 1.0}; }
QVariantList Theme::spring() { return {0.34, 1.36, 0.64, 1.0, 1.0, 1.0}; }

void Theme::setEffects(bool on)
{
    if (m_effects == on)
        return;
    m_effects = on;
    Q_EMIT effectsChanged();
}

void Theme::setShaders(bool on)
{
    if (m_shaders == on)
        return;
    m_shaders = on;
    // Shares its signal with setEffects, so bindings on either property are evaluated again when
    // one of them changes.
    Q_EMIT effectsChanged();
}

QColor Theme::alpha(const QColor &color, double opacity)
{
    QColor c = color;
    // Scales the colour's own opacity instead of replacing it: glass has 199/255, about 0.78, so
    // an opacity of 0.5 gives about 0.39.
    c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0) * color.alphaF()));
    return c;
}

} // namespace ph::views
