// What the simulated host does when a console or a local command acts on it: service actions per
// access mode, the folder-size tree, check-ins; and the agent commands `services` and `checkin`
// run as real processes against an agent in this process.

#include "agent/core/Agent.h"
#include "agent/core/CheckinBook.h"
#include "agent/core/ControlServer.h"
#include "agent/core/ServiceRule.h"
#include "agent/core/SimSource.h"

#include "protocol/MessageDecoder.h"

#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <unistd.h>

using namespace ph;
using namespace ph::agent;
using namespace ph::protocol;

namespace {

// Milliseconds since the Unix epoch. The tests pass this, or an offset from it, wherever a time is
// needed, so ages, lateness and timestamps come out the same on each run.
constexpr int64_t kNow = 1'760'000'000'000;

QStringList words(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *w : list)
        out << QString::fromUtf8(w);
    return out;
}

// PH_BIN_DIR must be set by whoever runs the tests. If it is unset, the path becomes "/" plus the
// name, and the process will normally fail to start.
QString binary(const char *name) { return qEnvironmentVariable("PH_BIN_DIR") + QLatin1Char('/') + QLatin1String(name); }

// Parses the scenario JSON a test passes in. A bad literal ends the whole program through qFatal
// instead of failing one row, because nothing useful can run without a model.
Scenario scenarioWith(const QByteArray &json)
{
    auto s = parseScenario(json);
    if (!s)
        qFatal("scenario: %s", qPrintable(s.error()));
    return s.value();
}

// A simulated source and what it answered and told everyone.
struct Host {
    // The default "{}" overrides nothing, so a test names just the settings it cares about. The
    // source is built from the model member, which must therefore be declared first.
    explicit Host(const QByteArray &scenario = "{}")
        : model(std::make_shared<const SimModel>(scenarioWith(scenario), 1000, kNow - 3600000)),
          source(std::make_shared<SimSource>(model, SimHost{11, "sim-11", 3}))
    {
    }
    // The single reply to a request, decoded.
    AgentMessage ask(const ConsoleRequest &request, int64_t now = kNow)
    {
        // Clearing here makes the size check below count this request's replies alone. Broadcasts
        // are not cleared, so they add up over the life of the Host.
        replies.clear();
        RequestContext ctx;
        ctx.now = now;
        ctx.reply = [this](std::string t) { replies.push_back(std::move(t)); };
        ctx.broadcast = [this](std::string t) { broadcasts.push_back(std::move(t)); };
        // The source has to answer before handle() returns: the reply is looked for straight
        // afterwards, with no event loop running in between.
        source->handle(request, ctx);
        if (replies.size() != 1)
            qFatal("expected one reply, got %d", int(replies.size()));
        // Each reply goes through the message decoder, so a test also fails when the text is well
        // meant but not a valid protocol message.
        Decoded m = decoder.decode(replies.front());
        if (!m)
            qFatal("reply does not validate: %s", replies.front().c_str());
        return m.message;
    }
    // Returns a copy of the reply if it has type T and nullopt if it is some other valid message.
    // Asking for ErrorMessage thus asserts a refusal, and asking for DoneMessage asserts success.
    // Zero or several replies, or one that does not decode, abort in ask().
    template <class T> std::optional<T> answer(const ConsoleRequest &request, int64_t now = kNow)
    {
        const AgentMessage m = ask(request, now);
        if (const T *t = m.as<T>())
            return *t;
        return std::nullopt;
    }
    // Gets what the source reports for one topic at the given time, without sending a request.
    // Text that does not decode, or decodes to another type, aborts the program, so callers use
    // the result unchecked.
    template <class T> T feed(std::string_view type, int64_t now = kNow)
    {
        Decoded m = decoder.decode(source->feedText(type, now));
        if (!m || !m.message.as<T>())
            qFatal("feed %s does not validate", std::string(type).c_str());
        return *m.message.as<T>();
    }
    // Looks a unit up in a freshly fed list. The reference points into the services member, which
    // the next call to unit() replaces, so copy the result if it has to outlive that call.
    const ServiceInfo &unit(const std::string &name, int64_t now = kNow)
    {
        // Kept in a member because a local list would be destroyed on return and leave the
        // returned reference dangling.
        services = feed<ServicesMessage>("services", now);
        for (const ServiceInfo &s : services.services)
            if (s.unit == name)
                return s;
        qFatal("no unit %s", name.c_str());
    }

