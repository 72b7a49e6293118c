#pragma once
// The main window's remembered state, kept per user in ".window-state.json": size, position,
// maximised, visible, decorations and full screen. A missing or damaged file means first run.

#include "protocol/Result.h"

#include <QObject>
#include <QPoint>
#include <QPointer>
#include <QRect>
#include <QSize>
#include <QTimer>

#include <optional>

class QWindow;

namespace ph::shell {

struct WindowState {
    QSize size;                    // inner (content) size of the normal, unmaximised window
    std::optional<QPoint> position; // top-left of the window frame; absent on first run
    bool maximised = false;
    bool visible = true;
    bool decorations = true;
    bool fullScreen = false;

    bool operator==(const WindowState &) const = default;

    // First run: 1360 × 860 with the window system choosing the place.
    static WindowState defaults();
};

// The file's text, and back. decode refuses anything that is not exactly what encode writes
// (every field present with its type, sizes positive) instead of filling in a default.
QByteArray encodeWindowState(const WindowState &state);
Result<WindowState> decodeWindowState(const QByteArray &text);

// Reads the file; a missing, unreadable or damaged one gives the defaults (and a warning).
WindowState loadWindowState(const QString &path);
// Written atomically, so a crash mid-write leaves the previous state.
Status saveWindowState(const QString &path, const WindowState &state);

// Puts a state on a window that is not yet shown: size (never below the minimum), place (only
// when it still lies on a screen, else centred on the primary one), decorations, and the
// maximised / full-screen states. Showing it is left to the caller.
void applyWindowState(QWindow &window, const WindowState &state, QSize minimum);

// Watches the window and writes its state shortly after every change and on flush(); keeps the
// normal geometry while the window is maximised or full screen so that is what reopens.
class WindowStateKeeper : public QObject {
    Q_OBJECT
public:
    WindowStateKeeper(QWindow *window, QString path, WindowState initial,
                      QObject *parent = nullptr);

    // The state as it would be written now.
    WindowState current() const;
    // Writes now when anything changed since the last write.
    void flush();
    // When set, the remembered decorations flag stays as it was loaded (a forced frameless
    // layout mode must not become the remembered look).
    void setKeepDecorations(bool keep) { m_keepDecorations = keep; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void onChange();

    QPointer<QWindow> m_window;
    QString m_path;
    WindowState m_state;
    WindowState m_written;
    QTimer m_debounce;
    bool m_keepDecorations = false;
    bool m_closing = false;
};

} // namespace ph::shell
