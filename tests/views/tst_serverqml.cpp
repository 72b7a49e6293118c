// Opens every tab of the server view in the console's window, offscreen, over a server fed by a
// real simulated agent's messages, at the three widths we design for, and fails on any QML
// warning. Set PH_SCREENSHOT_DIR to also save what the window shows.

#include "QuickTestSupport.h"
#include "ServerTestData.h"
#include "views/ConsoleApp.h"
#include "views/ConsoleRoot.h"
#include "views/server/AgentPanels.h"
#include "views/server/ChartHover.h"
#include "views/server/ServerTabs.h"
#include "views/server/ServerViewModel.h"
#include "views/server/ServicesViewModel.h"
#include "views/server/SystemViewModel.h"
#include "views/server/TimeChartItem.h"

#include <QDateTime>
#include <QDir>
#include <QQmlApplicationEngine>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTest>

using namespace ph;
using namespace ph::views;
using namespace quicktest;

namespace {

// The loaded tab: the item whose `model` is the frame's tab view model.
QQuickItem *tabItem(QQuickItem *root, const QObject *tab)
{
    // Searches depth first and tests a child before going into its descendants. The root passed in
    // is not tested itself.
    for (QQuickItem *child : root->childItems()) {
        // The tab must not be null, because an item without a "model" property also reads as null
        // here. Asking for a "frame" property as well rules out items that merely share the model.
        if (child->property("model").value<QObject *>() == tab && child->property("frame").isValid())
            return child;
        if (QQuickItem *found = tabItem(child, tab))
            return found;
    }
    // A null result is normal while the tab is still loading; callers poll with QTRY_VERIFY until
    // an item turns up.
    return nullptr;
}

} // namespace

