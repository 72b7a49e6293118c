// The console root: route and location, links at start, the one dialog, navigation with the
// hero transition, stepping, shortcuts, the tick and the logs preset slot.

#include "ManualTimers.h"
#include "TestStrings.h"
#include "views/ConsoleRoot.h"
#include "views/FleetViewModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace ph::views;
using ph::ManualTimers;

namespace {

// Each test drives a ConsoleRoot through its public calls and reads back the resulting strings,
// counters and signals. The Fixture supplies three known servers and a manual clock, so nothing
// waits for real time: a test advances the timers and checks the values on both sides of a
// deadline. The fragment is handed over at construction and the servers follow at once, while
// start() is left to the tests, since some check what happens without it. The last test needs no
// root and exercises LogsPresetSlot by itself.
struct Fixture {
    ManualTimers timers;
    FleetViewModel fleet;
    // Declared last so that it is destroyed first: the root was given pointers to timers and
    // fleet, which must outlive it.
    std::unique_ptr<ConsoleRoot> root;

    explicit Fixture(QString fragment = {}, bool reducedMotion = false, bool shell = false)
    {
        ConsoleRoot::Options o;
        o.fragment = std::move(fragment);
        o.reducedMotion = reducedMotion;
        o.shellMode = shell;
        // Switched on for every fixture, so a page that still reports notifications as off does so
        // because of its mode and not because of this option.
        o.notificationsOn = true;
        o.timers = &timers;
        root = std::make_unique<ConsoleRoot>(o, &fleet);
        // Ids and names are parallel lists: the name at one index belongs to the id at the same
        // index. Their order is also the order in which step() moves.
        root->setServers({S("aaa"), S("bbb"), S("ccc")}, {S("alpha"), S("bravo"), S("charlie")});
    }
};

} // namespace

