// Desktop notifications: which events are announced, once each, batched per server, and how
// permission is settled. Time runs on ManualTimers; the desktop is a small recording bridge,
// since there is no notification service in a test run.

#include "InsightsTestData.h"
#include "ManualTimers.h"
#include "fleet/DeviceStore.h"
#include "insights/DesktopNotifications.h"
#include "platform/ShellBridge.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTemporaryDir>

#include <sys/stat.h>

using namespace testdata;
using namespace ph::insights;

namespace {

// Test fake for the shell: records notifications and holds permission answers until the test
// releases them, as a real shell answers later on the event loop.
class RecordingBridge final : public ph::platform::ShellBridge {
public:
    bool granted = false;         // what the system says now
    QString answer = QStringLiteral("denied"); // what the user answers when asked
    // Counts silent queries of the system's setting; requests counts the times the user is
    // actually asked.
    int checks = 0;
    int requests = 0;
    // Title and body of each notification, in the order they were sent.
    std::vector<std::pair<QString, QString>> shown;

    // Delivers every pending permission answer; returns how many there were.
    int settle()
    {
        int n = 0;
        while (!m_pending.empty()) {
            // Taken out of the queue before it runs, because an answer may queue another question
            // and so move the vector's storage. The loop then serves that one too, and it counts
            // towards the result.
            auto next = std::move(m_pending.front());
            m_pending.erase(m_pending.begin());
            next();
            ++n;
        }
        return n;
    }
    bool hasPending() const { return !m_pending.empty(); }
    QStringList titles() const
    {
        QStringList out;
        for (const auto &s : shown)
            out.push_back(s.first);
        return out;
    }

    QString version() const override { return QStringLiteral("0.0.0"); }
    void checkForUpdate(std::function<void(ph::Result<std::optional<ph::platform::UpdateOffer>>)>) override {}
    void downloadAndInstall(const ph::platform::UpdateOffer &, std::function<void(const ph::platform::UpdateEvent &)>,
                            std::function<void(ph::Status)>) override
    {
    }
    void restart() override {}
    // The callback is dropped and never called; the returned stop function does nothing.
    StopListening listen(const QString &, std::function<void()>) override { return [] {}; }
    void isNotificationPermissionGranted(std::function<void(bool)> done) override
    {
        ++checks;
        // Reads granted when the answer is delivered, not when the question is asked, so a test
        // can still change it in between.
        m_pending.push_back([this, done] { done(granted); });
    }
    void requestNotificationPermission(std::function<void(QString)> done) override
    {
        ++requests;
        m_pending.push_back([this, done] {
            // A yes also changes the system's setting, so later checks report it and no second
            // request is needed.
            if (answer == QLatin1String("granted"))
                granted = true;
            done(answer);
        });
    }
    void notify(const QString &title, const QString &body) override { shown.emplace_back(title, body); }
    void startDragging() override {}
    void toggleMaximise() override {}

private:
    std::vector<std::function<void()>> m_pending;
};

// The title carries the id, so the recorded titles tell which events got through.
HostEvent ev(int64_t id, int64_t ts, const std::string &severity = "warn", std::optional<std::string> detail = {})
{
    HostEvent e;
    e.id = id;
    e.ts = ts;
    e.kind = "service";
    e.severity = severity;
    e.title = "Event " + std::to_string(id);
    e.detail = detail;
    return e;
}

AgentMessage events(std::vector<HostEvent> list)
{
    return wrap(EventsMessage{std::move(list)});
}

AgentMessage ready()
{
    return wrap(ReadyMessage{baseHost(), std::nullopt});
}

// Member order matters: the store needs the directory's path, and the notifier gets plain pointers
// to store, timers and bridge. Being declared after them, it is destroyed before them.
struct Rig {
    QTemporaryDir dir;
    ph::fleet::DeviceStore store{dir.path()};
    ph::ManualTimers timers{kNow};
    RecordingBridge bridge;
    std::unique_ptr<DesktopNotifications> notifier;
    LiveServer web = healthy(0, QStringLiteral("web-1"));
    LiveServer db = healthy(1, QStringLiteral("db-1"));