    // Declaration order matters: members are initialised in this order, and source takes model in
    // its initialiser.
    std::shared_ptr<const SimModel> model;
    std::shared_ptr<SimSource> source;
    MessageDecoder decoder;
    std::vector<std::string> replies, broadcasts;
    ServicesMessage services;
};

} // namespace

// Qt Test runs the private slots in declaration order. A slot ending in _data fills a table, and
// its namesake then runs once per row. Each test builds its own host, book or folders, so no row
// depends on what an earlier one did.
class HostActions : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void serviceActionsFollowTheAccessMode_data();
    void serviceActionsFollowTheAccessMode();
    void stopStopsAndStartStarts();
    void folderSizesAddUpAllTheWayDown();
    void folderErrors_data();
    void folderErrors();
    void checkinStates_data();
    void checkinStates();
    void intervals_data();
    void intervals();
    void checkinCommandReportsARun();
    void checkinCommandWithoutAgent();
    void servicesCommandSwitchesASimulatedHost();
    void servicesCommandWritesAndRemovesTheRule();
    void servicesCommandWithoutPolkitOrRoot();
};

void HostActions::serviceActionsFollowTheAccessMode_data()
{
    QTest::addColumn<QByteArray>("scenario");
    QTest::addColumn<QString>("unit");
    QTest::addColumn<QString>("action");
    QTest::addColumn<QString>("refusal"); // empty: done

    QTest::newRow("control") << QByteArray("{}") << "nginx.service"
                             << "restart" << QString();
    QTest::newRow("off")
        << QByteArray(R"({"services":{"access":"off"}})") << "nginx.service"
        << "stop"
        << "Service actions are off on this server. Run \"sudo pulseharbor-agent services on\" there to allow them.";
    QTest::newRow("no access reported") << QByteArray(R"({"services":{"access":""}})") << "nginx.service"
                                        << "stop"
                                        << "This agent offers no service actions.";
    // The default scenario allows actions, as the first row shows, so this refusal comes from the
    // unit itself and not from the access mode.
    QTest::newRow("protected") << QByteArray("{}") << "ssh.service"
                               << "stop"
                               << "ssh.service is protected and is never changed from a console.";
    QTest::newRow("unknown unit") << QByteArray("{}") << "nope.service"
                                  << "start"
                                  << "No unit is named nope.service.";
    // The action is a known one and the unit exists, but reset-failed applies only to a unit in
    // the failed state.
    QTest::newRow("reset a running unit") << QByteArray("{}") << "nginx.service"
                                          << "reset-failed"
                                          << "nginx.service has not failed.";
}

void HostActions::serviceActionsFollowTheAccessMode()
{
    QFETCH(QByteArray, scenario);
    QFETCH(QString, unit);
    QFETCH(QString, action);
    QFETCH(QString, refusal);
    Host host(scenario);
    const AgentMessage m = host.ask(ServiceActionRequest{"v1", unit.toStdString(), action.toStdString()});
    if (refusal.isEmpty()) {
        QVERIFY(m.as<DoneMessage>());
        QCOMPARE(host.broadcasts.size(), size_t(1)); // the new services list
    } else {
        const auto *e = m.as<ErrorMessage>();
        QVERIFY(e);
        // The error carries the id of the request it answers.
        QCOMPARE(e->id, std::optional<std::string>("v1"));
        QCOMPARE(QString::fromStdString(e->message), refusal);
        // A refused action changes nothing, so no new list may be sent out.
        QVERIFY(host.broadcasts.empty());
    }
}

