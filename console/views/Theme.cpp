#include "views/Theme.h"

#include "views/Motion.h"

#include <QFontDatabase>
#include <QFontInfo>

#include <algorithm>

namespace ph::views {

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

QColor Theme::severityColor(const QString &severity)
{
    if (severity == QLatin1String("crit"))
        return critical();
    if (severity == QLatin1String("warn"))
        return warning();
    if (severity == QLatin1String("info"))
        return info();
    if (severity == QLatin1String("ok") || severity == QLatin1String("good"))
        return good();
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
    return QColor(139, 156, 255, int(0.55 * 255 + 0.5));
}

QColor Theme::toneColor(const QString &tone)
{
    if (tone == QLatin1String("good"))
        return good();
    if (tone == QLatin1String("warning"))
        return warning();
    if (tone == QLatin1String("critical"))
        return critical();
    if (tone == QLatin1String("info"))
        return info();
    return text2();
}

void Theme::setReducedMotion(bool on)
{
    if (m_reducedMotion == on)
        return;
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
    Q_EMIT effectsChanged();
}

QColor Theme::alpha(const QColor &color, double opacity)
{
    QColor c = color;
    c.setAlphaF(float(std::clamp(opacity, 0.0, 1.0) * color.alphaF()));
    return c;
}

} // namespace ph::views
