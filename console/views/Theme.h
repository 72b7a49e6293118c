#pragma once
// The console's one dark look: every colour, type size, radius and motion timing a view uses.
// QML reaches it as the singleton `Theme`; C++ view models use the same values through the
// static accessors where they decide a tone.

#include "insights/Vocabulary.h"

#include <QColor>
#include <QObject>
#include <QQmlEngine>
#include <QVariantList>

#include <string_view>

namespace ph::views {

class Theme : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // Colours. Alpha variants are white (or black) at the given strength over whatever lies below.
    Q_PROPERTY(QColor background READ background CONSTANT)     // window, #0b0b0d
    Q_PROPERTY(QColor panel READ panel CONSTANT)               // cards and sections
    Q_PROPERTY(QColor panelOffline READ panelOffline CONSTANT) // card of a server not online
    Q_PROPERTY(QColor glass READ glass CONSTANT)               // floating panels, sheets
    Q_PROPERTY(QColor well READ well CONSTANT)                 // insets, segmented track
    Q_PROPERTY(QColor hover READ hover CONSTANT)
    Q_PROPERTY(QColor line READ line CONSTANT)
    Q_PROPERTY(QColor line2 READ line2 CONSTANT)
    Q_PROPERTY(QColor track READ track CONSTANT)               // ring tracks, white 7 %
    Q_PROPERTY(QColor highlight READ highlight CONSTANT)       // segmented highlight, white 11 %
    Q_PROPERTY(QColor backdrop READ backdrop CONSTANT)         // behind a dialog sheet
    Q_PROPERTY(QColor codeBackground READ codeBackground CONSTANT)
    Q_PROPERTY(QColor text READ text CONSTANT)
    Q_PROPERTY(QColor text2 READ text2 CONSTANT)
    Q_PROPERTY(QColor muted READ muted CONSTANT)
    Q_PROPERTY(QColor faint READ faint CONSTANT)
    Q_PROPERTY(QColor selection READ selection CONSTANT)
    Q_PROPERTY(QColor good READ good CONSTANT)
    Q_PROPERTY(QColor warning READ warning CONSTANT)
    Q_PROPERTY(QColor critical READ critical CONSTANT)
    Q_PROPERTY(QColor info READ info CONSTANT)
    Q_PROPERTY(QColor cpu READ cpu CONSTANT)
    Q_PROPERTY(QColor cpu2 READ cpu2 CONSTANT)
    Q_PROPERTY(QColor mem READ mem CONSTANT)
    Q_PROPERTY(QColor mem2 READ mem2 CONSTANT)
    Q_PROPERTY(QColor disk READ disk CONSTANT)
    Q_PROPERTY(QColor disk2 READ disk2 CONSTANT)
    Q_PROPERTY(QColor net READ net CONSTANT)
    Q_PROPERTY(QColor net2 READ net2 CONSTANT)

    // Type: body 13 on an 18-pixel line; labels 11, semibold, upper case, spaced 0.08 em.
    Q_PROPERTY(QString fontFamily READ fontFamily CONSTANT)
    Q_PROPERTY(QString monoFamily READ monoFamily CONSTANT)
    Q_PROPERTY(int bodySize READ bodySize CONSTANT)
    Q_PROPERTY(int lineHeight READ lineHeight CONSTANT)
    Q_PROPERTY(int labelSize READ labelSize CONSTANT)
    Q_PROPERTY(double labelSpacing READ labelSpacing CONSTANT) // pixels at labelSize
    Q_PROPERTY(int codeSize READ codeSize CONSTANT)
    // The type scale, smallest first; every size the console draws text at is one of these.
    Q_PROPERTY(int tinySize READ tinySize CONSTANT)               // 10: keys, fine print
    Q_PROPERTY(int smallSize READ smallSize CONSTANT)             // 11: secondary lines
    Q_PROPERTY(int textSize READ textSize CONSTANT)               // 12: rows and controls
    Q_PROPERTY(int subheadSize READ subheadSize CONSTANT)         // 14: card names
    Q_PROPERTY(int leadSize READ leadSize CONSTANT)               // 15: the palette's field
    Q_PROPERTY(int titleSize READ titleSize CONSTANT)             // 16: panel titles
    Q_PROPERTY(int headingSize READ headingSize CONSTANT)         // 17: dialog and view headings
    Q_PROPERTY(int figureSmallSize READ figureSmallSize CONSTANT) // 20: figures in a row
    Q_PROPERTY(int displaySize READ displaySize CONSTANT)         // 22: the empty fleet's line
    Q_PROPERTY(int figureSize READ figureSize CONSTANT)           // 26: a card's big value
    Q_PROPERTY(int figureLargeSize READ figureLargeSize CONSTANT) // 30: the fleet summary's count