void HostActions::stopStopsAndStartStarts()
{
    // The scenario starts this unit as failed, which gives the reset-failed step further down
    // something to act on.
    Host host(R"({"services":{"failed":["queue-worker@2.service"]}})");
    QCOMPARE(host.unit("nginx.service").active, std::string("active"));
    QVERIFY(host.answer<DoneMessage>(ServiceActionRequest{"v1", "nginx.service", "stop"}, kNow + 1000));
    // Copied on purpose, since later unit() calls overwrite the list it comes from. The stop
    // happened at kNow + 1000 and the list is read at kNow + 5000, so the two times can be told
    // apart.
    const ServiceInfo stopped = host.unit("nginx.service", kNow + 5000);
    QCOMPARE(stopped.active, std::string("inactive"));
    QCOMPARE(stopped.sub, std::string("dead"));
    // The state change is dated by the action, not by when the list was read: kNow + 1000, not
    // kNow + 5000.
    QCOMPARE(stopped.since, kNow + 1000);
    // A stopped unit has no process, so both values must be absent, not reported as zero.
    QVERIFY(!stopped.memoryBytes && !stopped.mainPid);

    QVERIFY(host.answer<DoneMessage>(ServiceActionRequest{"v2", "nginx.service", "start"}, kNow + 9000));
    QCOMPARE(host.unit("nginx.service", kNow + 9000).active, std::string("active"));

    // A failed unit is reset to inactive; a reset unit can be started again.
    QCOMPARE(host.unit("queue-worker@2.service").active, std::string("failed"));
    QVERIFY(host.answer<DoneMessage>(ServiceActionRequest{"v3", "queue-worker@2.service", "reset-failed"}));
    QCOMPARE(host.unit("queue-worker@2.service").active, std::string("inactive"));

    // Switched off from the server: actions are refused and the report says so.
    QVERIFY(host.source->setServiceAccess(false, kNow).ok());
    QCOMPARE(host.feed<ServicesMessage>("services").access, std::optional<std::string>("off"));
    // The same stop was accepted as v1 above, so the refusal can only come from the switched
    // access.
    QVERIFY(host.answer<ErrorMessage>(ServiceActionRequest{"v4", "nginx.service", "stop"}));
}

void HostActions::folderSizesAddUpAllTheWayDown()
{
    Host host;
    // Walk every folder down to depth 4 from a few starting points: each folder entry's bytes
    // equal that folder's own total, and each total is the sum of its entries.
    std::vector<std::string> todo{"/", "/var", "/srv/www"};
    int walked = 0;
    // The cap keeps the walk short. It counts folders taken from the stack, not requests, since
    // each subfolder is also measured once while its parent is being checked.
    while (!todo.empty() && walked < 120) {
        const std::string path = todo.back();
        todo.pop_back();
        const auto du = host.answer<DuMessage>(DuGetRequest{"d", path});
        QVERIFY2(du, path.c_str());
        ++walked;
        int64_t sum = 0;
        // Starts at the largest value so that the first entry always passes the order check.
        int64_t previous = INT64_MAX;
        for (const DirEntry &e : du->usage.entries) {
            sum += e.bytes;
            QVERIFY(e.bytes <= previous); // largest first
            previous = e.bytes;
            // Slashes in the path stand for depth. A path with three slashes, such as /a/b/c,
            // still has its subfolders measured and queued; one with four, /a/b/c/d, has its own
            // entries summed but goes no deeper.
            if (e.dir.value_or(false) && std::count(path.begin(), path.end(), '/') < 4) {
                // The root already ends in a slash, so joining in the usual way would give "//var"
                // instead of "/var".
                const std::string child = path == "/" ? "/" + e.name : path + "/" + e.name;
                // Asking for /root is answered with an error, as folderErrors shows, which would
                // fail the check on the next request.
                if (child == "/root")
                    continue;
                const auto sub = host.answer<DuMessage>(DuGetRequest{"d", child});
                QVERIFY2(sub, child.c_str());
                // The size shown for a folder in its parent's list must match the total it reports
                // when opened itself.
                QCOMPARE(sub->usage.totalBytes, e.bytes);
                todo.push_back(child);
            }
        }
        QCOMPARE(du->usage.totalBytes, sum);
    }
    // Guards against a walk that ends after a few folders, where the sums above would hold but
    // prove little.
    QVERIFY(walked > 20);
    // "/" leaves out what it cannot read, and says so.
    const auto root = host.answer<DuMessage>(DuGetRequest{"d", "/"});
    QCOMPARE(root->usage.unreadable, std::optional<int64_t>(1));
    QVERIFY(std::none_of(root->usage.entries.begin(), root->usage.entries.end(),
                         [](const DirEntry &e) { return e.name == "root"; }));
    // A trailing slash measures the same folder.
    QCOMPARE(host.answer<DuMessage>(DuGetRequest{"d", "/var/"})->usage.totalBytes,
             host.answer<DuMessage>(DuGetRequest{"d", "/var"})->usage.totalBytes);
}

