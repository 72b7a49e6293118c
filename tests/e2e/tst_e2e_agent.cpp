// The test bed's programs as a console meets them: started as processes on loopback (port 0; each
// prints the address it listens on), paired and connected with the security module's device side.

#include "TestDevice.h"

#include "agent/core/Scenario.h"
#include "agent/core/WordList.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <set>

using namespace ph;
using namespace ph::protocol;
using ph::test::TestDevice;

namespace {

// Runs the agent, relay and fleet simulator from PH_BIN_DIR as child processes and talks to them
// over real connections. The agent tests start a Program, wait for the address in its output, pair
// through the agent's own command line, connect a TestDevice and then wait for messages, errors or
// close codes to arrive. The state directory ties an agent command to the serving agent, so both
// must be given the same path. Two of the tests also hand all received texts to the command-line
// validator.
QString binary(const char *name) { return qEnvironmentVariable("PH_BIN_DIR") + QLatin1Char('/') + QLatin1String(name); }

// One running program; stopped (SIGTERM, then kill) when the test ends.
class Program {
public:
    Program(const char *name, const QStringList &args)
    {
        // Kept apart so that text on stderr cannot land inside the output that waitFor() matches.
        m_process.setProcessChannelMode(QProcess::SeparateChannels);
        // Both handlers are connected before start() so that no output is missed. They append, so
        // a line printed before waitFor() is called still matches.
        QObject::connect(&m_process, &QProcess::readyReadStandardOutput, [this] { m_out += m_process.readAllStandardOutput(); });
        QObject::connect(&m_process, &QProcess::readyReadStandardError, [this] { m_err += m_process.readAllStandardError(); });
        m_process.start(binary(name), args);
    }
    // The process has to end here, in the body: m_out and m_err are destroyed before m_process,
    // and its handlers write to them. The first wait leaves time for an orderly exit, the last one
    // collects a process that had to be killed.
    ~Program()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            if (!m_process.waitForFinished(5000))
                m_process.kill();
            m_process.waitForFinished(2000);
        }
    }
    // The first capture of `pattern` in what the program printed, waiting up to 20 s for it.
    QString waitFor(const QString &pattern)
    {
        // The pattern needs a capture group, since an empty capture counts as not found. Matching
        // starts from the beginning of all output so far, so asking again for the same pattern
        // returns the first hit again.
        const QRegularExpression re(pattern);
        QString found;
        (void)QTest::qWaitFor([&] {
            const auto m = re.match(QString::fromUtf8(m_out));
            if (m.hasMatch())
                found = m.captured(1);
            // A program that has ended will not print the line any more, so the wait stops early
            // instead of using up its 20 s.
            return m.hasMatch() || m_process.state() == QProcess::NotRunning;
        }, 20000);
        if (found.isEmpty())
            qWarning().noquote() << "no" << pattern << "in output:" << m_out << m_err;
        return found;
    }
    QProcess &process() { return m_process; }

private:
    QProcess m_process;
    QByteArray m_out, m_err;
};

// Runs a short command of the agent (pair, fault, status) and returns what it printed.
QString agentCommand(const QStringList &args)
{
    // The wait blocks without running the event loop, so devices notice what the command caused
    // only at the caller's next QTRY_VERIFY. The exit code is not looked at; callers judge by the
    // text, which is why stderr is appended.
    QProcess p;
    p.start(binary("pulseharbor-agent"), args);
    p.waitForFinished(15000);
    return QString::fromUtf8(p.readAllStandardOutput()) + QString::fromUtf8(p.readAllStandardError());
}

// Takes the first run of non-blank characters after the name and colon, so "Code: abc def" gives
// abc. A missing field gives an empty string. The name goes into the pattern unescaped and must
// hold no regex characters.
QString field(const QString &text, const char *name)
{
    const auto m = QRegularExpression(QLatin1String(name) + QStringLiteral(":\\s*(\\S+)")).match(text);
    return m.hasMatch() ? m.captured(1) : QString();
}

