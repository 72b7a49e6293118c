// Loads the console's window with a small fleet and every shared control, offscreen, and fails
// on any QML warning. Set PH_SCREENSHOT_DIR to also save what the window shows on each lens.

#include "ManualTimers.h"
#include "QuickTestSupport.h"
#include "ViewsTestData.h"
#include "fleet/Addresses.h"
#include "security/Pairing.h"
#include "views/AddServerModel.h"
#include "views/ConsoleApp.h"
#include "views/ConsoleRoot.h"
#include "views/FleetViewModel.h"
#include "views/Geometry.h"
#include "views/InviteModel.h"
#include "views/JoinModel.h"
#include "views/PaletteModel.h"
#include "views/SidePanels.h"
#include "views/SparkItem.h"
#include "views/StageController.h"
#include "views/Theme.h"

#include "fleet/DeviceStore.h"
#include "fleet/SavedServers.h"
#include "security/IdentityProvider.h"

#include <QDir>

#include <QImage>
#include <QNetworkAccessManager>
#include <QNetworkRequest>
#include <QQmlApplicationEngine>
#include <QQmlComponent>
#include <QQmlNetworkAccessManagerFactory>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <algorithm>
#include <cmath>

using namespace ph;
using namespace ph::views;
using namespace quicktest;
using namespace viewstest;

namespace {

// True when the image holds more than the background colour.
bool drawsSomething(const QImage &image)
{
    // The top-left pixel stands for the background, so a picture counts as drawn only by what
    // differs from that corner. An empty image has no rows to visit and ends as false.
    const QRgb background = image.pixel(0, 0);
    // Sampling every fourth pixel both ways keeps this quick: a 1360 by 860 image gives 340 x 215
    // = 73,100 samples. At least 101 must differ, so a few stray pixels do not pass for content.
    int differing = 0;
    for (int y = 0; y < image.height(); y += 4)
        for (int x = 0; x < image.width(); x += 4)
            differing += image.pixel(x, y) != background ? 1 : 0;
    return differing > 100;
}

// Looks the cards up afresh on each call. Cards come and go with the view, so a list kept across
// event processing may hold items that are gone.
QList<QQuickItem *> cardsNow(QQuickWindow *window)
{
    return itemsOfType(window->contentItem(), "ServerCard");
}

// Whether an open dialog's sheet is on screen in full (it loads and fades in).
bool sheetShown(QQuickWindow *window)
{
    // Begin and end must come from this one named list. With no sheet loaded yet the list is empty
    // and the answer is false, so a retrying check simply keeps waiting.
    const QList<QQuickItem *> sheets = itemsOfType(window->contentItem(), "DialogSheet");
    return std::any_of(sheets.begin(), sheets.end(), [](const QQuickItem *sheet) {
        // An item's opacity is its own value and does not take in its parents' fading, so the walk
        // goes up to the root. A sheet at 1 inside a dialog at 0.5 is still fading and does not
        // count.
        for (const QQuickItem *i = sheet; i; i = i->parentItem())
            if (!i->isVisible() || i->opacity() < 1)
                return false;
        return true;
    });
}

// Matches the whole text exactly, and the text as it was set, so markup compares with its tags. It
// looks at neither visibility nor text format; callers that care check those themselves.
QList<QQuickItem *> textsShowing(QQuickWindow *window, const QString &text)
{
    QList<QQuickItem *> out;
    for (QQuickItem *item : itemsOfType(window->contentItem(), "QQuickText"))
        if (item->property("text").toString() == text)
            out.append(item);
    return out;
}

// Every network manager the QML engine makes records what it is asked to fetch.
struct RecordingNetwork final : QQmlNetworkAccessManagerFactory {
    struct Manager final : QNetworkAccessManager {
        explicit Manager(RecordingNetwork *recorder, QObject *parent) : QNetworkAccessManager(parent), owner(recorder)
        {
        }
        // The various get, head and post calls all come through this one virtual, so overriding it
        // sees each request. The URL is noted first and the request then goes ahead as usual, so
        // recording does not change what QML gets back.
        QNetworkReply *createRequest(Operation op, const QNetworkRequest &request, QIODevice *data) override
        {
            owner->requested.append(request.url());
            return QNetworkAccessManager::createRequest(op, request, data);
        }
        RecordingNetwork *owner;
    };
    QNetworkAccessManager *create(QObject *parent) override { return new Manager(this, parent); }
    QList<QUrl> requested; // only ever touched on the main thread in these tests
};

} // namespace

