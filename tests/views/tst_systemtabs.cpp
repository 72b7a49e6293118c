// The view models of the services, storage, system, network and security tabs over live values
// built with the fleet's own update rule: what a viewer sees, the action controls, du navigation,
// the inline rename, and the texts whose edge cases matter.

#include "ManualTimers.h"
#include "fleet/Fleet.h"
#include "fleet/SavedServers.h"
#include "protocol/AgentMessage.h"
#include "views/server/AgentPanels.h"
#include "views/server/NetworkViewModel.h"
#include "views/server/SecurityViewModel.h"
#include "views/server/ServicesViewModel.h"
#include "views/server/StorageViewModel.h"
#include "views/server/SystemViewModel.h"

#include <QAbstractItemModelTester>
#include <QTemporaryDir>
#include <QTest>

using namespace ph;
using namespace ph::fleet;
using namespace ph::protocol;
using namespace ph::views;

namespace {

// Builds server snapshots from agent messages, hands them to the view models of the server tabs
// and reads rows, labels and flags back. The helpers put each message through applyMessage and
// link changes through withLinkState, and each returns a new snapshot; a view model sees it only
// when update() is called with it and a time. Actions such as confirming, measuring or pausing
// need a Fleet, for which OfflineFleet supplies one with its own temporary store. Replies are then
// fed in by hand under the request id that the view model reports. All ages count from this fixed
// time.
constexpr int64_t kNow = 1'760'000'000'000;
constexpr int64_t kHour = 3'600'000;
// 43 characters whose first six and last six differ, so the shortened form checked in
// agentAndDataRows shows which end each part came from.
const QString kKey = QStringLiteral("AbCdEfGhIjKl") + QString(31, u'x');

// A fixed zone and locale keep formatted times the same on any machine. Tests that compare such
// texts must pass it to the view model before update().
LocalTime utc() { return LocalTime{QTimeZone::utc(), QLocale(QLocale::English, QLocale::UnitedStates)}; }

// Puts a typed message where the parser's result would be, so the tests feed applyMessage directly
// without any message text.
template <class T> AgentMessage wrap(T m)
{
    AgentMessage a;
    a.value = std::move(m);
    return a;
}

// A server as the fleet holds it after `ready`, with the given capabilities and role.
LiveServer server(std::vector<std::string> caps, const char *role = "admin")
{
    // The order follows a real connection: created, linked, then ready. Capabilities and role
    // arrive with the ready message, so a test that needs others passes them in here.
    LiveServer live =
        LiveServer::create(SavedServer{serverIdForKey(kKey), QStringLiteral("web-1"),
                                       QStringLiteral("ws://10.0.0.7:7655"), kKey, QStringLiteral("Servers"), 1.0});
    live = withLinkState(live, ConnectionState::Online);
    ReadyMessage ready;
    ready.host.hostname = "web-1";
    ready.host.agentVersion = "0.2.0";
    ready.host.capabilities = std::move(caps);
    ready.role = role;
    return applyMessage(live, wrap(ready), kNow);
}

// The state began two hours before kNow, which is the source of the "2 h ago" texts below. The
// protected flag is set only when true, so ordinary units look like those of an agent that does
// not send it.
ServiceInfo unit(std::string name, std::string active, std::string sub = "running", bool isProtected = false)
{
    ServiceInfo s;
    s.unit = std::move(name);
    s.description = "a unit";
    s.active = std::move(active);
    s.sub = std::move(sub);
    s.since = kNow - 2 * kHour;
    if (isProtected)
        s.isProtected = true;
    return s;
}

// An access of nullopt stands for an agent that does not report one, which the tab must treat
// differently from a reported "off".
LiveServer withServices(LiveServer live, std::vector<ServiceInfo> units, std::optional<std::string> access = "control")
{
    ServicesMessage m;
    m.ts = kNow;
    m.services = std::move(units);
    m.access = std::move(access);
    return applyMessage(live, wrap(m), kNow);
}

// The answer carries the request id, and that is how a view model tells its own reply from others.
// With an error text it is a refusal, without one a plain completion.
LiveServer reply(const LiveServer &live, const std::string &id, std::optional<std::string> error = std::nullopt)
{
    if (error)
        return applyMessage(live, wrap(ErrorMessage{id, "forbidden", *error}), kNow);
    return applyMessage(live, wrap(DoneMessage{id}), kNow);
}

// Holds neither "alerts.settings" nor "devices", so the tests for alert rules and paired devices
// pass their own lists.
const std::vector<std::string> kAllCaps{"services", "service.action", "checkins", "du",       "storage",
                                        "network",  "latency",        "peers",    "security", "system"};

// A fleet that never connects: requests made through it go nowhere, which is all the view models
// need here (the end-to-end test sends them to a real agent).
struct OfflineFleet {
    // Declaration order matters here: the store needs the directory, and the fleet takes the store
    // and the address of the timers. Members are destroyed in reverse, so the fleet goes before
    // everything it uses.
    QTemporaryDir dir;
    DeviceStore store{dir.path()};
    ManualTimers timers{kNow};
    Fleet fleet{store, [this] {
                    Fleet::Options o;
                    o.timers = &timers;
                    return o;
                }()};
};

int rowOf(const RowsModel &m, const QString &key) { return m.indexOf(key); }
// Finds the row by its key, so an assertion about one unit or mount does not depend on how the
// view model sorts.
QVariant cell(const RowsModel &m, const QString &key, const char *name) { return m.value(m.indexOf(key), name); }

NetInterface iface(std::string name, std::vector<std::string> addrs)
{
    NetInterface i;
    i.name = std::move(name);
    i.addrs = std::move(addrs);
    return i;
}

} // namespace

// Every test makes its own view model and snapshots, so they can run alone and in any order. A
// slot ending in _data fills the table for the slot of the same name; rename both together, or
// QFETCH finds no data.
class SystemTabs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void actionsAvailability_data();
    void actionsAvailability();
    void stopAsksFirstAndCancelSendsNothing();
    void refusalAndLostLink();
    void filtersWithNothingLeft_data();
    void filtersWithNothingLeft();
    void unitsFromAHostileAgent();
    void checkinTexts_data();
    void checkinTexts();
    void duNavigation();
    void duErrorsAndStaleAnswers();
    void volumesForecast_data();
    void volumesForecast();
    void renameTrimsAndCuts_data();
    void renameTrimsAndCuts();
    void renameGoesThroughTheFleet();
    void copiedHoldsForOneValue();
    void systemTexts();
    void networkNamesPeersAndPorts();
    void latencyTexts();
    void securityLabels_data();
    void securityLabels();
    void securityListsAndSudo();
    void alertRulesFormAndPause();
    void alertRulesForViewersAndOldAgents_data();
    void alertRulesForViewersAndOldAgents();
    void pairedDevicesMarkThisDevice();
    void agentAndDataRows();
};

// ---- services -----------------------------------------------------------------------------------------

void SystemTabs::actionsAvailability_data()
{
    QTest::addColumn<QString>("role");
    QTest::addColumn<QString>("access"); // "" for none
    QTest::addColumn<bool>("capable");
    QTest::addColumn<int>("availability"); // 0 hidden, 1 on, 2 off
    // Controls are on only when three things agree: an admin role, the "service.action" capability
    // and access "control". Access "off" still shows the notice, greyed as off; the other rows
    // each break one condition and hide it.
    QTest::newRow("admin, control") << "admin"
                                    << "control" << true << 1;
    QTest::newRow("admin, off") << "admin"
                                << "off" << true << 2;
    QTest::newRow("viewer, control") << "viewer"
                                     << "control" << true << 0;
    QTest::newRow("no access reported") << "admin"
                                        << "" << true << 0;
    QTest::newRow("old agent") << "admin"
                               << "control" << false << 0;
}

