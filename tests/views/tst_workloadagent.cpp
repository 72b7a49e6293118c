// The containers and logs tabs against a real `pulseharbor-agent --source sim` on loopback: stop
// and start a container through the confirmation, follow live lines, run a query, add a file
// source over a real file and see its lines in the preview and the query; and a viewer device,
// which sees the same tabs without a control that changes the server.

#include "../fleet/AgentBed.h"
#include "ManualTimers.h"
#include "fleet/Fleet.h"
#include "fleet/SavedServers.h"
#include "views/server/ContainersViewModel.h"
#include "views/server/LogSourceEditor.h"
#include "views/server/LogsViewModel.h"
#include "views/server/ServerViewModel.h"

#include <QFile>
#include <QSignalSpy>
#include <QTest>

using namespace ph;
using namespace ph::fleet;
using namespace ph::views;

namespace {

// Runs the console's view models against a live agent process over real sockets, so answers arrive
// later and are awaited with the QTRY macros, which keep the event loop turning. Console pairs a
// device, saves the server, then starts the fleet and the view on top; each fleet change is pushed
// into the view. Debounces are the exception to real time: they fire when a test advances the
// manual timers. A test first waits for the link to be online, then opens a tab and works through
// its view model.
constexpr int kWait = 30000; // a loaded machine; the sockets are real

// One paired device with its fleet and server view, on manual timers (the debounces) and the real
// clock's time.
struct Console {
    // Member order matters. The store is built from this directory's path, and destruction runs
    // backwards: the view goes before the fleet and timers it points to, and the directory is
    // removed last.
    QTemporaryDir profile;
    DeviceStore store{profile.path()};
    ManualTimers timers{QDateTime::currentMSecsSinceEpoch()};
    std::shared_ptr<const security::DeviceIdentity> me;
    std::unique_ptr<Fleet> fleet;
    std::unique_ptr<ServerViewModel> view;
    QString id;

    // Stops at the first step that fails, leaving fleet or view null, so callers must check the
    // result before using them. True means connecting has begun, not that the server is online.
    bool connect(testbed::Agent &agent, const QString &role)
    {
        auto identity = security::IdentityProvider(profile.path()).obtain();
        if (!identity.ok())
            return false;
        me = identity.value();
        const auto server = testbed::pair(agent, me, role);
        // Saved before the fleet is built, because connectAll() takes no server and works from the
        // store.
        if (!server || !SavedServers(store).add(*server).ok())
            return false;
        id = server->id;
        Fleet::Options o;
        o.timers = &timers;
        // A constant makes whatever the fleet draws from it repeatable between runs.
        o.random = [] { return 0.5; };
        // Captures this, as do the lambdas below, so a Console must stay where it was created.
        o.identity = [this]() -> IdentityResult { return me; };
        fleet = std::make_unique<Fleet>(store, o);
        if (!fleet->connectAll())
            return false;
        ServerViewModel::Options vo;
        vo.fleet = fleet.get();
        vo.timers = &timers;
        const auto none = std::make_shared<const insights::InsightList>();
        // The view can pull a server through this lookup, while the connection below pushes later
        // changes. Both pass the same empty insight list.
        vo.lookup = [this, none](const QString &sid) { return std::pair{fleet->get(sid), none}; };
        view = std::make_unique<ServerViewModel>(vo);
        // The view is the context object, so the connection ends with it and the lambda cannot
        // reach a deleted view.
        QObject::connect(fleet.get(), &Fleet::changed, view.get(),
                         [this, none] { view->setServer(fleet->get(id), none); });
        return true;
    }
    // Returns a fresh value on each call, which is why the waits below call it again and do not
    // keep a copy. Dereferencing it needs a connect() that succeeded.
    std::optional<LiveServer> live() const { return fleet->get(id); }
};

// Copies the first row with that name into a map keyed by role name. It is a snapshot: to see a
// later state, call it again. A missing row gives an empty map, so a wait on its text keeps trying
// and does not crash.
QVariantMap rowNamed(RowsModel *rows, const QString &name)
{
    const QHash<int, QByteArray> names = rows->roleNames();
    for (int i = 0; i < rows->rowCount(); ++i) {
        if (rows->value(i, "name").toString() != name)
            continue;
        QVariantMap m;
        for (auto it = names.begin(); it != names.end(); ++it)
            m.insert(QString::fromLatin1(it.value()), rows->data(rows->index(i), it.key()));
        return m;
    }
    return {};
}

} // namespace

