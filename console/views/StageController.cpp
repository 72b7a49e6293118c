/*
 * Keeps the stage's pan and zoom as two transforms, the one shown now and the one it is heading
 * for, and moves the first to the second. Wheel and drag input goes through jumpTo(), which ends
 * any animation and applies at once; fitting and zoom steps go through animateTo(), which blends
 * over time unless motion is reduced. Both ways end in show(), which announces a transform only if
 * it differs.
 */
#include "views/StageController.h"

#include "views/Motion.h"

#include <QVariantAnimation>

namespace ph::views {

StageController::StageController(QObject *parent)
    : QObject(parent), m_animation(new QVariantAnimation(this))
{
    m_animation->setStartValue(0.0);
    m_animation->setEndValue(1.0);
    m_animation->setEasingCurve(motion::easeOut());
    connect(m_animation, &QVariantAnimation::valueChanged, this, [this](const QVariant &v) {
        if (m_animation->state() != QAbstractAnimation::Running)
            return;
        const double k = v.toDouble();
        show({m_from.x + (m_target.x - m_from.x) * k, m_from.y + (m_target.y - m_from.y) * k,
              m_from.scale + (m_target.scale - m_from.scale) * k});
    });
    // Lands exactly on the target. Stopping midway does not emit finished, so the methods that
    // stop the animation announce that change themselves.
    connect(m_animation, &QVariantAnimation::finished, this, [this] {
        show(m_target);
        Q_EMIT animatingChanged();
    });
}

StageController::~StageController() = default;

// Reads the target, so the text gives the final zoom as soon as an animation starts.
QString StageController::zoomText() const { return views::zoomText(m_target.scale); }

bool StageController::isAnimating() const
{
    return m_animation->state() == QAbstractAnimation::Running;
}

QRectF StageController::visibleRect() const
{
    // Undoes scale and offset: with x = -100, scale 2 and a viewport 800 wide, the visible part
    // starts at 50 and is 400 wide.
    const double s = m_shown.scale;
    return QRectF(-m_shown.x / s, -m_shown.y / s, m_viewport.width() / s, m_viewport.height() / s);
}

void StageController::show(StageTransform t)
{
    if (t == m_shown)
        return;
    m_shown = t;
    Q_EMIT transformChanged();
}

void StageController::cancelAnimation()
{
    if (!isAnimating())
        return;
    m_animation->stop();
    m_target = m_shown;
    Q_EMIT animatingChanged();
    Q_EMIT zoomChanged();
}

void StageController::jumpTo(StageTransform t)
{
    // Comes first because it resets the target and announces that zoom itself; the comparison
    // below then sees the value last announced.
    cancelAnimation();
    const bool zoomMoved = t.scale != m_target.scale;
    m_target = t;
    show(t);
    if (zoomMoved)
        Q_EMIT zoomChanged();
}

void StageController::animateTo(StageTransform t)
{
    if (m_reducedMotion) {
        jumpTo(t);
        return;
    }
    const bool wasRunning = isAnimating();
    m_animation->stop();
    const bool zoomMoved = t.scale != m_target.scale;
    // Starting from what is shown lets a new target take over a running animation without a
    // visible jump.
    m_from = m_shown;
    m_target = t;
    if (zoomMoved)
        Q_EMIT zoomChanged();
    if (m_from == m_target) {
        if (wasRunning)
            Q_EMIT animatingChanged();
        return;
    }
    m_animation->setDuration(motion::kStage);
    m_animation->start();
    if (!wasRunning)
        Q_EMIT animatingChanged();
}

void StageController::setViewport(double width, double height)
{
    const QSizeF size(width, height);
    if (size == m_viewport || width <= 0 || height <= 0)
        return;
    m_viewport = size;
    m_insets = stageInsets(width);
    if (m_topInset > 0)
        m_insets.top = m_topInset;
    Q_EMIT transformChanged(); // the visible part changed
    fit();
}

void StageController::setTopInset(double top)
{
    if (top == m_topInset || top < 0)
        return;
    m_topInset = top;
    if (m_viewport.isEmpty())
        return;
    // Computed afresh so that a top inset of 0 brings back the width's own value.
    m_insets = stageInsets(m_viewport.width());
    if (m_topInset > 0)
        m_insets.top = m_topInset;
    fit();
}

void StageController::setContentSize(QSizeF size)
{
    if (size == m_content)
        return;
    m_content = size;
    fit();
}

void StageController::fit()
{
    if (m_viewport.isEmpty())
        return;
    if (const auto t = fitTransform(m_content, m_viewport, m_insets))
        animateTo(*t);
}

void StageController::zoom(double factor)
{
    const QPointF centre(m_viewport.width() / 2, m_viewport.height() / 2);
    // Builds on the target, not the shown transform, so quick repeated steps add up while the
    // first is still animating.
    animateTo(zoomAbout(m_target, centre, factor));
}

QPointF StageController::scrollDelta(QPointF angleDelta, QPointF pixelDelta)
{
    if (!pixelDelta.isNull())
        return -pixelDelta;
    // A wheel notch (120 eighths of a degree) scrolls about 40 pixels, as browsers do on Linux.
    return -angleDelta / 3.0;
}

void StageController::wheel(QPointF angleDelta, QPointF pixelDelta, QPointF pointer,
                            bool zoomModifier)
{
    const QPointF d = scrollDelta(angleDelta, pixelDelta);
    if (zoomModifier) {
        jumpTo(zoomAbout(m_shown, pointer, wheelZoomFactor(d.y())));
        return;
    }
    // A notch of +120 gives a delta of -40, which moves the content down by 40.
    jumpTo({m_shown.x - d.x(), m_shown.y - d.y(), m_shown.scale});
}

void StageController::press(QPointF point)
{
    m_pressed = true;
    m_pressPoint = point;
    m_pressTransform = m_shown;
}

void StageController::move(QPointF point)
{
    if (!m_pressed)
        return;
    if (!m_panning) {
        if (!pastDragThreshold(m_pressPoint, point))
            return;
        m_panning = true;
        // Any pan takes over from a running animation, from where the content is now.
        cancelAnimation();
        // Taken again because an animation may have moved the content since the press.
        m_pressTransform = m_shown;
        Q_EMIT panningChanged();
    }
    const QPointF d = point - m_pressPoint;
    // Measured from the press each time, so rounding errors do not pile up over many moves.
    jumpTo({m_pressTransform.x + d.x(), m_pressTransform.y + d.y(), m_pressTransform.scale});
}

void StageController::release()
{
    m_pressed = false;
    if (m_panning) {
        m_panning = false;
        Q_EMIT panningChanged();
    }
}

} // namespace ph::views