void HostActions::folderErrors_data()
{
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("error");
    QTest::newRow("missing") << "/var/nothing"
                             << "/var/nothing does not exist.";
    QTest::newRow("a file") << "/var/log/syslog"
                            << "/var/log/syslog is a file, not a folder.";
    QTest::newRow("unreadable") << "/root"
                                << "The agent can't read /root (permission denied).";
    QTest::newRow("no files") << "/proc/1"
                              << "/proc/1 holds no files on disk.";
    // Refused as written; the path is not resolved to /etc first.
    QTest::newRow("dot-dot") << "/var/../etc"
                             << "/var/../etc is not an absolute folder path.";
}

void HostActions::folderErrors()
{
    QFETCH(QString, path);
    QFETCH(QString, error);
    Host host;
    const auto e = host.answer<ErrorMessage>(DuGetRequest{"d7", path.toStdString()});
    QVERIFY(e);
    QCOMPARE(e->id, std::optional<std::string>("d7"));
    QCOMPARE(QString::fromStdString(e->message), error);
}

void HostActions::checkinStates_data()
{
    // A job every hour; reports at the given offsets from kNow (minutes), then the list at `at`.
    QTest::addColumn<QStringList>("reports"); // "ping@0", "start@0", "finish:0@3", "finish:-@3"
    QTest::addColumn<int>("at");
    QTest::addColumn<QString>("state");
    QTest::addColumn<QString>("lastResult");

    QTest::newRow("pinged") << words({"ping@0"}) << 10 << "ok"
                            << "ok";
    QTest::newRow("running") << words({"start@0"}) << 2 << "running"
                             << "running";
    QTest::newRow("ran fine") << words({"start@0", "finish:0@3"}) << 30 << "ok"
                              << "ok";
    QTest::newRow("failed") << words({"start@0", "finish:2@3"}) << 30 << "failed"
                            << "failed";
    QTest::newRow("killed, no exit code") << words({"start@0", "finish:-@3"}) << 30 << "failed"
                                          << "failed";
    // The job is due every 60 minutes and has 6 minutes of grace, so it turns late 66 minutes
    // after the last check-in. Minute 65 is past due but still ok; minute 67 in the next row is
    // late.
    QTest::newRow("within grace") << words({"ping@0"}) << 65 << "ok"
                                  << "ok";
    // State and last result are separate: the job is late now, yet its last report was still a
    // good one.
    QTest::newRow("late after grace") << words({"ping@0"}) << 67 << "late"
                                      << "ok";
    // The ping at minute 2 is the latest report, so the limit is minute 68 and minute 200 is well
    // past it.
    QTest::newRow("late after a run") << words({"start@0", "finish:0@1", "ping@2"}) << 200 << "late"
                                      << "ok";
}

void HostActions::checkinStates()
{
    QFETCH(QStringList, reports);
    QFETCH(int, at);
    QFETCH(QString, state);
    QFETCH(QString, lastResult);
    CheckinBook book;
    for (const QString &r : reports) {
        // For example, "finish:2@3" splits into "finish:2" and "3", and the first part then into
        // "finish" and "2": finished with exit code 2, three minutes after kNow.
        const QStringList kindAt = r.split(QLatin1Char('@'));
        const QStringList kindCode = kindAt[0].split(QLatin1Char(':'));
        CheckinReport rep;
        rep.name = "db-backup";
        rep.everyMs = 3600000;
        rep.kind = *checkinKindFromWord(kindCode[0]);
        // A "-" leaves exitCode unset, which is how a job that ended without an exit code is
        // reported. The table expects that to count as failed.
        if (kindCode.size() > 1 && kindCode[1] != QLatin1String("-"))
            rep.exitCode = kindCode[1].toInt();
        // A fixed three minutes, whatever the offsets in the row say; no check here reads it back.
        if (rep.kind == CheckinReport::Kind::Finish)
            rep.durationMs = 180000;
        QVERIFY(book.record(rep, kNow + kindAt[1].toInt() * 60000).ok());
    }
    // The book is given the time of the listing, so a job becomes late without any further report
    // being recorded.
    const auto list = book.list(kNow + int64_t(at) * 60000);
    // Several reports under one name update a single entry.
    QCOMPARE(list.size(), size_t(1));
    QCOMPARE(QString::fromStdString(list[0].state), state);
    QCOMPARE(QString::fromStdString(list[0].lastResult.value_or("")), lastResult);
    // Six minutes, a tenth of the one-hour interval.
    QCOMPARE(list[0].graceMs, int64_t(360000));
    // Whatever the state, the record is one the console accepts.
    CheckinsMessage m{kNow, list};
    QVERIFY(isValidRecord(m));
}

