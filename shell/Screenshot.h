#pragma once
// --screenshot: once the fleet has data (or the wait runs out), render the window, save a PNG
// and end the program.

#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>

class QQuickWindow;

namespace ph::shell {

class Screenshot : public QObject {
    Q_OBJECT
public:
    Screenshot(QQuickWindow *window, QString file, int waitMs, int settleMs = 700, QObject *parent = nullptr);

    // Starts the wait; call when the window is shown.
    void start();
    // The fleet has data: render at the next frame (after animations had a moment to settle).
    void ready();

Q_SIGNALS:
    // exitCode 0 when the file was written; message says what happened.
    void finished(int exitCode, const QString &message);

private:
    void shoot();

    QPointer<QQuickWindow> m_window;
    QString m_file;
    QTimer m_deadline;
    QTimer m_settle;
    bool m_done = false;
};

} // namespace ph::shell