// One message goes in per line and one verdict comes back per line, so a text must not contain a
// newline, and verdict i belongs to text i.
QStringList validateWithCli(const std::vector<std::string> &texts)
{
    QProcess p;
    p.start(binary("pulseharbor-cli"), {QStringLiteral("validate")});
    // The failure is returned as a verdict that does not begin with "ok ", so it cannot pass for a
    // valid message.
    if (!p.waitForStarted(10000))
        return {QStringLiteral("cannot start pulseharbor-cli")};
    for (const auto &t : texts) {
        p.write(t.data(), qint64(t.size()));
        p.write("\n");
    }
    // Closing stdin tells the command that no more messages follow.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// Returns stdout alone, so warnings cannot shift the columns its callers pick out. A program that
// does not start gives an empty string.
QString command(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

// Pairs a new device through `pulseharbor-agent pair` and connects it.
std::unique_ptr<TestDevice> pairAndConnect(const QString &state, const char *role, const QString &name = QStringLiteral("E2E device"))
{
    // The agent serving from this state directory must be up already, which is why the tests wait
    // for its address first.
    const QString printed = agentCommand({QStringLiteral("pair"), QStringLiteral("--state"), state, QStringLiteral("--role"), QLatin1String(role)});
    const QString address = field(printed, "Address");
    const QString code = field(printed, "Code");
    if (address.isEmpty() || code.isEmpty()) {
        qWarning().noquote() << "pair printed:" << printed;
        return nullptr;
    }
    // The same identity pairs and then connects; the agent knows the device by the key it learned
    // while pairing.
    auto identity = test::makeIdentity(name);
    auto paired = test::pairWith(address, code, identity);
    if (!paired.ok()) {
        qWarning().noquote() << "pairing failed:" << paired.error();
        return nullptr;
    }
    // The connection is only begun here. Callers check for nullptr first, then wait for ready
    // before they read messages.
    auto device = std::make_unique<TestDevice>(identity);
    if (address.startsWith(QLatin1String("relay+")))
        device->connectRelay(address, paired->agentKey);
    else
        device->connectDirect(address, paired->agentKey);
    return device;
}

} // namespace

// Each test starts its own programs with a fresh temporary directory, so none depends on what an
// earlier one left behind. QTRY_VERIFY runs the event loop while it waits, and that is when
// devices receive anything.
class TestE2eAgent : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void simAgentMessagesValidate_data();
    void simAgentMessagesValidate();
    void linuxAgentReportsThisMachine();
    void relayPairingRolesAndRevoke();
    void faultsFromTheCommandLine();
    void fleetSimServesManyAgents();
};

void TestE2eAgent::simAgentMessagesValidate_data()
{
    // One row per scenario, so a failure names the scenario and every row gets a new agent.
    QTest::addColumn<QString>("scenario");
    for (const QString &name : agent::builtInScenarioNames())
        QTest::newRow(qPrintable(name)) << name;
}