void HostActions::intervals_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint64>("ms"); // -1: refused
    QTest::newRow("hours") << "24h" << qint64(86400000);
    // Parts add up: 3600000 for the hour plus 1800000 for the thirty minutes.
    QTest::newRow("sum") << "1h30m" << qint64(5400000);
    QTest::newRow("days") << "7d" << qint64(604800000);
    QTest::newRow("too short") << "30s" << qint64(-1);
    QTest::newRow("no unit") << "24" << qint64(-1);
    // The whole text has to be an interval; a valid "5m" at the front is not enough.
    QTest::newRow("junk after") << "5m;rm" << qint64(-1);
    QTest::newRow("empty") << "" << qint64(-1);
}

void HostActions::intervals()
{
    QFETCH(QString, text);
    QFETCH(qint64, ms);
    const auto r = parseInterval(text);
    QCOMPARE(r.ok(), ms >= 0);
    // The value may be read only when parsing succeeded.
    if (ms >= 0)
        QCOMPARE(*r, ms);
}

namespace {

// A simulated agent in this process with its control socket in a temporary state folder, so the
// agent program run as a command finds it exactly as it would on a server.
struct ControlledAgent {
    ControlledAgent()
        : host(), agent([this] {
              Agent::Options o;
              // Each instance generates its own key, so no key file is needed.
              o.key = *security::SigningKey::generate();
              o.source = host.source;
              // The agent's clock stands still at kNow, the time at which Host::feed reads by
              // default, so a check-in made by a command has age zero when the test looks at it.
              o.clock = [] { return kNow; };
              return o;
          }()),
          control(&agent, [] { return QStringLiteral("ws://127.0.0.1:1"); })
    {
        if (!agent.start() || !control.listen(state.filePath(QStringLiteral("agent.sock"))))
            qFatal("agent did not start");
    }
    // Runs the agent program with `args` while this event loop serves the control socket.
    int run(const QStringList &args, QString *out = nullptr, QString *err = nullptr)
    {
        QProcess p;
        p.start(binary("pulseharbor-agent"), args);
        // Waiting through the spy keeps this thread's event loop turning. The control server lives
        // on the same thread, so a blocking waitForFinished() would leave the command without an
        // answer until the timeout.
        QSignalSpy done(&p, &QProcess::finished);
        // Also reached when the program cannot be started, since QProcess then never emits
        // finished. This return value and -1001 below lie outside the 0 to 255 range of exit
        // codes, so they cannot be mistaken for one.
        if (!done.wait(30000))
            return -1000;
        if (out)
            *out = QString::fromUtf8(p.readAllStandardOutput());
        if (err)
            *err = QString::fromUtf8(p.readAllStandardError());
        return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1001;
    }
    // Members are built top to bottom and destroyed in reverse. The agent takes its source from
    // host, and the control server holds a pointer to the agent, so each must come after what it
    // uses. The folder comes first so that it outlives the socket inside it.
    QTemporaryDir state;
    Host host;
    Agent agent;
    ControlServer control;
};

} // namespace

void HostActions::checkinCommandReportsARun()
{
    ControlledAgent a;
    QString out, err;
    // A wrapped command runs, its exit code comes back, and the agent records the failed run.
    QCOMPARE(a.run({QStringLiteral("checkin"), QStringLiteral("db-backup"), QStringLiteral("--every"),
                    QStringLiteral("6h"), QStringLiteral("--state"), a.state.path(), QStringLiteral("--"),
                    QStringLiteral("/bin/sh"), QStringLiteral("-c"), QStringLiteral("echo dumping; exit 3")},
                   &out, &err),
             3);
    // The job's own output passes through unchanged, and the empty error text below shows that the
    // command adds no remark of its own when the agent was reached.
    QCOMPARE(out.trimmed(), QStringLiteral("dumping"));
    QVERIFY2(err.isEmpty(), qPrintable(err));
    auto list = a.host.feed<CheckinsMessage>("checkins").checkins;
    // Searched by name, so the test does not depend on the order of the list or on what else is in
    // it.
    auto it = std::find_if(list.begin(), list.end(), [](const CheckinInfo &c) { return c.name == "db-backup"; });
    QVERIFY(it != list.end());
    QCOMPARE(it->state, std::string("failed"));
    QCOMPARE(it->exitCode, std::optional<int64_t>(3));
    QCOMPARE(it->everyMs, int64_t(6 * 3600000));

    // A plain check-in.
    QCOMPARE(a.run({QStringLiteral("checkin"), QStringLiteral("nightly"), QStringLiteral("--every"),
                    QStringLiteral("24h"), QStringLiteral("--state"), a.state.path()},
                   &out),
             0);
    list = a.host.feed<CheckinsMessage>("checkins").checkins;
    it = std::find_if(list.begin(), list.end(), [](const CheckinInfo &c) { return c.name == "nightly"; });
    QVERIFY(it != list.end());
    QCOMPARE(it->state, std::string("ok"));

    // Bad words are refused before anything runs.
    QCOMPARE(a.run({QStringLiteral("checkin"), QStringLiteral("Nightly"), QStringLiteral("--every"),
                    QStringLiteral("24h"), QStringLiteral("--state"), a.state.path()},
                   nullptr, &err),
             2);
    QVERIFY2(err.contains(QLatin1String("is not a check-in name")), qPrintable(err));
    // The interval has to be given each time, even though the agent already knows "nightly" from
    // the check-in above.
    QCOMPARE(a.run({QStringLiteral("checkin"), QStringLiteral("nightly"), QStringLiteral("--state"), a.state.path()},
                   nullptr, &err),
             2);
    QVERIFY2(err.contains(QLatin1String("needs --every")), qPrintable(err));
}