    // Shapes.
    Q_PROPERTY(int buttonRadius READ buttonRadius CONSTANT)
    Q_PROPERTY(int panelRadius READ panelRadius CONSTANT)
    Q_PROPERTY(int cardRadius READ cardRadius CONSTANT)
    Q_PROPERTY(int frameRadius READ frameRadius CONSTANT)
    Q_PROPERTY(int sheetRadius READ sheetRadius CONSTANT)

    // Motion in ms; each is 1 while reduced motion is asked for.
    Q_PROPERTY(bool reducedMotion READ reducedMotion WRITE setReducedMotion NOTIFY motionChanged)
    Q_PROPERTY(int fast READ fast NOTIFY motionChanged)
    Q_PROPERTY(int base READ base NOTIFY motionChanged)
    Q_PROPERTY(int slow READ slow NOTIFY motionChanged)
    Q_PROPERTY(int ringMs READ ringMs NOTIFY motionChanged)
    Q_PROPERTY(int heroShared READ heroShared NOTIFY motionChanged)
    Q_PROPERTY(int heroFade READ heroFade NOTIFY motionChanged)
    // Control points for easing.bezierCurve.
    Q_PROPERTY(QVariantList easeOut READ easeOut CONSTANT)
    Q_PROPERTY(QVariantList spring READ spring CONSTANT)

    // Whether the scene graph runs shaders (the ring chart's): false with the software renderer.
    Q_PROPERTY(bool shaders READ shaders WRITE setShaders NOTIFY effectsChanged)
    // Whether glows and glass blur are drawn: only on a GPU (see ConsoleApp).
    Q_PROPERTY(bool effects READ effects WRITE setEffects NOTIFY effectsChanged)

public:
    // The engine's one theme: QML's `Theme` and what C++ sets effects and motion on are the same
    // object, made on first use and owned by the engine.
    static Theme *of(QQmlEngine *engine);
    static Theme *create(QQmlEngine *engine, QJSEngine *) { return of(engine); }

    static QColor background() { return QColor(0x0b, 0x0b, 0x0d); }
    static QColor panel() { return QColor(0x13, 0x13, 0x16); }
    static QColor panelOffline() { return QColor(0x10, 0x10, 0x12); }
    static QColor glass() { return QColor(0x1a, 0x1a, 0x1e, 199); }
    static QColor well() { return white(0.04); }
    static QColor hover() { return white(0.06); }
    static QColor line() { return white(0.075); }
    static QColor line2() { return white(0.13); }
    static QColor track() { return white(0.07); }
    static QColor highlight() { return white(0.11); }
    static QColor backdrop() { return QColor(0, 0, 0, 115); }
    static QColor codeBackground() { return QColor(0x0c, 0x0c, 0x0e); }
    static QColor text() { return QColor(0xf2, 0xf2, 0xf5); }
    static QColor text2() { return QColor(0xb4, 0xb4, 0xbd); }
    static QColor muted() { return QColor(0x85, 0x85, 0x8f); }
    static QColor faint() { return QColor(0x5d, 0x5d, 0x66); }
    static QColor selection() { return QColor(0x4c, 0x8d, 0xff); }
    static QColor good() { return QColor(0x34, 0xd3, 0x99); }
    static QColor warning() { return QColor(0xff, 0xb2, 0x24); }
    static QColor critical() { return QColor(0xff, 0x54, 0x68); }
    static QColor info() { return QColor(0x8b, 0x9c, 0xff); }
    static QColor cpu() { return QColor(0x36, 0xd1, 0xff); }
    static QColor cpu2() { return QColor(0x3b, 0x6c, 0xff); }
    static QColor mem() { return QColor(0xff, 0x6a, 0xb0); }
    static QColor mem2() { return QColor(0xa3, 0x5b, 0xff); }
    static QColor disk() { return QColor(0xd4, 0xff, 0x5a); }
    static QColor disk2() { return QColor(0x22, 0xe3, 0x9a); }
    static QColor net() { return QColor(0x7a, 0xa7, 0xff); }
    static QColor net2() { return QColor(0xc7, 0x9b, 0xff); }