void SystemTabs::actionsAvailability()
{
    QFETCH(QString, role);
    QFETCH(QString, access);
    QFETCH(bool, capable);
    QFETCH(int, availability);
    std::vector<std::string> caps{"services"};
    if (capable)
        caps.push_back("service.action");
    // Two units that differ by protection alone, so any difference between their rows below comes
    // from that flag.
    LiveServer live = withServices(server(caps, role == QLatin1String("viewer") ? "viewer" : "admin"),
                                   {unit("nginx.service", "active"), unit("ssh.service", "active", "running", true)},
                                   access.isEmpty() ? std::nullopt : std::optional<std::string>(access.toStdString()));
    ServicesViewModel vm;
    QAbstractItemModelTester tester(vm.units());
    vm.update(live, kNow);
    // The numbers of the table are the enum's own values, so reordering the enum breaks this
    // comparison.
    QCOMPARE(int(vm.availability()), availability);
    // The notice shows in the on and the off state, since it explains how to change either; the
    // column needs the on state.
    QCOMPARE(vm.isNoticeVisible(), availability != 0);
    QCOMPARE(vm.hasActionsColumn(), availability == 1);
    const QVariantList actions = cell(*vm.units(), QStringLiteral("nginx.service"), "actions").toList();
    // An active unit offers two actions, restart and stop. In the other states the list is empty,
    // not merely disabled.
    QCOMPARE(actions.size(), availability == 1 ? 2 : 0);
    // The protected badge belongs to the actions column.
    QCOMPARE(cell(*vm.units(), QStringLiteral("ssh.service"), "isProtected").toBool(), availability == 1);
    QVERIFY(cell(*vm.units(), QStringLiteral("ssh.service"), "actions").toList().isEmpty());
    if (availability == 2) {
        QCOMPARE(vm.noticeBadge(), QStringLiteral("Off"));
        QCOMPARE(vm.noticeLink(), QStringLiteral("How to turn on"));
        QCOMPARE(vm.noticeCommand(), QStringLiteral("sudo pulseharbor-agent services on"));
        // The same link opens and closes the explanation, so its text turns to "Hide" once open.
        vm.toggleNotice();
        QCOMPARE(vm.noticeLink(), QStringLiteral("Hide"));
    }
    if (availability == 1) {
        QCOMPARE(vm.noticeBadgeTone(), QStringLiteral("warning"));
        QCOMPARE(vm.noticeLink(), QStringLiteral("What this allows"));
        QCOMPARE(vm.noticeCommand(), QStringLiteral("sudo pulseharbor-agent services off"));
        // Buttons in order, stop in the critical colour.
        QCOMPARE(actions[0].toMap().value(QStringLiteral("label")).toString(), QStringLiteral("Restart"));
        QCOMPARE(actions[1].toMap().value(QStringLiteral("label")).toString(), QStringLiteral("Stop"));
        QVERIFY(actions[1].toMap().value(QStringLiteral("critical")).toBool());
    }
}

void SystemTabs::stopAsksFirstAndCancelSendsNothing()
{
    OfflineFleet f;
    ServicesViewModel vm;
    QAbstractItemModelTester tester(vm.units());
    vm.setFleet(&f.fleet);
    // One running and one stopped unit, because the offered actions depend on the state: the first
    // can be stopped, the second only started.
    vm.update(
        withServices(server(kAllCaps), {unit("nginx.service", "active"), unit("cron.service", "inactive", "dead")}),
        kNow);
    const QString nginx = QStringLiteral("nginx.service");

    // act() with stop or restart merely opens the question on the row. The action buttons
    // disappear while it is open, and nothing is sent until confirm().
    vm.act(nginx, QStringLiteral("stop"));
    QCOMPARE(cell(*vm.units(), nginx, "confirmText").toString(), QStringLiteral("Stop nginx?"));
    QCOMPARE(cell(*vm.units(), nginx, "confirmTone").toString(), QStringLiteral("critical"));
    QVERIFY(cell(*vm.units(), nginx, "actions").toList().isEmpty());
    vm.cancel(nginx);
    QVERIFY(cell(*vm.units(), nginx, "confirmText").toString().isEmpty());
    QCOMPARE(cell(*vm.units(), nginx, "actions").toList().size(), 2);
    // An empty request id is the proof that cancelling sent nothing.
    QVERIFY(vm.pendingRequestId(nginx).empty());

    vm.act(nginx, QStringLiteral("restart"));
    QCOMPARE(cell(*vm.units(), nginx, "confirmText").toString(), QStringLiteral("Restart nginx?"));
    // Restart is asked about as well, but in the warning tone; stop has the critical one.
    QCOMPARE(cell(*vm.units(), nginx, "confirmTone").toString(), QStringLiteral("warning"));
    vm.confirm(nginx);
    QCOMPARE(cell(*vm.units(), nginx, "runningText").toString(), QStringLiteral("Restarting\u2026"));
    // Ids of service requests begin with 'v' and those of folder measurements with 'd', so the two
    // kinds cannot be mixed up when answers arrive.
    QVERIFY(vm.pendingRequestId(nginx).starts_with('v'));

    // Start acts at once; an action that the unit's state does not offer does nothing.
    const QString cron = QStringLiteral("cron.service");
    // The unit is inactive, so stop is not on offer and the call must leave no question behind,
    // even though it bypasses the buttons.
    vm.act(cron, QStringLiteral("stop"));
    QVERIFY(cell(*vm.units(), cron, "confirmText").toString().isEmpty());
    vm.act(cron, QStringLiteral("start"));
    QCOMPARE(cell(*vm.units(), cron, "runningText").toString(), QStringLiteral("Starting\u2026"));
}

void SystemTabs::refusalAndLostLink()
{
    OfflineFleet f;
    ServicesViewModel vm;
    vm.setFleet(&f.fleet);
    LiveServer live = withServices(server(kAllCaps), {unit("nginx.service", "active")});
    const QString nginx = QStringLiteral("nginx.service");
    vm.update(live, kNow);
    vm.act(nginx, QStringLiteral("stop"));
    vm.confirm(nginx);
    // Kept from before the replies, since the matching answer has to carry exactly this id.
    const std::string first = vm.pendingRequestId(nginx);
    QCOMPARE(cell(*vm.units(), nginx, "runningText").toString(), QStringLiteral("Stopping\u2026"));

    // Someone else's reply changes nothing; ours ends the running word with the agent's text.
    live = reply(live, "v-other", "no");
    vm.update(live, kNow);
    QCOMPARE(cell(*vm.units(), nginx, "runningText").toString(), QStringLiteral("Stopping\u2026"));
    live = reply(live, first, "Access denied by polkit.");
    vm.update(live, kNow);
    QVERIFY(cell(*vm.units(), nginx, "runningText").toString().isEmpty());
    QCOMPARE(cell(*vm.units(), nginx, "errorText").toString(), QStringLiteral("Access denied by polkit."));
    // After a refusal the buttons return, so the user can try again without waiting for anything
    // else.
    QCOMPARE(cell(*vm.units(), nginx, "actions").toList().size(), 2);

    // A new action clears the refusal; losing the link ends its running word for good.
    vm.act(nginx, QStringLiteral("restart"));
    vm.confirm(nginx);
    QVERIFY(cell(*vm.units(), nginx, "errorText").toString().isEmpty());
    // A restart is still waiting at this point. Its answer can no longer arrive over a broken
    // link, so the request has to be dropped.
    live = withLinkState(live, ConnectionState::Offline, QStringLiteral("connection closed"));
    vm.update(live, kNow);
    QVERIFY(cell(*vm.units(), nginx, "runningText").toString().isEmpty());
    QVERIFY(!cell(*vm.units(), nginx, "enabled").toBool());
    // Coming back online enables the row but must not bring the running word back, because the
    // dropped request stays dropped.
    vm.update(withLinkState(live, ConnectionState::Online), kNow);
    QVERIFY(cell(*vm.units(), nginx, "runningText").toString().isEmpty());
    QVERIFY(cell(*vm.units(), nginx, "enabled").toBool());
    QVERIFY(vm.pendingRequestId(nginx).empty());
}

void SystemTabs::filtersWithNothingLeft_data()
{
    QTest::addColumn<int>("filter");
    QTest::addColumn<QString>("empty");
    // The filter is a position: 0 shows all, 1 the running and 2 the failed units. Each filter has
    // its own text for an empty result.
    QTest::newRow("failed, none failed") << 2 << "No failed services.";
    QTest::newRow("running, none running") << 1 << "No services.";
}