    Rig() { start(); }
    // Calling it again acts as a restart: a new notifier with nothing in memory, over the same
    // store, clock and bridge. Without a bridge it gets a null pointer, which is page mode.
    void start(bool withBridge = true)
    {
        notifier = std::make_unique<DesktopNotifications>(
            DesktopNotifications::Options{withBridge ? &bridge : nullptr, &store, &timers});
    }
    int64_t now() const { return timers.now(); }
    void send(const LiveServer &live, const AgentMessage &m) { notifier->onAgentMessage(live, m); }
    // A first events message that primes the watch at `last`.
    void prime(const LiveServer &live, int64_t last) { send(live, events({ev(last, now() - kDay, "info")})); }
    // Lets batches flush and answers permission checks.
    void flush()
    {
        // Moves the clock by a whole batch window, which makes every open batch due. Permission
        // answers come after that, because the question is only asked when a batch flushes.
        timers.advance(kNotificationBatchMs);
        while (bridge.settle() > 0) {
        }
    }
    // Reads the store, not the notifier's memory, so it shows what was really written. A failed
    // read, a missing value and a missing entry all give -1, which keeps them apart from a stored
    // 0.
    int64_t stored(const LiveServer &live) const
    {
        const auto v = store.value(kNotifiedKey);
        if (!v.ok() || !v.value())
            return -1;
        const QJsonValue entry = QJsonDocument::fromJson(*v.value()).object().value(live.server->id);
        return entry.isUndefined() ? -1 : entry.toInteger();
    }
};

} // namespace

