#pragma once
// When the system ends the program (SIGTERM at log-out, SIGINT from a terminal), leave through
// the event loop like a Quit from the menu does, so the window state is written on the way out.

#include <QObject>

class QSocketNotifier;

namespace ph::shell {

class QuitOnSignal : public QObject {
    Q_OBJECT
public:
    explicit QuitOnSignal(QObject *parent = nullptr);
    ~QuitOnSignal() override;

private:
    QSocketNotifier *m_notifier = nullptr;
};

} // namespace ph::shell