// Both tests load the whole console, push a simulated server into its view by hand and then drive
// it through the view models and mouse events. Qt Test calls init() and cleanup() around each test
// function and each data row, so a warning is charged to the row that caused it.
class TestServerQml : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase() { quicktest::Warnings::install(); }
    void init() { quicktest::Warnings::clear(); }
    // A failure here fails the row that just ran, even when its own checks passed.
    void cleanup() { QVERIFY2(quicktest::Warnings::list().isEmpty(), qPrintable(quicktest::Warnings::joined())); }

    // Each row ties a width to a scenario and a link state. The offline row skips the hover checks
    // in the loop and just draws and saves its tabs.
    void everyTabAtEveryWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::addColumn<QString>("scenario");
        QTest::addColumn<bool>("online");
        QTest::newRow("1360") << 1360 << QStringLiteral("troubled-containers") << true;
        QTest::newRow("1000") << 1000 << QStringLiteral("disk-filling") << true;
        QTest::newRow("720 offline") << 720 << QStringLiteral("cpu-saturated") << false;
    }
    void everyTabAtEveryWidth()
    {
        QFETCH(int, width);
        QFETCH(QString, scenario);
        QFETCH(bool, online);
        const int64_t now = QDateTime::currentMSecsSinceEpoch();
        const fleet::LiveServer live = servertest::simServer(
            scenario, now, 7, online ? fleet::ConnectionState::Online : fleet::ConnectionState::Offline);

        ConsoleOptions options;
        options.reducedMotion = true;
        ConsoleApp app(options);
        // Declared after the app and so destroyed before it, which keeps the app alive while the
        // engine tears down the loaded QML.
        QQmlApplicationEngine engine;
        QVERIFY(app.load(engine));
        QQuickWindow *window = app.window();
        window->resize(width, 860);
        window->show();
        // Grabbing and mouse events need a window that is really shown, so nothing goes on before
        // it is exposed.
        QVERIFY(QTest::qWaitForWindowExposed(window));

        ConsoleRoot *root = app.root();
        ServerViewModel *view = root->serverView();
        // The root learns the server's id before the route names it. The live values then go
        // straight to the view, as no agent is connected in this test.
        root->setServers({live.server->id}, {live.server->name});
        root->goTo(QStringLiteral("#/s/%1/overview").arg(live.server->id));
        view->setServer(live, std::make_shared<const insights::InsightList>());
        QTRY_VERIFY(view->isMounted());
        // The limit includes 900: of the three rows just 720 is narrow, while 1000 and 1360 are
        // wide.
        QCOMPARE(view->isNarrow(), width <= 900);

        // Walks the table itself, so a tab added there is opened here without a change to the
        // test.
        for (const ServerTabInfo &info : serverTabTable()) {
            view->changeTab(QLatin1String(info.id));
            QCOMPARE(root->tab(), QLatin1String(info.id));
            QTRY_VERIFY(tabItem(window->contentItem(), view->tab()) != nullptr);
            // Grabbing renders the window, so warnings raised while drawing arrive before
            // cleanup() looks for them.
            QVERIFY(!window->grabWindow().isNull());
            if (info.tab == ServerTab::Metrics && online) {
                // Hover a chart: every chart shows the line, only this one the read-out.
                QTRY_VERIFY(itemsOf<TimeChartItem>(window->contentItem()).size() == 6);
                const auto charts = itemsOf<TimeChartItem>(window->contentItem());
                QQuickItem *first = charts.first();
                // Mapped to scene coordinates because the mouse event is sent to the window, not
                // to the chart.
                const QPointF at = first->mapToScene(QPointF(first->width() * 0.8, first->height() / 2));
                QTest::mouseMove(window, at.toPoint());
                QTRY_VERIFY(view->hover()->isActive());
                QTRY_VERIFY(charts.first()->readoutShown());
                int lines = 0, readouts = 0;
                // Adds up booleans. A negative hoverStep() means that the chart shows no line.
                for (TimeChartItem *c : charts) {
                    lines += c->hoverStep() >= 0;
                    readouts += c->readoutShown();
                }
                QCOMPARE(lines, 6);
                QCOMPARE(readouts, 1);
                saveShot(window, QStringLiteral("server-metrics-%1").arg(width));
                // Moves the pointer off the charts to the lower left corner, so the hover ends
                // before the next tab opens.
                QTest::mouseMove(window, QPoint(5, window->height() - 5));
                QTRY_VERIFY(!view->hover()->isActive());
            } else {
                saveShot(window, QStringLiteral("server-%1-%2").arg(QLatin1String(info.id)).arg(width));
            }
        }
        // Stepping with one server keeps it; leaving the route unmounts.
        root->step(1);
        QCOMPARE(root->serverId(), live.server->id);
        root->backToFleet();
        // Polled, since unmounting need not be finished when backToFleet() returns.
        QTRY_VERIFY(!view->isMounted());
    }

    // The states a user stops at: a stop waiting for its confirmation, a threshold error and a
    // revoke confirmation in the system tab. They draw without warnings (and make screenshots).
    void confirmationsAndErrorsDraw()
    {
        const int64_t now = QDateTime::currentMSecsSinceEpoch();
        const fleet::LiveServer live = servertest::simServer(QStringLiteral("troubled-containers"), now, 7);
        ConsoleOptions options;
        options.reducedMotion = true;
        ConsoleApp app(options);
        QQmlApplicationEngine engine;
        QVERIFY(app.load(engine));
        QQuickWindow *window = app.window();
        window->resize(1360, 860);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        ConsoleRoot *root = app.root();
        ServerViewModel *view = root->serverView();
        root->setServers({live.server->id}, {live.server->name});
        root->goTo(QStringLiteral("#/s/%1/services").arg(live.server->id));
        view->setServer(live, std::make_shared<const insights::InsightList>());
        QTRY_VERIFY(view->isMounted());

        auto *services = qobject_cast<ServicesViewModel *>(view->tab());
        QVERIFY(services);
        QString stoppable;
        // Takes the first unit that offers "stop", whichever the scenario produced. The key is
        // kept rather than the row number, and the row is looked up again after act().
        for (int i = 0; i < services->units()->count() && stoppable.isEmpty(); ++i)
            for (const QVariant &a : services->units()->value(i, "actions").toList())
                if (a.toMap().value(QStringLiteral("action")).toString() == QStringLiteral("stop"))
                    stoppable = services->units()->row(i).key;
        QVERIFY(!stoppable.isEmpty());
        // The first request does not go through by itself: it puts a confirmation text on the row,
        // which is checked next.
        services->act(stoppable, QStringLiteral("stop"));
        QVERIFY(!services->units()->value(services->units()->indexOf(stoppable), "confirmText").toString().isEmpty());
        QTRY_VERIFY(tabItem(window->contentItem(), services) != nullptr);
        saveShot(window, QStringLiteral("server-services-confirm"));

        view->changeTab(QStringLiteral("system"));
        auto *system = qobject_cast<SystemViewModel *>(view->tab());
        QVERIFY(system);
        AgentPanels *panels = system->panels();
        QVERIFY(panels->hasAlertsForm());
        // An equal value is already an error, as critical has to lie strictly above the warning.
        panels->setField(4, panels->fieldTexts().at(3)); // critical at the warning value
        QCOMPARE(panels->fieldErrors().at(4), QStringLiteral("Above the warning"));
        // Devices are addressed by key, and those whose control is something other than "revoke"
        // are passed over.
        for (int i = 0; i < panels->devices()->count(); ++i)
            if (panels->devices()->value(i, "control").toString() == QStringLiteral("revoke"))
                panels->openRevoke(panels->devices()->row(i).key);
        window->resize(1360, 1700); // the lower panels, without scrolling
        QTRY_VERIFY(tabItem(window->contentItem(), system) != nullptr);
        saveShot(window, QStringLiteral("server-system-panels"));
    }
};

QTEST_MAIN(TestServerQml)
#include "tst_serverqml.moc"