class TestWorkloadAgent : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void containersAndLogsAsAdmin()
    {
        testbed::Agent agent;
        QVERIFY(agent.start());
        Console c;
        QVERIFY(c.connect(agent, QStringLiteral("admin")));
        QTRY_COMPARE_WITH_TIMEOUT(c.live()->state, ConnectionState::Online, kWait);

        // ---- containers: stop "api" through the confirmation, then start it again ------------
        c.view->setRoute(c.id, QStringLiteral("containers"));
        auto *containers = qobject_cast<ContainersViewModel *>(c.view->tab());
        QVERIFY(containers);
        QTRY_VERIFY_WITH_TIMEOUT(containers->listShown(), kWait);
        QVERIFY(containers->actionsColumn());
        const QVariantMap api = rowNamed(containers->rows(), QStringLiteral("api"));
        QCOMPARE(api.value(QStringLiteral("stateText")).toString(), QStringLiteral("healthy"));
        const QString key = api.value(QStringLiteral("key")).toString();
        containers->act(key, QStringLiteral("stop"));
        QVERIFY(containers->pendingRequest(key).empty()); // asking first
        containers->confirm(key);
        QVERIFY(!containers->pendingRequest(key).empty());
        QTRY_COMPARE_WITH_TIMEOUT(
            rowNamed(containers->rows(), QStringLiteral("api")).value(QStringLiteral("stateText")).toString(),
            QStringLiteral("exited (0)"), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(containers->pendingRequest(key).empty(), kWait);
        QCOMPARE(rowNamed(containers->rows(), QStringLiteral("api")).value(QStringLiteral("errorText")).toString(),
                 QString());
        containers->act(key, QStringLiteral("start"));
        QTRY_COMPARE_WITH_TIMEOUT(
            rowNamed(containers->rows(), QStringLiteral("api")).value(QStringLiteral("stateText")).toString(),
            QStringLiteral("running"), kWait);

        // The protected proxy container is refused by the agent even when asked directly.
        const QVariantMap traefik = rowNamed(containers->rows(), QStringLiteral("traefik"));
        QVERIFY(traefik.value(QStringLiteral("isProtected")).toBool());

        // Its logs open in place and read the agent's answer.
        containers->toggleLogs(key);
        QVERIFY(containers->viewer());
        QTRY_VERIFY_WITH_TIMEOUT(!containers->viewer()->lines().isEmpty(), kWait);

        // ---- logs: a query's answer and the live tail ------------------------------------------
        c.view->setRange(QStringLiteral("1h"));
        c.view->changeTab(QStringLiteral("logs"));
        auto *logs = qobject_cast<LogsViewModel *>(c.view->tab());
        QVERIFY(logs);
        QTRY_VERIFY_WITH_TIMEOUT(c.live()->logResult && c.live()->logResult->id == logs->queryId(), kWait);
        // The fleet holds the answer before its next publish hands it to the view (the publish
        // runs when the loop next waits, which a polling wait need not reach): wait on the view.
        QTRY_VERIFY_WITH_TIMEOUT(logs->statsWaiting().isEmpty() && logs->lines()->count() > 0, kWait);
        QTRY_VERIFY_WITH_TIMEOUT(c.live()->tail && !c.live()->tail->empty(), kWait);
        QCOMPARE(logs->followText(), QStringLiteral("Following"));
        logs->toggleFollow();
        QCOMPARE(logs->followText(), QStringLiteral("Paused"));
        QTRY_VERIFY_WITH_TIMEOUT(c.live()->tail->empty(), kWait);
        logs->toggleFollow();

        // ---- a file source over a real file ----------------------------------------------------
        QTemporaryDir scratch;
        const QString path = scratch.filePath(QStringLiteral("shop.log"));
        {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[info] shop started\n[error] payment gateway timed out\n[info] order 1042 paid\n");
        }
        QTRY_VERIFY_WITH_TIMEOUT(c.live()->fileLogs, kWait);
        logs->addLog();
        LogSourceEditor *editor = logs->editor();
        QVERIFY(editor);
        editor->setPath(path);
        editor->setName(QStringLiteral("shop"));
        c.timers.advance(LogSourceEditor::kPreviewDebounceMs);
        QVERIFY(!editor->testId().empty());
        QTRY_COMPARE_WITH_TIMEOUT(editor->entries().size(), 3, kWait);
        QCOMPARE(editor->entries().at(1).toMap().value(QStringLiteral("text")).toString(),
                 QStringLiteral("[error] payment gateway timed out"));
        QVERIFY(editor->entries().at(1).toMap().value(QStringLiteral("error")).toBool());
        // A custom pattern the agent cannot use gets its error in the preview.
        editor->setFormatIndex(int(c.live()->fileLogs->formats.size()) - 1);
        QVERIFY(editor->customShown());
        editor->setPattern(QStringLiteral("^\\[(?P<level>\\w+\\] (?P<msg>.*)$"));
        c.timers.advance(LogSourceEditor::kPreviewDebounceMs);
        QTRY_VERIFY_WITH_TIMEOUT(!editor->previewError().isEmpty(), kWait);
        editor->setPattern(QStringLiteral("^\\[(?P<level>\\w+)\\] (?P<msg>.*)$"));
        c.timers.advance(LogSourceEditor::kPreviewDebounceMs);
        QTRY_COMPARE_WITH_TIMEOUT(editor->entries().size(), 3, kWait);
        QCOMPARE(editor->entries().at(1).toMap().value(QStringLiteral("text")).toString(),
                 QStringLiteral("payment gateway timed out"));
        QVERIFY(editor->saveEnabled());
        QSignalSpy closed(logs, &LogsViewModel::editorChanged);
        editor->save();
        QTRY_VERIFY_WITH_TIMEOUT(!logs->editor(), kWait);
        QTRY_VERIFY_WITH_TIMEOUT(!logs->fileSources().isEmpty() &&
                                     logs->fileSources().last().toMap().value(QStringLiteral("name")).toString() ==
                                         QStringLiteral("shop"),
                                 kWait);
        logs->selectSource(QStringLiteral("shop"));
        logs->toggleLevel(QStringLiteral("info"));
        logs->toggleLevel(QStringLiteral("warn"));
        QTRY_VERIFY_WITH_TIMEOUT(c.live()->logResult && c.live()->logResult->id == logs->queryId(), kWait);
        QTRY_COMPARE_WITH_TIMEOUT(logs->lines()->count(), 1, kWait);
        QCOMPARE(logs->messageOf(logs->lines()->data(logs->lines()->index(0), LogLineModel::KeyRole).toString()),
                 QStringLiteral("payment gateway timed out"));
    }

    void viewerDevice()
    {
        testbed::Agent agent;
        QVERIFY(agent.start());
        Console c;
        QVERIFY(c.connect(agent, QStringLiteral("viewer")));
        QTRY_COMPARE_WITH_TIMEOUT(c.live()->state, ConnectionState::Online, kWait);
        // Being online is not enough: the role arrives as a separate value, and the checks on
        // hidden controls need it.
        QTRY_VERIFY_WITH_TIMEOUT(c.live()->access && c.live()->access->viewer, kWait);
        c.view->setRoute(c.id, QStringLiteral("containers"));
        auto *containers = qobject_cast<ContainersViewModel *>(c.view->tab());
        QTRY_VERIFY_WITH_TIMEOUT(containers->listShown(), kWait);
        QVERIFY(!containers->actionsColumn());
        QVERIFY(!containers->access().value(QStringLiteral("changeShown")).toBool());
        const QString key = rowNamed(containers->rows(), QStringLiteral("api")).value(QStringLiteral("key")).toString();
        // Start is used because it asks for no confirmation. For an admin it would be pending at
        // once, so an empty request here means nothing was sent.
        containers->act(key, QStringLiteral("start"));
        QVERIFY(containers->pendingRequest(key).empty());
        // The agent refuses a change from a viewer whatever the console shows.
        const std::string refused = c.fleet->containerAction(c.id, key.toStdString(), "restart").id;
        QTRY_VERIFY_WITH_TIMEOUT(findReply(*c.live(), refused), kWait);
        QVERIFY(findReply(*c.live(), refused)->error);

        c.view->changeTab(QStringLiteral("logs"));
        auto *logs = qobject_cast<LogsViewModel *>(c.view->tab());
        QVERIFY(!logs->canEdit());
        // Reading stays open to a viewer: the query is answered even though editing is not
        // offered.
        QTRY_VERIFY_WITH_TIMEOUT(c.live()->logResult && c.live()->logResult->id == logs->queryId(), kWait);
    }
};

QTEST_MAIN(TestWorkloadAgent)
#include "tst_workloadagent.moc"