class TestConsoleRoot : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void routeAtLoad_data()
    {
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<QString>("shownView");
        QTest::addColumn<QString>("tab");
        // What fragment() must return after the load, which can differ from what is shown.
        QTest::addColumn<QString>("kept");
        QTest::newRow("server with tab") << S("#/s/bbb/metrics") << S("server") << S("metrics") << S("#/s/bbb/metrics");
        QTest::newRow("server without tab") << S("#/s/bbb") << S("server") << S("overview") << S("#/s/bbb");
        QTest::newRow("unknown tab shows overview, keeps the fragment")
            << S("#/s/bbb/nope") << S("server") << S("overview") << S("#/s/bbb/nope");
        // The tab is still read from the route, so "logs" is ready should the server turn up
        // later.
        QTest::newRow("unknown id shows the fleet, keeps the route")
            << S("#/s/zzz/logs") << S("fleet") << S("logs") << S("#/s/zzz/logs");
        // An empty fragment is normalised to "#/".
        QTest::newRow("nothing") << S("") << S("fleet") << S("") << S("#/");
    }
    void routeAtLoad()
    {
        QFETCH(QString, fragment);
        QFETCH(QString, shownView);
        QFETCH(QString, tab);
        QFETCH(QString, kept);
        Fixture f(fragment);
        f.root->start();
        QCOMPARE(f.root->shownView(), shownView);
        QCOMPARE(f.root->tab(), tab);
        QCOMPARE(f.root->fragment(), kept);
    }

    // The id ddd is not among the fixture's servers, so the route waits behind the fleet view. The
    // later setServers() call brings it in and the view switches without any navigation, even
    // though start() has not run.
    void serverViewWaitsForTheFleet()
    {
        Fixture f(QStringLiteral("#/s/ddd/logs"));
        // The spy is attached after construction, so it counts just the one change that
        // setServers() causes.
        QSignalSpy shown(f.root.get(), &ConsoleRoot::shownViewChanged);
        QCOMPARE(f.root->shownView(), QStringLiteral("fleet"));
        f.root->setServers({S("aaa"), S("ddd")}, {S("alpha"), S("delta")});
        QCOMPARE(f.root->shownView(), QStringLiteral("server"));
        QCOMPARE(f.root->serverName(), QStringLiteral("delta"));
        QCOMPARE(shown.count(), 1);
    }

    void pairingLinkAtStart()
    {
        Fixture f(QStringLiteral("#/pair?address=10.0.0.1&code=a-b-c-d-e-f&group=%20Lab%20"));
        f.root->start();
        // The link is used up: the fragment returns to "#/" and its values live on in the pairing
        // fields.
        QCOMPARE(f.root->fragment(), QStringLiteral("#/"));
        QCOMPARE(f.root->dialog(), QStringLiteral("add"));
        QCOMPARE(f.root->pairAddress(), QStringLiteral("10.0.0.1"));
        QCOMPARE(f.root->pairCode(), QStringLiteral("a-b-c-d-e-f"));
        // %20Lab%20 decodes to " Lab " and is then trimmed.
        QCOMPARE(f.root->pairGroup(), QStringLiteral("Lab"));

        // The same link again keeps the dialog; a new code starts a fresh one.
        const int serial = f.root->dialogSerial();
        // This link leaves out the group and still counts as the same one, so the serial stays
        // put.
        f.root->setFragment(QStringLiteral("#/pair?address=10.0.0.1&code=a-b-c-d-e-f"));
        QCOMPARE(f.root->dialogSerial(), serial);
        // Only the code differs from the link before, and that is enough to raise the serial by
        // one.
        f.root->setFragment(QStringLiteral("#/pair?address=10.0.0.1&code=g-h-i-j-k-l"));
        QCOMPARE(f.root->dialogSerial(), serial + 1);
        QCOMPARE(f.root->pairCode(), QStringLiteral("g-h-i-j-k-l"));

        f.root->closeDialog();
        QCOMPARE(f.root->dialog(), QString());
        // Closing empties the pairing fields along with the dialog name.
        QCOMPARE(f.root->pairAddress(), QString());
    }

    // A pairing link lacking its code is still removed from the fragment, so the user ends on the
    // plain fleet view.
    void pairingLinkWithoutCodeOpensNothing()
    {
        Fixture f(QStringLiteral("#/pair?address=10.0.0.1"));
        f.root->start();
        QCOMPARE(f.root->fragment(), QStringLiteral("#/"));
        QCOMPARE(f.root->dialog(), QString());
        QCOMPARE(f.root->shownView(), QStringLiteral("fleet"));
    }

    void inviteLinkLaterOpensJoin()
    {
        Fixture f(QStringLiteral("#/s/aaa/logs"));
        f.root->start();
        QCOMPARE(f.root->shownView(), QStringLiteral("server"));
        // A pasted invite link replaces the add-server dialog with the join dialog.
        f.root->openDialog(QStringLiteral("add"));
        // The invite resets the fragment to "#/", which also takes the view from server aaa back
        // to the fleet.
        f.root->setFragment(QStringLiteral("#/invite?d=payload"));
        QCOMPARE(f.root->dialog(), QStringLiteral("join"));
        QCOMPARE(f.root->inviteData(), QStringLiteral("payload"));
        QCOMPARE(f.root->fragment(), QStringLiteral("#/"));
        QCOMPARE(f.root->shownView(), QStringLiteral("fleet"));
        f.root->closeDialog();
        QVERIFY(!f.root->hasInvite());

        // Without the d parameter there is no invite to join, so no dialog opens.
        f.root->setFragment(QStringLiteral("#/invite?x=1"));
        QCOMPARE(f.root->dialog(), QString());
    }

    void oneDialogAtATime()
    {
        Fixture f;
        f.root->openDialog(QStringLiteral("invite"));
        f.root->openDialog(QStringLiteral("search"));
        QCOMPARE(f.root->dialog(), QStringLiteral("search"));
        QCOMPARE(f.root->dialogTitle(), QStringLiteral("Search"));
        // An unknown dialog name is ignored and does not close the one that is open.
        f.root->openDialog(QStringLiteral("bogus"));
        QCOMPARE(f.root->dialog(), QStringLiteral("search"));
    }

    void pairingSuccessGoesToTheServer()
    {
        Fixture f(QStringLiteral("#/pair?address=h&code=c"));
        f.root->start();
        // The new server has to be in the list before pairingSucceeded() navigates to it; a route
        // to an unknown id would show the fleet.
        f.root->setServers({S("aaa"), S("new")}, {S("alpha"), S("new one")});
        f.root->pairingSucceeded(QStringLiteral("new"));
        QCOMPARE(f.root->dialog(), QString());
        QCOMPARE(f.root->pairAddress(), QString());
        QCOMPARE(f.root->fragment(), QStringLiteral("#/s/new/overview"));
        QCOMPARE(f.root->shownView(), QStringLiteral("server"));
    }

    void openServerRunsTheHero()
    {
        Fixture f;
        f.root->start();
        QSignalSpy hero(f.root.get(), &ConsoleRoot::heroChanged);
        // An unknown tab becomes overview in the fragment itself here, unlike at load, where the
        // fragment is kept as given. The last argument says that a card is there to share, which
        // fills heroServerId().
        f.root->openServer(QStringLiteral("bbb"), QStringLiteral("bogus"), true);
        QCOMPARE(f.root->fragment(), QStringLiteral("#/s/bbb/overview"));
        QCOMPARE(f.root->shownView(), QStringLiteral("server"));
        QCOMPARE(f.root->heroDirection(), QStringLiteral("in"));
        QCOMPARE(f.root->heroServerId(), QStringLiteral("bbb"));
        // The transition lasts 480 ms: at 479 it still runs, and one more millisecond clears
        // direction and id.
        f.timers.advance(479);
        QCOMPARE(f.root->heroDirection(), QStringLiteral("in"));
        f.timers.advance(1);
        QCOMPARE(f.root->heroDirection(), QString());
        QCOMPARE(f.root->heroServerId(), QString());
        // One signal for the start and one for the end, so direction and id change together.
        QCOMPARE(hero.count(), 2);

        // From the server view it is a plain navigation.
        f.root->openServer(QStringLiteral("ccc"), QStringLiteral("logs"));
        QCOMPARE(f.root->fragment(), QStringLiteral("#/s/ccc/logs"));
        QCOMPARE(f.root->heroDirection(), QString());

        f.root->backToFleet();
        QCOMPARE(f.root->shownView(), QStringLiteral("fleet"));
        QCOMPARE(f.root->heroDirection(), QStringLiteral("out"));
        // Going back names the server being left, although ccc was opened without a card.
        QCOMPARE(f.root->heroServerId(), QStringLiteral("ccc"));
        f.timers.advance(480);
        QCOMPARE(f.root->heroDirection(), QString());

        // Back only works from the server view.
        f.root->backToFleet();
        QCOMPARE(f.root->heroDirection(), QString());
    }

    // Leaving out the last argument still runs the transition inwards, but with no server id.
    void withoutACardNothingIsShared()
    {
        Fixture f;
        f.root->openServer(QStringLiteral("aaa"));
        QCOMPARE(f.root->heroDirection(), QStringLiteral("in"));
        QCOMPARE(f.root->heroServerId(), QString());
    }

    void reducedMotionChangesAtOnce()
    {
        Fixture f({}, true);
        QSignalSpy hero(f.root.get(), &ConsoleRoot::heroChanged);
        f.root->openServer(QStringLiteral("aaa"), {}, true);
        QCOMPARE(f.root->shownView(), QStringLiteral("server"));
        f.root->backToFleet();
        QCOMPARE(f.root->shownView(), QStringLiteral("fleet"));
        QCOMPARE(hero.count(), 0);
        // No transition timer may be left behind. start() is not called, because the tick would
        // then need a timer of its own and zero would be the wrong count.
        QCOMPARE(f.timers.pending(), size_t(0));
    }

    // With the order aaa, bbb, ccc, one step on from ccc wraps to aaa; one step back wraps to ccc
    // again, and another reaches bbb.
    void stepWrapsAndKeepsTheTab()
    {
        Fixture f(QStringLiteral("#/s/ccc/network"));
        f.root->step(1);
        QCOMPARE(f.root->fragment(), QStringLiteral("#/s/aaa/network"));
        f.root->step(-1);
        QCOMPARE(f.root->fragment(), QStringLiteral("#/s/ccc/network"));
        f.root->step(-1);
        QCOMPARE(f.root->fragment(), QStringLiteral("#/s/bbb/network"));
    }

    // In the fleet view there is no current server to step from, so the route stays as it is.
    void stepNeedsTheServerView()
    {
        Fixture f;
        f.root->step(1);
        QCOMPARE(f.root->fragment(), QStringLiteral("#/"));
    }

    // keyPressed() returns whether it used the key, and its last argument says whether the user is
    // typing in a field. The steps build on each other: each key meets the dialog and view that
    // the one before left behind.
    void shortcuts()
    {
        Fixture f(QStringLiteral("#/s/aaa/logs"));
        f.root->start();
        // Typing: only the palette.
        QVERIFY(!f.root->keyPressed(Qt::Key_BracketRight, 0, true));
        QCOMPARE(f.root->serverId(), QStringLiteral("aaa"));
        QVERIFY(f.root->keyPressed(Qt::Key_K, Qt::ControlModifier, true));
        QCOMPARE(f.root->dialog(), QStringLiteral("search"));
        // The dialog takes Escape; the view stays.
        QVERIFY(f.root->keyPressed(Qt::Key_Escape, 0, false));
        QCOMPARE(f.root->dialog(), QString());
        QCOMPARE(f.root->shownView(), QStringLiteral("server"));
        QVERIFY(f.root->keyPressed(Qt::Key_BracketRight, 0, false));
        QCOMPARE(f.root->serverId(), QStringLiteral("bbb"));
        // With no dialog left to close, the same key now leaves the server view.
        QVERIFY(f.root->keyPressed(Qt::Key_Escape, 0, false));
        QCOMPARE(f.root->shownView(), QStringLiteral("fleet"));
        // Lets the transition back to the fleet finish before the next keys.
        f.timers.advance(480);

        // Fleet view: lenses and fit.
        QVERIFY(f.root->keyPressed(Qt::Key_3, 0, false));
        // Key 3 selects index 2, since lenses count from zero. The fleet view model must follow
        // the root.
        QCOMPARE(f.root->lens(), 2);
        QCOMPARE(f.fleet.lens(), 2);
        QVERIFY(!f.root->keyPressed(Qt::Key_5, 0, true));
        QCOMPARE(f.root->lens(), 2);
        QSignalSpy fit(f.root.get(), &ConsoleRoot::fitRequested);
        // Shift+1 arrives as Key_Exclam on layouts such as US English, so the shortcut is tested
        // with that key.
        QVERIFY(f.root->keyPressed(Qt::Key_Exclam, Qt::ShiftModifier, false));
        QCOMPARE(fit.count(), 1);
    }

    void tickWhileVisible()
    {
        Fixture f;
        QSignalSpy tick(f.root.get(), &ConsoleRoot::tickChanged);
        f.timers.advance(60'000);
        QCOMPARE(tick.count(), 0); // not started yet
        f.root->start();
        // The interval is 30 seconds: 29,999 ms after start() nothing has ticked, and the next
        // millisecond brings the first tick.
        f.timers.advance(29'999);
        QCOMPARE(f.root->tick(), 0);
        f.timers.advance(1);
        QCOMPARE(f.root->tick(), 1);
        f.root->setVisible(false);
        // Four intervals pass while hidden. They are not counted, and the next check after showing
        // finds no catch-up ticks either: 2, not 6.
        f.timers.advance(120'000);
        QCOMPARE(f.root->tick(), 1);
        f.root->setVisible(true);
        f.timers.advance(30'000);
        QCOMPARE(f.root->tick(), 2);
        // Two more intervals give two more ticks, so the timer keeps repeating after being shown
        // again.
        f.timers.advance(60'000);
        QCOMPARE(f.root->tick(), 4);
    }

    void notificationsOnlyInShellMode()
    {
        Fixture page;
        QVERIFY(!page.root->isShellMode());
        QVERIFY(!page.root->notificationsOn());
        // Outside shell mode the setter has no effect either, not just the option.
        page.root->setNotificationsOn(true);
        QVERIFY(!page.root->notificationsOn());
        Fixture shell({}, false, true);
        QVERIFY(shell.root->notificationsOn());
        shell.root->setNotificationsOn(false);
        QVERIFY(!shell.root->notificationsOn());
    }

    // The slot holds at most one waiting preset and the newest wins. attach() hands it over,
    // empties the slot and marks a view as listening; from then on posts go out as signals until
    // detachView().
    void logsPresetWaitsForOneView()
    {
        LogsPresetSlot slot;
        QSignalSpy posted(&slot, &LogsPresetSlot::presetPosted);
        slot.postQuery(QStringLiteral("first"));
        slot.postErrorsOnly(); // replaces the waiting one
        QVERIFY(slot.isWaiting());
        const auto taken = slot.attach();
        QVERIFY(taken);
        // The empty first field shows that "first" was replaced and not merged. The extra
        // parentheses keep the commas in the braces from splitting the macro's arguments.
        QCOMPARE(*taken, (LogsPreset{{}, true, {}}));
        QVERIFY(!slot.isWaiting());
        // A listening view gets presets at once.
        slot.postSource(QStringLiteral("nginx"));
        // A count of one also proves that the two earlier posts, made with no view attached, sent
        // no signal.
        QCOMPARE(posted.count(), 1);
        QCOMPARE(posted.at(0).at(0).toMap().value(QStringLiteral("source")).toString(),
                 QStringLiteral("nginx"));
        QVERIFY(!slot.isWaiting());
        slot.detachView();
        slot.postQuery(QStringLiteral("later"));
        QVERIFY(slot.isWaiting());
        // attachView() gives the preset as a map, with the query under "q". Taking it empties the
        // slot, so the second call returns an empty map.
        QCOMPARE(slot.attachView().value(QStringLiteral("q")).toString(), QStringLiteral("later"));
        QVERIFY(slot.attachView().isEmpty());
    }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(TestConsoleRoot)
#include "tst_consoleroot.moc"
