#include "shell/ShellApp.h"

#include "shell/AppMenu.h"
#include "shell/DesktopNotifier.h"
#include "shell/GraphicsProbe.h"
#include "shell/LinuxShellBridge.h"
#include "shell/MainWindow.h"
#include "shell/QuitOnSignal.h"
#include "shell/ReducedMotion.h"
#include "shell/Screenshot.h"
#include "shell/ShellConfig.h"
#include "shell/ShellLog.h"
#include "shell/ShellUpdater.h"
#include "shell/SingleInstance.h"
#include "shell/WindowState.h"

#include "updates/Installer.h"
#include "updates/StartWatch.h"

#include "shell/DemoFleet.h"
#include "views/ConsoleApp.h"
#include "views/ConsoleRoot.h"
#include "views/Route.h"

#include <QDir>
#include <QGuiApplication>
#include <QPointer>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQuickItem>
#include <QQuickWindow>
#include <QStandardPaths>

#include <cstdio>

// The menu overlay's C++ types register themselves when this is linked in; naming it keeps the
// linker from dropping that part of the static library.
void qml_register_types_Pulseharbor_Shell();

namespace ph::shell {

namespace {

void printErr(const QString &text)
{
    std::fputs(qPrintable(text + u'\n'), stderr);
    std::fflush(stderr);
}

QString runtimeFolder()
{
    const QString runtime = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    return runtime.isEmpty() ? QDir::tempPath() : runtime;
}

} // namespace

struct ShellApp::Private {
    ShellArguments args;
    QString profileDir;
    QString windowStatePath;

    // Declared in the order they are made; destroyed the other way round (the engine and its
    // window go before the console, the console before the bridge it uses).
    std::unique_ptr<SingleInstance> guard;
    std::unique_ptr<QuitOnSignal> quitOnSignal;
    std::unique_ptr<DemoFleet> demo;
    std::unique_ptr<DesktopNotifier> notifier;
    std::unique_ptr<LinuxShellBridge> bridge;
    std::unique_ptr<updates::UpdateClient> updater;
    std::unique_ptr<AppMenu> menu;
    std::unique_ptr<views::ConsoleApp> console;
    std::unique_ptr<QQmlApplicationEngine> engine;
    std::unique_ptr<WindowStateKeeper> keeper;
    std::unique_ptr<Screenshot> screenshot;
    QPointer<QQuickWindow> window;
    bool fleetHasData = false;

