#include "views/ConsoleApp.h"

#include "fleet/Timers.h"
#include "views/ConsoleRoot.h"
#include "views/FleetViewModel.h"
#include "views/Theme.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLoggingCategory>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QTimer>

// The module's C++ types register themselves when this is linked in; naming it keeps the linker
// from dropping that part of the static library.
void qml_register_types_Pulseharbor_Views();

Q_LOGGING_CATEGORY(lcViews, "pulseharbor.views")

namespace ph::views {

namespace {

const QUrl kMainUrl(QStringLiteral("qrc:/qt/qml/Pulseharbor/Views/qml/Main.qml"));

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
    FleetViewModel *fleetView = nullptr;
    ConsoleRoot *root = nullptr;
    QQuickWindow *window = nullptr;
    bool dataAnnounced = false;

    explicit Private(ConsoleOptions o) : options(std::move(o)), timers(options.clock) {}
};

ConsoleApp::ConsoleApp(ConsoleOptions options, QObject *parent)
    : QObject(parent), d(std::make_unique<Private>(std::move(options)))
{
    volatile auto keep = &qml_register_types_Pulseharbor_Views;
    (void)keep;

    d->fleetView = new FleetViewModel(this);
    d->fleetView->stage()->setReducedMotion(d->options.reducedMotion);
    ConsoleRoot::Options ro;
    ro.shellMode = d->options.bridge != nullptr;
    ro.titleBarOverlay = d->options.titleBarOverlay;
    ro.reducedMotion = d->options.reducedMotion;
    ro.fragment = fragmentOf(d->options.startRoute);
    ro.timers = &d->timers;
    d->root = new ConsoleRoot(ro, d->fleetView, this);
}

ConsoleApp::~ConsoleApp() = default;

bool ConsoleApp::load(QQmlApplicationEngine &engine)
{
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
        connect(d->window, &QQuickWindow::sceneGraphInitialized, theme, [this, theme] {
            const auto *ri = d->window->rendererInterface();
            theme->setEffects(ri && ri->graphicsApi() != QSGRendererInterface::Software);
        }, Qt::QueuedConnection);
    }

    d->window->installEventFilter(new KeyFilter(d->root, d->window));
    connect(d->window, &QWindow::visibleChanged, d->root, &ConsoleRoot::setVisible);
    d->root->setVisible(d->window->isVisible());
    d->root->start();

    Q_EMIT windowCreated(d->window);
    QTimer::singleShot(0, this, [this] {
        if (!d->dataAnnounced && d->fleetView->isEmpty()) {
            d->dataAnnounced = true;
            Q_EMIT fleetHasData();
        }
    });
    return true;
}

QQuickWindow *ConsoleApp::window() const { return d->window; }

ConsoleRoot *ConsoleApp::root() const { return d->root; }

int ConsoleApp::cardCount() const { return d->fleetView->cards()->count(); }

} // namespace ph::views
