#pragma once
// Whether the user can see the console's window, for the fleet's parking of relay links, the
// minute poll and the 30 s tick. QWindow::visibleChanged alone misses the common cases: a
// minimised window stays "visible", as does one on another virtual desktop. Here the window
// counts as hidden when it is not visible, minimised, not exposed (the platform's word for
// unmapped, e.g. on another virtual desktop where the window system says so), or when the
// whole application is hidden or suspended.

#include <QObject>
#include <QPointer>
#include <QWindow>

namespace ph::views {

class WindowVisibility final : public QObject {
    Q_OBJECT
public:
    explicit WindowVisibility(QWindow *window, QObject *parent = nullptr);

    // True while the window can be seen, as described above.
    bool isShown() const { return m_shown; }

Q_SIGNALS:
    // Only on a change.
    void shownChanged(bool shown);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void update();

    QPointer<QWindow> m_window;
    bool m_shown = false;
    bool m_everExposed = false;
};

} // namespace ph::views
