// The workload tabs of the server view as view models: the containers tab (access card, picker,
// rows, actions with their confirmations and outcomes) and the inline log viewer, over hand-made
// live values on an injected clock. Requests go to a fleet that has no links, so their ids are real
// and their outcomes are written into the live value by hand.

#include "ManualTimers.h"
#include "ServerTestData.h"
#include "fleet/DeviceStore.h"
#include "fleet/Fleet.h"
#include "views/server/ContainersViewModel.h"
#include "views/server/InlineLogViewer.h"
#include "views/server/LogLines.h"
#include "views/server/LogSourceEditor.h"
#include "views/server/LogText.h"
#include "views/server/LogsViewModel.h"
#include "views/server/ServerViewModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace ph;
using namespace ph::views;
using namespace servertest;

namespace {

// Time zone and locale are fixed so that expected texts such as "10:00" and "2026-12-16 09:59:59"
// come out the same on every machine. Bed passes this value to the view as its local time.
const fleet::LocalTime kUtc{QTimeZone::utc(), QLocale(QLocale::English, QLocale::UnitedStates)};
// In milliseconds. Bed starts its clock here and the test data is stamped relative to it, so ages
// and time texts can be written out as constants.
constexpr int64_t kNow = 1'797'415'200'000; // 2026-12-16 10:00 UTC

// An empty list rather than a null pointer, for tests where insights play no part.
insights::SharedInsights noInsights() { return std::make_shared<const insights::InsightList>(); }

// Fills in only what most container tests share. Health, exit code, memory limit and protection
// keep their defaults until a test sets them.
protocol::ContainerInfo container(const std::string &id, const std::string &name, const std::string &state)
{
    protocol::ContainerInfo c;
    c.id = id;
    c.name = name;
    c.image = "example/" + name + ":1";
    c.state = state;
    // Two hours before the clock's start, which is where the "2 h" in the rows test comes from.
    c.startedAt = kNow - 2 * kHour;
    // 100 << 20 is 104,857,600 bytes, shown as "100 MB".
    c.memBytes = 100 << 20;
    return c;
}

// The defaults describe a server on which control is allowed and reached through the proxy, so a
// test names only the part it wants to differ.
protocol::ContainersReport report(std::string mode, std::string ceiling = "control", std::string via = "proxy")
{
    protocol::ContainersReport r;
    // Must be worked out before the access line below, which moves mode away. After that move the
    // comparison would read a string with unspecified content.
    r.status = mode == "off" ? "off" : "ok";
    r.engine = "Docker 26.1.4";
    r.access = protocol::DockerAccess{std::move(mode), std::move(ceiling), std::move(via), true};
    return r;
}

// An online server with a host that can do everything these tabs use.
fleet::LiveServer liveWith(protocol::ContainersReport r, bool viewer = false,
                           fleet::ConnectionState state = fleet::ConnectionState::Online)
{
    // The link state is applied to a fresh value, and the host, access and containers parts are
    // then attached to the local copy. Tests follow the same pattern later: they replace a whole
    // shared part instead of changing one that a view may already hold.
    fleet::LiveServer live = fleet::withLinkState(fleet::LiveServer::create(savedServer()), state);
    auto host = std::make_shared<protocol::HostInfo>();
    host->agentVersion = "0.2.0";
    // "filelogs" is not in this list. Tests about file log sources swap in a host that has it, and
    // the old agent case swaps in one without "containers".
    host->capabilities = std::vector<std::string>{"containers", "container.logs", "logs", "applog"};
    live.host = host;
    auto access = std::make_shared<fleet::ServerAccess>();
    // A viewer is a device that may look but not act: it gets no mode picker, no Actions column
    // and no log source editing.
    access->viewer = viewer;
    live.access = access;
    live.containers = std::make_shared<const protocol::ContainersReport>(std::move(r));
    return live;
}

// Plays the part of the agent's outcome for one request. The id has to be the one the view model
// got when it sent the request, and no error text means success. Earlier replies are kept because
// the list is copied and appended to, so live.replies must not be null.
fleet::LiveServer withReply(fleet::LiveServer live, const std::string &id, std::optional<std::string> error)
{
    auto replies = std::make_shared<fleet::Replies>(*live.replies);
    replies->push_back({id, std::move(error)});
    live.replies = replies;
    return live;
}

// A frame with a fleet that has no links: requests get ids and go nowhere.
struct Bed {
    // The order of these members matters. Each one is built from those above it: the store needs
    // the folder's path, the fleet needs the store and timers, and the view needs the timers and
    // fleet. Destruction runs in reverse, so the view goes before the fleet and clock it points
    // to.
    QTemporaryDir dir;
    fleet::DeviceStore store{dir.path()};
    // Time moves only when a test calls advance, so debounce delays are exact and no test has to
    // wait for them.
    ManualTimers timers{kNow};
    // The options are built by a lambda called on the spot, because they need the address of the
    // timers member, which already exists at this point.
    fleet::Fleet fleet{store, [this] {
                           fleet::Fleet::Options o;
                           o.timers = &timers;
                           return o;
                       }()};
    ServerViewModel view{[this] {
        ServerViewModel::Options o;
        o.timers = &timers;
        o.fleet = &fleet;
        o.local = kUtc;
        return o;
    }()};

    // Routes the view to the server's tab, hands it the live value and returns the tab as the
    // expected class. Later live values go through view.setServer directly, which lets a test keep
    // using the same tab pointer.
    template <class T> T *open(const fleet::LiveServer &live, const char *tab)
    {
        view.setRoute(live.server->id, QLatin1String(tab));
        view.setServer(live, noInsights());
        // Gives null when the open tab is of another class, so a wrong tab name shows up as a null
        // pointer and not as a bad cast.
        return qobject_cast<T *>(view.tab());
    }
};

// Collects one row into a map from role name to value, so tests read a row by the same names QML
// would use. A key that isn't in the model gives an empty map, in which lookups read as empty
// text, false or an empty list.
QVariantMap rowOf(RowsModel *rows, const QString &key)
{
    QVariantMap m;
    const int i = rows->indexOf(key);
    if (i < 0)
        return m;
    // The hash has no fixed order, which doesn't matter here because the values end up in a map
    // sorted by name.
    const QHash<int, QByteArray> names = rows->roleNames();
    for (auto it = names.begin(); it != names.end(); ++it)
        m.insert(QString::fromLatin1(it.value()), rows->data(rows->index(i), it.key()));
    return m;
}

// Keeps the buttons in their row order, so comparing the list checks the order as well as the
// labels. A row without actions gives an empty list.
QStringList actionLabels(const QVariantMap &row)
{
    QStringList out;
    for (const QVariant &a : row.value(QStringLiteral("actions")).toList())
        out << a.toMap().value(QStringLiteral("label")).toString();
    return out;
}

// The process id is the same for each line built here. It comes back in the expected row key
// ("...:42:sshd:...") and in the detail text "_PID=42".
protocol::LogLine logLine(int64_t ts, const std::string &level, const std::string &source, const std::string &message)
{
    protocol::LogLine l;
    l.ts = ts;
    l.level = level;
    l.source = source;
    l.message = message;
    l.pid = 42;
    return l;
}

// Adds lines to the end of the existing tail, so they must be passed oldest first for the last one
// to count as newest. The view then shows them the other way round. Lines from earlier calls stay,
// within the limit of kMaxTailLines.
fleet::LiveServer withTail(fleet::LiveServer live, const std::vector<protocol::LogLine> &oldestFirst)
{
    // A working copy: pushed returns a new window each time, and the window that live shared
    // before this call is left untouched.
    fleet::TailWindow tail = *live.tail;
    for (const protocol::LogLine &l : oldestFirst)
        tail = tail.pushed(l, fleet::kMaxTailLines);
    live.tail = std::make_shared<const fleet::TailWindow>(std::move(tail));
    return live;
}

// Replaces the previous query result as a whole. Unlike the tail, these lines are given newest
// first. The logs tab takes the result only when the id matches its current query.
fleet::LiveServer withResult(fleet::LiveServer live, const std::string &id, std::vector<protocol::LogLine> lines,
                             bool truncated = false)
{
    auto m = std::make_shared<protocol::LogsMessage>();
    m->id = id;
    m->lines = std::move(lines);
    m->truncated = truncated;
    live.logResult = m;
    return live;
}

// Adds or replaces the counts for one range and keeps those of other ranges. The stats come in by
// value, so setting the range on them doesn't alter the caller's copy.
fleet::LiveServer withStats(fleet::LiveServer live, const std::string &range, protocol::LogStats stats)
{
    // Keeps the range inside the stats equal to the key they are stored under.
    stats.range = range;
    auto map = std::make_shared<fleet::LogStatsMap>(*live.logStats);
    (*map)[range] = fleet::LogStatsEntry{std::make_shared<const protocol::LogStats>(std::move(stats)), kNow};
    live.logStats = map;
    return live;
}

// A message reaches the view cut into segments around each search match. Joining the "t" parts
// gives the whole message back, so a test can compare texts whether or not something is
// highlighted.
QStringList shownMessages(LogLineModel *model)
{
    QStringList out;
    for (int i = 0; i < model->rowCount(); ++i) {
        QString m;
        for (const QVariant &s : model->data(model->index(i), LogLineModel::SegmentsRole).toList())
            m += s.toMap().value(QStringLiteral("t")).toString();
        out << m;
    }
    return out;
}

} // namespace