    bool resolveFolders();
    bool loadConsole();
    bool addMenu();
    void showWindow();
    void startScreenshot();
};

ShellApp::ShellApp(ShellArguments arguments, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>())
{
    volatile auto keep = &qml_register_types_Pulseharbor_Shell;
    (void)keep;
    d->args = std::move(arguments);
}

ShellApp::~ShellApp() = default;

bool ShellApp::Private::resolveFolders()
{
    if (args.demo) {
        // The profile is made when the demo starts; the window is remembered per user.
        const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        QDir().mkpath(config);
        windowStatePath = QDir(config).filePath(kWindowStateFile);
        return true;
    }
    if (!args.profileDir.isEmpty()) {
        profileDir = QDir(args.profileDir).absolutePath();
        windowStatePath = QDir(profileDir).filePath(kWindowStateFile);
    } else {
        profileDir = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        if (!QDir().mkpath(config)) {
            printErr(QStringLiteral("pulseharbor: cannot create %1").arg(config));
            return false;
        }
        windowStatePath = QDir(config).filePath(kWindowStateFile);
    }
    if (!QDir().mkpath(profileDir)) {
        printErr(QStringLiteral("pulseharbor: cannot create the profile folder %1").arg(profileDir));
        return false;
    }
    return true;
}

bool ShellApp::Private::loadConsole()
{
    engine = std::make_unique<QQmlApplicationEngine>();
    views::ConsoleOptions options;
    options.profileDir = profileDir;
    options.bridge = bridge.get();
    options.startRoute = args.route;
    options.titleBarOverlay = args.titleBarOverlay;
    options.reducedMotion = args.reducedMotion || desktopAsksReducedMotion();
    // The menu button sits in the top-right corner, beside the console's panels.
    options.headerEndIndent = kMenuButtonRoom;
    console = std::make_unique<views::ConsoleApp>(std::move(options));
    // Before the first frame: title, background and decorations.
    QObject::connect(console.get(), &views::ConsoleApp::windowCreated, console.get(),
                     [this](QQuickWindow *w) { prepareMainWindow(*w, args.titleBarOverlay); });
    QObject::connect(console.get(), &views::ConsoleApp::fleetHasData, console.get(), [this] {
        fleetHasData = true;
        if (screenshot)
            screenshot->ready();
    });
    if (!console->load(*engine))
        return false;
    if (args.lens >= 0)
        console->root()->setLens(args.lens);
    window = console->window();
    probeGraphics(window, console->theme());
    return window != nullptr;
}

bool ShellApp::Private::addMenu()
{
    QQmlComponent component(engine.get(), QUrl(QStringLiteral("qrc:/qt/qml/Pulseharbor/Shell/ShellMenu.qml")));
    if (!component.isReady()) {
        // (Qt 6.4 crashes when a component that is not ready is asked for an object.)
        for (const auto &error : component.errors())
            printErr(error.toString());
        return false;
    }
    QObject *object = component.createWithInitialProperties(
        {{QStringLiteral("menu"), QVariant::fromValue(menu.get())},
         {QStringLiteral("titleBarOverlay"), args.titleBarOverlay}});
    auto *item = qobject_cast<QQuickItem *>(object);
    if (!item) {
        for (const auto &error : component.errors())
            printErr(error.toString());
        delete object;
        return false;
    }
    item->setParent(window);
    item->setParentItem(window->contentItem());
    return true;
}

void ShellApp::Private::showWindow()
{
    if (args.isScreenshot()) {
        // A screenshot shows the view at a known size and leaves the remembered state alone.
        WindowState state = WindowState::defaults();
        if (args.screenshotSize.isValid())
            state.size = args.screenshotSize;
        applyWindowState(*window, state, kMinimumWindowSize);
    } else {
        WindowState state = loadWindowState(windowStatePath);
        applyWindowState(*window, state, kMinimumWindowSize);
        keeper = std::make_unique<WindowStateKeeper>(window, windowStatePath, state);
        // A forced frameless layout check must not become the remembered look.
        keeper->setKeepDecorations(args.titleBarOverlay);
    }
    if (args.titleBarOverlay)
        window->setFlag(Qt::FramelessWindowHint, true);
    // A window remembered as hidden still shows: a start is a request to see it, and the shell
    // has no tray or dock entry from which a hidden window could be brought back.
    window->setVisible(true);
}

void ShellApp::Private::startScreenshot()
{
    screenshot = std::make_unique<Screenshot>(window, args.screenshotFile, args.waitMs, args.settleMs);
    QObject::connect(screenshot.get(), &Screenshot::finished, screenshot.get(),
                     [this](int code, const QString &message) {
                         QString line = QStringLiteral("pulseharbor: screenshot: %1").arg(message);
                         if (code == 0 && console)
                             line += QStringLiteral(", %1 cards").arg(console->cardCount());
                         printErr(line);
                         QCoreApplication::exit(code);
                     });
    screenshot->start();
    if (fleetHasData)
        screenshot->ready();
}

int ShellApp::run()
{
    const ShellArguments &args = d->args;
    if (args.help) {
        std::fputs(qPrintable(shellUsage()), stdout);
        return 0;
    }
    if (args.version) {
        std::fputs(qPrintable(kProductName + u' ' + kVersion + u'\n'), stdout);
        return 0;
    }
    if (!d->resolveFolders()) {
        printErr(kStartupFailure);
        return 1;
    }

    // 1. Single instance, before anything else. All demos share one key: a second `make demo`
    // raises the first instead of starting another simulated fleet.
    const QString key = args.demo ? QStringLiteral("demo") : SingleInstance::keyForProfile(d->profileDir);
    d->guard = std::make_unique<SingleInstance>(runtimeFolder(), key);
    const QString forwarded = SingleInstance::isForwardedLink(args.route) ? args.route : QString();
    switch (d->guard->start(3000, !args.isScreenshot(), forwarded)) {
    case SingleInstance::Role::Primary:
        break;
    case SingleInstance::Role::Secondary:
        if (args.isScreenshot()) {
            printErr(QStringLiteral("pulseharbor: another copy runs with this profile; "
                                    "give the screenshot its own --profile"));
            return 1;
        }
        return 0;
    case SingleInstance::Role::Unreachable:
        printErr(QStringLiteral("pulseharbor: another copy is running but does not answer"));
        return 1;
    }
    QObject::connect(d->guard.get(), &SingleInstance::raiseRequested, this, [this] { raiseMainWindow(d->window); });
    // A pairing or invite link handed to a second start opens here.
    QObject::connect(d->guard.get(), &SingleInstance::linkReceived, this, [this](const QString &link) {
        if (d->console)
            d->console->root()->setFragment(views::fragmentOf(link));
    });

    d->quitOnSignal = std::make_unique<QuitOnSignal>();

    if (args.demo) {
        d->demo = std::make_unique<DemoFleet>(QCoreApplication::applicationDirPath());
        if (auto started = d->demo->start(); !started) {
            printErr(QStringLiteral("pulseharbor: demo: %1").arg(started.error()));
            printErr(kStartupFailure);
            return 1;
        }
        d->profileDir = d->demo->profileDir();
    }

    // 2–6. Window-state memory comes with the window; links, restart and notifications live in
    // the bridge.
    d->notifier = std::make_unique<DesktopNotifier>();
    d->bridge = std::make_unique<LinuxShellBridge>(d->notifier.get());
    // 4. The updater: release host for this profile, built-in key, the layout we run from.
    QString updaterProblem;
    d->updater = makeUpdateClient(d->profileDir, &updaterProblem);
    d->bridge->setUpdater(d->updater.get(), updaterProblem);
    d->bridge->setRestartHandler([this] {
        // The new copy must find the window saved and the single-instance lock free.
        if (d->keeper)
            d->keeper->flush();
        d->guard->release();
        const QString root = installRootOfThisProgram();
        if (root.isEmpty() || !updates::Installer(root).isStartPending()) {
            LinuxShellBridge::restartProcess();
            return;
        }
        // After an update: start the new version and stay (hidden) until it is up; should it
        // stop first, the previous version is put back and started instead.
        if (d->window)
            d->window->hide();
        auto *watch = new updates::StartWatch(root, QCoreApplication::arguments().mid(1), 30000, this);
        connect(watch, &updates::StartWatch::finished, this,
                [](bool confirmed, const QString &rolledBackTo, const QString &error) {
                    if (!confirmed)
                        qCWarning(lcShell).noquote() << "update:" << error << "- back to" << rolledBackTo;
                    QCoreApplication::quit();
                });
        watch->start();
    });

    // 7–8. The application menu and its handler.
    d->menu = std::make_unique<AppMenu>();
    connect(d->menu.get(), &AppMenu::checkUpdatesRequested, d->bridge.get(),
            &LinuxShellBridge::checkForUpdatesFromMenu);
    connect(d->menu.get(), &AppMenu::quitRequested, this, [] { QCoreApplication::quit(); });

    // 9. The main window with the console.
    if (!d->loadConsole() || !d->addMenu()) {
        printErr(kStartupFailure);
        return 1;
    }
    d->bridge->setWindow(d->window);
    d->showWindow();
    qCDebug(lcShell) << "main window shown";
    // Up and showing: an update that started this version has succeeded.
    if (const QString root = installRootOfThisProgram(); !root.isEmpty())
        updates::Installer(root).confirmStart();
    if (args.isScreenshot())
        d->startScreenshot();

    // 10. The event loop.
    const int code = QCoreApplication::exec();
    if (d->keeper)
        d->keeper->flush();
    return code;
}

} // namespace ph::shell
