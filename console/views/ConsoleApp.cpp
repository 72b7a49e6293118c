#include "views/ConsoleApp.h"

#include "fleet/DeviceStore.h"
#include "fleet/Fleet.h"
#include "fleet/Timers.h"
#include "insights/DesktopNotifications.h"
#include "protocol/Requests.h"
#include "security/IdentityProvider.h"
#include "security/Pairing.h"
#include "views/ConsoleRoot.h"
#include "views/FleetBridge.h"
#include "views/FleetViewModel.h"
#include "views/Theme.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QOpenGLContext>
#include <QOpenGLFunctions>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

#include <utility>

// The module's C++ types register themselves when this is linked in; naming it keeps the linker
// from dropping that part of the static library.
void qml_register_types_Pulseharbor_Views();

Q_LOGGING_CATEGORY(lcViews, "pulseharbor.views", QtInfoMsg)

namespace ph::views {

namespace {

const QUrl kMainUrl(QStringLiteral("qrc:/qt/qml/Pulseharbor/Views/qml/Main.qml"));
constexpr int kLinkStartLatestMs = 1000;

// Whether glows and glass blur are drawn. They need a GPU: the software renderer cannot draw
// them, and an OpenGL rasteriser running on the CPU (a VM, a remote desktop, Xvfb) draws them at a
// fraction of the frame rate, so both go without. PULSEHARBOR_EFFECTS=on or off overrides the
// choice (screenshots of what a desktop with a GPU shows). Runs on the render thread with the
// context current.
bool effectsWanted(const QSGRendererInterface *ri)
{
    const QString forced = qEnvironmentVariable("PULSEHARBOR_EFFECTS");
    if (forced == QLatin1String("on") || forced == QLatin1String("off"))
        return forced == QLatin1String("on");
    if (!ri || ri->graphicsApi() == QSGRendererInterface::Software)
        return false;
    if (ri->graphicsApi() != QSGRendererInterface::OpenGL)
        return true;
    QOpenGLContext *context = QOpenGLContext::currentContext();
    if (!context)
        return true;
    const auto *name = reinterpret_cast<const char *>(context->functions()->glGetString(GL_RENDERER));
    const QByteArray renderer = QByteArray(name ? name : "").toLower();
    for (const char *cpu : {"llvmpipe", "softpipe", "swrast", "swiftshader"})
        if (renderer.contains(cpu))
            return false;
    return true;
}

bool isTextEntry(const QQuickItem *item)
{
    return item && (item->inherits("QQuickTextInput") || item->inherits("QQuickTextEdit"));
}

// Global shortcuts see every key press before any item does.
class KeyFilter : public QObject {
public:
    KeyFilter(ConsoleRoot *root, QQuickWindow *window) : QObject(window), m_root(root), m_window(window) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == m_window && event->type() == QEvent::KeyPress) {
            auto *key = static_cast<QKeyEvent *>(event);
            if (m_root->keyPressed(key->key(), int(key->modifiers()),
                                   isTextEntry(m_window->activeFocusItem()))) {
                key->accept();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    ConsoleRoot *m_root;
    QQuickWindow *m_window;
};

} // namespace

struct ConsoleApp::Private {
    ConsoleOptions options;
    fleet::QtTimers timers;
    // The fleet and what hangs on it exist only with a profile; without one (tests) the console
    // shows whatever its fleet view model is fed.
    std::unique_ptr<fleet::DeviceStore> store;
    std::unique_ptr<security::IdentityProvider> identities;
    std::unique_ptr<insights::DesktopNotifications> notifications;
    std::unique_ptr<fleet::Fleet> fleet;
    FleetBridge *bridge = nullptr;
    QNetworkAccessManager *network = nullptr;
    std::unique_ptr<security::PairingService> pairing;
    platform::ShellBridge::StopListening stopCheckUpdates;
    FleetViewModel *fleetView = nullptr;
    ConsoleRoot *root = nullptr;
    QQuickWindow *window = nullptr;
    bool dataAnnounced = false;
    bool linksStarted = false;