void SystemTabs::filtersWithNothingLeft()
{
    QFETCH(int, filter);
    QFETCH(QString, empty);
    ServicesViewModel vm;
    QAbstractItemModelTester tester(vm.units());
    // One unit is inactive and one is still activating. Neither counts as running or failed, so
    // the count is 0 and both filters leave nothing, while the full list keeps two rows.
    vm.update(withServices(server(kAllCaps),
                           {unit("backup.service", "inactive", "dead"), unit("a.service", "activating", "start")}),
              kNow);
    QCOMPARE(vm.unitsCount(), QStringLiteral("0 running"));
    QCOMPARE(vm.units()->count(), 2);
    vm.setFilter(filter);
    QCOMPARE(vm.units()->count(), 0);
    QCOMPARE(vm.emptyText(), empty);
    vm.setFilter(0);
    QCOMPARE(vm.units()->count(), 2);
    QVERIFY(vm.emptyText().isEmpty());
    // A failed unit counts, shows as failed, and is what the "Failed" filter keeps.
    ServiceInfo bad = unit("queue.service", "failed", "failed");
    // Five restarts are enough for the warning mark checked at the end.
    bad.restarts = 5;
    vm.update(withServices(server(kAllCaps), {unit("nginx.service", "active"), bad}), kNow);
    QCOMPARE(vm.unitsCount(), QStringLiteral("1 running \u00b7 1 failed"));
    // The filter was set back to 0 above; it is chosen again to show that it works on units that
    // arrived with a later update.
    vm.setFilter(2);
    QCOMPARE(vm.units()->count(), 1);
    QCOMPARE(cell(*vm.units(), QStringLiteral("queue.service"), "sinceText").toString(),
             QStringLiteral("failed 2 h ago"));
    QCOMPARE(cell(*vm.units(), QStringLiteral("queue.service"), "stateTone").toString(), QStringLiteral("critical"));
    QVERIFY(cell(*vm.units(), QStringLiteral("queue.service"), "restartsWarn").toBool());
}

void SystemTabs::unitsFromAHostileAgent()
{
    // The same unit twice and a name that is no service unit: both listed as plain data, the model
    // stays consistent, and no action is offered for a name the agent could not be asked about.
    ServicesViewModel vm;
    // Rows are looked up by key, and two rows with the same key would make the model's changes
    // inconsistent. The tester reports such a case.
    QAbstractItemModelTester tester(vm.units());
    vm.update(
        withServices(server(kAllCaps), {unit("nginx.service", "active"), unit("nginx.service", "failed", "failed"),
                                        unit("<b>x</b>; rm -rf /", "active")}),
        kNow);
    QCOMPARE(vm.units()->count(), 3);
    // The second unit of the same name gets the key with "#2" added, so both rows can be addressed
    // and each keeps its own state.
    QCOMPARE(cell(*vm.units(), QStringLiteral("nginx.service#2"), "stateText").toString(), QStringLiteral("failed"));
    const int odd = rowOf(*vm.units(), QStringLiteral("<b>x</b>; rm -rf /"));
    QVERIFY(odd >= 0);
    QVERIFY(vm.units()->value(odd, "actions").toList().isEmpty());
    // Calls act() directly, past the missing buttons, to show that the name is checked there too
    // and not only when the row is drawn.
    vm.act(QStringLiteral("<b>x</b>; rm -rf /"), QStringLiteral("stop"));
    QVERIFY(vm.units()->value(odd, "confirmText").toString().isEmpty());
}

void SystemTabs::checkinTexts_data()
{
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("result"); // "" for none
    QTest::addColumn<bool>("finished");
    QTest::addColumn<int>("exitCode"); // -1 none
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("tone");
    // A finished run with no exit code shows a question mark in its place instead of a made-up 0.
    QTest::newRow("failed, no exit code") << "failed"
                                          << "failed" << true << -1 << "last 2 h ago, exit ? in 3 min"
                                          << "critical";
    QTest::newRow("failed with code") << "failed"
                                      << "failed" << true << 2 << "last 2 h ago, exit 2 in 3 min"
                                      << "critical";
    QTest::newRow("ok") << "ok"
                        << "ok" << true << 0 << "last 2 h ago, OK in 3 min"
                        << "good";
    QTest::newRow("running") << "running"
                             << "running" << false << -1 << "started 3 h ago"
                             << "info";
    QTest::newRow("new") << "new"
                         << "" << false << -1 << "never ran"
                         << "neutral";
    // The last run was fine but the next one is overdue: the text still tells of the good run,
    // while the tone comes from the state and is a warning.
    QTest::newRow("late") << "late"
                          << "ok" << true << 0 << "last 2 h ago, OK in 3 min"
                          << "warning";
}

void SystemTabs::checkinTexts()
{
    QFETCH(QString, state);
    QFETCH(QString, result);
    QFETCH(bool, finished);
    QFETCH(int, exitCode);
    QFETCH(QString, text);
    QFETCH(QString, tone);
    CheckinInfo c;
    c.name = "db-backup";
    c.everyMs = 24 * kHour;
    c.state = state.toStdString();
    // The table writes "" for a missing result, so the field must stay unset here and not become
    // an empty string.
    if (!result.isEmpty())
        c.lastResult = result.toStdString();
    // Running and finished jobs have a start time. The new one has none, and that makes it read
    // "never ran".
    if (result == QLatin1String("running") || finished)
        c.lastStart = kNow - 3 * kHour;
    if (finished) {
        // The end is two hours ago and the duration 180000 ms, or 3 min. The start is an hour
        // before the end on purpose: the text has to take the reported duration and not the
        // difference of the two times.
        c.lastFinish = kNow - 2 * kHour;
        c.lastDurationMs = 180000;
    }
    if (exitCode >= 0)
        c.exitCode = exitCode;
    CheckinsMessage m{kNow, {c}};
    // The server first gets an empty list of services, then the check-ins, so the rows read below
    // can come from the check-ins alone.
    LiveServer live = applyMessage(withServices(server(kAllCaps), {}), wrap(m), kNow);
    ServicesViewModel vm;
    vm.setLocalTime(utc());
    vm.update(live, kNow);
    const QString key = QStringLiteral("db-backup");
    QCOMPARE(cell(*vm.checkins(), key, "lastRunText").toString(), text);
    QCOMPARE(cell(*vm.checkins(), key, "stateTone").toString(), tone);
    QCOMPARE(cell(*vm.checkins(), key, "everyText").toString(), QStringLiteral("every 24 h \u00b7 "));
    QCOMPARE(cell(*vm.checkins(), key, "lastRunCritical").toBool(), result == QLatin1String("failed"));
    // Late and failed count as needing attention. For the other states the note is empty, with no
    // "0 need you".
    QCOMPARE(vm.checkinsNote(), state == QLatin1String("late") || state == QLatin1String("failed")
                                    ? QStringLiteral("1 need you")
                                    : QString());
}

// ---- storage ------------------------------------------------------------------------------------------

namespace {

LiveServer withSample(LiveServer live, std::vector<MountUsage> disks)
{
    Sample s;
    s.ts = kNow;
    s.disks = std::move(disks);
    return applyMessage(live, wrap(SampleMessage{s}), kNow);
}

// The total is the sum of the entries, as for a complete measurement. A test that needs a
// truncated one builds its own message.
LiveServer withDu(LiveServer live, const std::string &id, const std::string &path, std::vector<DirEntry> entries)
{
    DuMessage m;
    m.id = id;
    m.usage.path = path;
    for (const DirEntry &e : entries)
        m.usage.totalBytes += e.bytes;
    m.usage.entries = std::move(entries);
    return applyMessage(live, wrap(m), kNow);
}

// Sizes are in binary units, and the texts show them as GB: 9 times this value reads "9.0 GB".
constexpr int64_t kGiB = int64_t(1) << 30;

} // namespace

