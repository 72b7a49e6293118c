#pragma once
// The pointer position shared by every chart of one server view: a fraction of a chart's width
// (all charts span the same time grid, so the same fraction is the same step everywhere) and the
// chart the pointer is over, which alone shows the read-out.

#include <QObject>
#include <QQmlEngine>

namespace ph::views {

class ChartHover : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The server view owns the shared hover")
    // 0…1 across a chart's width; -1 when the pointer is over no chart.
    Q_PROPERTY(double fraction READ fraction NOTIFY changed)
    Q_PROPERTY(bool active READ isActive NOTIFY changed)

public:
    using QObject::QObject;

    double fraction() const { return m_fraction; }
    bool isActive() const { return m_fraction >= 0; }
    const QObject *source() const { return m_source; }

    // The pointer moved over `source` at `fraction` (clamped to 0…1).
    void set(double fraction, const QObject *source);
    // The pointer left `source`; ignored when another chart has taken the hover since.
    void clear(const QObject *source);
    void reset();

Q_SIGNALS:
    void changed();

private:
    double m_fraction = -1;
    const QObject *m_source = nullptr;
};

} // namespace ph::views
