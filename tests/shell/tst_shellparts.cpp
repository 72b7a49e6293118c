// The shell's parts in one process: command line, outside-link filter, window-state file and its
// keeper on a real (offscreen) window, the application menu, and the bridge's events.

#include "shell/AppMenu.h"
#include "shell/DesktopNotifier.h"
#include "shell/ExternalLinks.h"
#include "shell/FrameBudget.h"
#include "shell/LinuxShellBridge.h"
#include "shell/ReducedMotion.h"
#include "shell/ShellArguments.h"
#include "shell/ShellConfig.h"
#include "shell/SingleInstance.h"
#include "shell/WindowState.h"

#include <QAbstractItemModelTester>
#include <QFile>
#include <QGuiApplication>
#include <QScreen>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QWindow>

using namespace ph::shell;

// Each test builds its own objects, and those that touch files use a temporary directory, so they
// do not depend on each other's order. A function with a _data partner runs once per row.
class TestShellParts : public QObject {
    Q_OBJECT

private Q_SLOTS:
    // Effects on a CPU rasteriser: they step down when the slow end of the frames passes the
    // budget, come back only after a wait with frames far inside it, and each step down doubles
    // the wait.
    void frameBudget()
    {
        // Feeds count frames, of which the first slow ones take slowMs and the rest ms. For
        // example, (b, 60, 16, 3, 60) gives three frames of 60 ms and then 57 of 16 ms.
        const auto frames = [](FrameBudget &b, int count, double ms, int slow = 0, double slowMs = 0) {
            for (int i = 0; i < count; ++i)
                b.addFrame(i < slow ? slowMs : ms);
        };
        FrameBudget b(16); // keeps up: 20 ms with effects, 17.6 without
        QVERIFY(b.effects());
        frames(b, 60, 16);
        // The argument is the current time in milliseconds, so the test moves the clock by hand.
        // The result tells whether effects were switched, not whether they are on.
        QVERIFY(!b.decide(2'000));
        QVERIFY(b.effects());
        frames(b, 60, 16, 3, 60); // a few spikes (5 %) are not the slow end
        QVERIFY(!b.decide(4'000));
        frames(b, 10, 60); // too few frames to judge
        QVERIFY(!b.decide(6'000));
        // 12 of 60 frames is 20 %, enough to count as the slow end, and their 30 ms is above the
        // 20 ms limit.
        frames(b, 60, 16, 12, 30); // a fifth of the frames fall behind
        QVERIFY(b.decide(8'000));
        QVERIFY(!b.effects());
        QCOMPARE(b.lastSlowEnd(), 30.0);

        // Effects went off at 8'000, so 30'000 is 22 seconds into the wait and 40'000 is 32
        // seconds. The two calls hold the first wait between those values.
        frames(b, 60, 16);
        QVERIFY(!b.decide(30'000)); // keeping up, but the wait is not over
        // 19 ms would pass the 20 ms limit for keeping effects but not the 17.6 ms needed to get
        // them back. The gap between the limits stops effects from flickering on and off.
        frames(b, 60, 19);
        QVERIFY(!b.decide(40'000)); // the wait is over, but frames barely keep up
        // The earlier 19 ms frames must no longer count by now, or the slow end would still be
        // above 17.6 ms.
        frames(b, 60, 16);
        QVERIFY(b.decide(42'000));
        QVERIFY(b.effects());

        // The second step down happens at 44'000, and the longer wait is counted from there.
        frames(b, 60, 30);
        QVERIFY(b.decide(44'000));
        frames(b, 60, 16);
        QVERIFY(!b.decide(44'000 + FrameBudget::kFirstWaitMs + 1'000)); // the wait doubled
        frames(b, 60, 16);
        // Exactly twice the first wait has passed, so a wait that has just been reached counts as
        // over.
        QVERIFY(b.decide(44'000 + 2 * FrameBudget::kFirstWaitMs));
    }

    void arguments_data();
    void arguments();
    void lensArgument();
    void externalLinks_data();
    void externalLinks();
    void windowStateRoundTrip();
    void windowStateDamaged_data();
    void windowStateDamaged();
    void windowStateApply();
    void windowStateKeeper();
    void appMenu();
    void bridgeEvents();
    void checkUpdatesRaisesFirst();
    void bridgeAnswersLater();
    void reducedMotion();
    void linksReachTheRunningCopy();
};

// In rows with an error text the later columns are fillers, because arguments() returns before it
// reads them. A new column still needs a value in every row.
void TestShellParts::arguments_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("error"); // part of the error text; empty when it parses
    QTest::addColumn<QString>("profile");
    QTest::addColumn<QString>("route");
    QTest::addColumn<bool>("demo");
    QTest::addColumn<bool>("overlay");
    QTest::addColumn<QString>("screenshot");
    QTest::addColumn<QSize>("size");
    QTest::addColumn<int>("waitMs");

    const auto s = [](const char *text) { return QString::fromUtf8(text); };
    // Shows the defaults: an invalid QSize stands for no size given, and the wait is 10000 ms.
    QTest::newRow("nothing") << QStringList{} << QString() << QString() << QString() << false
                             << false << QString() << QSize() << 10000;
    QTest::newRow("profile and route")
        << QStringList{s("--profile"), s("/tmp/p"), s("#/s/ab12cd34ef56/metrics")} << QString()
        << s("/tmp/p") << s("#/s/ab12cd34ef56/metrics") << false << false << QString() << QSize()
        << 10000;
    QTest::newRow("inline values")
        << QStringList{s("--profile=/tmp/p"), s("--title-bar=overlay")} << QString() << s("/tmp/p")
        << QString() << false << true << QString() << QSize() << 10000;
    // The route itself contains '=' and '&', so an argument starting with '#' must be kept whole
    // and not split into option and value.
    QTest::newRow("pairing link")
        << QStringList{s("#/pair?address=127.0.0.1:7655&code=a-b-c-d-e-f")} << QString()
        << QString() << s("#/pair?address=127.0.0.1:7655&code=a-b-c-d-e-f") << false << false
        << QString() << QSize() << 10000;
    // A wait of 0 is a valid value and must not be taken for a missing one, which would give
    // 10000.
    QTest::newRow("demo screenshot")
        << QStringList{s("--demo"), s("--screenshot"), s("out.png"), s("--size"), s("1600x1000"),
                       s("--wait-ms"), s("0")}
        << QString() << QString() << QString() << true << false << s("out.png") << QSize(1600, 1000)
        << 0;
    QTest::newRow("unknown option") << QStringList{s("--frobnicate")} << s("unknown option")
                                    << QString() << QString() << false << false << QString()
                                    << QSize() << 0;
    QTest::newRow("profile without value") << QStringList{s("--profile")} << s("needs a value")
                                           << QString() << QString() << false << false
                                           << QString() << QSize() << 0;
    // An equals sign with nothing behind it is refused like a missing value, so it cannot pass as
    // an empty profile path.
    QTest::newRow("empty inline value") << QStringList{s("--profile=")} << s("needs a value")
                                        << QString() << QString() << false << false << QString()
                                        << QSize() << 0;
    // Both options are valid alone, and it is the combination that is refused.
    QTest::newRow("demo with profile") << QStringList{s("--demo"), s("--profile"), s("/x")}
                                       << s("throwaway") << QString() << QString() << false
                                       << false << QString() << QSize() << 0;
    QTest::newRow("other title bar") << QStringList{s("--title-bar"), s("hidden")}
                                     << s("only 'overlay'") << QString() << QString() << false
                                     << false << QString() << QSize() << 0;
    QTest::newRow("two routes") << QStringList{s("#/"), s("#/s/x/logs")} << s("only one route")
                                << QString() << QString() << false << false << QString() << QSize()
                                << 0;
    // The width is one pixel under the 720 minimum while the height sits exactly on 480, so the
    // width alone causes the refusal.
    QTest::newRow("size below minimum")
        << QStringList{s("--screenshot"), s("a.png"), s("--size"), s("719x480")} << s("--size")
        << QString() << QString() << false << false << QString() << QSize() << 0;
    QTest::newRow("size not WxH")
        << QStringList{s("--screenshot"), s("a.png"), s("--size"), s("800*600")} << s("--size")
        << QString() << QString() << false << false << QString() << QSize() << 0;
    // The number does not fit a 32-bit int, so it must be refused and not wrapped into some
    // smaller width.
    QTest::newRow("size overflow")
        << QStringList{s("--screenshot"), s("a.png"), s("--size"), s("99999999999x600")}
        << s("--size") << QString() << QString() << false << false << QString() << QSize() << 0;
    QTest::newRow("negative wait")
        << QStringList{s("--screenshot"), s("a.png"), s("--wait-ms"), s("-5")} << s("--wait-ms")
        << QString() << QString() << false << false << QString() << QSize() << 0;
    QTest::newRow("settle over the limit")
        << QStringList{s("--screenshot"), s("a.png"), s("--settle-ms"), s("600001")} << s("--settle-ms") << QString()
        << QString() << false << false << QString() << QSize() << 0;
    QTest::newRow("settle without screenshot") << QStringList{s("--settle-ms"), s("100")} << s("go with --screenshot")
                                               << QString() << QString() << false << false << QString() << QSize() << 0;
    QTest::newRow("size without screenshot") << QStringList{s("--size"), s("800x600")}
                                             << s("go with --screenshot") << QString() << QString()
                                             << false << false << QString() << QSize() << 0;
    QTest::newRow("unknown lens") << QStringList{s("--lens"), s("power")} << s("--lens takes")
                                  << QString() << QString() << false << false << QString()
                                  << QSize() << 0;
    QTest::newRow("flag with value") << QStringList{s("--demo=yes")} << s("takes no value")
                                     << QString() << QString() << false << false << QString()
                                     << QSize() << 0;
}

void TestShellParts::arguments()
{
    QFETCH(QStringList, args);
    QFETCH(QString, error);
    // The parser expects a full argument list with the program name first, while the rows hold
    // just what follows it.
    args.prepend(QStringLiteral("pulseharbor"));
    const auto parsed = parseShellArguments(args);
    if (!error.isEmpty()) {
        QVERIFY2(!parsed, "should be refused");
        // Checks for a part of the message, so its other words can change without touching the
        // table.
        QVERIFY2(parsed.error().contains(error), qPrintable(parsed.error()));
        // A refused parse has no value, so the field checks below must not run.
        return;
    }
    QVERIFY2(parsed, qPrintable(parsed.error()));
    QTEST(parsed->profileDir, "profile");
    QTEST(parsed->route, "route");
    QTEST(parsed->demo, "demo");
    QTEST(parsed->titleBarOverlay, "overlay");
    QTEST(parsed->screenshotFile, "screenshot");
    QTEST(parsed->screenshotSize, "size");
    QTEST(parsed->waitMs, "waitMs");
    // No row that parses passes --lens, and -1 tells this apart from lens 0.
    QCOMPARE(parsed->lens, -1);
}

void TestShellParts::lensArgument()
{
    const auto parsed = parseShellArguments({QStringLiteral("pulseharbor"), QStringLiteral("--lens=Network")});
    QVERIFY2(parsed, qPrintable(parsed.error()));
    // Covers the inline form and a capitalised name in one go.
    QCOMPARE(parsed->lens, 4);
    QCOMPARE(parseShellArguments({QStringLiteral("pulseharbor"), QStringLiteral("--lens"), QStringLiteral("health")})->lens, 0);
    // Every lens by its key in the lens table and by its label as typed; the index is the lens
    // the console starts on.
    const auto s = [](const char *text) { return QString::fromUtf8(text); };
    // Some lenses have two names for one index, such as "mem" and "memory" for 2. The upper-case
    // entries check that case does not matter.
    const QList<std::pair<QString, int>> names{{s("health"), 0}, {s("cpu"), 1}, {s("mem"), 2},      {s("memory"), 2},
                                               {s("disk"), 3},   {s("net"), 4}, {s("network"), 4},  {s("security"), 5},
                                               {s("CPU"), 1},    {s("Security"), 5}};
    for (const auto &[name, index] : names) {
        const auto p = parseShellArguments({s("pulseharbor"), s("--lens"), name});
        QVERIFY2(p, qPrintable(name));
        QCOMPARE(p->lens, index);
    }
    const auto unknown = parseShellArguments({s("pulseharbor"), s("--lens"), s("power")});
    QVERIFY(!unknown);
    // The whole message is compared, and it lists the names in index order from 0 to 5, so adding
    // a lens means changing this text too.
    QCOMPARE(unknown.error(), s("--lens takes health, cpu, memory, disk, network or security"));
}

void TestShellParts::externalLinks_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("https") << "https://example.com/docs?x=1#top" << true;
    QTest::newRow("http") << "http://example.com" << true;
    QTest::newRow("mailto") << "mailto:ops@example.com?subject=disk" << true;
    // QUrl lower-cases the scheme while parsing, so this counts as https.
    QTest::newRow("upper-case scheme") << "HTTPS://example.com" << true;
    QTest::newRow("file") << "file:///etc/passwd" << false;
    QTest::newRow("custom scheme") << "pulseharbor://pair" << false;
    QTest::newRow("javascript") << "javascript:alert(1)" << false;
    QTest::newRow("ftp") << "ftp://example.com" << false;
    // The scheme here is "https-evil", so a test that merely looked for text starting with "https"
    // would let it through.
    QTest::newRow("https look-alike") << "https-evil://example.com" << false;
    QTest::newRow("ws") << "ws://127.0.0.1:7655" << false;
    QTest::newRow("relative") << "/v1/ws" << false;
    QTest::newRow("empty") << "" << false;
}

void TestShellParts::externalLinks()
{
    QFETCH(QString, address);
    QFETCH(bool, allowed);
    // Strict mode makes QUrl reject malformed text instead of repairing it, so the filter judges
    // the address as written.
    QCOMPARE(isExternalLinkAllowed(QUrl(address, QUrl::StrictMode)), allowed);
}

void TestShellParts::windowStateRoundTrip()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kWindowStateFile);
    QCOMPARE(loadWindowState(path), WindowState::defaults()); // first run
    QCOMPARE(WindowState::defaults().size, QSize(1360, 860));

    // Sets a value for every key of the state file, and the comparison of whole structs then
    // covers them all at once.
    WindowState s;
    s.size = QSize(1500, 900);
    s.position = QPoint(-40, 25); // left of the primary screen is a real place on two screens
    s.maximised = true;
    s.visible = false;
    s.decorations = false;
    s.fullScreen = true;
    QVERIFY(saveWindowState(path, s));
    QCOMPARE(loadWindowState(path), s);

    // A state without a position must come back without one, not as the point 0,0.
    s.position.reset();
    QVERIFY(saveWindowState(path, s));
    QCOMPARE(loadWindowState(path), s);
}

void TestShellParts::windowStateDamaged_data()
{
    QTest::addColumn<QByteArray>("text");
    const QByteArray good =
        R"({"width":1000,"height":700,"x":10,"y":20,"maximised":false,"visible":true,)"
        R"("decorations":true,"fullScreen":false})";
    // Without this check a mistake in the base text would make every row fail to decode, and the
    // table would pass for the wrong reason.
    QVERIFY(decodeWindowState(good)); // the table below is this, broken one way at a time

    QTest::newRow("empty") << QByteArray();
    // Half the text has no closing brace, like a file whose writing was cut off.
    QTest::newRow("truncated") << good.left(good.size() / 2);
    // The length is given because the first byte is zero. Without it the array would end there and
    // the row would repeat the empty one.
    QTest::newRow("binary") << QByteArray("\x00\xff\xfe{", 4);
    QTest::newRow("array") << QByteArray("[1360, 860]");
    // Each row edits a copy. If the base text changes so that a search text no longer matches, the
    // row stays valid and windowStateDamaged() fails on it.
    QTest::newRow("no width") << QByteArray(good).replace("\"width\":1000,", "");
    QTest::newRow("zero height") << QByteArray(good).replace("\"height\":700", "\"height\":0");
    // The digits 1000 occur once in the base text, as the width. Another value containing them
    // would be replaced as well.
    QTest::newRow("negative width") << QByteArray(good).replace("1000", "-1000");
    QTest::newRow("width as text") << QByteArray(good).replace("1000", "\"1000\"");
    QTest::newRow("fractional width") << QByteArray(good).replace("1000", "1000.5");
    // This is a correct JSON number but far outside the range of int, so it needs a range check
    // before conversion.
    QTest::newRow("huge width") << QByteArray(good).replace("1000", "1e300");
    // Leaves y without x. A position counts as a pair, so one half makes the text invalid.
    QTest::newRow("half a position") << QByteArray(good).replace("\"x\":10,", "");
    QTest::newRow("null y") << QByteArray(good).replace("\"y\":20", "\"y\":null");
    QTest::newRow("no visible") << QByteArray(good).replace("\"visible\":true,", "");
    // The number 0 must not be read as false.
    QTest::newRow("maximised as number")
        << QByteArray(good).replace("\"maximised\":false", "\"maximised\":0");
}

void TestShellParts::windowStateDamaged()
{
    QFETCH(QByteArray, text);
    QVERIFY(!decodeWindowState(text));
    QTemporaryDir dir;
    const QString path = dir.filePath(kWindowStateFile);
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
    // Closing flushes the data to disk before loadWindowState() opens the same path.
    f.close();
    // One bad field discards the whole state, and the other, readable fields are not kept.
    QCOMPARE(loadWindowState(path), WindowState::defaults());
}

void TestShellParts::windowStateApply()
{
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();

    // Too small grows to the minimum; a place on the screen is kept.
    {
        QWindow w;
        WindowState s = WindowState::defaults();
        // Both sides are below the minimum, so 300x200 must become 720x480. This also tells the
        // minimum apart from the default size.
        s.size = QSize(300, 200);
        s.position = screen.topLeft() + QPoint(30, 40);
        applyWindowState(w, s, kMinimumWindowSize);
        QCOMPARE(w.size(), QSize(720, 480));
        QCOMPARE(w.minimumSize(), QSize(720, 480));
        QCOMPARE(w.framePosition(), screen.topLeft() + QPoint(30, 40));
        QCOMPARE(w.windowStates(), Qt::WindowStates(Qt::WindowNoState));
        QVERIFY(!w.flags().testFlag(Qt::FramelessWindowHint));
    }
    // A place no screen shows any more (a monitor that was unplugged) is not used.
    {
        QWindow w;
        WindowState s = WindowState::defaults();
        // Lies 5000 pixels beyond the right and bottom edges of the primary screen, so the window
        // must end up somewhere else.
        s.position = QPoint(screen.right() + 5000, screen.bottom() + 5000);
        s.decorations = false;
        s.maximised = true;
        applyWindowState(w, s, kMinimumWindowSize);
        QVERIFY(screen.contains(w.framePosition()));
        QVERIFY(w.flags().testFlag(Qt::FramelessWindowHint));
        QVERIFY(w.windowStates().testFlag(Qt::WindowMaximized));
    }
}

void TestShellParts::windowStateKeeper()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(kWindowStateFile);
    const QRect screen = QGuiApplication::primaryScreen()->availableGeometry();

    QWindow w;
    WindowState initial = WindowState::defaults();
    initial.size = QSize(760, 500);
    initial.position = screen.topLeft() + QPoint(10, 10);
    applyWindowState(w, initial, kMinimumWindowSize);
    // The keeper starts from the same state that was just applied, so its record agrees with the
    // window before the first event arrives.
    WindowStateKeeper keeper(&w, path, initial);
    w.setVisible(true);
    QVERIFY(QTest::qWaitForWindowExposed(&w));

    w.setGeometry(QRect(screen.topLeft() + QPoint(50, 60), QSize(800, 520)));
    // The window system reports the new geometry through events, so the keeper learns of it a
    // little later.
    QTRY_COMPARE(keeper.current().size, QSize(800, 520));
    // Writes at once, so the load below need not wait for the delayed write.
    keeper.flush();
    WindowState saved = loadWindowState(path);
    QCOMPARE(saved.size, QSize(800, 520));
    // Compared with the place the window reports, since setGeometry() places the inner area and a
    // frame may shift the outer corner.
    QCOMPARE(saved.position, std::optional<QPoint>(w.framePosition()));
    QVERIFY(saved.visible && saved.decorations && !saved.maximised && !saved.fullScreen);

    // Maximised and full screen are remembered with the normal size and place underneath.
    w.setWindowStates(Qt::WindowMaximized);
    // Waits for each state before setting the next, so the keeper really passes through maximised
    // and then full screen.
    QTRY_VERIFY(keeper.current().maximised);
    w.setWindowStates(Qt::WindowFullScreen);
    QTRY_VERIFY(keeper.current().fullScreen);
    keeper.flush();
    saved = loadWindowState(path);
    QVERIFY(saved.fullScreen);
    // After both changes the size is still 800x520 and not that of the screen, which is what lets
    // a later start restore the normal window.
    QCOMPARE(saved.size, QSize(800, 520));

    // Writes also come by themselves shortly after a change.
    w.setWindowStates(Qt::WindowNoState);
    // There is no flush here on purpose. The file last said full screen, so this can pass only
    // once the keeper has written by itself.
    QTRY_VERIFY(!loadWindowState(path).fullScreen);

    // Closing hides the window, but it was visible when the user left it.
    w.close();
    QTRY_VERIFY(!w.isVisible());
    keeper.flush();
    // The window is hidden by now, yet the saved state must say visible, or the next start would
    // come up without a window.
    QVERIFY(loadWindowState(path).visible);
}

void TestShellParts::appMenu()
{
    AppMenu menu;
    // Watches the model from here on and reports broken model rules, such as wrong indexes or
    // parents, as test failures.
    QAbstractItemModelTester tester(&menu, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QCOMPARE(menu.rowCount(), 3);
    const auto at = [&](int row, int role) { return menu.data(menu.index(row), role).toString(); };
    QCOMPARE(at(0, AppMenu::IdRole), AppMenu::kAbout);
    // Directly below About, with a single ellipsis character and no shortcut.
    QCOMPARE(at(1, AppMenu::IdRole), QStringLiteral("check-updates"));
    QCOMPARE(at(1, AppMenu::TextRole), QString::fromUtf8("Check for Updates\u2026"));
    QCOMPARE(at(1, AppMenu::ShortcutRole), QString());
    QVERIFY(menu.data(menu.index(1), AppMenu::EnabledRole).toBool());
    QCOMPARE(at(2, AppMenu::IdRole), AppMenu::kQuit);
    QCOMPARE(menu.title(), QStringLiteral("Pulseharbor"));
    QCOMPARE(menu.aboutVersion(), QStringLiteral("Version 0.2.0"));

    QSignalSpy updates(&menu, &AppMenu::checkUpdatesRequested);
    QSignalSpy quit(&menu, &AppMenu::quitRequested);
    QSignalSpy about(&menu, &AppMenu::aboutRequested);
    menu.trigger(QStringLiteral("check-updates"));
    // An id that matches no item is ignored, and the counts below show that it set off none of the
    // three signals.
    menu.trigger(QStringLiteral("no-such-item"));
    QCOMPARE(updates.size(), 1);
    QCOMPARE(quit.size(), 0);
    QCOMPARE(about.size(), 0);
}

void TestShellParts::bridgeEvents()
{
    DesktopNotifier notifier{QDBusConnection(QString())};
    LinuxShellBridge bridge(&notifier);
    QCOMPARE(bridge.version(), QString::fromLatin1(ph::protocol::projectVersion()));

    QStringList calls;
    // Declared ahead of the first listener because that one calls it, and filled in when the
    // second registers. This has to happen before the first emit.
    ph::platform::ShellBridge::StopListening stopB;
    auto stopA = bridge.listen(kCheckUpdatesEvent, [&] {
        calls << QStringLiteral("a");
        stopB(); // a listener leaving while the event runs is not called
    });
    stopB = bridge.listen(kCheckUpdatesEvent, [&] { calls << QStringLiteral("b"); });
    auto stopOther = bridge.listen(QStringLiteral("other"), [&] { calls << QStringLiteral("o"); });

    // Listeners run in the order they registered: "a" goes first and removes "b", so "b" must be
    // skipped although it was registered when the event began.
    bridge.emitEvent(kCheckUpdatesEvent);
    QCOMPARE(calls, QStringList{QStringLiteral("a")});
    stopA();
    stopA(); // twice is harmless
    bridge.emitEvent(kCheckUpdatesEvent);
    // Nothing was added, since "a" has been stopped and "b" was removed during the first event.
    QCOMPARE(calls, QStringList{QStringLiteral("a")});
    bridge.emitEvent(QStringLiteral("other"));
    // The count goes from 1 to 2, so stopping the other listeners left this one in place.
    QCOMPARE(calls.size(), 2);
    stopOther();
}

void TestShellParts::checkUpdatesRaisesFirst()
{
    DesktopNotifier notifier{QDBusConnection(QString())};
    LinuxShellBridge bridge(&notifier);
    QWindow w;
    w.resize(800, 600);
    w.setVisible(true);
    QVERIFY(QTest::qWaitForWindowExposed(&w));
    w.setWindowStates(Qt::WindowMinimized);
    // The window must really be minimised before the menu item is triggered, or the test would not
    // show that it is brought back.
    QTRY_VERIFY(w.windowStates().testFlag(Qt::WindowMinimized));
    bridge.setWindow(&w);

    // The console hears the event only after the window is back.
    bool visibleWhenHeard = false;
    // Both flags start with the value that fails, so they cannot pass unless the listener ran and
    // changed them.
    bool minimisedWhenHeard = true;
    int heard = 0;
    auto stop = bridge.listen(kCheckUpdatesEvent, [&] {
        ++heard;
        visibleWhenHeard = w.isVisible();
        minimisedWhenHeard = w.windowStates().testFlag(Qt::WindowMinimized);
    });
    AppMenu menu;
    connect(&menu, &AppMenu::checkUpdatesRequested, &bridge,
            &LinuxShellBridge::checkForUpdatesFromMenu);
    menu.trigger(AppMenu::kCheckUpdates);
    // Compared without waiting, because the signal, the raise and the event all happen inside
    // trigger().
    QCOMPARE(heard, 1);
    QVERIFY(visibleWhenHeard);
    QVERIFY(!minimisedWhenHeard);
    stop();
}

void TestShellParts::bridgeAnswersLater()
{
    // Without a bus, notifications are denied; every answer arrives after the call returned.
    DesktopNotifier notifier{QDBusConnection(QString())};
    LinuxShellBridge bridge(&notifier);

    // Turns true after the last request below, so a callback can tell whether it runs too early,
    // from inside its own call.
    bool returned = false;
    std::optional<bool> granted;
    bridge.isNotificationPermissionGranted([&](bool g) {
        // A failure here leaves just the lambda, so granted stays empty as well.
        QVERIFY(returned);
        granted = g;
    });
    QString answer;
    bridge.requestNotificationPermission([&](QString a) { answer = a; });
    std::optional<QString> checkError;
    bridge.checkForUpdate([&](ph::Result<std::optional<ph::platform::UpdateOffer>> r) {
        checkError = r.error();
    });
    QString installError;
    // The offer is empty and progress is ignored, since this test is about the final status.
    bridge.downloadAndInstall({}, [](const ph::platform::UpdateEvent &) {},
                              [&](ph::Status s) { installError = s.error(); });
    returned = true;
    // The event loop has not run since the requests were made, so all four answers must still be
    // open.
    QVERIFY(!granted && answer.isEmpty() && !checkError && installError.isEmpty());
    QTRY_VERIFY(granted.has_value());
    QCOMPARE(*granted, false);
    QTRY_COMPARE(answer, QStringLiteral("denied"));
    // Without an update client (no usable release host) the check fails with the reason.
    QTRY_VERIFY(checkError.has_value());
    QVERIFY(!checkError->isEmpty());
    // The callbacks write into local variables, so the test waits for all four answers before it
    // returns.
    QTRY_VERIFY(!installError.isEmpty());
}

// Windows and screens need a GUI application object, which this macro creates before running the
// tests.
QTEST_MAIN(TestShellParts)
#include "tst_shellparts.moc"

void TestShellParts::reducedMotion()
{
    const QStringList base{QStringLiteral("pulseharbor")};
    QVERIFY(!parseShellArguments(base)->reducedMotion);
    QVERIFY(parseShellArguments(base + QStringList{QStringLiteral("--reduced-motion")})->reducedMotion);
    // The flag takes no value, so even "=1" is refused.
    QVERIFY(!parseShellArguments(base + QStringList{QStringLiteral("--reduced-motion=1")}));
    // Qt's own options are left for the application object.
    char prog[] = "pulseharbor", platform[] = "-platform", offscreen[] = "offscreen", help[] = "--help";
    // Qt takes the option and its value, so both "-platform" and "offscreen" must disappear while
    // "--help" stays for the parser.
    char *argv[] = {prog, platform, offscreen, help};
    QCOMPARE(argumentsFromArgv(4, argv), (QStringList{QStringLiteral("pulseharbor"), QStringLiteral("--help")}));

    // A factor of 0 means no animation, and 0.5 is faster but still animated, so it counts as a
    // clear no.
    QCOMPARE(kdeAsksReducedMotion("[KDE]\nAnimationDurationFactor=0\n"), std::optional<bool>(true));
    QCOMPARE(kdeAsksReducedMotion("[KDE]\nAnimationDurationFactor=0.5\n"), std::optional<bool>(false));
    // The key stands in the wrong group here, so KDE says nothing, which is different from false.
    // A value that is not a number is treated the same way.
    QCOMPARE(kdeAsksReducedMotion("[General]\nAnimationDurationFactor=0\n[KDE]\nSingleClick=false\n"), std::nullopt);
    QCOMPARE(kdeAsksReducedMotion("[KDE]\nAnimationDurationFactor=fast\n"), std::nullopt);
}

// A second start with a pairing or invite link hands the link to the running copy; anything
// else only raises it.
void TestShellParts::linksReachTheRunningCopy()
{
    QTemporaryDir runtime;
    // All three instances use the same directory and name, which is how the later ones find the
    // first. It has to be started before them to become the primary.
    SingleInstance first(runtime.path(), QStringLiteral("links"));
    QCOMPARE(first.start(), SingleInstance::Role::Primary);
    QSignalSpy raised(&first, &SingleInstance::raiseRequested);
    QSignalSpy links(&first, &SingleInstance::linkReceived);

    // The link is 5011 characters long and is compared in full below, so a message cut short or
    // split on its way would show.
    const QString invite = QStringLiteral("#/invite?d=") + QString(5000, QLatin1Char('A'));
    SingleInstance second(runtime.path(), QStringLiteral("links"));
    QCOMPARE(second.start(3000, true, invite), SingleInstance::Role::Secondary);
    QTRY_COMPARE(links.count(), 1);
    QCOMPARE(links.at(0).at(0).toString(), invite);
    // Checked without waiting, so the raise must have arrived by the time the link has, and one
    // start must raise just once.
    QCOMPARE(raised.count(), 1);

    SingleInstance third(runtime.path(), QStringLiteral("links"));
    QCOMPARE(third.start(3000, true, QStringLiteral("#/s/ab12cd34ef56/metrics")), SingleInstance::Role::Secondary);
    // Waits for the raise first. Only then does an unchanged link count show that the ordinary
    // route was not forwarded.
    QTRY_COMPARE(raised.count(), 2);
    QCOMPARE(links.count(), 1);
    // A full web address counts when the pairing route is in its fragment, while "#/pairing" shows
    // that merely starting with "#/pair" is not enough.
    QVERIFY(SingleInstance::isForwardedLink(QStringLiteral("https://x.example/#/pair?address=a&code=b")));
    QVERIFY(!SingleInstance::isForwardedLink(QStringLiteral("#/pairing")));
}