    // A key of the severity or status table ("crit", "warn", "info", "ok", "pending") or of the
    // tone table ("good"); anything else is the faint colour.
    static QColor severityColor(const QString &key);
    // The one place a tone of the vocabulary becomes a colour.
    static QColor color(insights::Tone tone);
    // A key of the tone table ("neutral", "good", "warning", "critical", "info", "muted", ...);
    // anything else is the neutral colour.
    static QColor toneColor(const QString &key);

    QString fontFamily() const { return m_fontFamily; }
    QString monoFamily() const { return m_monoFamily; }
    static int bodySize() { return 13; }
    static int tinySize() { return 10; }
    static int smallSize() { return 11; }
    static int textSize() { return 12; }
    static int subheadSize() { return 14; }
    static int leadSize() { return 15; }
    static int titleSize() { return 16; }
    static int headingSize() { return 17; }
    static int figureSmallSize() { return 20; }
    static int displaySize() { return 22; }
    static int figureSize() { return 26; }
    static int figureLargeSize() { return 30; }
    static int lineHeight() { return 18; }
    static int labelSize() { return 11; }
    static double labelSpacing() { return 0.08 * 11; }
    static int codeSize() { return 12; }

    static int buttonRadius() { return 9; }
    static int panelRadius() { return 16; }
    static int cardRadius() { return 22; }
    static int frameRadius() { return 28; }
    static int sheetRadius() { return 18; }

    bool reducedMotion() const { return m_reducedMotion; }
    void setReducedMotion(bool on);
    int fast() const;
    int base() const;
    int slow() const;
    int ringMs() const;
    int heroShared() const;
    int heroFade() const;
    static QVariantList easeOut();
    static QVariantList spring();

    bool effects() const { return m_effects; }
    void setEffects(bool on);
    bool shaders() const { return m_shaders; }
    void setShaders(bool on);

    // The colour at the given opacity (0…1), for tints of the palette.
    Q_INVOKABLE static QColor alpha(const QColor &color, double opacity);
    // QML passes a key (see severityColor and toneColor) or a value of the vocabulary's enums
    // (Vocabulary.Severity for severity(), Vocabulary.Tone for tone()).
    Q_INVOKABLE static QColor severity(const QVariant &severity);
    Q_INVOKABLE static QColor tone(const QVariant &tone);
    // A log level's colour: "err", "warn", "info" (the info colour at 55 %), "debug" (white 18 %).
    static QColor logLevelColor(std::string_view level);
    Q_INVOKABLE static QColor logLevel(const QString &level) { return logLevelColor(level.toStdString()); }

Q_SIGNALS:
    void motionChanged();
    void effectsChanged();

private:
    explicit Theme(QObject *parent);

    static QColor white(double a) { return QColor(255, 255, 255, int(a * 255 + 0.5)); }

    QString m_fontFamily;
    QString m_monoFamily;
    bool m_reducedMotion = false;
    bool m_effects = false;
    bool m_shaders = false;
};

} // namespace ph::views