// Qt Test runs each private slot as a test. A slot whose name ends in _data fills a table first,
// and the slot of the same name then runs once per row. The tests build their own Bed and live
// values, so nothing carries over from one row or test to the next. Several call static functions
// of the view models directly, without a Bed, where the result depends on the arguments alone.
class TestWorkloadTabs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // ---- containers --------------------------------------------------------------------------

    void containersWaitingTexts_data()
    {
        // The three rows separate the reasons for having no container report: the agent can't send
        // one, it is still to come, or the server can't be reached.
        QTest::addColumn<bool>("capability");
        QTest::addColumn<bool>("online");
        QTest::addColumn<QString>("text");
        // The version in the text is the agentVersion that liveWith puts on the host.
        QTest::newRow("old agent") << false << true
                                   << QStringLiteral("Update the agent to see containers. db-01 runs agent 0.2.0.");
        QTest::newRow("looking") << true << true << QStringLiteral("Looking for containers\u2026");
        QTest::newRow("offline") << true << false << QStringLiteral("No container data from this server yet.");
    }
    void containersWaitingTexts()
    {
        QFETCH(bool, capability);
        QFETCH(bool, online);
        QFETCH(QString, text);
        fleet::LiveServer live =
            liveWith(report("read"), false, online ? fleet::ConnectionState::Online : fleet::ConnectionState::Offline);
        // Drops the report that liveWith added, so the tab has nothing to list and has to explain
        // why.
        live.containers.reset();
        if (!capability) {
            auto host = std::make_shared<protocol::HostInfo>(*live.host);
            // Swaps the whole capability list for one without "containers". The host is copied
            // first because live holds it as a shared part.
            host->capabilities = std::vector<std::string>{"logs"};
            live.host = host;
        }
        Bed bed;
        auto *tab = bed.open<ContainersViewModel>(live, "containers");
        QVERIFY(tab);
        QCOMPARE(tab->message(), text);
        QVERIFY(!tab->listShown());
        // Without a report the access mode is unknown, so the access card stays hidden too.
        QVERIFY(!tab->access().value(QStringLiteral("shown")).toBool());
    }

    // The access card by state, and who sees the picker.
    void accessCard_data()
    {
        // The first five columns are the input: access mode, highest mode allowed, connection
        // type, whether Docker is there, and whether the device is a viewer. The rest is what the
        // card should show.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("ceiling");
        QTest::addColumn<QString>("via");
        QTest::addColumn<bool>("docker");
        QTest::addColumn<bool>("viewer");
        QTest::addColumn<QString>("title");
        QTest::addColumn<bool>("picker");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<bool>("list");
        const QString on = QStringLiteral("sudo pulseharbor-agent docker on");
        const QString onRead = QStringLiteral("sudo pulseharbor-agent docker on read");
        // With the ceiling also at off, the app can't raise the mode. Even an admin gets no
        // picker, only the command to run on the server itself.
        QTest::newRow("locked off") << "off"
                                    << "off"
                                    << "proxy" << true << false << QStringLiteral("Docker access is off on this server")
                                    << false << QStringList{on} << false;
        // A server without Docker keeps the list area and a plain card, with neither a picker nor
        // a command.
        QTest::newRow("no docker") << "read"
                                   << "control"
                                   << "proxy" << false << false << QStringLiteral("Containers") << false
                                   << QStringList() << true;
        // The command ends in "read" because the missing proxy has to come back in the mode the
        // server already uses, not in a higher one.
        QTest::newRow("no proxy") << "read"
                                  << "read"
                                  << "none" << true << false << QStringLiteral("Docker access proxy isn\u2019t running")
                                  << false << QStringList{onRead} << true;
        // When access is off there is no list to show, so the picker opens without the extra step
        // through Change.
        QTest::newRow("off: admin picks at once")
            << "off"
            << "control"
            << "proxy" << true << false << QStringLiteral("Docker access") << true << QStringList() << false;
        // Same server as the row above, seen by a viewer: the title stays and the picker goes.
        QTest::newRow("off: viewer reads")
            << "off"
            << "control"
            << "proxy" << true << true << QStringLiteral("Docker access") << false << QStringList() << false;
        // The picker is closed here because an admin has to press Change first. The changeShown
        // check in the test expects that button for this row.
        QTest::newRow("read: behind Change")
            << "read"
            << "control"
            << "proxy" << true << false << QStringLiteral("Docker access") << false << QStringList() << true;
    }
    void accessCard()
    {
        QFETCH(QString, mode);
        QFETCH(QString, ceiling);
        QFETCH(QString, via);
        QFETCH(bool, docker);
        QFETCH(bool, viewer);
        QFETCH(QString, title);
        QFETCH(bool, picker);
        QFETCH(QStringList, commands);
        QFETCH(bool, list);
        protocol::ContainersReport r = report(mode.toStdString(), ceiling.toStdString(), via.toStdString());
        // Changed on the report before liveWith copies it into the live value.
        r.access->docker = docker;
        Bed bed;
        auto *tab = bed.open<ContainersViewModel>(liveWith(r, viewer), "containers");
        const QVariantMap card = tab->access();
        QCOMPARE(card.value(QStringLiteral("title")).toString(), title);
        QCOMPARE(card.value(QStringLiteral("pickerShown")).toBool(), picker);
        QCOMPARE(card.value(QStringLiteral("commands")).toStringList(), commands);
        QCOMPARE(tab->listShown(), list);
        // Only a card titled "Docker access" with the picker closed describes the current mode in
        // words. With the picker open, or under another title, this text isn't checked.
        if (title == QStringLiteral("Docker access") && !picker)
            QVERIFY(card.value(QStringLiteral("allows"))
                        .toString()
                        .startsWith(mode == QStringLiteral("off") ? QStringLiteral("The agent doesn\u2019t")
                                                                  : QStringLiteral("Shows names")));
        // Change is for an admin on a server whose mode is on and can be changed from here. For
        // example, "no docker" has mode read and an admin, but its title is "Containers", so no
        // button is expected.
        QCOMPARE(card.value(QStringLiteral("changeShown")).toBool(),
                 !viewer && mode != QStringLiteral("off") && title == QStringLiteral("Docker access"));
    }

    // An agent that reports no access details at all leaves r.access unset. With status "off" the
    // card then asks for an update and offers the command. With status "ok" there is nothing to
    // explain and the card is hidden.
    void outdatedAgentWithDockerOff()
    {
        protocol::ContainersReport r;
        r.status = "off";
        const QVariantMap card = ContainersViewModel::accessCard(r, QString(), false, false);
        QCOMPARE(card.value(QStringLiteral("title")).toString(), QStringLiteral("Containers"));
        // The sentence is split into parts so that a command inside it can be set as code: the
        // first part is plain text and the second, "docker off", is marked as code.
        const QVariantList parts = card.value(QStringLiteral("parts")).toList();
        QVERIFY(parts.first()
                    .toMap()
                    .value(QStringLiteral("text"))
                    .toString()
                    .contains(QStringLiteral("Update the agent (older version)")));
        QCOMPARE(parts.at(1).toMap().value(QStringLiteral("text")).toString(), QStringLiteral("docker off"));
        QVERIFY(parts.at(1).toMap().value(QStringLiteral("code")).toBool());
        QCOMPARE(card.value(QStringLiteral("commands")).toStringList(),
                 QStringList{QStringLiteral("sudo pulseharbor-agent docker on")});
        // Only the status changes between the two calls, so this shows that the missing access
        // details alone don't bring up the card.
        r.status = "ok";
        QVERIFY(!ContainersViewModel::accessCard(r, QString(), false, false).value(QStringLiteral("shown")).toBool());
    }

    // What the picker shows below the texts for the chosen mode.
    void picker_data()
    {
        // The chosen column is the index in the picker: 0 is off, 1 is read and 2 is control.
        QTest::addColumn<QString>("mode");
        QTest::addColumn<QString>("ceiling");
        QTest::addColumn<QString>("via");
        QTest::addColumn<int>("chosen");
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("locked");
        QTest::addColumn<QStringList>("commands");
        QTest::addColumn<QString>("button");
        QTest::addColumn<bool>("enabled");
        // Control lies above the ceiling of read, so the app can't switch to it. The picker is
        // locked and lists what to do on the server: a configuration line and then a command. No
        // button is offered.
        QTest::newRow("ceiling read, control chosen") << "read"
                                                      << "read"
                                                      << "proxy" << 2 << true << true
                                                      << QStringList{QStringLiteral("docker_access = \"control\""),
                                                                     QStringLiteral("sudo pulseharbor-agent docker on")}
                                                      << QString() << false;
        // The ceiling would allow control, but the connection is the plain socket. The picker
        // isn't locked, yet control still needs the command on the server instead of a button.
        QTest::newRow("socket, control chosen")
            << "read"
            << "control"
            << "socket" << 2 << true << false << QStringList{QStringLiteral("sudo pulseharbor-agent docker on")}
            << QString() << false;
        QTest::newRow("allow control") << "read"
                                       << "control"
                                       << "proxy" << 2 << true << false << QStringList()
                                       << QStringLiteral("Allow control") << true;
        QTest::newRow("use off") << "read"
                                 << "control"
                                 << "proxy" << 0 << true << false << QStringList() << QStringLiteral("Use off") << true;
        // The button keeps its place and text but can't be pressed, and a text beside it says why.
        QTest::newRow("offline") << "read"
                                 << "control"
                                 << "proxy" << 0 << false << false << QStringList() << QStringLiteral("Use off")
                                 << false;
        // Choosing the mode that is already set leaves nothing to apply, so there is no button.
        QTest::newRow("current mode") << "read"
                                      << "control"
                                      << "proxy" << 1 << true << false << QStringList() << QString() << false;
    }
    void picker()
    {
        QFETCH(QString, mode);
        QFETCH(QString, ceiling);
        QFETCH(QString, via);
        QFETCH(int, chosen);
        QFETCH(bool, online);
        QFETCH(bool, locked);
        QFETCH(QStringList, commands);
        QFETCH(QString, button);
        QFETCH(bool, enabled);
        // pickerFor needs only the access details and the picker's own state, so this test builds
        // both by hand and opens no tab.
        const protocol::DockerAccess access{mode.toStdString(), ceiling.toStdString(), via.toStdString(), true};
        ContainersViewModel::PickerState state;
        state.chosen = chosen;
        state.online = online;
        const QVariantMap p = ContainersViewModel::pickerFor(access, state);
        QCOMPARE(p.value(QStringLiteral("locked")).toBool(), locked);
        // The leading space belongs to the expected text. The wording is checked only for the
        // locked row; the other rows check just the flag.
        if (locked)
            QVERIFY(p.value(QStringLiteral("lockedText"))
                        .toString()
                        .startsWith(QStringLiteral(" It allows at most read-only.")));
        QCOMPARE(p.value(QStringLiteral("commands")).toStringList(), commands);
        // An empty button text in the table stands for "no button".
        QCOMPARE(p.value(QStringLiteral("buttonShown")).toBool(), !button.isEmpty());
        QCOMPARE(p.value(QStringLiteral("buttonText")).toString(), button);
        QCOMPARE(p.value(QStringLiteral("buttonEnabled")).toBool(), enabled);
        // The offline text explains a disabled button, so it appears only when there is a button
        // to explain.
        QCOMPARE(p.value(QStringLiteral("offlineText")).toString(),
                 online || button.isEmpty() ? QString() : QStringLiteral("The server is offline."));
        // The protects text belongs to control and must be empty for off and read. It shows for
        // control even when the picker is locked.
        QCOMPARE(p.value(QStringLiteral("protects")).toString().isEmpty(), chosen != 2);
    }

    void rows_data()
    {
        QTest::addColumn<QString>("state");
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<QString>("health");
        // In units of 1 << 20 bytes. 0 means no limit, and 1 is a marker that the test turns into
        // a huge number.
        QTest::addColumn<qint64>("limit");
        QTest::addColumn<QString>("stateText");
        QTest::addColumn<QString>("tone");
        QTest::addColumn<QString>("memory");
        QTest::addColumn<QString>("note");
        QTest::addColumn<QStringList>("actions");
        // Shared by the rows in state "running": health changes the state text and tone but not
        // the buttons.
        const QStringList running{QStringLiteral("Restart"), QStringLiteral("Pause"), QStringLiteral("Stop")};
        // 400 << 20 is shown as "400 MB" after the 100 MB in use. With a real limit, the "no
        // limit" note is empty.
        QTest::newRow("healthy, limited") << "running" << 0 << "healthy" << qint64(400) << "healthy"
                                          << "good"
                                          << "100 MB / 400 MB"
                                          << "" << running;
        QTest::newRow("unhealthy") << "running" << 0 << "unhealthy" << qint64(0) << "unhealthy"
                                   << "critical"
                                   << "100 MB"
                                   << "no limit" << running;
        QTest::newRow("starting") << "running" << 0 << "starting" << qint64(0) << "starting"
                                  << "warning"
                                  << "100 MB"
                                  << "no limit" << running;
        // An absurdly large limit must read the same as none: only the memory in use, with the
        // note "no limit".
        QTest::newRow("huge limit is none") << "running" << 0 << "" << qint64(1) << "running"
                                            << "good"
                                            << "100 MB"
                                            << "no limit" << running;
        // Exit code 0 is a normal end and gets a neutral tone; the next row has a nonzero code and
        // turns critical. The memory column shows a dash although the container built for the test
        // carries a memory figure.
        QTest::newRow("exited 0") << "exited" << 0 << "" << qint64(0) << "exited (0)"
                                  << "neutral"
                                  << "\u2014"
                                  << "" << QStringList{QStringLiteral("Start")};
        QTest::newRow("exited 137") << "exited" << 137 << "" << qint64(0) << "exited (137)"
                                    << "critical"
                                    << "\u2014"
                                    << "" << QStringList{QStringLiteral("Start")};
        QTest::newRow("paused") << "paused" << 0 << "" << qint64(0) << "paused"
                                << "neutral"
                                << "\u2014"
                                << "" << QStringList{QStringLiteral("Unpause"), QStringLiteral("Stop")};
        // Start and Restart make no sense while the engine is already restarting the container, so
        // Stop is the only button.
        QTest::newRow("restarting") << "restarting" << 0 << "" << qint64(0) << "restarting"
                                    << "warning"
                                    << "\u2014"
                                    << "" << QStringList{QStringLiteral("Stop")};
        // A container on its way out takes no actions at all.
        QTest::newRow("removing") << "removing" << 0 << "" << qint64(0) << "removing"
                                  << "neutral"
                                  << "\u2014"
                                  << "" << QStringList();
    }
    void rows()
    {
        QFETCH(QString, state);
        QFETCH(int, exitCode);
        QFETCH(QString, health);
        QFETCH(qint64, limit);
        QFETCH(QString, stateText);
        QFETCH(QString, tone);
        QFETCH(QString, memory);
        QFETCH(QString, note);
        QFETCH(QStringList, actions);
        protocol::ContainerInfo c = container("aaaaaaaaaaaa", "api", state.toStdString());
        c.exitCode = exitCode;
        // Health is set only when the row gives one, so an empty cell means a container without a
        // health check and not one with an empty health text.
        if (!health.isEmpty())
            c.health = health.toStdString();
        // 1 stands for "2^50 bytes": engines report no limit as a huge number.
        c.memLimitBytes = limit == 1 ? (int64_t(1) << 50) : limit << 20;
        // One row is built directly from a container, without a tab or model. The clock value is
        // passed in, which keeps the "up" text fixed.
        const RowsModel::Row row = ContainersViewModel::rowFor(c, {}, true, true, true, false, kNow);
        const QList<QByteArray> roles = ContainersViewModel::rowRoles();
        // Row values are stored by position, in the same order as rowRoles, so a role's index is
        // also the index of its value. A misspelt role gives -1 and stops at the list access.
        auto value = [&](const char *name) { return row.values.at(roles.indexOf(name)); };
        QCOMPARE(value("stateText").toString(), stateText);
        QCOMPARE(value("stateTone").toString(), tone);
        QCOMPARE(value("memText").toString(), memory);
        QCOMPARE(value("memNote").toString(), note);
        QStringList labels;
        for (const QVariant &a : value("actions").toList())
            labels << a.toMap().value(QStringLiteral("label")).toString();
        QCOMPARE(labels, actions);
        // Time since start is shown only for a running container. The others have a start time
        // too, but show a dash.
        QCOMPARE(value("up").toString(),
                 state == QStringLiteral("running") ? QStringLiteral("2 h") : QStringLiteral("\u2014"));
    }

    // Stop asks first; Cancel sends nothing; confirming sends one action, shows its progress until
    // the outcome, then shows the agent's error under the buttons.
    void actionsConfirmAndOutcome()
    {
        // Control mode is what brings in the action buttons. The three containers cover a running
        // one, a protected one and an exited one.
        protocol::ContainersReport r = report("control");
        r.containers = {container("aaaaaaaaaaaa", "api", "running"), container("bbbbbbbbbbbb", "traefik", "running"),
                        container("cccccccccccc", "old", "exited")};
        r.containers[1].isProtected = true;
        fleet::LiveServer live = liveWith(r);
        Bed bed;
        auto *tab = bed.open<ContainersViewModel>(live, "containers");
        // Stays attached for the rest of the test and checks that each change of the rows follows
        // the rules for item models, such as announcing inserts and keeping indexes valid.
        QAbstractItemModelTester tester(tab->rows());
        QVERIFY(tab->actionsColumn());
        QCOMPARE(tab->columns().last(), QStringLiteral("Actions"));
        // Counts api and traefik. The exited container is in the list but not in this number.
        QCOMPARE(tab->listSubtitle(), QStringLiteral("Docker 26.1.4 \u00b7 2 running"));
        const QString api = QStringLiteral("aaaaaaaaaaaa");

        // A protected container: the badge and no buttons.
        const QVariantMap prot = rowOf(tab->rows(), QStringLiteral("bbbbbbbbbbbb"));
        QVERIFY(prot.value(QStringLiteral("isProtected")).toBool());
        QVERIFY(actionLabels(prot).isEmpty());
        // Calling act directly gets past the missing buttons, which shows that the view model
        // itself refuses a protected container instead of relying on the row to hide them.
        tab->act(QStringLiteral("bbbbbbbbbbbb"), QStringLiteral("stop"));
        QVERIFY(rowOf(tab->rows(), QStringLiteral("bbbbbbbbbbbb"))
                    .value(QStringLiteral("confirmText"))
                    .toString()
                    .isEmpty());

        // Stop only opens the question, in the critical tone, while the milder restart further
        // down uses the warning tone. The question takes the place of the buttons, so the label
        // list is empty until cancel or confirm.
        tab->act(api, QStringLiteral("stop"));
        QCOMPARE(rowOf(tab->rows(), api).value(QStringLiteral("confirmText")).toString(), QStringLiteral("Stop api"));
        QCOMPARE(rowOf(tab->rows(), api).value(QStringLiteral("confirmTone")).toString(), QStringLiteral("critical"));
        QVERIFY(actionLabels(rowOf(tab->rows(), api)).isEmpty());
        tab->cancelConfirm(api);
        // The three are Restart, Pause and Stop. The empty pending text below shows that
        // cancelling sent nothing.
        QCOMPARE(actionLabels(rowOf(tab->rows(), api)).size(), 3);
        QCOMPARE(rowOf(tab->rows(), api).value(QStringLiteral("pendingText")).toString(), QString());

        tab->act(api, QStringLiteral("restart"));
        QCOMPARE(rowOf(tab->rows(), api).value(QStringLiteral("confirmTone")).toString(), QStringLiteral("warning"));
        tab->confirm(api);
        QCOMPARE(rowOf(tab->rows(), api).value(QStringLiteral("pendingText")).toString(),
                 QStringLiteral("Restarting\u2026"));
        // A second click while in flight sends nothing more.
        const std::string sent = tab->pendingRequest(api);
        // The fleet has no link, but it still hands out an id. The reply further down needs this
        // id to be recognised.
        QVERIFY(!sent.empty());
        tab->act(api, QStringLiteral("restart"));
        tab->confirm(api);
        QCOMPARE(tab->pendingRequest(api), sent);
        // Start on an exited container goes at once, without a confirmation.
        tab->act(QStringLiteral("cccccccccccc"), QStringLiteral("start"));
        // This request runs beside the restart of api, since each container tracks its own pending
        // request.
        QCOMPARE(rowOf(tab->rows(), QStringLiteral("cccccccccccc")).value(QStringLiteral("pendingText")).toString(),
                 QStringLiteral("Starting\u2026"));

        // Another request's outcome changes nothing; the restart's own error shows under the
        // buttons, which come back.
        live = withReply(live, "a-other", std::string("not ours"));
        // Outcomes are looked up when a new live value arrives, so each reply has to be passed
        // through setServer to take effect.
        bed.view.setServer(live, noInsights());
        QCOMPARE(rowOf(tab->rows(), api).value(QStringLiteral("pendingText")).toString(),
                 QStringLiteral("Restarting\u2026"));
        // The foreign reply is still in the list. The right one must be found by its id, not by
        // its position.
        live = withReply(live, sent, std::string("api is protected by policy."));
        bed.view.setServer(live, noInsights());
        const QVariantMap row = rowOf(tab->rows(), api);
        QCOMPARE(row.value(QStringLiteral("pendingText")).toString(), QString());
        QCOMPARE(row.value(QStringLiteral("errorText")).toString(), QStringLiteral("api is protected by policy."));
        QCOMPARE(actionLabels(row).size(), 3);
    }

    // Going offline forgets what was in flight and disables the buttons; a viewer has no column.
    void offlineAndViewer()
    {
        // One live value per situation: an admin online, the same admin offline, a viewer, and an
        // admin whose Docker is reached through the plain socket.
        protocol::ContainersReport r = report("control");
        r.containers = {container("aaaaaaaaaaaa", "api", "exited")};
        Bed bed;
        auto *tab = bed.open<ContainersViewModel>(liveWith(r), "containers");
        tab->act(QStringLiteral("aaaaaaaaaaaa"), QStringLiteral("start"));
        QCOMPARE(rowOf(tab->rows(), QStringLiteral("aaaaaaaaaaaa")).value(QStringLiteral("pendingText")).toString(),
                 QStringLiteral("Starting\u2026"));
        // The reply to a request may never arrive once the link is gone, so the pending text is
        // dropped instead of waiting for ever.
        bed.view.setServer(liveWith(r, false, fleet::ConnectionState::Offline), noInsights());
        const QVariantMap row = rowOf(tab->rows(), QStringLiteral("aaaaaaaaaaaa"));
        QCOMPARE(row.value(QStringLiteral("pendingText")).toString(), QString());
        // The button is still listed, so the row keeps its shape; actionsEnabled is what stops it
        // from being pressed.
        QCOMPARE(actionLabels(row), QStringList{QStringLiteral("Start")});
        QVERIFY(!row.value(QStringLiteral("actionsEnabled")).toBool());

        // A separate bed, so that the viewer's tab starts fresh and isn't affected by the request
        // sent above.
        Bed viewerBed;
        auto *viewerTab = viewerBed.open<ContainersViewModel>(liveWith(r, true), "containers");
        QVERIFY(!viewerTab->actionsColumn());
        QVERIFY(!viewerTab->columns().contains(QStringLiteral("Actions")));
        QVERIFY(actionLabels(rowOf(viewerTab->rows(), QStringLiteral("aaaaaaaaaaaa"))).isEmpty());
        // Control through Docker's own socket is not control: no column for an admin either.
        Bed socketBed;
        auto *socketTab =
            socketBed.open<ContainersViewModel>(liveWith(report("control", "control", "socket")), "containers");
        QVERIFY(!socketTab->actionsColumn());
    }

    // The picker sends the chosen mode once, reads "Saving…" until the outcome, then shows an
    // error in place.
    void pickerSendsAndShowsError()
    {
        Bed bed;
        // Mode read under a ceiling of control: the picker starts closed, and one higher mode can
        // be chosen.
        fleet::LiveServer live = liveWith(report("read"));
        auto *tab = bed.open<ContainersViewModel>(live, "containers");
        QVERIFY(!tab->access().value(QStringLiteral("pickerShown")).toBool());
        tab->toggleChange();
        QCOMPARE(tab->access().value(QStringLiteral("changeText")).toString(), QStringLiteral("Done"));
        // The picker opens on the current mode, read, so nothing is changed by opening it.
        QCOMPARE(tab->picker().value(QStringLiteral("index")).toInt(), 1);
        tab->chooseMode(2);
        QCOMPARE(tab->picker().value(QStringLiteral("buttonText")).toString(), QStringLiteral("Allow control"));
        tab->applyMode();
        QCOMPARE(tab->picker().value(QStringLiteral("buttonText")).toString(), QStringLiteral("Saving\u2026"));
        QVERIFY(!tab->picker().value(QStringLiteral("buttonEnabled")).toBool());
        QVERIFY(!tab->modeRequest().empty());
        // The reply must carry the id from modeRequest, which exists only after applyMode.
        live = withReply(live, tab->modeRequest(), std::string("Locked at read."));
        bed.view.setServer(live, noInsights());
        QCOMPARE(tab->picker().value(QStringLiteral("error")).toString(), QStringLiteral("Locked at read."));
        // The choice of control survives the error, so the button comes back with the same text
        // and the user can try again.
        QCOMPARE(tab->picker().value(QStringLiteral("buttonText")).toString(), QStringLiteral("Allow control"));
    }

    // ---- inline log viewer -------------------------------------------------------------------

    // Typing sends once, 300 ms after the last key; answers for older ids are ignored.
    void viewerDebounceAndAnswers()
    {
        // Read mode is enough to open logs; the row shows its logs button without any action
        // rights.
        protocol::ContainersReport r = report("read");
        r.containers = {container("aaaaaaaaaaaa", "api", "running")};
        fleet::LiveServer live = liveWith(r);
        Bed bed;
        auto *tab = bed.open<ContainersViewModel>(live, "containers");
        // Opening the viewer sends the first request at once, without a debounce. The same call on
        // an open row closes it again at the end of the test.
        tab->toggleLogs(QStringLiteral("aaaaaaaaaaaa"));
        InlineLogViewer *viewer = tab->viewer();
        QVERIFY(viewer);
        QCOMPARE(rowOf(tab->rows(), QStringLiteral("aaaaaaaaaaaa")).value(QStringLiteral("logsText")).toString(),
                 QStringLiteral("Hide logs"));
        QCOMPARE(viewer->placeholder(), QStringLiteral("Search these logs"));
        QCOMPARE(viewer->accessibleName(), QStringLiteral("Search api"));
        QCOMPARE(viewer->message(), QStringLiteral("Reading\u2026"));
        const std::string first = viewer->requestId();
        QVERIFY(!first.empty());

        // Each key restarts the 300 ms wait. The keys are 100 ms apart, so no request goes out
        // during the loop, although 400 ms pass in all.
        for (const char *typed : {"t", "ti", "tim", "time "}) {
            viewer->setSearch(QLatin1String(typed));
            bed.timers.advance(100);
        }
        QCOMPARE(viewer->requestId(), first);
        // 100 ms have already passed since the last key, so these 200 complete the 300. The text
        // is sent without its trailing space, as "time".
        bed.timers.advance(200);
        QCOMPARE(viewer->sentSearch(), QStringLiteral("time"));
        const std::string second = viewer->requestId();
        QVERIFY(second != first);
        // Trailing white space does not ask again.
        viewer->setSearch(QStringLiteral("time  "));
        bed.timers.advance(300);
        QCOMPARE(viewer->requestId(), second);

        // This answers the request that the search has since replaced. It is complete and well
        // formed, so the id is the only reason to turn it down.
        auto answer = std::make_shared<protocol::ContainerLogsMessage>();
        answer->id = first;
        answer->name = "api";
        answer->lines = {protocol::TextLine{kNow, false, "old answer"}};
        live.containerLogs = answer;
        bed.view.setServer(live, noInsights());
        QCOMPARE(viewer->message(), QStringLiteral("Reading\u2026"));
        QVERIFY(viewer->lines().isEmpty());

        auto current = std::make_shared<protocol::ContainerLogsMessage>(*answer);
        current->id = second;
        // A line carries a time, an error flag and its text, and the first two may be missing. The
        // second line has neither, so its time is shown as empty text.
        current->lines = {protocol::TextLine{kNow, true, "request timed out"},
                          protocol::TextLine{std::nullopt, std::nullopt, "no time"}};
        current->truncated = true;
        live.containerLogs = current;
        bed.view.setServer(live, noInsights());
        QCOMPARE(viewer->message(), QString());
        QCOMPARE(viewer->lines().size(), 2);
        QCOMPARE(viewer->lines().first().toMap().value(QStringLiteral("time")).toString(), QStringLiteral("10:00"));
        QVERIFY(viewer->lines().first().toMap().value(QStringLiteral("error")).toBool());
        QCOMPARE(viewer->lines().last().toMap().value(QStringLiteral("time")).toString(), QString());
        QCOMPARE(viewer->truncatedText(),
                 QStringLiteral("Showing the newest lines that match; older ones are on the server."));

        // Copied before changing because the previous object is now shared with the view. A new
        // pointer with the same id also stands for a fresh answer to the same request.
        current = std::make_shared<protocol::ContainerLogsMessage>(*current);
        current->lines.clear();
        live.containerLogs = current;
        bed.view.setServer(live, noInsights());
        // A search is active, so an empty answer reads as "no match" rather than as "no lines".
        // The texts without a search are covered in viewerEmptyTexts.
        QCOMPARE(viewer->message(), QStringLiteral("No lines match."));

        // Offline: one line, no refresh; back online asks again.
        bed.view.setServer(fleet::withLinkState(live, fleet::ConnectionState::Offline), noInsights());
        QCOMPARE(viewer->message(), QStringLiteral("Offline: can't read the logs now."));
        QVERIFY(!viewer->refreshEnabled());
        // The offline value above was a separate copy, so live itself is still online. Going back
        // sends a new request, because the old lines may be out of date.
        bed.view.setServer(live, noInsights());
        QVERIFY(viewer->requestId() != second);

        tab->toggleLogs(QStringLiteral("aaaaaaaaaaaa"));
        QVERIFY(!tab->viewer());
    }

    void viewerEmptyTexts_data()
    {
        // A unit looks back over a fixed 24 hours and says so when it is empty; a file has no such
        // window.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("empty");
        QTest::addColumn<QString>("truncated");
        QTest::newRow("unit") << int(InlineLogViewer::Kind::Unit) << QStringLiteral("No lines in the last 24 h.")
                              << QStringLiteral("Showing the newest lines; older ones are on the server.");
        QTest::newRow("file") << int(InlineLogViewer::Kind::File) << QStringLiteral("No lines yet.")
                              << QStringLiteral("Showing the newest lines; older ones are on the server.");
    }
    void viewerEmptyTexts()
    {
        QFETCH(int, kind);
        QFETCH(QString, empty);
        QFETCH(QString, truncated);
        Bed bed;
        fleet::LiveServer live = liveWith(report("read"));
        // The tab itself isn't needed. Opening it gives the view a server, which the standalone
        // viewer below relies on to send its requests.
        bed.open<ContainersViewModel>(live, "containers");
        // Declared after the bed so that it is destroyed first, while the view it points to still
        // exists.
        InlineLogViewer viewer(&bed.view, InlineLogViewer::Kind(kind), QStringLiteral("nginx.service"));
        // The first update sends the request, so the id can be read only after it.
        viewer.update(live);
        QCOMPARE(viewer.placeholder(), kind == int(InlineLogViewer::Kind::File) ? QStringLiteral("Search this file")
                                                                                : QStringLiteral("Search these logs"));
        const std::string id = viewer.requestId();
        // Each kind reads its answer from its own place in the live value: units from logResult
        // and files from appLog. The id is set on the matching message, or the viewer would keep
        // waiting.
        if (kind == int(InlineLogViewer::Kind::Unit)) {
            auto result = std::make_shared<protocol::LogsMessage>();
            result->id = id;
            live.logResult = result;
        } else {
            auto result = std::make_shared<protocol::AppLogMessage>();
            result->id = id;
            live.appLog = result;
        }
        viewer.update(live);
        QCOMPARE(viewer.message(), empty);
        if (kind == int(InlineLogViewer::Kind::Unit)) {
            auto result = std::make_shared<protocol::LogsMessage>(*live.logResult);
            protocol::LogLine line;
            line.ts = kNow;
            // Journal lines carry a level, and "err" is what marks the line as an error. Lines of
            // a file have an error flag of their own instead, set in the branch below.
            line.level = "err";
            line.message = "failed";
            result->lines = {line};
            result->truncated = true;
            live.logResult = result;
        } else {
            auto result = std::make_shared<protocol::AppLogMessage>(*live.appLog);
            result->lines = {protocol::TextLine{kNow, true, "failed"}};
            result->truncated = true;
            live.appLog = result;
        }
        viewer.update(live);
        QVERIFY(viewer.lines().first().toMap().value(QStringLiteral("error")).toBool());
        // No search is active, so the text speaks of the newest lines and leaves out "that match".
        QCOMPARE(viewer.truncatedText(), truncated);
    }

    // ---- logs --------------------------------------------------------------------------------

    // The tail (newest first, filtered like the query) comes before the result; a line in both
    // shows once, at its tail place; the model changes in place as lines arrive.
    void logsMergeAndDedupe()
    {
        // Follows one list through four states: waiting, tail only, tail with result, and one more
        // line arriving live.
        fleet::LiveServer live = liveWith(report("read"));
        auto host = std::make_shared<protocol::HostInfo>(*live.host);
        host->capabilities = std::vector<std::string>{"logs", "filelogs"};
        live.host = host;
        Bed bed;
        auto *tab = bed.open<LogsViewModel>(live, "logs");
        QVERIFY(tab);
        QAbstractItemModelTester tester(tab->lines());
        QCOMPARE(tab->linesMessage(), QStringLiteral("Reading logs\u2026"));
        const std::string first = tab->queryId();
        QVERIFY(!first.empty());

        // Used in both the tail and the result. The two copies have the same time, source, process
        // id and message, which is how the duplicate is recognised.
        const protocol::LogLine shared = logLine(kNow - 5000, "err", "nginx", "upstream timed out");
        // The debug line is pushed but not expected in the list, because debug is off in the
        // starting filter. That leaves two of the three lines, newest first.
        live = withTail(live, {logLine(kNow - 9000, "debug", "cron", "tick"), shared,
                               logLine(kNow - 1000, "warn", "sshd", "Failed password for root")});
        // A result for an older query is ignored; the tail still shows.
        live = withResult(live, "q-old", {logLine(kNow - 60000, "info", "nginx", "stale")});
        bed.view.setServer(live, noInsights());
        QCOMPARE(shownMessages(tab->lines()),
                 (QStringList{QStringLiteral("Failed password for root"), QStringLiteral("upstream timed out")}));
        QCOMPARE(tab->linesMessage(), QString());

        // The result repeats the shared line and adds an older one, so the list grows by one row
        // and not by two.
        live = withResult(live, first, {shared, logLine(kNow - 70000, "info", "nginx", "GET /")}, true);
        bed.view.setServer(live, noInsights());
        QCOMPARE(shownMessages(tab->lines()),
                 (QStringList{QStringLiteral("Failed password for root"), QStringLiteral("upstream timed out"),
                              QStringLiteral("GET /")}));
        // A line that came in through the tail is marked fresh; one known only from the query
        // result is not.
        QVERIFY(tab->lines()->data(tab->lines()->index(0), LogLineModel::FreshRole).toBool());
        QVERIFY(!tab->lines()->data(tab->lines()->index(2), LogLineModel::FreshRole).toBool());
        // The 2 is the number of lines in the result, including the shared one. The list itself
        // shows three rows at this point.
        QCOMPARE(
            tab->truncatedText(),
            QStringLiteral("Showing the newest 2 matching lines. Narrow the search or the range to see older ones."));

        // A new tail line is one inserted row; the rest stay where they were.
        QSignalSpy inserted(tab->lines(), &QAbstractItemModel::rowsInserted);
        QSignalSpy reset(tab->lines(), &QAbstractItemModel::modelReset);
        live = withTail(live, {logLine(kNow, "err", "app", "boom")});
        bed.view.setServer(live, noInsights());
        // The spies were created after the earlier updates, so they see this change alone.
        // Arguments 1 and 2 of rowsInserted are the first and last new row, both 0, because the
        // newest line goes on top. A reset would lose the scroll position and expanded row.
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 0);
        QCOMPARE(inserted.first().at(2).toInt(), 0);
        QCOMPARE(reset.size(), 0);
        QCOMPARE(tab->lines()->count(), 4);

        // Expanding shows the whole line and its detail; another row collapses it.
        const QString key = tab->lines()->data(tab->lines()->index(1), LogLineModel::KeyRole).toString();
        // The key joins time, process id, source, message length and message; "Failed password for
        // root" has 24 characters. Row 1 is this line because the new one pushed it down from row
        // 0.
        QCOMPARE(key, QStringLiteral("%1:42:sshd:24:Failed password for root").arg(kNow - 1000));
        tab->toggleExpanded(key);
        QVERIFY(tab->lines()->data(tab->lines()->index(1), LogLineModel::ExpandedRole).toBool());
        // One second before 10:00:00 gives 09:59:59, in the time zone fixed by kUtc.
        QCOMPARE(tab->lines()->data(tab->lines()->index(1), LogLineModel::DetailRole).toString(),
                 QStringLiteral("2026-12-16 09:59:59 \u00b7 _PID=42"));
        QCOMPARE(tab->messageOf(key), QStringLiteral("Failed password for root"));
    }

    void logsFilterAndQuery()
    {
        fleet::LiveServer live = liveWith(report("read"));
        // The mixed case of the first message is deliberate: the search below is typed in lower
        // case and has to find it.
        live = withTail(live, {logLine(kNow - 3000, "err", "nginx", "Upstream TIMED OUT"),
                               logLine(kNow - 2000, "info", "sshd", "session opened"),
                               logLine(kNow - 1000, "notice", "nginx", "reload")});
        Bed bed;
        auto *tab = bed.open<LogsViewModel>(live, "logs");
        // "notice" counts as info.
        QCOMPARE(tab->lines()->count(), 3);
        // Typing sends one query after a 300 ms pause, not one per key.
        const std::string first = tab->queryId();
        // The keys are 200 ms apart. Each pause stays below 300 ms, so nothing is sent even though
        // 800 ms pass in the loop.
        for (const char *typed : {"t", "ti", "tim", "timed"}) {
            tab->setSearch(QLatin1String(typed));
            bed.timers.advance(200);
        }
        QCOMPARE(tab->queryId(), first);
        // The tail is filtered by the query that was sent, not by the text being typed. The list
        // changes only together with the new query.
        QCOMPARE(tab->lines()->count(), 3);
        // 200 ms from the last round of the loop and these 100 make up the full pause.
        bed.timers.advance(100);
        QCOMPARE(tab->queryText(), QStringLiteral("timed"));
        QVERIFY(tab->queryId() != first);
        QCOMPARE(shownMessages(tab->lines()), QStringList{QStringLiteral("Upstream TIMED OUT")});
        const QVariantList marked = tab->lines()->data(tab->lines()->index(0), LogLineModel::SegmentsRole).toList();
        // "Upstream TIMED OUT" is cut into "Upstream ", "TIMED" and " OUT". The middle part is the
        // match, keeps its original case and has "m" set.
        QCOMPARE(marked.size(), 3);
        QCOMPARE(marked.at(1).toMap().value(QStringLiteral("t")).toString(), QStringLiteral("TIMED"));
        QVERIFY(marked.at(1).toMap().value(QStringLiteral("m")).toBool());

        // The last level cannot be unselected.
        tab->applySaved(0); // errors only, no query
        QCOMPARE(tab->queryText(), QString());
        // err is the only level left on after the saved search, so this click must leave it on.
        // Otherwise the filter would let nothing through.
        tab->toggleLevel(QStringLiteral("err"));
        QVERIFY(tab->levels().first().toMap().value(QStringLiteral("selected")).toBool());
        QCOMPARE(shownMessages(tab->lines()), QStringList{QStringLiteral("Upstream TIMED OUT")});

        // A source keeps only its lines; with a result but nothing shown, the empty text.
        tab->applySaved(1); // "timed out", all levels
        tab->selectSource(QStringLiteral("sshd"));
        // The id is read after the source was chosen, because that choice starts a new query. The
        // tail has one sshd line, "session opened", but it doesn't contain "timed out", so nothing
        // is left to show.
        live = withResult(live, tab->queryId(), {});
        bed.view.setServer(live, noInsights());
        QCOMPARE(tab->lines()->count(), 0);
        QCOMPARE(tab->linesMessage(), QStringLiteral("No lines match. Try another level, source or range."));
    }

    void logsStatsAndHistogram_data()
    {
        QTest::addColumn<QString>("range");
        QTest::addColumn<qint64>("columnMs");
        // 24 hours over 60 columns is 24 minutes per column. The 30-day row works out at 12 hours
        // per column.
        QTest::newRow("24h") << QStringLiteral("24h") << qint64(24 * kHour / 60);
        QTest::newRow("30d") << QStringLiteral("30d") << qint64(12 * kHour);
    }
    void logsStatsAndHistogram()
    {
        QFETCH(QString, range);
        QFETCH(qint64, columnMs);
        protocol::LogStats stats;
        // The left edge of the histogram: 60 columns back from now, whichever range is used.
        const int64_t start = kNow - 60 * columnMs;
        // Each bucket is a start time followed by counts for err, warn, info and debug. The outer
        // two lie just outside the range and have large counts, so letting either in would visibly
        // distort the result.
        stats.buckets = {{start - 1, 100, 0, 0, 0},               // before the range: dropped
                         {start, 2, 1, 1, 0},                     // column 0
                         {start + columnMs * 59 + 1, 0, 4, 0, 0}, // column 59
                         {kNow + 1, 50, 0, 0, 0}};                // after now: dropped
        stats.sources = {{"nginx", 1200, 3}, {"app logs", 30, 0}};
        // Debug is off in a new filter and has to be switched on to count every level.
        LogLineFilter all;
        all.debug = true;
        const auto h = LogsViewModel::histogramFor(stats, range, kNow, all);
        QCOMPARE(h.bars->columns.size(), std::size_t(60));
        // The bucket holds 2, 1 and 1, four lines in all. Divided by 4 that gives 0.5, 0.25 and
        // 0.25, with no debug share.
        QCOMPARE(h.bars->columns[0], (std::vector<double>{0.5, 0.25, 0.25, 0}));
        QCOMPARE(h.bars->columns[59], (std::vector<double>{0, 1, 0, 0}));
        QCOMPARE(h.bars->tips[0], QStringLiteral("4 lines"));
        // Each entry is the right edge of its column, so the first lies one column width after the
        // start and the last is exactly now.
        QCOMPARE(h.columnEnds.front(), start + columnMs);
        QCOMPARE(h.columnEnds.back(), kNow);
        // Only shown levels are added in.
        LogLineFilter errors;
        errors.warn = errors.info = false;
        const auto e = LogsViewModel::histogramFor(stats, range, kNow, errors);
        // With errors alone, the two error lines are the whole column, so it fills the full
        // height. The scale follows the levels shown, not all the lines counted.
        QCOMPARE(e.bars->columns[0], (std::vector<double>{1, 0, 0, 0}));

        fleet::LiveServer live = liveWith(report("read"));
        Bed bed;
        auto *tab = bed.open<LogsViewModel>(live, "logs");
        bed.view.setRange(range);
        // Changing the range must keep the same tab object; the pointer taken above is used for
        // the rest of the test.
        QCOMPARE(bed.view.tab(), tab);
        QCOMPARE(tab->statsWaiting(), QStringLiteral("Counting\u2026"));
        // Until the counts arrive, a level reads "0" and the waiting text makes clear that this
        // isn't final.
        QCOMPARE(tab->levels().first().toMap().value(QStringLiteral("count")).toString(), QStringLiteral("0"));
        live = withStats(live, range.toStdString(), stats);
        bed.view.setServer(live, noInsights());
        QCOMPARE(tab->statsWaiting(), QString());
        tab->selectSource(QStringLiteral("app logs"));
        QCOMPARE(tab->statsTitle(), QStringLiteral("1.2k lines in the last %1 from app logs").arg(range));
        // Entry 1 is the warn level. Its counts in the buckets are 0, 1, 4 and 0, which add up to
        // 5.
        QCOMPARE(tab->levels().at(1).toMap().value(QStringLiteral("count")).toString(), QStringLiteral("5"));
        QCOMPARE(tab->axisLabels().size(), 5);
    }

    void patternSearchText_data()
    {
        // A log pattern has placeholders in angle brackets that never occur in real lines, so only
        // a literal stretch of it can serve as search text.
        QTest::addColumn<QString>("templateText");
        QTest::addColumn<QString>("search");
        QTest::newRow("text before the placeholder")
            << QStringLiteral("Failed password for <user> from <ip>") << QStringLiteral("Failed password for");
        // With nothing in front of the placeholder, the text after it is used, without the space
        // between them.
        QTest::newRow("placeholder then a word")
            << QStringLiteral("<ip> disconnected") << QStringLiteral("disconnected");
        QTest::newRow("short lead, cut at a gap")
            << QStringLiteral("GET <path> <status>  took <ms>") << QStringLiteral("GET");
        // The search text is limited to 60 characters; a longer literal is cut, not rejected.
        QTest::newRow("60 characters") << QString(80, QLatin1Char('a')) << QString(60, QLatin1Char('a'));
    }
    void patternSearchText()
    {
        QFETCH(QString, templateText);
        QFETCH(QString, search);
        QCOMPARE(LogsViewModel::patternSearchText(templateText), search);
    }

    // A preset replaces source and search at once; errors-only also sets the levels.
    void logsPresetAndViewerDevice()
    {
        // The second argument makes this a viewer, who can filter and search but not edit the
        // sources.
        fleet::LiveServer live = liveWith(report("read"), true);
        auto host = std::make_shared<protocol::HostInfo>(*live.host);
        host->capabilities = std::vector<std::string>{"logs", "filelogs"};
        live.host = host;
        auto files = std::make_shared<protocol::FileLogsMessage>();
        protocol::FileLogSource src;
        src.id = "config-app";
        src.name = "app logs";
        src.path = "/var/log/app/*.log";
        src.kind = "config";
        // The one file of this source can't be read. Its error text is what the tab shows as a
        // warning once the source is selected.
        src.files = {{"/var/log/app/jobs.log", 0, 0, std::nullopt, std::string("permission denied")}};
        files->sources = {src};
        live.fileLogs = files;
        // The counts name two journal sources. "app logs" has the same name as the file source
        // above, so only sshd should remain under the journal.
        live = withStats(live, "24h", [] {
            protocol::LogStats s;
            s.sources = {{"app logs", 10, 1}, {"sshd", 5, 0}};
            return s;
        }());
        Bed bed;
        auto *tab = bed.open<LogsViewModel>(live, "logs");
        // The preset holds the search text, the errors-only flag and the source. The clock isn't
        // advanced afterwards, so both the search field and the query must change at once, without
        // the typing delay.
        tab->applyPreset({QStringLiteral("disk full"), true, QStringLiteral("app logs")});
        QCOMPARE(tab->search(), QStringLiteral("disk full"));
        QCOMPARE(tab->queryText(), QStringLiteral("disk full"));
        QCOMPARE(tab->source(), QStringLiteral("app logs"));
        // Entry 1 is warn, which the errors-only flag switches off.
        QVERIFY(!tab->levels().at(1).toMap().value(QStringLiteral("selected")).toBool());
        QCOMPARE(tab->warning(), QStringLiteral("The agent can't read app logs: permission denied"));
        // A journal source named like a file source shows once, as the file source.
        QCOMPARE(tab->journalSources().size(), 1);
        QCOMPARE(tab->fileSources().size(), 1);
        QCOMPARE(tab->fileSources().first().toMap().value(QStringLiteral("warn")).toBool(), true);
        // A viewer gets no "Add log" and no edit.
        QVERIFY(!tab->canEdit());
        // Called directly, although canEdit is false, to show that the view model refuses by
        // itself and opens no editor.
        tab->addLog();
        QVERIFY(!tab->editor());
        // Offline: no new lines, nothing to toggle.
        bed.view.setServer(fleet::withLinkState(live, fleet::ConnectionState::Offline), noInsights());
        QCOMPARE(tab->followText(), QStringLiteral("No new lines"));
        QVERIFY(!tab->followEnabled());
    }

    // ---- log sources -------------------------------------------------------------------------

    void nameFromPath_data()
    {
        // The name comes from the folder that holds the log folder, since that usually names the
        // application. The rows cover that rule and its exceptions.
        QTest::addColumn<QString>("path");
        QTest::addColumn<QString>("name");
        // Both "logs" and the "storage" folder above it are passed over to reach "shop".
        QTest::newRow("laravel") << QStringLiteral("/var/www/shop/storage/logs/laravel-*.log")
                                 << QStringLiteral("shop");
        // Directly under /var/log the folder above would be "var", which says nothing, so no name
        // is suggested.
        QTest::newRow("under /var/log") << QStringLiteral("/var/log/nginx/access.log") << QString();
        QTest::newRow("logs folder") << QStringLiteral("/srv/api/logs") << QStringLiteral("api");
        // Without a folder named log or logs, the file's own name is used, not that of its folder.
        QTest::newRow("no log folder") << QStringLiteral("/opt/app/current/app.log") << QStringLiteral("app.log");
        QTest::newRow("glob pieces skipped") << QStringLiteral("/home/*/site/log/x.log") << QStringLiteral("site");
        // A folder counts only when its whole name matches. "logsearch" merely begins that way, so
        // the file name is used.
        QTest::newRow("logsX is not a log folder")
            << QStringLiteral("/data/logsearch/app.log") << QStringLiteral("app.log");
    }
    void nameFromPath()
    {
        QFETCH(QString, path);
        QFETCH(QString, name);
        QCOMPARE(LogSourceEditor::nameFromPath(path), name);
    }

    // Typing a path sends one test 450 ms after the last key; a relative path is never tested
    // or saved; a typed name stays; custom needs a pattern; an error reply keeps the editor open.
    void editorPreviewAndSave()
    {
        fleet::LiveServer live = liveWith(report("read"));
        Bed bed;
        // Gives the view a server, so that the standalone editor below can send its requests.
        bed.open<ContainersViewModel>(live, "containers");
        // No source means a new one is being added; editorReadOnlySource passes an existing one.
        LogSourceEditor editor(&bed.view, std::nullopt);
        editor.update(live);
        QCOMPARE(editor.title(), QStringLiteral("Add a log"));
        QCOMPARE(editor.saveText(), QStringLiteral("Add log"));
        // The other formats come from the agent's file log message, which isn't in the live value
        // yet.
        QCOMPARE(editor.formatOptions(), QStringList{QStringLiteral("Auto-detect")});
        editor.setPath(QStringLiteral("var/log"));
        // Far more than the 450 ms delay, so the missing test is due to the relative path and not
        // to waiting too briefly.
        bed.timers.advance(1000);
        QVERIFY(editor.testId().empty());
        QCOMPARE(editor.previewMessage(), QStringLiteral("Enter an absolute path to see what the agent would read."));
        QVERIFY(!editor.canSave());

        const QString path = QStringLiteral("/srv/shop/logs/app.log");
        // Types the path one character at a time. Even the first one, "/", is an absolute path, so
        // only the restarted delay keeps the editor from testing unfinished paths.
        for (int i = 1; i <= path.size(); ++i) {
            editor.setPath(path.left(i));
            bed.timers.advance(100);
        }
        QVERIFY(editor.testId().empty());
        // 100 ms have passed since the last character, so these 350 bring the pause to exactly
        // 450.
        bed.timers.advance(350);
        const std::string test = editor.testId();
        QVERIFY(!test.empty());
        // Filled in from the path by the nameFromPath rule. It stops following the path once a
        // name is typed, as the next lines show.
        QCOMPARE(editor.name(), QStringLiteral("shop"));
        QCOMPARE(editor.previewMessage(), QStringLiteral("Reading\u2026"));
        editor.setName(QStringLiteral("my shop"));
        editor.setPath(QStringLiteral("/srv/other/logs/app.log"));
        QCOMPARE(editor.name(), QStringLiteral("my shop"));

        auto files = std::make_shared<protocol::FileLogsMessage>();
        files->formats = {{"auto", "Auto-detect"}, {"json", "JSON lines"}, {"custom", "Custom pattern"}};
        live.fileLogs = files;
        auto preview = std::make_shared<protocol::FileLogPreviewMessage>();
        // Carries the id of the test for the first path, while the path has already been changed
        // to another one.
        preview->id = test;
        preview->format = "json";
        preview->files = {{"/srv/shop/logs/app.log", 2048, kNow - 60000, std::nullopt, std::nullopt},
                          {"/srv/shop/logs/old.log", 0, 0, std::nullopt, std::string("permission denied")}};
        preview->entries = {logLine(kNow, "err", "shop", "boom")};
        live.filePreview = preview;
        bed.timers.advance(450); // the test for the second path; the first preview still shows until its id
        editor.update(live);
        // The new test makes the earlier preview out of date, so the editor shows "Reading…" and
        // not the files of the old path.
        QVERIFY(editor.testId() != test);
        QCOMPARE(editor.previewMessage(), QStringLiteral("Reading\u2026"));
        preview = std::make_shared<protocol::FileLogPreviewMessage>(*preview);
        preview->id = editor.testId();
        live.filePreview = preview;
        editor.update(live);
        // The preview reports the format as "json", and its label is looked up in the list of
        // formats. This shows what auto-detection settled on.
        QCOMPARE(editor.formatOptions().first(), QStringLiteral("Auto-detect (JSON lines)"));
        // Only the start is compared, because the end tells when the file was written. On failure
        // the actual text is printed. 2048 bytes read as "2 KB", and both files are counted
        // although one can't be read.
        QVERIFY2(editor.filesText().startsWith(
                     QStringLiteral("2 files, newest /srv/shop/logs/app.log \u00b7 2 KB \u00b7 written ")),
                 qPrintable(editor.filesText()));
        QCOMPARE(editor.unreadableText(), QStringLiteral("1 can't be read: permission denied"));
        QCOMPARE(editor.entries().size(), 1);

        // Index 2 is "Custom pattern", which shows the pattern field and blocks saving until it is
        // filled in.
        editor.setFormatIndex(2);
        QVERIFY(editor.customShown());
        QVERIFY(!editor.canSave());
        editor.setPattern(QStringLiteral("^(?P<msg>.*)$"));
        QVERIFY(editor.canSave());
        editor.setPattern(QString());
        // Clearing the field removes the pattern from the draft altogether, instead of leaving an
        // empty pattern to be sent.
        QVERIFY(!editor.draft().pattern);
        editor.setPattern(QStringLiteral("^(?P<msg>.*)$"));
        editor.save();
        QCOMPARE(editor.saveText(), QStringLiteral("Saving\u2026"));
        // Saving is blocked while a request is pending, so a second click can't send it twice.
        QVERIFY(!editor.saveEnabled());
        QSignalSpy finished(&editor, &LogSourceEditor::finished);
        // The reply goes into a temporary copy, so live still has no replies when the second
        // attempt begins.
        editor.update(withReply(live, editor.pendingId(), std::string("bad pattern: missing msg")));
        QCOMPARE(editor.actionError(), QStringLiteral("bad pattern: missing msg"));
        QCOMPARE(finished.size(), 0);
        // After an error the draft is still there and can be saved again. A reply without an error
        // then ends the editing, and finished is emitted exactly once.
        editor.save();
        editor.update(withReply(live, editor.pendingId(), std::nullopt));
        QCOMPARE(finished.size(), 1);
    }

    void editorReadOnlySource()
    {
        fleet::LiveServer live = liveWith(report("read"));
        Bed bed;
        bed.open<ContainersViewModel>(live, "containers");
        // A source of kind "auto" was found by the agent and not set up by the user, so the editor
        // only displays it: no save, no remove, and Close in place of Cancel.
        protocol::FileLogSource src;
        src.id = "auto-nginx";
        src.name = "nginx access";
        src.path = "/var/log/nginx/access.log";
        src.format = "nginx";
        src.kind = "auto";
        LogSourceEditor editor(&bed.view, src);
        editor.update(live);
        QVERIFY(editor.isReadOnly());
        QCOMPARE(editor.title(), QStringLiteral("nginx access"));
        QCOMPARE(editor.cancelText(), QStringLiteral("Close"));
        QVERIFY(!editor.removeShown());
        QVERIFY(!editor.canSave());
        editor.setPath(QStringLiteral("/elsewhere"));
        // The setter ignores the new path, so the displayed source can't be altered by calling it
        // directly.
        QCOMPARE(editor.path(), QStringLiteral("/var/log/nginx/access.log"));
        // It is still tested once.
        bed.timers.advance(LogSourceEditor::kPreviewDebounceMs);
        QVERIFY(!editor.testId().empty());
    }

    // Log text is data: escapes go, control characters show, long lines are cut.
    void cleanLogText_data()
    {
        // Raw bytes, because log text may not be valid UTF-8. The max column limits the text in
        // UTF-16 units, not counting the ellipsis added when it is cut.
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<int>("max");
        QTest::addColumn<QString>("shown");
        // Tags and entities come through unchanged; they are neither removed nor turned into other
        // characters here.
        QTest::newRow("markup stays text")
            << QByteArray("<b>bold</b> &amp;") << 400 << QStringLiteral("<b>bold</b> &amp;");
        QTest::newRow("colour escapes") << QByteArray("\x1b[31mred\x1b[0m ok") << 400 << QStringLiteral("red ok");
        // A title sequence runs up to the bell character \x07, and the title inside it goes too.
        // In the literal, the "z" ends the hex escape because it isn't a hex digit; a letter from
        // a to f there would be read as part of the number.
        QTest::newRow("title escape") << QByteArray("a\x1b]0;title\x07z") << 400 << QStringLiteral("az");
        // The carriage return and \x01 each become a visible replacement character, while the tab
        // is kept.
        QTest::newRow("controls") << QByteArray("a\rb\x01\tc") << 400 << QStringLiteral("a\ufffdb\ufffd\tc");
        // Each invalid byte gets its own replacement character, and the valid text around it
        // stays.
        QTest::newRow("invalid utf-8") << QByteArray("ok \xff\xfe end") << 400 << QStringLiteral("ok \ufffd\ufffd end");
        QTest::newRow("cut") << QByteArray(100'000, 'x') << 10 << QString(10, QLatin1Char('x')) + QChar(0x2026);
        // The last four bytes are one character that takes two UTF-16 units, five with "abc". A
        // cut at 4 would leave half of it, so the text ends after 3 units.
        QTest::newRow("cut before a surrogate pair")
            << QByteArray("abc\xf0\x9f\x98\x80") << 4 << QStringLiteral("abc\u2026");
    }
    void cleanLogText()
    {
        QFETCH(QByteArray, raw);
        QFETCH(int, max);
        QFETCH(QString, shown);
        // The namespace is needed because this slot has the same name and would hide the function.
        // The size is passed along so that the text isn't measured up to a zero byte.
        QCOMPARE(views::cleanLogText(std::string_view(raw.constData(), std::size_t(raw.size())), max), shown);
    }
};

// Supplies main and runs the slots above. The generated moc code is included after it because the
// class is defined in a source file, and that code needs the full definition first.
QTEST_MAIN(TestWorkloadTabs)
#include "tst_workloadtabs.moc"
