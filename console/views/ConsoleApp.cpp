#include "views/ConsoleApp.h"

#include "core/ConsoleCore.h"
#include "fleet/Fleet.h"
#include "insights/DesktopNotifications.h"
#include "protocol/Requests.h"
#include "security/IdentityProvider.h"
#include "security/Pairing.h"
#include "views/CardFeed.h"
#include "views/ConsoleRoot.h"
#include "views/FleetViewModel.h"
#include "views/Theme.h"
#include "views/WindowVisibility.h"
#include "views/server/AgentPanels.h"
#include "views/server/ServerViewModel.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalBlocker>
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

// Whether the scene graph will run shaders, guessed before the window exists, so that the first
// scene is made the way it will be drawn (else every ring chart on screen is made twice before the
// first frame). What the scene graph reports once it is up has the last word.
bool expectShaders()
{
    const QString platform = QGuiApplication::platformName();
    if (platform == QLatin1String("offscreen") || platform == QLatin1String("minimal"))
        return false;
    if (QQuickWindow::graphicsApi() == QSGRendererInterface::Software)
        return false;
    const QString backend = QQuickWindow::sceneGraphBackend() + qEnvironmentVariable("QT_QUICK_BACKEND") +
                            qEnvironmentVariable("QMLSCENE_DEVICE");
    return !backend.contains(QLatin1String("software"));
}

} // namespace

struct ConsoleApp::Private {
    ConsoleOptions options;
    // The fleet and what hangs on it exist only with a profile; without one (tests) the console
    // shows whatever its fleet view model is fed.
    core::ConsoleCore consoleCore;
    CardFeed *feed = nullptr;
    QNetworkAccessManager *network = nullptr;
    std::unique_ptr<security::PairingService> pairing;
    platform::ShellBridge::StopListening stopCheckUpdates;
    FleetViewModel *fleetView = nullptr;
    ConsoleRoot *root = nullptr;
    QQuickWindow *window = nullptr;
    Theme *theme = nullptr;
    bool dataAnnounced = false;
    bool linksStarted = false;

    explicit Private(ConsoleOptions o)
        : options(std::move(o)), consoleCore(coreOptions(options))
    {
    }
    static core::CoreOptions coreOptions(const ConsoleOptions &o)
    {
        core::CoreOptions co{o.profileDir, o.bridge, o.clock, {}};
        co.fleet.systemNetworkNotices = true; // the window follows the system's online notices
        // Sockets, handshakes and sealing off the window's thread: it then polls no sockets and
        // is woken for what arrived, in batches.
        co.fleet.linksThread = true;
        return co;
    }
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
    insights::DesktopNotifications *notifications = d->consoleCore.notifications();

    ConsoleRoot::Options ro;
    ro.shellMode = d->options.bridge != nullptr;
    ro.notificationsOn = notifications && notifications->notificationsEnabled();
    ro.titleBarOverlay = d->options.titleBarOverlay;
    ro.headerEndIndent = d->options.headerEndIndent;
    ro.reducedMotion = d->options.reducedMotion;
    ro.fragment = fragmentOf(d->options.startRoute);
    ro.timers = &d->consoleCore.timers();
    d->root = new ConsoleRoot(ro, d->fleetView, this);
    if (notifications) {
        connect(d->root, &ConsoleRoot::notificationsOnChanged, this, [this, notifications] {
            const Status stored = notifications->setNotificationsEnabled(d->root->notificationsOn());
            if (!stored)
                qCWarning(lcViews) << "notification setting not stored:" << stored.error();
        });
    }
    if (platform::ShellBridge *bridge = d->options.bridge) {
        d->root->setWindowOperations([bridge] { bridge->startDragging(); },
                                     [bridge] { bridge->toggleMaximise(); });
    }
    if (d->consoleCore.fleet()) {
        d->feed = new CardFeed(d->consoleCore, *d->root, this);
        connect(d->feed, &CardFeed::refreshed, this, [this] {
            if (!d->dataAnnounced && d->feed->hasData()) {
                d->dataAnnounced = true;
                Q_EMIT fleetHasData();
            }
        });
        d->feed->refresh();

        d->network = new QNetworkAccessManager(this);
        // Exchanges live as long as the dialogs that started them, which may outlast the core
        // at exit: their limits run on the process's timers.
        d->pairing = std::make_unique<security::PairingService>(d->network, QtTimers::instance(), d->options.clock);
        fleet::Fleet *fleet = d->consoleCore.fleet();
        CardFeed *feed = d->feed;
        DialogServices services;
        services.pairing.pairing = d->pairing.get();
        services.pairing.identity = [ids = d->consoleCore.identities()] { return ids->obtain(); };
        services.pairing.addServer = [fleet](const fleet::SavedServer &s) { return fleet->add(s); };
        services.pairing.fleet = [fleet] { return fleet->all(); };
        services.pairing.clock = d->options.clock;
        services.invite.fleet = [fleet] { return fleet->all(); };
        services.invite.requestCode = [fleet](const QString &id, const std::string &role) {
            const std::string rid = fleet->newRequestId(protocol::idprefix::Invite);
            fleet->send(id, protocol::PairInviteRequest{rid, role});
            return rid;
        };
        services.invite.timers = &d->consoleCore.timers();
        services.invite.shellMode = true; // native: no page address, no QR code
        services.settings = ConsoleSettings::read(*d->consoleCore.store());
        services.groups = [feed] { return feed->groups(); };
        services.palette = [feed](const QString &id, bool *hasLogs) { return feed->paletteInputs(id, hasLogs); };
        services.updates.bridge = d->options.bridge;
        services.updates.fleet = [fleet] { return fleet->all(); };
        services.updates.actions.check = [fleet](const QString &id) { fleet->checkAgentUpdate(id); };
        services.updates.actions.start = [fleet](const QString &id) { return fleet->startAgentUpdate(id).id; };
        services.updates.clock = d->options.clock;
        services.updates.watchFleet = [fleet](QObject *receiver, std::function<void()> changed) {
            QObject::connect(fleet, &fleet::Fleet::changed, receiver, std::move(changed));
        };
        d->root->setDialogServices(std::move(services));
    }
    ServerViewModel::Options so;
    so.fleet = d->consoleCore.fleet();
    so.timers = &d->consoleCore.timers();
    so.root = d->root;
    if (d->feed)
        so.lookup = [feed = d->feed](const QString &id) { return feed->server(id); };
    auto *serverView = new ServerViewModel(std::move(so), this);
    // Marks this device in the system tab's paired-device list; read only when that list shows,
    // so nothing opens the identity before the fleet does.
    serverView->setProperty(kThisDeviceKeyProperty,
                            QVariant::fromValue(DeviceKeySource([ids = d->consoleCore.identities()] {
                                if (!ids)
                                    return std::string();
                                const security::IdentityResult opened = ids->obtain();
                                return opened.ok() ? opened.value()->publicKey() : std::string();
                            })));
    d->root->setServerView(serverView);
    if (d->feed)
        d->feed->setServerView(serverView);
}