    explicit Private(ConsoleOptions o) : options(std::move(o)), timers(options.clock) {}
    ~Private()
    {
        if (stopCheckUpdates)
            stopCheckUpdates();
    }
};

ConsoleApp::ConsoleApp(ConsoleOptions options, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>(std::move(options)))
{
    volatile auto keep = &qml_register_types_Pulseharbor_Views;
    (void)keep;

    d->fleetView = new FleetViewModel(this);
    d->fleetView->stage()->setReducedMotion(d->options.reducedMotion);
    if (!d->options.profileDir.isEmpty()) {
        d->store = std::make_unique<fleet::DeviceStore>(d->options.profileDir);
        d->identities = std::make_unique<security::IdentityProvider>(d->options.profileDir);
        d->notifications = std::make_unique<insights::DesktopNotifications>(
            insights::DesktopNotifications::Options{d->options.bridge, d->store.get(), &d->timers});
        fleet::Fleet::Options fo;
        fo.timers = &d->timers;
        fo.identity = [ids = d->identities.get()] { return ids->obtain(); };
        fo.systemNetworkNotices = true;
        d->fleet = std::make_unique<fleet::Fleet>(*d->store, std::move(fo));
        d->fleet->setMessageHook([n = d->notifications.get()](const fleet::LiveServer &live,
                                                              const protocol::AgentMessage &m) {
            n->onAgentMessage(live, m);
        });
    }

    ConsoleRoot::Options ro;
    ro.shellMode = d->options.bridge != nullptr;
    ro.notificationsOn = d->notifications && d->notifications->notificationsEnabled();
    ro.titleBarOverlay = d->options.titleBarOverlay;
    ro.headerEndIndent = d->options.headerEndIndent;
    ro.reducedMotion = d->options.reducedMotion;
    ro.fragment = fragmentOf(d->options.startRoute);
    ro.timers = &d->timers;
    d->root = new ConsoleRoot(ro, d->fleetView, this);
    if (d->notifications) {
        connect(d->root, &ConsoleRoot::notificationsOnChanged, this, [this] {
            const Status stored = d->notifications->setNotificationsEnabled(d->root->notificationsOn());
            if (!stored)
                qCWarning(lcViews) << "notification setting not stored:" << stored.error();
        });
    }
    if (platform::ShellBridge *bridge = d->options.bridge) {
        d->root->setWindowOperations([bridge] { bridge->startDragging(); },
                                     [bridge] { bridge->toggleMaximise(); });
    }
    if (d->fleet) {
        d->bridge = new FleetBridge(*d->fleet, *d->root, d->options.clock, this);
        connect(d->bridge, &FleetBridge::refreshed, this, [this] {
            if (!d->dataAnnounced && d->bridge->hasData()) {
                d->dataAnnounced = true;
                Q_EMIT fleetHasData();
            }
        });
        d->bridge->refresh();

        d->network = new QNetworkAccessManager(this);
        d->pairing =
            std::make_unique<security::PairingService>(d->network, security::qtTimerStarter(), d->options.clock);
        fleet::Fleet *fleet = d->fleet.get();
        FleetBridge *bridge = d->bridge;
        DialogServices services;
        services.pairing.pairing = d->pairing.get();
        services.pairing.identity = [ids = d->identities.get()] { return ids->obtain(); };
        services.pairing.addServer = [fleet](const fleet::SavedServer &s) { return fleet->add(s); };
        services.pairing.fleet = [fleet] { return fleet->all(); };
        services.pairing.clock = d->options.clock;
        services.invite.fleet = [fleet] { return fleet->all(); };
        services.invite.requestCode = [fleet](const QString &id, const std::string &role) {
            const std::string rid = fleet->newRequestId(protocol::idprefix::Invite);
            fleet->send(id, protocol::PairInviteRequest{rid, role});
            return rid;
        };
        services.invite.timers = &d->timers;
        services.invite.shellMode = true; // native: no page address, no QR code
        services.settings = ConsoleSettings::read(*d->store);
        services.groups = [bridge] { return bridge->groups(); };
        services.palette = [bridge](const QString &id, bool *hasLogs) { return bridge->paletteInputs(id, hasLogs); };
        d->root->setDialogServices(std::move(services));
    }
}

ConsoleApp::~ConsoleApp() = default;

void ConsoleApp::prepareEngine(QQmlEngine &engine)
{
    // Qt 6.4 does not look in the resource root for modules by itself.
    const QString path = QStringLiteral("qrc:/qt/qml");
    if (!engine.importPathList().contains(path))
        engine.addImportPath(path);
}

bool ConsoleApp::load(QQmlApplicationEngine &engine)
{
    prepareEngine(engine);
    engine.setInitialProperties({{QStringLiteral("consoleRoot"), QVariant::fromValue(d->root)}});
    engine.load(kMainUrl);
    const auto roots = engine.rootObjects();
    if (roots.isEmpty())
        return false;
    d->window = qobject_cast<QQuickWindow *>(roots.constFirst());
    if (!d->window) {
        qCWarning(lcViews) << "the console's main file did not make a window";
        return false;
    }
    d->window->setColor(Theme::background());

    if (auto *theme = engine.singletonInstance<Theme *>(
            qmlTypeId("Pulseharbor.Views", 1, 0, "Theme"))) {
        theme->setReducedMotion(d->options.reducedMotion);
        // Asked on the render thread, answered on this one.
        QQuickWindow *window = d->window;
        connect(window, &QQuickWindow::sceneGraphInitialized, theme, [window, theme] {
            const auto *ri = window->rendererInterface();
            const bool shaders = ri && ri->graphicsApi() != QSGRendererInterface::Software;
            const bool effects = effectsWanted(ri);
            QMetaObject::invokeMethod(theme, [theme, shaders, effects] {
                theme->setShaders(shaders);
                theme->setEffects(effects);
            },
                                      Qt::QueuedConnection);
        }, Qt::DirectConnection);
    }

    d->window->installEventFilter(new KeyFilter(d->root, d->window));
    connect(d->window, &QWindow::visibleChanged, d->root, &ConsoleRoot::setVisible);
    d->root->setVisible(d->window->isVisible());
    if (d->fleet) {
        connect(d->window, &QWindow::visibleChanged, d->fleet.get(), &fleet::Fleet::setVisible);
        connect(d->window, &QWindow::visibleChanged, d->bridge, [this](bool visible) {
            if (visible) // time-dependent texts catch up at once
                d->bridge->tick();
        });
    }
    if (platform::ShellBridge *bridge = d->options.bridge) {
        d->stopCheckUpdates = bridge->listen(QStringLiteral("check-updates"), [root = d->root] {
            root->openDialog(QStringLiteral("updates"));
        });
    }
    d->root->start();
    if (d->fleet) {
        // Links start once the first frame is on screen: with a large fleet, opening every link
        // and answering every handshake would otherwise stand between the user and the window.
        // A window that does not draw (started hidden) gets its links a moment later anyway.
        const auto startLinks = [this] {
            if (std::exchange(d->linksStarted, true))
                return;
            if (!d->fleet->connectAll())
                qCWarning(lcViews) << "no server links:" << d->fleet->identityError();
        };
        connect(d->window, &QQuickWindow::frameSwapped, this, startLinks,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        QTimer::singleShot(kLinkStartLatestMs, this, startLinks);
    }

    Q_EMIT windowCreated(d->window);
    QTimer::singleShot(0, this, [this] {
        const bool ready = d->bridge ? d->bridge->hasData() : true;
        if (!d->dataAnnounced && ready) {
            d->dataAnnounced = true;
            Q_EMIT fleetHasData();
        }
    });
    return true;
}

QQuickWindow *ConsoleApp::window() const { return d->window; }

ConsoleRoot *ConsoleApp::root() const { return d->root; }

int ConsoleApp::cardCount() const { return d->fleetView->cards()->count(); }

fleet::Fleet *ConsoleApp::fleet() const { return d->fleet.get(); }

} // namespace ph::views