class TestQmlSmoke : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void initTestCase()
    {
        // Lets a signal spy store a window pointer that arrives as a signal argument.
        qRegisterMetaType<QQuickWindow *>();
        quicktest::Warnings::install();
    }
    // A warning left from one test must not fail the next.
    void init() { quicktest::Warnings::clear(); }
    // Runs after the test's locals are destroyed, so warnings raised while the engine and window
    // are torn down count too. The joined texts become the failure message.
    void cleanup() { QVERIFY2(quicktest::Warnings::list().isEmpty(), qPrintable(quicktest::Warnings::joined())); }

    void fleetView()
    {
        ConsoleOptions options;
        options.reducedMotion = true; // no animation to wait for
        ConsoleApp app(options);
        QQmlApplicationEngine engine;
        QSignalSpy created(&app, &ConsoleApp::windowCreated);
        QVERIFY(app.load(engine));
        QCOMPARE(created.count(), 1);
        QQuickWindow *window = app.window();
        QVERIFY(window);
        QCOMPARE(window->color(), QColor(0x0b, 0x0b, 0x0d));
        window->resize(1360, 860);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        FleetViewModel *fleet = app.root()->fleet();
        fleet->setEntries(demoFleet(12));
        QCOMPARE(app.cardCount(), 12);
        QTRY_COMPARE(itemsOfType(window->contentItem(), "ServerCard").size(), 12);
        // Every card near the screen draws itself (a little at a time).
        // One list per check: begin and end must come from the same list.
        const auto everyCardReady = [window] {
            const QList<QQuickItem *> cards = cardsNow(window);
            return std::all_of(cards.begin(), cards.end(), [](QQuickItem *c) {
                return !c->property("inView").toBool() || c->property("ready").toBool();
            });
        };
        QTRY_VERIFY(everyCardReady());
        // Where the renderer draws geometry, each drawn card's sparkline is one node of its
        // card's runs; without, the shapes draw it.
        for (QQuickItem *c : cardsNow(window)) {
            const QList<SparkItem *> sparks = itemsOf<SparkItem>(c);
            if (!c->property("ready").toBool() || !c->property("inView").toBool())
                continue;
            QCOMPARE(sparks.size(), 1);
            QCOMPARE(sparks.first()->runs().isEmpty(), !app.theme()->shaders());
        }

        for (int lens = 0; lens < 6; ++lens) {
            app.root()->setLens(lens);
            if (!qEnvironmentVariableIsEmpty("PH_SCREENSHOT_DIR"))
                QTest::qWait(100); // let the lens switch's highlight land for the picture
            const QImage shot = window->grabWindow();
            QVERIFY(drawsSomething(shot));
            saveShot(window, QStringLiteral("fleet-lens-%1").arg(lens + 1));
        }

        // Close up: the stage at its largest, about the first card.
        if (!qEnvironmentVariableIsEmpty("PH_SCREENSHOT_DIR")) {
            app.root()->setLens(0);
            StageController *stage = fleet->stage();
            const StageTransform before = stage->transform();
            stage->wheel(QPointF(0, 1200), QPointF(), QPointF(stage->x() + 60, stage->y() + 60), true);
            QTest::qWait(100);
            saveShot(window, QStringLiteral("fleet-closeup"));
            stage->fit();
            QTRY_COMPARE(stage->transform(), before);
        }

        // Hovering a card dims the others; clicking it opens the server.
        const QList<QQuickItem *> cards = itemsOfType(window->contentItem(), "ServerCard");
        QQuickItem *card = nullptr;
        for (QQuickItem *c : cards)
            if (c->property("serverId").toString() == QStringLiteral("srv0000"))
                card = c;
        QVERIFY(card);
        const QPoint centre = card->mapToScene(QPointF(116, 100)).toPoint();
        QTest::mouseMove(window, centre);
        QTRY_COMPARE(fleet->hoveredId(), QStringLiteral("srv0000"));
        if (!qEnvironmentVariableIsEmpty("PH_SCREENSHOT_DIR"))
            QTest::qWait(300); // the other cards fade to 35 %
        saveShot(window, QStringLiteral("fleet-hover"));
        app.root()->setServers({QStringLiteral("srv0000")}, {QStringLiteral("host-0")});
        QTest::mouseClick(window, Qt::LeftButton, {}, centre);
        QTRY_COMPARE(app.root()->shownView(), QStringLiteral("server"));
        QCOMPARE(app.root()->serverId(), QStringLiteral("srv0000"));
        QTest::keyClick(window, Qt::Key_Escape);
        QTRY_COMPARE(app.root()->shownView(), QStringLiteral("fleet"));

        // Keys reach the root through the window.
        QTest::keyClick(window, Qt::Key_4);
        QCOMPARE(app.root()->lens(), 3);
        QTest::keyClick(window, Qt::Key_K, Qt::ControlModifier);
        QCOMPARE(app.root()->dialog(), QStringLiteral("search"));
        QTRY_VERIFY(!itemsOfType(window->contentItem(), "DialogSheet").isEmpty());
        saveShot(window, QStringLiteral("dialog"));
        QTest::keyClick(window, Qt::Key_Escape);
        QCOMPARE(app.root()->dialog(), QString());
    }

    // Every dialog, the palette and both side panels at the three widths, with no QML warning.
    void dialogsPaletteAndPanels()
    {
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
        root->fleet()->setEntries(demoFleet(8));
        std::vector<PanelServer> panels;
        for (int i = 0; i < 8; ++i) {
            PanelServer p;
            // The number is padded to four digits, so 3 gives srv0003, the same form as the
            // fleet's card ids.
            p.id = QStringLiteral("srv%1").arg(i, 4, 10, QLatin1Char('0'));
            p.name = QStringLiteral("host-%1").arg(i);
            p.group = i < 4 ? QStringLiteral("Production") : QStringLiteral("Lab");
            // Server 3 is the one without a connection: no sample, no metrics and a critical
            // status below. The other seven are healthy, so the panels show both kinds.
            p.online = p.hasSample = p.hasMetrics = i != 3;
            p.cpu = 10 + i;
            p.statusText = i == 3 ? QStringLiteral("Offline") : QStringLiteral("Healthy");
            p.statusTone = i == 3 ? QStringLiteral("critical") : QStringLiteral("muted");
            p.logErrors = i == 2 ? 40 : 0;
            p.mostly = QStringLiteral("mostly nginx");
            // The stamps differ by one per server, so no two of these entries share a time.
            p.newest = {{1'765'000'000'000LL + i, i, QStringLiteral("Service restarted")}};
            p.canInvite = true;
            panels.push_back(p);
        }
        ph::insights::Insight finding;
        finding.id = QStringLiteral("srv0001:disk");
        finding.serverId = QStringLiteral("srv0001");
        finding.severity = ph::insights::Severity::Warn;
        finding.tab = QStringLiteral("storage");
        finding.title = QStringLiteral("Disk <b>almost</b> full");
        // The panels take the servers together with a list of insight lists; here a single shared
        // list holds the one finding, which points at its server by id.
        root->panels()->set(panels,
                            {std::make_shared<const ph::insights::InsightList>(ph::insights::InsightList{finding})});

        for (const int width : {720, 1000, 1360}) {
            window->resize(width, 860);
            // A resize takes effect later, and the two flags below follow the panels' width.
            // Reading them before the new width has arrived would test the previous one.
            QTRY_COMPARE(root->panels()->windowWidth(), double(width));
            // The widths fall on each side of both limits: 720 shows neither panel, 1000 only the
            // summary, and 1360 both.
            QCOMPARE(root->panels()->showList(), width >= 1240);
            QCOMPARE(root->panels()->showSummary(), width >= 900);
            for (const char *dialog : {"add", "invite", "join", "search", "updates"}) {
                root->openDialog(QString::fromLatin1(dialog));
                QTRY_VERIFY(!itemsOfType(window->contentItem(), "DialogSheet").isEmpty());
                // The letters go to the window and not to a field, so they reach the query only if
                // the search field has taken the keyboard focus by itself.
                if (QByteArray(dialog) == "search")
                    for (const char c : {'l', 'e', 'n', 's'})
                        QTest::keyClick(window, c);
                // One pass through the event loop lets the typed text and the new sheet settle
                // before the picture is taken.
                QTest::qWait(1);
                QVERIFY(drawsSomething(window->grabWindow()));
                root->closeDialog();
            }
        }
        // The word was typed once per width, three times in all, yet the query holds it once: each
        // opening starts with an empty query. The updates dialog came after the last search, so
        // closing a dialog leaves the query as it was.
        QCOMPARE(root->palette()->query(), QStringLiteral("lens"));
        // An invite that opens from a link; a pairing link with every field.
        root->setFragment(QStringLiteral("#/invite?d=W3siYWRkcmVzcyI6IngifV0"));
        QCOMPARE(root->dialog(), QStringLiteral("join"));
        // The join dialog is still open here, so this also shows that a new fragment replaces an
        // open dialog.
        root->setFragment(QStringLiteral("#/pair?address=10.0.0.5&code=a-b-c-d-e-f&group=Lab"));
        QCOMPARE(root->dialog(), QStringLiteral("add"));
        // Gives the dialog time to load with its fields filled in, so that a warning from it is
        // raised within this test.
        QTest::qWait(50);
        root->closeDialog();
    }

    // The dialogs in the states worth a look: add-server in tls mode with an error, an invite with
    // its link and countdown, a join with a failed row, the palette with a query.
    void dialogStates()
    {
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
        root->fleet()->setEntries(demoFleet(8));

        // Three servers that can invite, one offline; codes arrive as the agents would send them.
        ManualTimers timers;
        // The services below hold this list by reference: requestCode writes codes into it, and
        // the fleet function hands out what it holds at that moment.
        std::vector<fleet::LiveServer> list;
        const QStringList names{QStringLiteral("web-1"), QStringLiteral("web-2"), QStringLiteral("db-1"),
                                QStringLiteral("backup")};
        for (int i = 0; i < names.size(); ++i) {
            // A key of 43 equal letters, one letter per server. The first is all 'a' and its
            // address ends in 11, which the invite built further down repeats, so that its first
            // entry is web-1 itself.
            const QString key(43, QLatin1Char(char('a' + i)));
            fleet::LiveServer live = fleet::LiveServer::create(
                {fleet::serverIdForKey(key), names[i], QStringLiteral("100.64.0.%1:7655").arg(11 + i), key,
                 i < 2 ? QStringLiteral("Production") : QStringLiteral("Data"), 0});
            live.state = i == 3 ? fleet::ConnectionState::Offline : fleet::ConnectionState::Online;
            auto host = std::make_shared<protocol::HostInfo>();
            host->capabilities = std::vector<std::string>{"devices", "update"};
            host->agentVersion = i == 1 ? "1.5.0" : "1.4.0";
            live.host = host;
            // The updates dialog's rows: two offers this device may start, one it may not.
            auto update = std::make_shared<protocol::AgentUpdateMessage>();
            // Taken from the host so the two cannot disagree. Only web-2 is already at the latest
            // version; web-1 and backup have an offer that is ready, and db-1 has one that is
            // disabled.
            update->current = host->agentVersion;
            update->latest = "1.5.0";
            update->trigger = i == 2 ? "disabled" : "ready";
            live.update = update;
            list.push_back(live);
        }
        QTemporaryDir profile;
        security::IdentityProvider identities(profile.path());
        QNetworkAccessManager network;
        security::PairingService pairing(&network);
        DialogServices services;
        services.pairing.pairing = &pairing;
        services.pairing.identity = [&] { return identities.obtain(); };
        // Each call copies the list as it is now into a new snapshot. A code that requestCode has
        // stored is therefore seen on the next call, while a snapshot taken earlier keeps its old
        // contents.
        services.pairing.fleet = [&] { return std::make_shared<const std::vector<fleet::LiveServer>>(list); };
        // Accepts each server without storing it, so the runs at the three widths start from the
        // same fleet.
        services.pairing.addServer = [](const fleet::SavedServer &) { return Status(Ok{}); };
        // This copies the function object, so it has to come after the pairing one is set; copied
        // earlier it would be empty.
        services.invite.fleet = services.pairing.fleet;
        services.updates.fleet = services.pairing.fleet;
        // Time in the invite dialog moves only when the test advances it, so the countdown is the
        // same on each run.
        services.invite.timers = &timers;
        // Plays the agent and answers at once. The id returned is the one written into the code,
        // so that an answer can be matched to its request. For an unknown server the id is still
        // returned, but no code arrives.
        services.invite.requestCode = [&](const QString &id, const std::string &) {
            for (fleet::LiveServer &live : list)
                if (live.server->id == id) {
                    auto access = std::make_shared<fleet::ServerAccess>();
                    auto code = std::make_shared<protocol::PairCodeMessage>();
                    code->id = "i-" + id.toStdString();
                    code->code = "able-acid-aged-also-area-army";
                    // The server's index comes from its place in the list and makes each code run
                    // out 30'000 before the one above it: web-1 gets 600'000, web-2 570'000 and
                    // db-1 540'000. The start is the clock's current time, so codes made at a
                    // later width are fresh again.
                    code->expires = timers.now() + 600'000 - 30'000 * qsizetype(&live - list.data());
                    access->code = code;
                    live.access = access;
                }
            return "i-" + id.toStdString();
        };
        services.groups = [] { return QStringList{QStringLiteral("Production"), QStringLiteral("Data")}; };
        services.palette = [&](const QString &, bool *) {
            PaletteInputs in;
            for (const fleet::LiveServer &live : list)
                in.servers.push_back({live.server->id,
                                      live.server->name,
                                      live.server->group,
                                      {live.server->address.section(QLatin1Char(':'), 0, 0)}});
            in.insights.push_back({QStringLiteral("nginx.service failed"), list[1].server->id, list[1].server->name,
                                   QStringLiteral("services")});
            in.canInvite = true;
            in.shellMode = true;
            return in;
        };
        root->setDialogServices(services);

        // An address nobody listens on, for the join's failed row.
        QTcpServer closed;
        QVERIFY(closed.listen(QHostAddress::LocalHost));
        // The system picks a free port while listening, and the port reads as 0 once the server is
        // closed, so it is taken in between. Connecting to it afterwards is refused at once and
        // does not wait for a timeout.
        const quint16 closedPort = closed.serverPort();
        closed.close();
        // Two entries: web-1, with the key and address it has in the fleet, and an unknown server
        // on the closed port, which is the one that fails.
        const QString invite = security::encodeInvite(
            {{"100.64.0.11:7655", std::string(43, 'a'), "web-1", "Production", "able-acid-aged-also-area-army"},
             {QStringLiteral("ws://127.0.0.1:%1").arg(closedPort).toStdString(), std::string(43, 'q'), "mail-1", "Edge",
              "bean-bell-bird-blue-boat-bold"}});

        for (const int width : {720, 1000, 1360}) {
            window->resize(width, 860);
            QTRY_COMPARE(root->panels()->windowWidth(), double(width));
            const QString suffix = QStringLiteral("-%1").arg(width);

            root->openDialog(QStringLiteral("add"));
            // The model belongs to whichever dialog is open, so it is asked for after opening. The
            // cast gives null if another dialog came up, and the next check stops there.
            auto *add = qobject_cast<AddServerModel *>(root->dialogModel());
            QVERIFY(add);
            add->setMode(QStringLiteral("tls"));
            // The port is above 65535, the highest there is, so submit() can turn the address down
            // by itself. That is why the dialog is not busy right afterwards and the error is
            // already set.
            add->setAddress(QStringLiteral("web-1.example.com:76555"));
            add->setCode(QStringLiteral("able acid aged also area army"));
            add->submit();
            QCOMPARE(add->isBusy(), false);
            QVERIFY(!add->error().isEmpty());
            // Waits for the sheet at full opacity; a picture taken during the fade would differ
            // from run to run.
            QTRY_VERIFY(sheetShown(window));
            QVERIFY(drawsSomething(window->grabWindow()));
            saveShot(window, QStringLiteral("add-server-tls-error") + suffix);
            root->closeDialog();

            root->openDialog(QStringLiteral("invite"));
            auto *inv = qobject_cast<InviteModel *>(root->dialogModel());
            QVERIFY(inv);
            QVERIFY(inv->canCreate());
            inv->create();
            // Of the three codes db-1's is the earliest at 540'000, so 521'000 remain after this
            // step. The checks below need no retry, as all waiting in the dialog runs on the
            // manual clock.
            timers.advance(19'000); // the countdown runs from the earliest code
            QCOMPARE(inv->step(), QStringLiteral("ready"));
            QVERIFY(inv->link().startsWith(QStringLiteral("#/invite?d=")));
            QTRY_VERIFY(sheetShown(window));
            QVERIFY(drawsSomething(window->grabWindow()));
            saveShot(window, QStringLiteral("invite-link") + suffix);
            root->closeDialog();

            // The same fragment is set again at each width, and each time it has to open the join
            // dialog anew.
            root->setFragment(QStringLiteral("#/invite?d=") + invite);
            auto *join = qobject_cast<JoinModel *>(root->dialogModel());
            QVERIFY(join);
            QVERIFY(!join->isDamaged());
            join->add();
            // Joining uses real sockets, not the manual clock, so it gets a longer limit than the
            // usual five seconds.
            QTRY_VERIFY_WITH_TIMEOUT(!join->isBusy(), 20000);
            QCOMPARE(join->actionText(), QStringLiteral("Try the failed ones again"));
            QTRY_VERIFY(sheetShown(window));
            QVERIFY(drawsSomething(window->grabWindow()));
            saveShot(window, QStringLiteral("join-failed") + suffix);
            root->closeDialog();

            root->openDialog(QStringLiteral("updates"));
            auto *updates = qobject_cast<UpdatesDialogModel *>(root->dialogModel());
            QVERIFY(updates);
            // All four servers have a row, including the one that is offline and the one already
            // up to date.
            QCOMPARE(qobject_cast<const RowsModel *>(updates->agents())->count(), int(list.size()));
            QTRY_VERIFY(sheetShown(window));
            QVERIFY(drawsSomething(window->grabWindow()));
            saveShot(window, QStringLiteral("updates") + suffix);
            root->closeDialog();

            root->openDialog(QStringLiteral("search"));
            QTRY_VERIFY(sheetShown(window));
            // Set only after the dialog has opened, because opening starts with an empty query.
            // The word is part of two server names, web-1 and web-2.
            root->palette()->setQuery(QStringLiteral("web"));
            QTest::qWait(1);
            QVERIFY(drawsSomething(window->grabWindow()));
            saveShot(window, QStringLiteral("palette-query") + suffix);
            root->closeDialog();
        }
    }

    void emptyFleet()
    {
        ConsoleOptions options;
        options.reducedMotion = true;
        ConsoleApp app(options);
        QQmlApplicationEngine engine;
        // Connected before load() so that a signal sent early is not missed.
        QSignalSpy hasData(&app, &ConsoleApp::fleetHasData);
        QVERIFY(app.load(engine));
        QQuickWindow *window = app.window();
        window->resize(1360, 860);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        // A fleet with no servers still reports that its data has arrived, and reports it once.
        // The checks below then look at the finished empty view, not at one still loading.
        QTRY_COMPARE(hasData.count(), 1);
        QCOMPARE(app.cardCount(), 0);
        QVERIFY(drawsSomething(window->grabWindow()));
        saveShot(window, QStringLiteral("fleet-empty"));
        // No lens switch or hint without servers.
        QVERIFY(!app.root()->fleet()->showHint());
    }

    void agentTextStaysText()
    {
        // Names and texts from an agent that look like markup: shown as typed, fetching nothing.
        const QString image = QStringLiteral("<img src=\"http://127.0.0.1:1/x.png\">");
        const QString styled = QStringLiteral("<b>bold</b><a href=\"http://127.0.0.1:1/\">link</a>");
        ConsoleOptions options;
        options.reducedMotion = true;
        ConsoleApp app(options);
        QQmlApplicationEngine engine;
        RecordingNetwork network;
        // Has to be set before anything is loaded: the engine creates its network manager when
        // first needed and would not go back to replace it.
        engine.setNetworkAccessManagerFactory(&network);
        QVERIFY(app.load(engine));
        QQuickWindow *window = app.window();
        window->resize(1360, 860);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));

        ConsoleRoot *root = app.root();
        std::vector<FleetEntry> entries = demoFleet(4);
        entries[0].card.name = image;
        entries[0].card.platform = styled;
        entries[1].card.bottomSeverity = QStringLiteral("warn");
        // With more text behind it, this one is not found by the exact search below; what covers
        // it is the check that nothing was fetched.
        entries[1].card.bottomText = image + QStringLiteral(" failed");
        entries[2].group = image;
        root->fleet()->setEntries(entries);
        PanelServer p;
        // The panel's server has the id of the first card, so the name is shown both on the card
        // and in the panels.
        p.id = entries[0].card.id;
        p.name = image;
        p.group = QStringLiteral("Production");
        p.online = p.hasSample = true;
        p.statusText = QStringLiteral("Healthy");
        p.statusTone = QStringLiteral("muted");
        p.mostly = image;
        p.newest = {{1'765'000'000'000LL, 1, image}};
        ph::insights::Insight finding;
        finding.id = p.id + QStringLiteral(":svc");
        finding.serverId = p.id;
        finding.severity = ph::insights::Severity::Warn;
        finding.tab = QStringLiteral("services");
        finding.title = image;
        root->panels()->set({p},
                            {std::make_shared<const ph::insights::InsightList>(ph::insights::InsightList{finding})});
        // These waits also give the format check below its meaning, as a loop over no texts would
        // pass without looking at anything.
        QTRY_VERIFY(!textsShowing(window, image).isEmpty());
        QTRY_VERIFY(!textsShowing(window, styled).isEmpty());
        // The palette lists servers by name as well.
        root->openDialog(QStringLiteral("search"));
        QTRY_VERIFY(!itemsOfType(window->contentItem(), "DialogSheet").isEmpty());
        // The letter is part of the image text, so the server with that name stays among the
        // results and its name is drawn there too.
        QTest::keyClick(window, 'i');
        QTest::qWait(50);
        (void)window->grabWindow(); // every text laid out and drawn
        for (QQuickItem *text : textsShowing(window, image) + textsShowing(window, styled))
            QCOMPARE(text->property("textFormat").toInt(), 0); // Text.PlainText
        // A fetch may start a little after the text is laid out, so late ones get time to be
        // recorded.
        QTest::qWait(100);
        // The list is normally empty, and value(0) then gives an empty URL where first() would not
        // be allowed.
        QVERIFY2(network.requested.isEmpty(), qPrintable(network.requested.value(0).toString()));
        root->closeDialog();
    }

    // Opening on a large saved fleet makes what is in sight: the server list's rows on screen (a
    // list made before it has a height would make one per server), and no tooltip until one is
    // wanted.
    void largeFleetMakesWhatIsInSight()
    {
        QTemporaryDir profile;
        QVERIFY(ph::security::IdentityProvider(profile.path()).obtain().ok());
        QList<ph::fleet::SavedServer> servers;
        for (int i = 0; i < 400; ++i) {
            const QString key = QStringLiteral("%1").arg(i, 4, 10, QLatin1Char('0')) + QString(39, QLatin1Char('A'));
            servers.push_back({ph::fleet::serverIdForKey(key), QStringLiteral("web-%1").arg(i),
                               QStringLiteral("ws://192.0.2.1:1"), key, ph::fleet::kDefaultGroup, 0});
        }
        {
            ph::fleet::DeviceStore store(profile.path());
            QVERIFY(ph::fleet::SavedServers(store).write(servers).ok());
        }
        ConsoleOptions options;
        options.profileDir = profile.path();
        options.reducedMotion = true;
        ConsoleApp app(options);
        QQmlApplicationEngine engine;
        QVERIFY(app.load(engine));
        QQuickWindow *window = app.window();
        QCOMPARE(app.cardCount(), 400);
        // Rows a list view over `model` holds now; -1 while no list view shows it.
        const auto rowsOf = [&](const QAbstractItemModel *model) {
            for (QQuickItem *list : itemsOfType(window->contentItem(), "RowsView"))
                if (list->property("model").value<QObject *>() == model)
                    return int(list->property("contentItem").value<QQuickItem *>()->childItems().size());
            return -1;
        };
        const auto serverRows = [&] { return rowsOf(app.root()->panels()->servers()); };
        QVERIFY2(serverRows() < 40, qPrintable(QString::number(serverRows()))); // as the window was made
        window->resize(1360, 860);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QTRY_VERIFY(serverRows() > 10);
        QVERIFY2(serverRows() < 40, qPrintable(QString::number(serverRows())));
        const auto cardTips = [&] {
            int n = 0;
            for (QQuickItem *c : cardsNow(window))
                n += int(itemsOfType(c, "ToolTipLite").size());
            return n;
        };
        QCOMPARE(cardTips(), 0);

        // The cards out of view are made after the first frame, and then every card is there,
        // in the fleet's order, which is the order Tab walks them in.
        QTRY_COMPARE(cardsNow(window).size(), 400);
        QVERIFY(app.root()->fleet()->madeCards()->isComplete());
        const QList<QQuickItem *> stacked = cardsNow(window);
        for (int i = 0; i < 400; ++i)
            QCOMPARE(stacked.at(i)->property("serverId").toString(), app.root()->fleet()->cards()->row(i).key);
        // A drawn card's texts leave the viewport alone: a pan or zoom step then visits no card.
        for (QQuickItem *c : stacked)
            for (QQuickItem *t : itemsOfType(c, "QQuickText"))
                QVERIFY2(!t->flags().testFlag(QQuickItem::ItemObservesViewport),
                         qPrintable(t->property("text").toString()));

        // Tab goes on to the next card on screen (those out of view are hidden).
        const auto shown = std::find_if(stacked.begin(), stacked.end(), [](QQuickItem *c) { return c->isVisible(); });
        QVERIFY(shown != stacked.end());
        const auto next = std::find_if(shown + 1, stacked.end(), [](QQuickItem *c) { return c->isVisible(); });
        QVERIFY(next != stacked.end());
        (*shown)->forceActiveFocus();
        QCOMPARE(window->activeFocusItem(), *shown);
        QTest::keyClick(window, Qt::Key_Tab);
        QCOMPARE(window->activeFocusItem(), *next);

        // A plain link's card says so when hovered, and its hint goes once the pointer leaves.
        QQuickItem *card = nullptr;
        for (QQuickItem *c : cardsNow(window)) {
            const QPointF centre = c->mapToScene(QPointF(c->width() / 2, c->height() / 2));
            if (!card && c->property("inView").toBool() && !c->property("tooltip").toString().isEmpty() &&
                QRectF(300, 100, 700, 600).contains(centre))
                card = c;
        }
        QVERIFY(card);
        QTest::mouseMove(window, card->mapToScene(QPointF(card->width() / 2, card->height() / 2)).toPoint());
        QTRY_VERIFY(card->property("hovered").toBool());
        const auto tipShown = [&] {
            const QList<QQuickItem *> tips = itemsOfType(card, "ToolTipLite");
            return tips.size() == 1 && tips.first()->isVisible();
        };
        QTRY_VERIFY(tipShown());
        QTest::mouseMove(window, QPoint(window->width() / 2, 4));
        QTRY_VERIFY(itemsOfType(card, "ToolTipLite").isEmpty());

        // The search palette and the invite dialog list every server, and make only those in sight.
        app.root()->openDialog(QStringLiteral("search"));
        const QAbstractItemModel *entries = app.root()->palette()->entries();
        QVERIFY(entries->rowCount() >= 400);
        QTRY_VERIFY(sheetShown(window));
        QTRY_VERIFY(rowsOf(entries) > 5);
        QVERIFY2(rowsOf(entries) < 40, qPrintable(QString::number(rowsOf(entries))));
        app.root()->closeDialog();
    }

    void missingIdentityOffersANewOne()
    {
        // A profile with a saved server but no identity (a lost identity file).
        QTemporaryDir profile;
        {
            ph::fleet::DeviceStore store(profile.path());
            ph::fleet::SavedServer server;
            server.agentKey = QString(43, QLatin1Char('A'));
            // Derived from the key, so the key has to be set first. The same key gives the same id
            // again when the link is looked up at the end.
            server.id = ph::fleet::serverIdForKey(server.agentKey);
            server.name = QStringLiteral("web-1");
            server.address = QStringLiteral("ws://127.0.0.1:1");
            server.group = ph::fleet::kDefaultGroup;
            QVERIFY(ph::fleet::SavedServers(store).add(server).ok());
        }
        ConsoleOptions options;
        options.profileDir = profile.path();
        options.reducedMotion = true;
        ConsoleApp app(options);
        QQmlApplicationEngine engine;
        QVERIFY(app.load(engine));
        QQuickWindow *window = app.window();
        window->resize(1000, 860);
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        ConsoleRoot *root = app.root();
        // No identity is made behind the user's back; the window says why nothing connects.
        QTRY_COMPARE(root->identityProblem(), ph::security::identityMissingText());
        QTRY_VERIFY(!textsShowing(window, ph::security::identityMissingText()).isEmpty());
        QVERIFY(!textsShowing(window, root->newIdentityText()).isEmpty());
        // A new provider reads the profile itself, so this shows that starting the app has not
        // created an identity there.
        QVERIFY(ph::security::IdentityProvider(profile.path()).isMissing());
        saveShot(window, QStringLiteral("fleet-identity-missing"));

        // The user's choice: a new identity, and the links start with it.
        root->makeNewIdentity();
        // The problem is cleared within the call. The new identity must also be in the profile,
        // where the provider on the next line finds it.
        QCOMPARE(root->identityProblem(), QString());
        QVERIFY(ph::security::IdentityProvider(profile.path()).obtain().ok());
        // The links start on their own thread: the reason goes once the first link reports.
        const QString id = ph::fleet::serverIdForKey(QString(43, QLatin1Char('A')));
        // Guards the retrying line below, which dereferences the result each time it looks.
        QVERIFY(app.fleet()->get(id).has_value());
        QTRY_VERIFY(!app.fleet()->get(id)->detail.value_or(QString()).contains(QStringLiteral("identity")));
        // The missing identity is expected to log warnings, and cleanup() would fail on them. Only
        // those that mention it are dropped; any other warning still fails the test.
        quicktest::Warnings::list().removeIf([](const QString &w) { return w.contains(QStringLiteral("identity")); });
    }

    void sharedControls()
    {
        QQmlEngine engine;
        // These engines are not loaded through a ConsoleApp, so they need this before they can use
        // the console's QML module.
        ConsoleApp::prepareEngine(engine);
        // Needs PH_SOURCE_DIR to name the source tree. Without it the path starts at /tests, the
        // file is not found and the check below prints the error.
        QQmlComponent component(&engine,
                                QUrl::fromLocalFile(qEnvironmentVariable("PH_SOURCE_DIR")
                                                    + QStringLiteral("/tests/views/data/SharedControls.qml")));
        QString errors;
        for (const QQmlError &e : component.errors())
            errors += e.toString() + QLatin1Char('\n');
        QVERIFY2(component.isReady(), qPrintable(errors));
        // Compiling finds only syntax and type errors; creating the object runs the bindings, and
        // what they warn about is caught in cleanup().
        QScopedPointer<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
    }

    // Without shaders the rings still carry their gradients: along a full CPU ring the colour runs
    // from the light cyan of the top-left towards the deep blue of the bottom-right, and the round
    // start shows left of 12 o'clock on a ring a quarter full.
    void ringsWithoutShaders()
    {
        QQmlEngine engine;
        ConsoleApp::prepareEngine(engine);
        QQmlComponent component(&engine);
        component.setData("import QtQuick\nimport Pulseharbor.Views\nWindow {\n"
                          "  width: 200; height: 200; color: \"black\"\n"
                          "  property alias chart: chart\n"
                          "  RingChart { id: chart; size: 200; hasValues: true; cpu: 100; mem: 25; disk: 0 }\n}",
                          QUrl());
        QScopedPointer<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        auto *window = qobject_cast<QQuickWindow *>(object.get());
        QVERIFY(window);
        // The rest of the test is about drawing without shaders, so it stops here if the
        // environment has them on.
        QVERIFY(!Theme::of(&engine)->shaders());
        window->show();
        QVERIFY(QTest::qWaitForWindowExposed(window));
        QImage shot;
        // The sweeps ease in; wait for the arcs to cover their part of the circle.
        const double w = Geometry::ringStrokeWidth(200);
        const double cpuR = Geometry::ringRadiusAt(200, 0);
        const double memR = Geometry::ringRadiusAt(200, 1);
        // A round end reaches half a stroke width past the arc, and a quarter width lies midway
        // into it. Dividing that length by the radius gives radians, then degrees: for a stroke of
        // 20 on a radius of 70, 5 / 70 is about 4.1 degrees.
        const double capDegrees = (w / 4) / memR * 180 / M_PI;
        // Angles run clockwise from 12 o'clock, since y grows downwards, about the centre of the
        // 200 wide chart. 90 degrees on a radius of 70 gives the point (170, 100), at 3 o'clock.
        const auto at = [](double r, double degrees) {
            const double a = (degrees - 90) * M_PI / 180;
            return QPoint(int(std::lround(100 + r * std::cos(a))), int(std::lround(100 + r * std::sin(a))));
        };
        // The comma takes a new picture on each try, so the one that finally passes is the one the
        // checks below read. The two points lie late on their arcs: 300 degrees on the CPU ring,
        // and just past the quarter on the memory ring.
        QTRY_VERIFY_WITH_TIMEOUT((shot = window->grabWindow(), qBlue(shot.pixel(at(cpuR, 300))) > 200 &&
                                                                   qRed(shot.pixel(at(memR, 90 + capDegrees))) > 100),
                                 5000);
        // Both points lie on the same ring, on opposite sides, so only the gradient can make them
        // differ. Green tells the two ends apart, as cyan has much of it and deep blue little.
        const QColor topLeft = shot.pixelColor(at(cpuR, 315));
        const QColor bottomRight = shot.pixelColor(at(cpuR, 135));
        QVERIFY2(topLeft.green() - bottomRight.green() > 40,
                 qPrintable(QStringLiteral("%1 vs %2").arg(topLeft.name(), bottomRight.name())));
        // Memory's arc: a quarter, with a round end past 3 o'clock and a round start before 12.
        QVERIFY(qRed(shot.pixel(at(memR, 45))) > 150);
        // Just before 12 o'clock, where only a round start reaches; a flat one would leave the
        // track showing.
        QVERIFY(qRed(shot.pixel(at(memR, -capDegrees))) > 100);
        QVERIFY(qRed(shot.pixel(at(memR, 180))) < 60); // its track only
    }

    // The theme colours the vocabulary's enum values (as numbers from QML) as C++ does; a key and
    // a value give the same colour; unknown keys are neutral and undefined is faint.
    void vocabularyInQml()
    {
        QQmlEngine engine;
        ConsoleApp::prepareEngine(engine);
        QQmlComponent component(&engine);
        // The enum values are put into the source as plain numbers, the form in which QML passes
        // them on: the tone fills %1 and the severity %2.
        component.setData(QStringLiteral("import QtQuick\nimport Pulseharbor.Views\nQtObject {\n"
                                         "  property color byEnum: Theme.tone(%1)\n"
                                         "  property color byKey: Theme.tone(\"critical\")\n"
                                         "  property color severity: Theme.severity(%2)\n"
                                         "  property color unknown: Theme.tone(\"bright\")\n"
                                         "  property color missing: Theme.severity(undefined)\n}")
                              .arg(int(insights::Tone::Critical))
                              .arg(int(insights::Severity::Warn))
                              .toUtf8(),
                          QUrl());
        QScopedPointer<QObject> object(component.create());
        QVERIFY2(object, qPrintable(component.errorString()));
        // Number and key must both end at the same colour.
        QCOMPARE(object->property("byEnum").value<QColor>(), Theme::critical());
        QCOMPARE(object->property("byKey").value<QColor>(), Theme::critical());
        QCOMPARE(object->property("severity").value<QColor>(), Theme::warning());
        QCOMPARE(object->property("unknown").value<QColor>(), Theme::text2());
        QCOMPARE(object->property("missing").value<QColor>(), Theme::faint());
    }
};

// Provides main(), which makes the application object and runs the slots. The class is declared in
// a .cpp, so the moc output is included below.
QTEST_MAIN(TestQmlSmoke)
#include "tst_qmlsmoke.moc"
