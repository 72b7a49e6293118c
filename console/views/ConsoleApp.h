#pragma once
// The console as one object: the shell (or a test) makes a ConsoleApp, hands it an engine and
// gets back the window the console draws in. Everything the user sees is compiled into this
// library as the QML module Pulseharbor.Views; nothing is read from disk.
//
// For the shell:
//  - Create the QGuiApplication first, then ConsoleApp, then call load() with your engine. load()
//    returns false when the QML could not be built (errors are already logged by the engine).
//  - windowCreated() fires inside load() once the window exists (it is created hidden; the shell
//    restores its geometry and shows it). window() returns the same window afterwards.
//  - fleetHasData() fires once, as soon as no saved server is still connecting without having
//    sent a sample (at once, on the next event-loop pass, for an empty fleet). --screenshot waits
//    for it, then renders.
//  - startRoute is the route argument of the command line: a fragment such as
//    "#/s/ab12cd34ef56/metrics", "#/pair?address=…&code=…" or "#/invite?d=…" (a full address
//    ending in such a fragment is accepted too). Empty means the fleet view.
//  - Without a bridge the console runs in page mode: no notifications, no check-updates.
//  - profileDir holds the saved servers, the device identity and the notification stores; the
//    console connects to every saved server once loaded. Without one it shows an empty fleet.
//  - The window's clear colour is set to the background colour before the first frame.

#include "platform/ShellBridge.h"
#include "protocol/Clock.h"

#include <QObject>
#include <QString>

#include <memory>

class QQmlApplicationEngine;
class QQmlEngine;
class QQuickWindow;

namespace ph::fleet {
class Fleet;
}
namespace ph::core {
class ConsoleCore;
}

namespace ph::views {

class ConsoleRoot;
class Theme;

struct ConsoleOptions {
    QString profileDir;                       // device stores and identity live here
    ph::platform::ShellBridge *bridge = nullptr; // shell mode when set; not owned
    QString startRoute;                       // see above
    bool titleBarOverlay = false;             // title bar drawn over the content
    int headerEndIndent = 0;                  // the shell's own button at the top right
    bool reducedMotion = false;               // every transition takes 1 ms
    ph::Clock clock = ph::systemClock();
};

class ConsoleApp : public QObject {
    Q_OBJECT
public:
    explicit ConsoleApp(ConsoleOptions options, QObject *parent = nullptr);
    ~ConsoleApp() override;

    // Builds the console window in engine. False on QML errors.
    bool load(QQmlApplicationEngine &engine);
    // The console's window once load() succeeded, else null.
    QQuickWindow *window() const;
    // The console's state (route, lens, dialog, insights); owned by this object.
    ConsoleRoot *root() const;
    // Lets an engine import Pulseharbor.Views (load() does this itself); for tests and tools
    // that build views on an engine of their own.
    static void prepareEngine(QQmlEngine &engine);
    // How many server cards the fleet view holds (for screenshot checks).
    int cardCount() const;
    // The fleet of the profile; null without a profile folder.
    fleet::Fleet *fleet() const;
    // The headless console under this window: stores, identity, fleet, insights, notifications.
    core::ConsoleCore &consoleCore() const;
    // The engine's Theme singleton once load() succeeded, else null. The shell tells it what the
    // graphics stack can draw (shaders, glows and blur).
    Theme *theme() const;

Q_SIGNALS:
    void fleetHasData();
    void windowCreated(QQuickWindow *window);

private:
    struct Private;
    std::unique_ptr<Private> d;
};

} // namespace ph::views