void SystemTabs::duNavigation()
{
    OfflineFleet f;
    StorageViewModel vm;
    QAbstractItemModelTester tester(vm.entries());
    vm.setFleet(&f.fleet);
    // /var is 90 % full and / only 37.5 %, although / is listed first, so the browser must choose
    // by fill level.
    LiveServer live = withSample(server(kAllCaps), {MountUsage{"/", "ext4", "/dev/vda1", 80 * kGiB, 30 * kGiB, 5},
                                                    MountUsage{"/var", "ext4", "/dev/vdb1", 100 * kGiB, 90 * kGiB, 5}});
    vm.update(live, kNow);
    // The browser starts at the fullest filesystem.
    QCOMPARE(vm.path(), QStringLiteral("/var"));
    QCOMPARE(vm.measureText(), QStringLiteral("Measure /var"));
    QVERIFY(vm.browserText().startsWith(QLatin1String("Measuring walks every file")));
    // Nothing has been measured yet, so "Up" is hidden although /var has a parent; it appears
    // together with the first result.
    QVERIFY(!vm.isUpVisible());

    // Measuring needs the fleet set above. The new id shows that a request is open, and the texts
    // change at once, before any answer.
    vm.measure();
    const std::string first = vm.requestId();
    QVERIFY(first.starts_with('d'));
    QCOMPARE(vm.browserText(), QStringLiteral("Measuring\u2026"));
    QCOMPARE(vm.measureText(), QStringLiteral("Measure again"));
    // The third field of an entry marks a folder when true and is left out for a file. The three
    // sizes are chosen to test the bars: the largest, half of it and a single byte.
    live = withDu(live, first, "/var",
                  {{"log", 6 * kGiB, true}, {"big.tar.gz", 3 * kGiB, std::nullopt}, {"tmp", 1, true}});
    vm.update(live, kNow);
    QCOMPARE(vm.totalText(), QStringLiteral("9.0 GB"));
    QCOMPARE(vm.entries()->count(), 3);
    // Folders get a slash at the end of the displayed name. open() below still takes the name
    // without it.
    QCOMPARE(vm.entries()->value(0, "name").toString(), QStringLiteral("log/"));
    // Bars are relative to the largest entry, so 3 GiB beside 6 GiB is 50, not a share of the 9
    // GiB total.
    QCOMPARE(vm.entries()->value(1, "barPct").toDouble(), 50.0);
    QCOMPARE(vm.entries()->value(2, "barPct").toDouble(), 1.0); // at least 1 percent
    QVERIFY(vm.isUpVisible());

    // A file does nothing; the folder "log" measures /var/log; "Up" from /var measures "/".
    vm.open(QStringLiteral("big.tar.gz"));
    QCOMPARE(vm.requestId(), first);
    vm.open(QStringLiteral("../etc"));
    // The name is not among the listed entries, so it starts no request. Paths are built only from
    // names that the last answer contained.
    QCOMPARE(vm.requestId(), first);
    vm.open(QStringLiteral("log"));
    QCOMPARE(vm.path(), QStringLiteral("/var/log"));
    // A changed id means that opening the folder started a new measurement; the path moves at
    // once, without waiting for the answer.
    QVERIFY(vm.requestId() != first);
    vm.up();
    // Going up works from the path and needs no result, so two calls in a row lead from /var/log
    // through /var to the root, where "Up" disappears.
    QCOMPARE(vm.path(), QStringLiteral("/var"));
    vm.up();
    QCOMPARE(vm.path(), QStringLiteral("/"));
    QVERIFY(!vm.isUpVisible());
    // The root already ends in a slash, so joining must not produce "//srv".
    QCOMPARE(StorageViewModel::childPath(QStringLiteral("/"), QStringLiteral("srv")), QStringLiteral("/srv"));
}

void SystemTabs::duErrorsAndStaleAnswers()
{
    OfflineFleet f;
    StorageViewModel vm;
    vm.setFleet(&f.fleet);
    LiveServer live = withSample(server(kAllCaps), {MountUsage{"/", "ext4", "/dev/vda1", 80 * kGiB, 30 * kGiB, 5}});
    vm.update(live, kNow);
    vm.measure();
    // The id of the open request. The late answer below carries another one, though its path is
    // the same, so matching by path would wrongly accept it.
    const std::string id = vm.requestId();
    // An answer to an older request is not shown.
    vm.update(withDu(live, "d-older", "/", {{"etc", kGiB, true}}), kNow);
    QCOMPARE(vm.browserText(), QStringLiteral("Measuring\u2026"));
    QCOMPARE(vm.entries()->count(), 0);
    // A refusal shows in place.
    live = reply(live, id, "The agent can't read /root (permission denied).");
    vm.update(live, kNow);
    // The refusal carried the open request's id, so it ends the waiting and its text replaces
    // "Measuring…".
    QVERIFY(vm.isBrowserError());
    QCOMPARE(vm.browserText(), QStringLiteral("The agent can't read /root (permission denied)."));
    // Truncated and unreadable notes.
    vm.measure();
    DuMessage m;
    // A new measurement has a new id, which is read back here because the refused one no longer
    // counts.
    m.id = vm.requestId();
    m.usage.path = "/";
    m.usage.entries = {{"usr", kGiB, true}};
    m.usage.totalBytes = kGiB;
    // Both notes apply at once, so the foot has to join two sentences, each with its own reason
    // why the total is low.
    m.usage.truncated = true;
    m.usage.unreadable = 2;
    vm.update(applyMessage(live, wrap(m), kNow), kNow);
    QCOMPARE(vm.browserFoot(), QStringLiteral("Stopped early: the folder is very large, so totals are low. 2 folders "
                                              "couldn't be read and aren't counted."));
    // A measurement whose link went down is lost, not measuring forever.
    vm.measure();
    vm.update(withLinkState(live, ConnectionState::Offline), kNow);
    // The id is cleared, so an answer that arrives after reconnecting would match nothing.
    QVERIFY(vm.requestId().empty());
    QVERIFY(!vm.isMeasureEnabled());
}

void SystemTabs::volumesForecast_data()
{
    // Days to full from a straight 7-day fill line; two filesystems at the same top share it.
    QTest::addColumn<double>("days");
    QTest::addColumn<QString>("forecast");
    QTest::addColumn<double>("stripe");
    // A forecast beyond some point is left out: 90 days still gives a text, 400 days does not. The
    // stripe is stricter and is already missing at 90 days.
    QTest::newRow("90 days") << 90.0 << "full in 90 days at the last week\u2019s rate" << 0.0;
    // The stripe is a week's growth at the current rate: 50 % in 30 days is 1.67 a day, so 7 days
    // add about 11.7.
    QTest::newRow("30 days") << 30.0 << "full in 30 days at the last week\u2019s rate" << 7.0 / 30 * 50;
    QTest::newRow("400 days") << 400.0 << "" << 0.0;
}

void SystemTabs::volumesForecast()
{
    QFETCH(double, days);
    QFETCH(QString, forecast);
    QFETCH(double, stripe);
    // The history climbs at 50 % / days per day and stands at 50 % now.
    HistoryMessage h;
    h.id = "7d-forecast";
    h.range = "7d";
    h.stepMs = kHour;
    // 168 hourly points ending exactly at kNow with 50 %. For 30 days the first lies 167 hours
    // back, at 50 - 1.67 times 6.96, about 38.4 %.
    for (int i = 0; i < 7 * 24; ++i) {
        HistoryPoint p;
        p.ts = kNow - int64_t(7 * 24 - 1 - i) * kHour;
        p.diskPct = 50 - 50.0 / days * (7 * 24 - 1 - i) / 24;
        h.points.push_back(p);
    }
    // The history has one disk figure per point. The first two mounts both stand at 50 %, the
    // figure where the history ends, and so both take the forecast; /boot at 10 % must not.
    LiveServer live = withSample(server(kAllCaps), {MountUsage{"/", "ext4", "/dev/vda1", 100 * kGiB, 50 * kGiB, 5},
                                                    MountUsage{"/data", "xfs", "/dev/vdb1", 200 * kGiB, 100 * kGiB, 1},
                                                    MountUsage{"/boot", "ext4", "/dev/vda2", kGiB, kGiB / 10, 1}});
    live = applyMessage(live, wrap(h), kNow);
    StorageViewModel vm;
    QAbstractItemModelTester tester(vm.volumes());
    vm.update(live, kNow);
    for (const char *mount : {"/", "/data"}) {
        const QString key = QString::fromLatin1(mount);
        QCOMPARE(cell(*vm.volumes(), key, "forecastText").toString(), forecast);
        // Allows 0.2 for rounding in the fitted line. The next check requires that a stripe of 0
        // also has no text.
        QVERIFY(std::fabs(cell(*vm.volumes(), key, "stripePct").toDouble() - stripe) < 0.2);
        QCOMPARE(cell(*vm.volumes(), key, "stripeText").toString().isEmpty(), stripe == 0);
    }
    QVERIFY(cell(*vm.volumes(), QStringLiteral("/boot"), "forecastText").toString().isEmpty());
    QCOMPARE(cell(*vm.volumes(), QStringLiteral("/"), "freeText").toString(), QStringLiteral("50 GB free"));
}

// ---- system -------------------------------------------------------------------------------------------

void SystemTabs::renameTrimsAndCuts_data()
{
    QTest::addColumn<QString>("typed");
    // An empty string in this column stands for "no value", which is how the test reads the
    // optional result.
    QTest::addColumn<QString>("saved"); // empty: nothing passed on
    QTest::newRow("trimmed") << "  db-1  "
                             << "db-1";
    QTest::newRow("blank") << "   "
                           << "";
    // Equal to the current name once trimmed, so there is nothing to save.
    QTest::newRow("unchanged") << " web-1 "
                               << "";
    QTest::newRow("cut to 80") << QString(90, u'a') << QString(80, u'a');
    // Trimming must come first: cutting first would keep two spaces and 78 letters, and trimming
    // would then leave 78 instead of 80.
    QTest::newRow("cut after trimming") << QStringLiteral("  ") + QString(85, u'b') << QString(80, u'b');
}