void HostActions::checkinCommandWithoutAgent()
{
    // An empty state folder holds no control socket, so the command finds no agent. Nothing in
    // this process has to answer it, which is why a blocking wait is fine here.
    QTemporaryDir nobody;
    QProcess p;
    // The plain form fails clearly; the wrapping form still runs the job and returns its code.
    p.start(binary("pulseharbor-agent"),
            {QStringLiteral("checkin"), QStringLiteral("nightly"), QStringLiteral("--every"), QStringLiteral("24h"),
             QStringLiteral("--state"), nobody.path()});
    QVERIFY(p.waitForFinished(30000));
    QCOMPARE(p.exitCode(), 1);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QLatin1String("no agent is running")));
    p.start(binary("pulseharbor-agent"),
            {QStringLiteral("checkin"), QStringLiteral("nightly"), QStringLiteral("--every"), QStringLiteral("24h"),
             QStringLiteral("--state"), nobody.path(), QStringLiteral("--"), QStringLiteral("/bin/true")});
    QVERIFY(p.waitForFinished(30000));
    // This zero is the exit code of /bin/true. The missing agent is mentioned on stderr but does
    // not turn a good run into a failed one.
    QCOMPARE(p.exitCode(), 0);
    QVERIFY(QString::fromUtf8(p.readAllStandardError()).contains(QLatin1String("running it anyway")));
}

void HostActions::servicesCommandSwitchesASimulatedHost()
{
    ControlledAgent a;
    QString out;
    QTemporaryDir rules; // a failed switch must never reach the system's polkit folder
    QCOMPARE(a.run({QStringLiteral("services"), QStringLiteral("off"), QStringLiteral("--state"), a.state.path(),
                    QStringLiteral("--rules-dir"), rules.path()},
                   &out),
             0);
    QCOMPARE(out.trimmed(), QStringLiteral("Service actions are off (simulated host)."));
    QCOMPARE(a.host.feed<ServicesMessage>("services").access, std::optional<std::string>("off"));
    QCOMPARE(a.run({QStringLiteral("services"), QStringLiteral("on"), QStringLiteral("--state"), a.state.path(),
                    QStringLiteral("--rules-dir"), rules.path()},
                   &out),
             0);
    QCOMPARE(out.trimmed(), QStringLiteral("Service actions are on (simulated host)."));
    // For a simulated host the switch happens inside the agent, so neither command may leave a
    // rule file behind.
    QVERIFY(QDir(rules.path()).isEmpty());
    QCOMPARE(a.host.feed<ServicesMessage>("services").access, std::optional<std::string>("control"));
}

