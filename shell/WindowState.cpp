/*
 * Turns a window's size, place and mode flags into JSON and back, puts such a state on a window,
 * and then tracks the window so that the file follows it. Loading goes through a strict decoder
 * and falls back to the defaults as a whole, so a state never mixes file values with default ones.
 * The keeper compares its live state with the last one written, and both its timer and its
 * explicit flushes end in the same save. Closing and quitting flush first, because the hiding that
 * follows must not be recorded.
 */
#include "shell/WindowState.h"

#include "shell/ShellLog.h"

#include <QCoreApplication>
#include <QEvent>
#include <QFile>
#include <QGuiApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>
#include <QScreen>
#include <QWindow>

namespace ph::shell {

namespace {

// No real screen is this large; a bigger figure is damage, not a remembered size.
constexpr int kMaxExtent = 32768;

// JSON numbers arrive as doubles, so a whole number is one that survives the trip through qint64:
// 860.0 passes, while 860.5 becomes 860 and fails. Negative values are allowed because a screen
// left of or above the primary one has negative coordinates.
bool isInt(const QJsonValue &v)
{
    if (!v.isDouble())
        return false;
    const double d = v.toDouble();
    return d == double(qint64(d)) && d >= -kMaxExtent && d <= kMaxExtent;
}

// Whether enough of the window's frame (its top-left corner area, where the title bar is) lies
// on some screen for the user to grab it.
bool isOnSomeScreen(const QRect &frame)
{
    // The grip is at most 100 by 40 pixels. On a screen 1920 wide, a wide frame at x = 1880 still
    // shows 40 of them and passes; at x = 1881 it shows 39 and fails.
    const QRect grip(frame.topLeft(), QSize(qMin(frame.width(), 100), 40));
    const auto screens = QGuiApplication::screens();
    for (QScreen *screen : screens) {
        const QRect overlap = screen->availableGeometry().intersected(grip);
        if (overlap.width() >= 40 && overlap.height() >= 20)
            return true;
    }
    return false;
}

} // namespace

WindowState WindowState::defaults()
{
    WindowState s;
    s.size = QSize(1360, 860);
    return s;
}

QByteArray encodeWindowState(const WindowState &state)
{
    QJsonObject o;
    o.insert(QStringLiteral("width"), state.size.width());
    o.insert(QStringLiteral("height"), state.size.height());
    // Without a position both keys are left out, which the decoder reads back as no position.
    if (state.position) {
        o.insert(QStringLiteral("x"), state.position->x());
        o.insert(QStringLiteral("y"), state.position->y());
    }
    o.insert(QStringLiteral("maximised"), state.maximised);
    o.insert(QStringLiteral("visible"), state.visible);
    o.insert(QStringLiteral("decorations"), state.decorations);
    o.insert(QStringLiteral("fullScreen"), state.fullScreen);
    return QJsonDocument(o).toJson(QJsonDocument::Indented);
}

Result<WindowState> decodeWindowState(const QByteArray &text)
{
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError)
        return fail(QStringLiteral("not JSON: %1").arg(error.errorString()));
    if (!doc.isObject())
        return fail(QStringLiteral("not an object"));
    const QJsonObject o = doc.object();

    const QJsonValue w = o.value(QStringLiteral("width"));
    const QJsonValue h = o.value(QStringLiteral("height"));
    // The type checks come first, so toInt() is reached only for whole numbers within range.
    if (!isInt(w) || !isInt(h) || w.toInt() <= 0 || h.toInt() <= 0)
        return fail(QStringLiteral("bad size"));
    WindowState s;
    s.size = QSize(w.toInt(), h.toInt());

    const QJsonValue x = o.value(QStringLiteral("x"));
    const QJsonValue y = o.value(QStringLiteral("y"));
    // Only absent keys are undefined. A JSON null counts as present and is refused below as a bad
    // position.
    if (x.isUndefined() != y.isUndefined())
        return fail(QStringLiteral("half a position"));
    if (!x.isUndefined()) {
        if (!isInt(x) || !isInt(y))
            return fail(QStringLiteral("bad position"));
        s.position = QPoint(x.toInt(), y.toInt());
    }

    const struct {
        const char *name;
        bool *target;
    } flags[] = {{"maximised", &s.maximised},
                 {"visible", &s.visible},
                 {"decorations", &s.decorations},
                 {"fullScreen", &s.fullScreen}};
    // A missing key yields an undefined value, which isBool() refuses just as it refuses 1 or
    // "true".
    for (const auto &flag : flags) {
        const QJsonValue v = o.value(QLatin1String(flag.name));
        if (!v.isBool())
            return fail(QStringLiteral("bad %1").arg(QLatin1String(flag.name)));
        *flag.target = v.toBool();
    }
    return s;
}

WindowState loadWindowState(const QString &path)
{
    QFile file(path);
    // No file is the ordinary first start, so this path logs nothing.
    if (!file.exists())
        return WindowState::defaults();
    if (!file.open(QIODevice::ReadOnly)) {
        qCWarning(lcShell) << "window state unreadable, using defaults:" << path;
        return WindowState::defaults();
    }
    // The real file is a few hundred bytes; a huge one is not ours.
    const QByteArray text = file.read(64 * 1024);
    // A failed read gives an empty array, which is not JSON, so it ends in the defaults too.
    auto decoded = decodeWindowState(text);
    if (!decoded) {
        qCWarning(lcShell).noquote() << "window state ignored:" << decoded.error() << "in" << path;
        return WindowState::defaults();
    }
    return decoded.value();
}

