#pragma once
// An item that draws itself as scene-graph nodes (updatePaintNode), drawn again when its size
// changes or when a property it draws from takes a new value.

#include <QQuickItem>

namespace ph::views {

class DrawnItem : public QQuickItem {
    Q_OBJECT
    QML_ANONYMOUS

public:
    explicit DrawnItem(QQuickItem *parent = nullptr);

protected:
    void geometryChange(const QRectF &newGeometry, const QRectF &oldGeometry) override;

    // Sets `field`; when its value changed, asks for a new drawing and returns true (the caller
    // then says so through its property's signal).
    template <typename T> bool redrawWith(T &field, const T &value)
    {
        if (field == value)
            return false;
        field = value;
        update();
        return true;
    }
};

} // namespace ph::views