void SystemTabs::renameTrimsAndCuts()
{
    QFETCH(QString, typed);
    QFETCH(QString, saved);
    const auto v = SystemViewModel::renamedValue(QStringLiteral("web-1"), typed);
    // Turns a missing value into an empty string, so rows with and without a result share one
    // comparison.
    QCOMPARE(v.value_or(QString()), saved);
    QCOMPARE(SystemViewModel::renameTitle(QStringLiteral("Group")),
             QStringLiteral("Rename. The group is only stored on this device."));
}

void SystemTabs::renameGoesThroughTheFleet()
{
    OfflineFleet f;
    LiveServer live = server(kAllCaps);
    // Saved beforehand, so the fleet knows the server without linking to it.
    QVERIFY(SavedServers(f.store).write({*live.server}).ok());
    // The fleet inside OfflineFleet was built before the write, so a second one is created on the
    // same store and finds the saved server when it starts.
    Fleet::Options o;
    o.timers = &f.timers;
    Fleet fleet(f.store, o);
    SystemViewModel vm;
    vm.setFleet(&fleet);
    // get() is dereferenced without a check, so this line depends on the server having been
    // written to the store above.
    vm.update(*fleet.get(live.server->id), kNow);
    QVERIFY(vm.saveName(QStringLiteral("  db-primary ")));
    // The group already is "Servers", and an unchanged value returns false like a blank one would.
    QVERIFY(!vm.saveGroup(QStringLiteral("Servers")));
    QVERIFY(vm.saveGroup(QStringLiteral("Databases")));
    // Fetched again after saving, since the view model was given an earlier snapshot that does not
    // follow the change.
    const auto stored = fleet.get(live.server->id);
    QCOMPARE(stored->server->name, QStringLiteral("db-primary"));
    QCOMPARE(stored->server->group, QStringLiteral("Databases"));
    // Stored on this device: a second fleet on the same store reads it back.
    Fleet again(f.store, Fleet::Options{});
    QCOMPARE(again.get(live.server->id)->server->name, QStringLiteral("db-primary"));
}

void SystemTabs::copiedHoldsForOneValue()
{
    ManualTimers timers(kNow);
    QStringList clipboard;
    SystemViewModel vm;
    vm.setTimers(&timers);
    // Collects the copied texts in a list instead of touching the system clipboard, so the test
    // can check both contents and order.
    vm.setClipboard([&](const QString &t) { clipboard << t; });
    vm.copy(QStringLiteral("198.51.100.7"));
    QCOMPARE(vm.copiedValue(), QStringLiteral("198.51.100.7"));
    // Less than the time a copied mark stays, so the second copy happens while the first is still
    // marked.
    timers.advance(1000);
    vm.copy(QStringLiteral("10.0.0.7")); // the first button turns back at once
    QCOMPARE(vm.copiedValue(), QStringLiteral("10.0.0.7"));
    timers.advance(1000);
    // Two seconds after the first copy but one after the second. The first copy's timeout must not
    // clear the second mark.
    QCOMPARE(vm.copiedValue(), QStringLiteral("10.0.0.7"));
    // Now 1600 ms after the second copy, so the mark has to be gone. The hold therefore lies
    // between 1000 and 1600 ms.
    timers.advance(600);
    QVERIFY(vm.copiedValue().isEmpty());
    QCOMPARE(clipboard, (QStringList{QStringLiteral("198.51.100.7"), QStringLiteral("10.0.0.7")}));
}

void SystemTabs::systemTexts()
{
    LiveServer live = server(kAllCaps);
    SystemMessage sys;
    sys.ts = kNow;
    // The zone "eu-west-1a" begins with its region "eu-west-1", so showing both would repeat the
    // same words.
    sys.cloud = CloudInfo{"hetzner", std::string("cx32"), std::string("eu-west-1"), std::string("eu-west-1a"),
                          std::string("4711")};
    sys.clock = ClockInfo{std::string("UTC"), false, std::nullopt, std::nullopt, std::nullopt};
    live = applyMessage(live, wrap(sys), kNow);
    NetworkMessage net;
    net.ts = kNow;
    // One interface with a global IPv6, a private IPv4 and a link-local address, plus a docker
    // bridge and a tailnet interface: one example of each kind the list has to sort out.
    net.interfaces = {iface("eth0", {"2001:db8::1/64", "10.0.0.7/24", "fe80::1/64"}),
                      iface("docker0", {"172.17.0.1/16"}), iface("tailscale0", {"100.101.102.103/32"})};
    PublicAddress six;
    // The same address as on eth0. It has to appear as the public one and not a second time as an
    // interface address.
    six.ip = "2001:db8::1";
    six.source = "cloud";
    net.publicAddresses = std::vector<PublicAddress>{six};
    live = applyMessage(live, wrap(net), kNow);
    SystemViewModel vm;
    QAbstractItemModelTester tester(vm.network());
    vm.setLocalTime(utc());
    vm.update(live, kNow);
    // Only the zone when it starts with the region; a clock without figures is just not synced.
    QCOMPARE(cell(*vm.hardware(), QStringLiteral("Cloud"), "value").toString(),
             QStringLiteral("Hetzner Cloud \u00b7 cx32 \u00b7 eu-west-1a"));
    QCOMPARE(cell(*vm.hardware(), QStringLiteral("Clock"), "value").toString(), QStringLiteral("Not synchronized"));
    QVERIFY(cell(*vm.hardware(), QStringLiteral("Clock"), "warn").toBool());
    // Here the zone "b" does not begin with the region "west", so both are shown, the zone in
    // brackets.
    QCOMPARE(hosttext::cloudPlace(CloudInfo{"x", std::nullopt, std::string("west"), std::string("b"), std::nullopt}),
             QStringLiteral("west (b)"));
    // The public IPv6 is listed once, with its title; the docker bridge gives nothing.
    const int pub = rowOf(*vm.network(), QStringLiteral("public:2001:db8::1"));
    QCOMPARE(vm.network()->value(pub, "term").toString(), QStringLiteral("Public IPv6"));
    QCOMPARE(vm.network()->value(pub, "copies").toList().at(0).toMap().value(QStringLiteral("title")).toString(),
             QStringLiteral("From the cloud's metadata. Click to copy."));
    // Five interface addresses and one public address come in. The link-local and the docker one
    // are dropped and the IPv6 is merged, which leaves three.
    QCOMPARE(vm.network()->count(), 3); // public IPv6, Tailnet IPv4, Private IPv4
    QVERIFY(rowOf(*vm.network(), QStringLiteral("Tailnet IPv4")) >= 0);
    const QVariantList priv = cell(*vm.network(), QStringLiteral("Private IPv4"), "copies").toList();
    QCOMPARE(priv.size(), 1);
    QCOMPARE(priv[0].toMap().value(QStringLiteral("title")).toString(), QStringLiteral("eth0. Click to copy."));
    // No message reported any sessions or a login record, so the empty list explains itself
    // instead of claiming that nobody is logged in.
    QCOMPARE(vm.sessionsEmpty(),
             QStringLiteral("This server keeps no login record (/run/utmp), so sessions can't be listed."));
}

// ---- network ------------------------------------------------------------------------------------------