Status saveWindowState(const QString &path, const WindowState &state)
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return fail(file.errorString());
    // The result of write() can be ignored here: QSaveFile remembers a write error and commit()
    // then fails.
    file.write(encodeWindowState(state));
    if (!file.commit())
        return fail(file.errorString());
    return Ok{};
}

void applyWindowState(QWindow &window, const WindowState &state, QSize minimum)
{
    window.setMinimumSize(minimum);
    // Each dimension is raised on its own: 1360 x 860 with a minimum of 1400 x 700 becomes 1400 x
    // 860.
    const QSize size = state.size.expandedTo(minimum).boundedTo(QSize(kMaxExtent, kMaxExtent));
    window.resize(size);

    window.setFlag(Qt::FramelessWindowHint, !state.decorations);

    QPoint place;
    if (state.position && isOnSomeScreen(QRect(*state.position, size))) {
        place = *state.position;
    } else if (QScreen *screen = QGuiApplication::primaryScreen()) {
        // First run, or the remembered place is on a screen that is gone.
        const QRect avail = screen->availableGeometry();
        // Centring 1360 x 860 in 1920 x 1040 gives an offset of (280, 90). The floor of 0 keeps
        // the title bar reachable when the window is larger than the screen.
        place = avail.topLeft() + QPoint(qMax(0, (avail.width() - size.width()) / 2),
                                         qMax(0, (avail.height() - size.height()) / 2));
    }
    // Matches the framePosition() read in onChange(); using the inner position on one side would
    // shift the window by its title bar at every restart.
    window.setFramePosition(place);

    Qt::WindowStates states = Qt::WindowNoState;
    if (state.maximised)
        states |= Qt::WindowMaximized;
    if (state.fullScreen)
        states |= Qt::WindowFullScreen;
    window.setWindowStates(states);
}

// m_written starts equal to the initial state, so nothing is saved until the window differs from
// it.
WindowStateKeeper::WindowStateKeeper(QWindow *window, QString path, WindowState initial,
                                     QObject *parent)
    : QObject(parent), m_window(window), m_path(std::move(path)), m_state(std::move(initial)),
      m_written(m_state)
{
    // Each change restarts the timer, so a long drag causes one write, 400 ms after its last move.
    m_debounce.setSingleShot(true);
    m_debounce.setInterval(400);
    connect(&m_debounce, &QTimer::timeout, this, &WindowStateKeeper::flush);

    const auto changed = [this] { onChange(); };
    connect(window, &QWindow::xChanged, this, changed);
    connect(window, &QWindow::yChanged, this, changed);
    connect(window, &QWindow::widthChanged, this, changed);
    connect(window, &QWindow::heightChanged, this, changed);
    connect(window, &QWindow::windowStateChanged, this, changed);
    connect(window, &QWindow::visibleChanged, this, changed);
    // Closing the window (or quitting) hides it; what to remember is how it looked before.
    window->installEventFilter(this);
    connect(qApp, &QCoreApplication::aboutToQuit, this, [this] {
        flush();
        if (m_window)
            m_window->removeEventFilter(this);
        // With the pointer cleared, onChange() returns at once when the quitting window hides.
        m_window = nullptr;
    });
}

// The close event comes before the hide, so m_closing is set in time to keep visible as it was.
// The event is passed on, and if the window stays open its next change clears the mark.
bool WindowStateKeeper::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == m_window && event->type() == QEvent::Close) {
        m_closing = true;
        flush();
    }
    return QObject::eventFilter(watched, event);
}

void WindowStateKeeper::onChange()
{
    if (!m_window)
        return;
    const Qt::WindowStates states = m_window->windowStates();
    if (m_window->isVisible()) {
        m_closing = false;
        // Minimising leaves both flags alone, so a maximised window that was minimised reopens
        // maximised.
        if (!(states & Qt::WindowMinimized)) {
            m_state.maximised = states.testFlag(Qt::WindowMaximized);
            m_state.fullScreen = states.testFlag(Qt::WindowFullScreen);
        }
        if (!(states & (Qt::WindowMinimized | Qt::WindowMaximized | Qt::WindowFullScreen))) {
            m_state.size = m_window->size();
            m_state.position = m_window->framePosition();
        }
        m_state.visible = true;
    } else if (!m_closing) {
        m_state.visible = false;
    }
    if (!m_keepDecorations)
        m_state.decorations = !m_window->flags().testFlag(Qt::FramelessWindowHint);
    if (!(m_state == m_written))
        m_debounce.start();
}

WindowState WindowStateKeeper::current() const { return m_state; }

// After a failed save m_written keeps its old value, so the next change or flush tries again.
void WindowStateKeeper::flush()
{
    m_debounce.stop();
    if (m_state == m_written)
        return;
    if (auto saved = saveWindowState(m_path, m_state); !saved) {
        qCWarning(lcShell).noquote() << "window state not saved:" << saved.error();
        return;
    }
    m_written = m_state;
}

} // namespace ph::shell
