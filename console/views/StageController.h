#pragma once
// The fleet stage: one transformed item holding every card. This object owns where the content
// sits and how large it is drawn, and turns wheel, drag, double-click and the zoom buttons into
// transform changes; the QML stage binds its item to x, y and scale and reports input here.

#include "views/StageMath.h"

#include <QObject>
#include <QQmlEngine>
#include <QRectF>

class QVariantAnimation;

namespace ph::views {

class StageController : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The fleet view model owns the stage")

    // The drawn transform (moves during an animation).
    Q_PROPERTY(double x READ x NOTIFY transformChanged)
    Q_PROPERTY(double y READ y NOTIFY transformChanged)
    Q_PROPERTY(double scale READ scale NOTIFY transformChanged)
    // The zoom read-out: round(scale × 100) + "%" of the scale the stage is going to.
    Q_PROPERTY(QString zoomText READ zoomText NOTIFY zoomChanged)
    // True while a drag pans (the cursor then shows a grabbing hand).
    Q_PROPERTY(bool panning READ isPanning NOTIFY panningChanged)
    Q_PROPERTY(bool animating READ isAnimating NOTIFY animatingChanged)
    // The part of the content on screen, in stage units.
    Q_PROPERTY(QRectF visibleRect READ visibleRect NOTIFY transformChanged)

public:
    explicit StageController(QObject *parent = nullptr);
    ~StageController() override;

    double x() const { return m_shown.x; }
    double y() const { return m_shown.y; }
    double scale() const { return m_shown.scale; }
    StageTransform transform() const { return m_shown; }
    // Where the stage is going (equal to transform() unless animating).
    StageTransform target() const { return m_target; }
    QString zoomText() const;
    bool isPanning() const { return m_panning; }
    bool isAnimating() const;
    QRectF visibleRect() const;
    StageInsets insets() const { return m_insets; }
    QSizeF viewport() const { return m_viewport; }
    QSizeF content() const { return m_content; }

    void setReducedMotion(bool on) { m_reducedMotion = on; }

    // The stage's size on screen. Every change measures the insets for the new width (the side
    // panels come and go with it) and fits the content.
    Q_INVOKABLE void setViewport(double width, double height);
    // The room the header rows take at the top (more when the lens switch has a row of its own);
    // 0 keeps the default. A change fits the content again.
    Q_INVOKABLE void setTopInset(double top);
    // The content's size; a change fits it again.
    void setContentSize(QSizeF size);

    Q_INVOKABLE void fit();
    // The zoom buttons: about the window centre, animated.
    Q_INVOKABLE void zoom(double factor);
    // A wheel or trackpad scroll over the stage, in Qt's units (angleDelta in eighths of a
    // degree, pixelDelta in pixels, either may be zero); with the zoom modifier (Ctrl or Cmd) it
    // zooms about the pointer, else it pans. Never animated; cancels an animation.
    Q_INVOKABLE void wheel(QPointF angleDelta, QPointF pixelDelta, QPointF pointer, bool zoomModifier);
    // A primary-button press on the stage but not on a card, the pointer moving while it is
    // down, and its release.
    Q_INVOKABLE void press(QPointF point);
    Q_INVOKABLE void move(QPointF point);
    Q_INVOKABLE void release();
    // A double-click on the stage but not on a card fits.
    Q_INVOKABLE void doubleClick() { fit(); }

    // The scroll delta in pixels as a browser would report it (positive down and right).
    static QPointF scrollDelta(QPointF angleDelta, QPointF pixelDelta);

Q_SIGNALS:
    void transformChanged();
    void zoomChanged();
    void panningChanged();
    void animatingChanged();

private:
    void jumpTo(StageTransform t);
    void animateTo(StageTransform t);
    void cancelAnimation();
    void show(StageTransform t);

    StageTransform m_shown;
    StageTransform m_target;
    StageTransform m_from;
    StageInsets m_insets;
    double m_topInset = 0;
    QSizeF m_viewport;
    QSizeF m_content;
    bool m_reducedMotion = false;
    QVariantAnimation *m_animation = nullptr;

    bool m_pressed = false;
    bool m_panning = false;
    QPointF m_pressPoint;
    StageTransform m_pressTransform;
};

} // namespace ph::views