void SystemTabs::networkNamesPeersAndPorts()
{
    // Another fleet server owns 10.0.0.12 and watches this one.
    LiveServer other = LiveServer::create(
        SavedServer{QStringLiteral("other0000000"), QStringLiteral("db-1"), QStringLiteral("ws://10.0.0.12:7655"),
                    QStringLiteral("o") + QString(42, u'y'), QStringLiteral("Servers"), 1.0});
    LatencyMessage watch;
    watch.ts = kNow;
    LatencyTarget t;
    t.name = "web-1";
    t.host = "10.0.0.7";
    t.kind = "peer";
    // The target holds this server's key. "Watched by" is found by looking through the other
    // servers' latency targets for it.
    t.peer = kKey.toStdString();
    t.ts = kNow;
    watch.targets = {t};
    other = applyMessage(other, wrap(watch), kNow);

    LiveServer live = server(kAllCaps);
    NetworkMessage net;
    net.ts = kNow;
    // 25 incoming peers with 1 to 25 connections, and one outgoing peer is put in front. That is
    // 26 in all, while the list stops at 20 and the count still tells the full number.
    for (int i = 0; i < 25; ++i)
        net.peers.push_back({"198.51.100." + std::to_string(i), 443, "in", i + 1, std::nullopt});
    net.peers.insert(net.peers.begin(), PeerConnection{"10.0.0.12", 5432, "out", 1, std::nullopt});
    net.interfaces = {iface("lo", {"127.0.0.1"})};
    // Five sockets with four different ports. The two on 3306 differ only in address and form one
    // row; the last has no process name and must still be listed.
    net.listening = {{3306, "0.0.0.0", "public", std::string("mysqld"), std::nullopt},
                     {3306, "::", "public", std::string("mysqld"), std::nullopt},
                     {5432, "10.0.0.7", "private", std::string("postgres"), std::nullopt},
                     {6379, "127.0.0.1", "local", std::string("redis-server"), true},
                     {8080, "127.0.0.1", "local", std::nullopt, std::nullopt}};
    live = applyMessage(live, wrap(net), kNow);
    // The list contains the displayed server as well, as a real fleet would, so the view model
    // must not name it as its own watcher.
    auto fleetList = std::make_shared<const std::vector<LiveServer>>(std::vector<LiveServer>{other, live});
    NetworkViewModel vm;
    QAbstractItemModelTester tester(vm.listening());
    vm.update(live, fleetList, kNow);

    QCOMPARE(vm.peersCount(), QStringLiteral("26 peers"));
    QCOMPARE(vm.peers()->count(), 20);
    // The peer is known only by its address 10.0.0.12. The name comes from the fleet server whose
    // own address has that host.
    QCOMPARE(vm.peers()->value(0, "title").toString(), QStringLiteral("db-1"));
    QCOMPARE(vm.peers()->value(0, "line").toString(), QStringLiteral("outgoing to :5432 \u00b7 10.0.0.12"));
    QVERIFY(vm.peers()->value(0, "known").toBool());
    QCOMPARE(vm.peers()->value(1, "title").toString(), QStringLiteral("198.51.100.0"));
    // The singular form: the first incoming peer has one connection.
    QCOMPARE(vm.peers()->value(1, "countText").toString(), QStringLiteral("1 connection"));
    // Interfaces without any status parts show no status line.
    QVERIFY(vm.interfaces()->value(0, "status").toString().isEmpty());
    QVERIFY(vm.interfaces()->value(0, "mac").toString().isEmpty());

    QCOMPARE(vm.listening()->count(), 4); // the two MySQL sockets are one group
    QCOMPARE(vm.listening()->value(0, "binds").toString(), QStringLiteral("0.0.0.0, ::"));
    QCOMPARE(vm.listening()->value(0, "exposure").toString(), QStringLiteral("Internet"));
    // The warning needs both a database and a public address: PostgreSQL on the private address in
    // the next row gets none.
    QCOMPARE(vm.listening()->value(0, "exposedWarn").toString(), QStringLiteral("MySQL shouldn\u2019t be public"));
    QCOMPARE(vm.listening()->value(1, "exposure").toString(), QStringLiteral("Private network"));
    QVERIFY(vm.listening()->value(1, "exposedWarn").toString().isEmpty());
    // Comes from the true in the last field of the redis socket; the other sockets leave it unset.
    QVERIFY(vm.listening()->value(2, "usually").toBool());
    QCOMPARE(vm.listening()->value(3, "service").toString(), QStringLiteral("unknown"));
    QVERIFY(vm.listening()->value(3, "serviceMuted").toBool());

    QCOMPARE(vm.watchedBy(), QStringLiteral("Watched by db-1."));
}

void SystemTabs::latencyTexts()
{
    // Small values keep one decimal, and at 100 the decimals go. Speeds come in Mb/s and change to
    // Gb/s at a thousand, so 10000 reads as 10.
    QCOMPARE(NetworkViewModel::latencyText(4.24), QStringLiteral("4.2 ms"));
    QCOMPARE(NetworkViewModel::latencyText(100.4), QStringLiteral("100 ms"));
    QCOMPARE(NetworkViewModel::speedText(10000), QStringLiteral("10 Gb/s"));
    QCOMPARE(NetworkViewModel::speedText(100), QStringLiteral("100 Mb/s"));
    LiveServer live = server(kAllCaps);
    NetworkMessage net;
    net.ts = kNow;
    // An empty network report comes first, so the latency rows below are the only content of the
    // tab.
    live = applyMessage(live, wrap(net), kNow);
    LatencyMessage lat;
    lat.ts = kNow;
    LatencyTarget clean;
    clean.name = "gateway";
    clean.host = "10.0.0.1";
    clean.kind = "gateway";
    clean.method = "icmp";
    clean.ts = kNow;
    clean.avgMs = 0.6;
    clean.minMs = 0.4;
    clean.maxMs = 1.2;
    // Copied after the common fields are set, so it keeps the times and averages; the lines below
    // change what should tell the two apart.
    LatencyTarget lossy = clean;
    lossy.name = "internet";
    lossy.host = "1.1.1.1";
    lossy.method = "tcp";
    lossy.port = 443;
    lossy.lossPct = 50;
    // Three one-minute steps that start three minutes ago. The middle step has no average but does
    // have a loss figure.
    lossy.history = LatencyHistory{kNow - 3 * 60000, 60000, {2.0, std::nullopt, 4.0}, {60.0, 55.0, 50.0}};
    lat.targets = {clean, lossy};
    live = applyMessage(live, wrap(lat), kNow);
    NetworkViewModel vm;
    // No fleet list is given. The tab has to work without one; it then just has no names for
    // peers.
    vm.update(live, nullptr, kNow);
    QCOMPARE(cell(*vm.latency(), QStringLiteral("lat:gateway|10.0.0.1"), "rangeText").toString(),
             QStringLiteral("0.4 ms\u20131.2 ms"));
    const QString key = QStringLiteral("lat:internet|1.1.1.1");
    QCOMPARE(cell(*vm.latency(), key, "badge").toString(), QStringLiteral("50% lost"));
    QCOMPARE(cell(*vm.latency(), key, "badgeTone").toString(), QStringLiteral("critical"));
    QVERIFY(cell(*vm.latency(), key, "sparkCritical").toBool());
    QCOMPARE(cell(*vm.latency(), key, "hostLine").toString(), QStringLiteral("1.1.1.1 \u00b7 TCP 443"));
    // The step without an average is skipped, which leaves 2.0 and 4.0. With an even number of
    // values the upper one is taken, so the median is 4.0 and not 3.0.
    QCOMPARE(cell(*vm.latency(), key, "midTip").toString(), QStringLiteral("Last 24 h: median 4.0 ms, slowest 4.0 ms"));
    // Three bars, one per step: the loss is drawn even for the step that has no average.
    QCOMPARE(cell(*vm.latency(), key, "lossBars").toList().size(), 3);
    // One target is measured over TCP, and the note is there because of it.
    QVERIFY(!vm.tcpNote().isEmpty());
}

// ---- security -----------------------------------------------------------------------------------------

void SystemTabs::securityLabels_data()
{
    QTest::addColumn<QString>("error");   // "" for none
    QTest::addColumn<qint64>("notAfter"); // offset from now in ms; 0 for none
    QTest::addColumn<QString>("label");
    // The expiry decides where it can. Other problems are recognised from the error text, so the
    // next rows have 40 days left and still show their error.
    QTest::newRow("expired error") << "expired 3 days ago" << qint64(-3 * 86400000ll) << "expired";
    QTest::newRow("past expiry") << "" << qint64(-kHour) << "expired";
    QTest::newRow("wrong name") << "doesn't cover this name" << qint64(40 * 86400000ll) << "wrong name";
    QTest::newRow("untrusted") << "not signed by a trusted authority" << qint64(40 * 86400000ll) << "untrusted";
    QTest::newRow("no expiry known") << "" << qint64(0) << "unreachable";
    // The extra hour keeps the result clear of the boundary; whole days are counted, so 25 hours
    // read "1 day".
    QTest::newRow("one day") << "" << qint64(86400000ll + kHour) << "1 day";
    QTest::newRow("days") << "" << qint64(10 * 86400000ll + kHour) << "10 days";
}

void SystemTabs::securityLabels()
{
    QFETCH(QString, error);
    QFETCH(qint64, notAfter);
    QFETCH(QString, label);
    CertCheck c;
    c.host = "example.com";
    c.port = 443;
    c.source = "nginx";
    c.via = "local";
    // 0 stands for "no expiry known" in the table, so the field stays unset. Storing kNow instead
    // would make the certificate look expired.
    if (notAfter)
        c.notAfter = kNow + notAfter;
    if (!error.isEmpty())
        c.error = error.toStdString();
    QCOMPARE(SecurityViewModel::certLabel(c, kNow), label);
    // Domains: 23 hours left is 0 days, an hour past is expired.
    QCOMPARE(SecurityViewModel::domainLabel(DomainCheck{"a.org", kNow + 23 * kHour, std::nullopt, std::nullopt}, kNow),
             QStringLiteral("0 days"));
    QCOMPARE(SecurityViewModel::domainLabel(DomainCheck{"a.org", kNow - kHour, std::nullopt, std::nullopt}, kNow),
             QStringLiteral("expired"));
}

