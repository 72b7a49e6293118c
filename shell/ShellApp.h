#pragma once
// Start-up, in order: single-instance guard, window-state memory, link opener, updater (not yet),
// process restart, notifications, the application menu and its handler, the main window with the
// console, then the event loop. Any failure to build the window or the console ends the program
// with "error while running Pulseharbor" and exit code 1.

#include "shell/ShellArguments.h"

#include <QObject>

#include <memory>

namespace ph::shell {

class ShellApp : public QObject {
    Q_OBJECT
public:
    explicit ShellApp(ShellArguments arguments, QObject *parent = nullptr);
    ~ShellApp() override;

    // Needs a QGuiApplication; returns the process exit code.
    int run();

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ph::shell