void TestE2eAgent::simAgentMessagesValidate()
{
    QFETCH(QString, scenario);
    // Declared before the Program and therefore destroyed after it, so the agent has stopped by
    // the time its directory is removed.
    QTemporaryDir state;
    Program agent("pulseharbor-agent", {QStringLiteral("serve"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                         QStringLiteral("--state"), state.path(), QStringLiteral("--source"), QStringLiteral("sim"),
                                         QStringLiteral("--scenario"), scenario, QStringLiteral("--interval-ms"), QStringLiteral("200")});
    QVERIFY(!agent.waitFor(QStringLiteral("listening on (ws://\\S+)")).isEmpty());
    auto device = pairAndConnect(state.path(), "admin");
    QVERIFY(device);
    QTRY_VERIFY(device->ready);
    const auto containers = device->last<ContainersMessage>();
    // Every console request, plus a few that earn an error.
    device->request(HistoryGetRequest{"h", "7d"});
    // The first field is the id that errorFor() and doneFor() look up, so the ids sent by one
    // device must differ; "s" and "s2", or "t" and "T", are separate requests.
    device->request(LogsStatsGetRequest{"s", "1h"});
    device->request(LogsQueryRequest{"q", "24h", std::nullopt, std::nullopt, std::vector<std::string>{"err", "warn"}, std::nullopt, 100});
    device->request(AppLogGetRequest{"f", "/var/log/nginx/error.log", std::nullopt, 50});
    // The list may not have arrived yet or may be empty, and then there is no name to ask logs
    // for.
    if (containers && !containers->containers.containers.empty())
        device->request(ContainerLogsGetRequest{"c", containers->containers.containers.front().name, std::nullopt, 50});
    device->request(DuGetRequest{"d", "/srv"});
    device->request(FileLogTestRequest{"t", {"app", "/var/log/app/*.log", "json", std::nullopt, std::nullopt}});
    device->request(FileLogSaveRequest{"s2", std::nullopt, {"mine", "/var/log/mine.log", "auto", std::nullopt, std::nullopt}});
    device->request(ServiceActionRequest{"v", "cron.service", "restart"});
    device->request(AlertsThresholdsSetRequest{"T", AlertThresholds{85, 4, 88, 75, 92}});
    device->request(AlertsPauseRequest{"P", 0});
    device->request(AgentUpdateCheckRequest{"u"});
    device->request(AgentUpdateStartRequest{"U"});
    device->request(UptimeGetRequest{"y", "7d", 60});
    device->request(PeersSetRequest{"w", {PeerTarget{std::string(43, 'p'), "peer", "10.0.0.9", std::nullopt}}});
    device->request(PairInviteRequest{"i", "viewer"});
    device->request(DeviceRevokeRequest{"R", std::string(43, 'z')}); // no such device: an error
    device->request(LogsFollowRequest{true});
    // Sent as raw text to carry a "v" of 2. It has to earn an error under the id "old" and not a
    // second history, as the count of exactly one below also requires.
    device->sendRawText(QStringLiteral(R"({"type":"history.get","v":2,"id":"old","range":"1h"})"));
    QTRY_VERIFY(device->count("logs.tail") > 0);
    QTRY_VERIFY(device->count("sample") >= 3);
    // Answers may come in any order, so all five counts are waited for together. Exactly one is
    // expected of each, which would also expose a request answered twice.
    QTRY_VERIFY(device->count("pair.code") == 1 && device->count("uptime") == 1 && device->count("du") == 1 &&
                device->count("filelog.preview") == 1 && device->count("history") == 1);
    QTRY_VERIFY(device->errorFor("R").has_value() && device->errorFor("old").has_value());

    std::set<std::string> kinds;
    MessageDecoder decoder;
    // A text that does not decode is passed over here; the validator below is what fails on it.
    for (const auto &t : device->texts)
        if (auto d = decoder.decode(t))
            kinds.insert(std::string(d.message.kind()));
    for (const char *k : {"hello", "ready", "error", "done", "sample", "processes", "history", "events", "logs", "logs.stats",
                          "logs.tail", "applog", "filelogs", "filelog.preview", "apps", "appstats", "containers", "services",
                          "checkins", "network", "latency", "security", "system", "storage", "du", "alerts", "uptime",
                          "agent.update", "devices", "pair.code"})
        QVERIFY2(kinds.count(k), k);
    // Waiting for the validator does not run the event loop, so device->texts cannot grow
    // meanwhile and the sizes can be compared exactly.
    const QStringList verdicts = validateWithCli(device->texts);
    // Checked before the loop because it uses one index for both lists.
    QCOMPARE(verdicts.size(), qsizetype(device->texts.size()));
    for (qsizetype i = 0; i < verdicts.size(); ++i)
        QVERIFY2(verdicts[i].startsWith(QLatin1String("ok ")),
                 qPrintable(verdicts[i] + QLatin1Char(' ') + QString::fromStdString(device->texts[size_t(i)].substr(0, 300))));
}

void TestE2eAgent::linuxAgentReportsThisMachine()
{
    QTemporaryDir state;
    Program agent("pulseharbor-agent", {QStringLiteral("serve"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                         QStringLiteral("--state"), state.path(), QStringLiteral("--source"), QStringLiteral("linux"),
                                         QStringLiteral("--interval-ms"), QStringLiteral("250")});
    QVERIFY(!agent.waitFor(QStringLiteral("listening on (ws://\\S+)")).isEmpty());
    auto device = pairAndConnect(state.path(), "admin");
    QVERIFY(device);
    QTRY_VERIFY(device->ready);
    const HostInfo host = device->last<ReadyMessage>()->host;
    // Expected values come from the system's own tools and files, read on the same machine as the
    // agent.
    QCOMPARE(host.cores, command(QStringLiteral("nproc"), {}).trimmed().toLongLong());
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    QVERIFY(meminfo.open(QIODevice::ReadOnly));
    // The first line has the form "MemTotal: 16 kB"; once its spaces are collapsed, field 1 is the
    // number, and times 1024 it gives bytes.
    QCOMPARE(host.memTotalBytes, QString::fromLatin1(meminfo.readLine()).simplified().split(QLatin1Char(' ')).at(1).toLongLong() * 1024);
    const QStringList df = command(QStringLiteral("df"), {QStringLiteral("-B1"), QStringLiteral("/")}).split(QLatin1Char('\n')).at(1).simplified().split(QLatin1Char(' '));
    QTRY_VERIFY(device->count("sample") >= 2);
    const Sample sample = device->last<SampleMessage>()->sample;
    const auto root = std::find_if(sample.disks.begin(), sample.disks.end(), [](const MountUsage &m) { return m.mount == "/"; });
    QVERIFY(root != sample.disks.end());
    // The total is compared and not the used space, which can change between the two readings.
    QCOMPARE(root->totalBytes, df.at(1).toLongLong());
    // It announces only what it supports, and refuses the rest politely.
    const auto caps = *host.capabilities;
    QVERIFY(std::find(caps.begin(), caps.end(), "containers") == caps.end());
    // The container need not exist: with no "containers" capability announced, the request itself
    // must be refused.
    device->request(ContainerActionRequest{"a", std::string(12, 'a'), "stop"});
    QTRY_VERIFY(device->errorFor("a").has_value());
    QCOMPARE(device->errorFor("a")->code, std::string("bad_request"));
    device->request(HistoryGetRequest{"h", "1h"});
    QTRY_VERIFY(device->count("history") == 1);
    QTRY_VERIFY(device->count("processes") >= 1);
    const QStringList verdicts = validateWithCli(device->texts);
    // Unlike the sim test this compares no counts, so it vouches for the verdicts that came back.
    for (const QString &v : verdicts)
        QVERIFY2(v.startsWith(QLatin1String("ok ")), qPrintable(v));
}

void TestE2eAgent::relayPairingRolesAndRevoke()
{
    // The relay has to be up first, since the agent is given its printed address. Being declared
    // first, it is also stopped last.
    Program relay("pulseharbor-relay", {QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0")});
    const QString relayUrl = relay.waitFor(QStringLiteral("listening on (ws://\\S+)"));
    QVERIFY(!relayUrl.isEmpty());
    QTemporaryDir state;
    Program agent("pulseharbor-agent", {QStringLiteral("serve"), QStringLiteral("--state"), state.path(), QStringLiteral("--source"),
                                         QStringLiteral("sim"), QStringLiteral("--relay"), relayUrl, QStringLiteral("--interval-ms"),
                                         QStringLiteral("250")});
    const QString address = agent.waitFor(QStringLiteral("serving through (relay\\+ws://\\S+)"));
    QVERIFY(!address.isEmpty());

    auto admin = pairAndConnect(state.path(), "admin", QStringLiteral("Admin"));
    auto viewer = pairAndConnect(state.path(), "viewer", QStringLiteral("Viewer"));
    // Either pairing may have returned nullptr, so both are checked before they are used.
    QVERIFY(admin && viewer);
    QTRY_VERIFY(admin->ready && viewer->ready);
    QCOMPARE(viewer->last<ReadyMessage>()->role, std::optional<std::string>("viewer"));
    QTRY_VERIFY(viewer->count("sample") >= 2);

    // A viewer sees everything and changes nothing.
    viewer->request(ServiceActionRequest{"v", "nginx.service", "stop"});
    QTRY_VERIFY(viewer->errorFor("v").has_value());
    QCOMPARE(viewer->errorFor("v")->code, std::string("forbidden"));

    // The device to revoke is named by its key. The admin gets "done" for the request, while the
    // viewer learns of it through the close of its link.
    admin->request(DeviceRevokeRequest{"R", viewer->key()});
    QTRY_VERIFY(admin->doneFor("R"));
    QTRY_VERIFY(viewer->closed);
    // 1008 is the WebSocket close code for a policy violation; the reason text tells the device
    // which one.
    QCOMPARE(viewer->closeCode, 1008);
    QCOMPARE(viewer->closeReason, QStringLiteral("device revoked"));
    // Revoking one device must leave the link of the other open.
    QVERIFY(!admin->closed);

    // A device asking for an agent the relay does not know is closed with 4404.
    const std::string absent = security::SigningKey::generate()->publicKeyText();
    TestDevice lost(test::makeIdentity());
    // Keeps the relay address through its last slash and puts the freshly generated key after it.
    // The relay is real and reachable, but no agent with that key has registered there.
    lost.connectRelay(address.left(address.lastIndexOf(QLatin1Char('/')) + 1) + QString::fromStdString(absent), absent);
    QTRY_VERIFY(lost.closed);
    QCOMPARE(lost.closeCode, 4404);
}

void TestE2eAgent::faultsFromTheCommandLine()
{
    QTemporaryDir state;
    Program agent("pulseharbor-agent", {QStringLiteral("serve"), QStringLiteral("--listen"), QStringLiteral("127.0.0.1:0"),
                                         QStringLiteral("--state"), state.path(), QStringLiteral("--source"), QStringLiteral("sim"),
                                         QStringLiteral("--interval-ms"), QStringLiteral("250")});
    // Kept for the second device, which connects straight to it without another pairing.
    const QString address = agent.waitFor(QStringLiteral("listening on (ws://\\S+)"));
    QVERIFY(!address.isEmpty());
    auto device = pairAndConnect(state.path(), "admin");
    QVERIFY(device);
    QTRY_VERIFY(device->ready);
    agentCommand({QStringLiteral("fault"), QStringLiteral("--state"), state.path(), QStringLiteral("close"), QStringLiteral("4000"),
                  QStringLiteral("see you")});
    QTRY_VERIFY(device->closed);
    // Code and reason must arrive exactly as given on the command line.
    QCOMPARE(device->closeCode, 4000);
    QCOMPARE(device->closeReason, QStringLiteral("see you"));

    // A restart closes links and comes back on the same port; paired devices get in again.
    TestDevice second(std::make_shared<security::DeviceIdentity>(device->identity()));
    // The first device is closed by now, but the messages it received can still be read, so the
    // agent's key is taken from its hello.
    second.connectDirect(address, device->last<HelloMessage>()->agentKey);
    QTRY_VERIFY(second.ready);
    agentCommand({QStringLiteral("fault"), QStringLiteral("--state"), state.path(), QStringLiteral("restart")});
    QTRY_VERIFY(second.closed);
    // 1001 is the WebSocket code for an endpoint going away, which sets a restart apart from the
    // 4000 requested above.
    QCOMPARE(second.closeCode, 1001);
    // The parentheses are a capture group and do not match literal ones; without them waitFor()
    // would find the line and still return an empty string.
    QVERIFY(!agent.waitFor(QStringLiteral("(restarted) on")).isEmpty());

    // Bad words are refused by the command, not by the agent crashing.
    QVERIFY(agentCommand({QStringLiteral("fault"), QStringLiteral("--state"), state.path(), QStringLiteral("explode")}).contains(QLatin1String("unknown fault")));
    QCOMPARE(agent.process().state(), QProcess::Running);
}

void TestE2eAgent::fleetSimServesManyAgents()
{
    QTemporaryDir dir;
    // The simulator is given this public key at start, so the device can connect to its agents
    // without pairing.
    auto trusted = test::makeIdentity(QStringLiteral("Bench"));
    const QString codes = dir.filePath(QStringLiteral("codes.jsonl"));
    Program fleet("pulseharbor-fleet-sim", {QStringLiteral("--count"), QStringLiteral("60"), QStringLiteral("--interval-ms"), QStringLiteral("250"),
                                             QStringLiteral("--trust-device"), QString::fromStdString(trusted->publicKey()),
                                             QStringLiteral("--codes-out"), codes});
    // Waiting for "ready" comes before reading the codes file, so that the file is there with its
    // entries.
    QVERIFY(!fleet.waitFor(QStringLiteral("ready (\\d+) agents")).isEmpty());
    QFile f(codes);
    QVERIFY(f.open(QIODevice::ReadOnly));
    // The file holds pairing codes, so neither the group nor others may have read permission.
    QCOMPARE(f.permissions() & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    std::vector<QJsonObject> agents;
    std::set<QString> addresses;
    // Each line is a JSON object of its own. Splitting leaves an empty piece after a final
    // newline, which is skipped.
    for (const QByteArray &line : f.readAll().split('\n'))
        if (!line.isEmpty()) {
            agents.push_back(QJsonDocument::fromJson(line).object());
            addresses.insert(agents.back().value(QLatin1String("address")).toString());
        }
    QCOMPARE(agents.size(), size_t(60));
    // A set drops duplicates, so 60 entries prove that no two agents share an address.
    QCOMPARE(addresses.size(), size_t(60));
    std::vector<std::unique_ptr<TestDevice>> devices;
    // Every ninth agent is a sample of the fleet: indexes 0, 9, 18 and so on to 54, seven devices
    // in all.
    for (size_t i = 0; i < agents.size(); i += 9) {
        const QString address = agents[i].value(QLatin1String("address")).toString();
        QVERIFY(address.startsWith(QLatin1String("ws://127.0.0.1:")));
        devices.push_back(std::make_unique<TestDevice>(trusted));
        devices.back()->connectDirect(address, agents[i].value(QLatin1String("agentKey")).toString().toStdString());
    }
    // All devices were connected before the first wait, so the simulator has to serve them at the
    // same time.
    for (auto &d : devices) {
        QTRY_VERIFY(d->ready);
        QTRY_VERIFY(d->count("sample") >= 2);
    }
    // Agents of a pairing group print codes that work.
    const auto withCode = std::find_if(agents.begin(), agents.end(), [](const QJsonObject &o) { return o.contains(QLatin1String("code")); });
    QVERIFY(withCode != agents.end());
    // A new identity is used and not the trusted one, so that the code is what gets the device in.
    auto paired = test::pairWith(withCode->value(QLatin1String("address")).toString(), withCode->value(QLatin1String("code")).toString(),
                                 test::makeIdentity());
    QVERIFY2(paired.ok(), qPrintable(paired.error()));
    // The key learned by pairing must be the one listed in the file, or the entry describes
    // another agent.
    QCOMPARE(QString::fromStdString(paired->agentKey), withCode->value(QLatin1String("agentKey")).toString());
}

// The moc output is included below because the Q_OBJECT class is defined in a .cpp; without it the
// test slots would have no metadata to be found by.
QTEST_MAIN(TestE2eAgent)
#include "tst_e2e_agent.moc"