void SystemTabs::securityListsAndSudo()
{
    SecurityMessage m;
    m.ts = kNow;
    // One check of each status, listed with the passing one first, so that the expected order
    // shows the sorting.
    m.security.checks = {
        {"a", "pass", "A", ""}, {"b", "warn", "B", ""}, {"c", "fail", "C", ""}, {"d", "unknown", "D", ""}};
    CertCheck unreachable{
        "mail.example.com", 993, "dovecot", "local", std::nullopt, std::nullopt, std::string("connection refused")};
    CertCheck expired{
        "example.com", 443, "nginx", "remote", kNow - kHour, std::string("R11"), std::string("expired yesterday")};
    CertCheck fine{"shop.example.com", 8443,        "nginx", "local", kNow + 60 * 86400000ll,
                   std::string("R11"), std::nullopt};
    // Handed over in the reverse of the expected order: the good one first and the unreachable one
    // last.
    m.security.certs = std::vector<CertCheck>{fine, expired, unreachable};
    // 24 hours without a failed login. The list is present but all zero, which is different from
    // having no figures.
    m.security.ssh.failedHourly = std::vector<int64_t>(24, 0);
    std::vector<SudoEntry> sudo;
    for (int i = 0; i < 9; ++i)
        sudo.push_back(SudoEntry{kNow - i * kHour, "deploy", std::nullopt, std::nullopt, "ls", std::nullopt});
    m.security.ssh.sudo = sudo;
    LiveServer live = applyMessage(server(kAllCaps), wrap(m), kNow);
    SecurityViewModel vm;
    QAbstractItemModelTester tester(vm.sudo());
    vm.setLocalTime(utc());
    vm.update(live, kNow);
    // The failed and the warned check count; a check with unknown status does not need fixing as
    // far as anyone can tell.
    QCOMPARE(vm.checksBadge(), QStringLiteral("2 to fix"));
    QCOMPARE(vm.checks()->value(0, "title").toString(), QStringLiteral("C"));
    QCOMPARE(vm.checks()->value(3, "icon").toString(), QStringLiteral("info"));
    // The unreachable certificate sorts first; an expired one repeats its error as a sentence.
    QCOMPARE(vm.certs()->value(0, "title").toString(), QStringLiteral("mail.example.com:993"));
    QCOMPARE(vm.certs()->value(0, "badge").toString(), QStringLiteral("unreachable"));
    QCOMPARE(vm.certs()->value(1, "badge").toString(), QStringLiteral("expired"));
    // The agent's text "expired yesterday" becomes a sentence, with a capital letter and a full
    // stop.
    QCOMPARE(vm.certs()->value(1, "error").toString(), QStringLiteral("Expired yesterday."));
    // Follows from the value "remote": this certificate was checked from outside and not on the
    // server itself.
    QVERIFY(vm.certs()->value(1, "line").toString().endsWith(QLatin1String("checked at its public address")));
    QCOMPARE(vm.certsBadge(), QStringLiteral("2 need you"));
    // All hourly counts zero: nothing to draw.
    QCOMPARE(vm.failedBars().size(), 24);
    for (const QVariant &b : vm.failedBars())
        QVERIFY(!b.toMap().value(QStringLiteral("visible")).toBool());
    // Nine sudo entries: eight, then all.
    QCOMPARE(vm.sudo()->count(), 8);
    QCOMPARE(vm.sudoToggle(), QStringLiteral("Show all 9"));
    // The toggle works on the data already there, without a new update().
    vm.toggleSudo();
    QCOMPARE(vm.sudo()->count(), 9);
    QCOMPARE(vm.sudoToggle(), QStringLiteral("Show fewer"));
}

namespace {

// Thresholds are given in the order CPU percent, minutes, memory percent, disk warning and disk
// critical. The form's field numbers 0 to 4 follow the same order.
LiveServer withAlerts(const LiveServer &live, AlertThresholds t, std::optional<int64_t> pausedUntil = std::nullopt)
{
    AlertsMessage m;
    m.thresholds = t;
    m.pausedUntil = pausedUntil;
    return applyMessage(live, wrap(m), kNow);
}

} // namespace

void SystemTabs::alertRulesFormAndPause()
{
    OfflineFleet f;
    AgentPanels panels;
    panels.setFleet(&f.fleet);
    panels.setLocalTime(utc());
    // The default role is admin, and the one capability is what the form needs; with either
    // missing, the tab shows a text instead.
    LiveServer live = withAlerts(server({"alerts.settings"}), {90, 5, 90, 80, 90});
    panels.update(live, kNow);
    QVERIFY(panels.hasAlertsForm());
    QCOMPARE(panels.fieldTexts(), QStringList({QStringLiteral("90"), QStringLiteral("5"), QStringLiteral("90"),
                                               QStringLiteral("80"), QStringLiteral("90")}));
    QVERIFY(!panels.isThresholdsEdited());

    // A warning at the critical value marks the critical field; nothing can be saved.
    panels.setField(3, QStringLiteral("90"));
    // The warning in field 3 was changed, but the error appears on field 4, the critical value,
    // since it has to be above the warning and 90 is not above 90.
    QCOMPARE(panels.fieldErrors().at(4), QStringLiteral("Above the warning"));
    QVERIFY(panels.isThresholdsEdited());
    QVERIFY(!panels.isSaveEnabled());
    panels.setField(0, QStringLiteral("75.5"));
    // 75.5 lies within 50 to 100 and is still refused, so the field takes whole numbers only.
    QCOMPARE(panels.fieldErrors().at(0), QStringLiteral("50\u2013100 %"));

    // A sound form saves once; the agent's new thresholds refill the form.
    panels.setField(0, QStringLiteral(" 95 "));
    // Spaces around a number are accepted, as the 95 above shows. With the warning at 85, below
    // the critical 90, both errors are gone.
    panels.setField(3, QStringLiteral("85"));
    QVERIFY(panels.isSaveEnabled());
    panels.saveThresholds();
    QCOMPARE(panels.saveLabel(), QStringLiteral("Saving\u2026"));
    // The save button stays off while the answer is pending, so one edit cannot be sent twice.
    QVERIFY(!panels.isSaveEnabled());
    // Cancel resets the form to the agent's thresholds, still the old ones here. The form then
    // counts as unedited, so the next report may fill it.
    panels.cancelThresholds();
    QVERIFY(!panels.isThresholdsEdited());
    live = withAlerts(live, {95, 5, 90, 85, 90});
    panels.update(live, kNow);
    QCOMPARE(panels.fieldTexts(), QStringList({QStringLiteral("95"), QStringLiteral("5"), QStringLiteral("90"),
                                               QStringLiteral("85"), QStringLiteral("90")}));
    QVERIFY(!panels.isThresholdsEdited());

    // Pausing: the buttons wait for the answer; the agent's pause shows as a badge and Resume.
    QVERIFY(panels.isPauseEnabled());
    panels.pauseFor(1);
    // Pause buttons wait for the reply to the request, and none has been given in this test so
    // far.
    QVERIFY(!panels.isPauseEnabled());
    // The agent's state arrives before the reply does. The pause has to show at once, while the
    // request is still open.
    live = withAlerts(live, {95, 5, 90, 85, 90}, kNow + kHour);
    panels.update(live, kNow);
    QVERIFY(!panels.isPauseEnabled()); // still no answer to the pause
    QVERIFY(panels.isPaused());
    QCOMPARE(panels.pausedBadge(), QStringLiteral("Paused until ") + formatDayTime(kNow + kHour, kNow, utc()));
    // The label goes by the open request, whichever button sent it, so it reads as busy until that
    // request ends.
    QCOMPARE(panels.resumeLabel(), QStringLiteral("Resuming\u2026"));

    // Losing the link ends the wait; offline nothing can be sent.
    live = withLinkState(live, ConnectionState::Offline, QStringLiteral("connection closed"));
    // The request is dropped along with the link, so the label returns to normal. The buttons
    // remain off because nothing can be sent offline.
    panels.update(live, kNow);
    QVERIFY(!panels.isPauseEnabled());
    QCOMPARE(panels.resumeLabel(), QStringLiteral("Resume now"));
    live = withLinkState(live, ConnectionState::Online);
    // The agent's last report still holds the pause until kNow plus one hour. The time passed here
    // is later, so the pause must end by the clock without a new message.
    panels.update(live, kNow + 2 * kHour); // the pause ran out
    QVERIFY(!panels.isPaused());
    QVERIFY(panels.isPauseEnabled());

    // "Until…": a day ahead at first; more than 30 days ahead cannot be sent.
    panels.toggleUntil();
    QVERIFY(panels.isUntilOpen());
    // Counted from the time of the last update, which is two hours after kNow, and not from kNow
    // itself.
    QCOMPARE(panels.untilText(), localDateTimeText(kNow + 2 * kHour + 24 * kHour, utc()));
    QVERIFY(panels.untilProblem().isEmpty());
    // One day more than the limit. The text is valid as a date, so the message is about the range
    // and not about the format.
    panels.setUntilText(localDateTimeText(kNow + 2 * kHour + 31 * 24 * kHour, utc()));
    QCOMPARE(panels.untilProblem(), QStringLiteral("At most 30 days ahead"));
    panels.setUntilText(QStringLiteral("tomorrow"));
    QCOMPARE(panels.untilProblem(), QStringLiteral("Pick a date and time"));
    // The text "tomorrow" is no date, so the call must do nothing. A request that was sent would
    // have closed the field.
    panels.pauseUntil();
    QVERIFY(panels.isUntilOpen()); // nothing was sent
}

