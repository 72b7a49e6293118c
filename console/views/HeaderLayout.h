#pragma once
// Where the fleet view's three top panels go at the window's width: the header (left), the lens
// switch (centre) and the tools (right) share one row when they fit side by side; otherwise the
// lens switch takes a row of its own under them, centred, and when the header and the full tools
// still do not fit, the tools drop their zoom buttons and the "Add server" word. Nothing overlaps
// from the window's minimum width of 720 px up. The stage keeps the rows clear.

#include <QObject>
#include <QQmlEngine>

namespace ph::views {

class HeaderLayout : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // Inputs, set by the view: window width, the header's left indent (title bar overlay) and the
    // room kept at the top right, and the panels' natural widths (full tools and compact tools).
    Q_PROPERTY(double windowWidth MEMBER m_windowWidth WRITE setWindowWidth NOTIFY changed)
    Q_PROPERTY(double leftIndent MEMBER m_leftIndent WRITE setLeftIndent NOTIFY changed)
    Q_PROPERTY(double rightIndent MEMBER m_rightIndent WRITE setRightIndent NOTIFY changed)
    Q_PROPERTY(double headerWidth MEMBER m_headerWidth WRITE setHeaderWidth NOTIFY changed)
    Q_PROPERTY(double lensWidth MEMBER m_lensWidth WRITE setLensWidth NOTIFY changed)
    Q_PROPERTY(double toolsWidth MEMBER m_toolsWidth WRITE setToolsWidth NOTIFY changed)
    Q_PROPERTY(double compactToolsWidth MEMBER m_compactToolsWidth WRITE setCompactToolsWidth NOTIFY changed)

    // Outputs.
    Q_PROPERTY(bool lensOwnRow READ lensOwnRow NOTIFY changed)
    Q_PROPERTY(bool compactTools READ compactTools NOTIFY changed)
    Q_PROPERTY(double lensX READ lensX NOTIFY changed)
    Q_PROPERTY(double lensY READ lensY NOTIFY changed)
    // Where the stage's usable area starts from the top (below the last row, with a gap).
    Q_PROPERTY(double stageTop READ stageTop NOTIFY changed)

public:
    explicit HeaderLayout(QObject *parent = nullptr) : QObject(parent) {}

    static constexpr double kMargin = 14;
    static constexpr double kGap = 12;
    static constexpr double kRow = 44;

    void setWindowWidth(double v) { set(m_windowWidth, v); }
    void setLeftIndent(double v) { set(m_leftIndent, v); }
    void setRightIndent(double v) { set(m_rightIndent, v); }
    void setHeaderWidth(double v) { set(m_headerWidth, v); }
    void setLensWidth(double v) { set(m_lensWidth, v); }
    void setToolsWidth(double v) { set(m_toolsWidth, v); }
    void setCompactToolsWidth(double v) { set(m_compactToolsWidth, v); }

    bool lensOwnRow() const;
    bool compactTools() const;
    double lensX() const;
    double lensY() const { return lensOwnRow() ? kMargin + kRow + 8 : kMargin; }
    double stageTop() const { return lensY() + kRow + 18; }

Q_SIGNALS:
    void changed();

private:
    void set(double &field, double v)
    {
        if (field == v)
            return;
        field = v;
        Q_EMIT changed();
    }
    double headerEnd() const { return kMargin + m_leftIndent + m_headerWidth; }
    double toolsStart(bool compact) const
    {
        return m_windowWidth - kMargin - m_rightIndent - (compact ? m_compactToolsWidth : m_toolsWidth);
    }

    double m_windowWidth = 0;
    double m_leftIndent = 0;
    double m_rightIndent = 0;
    double m_headerWidth = 0;
    double m_lensWidth = 0;
    double m_toolsWidth = 0;
    double m_compactToolsWidth = 0;
};

} // namespace ph::views