ConsoleApp::~ConsoleApp()
{
    // The server view and its tab reach the root, the fleet and the timers when they go, so they
    // go first, while those are whole (as children they would go after the fleet and the root).
    if (d->root) {
        ServerViewModel *view = d->root->serverView();
        const QSignalBlocker quiet(d->root); // nothing is drawn any more
        d->root->setServerView(nullptr);
        if (d->feed)
            d->feed->setServerView(nullptr);
        delete view;
    }
}

void ConsoleApp::prepareEngine(QQmlEngine &engine)
{
    // Qt 6.4 does not look in the resource root for modules by itself.
    const QString path = QStringLiteral("qrc:/qt/qml");
    if (!engine.importPathList().contains(path))
        engine.addImportPath(path);
    // Text drawn at its own size is rasterised as the platform does, which on a CPU rasteriser
    // costs well under half of what distance-field glyphs do (text was the largest part of a
    // frame at a thousand cards). Text on the zoomable stage asks for distance fields itself, so
    // that it stays sharp at every zoom.
    QQuickWindow::setTextRenderType(QQuickWindow::NativeTextRendering);
}

bool ConsoleApp::load(QQmlApplicationEngine &engine)
{
    prepareEngine(engine);
    engine.setInitialProperties({{QStringLiteral("consoleRoot"), QVariant::fromValue(d->root)}});
    // Motion is settled before the first binding reads it.
    d->theme = Theme::of(&engine);
    d->theme->setReducedMotion(d->options.reducedMotion);
    d->theme->setShaders(expectShaders());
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

    d->window->installEventFilter(new KeyFilter(d->root, d->window));
    // Minimised, unmapped or hidden with the application all count as hidden, not only a
    // window that is closed.
    auto *shown = new WindowVisibility(d->window, d->window);
    connect(shown, &WindowVisibility::shownChanged, d->root, &ConsoleRoot::setVisible);
    d->root->setVisible(shown->isShown());
    if (fleet::Fleet *fleet = d->consoleCore.fleet()) {
        connect(shown, &WindowVisibility::shownChanged, fleet, &fleet::Fleet::setVisible);
        connect(shown, &WindowVisibility::shownChanged, d->feed, [this](bool visible) {
            if (visible) // time-dependent texts catch up at once
                d->feed->tick();
        });
    }
    if (platform::ShellBridge *bridge = d->options.bridge) {
        d->stopCheckUpdates = bridge->listen(QStringLiteral("check-updates"), [root = d->root] {
            root->openDialog(QStringLiteral("updates"));
        });
    }
    d->root->start();
    if (d->consoleCore.fleet()) {
        // Links start once the first frame is on screen: with a large fleet, opening every link
        // and answering every handshake would otherwise stand between the user and the window.
        // A window that does not draw (started hidden) gets its links a moment later anyway.
        const auto startLinks = [this] {
            if (std::exchange(d->linksStarted, true))
                return;
            fleet::Fleet *fleet = d->consoleCore.fleet();
            if (fleet->connectAll())
                return;
            qCWarning(lcViews) << "no server links:" << fleet->identityError();
            security::IdentityProvider *ids = d->consoleCore.identities();
            if (!ids->isMissing())
                return;
            d->root->setIdentityProblem(fleet->identityError(), [ids, fleet]() -> QString {
                const auto made = ids->createNew();
                if (!made.ok())
                    return made.error();
                return fleet->connectAll() ? QString() : fleet->identityError();
            });
        };
        connect(d->window, &QQuickWindow::frameSwapped, this, startLinks,
                Qt::ConnectionType(Qt::QueuedConnection | Qt::SingleShotConnection));
        QTimer::singleShot(kLinkStartLatestMs, this, startLinks);
    }

    Q_EMIT windowCreated(d->window);
    QTimer::singleShot(0, this, [this] {
        const bool ready = d->feed ? d->feed->hasData() : true;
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

fleet::Fleet *ConsoleApp::fleet() const { return d->consoleCore.fleet(); }

core::ConsoleCore &ConsoleApp::consoleCore() const { return d->consoleCore; }

Theme *ConsoleApp::theme() const { return d->theme; }

} // namespace ph::views