void SystemTabs::alertRulesForViewersAndOldAgents_data()
{
    QTest::addColumn<QStringList>("caps");
    QTest::addColumn<QString>("role");
    QTest::addColumn<bool>("alerts");
    QTest::addColumn<QString>("text");
    // This row does get an alerts report, which shows that the missing capability decides and not
    // missing data.
    QTest::newRow("old agent") << QStringList() << QStringLiteral("admin") << true
                               << QStringLiteral(
                                      "Update the agent (0.2.0) to change thresholds and pause alerts from here.");
    QTest::newRow("no report yet") << QStringList{QStringLiteral("alerts.settings")} << QStringLiteral("admin") << false
                                   << QStringLiteral("Waiting for the agent\u2026");
    // A viewer sees the current thresholds as text. The sentence names them in the field order, so
    // it also shows what each of the five numbers means.
    QTest::newRow("viewer") << QStringList{QStringLiteral("alerts.settings")} << QStringLiteral("viewer") << true
                            << QStringLiteral("CPU above 90% for 5 min \u00b7 memory above 90% \u00b7 disk warning at "
                                              "80%, critical at 90%. This device has view-only access, so it can't "
                                              "change them or pause alerts.");
}

void SystemTabs::alertRulesForViewersAndOldAgents()
{
    QFETCH(QStringList, caps);
    QFETCH(QString, role);
    QFETCH(bool, alerts);
    QFETCH(QString, text);
    std::vector<std::string> c;
    for (const QString &cap : caps)
        c.push_back(cap.toStdString());
    const std::string r = role.toStdString();
    // The string r has to outlive this call, because server() takes a plain character pointer into
    // it.
    LiveServer live = server(c, r.c_str());
    if (alerts)
        live = withAlerts(live, {90, 5, 90, 80, 90});
    AgentPanels panels;
    // No fleet is set: showing these texts must not depend on being able to send.
    panels.update(live, kNow);
    QCOMPARE(panels.alertsText(), text);
    QVERIFY(!panels.hasAlertsForm());
}

void SystemTabs::pairedDevicesMarkThisDevice()
{
    OfflineFleet f;
    AgentPanels panels;
    QAbstractItemModelTester tester(panels.devices());
    panels.setFleet(&f.fleet);
    // Supplies the key of the device the test pretends to run on; it matches the first entry below
    // and makes that row this device.
    panels.setThisDeviceKey([] { return std::string("me-key"); });
    DevicesMessage m;
    // Rows are keyed by the device's key, the second field. The markup in the second name has to
    // come back unchanged, as plain text.
    m.devices = {PairedDevice{"laptop", "me-key", "viewer", kNow - kHour},
                 PairedDevice{"<b>phone</b>", "phone-key", "admin", kNow - 2 * kHour}};
    LiveServer live = applyMessage(server({"devices"}), wrap(m), kNow);
    panels.update(live, kNow);
    // The model object stays the same across updates, so this reference can be kept for the whole
    // test and shows the later states.
    const PairedDeviceModel &rows = *panels.devices();
    QCOMPARE(rows.count(), 2);
    QVERIFY(cell(rows, QStringLiteral("me-key"), "thisDevice").toBool());
    QCOMPARE(cell(rows, QStringLiteral("me-key"), "control").toString(), QString()); // never its own row
    QCOMPARE(cell(rows, QStringLiteral("phone-key"), "name").toString(), QStringLiteral("<b>phone</b>"));
    QCOMPARE(cell(rows, QStringLiteral("phone-key"), "control").toString(), QStringLiteral("revoke"));

    panels.openRevoke(QStringLiteral("phone-key"));
    // The control is one word of state per row: revoke, then confirm, then revoking, or empty when
    // nothing may be done.
    QCOMPARE(cell(rows, QStringLiteral("phone-key"), "control").toString(), QStringLiteral("confirm"));
    QCOMPARE(cell(rows, QStringLiteral("phone-key"), "confirmLabel").toString(), QStringLiteral("Revoke <b>phone</b>"));
    panels.cancelRevoke(QStringLiteral("phone-key"));
    QCOMPARE(cell(rows, QStringLiteral("phone-key"), "control").toString(), QStringLiteral("revoke"));
    // Skips the missing button and calls revoke for this device's own key, which must not start
    // anything.
    panels.revoke(QStringLiteral("me-key"));
    QCOMPARE(cell(rows, QStringLiteral("me-key"), "control").toString(), QString());
    // Called without opening the question again, so revoke() itself is what sends; the question is
    // only a step in the display.
    panels.revoke(QStringLiteral("phone-key"));
    QCOMPARE(cell(rows, QStringLiteral("phone-key"), "control").toString(), QStringLiteral("revoking"));

    // Offline the control goes away and the request counts as lost.
    live = withLinkState(live, ConnectionState::Offline, QStringLiteral("connection closed"));
    panels.update(live, kNow);
    QCOMPARE(cell(rows, QStringLiteral("phone-key"), "control").toString(), QString());
}

void SystemTabs::agentAndDataRows()
{
    OfflineFleet f;
    // A server with no capabilities at all, as a very old agent would report, so the rows have to
    // explain what is missing.
    LiveServer live = server({});
    (void)f.fleet.add(*live.server);
    QVERIFY(f.fleet.get(live.server->id));
    AgentPanels panels;
    panels.setFleet(&f.fleet);
    panels.setLocalTime(utc());
    panels.update(live, kNow);
    const TermModel &rows = *panels.agentRows();
    QCOMPARE(cell(rows, QStringLiteral("Version"), "value").toString(), QStringLiteral("pulseharbor-agent 0.2.0"));
    // A long key is cut to its first six and last six characters.
    QCOMPARE(cell(rows, QStringLiteral("Agent key"), "value").toString(),
             QStringLiteral("AbCdEf\u2026xxxxxx (pinned)"));
    QCOMPARE(cell(rows, QStringLiteral("Address"), "value").toString(), QStringLiteral("ws://10.0.0.7:7655"));
    QCOMPARE(cell(rows, QStringLiteral("Docker"), "value").toString(),
             QStringLiteral("Not reported by this agent version"));
    QCOMPARE(cell(rows, QStringLiteral("Alerts"), "value").toString(),
             QStringLiteral("None. Add [[alert]] to agent.toml."));
    // Only the host is taken from the saved address; the scheme and the port of the agent are of
    // no use to ssh.
    QCOMPARE(panels.sshCommand(), QStringLiteral("ssh 10.0.0.7"));
    // The fill is a share of the whole, so it must stay within 0 and 1 even when the server has
    // reported no history.
    QVERIFY(panels.historyFill() >= 0 && panels.historyFill() <= 1);

    // Docker access by its state.
    ContainersMessage c;
    // The first field is what this device has, the second what the server allows. They differ
    // here, and so the text has to name both.
    c.containers.access = DockerAccess{"read", "control", "proxy", true};
    live = applyMessage(live, wrap(c), kNow);
    panels.update(live, kNow);
    QCOMPARE(cell(rows, QStringLiteral("Docker"), "value").toString(),
             QStringLiteral("Read-only \u00b7 server allows read and control"));

    // Remove asks first, then forgets the server on this device only.
    QVERIFY(!panels.isRemoveAsked());
    panels.askRemove();
    QVERIFY(panels.isRemoveAsked());
    // Needs askRemove() first. The result is then checked in the fleet itself, where the server
    // can no longer be found.
    QVERIFY(panels.removeServer());
    QVERIFY(!f.fleet.get(live.server->id));
}

QTEST_MAIN(SystemTabs)
#include "tst_systemtabs.moc"
