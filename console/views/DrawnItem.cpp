/*
 * Sets ItemHasContents, without which Qt never calls updatePaintNode, and asks for a redraw on
 * resizing, not on moving.
 */
#include "views/DrawnItem.h"

namespace ph::views {

DrawnItem::DrawnItem(QQuickItem *parent) : QQuickItem(parent) { setFlag(ItemHasContents); }

void DrawnItem::geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry)
{
    QQuickItem::geometryChange(newGeometry, oldGeometry);
    if (newGeometry.size() != oldGeometry.size())
        update();
}

} // namespace ph::views