class TestNotifications : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void firstEventsOfANewServerAreOnlyRecorded()
    {
        Rig r;
        r.bridge.granted = true;
        // Ids arrive as 1, 3, 2: the highest one is stored, not the last one.
        r.send(r.web, events({ev(1, r.now()), ev(3, r.now()), ev(2, r.now())}));
        r.flush();
        QVERIFY(r.bridge.shown.empty());
        QCOMPARE(r.stored(r.web), int64_t(3));

        // Blanks and line ends around the detail are trimmed off before it becomes the body.
        r.send(r.web, events({ev(4, r.now(), "crit", "  disk   \n")}));
        r.flush();
        QCOMPARE(r.bridge.shown.size(), std::size_t(1));
        QCOMPARE(r.bridge.shown[0].first, QStringLiteral("web-1: Event 4"));
        QCOMPARE(r.bridge.shown[0].second, QStringLiteral("disk"));
        QCOMPARE(r.stored(r.web), int64_t(4));
    }

    void anEmptyFirstMessagePrimesAtZero()
    {
        Rig r;
        r.bridge.granted = true;
        r.send(r.web, events({}));
        QCOMPARE(r.stored(r.web), int64_t(-1)); // nothing to write: still 0
        // Five hours old and still announced, because the one-hour limit applies to the first
        // message of a connection only, and the empty one was that message.
        r.send(r.web, events({ev(1, r.now() - 5 * kHour)}));
        r.flush();
        QCOMPARE(r.bridge.titles(), QStringList{QStringLiteral("web-1: Event 1")});
    }

    void afterARestartOnlyTheLastHour()
    {
        Rig r;
        r.bridge.granted = true;
        // Written after the notifier was created but before its first message, so this works only
        // as long as the ids are not read in the constructor.
        QVERIFY(r.store.setValue(kNotifiedKey, QJsonDocument(QJsonObject{{r.web.server->id, 10}}).toJson()).ok());
        // Event 9 is already handled, 11 is too old, and 12 is exactly an hour old, which is also
        // too old. Event 13 is one millisecond younger and passes, as does 14; 15 is only
        // informational.
        r.send(r.web, events({ev(9, r.now() - 3 * kHour), ev(11, r.now() - 2 * kHour), ev(12, r.now() - kHour),
                              ev(13, r.now() - kHour + 1), ev(14, r.now() - kMinute), ev(15, r.now(), "info")}));
        r.flush();
        QCOMPARE(r.bridge.titles(), (QStringList{QStringLiteral("web-1: Event 13"), QStringLiteral("web-1: Event 14")}));
        // The skipped events count as handled too, so the stored id is 15 and not 14.
        QCOMPARE(r.stored(r.web), int64_t(15));

        // Every reconnection filters the first message again.
        r.send(r.web, ready());
        r.send(r.web, events({ev(16, r.now() - 2 * kHour), ev(17, r.now())}));
        r.flush();
        QCOMPARE(r.bridge.shown.size(), std::size_t(3));
        QCOMPARE(r.bridge.shown.back().first, QStringLiteral("web-1: Event 17"));
    }

    void idsStartingAgainLowerTheStoredId()
    {
        Rig r;
        r.bridge.granted = true;
        QVERIFY(r.store.setValue(kNotifiedKey, QJsonDocument(QJsonObject{{r.web.server->id, 500}}).toJson()).ok());
        // The highest id here, 2, is below the stored 500, so the numbering must have begun again.
        // The stored id drops to 2 and nothing is announced, however recent the events are.
        r.send(r.web, events({ev(1, r.now()), ev(2, r.now())}));
        r.flush();
        QVERIFY(r.bridge.shown.empty());
        QCOMPARE(r.stored(r.web), int64_t(2));
        // Event 2 is repeated and already handled; only 3 lies above the lowered id.
        r.send(r.web, events({ev(2, r.now()), ev(3, r.now())}));
        r.flush();
        QCOMPARE(r.bridge.titles(), QStringList{QStringLiteral("web-1: Event 3")});
    }

    // The limit is three: up to three events are shown one by one, from four on a single summary
    // replaces them.
    void batches_data()
    {
        QTest::addColumn<int>("count");
        QTest::addColumn<QStringList>("titles");
        QTest::newRow("three events, three notifications")
            << 3 << QStringList{QStringLiteral("web-1: Event 11"), QStringLiteral("web-1: Event 12"), QStringLiteral("web-1: Event 13")};
        QTest::newRow("four events, one summary") << 4 << QStringList{QStringLiteral("web-1: 4 new events")};
        QTest::newRow("five events, one summary") << 5 << QStringList{QStringLiteral("web-1: 5 new events")};
    }
    void batches()
    {
        QFETCH(int, count);
        QFETCH(QStringList, titles);
        Rig r;
        r.bridge.granted = true;
        r.prime(r.web, 10);
        // Within 3 s, split across messages; the server is renamed before the batch flushes.
        for (int i = 1; i <= count; ++i) {
            // The first detail is blank and the others are absent; both must end in an empty body.
            r.send(r.web, events({ev(10 + i, r.now(), "warn", i == 1 ? std::optional<std::string>("  ") : std::nullopt)}));
            // Five events take 5 x 500 = 2500 ms, so the batch opened by the first is still open
            // when the loop ends.
            r.timers.advance(500);
        }
        // No message carries the new name to the notifier, so the titles must show the name that
        // came with the events.
        r.web = withServer(r.web, savedServer(0, QStringLiteral("renamed")));
        r.flush();
        QCOMPARE(r.bridge.titles(), titles);
        for (const auto &n : r.bridge.shown)
            QCOMPARE(n.second, QString()); // blank or absent details: no body
        QCOMPARE(r.notifier->pendingBatches(), std::size_t(0));
    }

    void serversBatchSeparately()
    {
        Rig r;
        r.bridge.granted = true;
        r.prime(r.web, 1);
        r.prime(r.db, 1);
        r.send(r.web, events({ev(2, r.now()), ev(3, r.now())}));
        r.timers.advance(1000);
        r.send(r.db, events({ev(2, r.now()), ev(3, r.now()), ev(4, r.now()), ev(5, r.now())}));
        // The web batch is now 1000 + 2000 = 3000 ms old, the db batch only 2000 ms.
        r.timers.advance(2000); // web's batch is due, db's is not
        // Settled by hand, since flush would first move the clock on and make the db batch due as
        // well.
        while (r.bridge.settle() > 0) {
        }
        QCOMPARE(r.bridge.titles(), (QStringList{QStringLiteral("web-1: Event 2"), QStringLiteral("web-1: Event 3")}));
        r.flush();
        QCOMPARE(r.bridge.titles().last(), QStringLiteral("db-1: 4 new events"));
    }

    void infoAndPausedEventsAreNeverAnnounced()
    {
        Rig r;
        r.bridge.granted = true;
        r.prime(r.web, 1);
        r.send(r.web, events({ev(2, r.now(), "info")}));
        AlertsMessage alerts;
        alerts.pausedUntil = r.now() + kHour;
        // The pause sits on a copy that is passed along with the message; r.web itself stays
        // unpaused.
        LiveServer paused = r.web;
        paused.alerts = shared(alerts);
        r.send(paused, events({ev(3, r.now(), "crit")}));
        r.flush();
        r.timers.advance(2 * kHour);
        // The copy still carries pausedUntil, but that time is now past. Event 3 was handled
        // during the pause and is not made up for; only 4 is new.
        r.send(paused, events({ev(3, r.now(), "crit"), ev(4, r.now(), "crit")})); // the pause is over
        r.flush();
        QCOMPARE(r.bridge.titles(), QStringList{QStringLiteral("web-1: Event 4")});
        QCOMPARE(r.stored(r.web), int64_t(4));
    }

    void switchedOffEventsStayHandled()
    {
        Rig r;
        r.bridge.granted = true;
        QVERIFY(r.notifier->notificationsEnabled());
        QVERIFY(r.notifier->setNotificationsEnabled(false).ok());
        QVERIFY(!r.notifier->notificationsEnabled());
        // Ids go on being recorded while notifications are off. Otherwise events 2 and 3 would all
        // come up at once after switching on.
        r.prime(r.web, 1);
        r.send(r.web, events({ev(2, r.now()), ev(3, r.now())}));
        r.flush();
        QCOMPARE(r.stored(r.web), int64_t(3));
        QVERIFY(r.notifier->setNotificationsEnabled(true).ok());
        QCOMPARE(r.bridge.checks, 0); // turning on asks for nothing
        r.send(r.web, events({ev(2, r.now()), ev(3, r.now()), ev(4, r.now())}));
        r.flush();
        QCOMPARE(r.bridge.titles(), QStringList{QStringLiteral("web-1: Event 4")});
    }

    void turningOffDropsAnOpenBatch()
    {
        Rig r;
        r.bridge.granted = true;
        r.prime(r.web, 1);
        r.send(r.web, events({ev(2, r.now())}));
        r.timers.advance(1000);
        QVERIFY(r.notifier->setNotificationsEnabled(false).ok());
        r.flush();
        QVERIFY(r.bridge.shown.empty());
        // The batch is dropped before it flushes, so not even the permission check takes place.
        QCOMPARE(r.bridge.checks, 0);
    }

    void permissionIsAskedOnce()
    {
        Rig r;
        r.bridge.answer = QStringLiteral("default"); // the user closes the request
        r.prime(r.web, 1);
        r.send(r.web, events({ev(2, r.now())}));
        r.flush();
        // The order is check first, then request, and the request is made only because the check
        // said no.
        QCOMPARE(r.bridge.checks, 1);
        QCOMPARE(r.bridge.requests, 1);
        QVERIFY(r.bridge.shown.empty());
        // The mark is stored even though the user gave no real answer, and it is what stops the
        // next notifier from asking.
        QCOMPARE(r.store.value(kNotificationsAskedKey).value().value_or(QByteArray()), QByteArray("1"));

        // A restarted console does not ask again either.
        r.start();
        r.prime(r.web, 2);
        r.send(r.web, events({ev(3, r.now())}));
        r.flush();
        // The restarted notifier still checks the system's setting; only the question to the user
        // is left out.
        QCOMPARE(r.bridge.checks, 2);
        QCOMPARE(r.bridge.requests, 1);
        QVERIFY(r.bridge.shown.empty());

        // Granted later in the system's settings: sent without asking.
        r.bridge.granted = true;
        r.send(r.web, events({ev(4, r.now())}));
        r.flush();
        QCOMPARE(r.bridge.requests, 1);
        QCOMPARE(r.bridge.titles(), QStringList{QStringLiteral("web-1: Event 4")});
    }

    void concurrentSendersShareOneCheck()
    {
        Rig r;
        r.bridge.answer = QStringLiteral("granted");
        r.prime(r.web, 1);
        r.prime(r.db, 1);
        r.send(r.web, events({ev(2, r.now())}));
        r.send(r.db, events({ev(2, r.now())}));
        r.timers.advance(kNotificationBatchMs); // both flush before any answer arrives
        // The second batch waits for the check already under way. The single answer releases both,
        // in the order they flushed.
        QCOMPARE(r.bridge.checks, 1);
        while (r.bridge.settle() > 0) {
        }
        QCOMPARE(r.bridge.requests, 1);
        QCOMPARE(r.bridge.titles(), (QStringList{QStringLiteral("web-1: Event 2"), QStringLiteral("db-1: Event 2")}));

        // The check is forgotten once answered: the next send checks again.
        r.send(r.web, events({ev(3, r.now())}));
        r.flush();
        // The earlier yes made the bridge report granted, so this second check leads to no
        // request.
        QCOMPARE(r.bridge.checks, 2);
        QCOMPARE(r.bridge.requests, 1);
    }

    // The handled ids are read once and written only when one changes, not on every message.
    void handledIdsAreWrittenOnlyWhenChanged()
    {
        Rig r;
        r.bridge.granted = true;
        r.send(r.web, events({ev(1, r.now())}));
        // Holds without a flush: the id is written as the message comes in, before any batch or
        // permission.
        QCOMPARE(r.stored(r.web), int64_t(1));
        const QString path = r.store.pathFor(kNotifiedKey);
        auto inode = [&] {
            // A failed stat gives 0. The check on first below rules that out, as two failures
            // would otherwise compare equal and pass for an unchanged file.
            struct stat st {};
            return ::stat(QFile::encodeName(path).constData(), &st) == 0 ? st.st_ino : ino_t(0);
        };
        const ino_t first = inode();
        QVERIFY(first != 0);
        for (int i = 0; i < 3; ++i)
            r.send(r.web, events({ev(1, r.now())})); // nothing new
        QCOMPARE(inode(), first);                    // every write replaces the file: none happened
        r.send(r.web, events({ev(1, r.now()), ev(2, r.now())}));
        QCOMPARE(r.stored(r.web), int64_t(2));
        QVERIFY(inode() != first);
    }

    void unreadableHandledIdsCountAsEmpty()
    {
        Rig r;
        r.bridge.granted = true;
        // A cut-off array, so it does not parse as JSON. The next write replaces it with a proper
        // object.
        QVERIFY(r.store.setValue(kNotifiedKey, QByteArrayLiteral("[1, 2")).ok());
        r.send(r.web, events({ev(7, r.now())}));
        r.flush();
        QVERIFY(r.bridge.shown.empty()); // as if never handled: quiet
        QCOMPARE(r.stored(r.web), int64_t(7));
    }

    void pageModeDoesNothing()
    {
        Rig r;
        r.start(false);
        r.send(r.web, events({ev(7, r.now())}));
        // The second message matters: the first would be quiet with a bridge as well, but this one
        // would open a batch and start a timer.
        r.send(r.web, events({ev(8, r.now())}));
        r.flush();
        QCOMPARE(r.stored(r.web), int64_t(-1));
        QCOMPARE(r.notifier->pendingBatches(), std::size_t(0));
        QCOMPARE(r.timers.pending(), std::size_t(0));
    }

    void answersAfterTheEndAreIgnored()
    {
        Rig r;
        r.bridge.granted = true;
        r.prime(r.web, 1);
        r.send(r.web, events({ev(2, r.now())}));
        r.timers.advance(kNotificationBatchMs);
        // Makes sure a check really is waiting; without one, settle would have nothing to deliver
        // and the test would pass for the wrong reason.
        QVERIFY(r.bridge.hasPending());
        // The queued answer outlives the notifier and is delivered to it afterwards. Permission is
        // granted, so only the notifier's end explains why nothing is shown.
        r.notifier.reset();
        r.bridge.settle();
        QVERIFY(r.bridge.shown.empty());
    }
};

QTEST_GUILESS_MAIN(TestNotifications)
#include "tst_notifications.moc"