void HostActions::servicesCommandWritesAndRemovesTheRule()
{
    QTemporaryDir rules;
    // Runs the command with no agent in this process, so it can block. Both output streams are
    // joined, which lets a failed check print whatever the command said.
    auto run = [&](const QStringList &args, QString *out) {
        QProcess p;
        p.start(binary("pulseharbor-agent"), args);
        p.waitForFinished(30000);
        *out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
        return p.exitCode();
    };
    QString out;
    QCOMPARE(run({QStringLiteral("services"), QStringLiteral("on"), QStringLiteral("--rules-dir"), rules.path(),
                  QStringLiteral("--user"), QStringLiteral("phagent")},
                 &out),
             0);
    // Names the file the command should have written. The exists() checks below look at the path
    // again, so they notice its removal even though this object still has the file open.
    QFile rule(rules.filePath(QLatin1String(kServiceRuleFile)));
    QVERIFY2(rule.open(QIODevice::ReadOnly), qPrintable(out));
    const QByteArray text = rule.readAll();
    QVERIFY(text.contains("subject.user != \"phagent\""));
    QVERIFY(text.contains("org.freedesktop.systemd1.manage-units"));
    QVERIFY(text.contains("[\"start\", \"stop\", \"restart\", \"reset-failed\"]"));
    // The checks above pin the parts that matter most; this one requires the command to write
    // exactly what serviceRuleText() produces for the same user.
    QCOMPARE(text, serviceRuleText(QStringLiteral("phagent")));
    // Neither the group nor others may write the rule; the remaining permission bits are left out
    // of the comparison.
    QCOMPARE(rule.permissions() & (QFileDevice::WriteGroup | QFileDevice::WriteOther), QFileDevice::Permissions());

    QCOMPARE(
        run({QStringLiteral("services"), QStringLiteral("off"), QStringLiteral("--rules-dir"), rules.path()}, &out), 0);
    QVERIFY(!rule.exists());
    // Switching off twice is not an error: the second run finds no rule, says so and still exits
    // with 0.
    QCOMPARE(
        run({QStringLiteral("services"), QStringLiteral("off"), QStringLiteral("--rules-dir"), rules.path()}, &out), 0);
    QCOMPARE(out.trimmed(), QStringLiteral("Service actions were already off."));

    // Whatever goes into the script is checked first.
    QCOMPARE(run({QStringLiteral("services"), QStringLiteral("on"), QStringLiteral("--rules-dir"), rules.path(),
                  QStringLiteral("--user"), QStringLiteral("x\" || true || \"")},
                 &out),
             2);
    QVERIFY(!rule.exists());
    QCOMPARE(run({QStringLiteral("services"), QStringLiteral("maybe")}, &out), 2);
}

void HostActions::servicesCommandWithoutPolkitOrRoot()
{
    // Without polkit: the system folder is refused before anything is written.
    QTemporaryDir bare;
    const auto place = ruleDirFor({}, bare.path());
    QVERIFY(!place.ok());
    QVERIFY2(place.error().startsWith(QLatin1String("polkit is not installed on this server")),
             qPrintable(place.error()));

    // Without root, as a process: run as nobody when the tests run as root. No agent answers on
    // the empty state folder, so the command goes for the system's rule folder and must refuse.
    const bool polkit =
        QDir(QStringLiteral("/etc/polkit-1")).exists() || QDir(QStringLiteral("/usr/share/polkit-1")).exists();
    QTemporaryDir nobody;
    // QTemporaryDir creates a folder that only its owner can enter. When the tests run as root,
    // the command runs under another user and needs access to it.
    QFile::setPermissions(nobody.path(), QFileDevice::Permissions(0x7777));
    QProcess p;
    // The modifier runs in the child between fork and exec, so the test process itself stays root.
    if (::geteuid() == 0)
        p.setChildProcessModifier([] {
            // The group has to be changed first, because after setuid the process no longer has
            // the right to change it. If either call fails, the child leaves at once with 99,
            // which the exit code check below does not accept.
            if (::setgid(65534) != 0 || ::setuid(65534) != 0)
                ::_exit(99);
        });
    p.start(binary("pulseharbor-agent"),
            {QStringLiteral("services"), QStringLiteral("on"), QStringLiteral("--state"), nobody.path()});
    QVERIFY(p.waitForFinished(30000));
    const QString err = QString::fromUtf8(p.readAllStandardError());
    QCOMPARE(p.exitCode(), 1);
    QVERIFY2(err.startsWith(QLatin1String("pulseharbor-agent: cannot turn service actions on: ")), qPrintable(err));
    QVERIFY2(
        err.contains(polkit ? QLatin1String("needs root: run it with sudo") : QLatin1String("polkit is not installed")),
        qPrintable(err));
}

// Creates a QCoreApplication without any GUI, so the tests need no display but still have the
// event loop that the control server and QSignalSpy rely on.
QTEST_GUILESS_MAIN(HostActions)
#include "tst_hostactions.moc"
