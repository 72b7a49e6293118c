// The card feed decides when a card is computed again. Over a real fleet of three paired agents,
// one of them live and two gone (their retries wait on manual timers, so they stay still): a
// sample from the live one recomputes one card, a lens change or the 30-second tick recomputes
// every card, and a refresh with nothing new recomputes none.

#include "../fleet/AgentBed.h"
#include "ManualTimers.h"
#include "core/ConsoleCore.h"
#include "fleet/DeviceStore.h"
#include "fleet/SavedServers.h"
#include "security/IdentityProvider.h"
#include "views/CardFeed.h"
#include "views/ConsoleRoot.h"
#include "views/FleetViewModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace ph;

class TestCardFeed : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void recomputesOnlyWhatMoved()
    {
        QTemporaryDir profile;
        auto me = security::IdentityProvider(profile.path()).obtain();
        QVERIFY(me.ok());
        testbed::Agent agents[3];
        QStringList ids;
        {
            fleet::DeviceStore store(profile.path());
            for (testbed::Agent &agent : agents) {
                QVERIFY(agent.start());
                const auto server = testbed::pair(agent, me.value());
                QVERIFY(server);
                QVERIFY(fleet::SavedServers(store).add(*server).ok());
                ids << server->id;
            }
        }
        agents[1].stop();
        agents[2].stop();

        ManualTimers timers;
        int64_t clockMs = timers.now();
        core::CoreOptions o;
        o.profileDir = profile.path();
        o.clock = [&clockMs] { return clockMs; };
        o.fleet.timers = &timers;
        o.fleet.random = [] { return 0.5; };
        core::ConsoleCore core(o);
        QVERIFY(core.fleet()->connectAll());

        views::FleetViewModel cards;
        views::ConsoleRoot::Options ro;
        ro.timers = &timers;
        views::ConsoleRoot root(ro, &cards);
        views::CardFeed feed(core, root);
        QSignalSpy refreshed(&feed, &views::CardFeed::refreshed);

        fleet::Fleet *fleet = core.fleet();
        QTRY_VERIFY_WITH_TIMEOUT(fleet->get(ids[0])->sample, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(fleet->get(ids[1])->state == fleet::ConnectionState::Offline &&
                                     fleet->get(ids[2])->state == fleet::ConnectionState::Offline,
                                 20000);

        feed.refresh();
        QCOMPARE(cards.entries().size(), size_t(3));
        feed.refresh();
        QCOMPARE(feed.lastRecomputed(), 0);

        // The live agent's next sample: the feed refreshes by itself and recomputes its card only,
        // though the insight map's clock moves on with it.
        clockMs += 1'000;
        refreshed.clear();
        QTRY_VERIFY_WITH_TIMEOUT(!refreshed.isEmpty() && feed.lastRecomputed() > 0, 20000);
        QCOMPARE(feed.lastRecomputed(), 1);

        root.setLens(root.lens() == 0 ? 1 : 0);
        QCOMPARE(feed.lastRecomputed(), 3);

        clockMs += 30'000;
        feed.tick();
        QCOMPARE(feed.lastRecomputed(), 3);
    }
};

QTEST_MAIN(TestCardFeed)
#include "tst_cardfeed.moc"
