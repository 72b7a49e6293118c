// The agent core in-process: pairing words and device records, scenarios, the simulator's
// messages, the Linux readings, and whole agents and the relay over real loopback sockets.

#include "LocalAgent.h"
#include "TestDevice.h"

#include "agent/core/Agent.h"
#include "agent/core/DirectServer.h"
#include "agent/core/FleetSim.h"
#include "agent/core/LinuxSource.h"
#include "agent/core/Relay.h"
#include "agent/core/RelayConnector.h"
#include "agent/core/SimSource.h"
#include "agent/core/WordList.h"

#include "protocol/MessageDecoder.h"
#include "security/PairingProofs.h"

#include <QNetworkReply>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <set>

using namespace ph;
using namespace ph::agent;
using namespace ph::protocol;
using ph::test::LocalAgent;
using ph::test::TestDevice;

namespace {

// PH_BIN_DIR must name the folder with the built programs; when unset, the result is a path
// directly under the root.
QString binary(const char *name) { return qEnvironmentVariable("PH_BIN_DIR") + QLatin1Char('/') + QLatin1String(name); }

// Runs `pulseharbor-cli validate` over the texts and returns its verdict lines.
QStringList validateWithCli(const std::vector<std::string> &texts)
{
    QProcess p;
    p.start(binary("pulseharbor-cli"), {QStringLiteral("validate")});
    // A failed start comes back as a line of text that does not begin with "ok ", so the caller's
    // checks fail and can show the reason.
    if (!p.waitForStarted(10000))
        return {QStringLiteral("cannot start pulseharbor-cli: ") + p.errorString()};
    // The input format is one message per line, so a text must not contain a raw line break.
    for (const auto &t : texts) {
        p.write(t.data(), qint64(t.size()));
        p.write("\n");
    }
    // Closing the pipe signals the end of the input; a program that reads to the end would
    // otherwise wait until the timeout below.
    p.closeWriteChannel();
    p.waitForFinished(60000);
    return QString::fromUtf8(p.readAllStandardOutput()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

// A program that cannot be started yields an empty string, not an error, so a missing tool shows
// up as a failed comparison in the test that called it.
QString run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    p.waitForFinished(10000);
    return QString::fromUtf8(p.readAllStandardOutput());
}

} // namespace

// Qt Test runs each private slot as a test of its own, and one with a _data twin once per row. The
// class has no fields: every test builds its agents, sockets and temporary folders as locals, so
// tests can run alone or in any order.
class TestAgentCore : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void wordListMakesSixWordCodes();
    void deviceStorePersists();
    void deviceStoreKeepsDamagedFileAside();
    void scenariosParse();
    void scenarioErrors_data();
    void scenarioErrors();
    void faultWords_data();
    void faultWords();
    void simMessagesPassTheValidator();
    void simIsDeterministic();
    void linuxFactsMatchTheSystem();
    void linuxMessagesAreValid();
    void pairOverHttpThenReady();
    void pairingRefusals_data();
    void pairingRefusals();
    void unknownDeviceIsUnauthorized();
    void everyRequestIsAnswered();
    void malformedRequests_data();
    void malformedRequests();
    void viewerIsRefusedChanges_data();
    void viewerIsRefusedChanges();
    void revokeClosesWith1008();
    void actionsChangeState();
    void faultSwitches();
    void relayPairingAndSession();
    void relayClosesUnknownAgentWith4404();
    void fleetSimRunsManyAgents();
};

void TestAgentCore::wordListMakesSixWordCodes()
{
    const WordList &words = WordList::builtIn();
    // Drawn evenly, 2048 words carry 11 bits each, so a code of six carries at least 66.
    QVERIFY(words.size() >= 2048);
    // Letters only also means that no word contains the dash that joins a code, so the split below
    // gives exactly six parts.
    for (const QString &w : words.words())
        QVERIFY2(w.size() >= 3 && w.size() <= 6 && QRegularExpression(QStringLiteral("^[a-z]+$")).match(w).hasMatch(), qPrintable(w));
    const QString code = words.makeCode();
    const QStringList parts = code.split(QLatin1Char('-'));
    QCOMPARE(parts.size(), 6);
    for (const QString &p : parts)
        QVERIFY(words.contains(p));
    // The console normalises what a user types; the printed code is already in that form.
    QCOMPARE(QString::fromStdString(security::normalizePairingCode(code.toStdString())), code);
    // Two draws in a row must differ; a fixed or reseeded generator would fail here.
    QVERIFY(words.makeCode() != code);
}

void TestAgentCore::deviceStorePersists()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("devices.json"));
    {
        // The inner scope ends the first store before the second one loads, so what the second
        // knows can only have come from the file.
        DeviceStore store(path);
        QVERIFY(store.load().ok());
        QVERIFY(store.put({std::string(43, 'A'), "Laptop", Role::Admin, 1000}).ok());
        QVERIFY(store.put({std::string(43, 'B'), "Phone", Role::Viewer, 2000}).ok());
        QVERIFY(store.remove(std::string(43, 'A')).value());
        // Removing an absent key is not a failure: the result is still ok, but its value is false.
        QVERIFY(!store.remove(std::string(43, 'A')).value());
    }
    DeviceStore again(path);
    QVERIFY(again.load().ok());
    QCOMPARE(again.devices().size(), size_t(1));
    QCOMPARE(again.devices().front().name, std::string("Phone"));
    QCOMPARE(again.devices().front().role, Role::Viewer);
    // Masks out everything except the group and other read bits, both of which must be off.
    QCOMPARE(QFile::permissions(path) & (QFileDevice::ReadGroup | QFileDevice::ReadOther), QFileDevice::Permissions());
    // The folder holds the device file alone, so saving left no temporary file behind.
    QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("devices.json")});
}

void TestAgentCore::deviceStoreKeepsDamagedFileAside()
{
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("devices.json"));
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[{\"key\": \"short\"}]");
    // Closing flushes the text to disk before the store reads it.
    f.close();
    DeviceStore store(path);
    // Damage is not a load error. The agent can still start, with an empty list and a notice
    // saying what happened.
    QVERIFY(store.load().ok());
    QVERIFY(store.devices().empty());
    QVERIFY(!store.notice().isEmpty());
    const QStringList aside = QDir(dir.path()).entryList({QStringLiteral("devices.json.damaged-*")});
    QCOMPARE(aside.size(), 1);
    QFile kept(dir.filePath(aside.front()));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    // The damaged file is moved, not rewritten, so its bytes can still be inspected or repaired by
    // hand.
    QCOMPARE(kept.readAll(), QByteArray("[{\"key\": \"short\"}]"));
    // With the old file out of the way, the usual path can be written again.
    QVERIFY(store.put({std::string(43, 'C'), "New", Role::Admin, 1}).ok());
    QVERIFY(QFile::exists(path));
}

void TestAgentCore::scenariosParse()
{
    const QStringList names = builtInScenarioNames();
    // A lower bound, so new scenarios can be added without touching this test; the names listed
    // below must stay.
    QVERIFY(names.size() >= 8);
    for (const char *needed : {"quiet-healthy", "disk-filling", "failed-services", "ssh-attack", "raid-degraded",
                               "clock-drift", "troubled-containers"})
        QVERIFY2(names.contains(QLatin1String(needed)), needed);
    for (const QString &n : names) {
        auto s = loadScenario(n);
        QVERIFY2(s.ok(), qPrintable(n + QStringLiteral(": ") + s.error()));
        // The name inside a scenario must equal the one it is loaded by, or a lookup and a display
        // would disagree.
        QCOMPARE(QString::fromStdString(s->name), n);
    }
}

// Each row has one fault. The second column is a piece of text the error must contain, for most
// rows the dotted path of the bad setting, so whoever wrote the scenario can find it.
void TestAgentCore::scenarioErrors_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<QString>("mentions");
    QTest::newRow("not json") << QByteArray("{") << QStringLiteral("not JSON");
    QTest::newRow("not an object") << QByteArray("[]") << QStringLiteral("object");
    // A misspelt setting is an error, not something to skip, because a skipped one would silently
    // leave the default in force.
    QTest::newRow("unknown knob") << QByteArray(R"({"load":{"cpuPrc":5}})") << QStringLiteral("load.cpuPrc");
    QTest::newRow("out of range") << QByteArray(R"({"load":{"cpuPct":140}})") << QStringLiteral("load.cpuPct");
    QTest::newRow("fraction of cores") << QByteArray(R"({"host":{"cores":2.5}})") << QStringLiteral("host.cores");
    // List entries are named by their index, counted from 0.
    QTest::newRow("relative mount") << QByteArray(R"({"disks":[{"mount":"var"}]})") << QStringLiteral("disks[0].mount");
    QTest::newRow("bad unit") << QByteArray(R"({"services":{"failed":["nginx"]}})") << QStringLiteral("services.failed");
    QTest::newRow("bad mode") << QByteArray(R"({"containers":{"mode":"full"}})") << QStringLiteral("containers.mode");
}

void TestAgentCore::scenarioErrors()
{
    QFETCH(QByteArray, json);
    QFETCH(QString, mentions);
    auto s = parseScenario(json);
    QVERIFY(!s.ok());
    // Checks for a fragment rather than the whole message, so the wording may change as long as
    // the place is still named.
    QVERIFY2(s.error().contains(mentions), qPrintable(s.error()));
}

void TestAgentCore::faultWords_data()
{
    QTest::addColumn<QString>("words");
    QTest::addColumn<bool>("valid");
    QTest::newRow("silent") << QStringLiteral("silent") << true;
    QTest::newRow("slow") << QStringLiteral("slow 1500") << true;
    QTest::newRow("slow without ms") << QStringLiteral("slow") << false;
    // Everything after the code is the reason, spaces included.
    QTest::newRow("close with reason") << QStringLiteral("close 4000 going away now") << true;
    QTest::newRow("close 1006 is never sent") << QStringLiteral("close 1006") << false;
    QTest::newRow("close below 1000") << QStringLiteral("close 999") << false;
    QTest::newRow("close 1012 turns into 1002 on the way") << QStringLiteral("close 1012") << false;
    QTest::newRow("unknown") << QStringLiteral("explode") << false;
    QTest::newRow("empty") << QString() << false;
}

// The optional and the error text must agree: "slow 1500" gives a value and no error, while "slow"
// gives no value and some text. A caller may therefore test either one.
void TestAgentCore::faultWords()
{
    QFETCH(QString, words);
    QFETCH(bool, valid);
    QString error;
    QCOMPARE(parseFault(words, &error).has_value(), valid);
    QCOMPARE(error.isEmpty(), valid);
}

void TestAgentCore::simMessagesPassTheValidator()
{
    // Every message kind of every scenario, at the start and a day and a half into the story.
    std::vector<std::string> texts;
    std::set<std::string> kinds;
    MessageDecoder decoder;
    const int64_t start = QDateTime::currentMSecsSinceEpoch();
    for (const QString &name : builtInScenarioNames()) {
        auto model = std::make_shared<const SimModel>(*loadScenario(name), 1000, start);
        // Two seeds per scenario, so that a message valid for one simulated host only by luck is
        // more likely to be caught.
        for (uint64_t seed : {1u, 2u}) {
            SimSource source(model, SimHost{seed, "sim-host", int(seed)});
            // The later moment is 36 hours on, when slow developments such as a filling disk have
            // moved the values well away from the start.
            for (int64_t at : {start, int64_t(start + 36 * 3600 * 1000ll)}) {
                for (std::string &t : source.everyMessage(at)) {
                    const auto d = decoder.decode(t);
                    QVERIFY2(d, qPrintable(name + QStringLiteral(": ") + QString::fromStdString(t.substr(0, 300))));
                    kinds.insert(std::string(d.message.kind()));
                    // The text is moved last, after the failure message and the kind have been
                    // taken.
                    texts.push_back(std::move(t));
                }
            }
        }
    }
    // Each kind has to turn up at least once over the whole run, not in every scenario. Without
    // this check, a kind that was no longer produced would pass unnoticed.
    for (const char *k : {"sample", "processes", "history", "events", "logs", "logs.stats", "logs.tail", "applog",
                          "container.logs", "filelogs", "filelog.preview", "apps", "appstats", "containers", "services",
                          "checkins", "network", "latency", "security", "system", "storage", "du", "alerts", "uptime",
                          "agent.update"})
        QVERIFY2(kinds.count(k), k);
    // A second check by a separate program, fed with the same texts.
    const QStringList verdicts = validateWithCli(texts);
    // One verdict per message is required before the loop pairs verdicts[i] with texts[i]; a
    // different count would make that index wrong.
    QCOMPARE(verdicts.size(), qsizetype(texts.size()));
    for (qsizetype i = 0; i < verdicts.size(); ++i)
        QVERIFY2(verdicts[i].startsWith(QLatin1String("ok ")), qPrintable(verdicts[i] + QLatin1Char(' ') + QString::fromStdString(texts[size_t(i)].substr(0, 200))));
}

void TestAgentCore::simIsDeterministic()
{
    // A fixed start time keeps the outcome the same on every run.
    const int64_t start = 1'718'000'000'000;
    auto model = std::make_shared<const SimModel>(*loadScenario(QStringLiteral("disk-filling")), 1000, start);
    auto model2 = std::make_shared<const SimModel>(*loadScenario(QStringLiteral("disk-filling")), 1000, start);
    // a and b share seed, name and number but have separate models, so equal output cannot come
    // from shared state. c uses the same model as a with another host, so its output has to
    // differ.
    SimSource a(model, SimHost{5, "h", 5}), b(model2, SimHost{5, "h", 5}), c(model, SimHost{6, "h", 6});
    QCOMPARE(a.everyMessage(start + 5000), b.everyMessage(start + 5000));
    QVERIFY(a.feedText("processes", start) != c.feedText("processes", start));
    // The disk keeps filling: the story is a function of time.
    const Sample early = model->sample(5, start), late = model->sample(5, start + 10 * 3600 * 1000ll);
    QVERIFY(late.disks[1].usedBytes > early.disks[1].usedBytes);
}

void TestAgentCore::linuxFactsMatchTheSystem()
{
    const LinuxFacts facts = readLinuxFacts();
    // nproc counts the processors this process may use, which can be fewer than the machine has,
    // so the facts must be counted the same way.
    QCOMPARE(facts.cores, run(QStringLiteral("nproc"), {}).trimmed().toLongLong());
    QFile meminfo(QStringLiteral("/proc/meminfo"));
    QVERIFY(meminfo.open(QIODevice::ReadOnly));
    const QString memTotal = QString::fromLatin1(meminfo.readLine()).simplified(); // "MemTotal: N kB"
    QVERIFY(memTotal.startsWith(QLatin1String("MemTotal:")));
    // The kernel gives this figure in units of 1024 bytes: "MemTotal: 16384000 kB" is 16777216000
    // bytes.
    QCOMPARE(facts.memTotalBytes, memTotal.split(QLatin1Char(' ')).at(1).toLongLong() * 1024);
    const QStringList df = run(QStringLiteral("df"), {QStringLiteral("-B1"), QStringLiteral("/")}).split(QLatin1Char('\n')).at(1).simplified().split(QLatin1Char(' '));
    QCOMPARE(facts.rootTotalBytes, df.at(1).toLongLong());

    LinuxSource source(1000);
    const HostInfo host = source.hostInfo(QDateTime::currentMSecsSinceEpoch());
    QCOMPARE(host.cores, facts.cores);
    QCOMPARE(host.memTotalBytes, facts.memTotalBytes);
    // A tick is taken first so that lastSample() has a reading to return.
    source.tick(QDateTime::currentMSecsSinceEpoch());
    const auto &disks = source.lastSample().disks;
    // The root mount is looked up by its path, since its place in the list depends on the machine.
    const auto root = std::find_if(disks.begin(), disks.end(), [](const MountUsage &m) { return m.mount == "/"; });
    QVERIFY(root != disks.end());
    QCOMPARE(root->totalBytes, facts.rootTotalBytes);
}

void TestAgentCore::linuxMessagesAreValid()
{
    QTemporaryDir dir;
    LinuxSource source(1000, dir.filePath(QStringLiteral("alerts.json")));
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    // Time is passed in by the caller, so two ticks a second apart need no waiting.
    source.tick(now);
    source.tick(now + 1000);
    std::vector<std::string> texts{source.sampleText(now + 1000)};
    for (const FeedSpec &f : source.feeds())
        texts.push_back(source.feedText(f.type, now + 1000));
    RequestContext ctx;
    ctx.now = now + 1000;
    // Replies and broadcasts land in the same list as the feeds, so the decoder loop below checks
    // all of them. The lambda refers to texts, which therefore has to outlive ctx.
    ctx.reply = [&](std::string t) { texts.push_back(std::move(t)); };
    ctx.broadcast = ctx.reply;
    for (const char *range : {"1h", "24h", "30d"})
        source.handle(HistoryGetRequest{"h", range}, ctx);
    // The last figure, 95, is the one looked for after the restart below.
    source.handle(AlertsThresholdsSetRequest{"T", AlertThresholds{85, 3, 90, 70, 95}}, ctx);
    source.handle(DuGetRequest{"d", dir.path().toStdString()}, ctx);
    // The answer to du.get may come after handle() has returned, so the event loop runs until it
    // is in the list; otherwise it would escape the decoding check.
    QTRY_VERIFY(std::any_of(texts.begin(), texts.end(), [](const std::string &t) { return t.find("\"type\":\"du\"") != std::string::npos; }));
    EventsMessage ev;
    ev.events = source.events(-1, now, 50);
    QVERIFY(!ev.events.empty()); // "Agent started"
    texts.push_back(encodeMessage(ev));
    MessageDecoder decoder;
    for (const auto &t : texts)
        QVERIFY2(decoder.decode(t), t.substr(0, 300).c_str());
    // Thresholds survive a restart of the source.
    LinuxSource again(1000, dir.filePath(QStringLiteral("alerts.json")));
    // A second source on the same file must report the 95 set above, so the value was read from
    // disk.
    QVERIFY(again.feedText("alerts", now).find("\"diskCritPct\":95") != std::string::npos);
}

void TestAgentCore::pairOverHttpThenReady()
{
    QTemporaryDir dir;
    LocalAgent local(QStringLiteral("quiet-healthy"), dir.filePath(QStringLiteral("devices.json")));
    auto device = local.pairedDevice(Role::Admin, QStringLiteral("Laptop"));
    // pairedDevice() returns once the connection has been started, not when it is finished, so
    // ready has to be awaited.
    QTRY_VERIFY(device->ready);
    QVERIFY(device->sawHello);
    const auto ready = device->last<ReadyMessage>();
    QCOMPARE(ready->role, std::optional<std::string>("admin"));
    QCOMPARE(ready->host.hostname, std::string("local-01"));
    QVERIFY(ready->host.capabilities->size() >= 22);
    // The device list is a message of its own and may arrive after ready, hence a second wait.
    QTRY_VERIFY(device->last<DevicesMessage>().has_value());
    const auto devices = device->last<DevicesMessage>()->devices;
    QCOMPARE(devices.size(), size_t(1));
    // Compares with the device's own key, so the record belongs to the identity that paired and
    // not merely to one of the same name.
    QCOMPARE(devices.front().key, device->key());
    QCOMPARE(devices.front().name, std::string("Laptop"));
    // The code pairs one device; the window is closed now.
    QVERIFY(!local.agent->isPairing());
    // Records are on disk for the next start.
    DeviceStore stored(dir.filePath(QStringLiteral("devices.json")));
    // A fresh store reads the file while the agent is still running, so the record was saved at
    // pairing and not at shutdown.
    QVERIFY(stored.load().ok());
    QCOMPARE(stored.devices().size(), size_t(1));
}

// An expired window and no window at all give the same text, so the device is told only that
// nothing is open.
void TestAgentCore::pairingRefusals_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("expected");
    QTest::newRow("no window") << QStringLiteral("none") << security::pairing_text::noPairingInProgress();
    QTest::newRow("wrong code") << QStringLiteral("wrong") << QStringLiteral("The pairing code is wrong.");
    QTest::newRow("expired") << QStringLiteral("expired") << security::pairing_text::noPairingInProgress();
}

void TestAgentCore::pairingRefusals()
{
    QFETCH(QString, kind);
    QFETCH(QString, expected);
    int64_t now = QDateTime::currentMSecsSinceEpoch();
    auto model = std::make_shared<const SimModel>(*loadScenario(QStringLiteral("quiet-healthy")), 1000, now);
    Agent::Options o;
    o.key = *security::SigningKey::generate();
    o.source = std::make_shared<SimSource>(model, SimHost{1, "h", 1});
    // The agent reads its time from this local variable, so a test can step past the pairing
    // window without waiting. The variable is declared before the agent and so outlives it.
    o.clock = [&now] { return now; };
    Agent agent(std::move(o));
    QVERIFY(agent.start().ok());
    DirectServer server;
    const QString address = QStringLiteral("ws://127.0.0.1:%1").arg(server.listenFor(&agent, QHostAddress::LocalHost, 0).value());
    // A well-formed code, so that in the "none" row the refusal is about the missing window and
    // not about the form of the code.
    QString code = WordList::builtIn().makeCode();
    if (kind != QLatin1String("none"))
        code = agent.openPairing(Role::Admin).code;
    // The window stays open, but a freshly drawn code replaces the one it expects.
    if (kind == QLatin1String("wrong"))
        code = WordList::builtIn().makeCode();
    // One millisecond past the end of the window is already too late.
    if (kind == QLatin1String("expired"))
        now += Agent::kPairingWindowMs + 1;
    auto r = test::pairWith(address, code, test::makeIdentity());
    QVERIFY(!r.ok());
    QCOMPARE(r.error(), expected);
    // In each row the refused attempt must leave no device record behind.
    QVERIFY(agent.devices().devices().empty());
    // A malformed body is a 400 with a reason, never a crash.
    QNetworkAccessManager nam;
    // The same port serves plain HTTP, so only the scheme of the address changes.
    QNetworkRequest req(QUrl(QString(address).replace(QLatin1String("ws:"), QLatin1String("http:")) + QStringLiteral("/v1/pair")));
    req.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply *reply = nam.post(req, QByteArray("{\"v\":1,\"deviceKey\":\"x\"}"));
    QTRY_VERIFY(reply->isFinished());
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 400);
    reply->deleteLater();
}

void TestAgentCore::unknownDeviceIsUnauthorized()
{
    LocalAgent local;
    TestDevice stranger(test::makeIdentity());
    // The stranger expects the right agent key, so it does answer the hello; it is turned away
    // because its own key was never paired.
    stranger.connectDirect(local.address, local.agent->agentKey());
    QTRY_VERIFY(stranger.closed);
    // The error message is sent before the link closes, so once closed is set both the code and
    // the error can be read without another wait.
    QCOMPARE(stranger.closeCode, 1008);
    const auto err = stranger.last<ErrorMessage>();
    QVERIFY(err.has_value());
    QCOMPARE(err->code, std::string("unauthorized"));
    QVERIFY(!stranger.ready);
}

void TestAgentCore::everyRequestIsAnswered()
{
    LocalAgent local;
    auto device = local.pairedDevice(Role::Admin);
    QTRY_VERIFY(device->ready);
    // Requests about containers need a name and an id that exist, so they are taken from the model
    // the agent runs on.
    const auto containers = local.source->model().containers(local.source->host(), local.agent->now());
    struct Case {
        std::string text;
        std::string id;
        std::string answer; // the message type carrying the id, or "done"
    };
    // The texts are sent in this order. m1 sets the docker mode to read and m2 puts it back to
    // control, so the container restart in a1 arrives with control on.
    const std::vector<Case> cases{
        {encodeMessage(HistoryGetRequest{"h1", "24h"}), "h1", "history"},
        {encodeMessage(LogsQueryRequest{"q1", "1h", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 20}), "q1", "logs"},
        {encodeMessage(AppLogGetRequest{"f1", "/var/log/nginx/access.log", std::nullopt, 10}), "f1", "applog"},
        {encodeMessage(ContainerLogsGetRequest{"c1", containers.at(0).name, std::nullopt, 10}), "c1", "container.logs"},
        {encodeMessage(DuGetRequest{"d1", "/var"}), "d1", "du"},
        {encodeMessage(LogsStatsGetRequest{"s1", "1h"}), "s1", "logs.stats"},
        {encodeMessage(DockerModeSetRequest{"m1", "read"}), "m1", "done"},
        {encodeMessage(DockerModeSetRequest{"m2", "control"}), "m2", "done"},
        {encodeMessage(ContainerActionRequest{"a1", containers.at(0).id, "restart"}), "a1", "done"},
        {encodeMessage(ServiceActionRequest{"v1", "nginx.service", "restart"}), "v1", "done"},
        {encodeMessage(FileLogSaveRequest{"s2", std::nullopt, {"my app", "/var/log/my/*.log", "auto", std::nullopt, std::nullopt}}), "s2", "done"},
        {encodeMessage(FileLogRemoveRequest{"r1", "user-1"}), "r1", "done"},
        {encodeMessage(FileLogTestRequest{"t1", {"x", "/var/log/x.log", "json", std::nullopt, std::nullopt}}), "t1", "filelog.preview"},
        {encodeMessage(AgentUpdateCheckRequest{"u1"}), "u1", "agent.update"},
        {encodeMessage(AlertsThresholdsSetRequest{"T1", AlertThresholds{80, 5, 90, 80, 90}}), "T1", "done"},
        {encodeMessage(AlertsPauseRequest{"P1", local.agent->now() + 3600000}), "P1", "done"},
        {encodeMessage(UptimeGetRequest{"y1", "30d", 120}), "y1", "uptime"},
        {encodeMessage(PairInviteRequest{"i1", "viewer"}), "i1", "pair.code"},
    };
    // All requests go out before the first answer is awaited, so answers are matched by id and may
    // come in any order, mixed with the regular feeds.
    for (const Case &c : cases)
        device->send(c.text);
    // These three are not in the table. They are checked further down by their effects: latency
    // and logs.tail messages have to appear.
    device->request(PeersSetRequest{"w1", {PeerTarget{std::string(43, 'P'), "db-1", "10.0.0.12", 7655}}});
    device->request(LogsFollowRequest{true});
    device->request(EventsGetRequest{10});
    MessageDecoder decoder;
    // A done is compared through its decoded id. Other answers are matched by kind plus the raw
    // text of the id with both quotes, so "h1" does not match an id such as "h10".
    auto answered = [&](const Case &c) {
        for (const auto &t : device->texts) {
            const auto d = decoder.decode(t);
            if (!d)
                continue;
            if (c.answer == "done" ? (d.message.as<DoneMessage>() && d.message.as<DoneMessage>()->id == c.id)
                                   : (d.message.kind() == c.answer && t.find("\"id\":\"" + c.id + "\"") != std::string::npos))
                return true;
        }
        return false;
    };
    for (const Case &c : cases) {
        QTRY_VERIFY2(answered(c), c.text.c_str());
        // Checked after the answer has come: the same id must not have received an error as well.
        QVERIFY2(!device->errorFor(c.id), c.text.c_str());
    }
    // The peer shows up in the latency report, the tail streams, events come on request.
    QTRY_VERIFY(device->count("logs.tail") > 0);
    QTRY_VERIFY(device->count("latency") > 0 && device->texts.back().size() > 0);
    const auto code = device->last<PairCodeMessage>();
    QCOMPARE(code->role, std::string("viewer"));
    // The code must still be good for more than nine minutes when it reaches the device.
    QVERIFY(code->expires > local.agent->now() + 9 * 60 * 1000);
    // An invitation opens the agent's own pairing window, so both must show the same code.
    QCOMPARE(local.agent->pairingWindow()->code.toStdString(), code->code);
}

// The last column is the id the error has to carry. It is expected even where the request is
// refused for its version, type or limits, so a console can tell which request failed; text that
// is not JSON has no id to give back.
void TestAgentCore::malformedRequests_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("code");
    QTest::addColumn<QString>("id");
    QTest::newRow("not json") << QStringLiteral("{nope") << QStringLiteral("bad_request") << QString();
    QTest::newRow("no type") << QStringLiteral(R"({"v":1,"id":"x1"})") << QStringLiteral("bad_request") << QStringLiteral("x1");
    QTest::newRow("version 2") << QStringLiteral(R"({"type":"history.get","v":2,"id":"x2","range":"1h"})")
                               << QStringLiteral("unsupported_version") << QStringLiteral("x2");
    QTest::newRow("unknown type") << QStringLiteral(R"({"type":"reboot","v":1,"id":"x3"})") << QStringLiteral("bad_request") << QStringLiteral("x3");
    QTest::newRow("limit broken") << QStringLiteral(R"({"type":"logs.query","v":1,"id":"x4","range":"1h","limit":501})")
                                  << QStringLiteral("bad_request") << QStringLiteral("x4");
    QTest::newRow("bad container id") << QStringLiteral(R"({"type":"container.action","v":1,"id":"x5","container":"ABC","action":"stop"})")
                                      << QStringLiteral("bad_request") << QStringLiteral("x5");
    QTest::newRow("relative du path") << QStringLiteral(R"({"type":"du.get","v":1,"id":"x6","path":"etc"})")
                                      << QStringLiteral("bad_request") << QStringLiteral("x6");
}

void TestAgentCore::malformedRequests()
{
    QFETCH(QString, text);
    QFETCH(QString, code);
    QFETCH(QString, id);
    LocalAgent local;
    auto device = local.pairedDevice(Role::Admin);
    QTRY_VERIFY(device->ready);
    // The typed encoder is not used here because these texts have to reach the agent exactly as
    // written.
    device->sendRawText(text);
    QTRY_VERIFY(device->count("error") > 0);
    const auto err = device->last<ErrorMessage>();
    QCOMPARE(QString::fromStdString(err->code), code);
    // An absent id is read as an empty string, which is what the "not json" row expects.
    QCOMPARE(QString::fromStdString(err->id.value_or("")), id);
    // The link stays up and keeps answering.
    device->request(HistoryGetRequest{"after", "1h"});
    QTRY_VERIFY(device->count("history") > 0);
    QVERIFY(!device->closed);
}

// Every row uses the id "r", so one test body can find the answer to all of them. Several targets
// do not matter or exist, such as the key made of Q's: the role has to be refused before the
// target is looked at.
void TestAgentCore::viewerIsRefusedChanges_data()
{
    QTest::addColumn<QString>("text");
    const std::string c = std::string(12, 'a');
    QTest::newRow("docker.mode.set") << QString::fromStdString(encodeMessage(DockerModeSetRequest{"r", "read"}));
    QTest::newRow("container.action") << QString::fromStdString(encodeMessage(ContainerActionRequest{"r", c, "stop"}));
    QTest::newRow("service.action") << QString::fromStdString(encodeMessage(ServiceActionRequest{"r", "nginx.service", "stop"}));
    QTest::newRow("filelog.save") << QString::fromStdString(encodeMessage(FileLogSaveRequest{"r", std::nullopt, {"a", "/a", "auto", std::nullopt, std::nullopt}}));
    QTest::newRow("filelog.remove") << QString::fromStdString(encodeMessage(FileLogRemoveRequest{"r", "user-1"}));
    QTest::newRow("agent.update.start") << QString::fromStdString(encodeMessage(AgentUpdateStartRequest{"r"}));
    QTest::newRow("alerts.thresholds.set") << QString::fromStdString(encodeMessage(AlertsThresholdsSetRequest{"r", {}}));
    QTest::newRow("alerts.pause") << QString::fromStdString(encodeMessage(AlertsPauseRequest{"r", 0}));
    QTest::newRow("peers.set") << QString::fromStdString(encodeMessage(PeersSetRequest{"r", {}}));
    QTest::newRow("pair.invite") << QString::fromStdString(encodeMessage(PairInviteRequest{"r", "admin"}));
    QTest::newRow("device.revoke") << QString::fromStdString(encodeMessage(DeviceRevokeRequest{"r", std::string(43, 'Q')}));
    // Reads any path it is given, so it is not on the viewer's list.
    QTest::newRow("filelog.test") << QString::fromStdString(
        encodeMessage(FileLogTestRequest{"r", {"x", "/etc/shadow", "auto", std::nullopt, std::nullopt}}));
}

void TestAgentCore::viewerIsRefusedChanges()
{
    QFETCH(QString, text);
    LocalAgent local;
    auto viewer = local.pairedDevice(Role::Viewer);
    QTRY_VERIFY(viewer->ready);
    QCOMPARE(viewer->last<ReadyMessage>()->role, std::optional<std::string>("viewer"));
    viewer->sendRawText(text);
    QTRY_VERIFY(viewer->errorFor("r").has_value());
    // The code must be "forbidden"; an error about a missing target would mean the request got
    // past the role check.
    QCOMPARE(viewer->errorFor("r")->code, std::string("forbidden"));
    // Matters most for pair.invite: being refused, it must not have opened a window.
    QVERIFY(!local.agent->isPairing());
    // Reading is still allowed.
    viewer->request(HistoryGetRequest{"h", "1h"});
    QTRY_VERIFY(viewer->count("history") > 0);
}

void TestAgentCore::revokeClosesWith1008()
{
    LocalAgent local;
    auto admin = local.pairedDevice(Role::Admin, QStringLiteral("Admin"));
    // Each call opens a window of its own, since the first one closed when the admin paired.
    auto other = local.pairedDevice(Role::Viewer, QStringLiteral("Other"));
    QTRY_VERIFY(admin->ready && other->ready);
    admin->request(DeviceRevokeRequest{"R1", other->key()});
    QTRY_VERIFY(admin->doneFor("R1"));
    // The done goes to the admin and the close to the other device. They travel on separate links,
    // so each has its own wait.
    QTRY_VERIFY(other->closed);
    QCOMPARE(other->closeCode, 1008);
    QCOMPARE(other->closeReason, QStringLiteral("device revoked"));
    // The list held two devices and has to shrink to one. The new list may come after the done, so
    // the comparison is retried.
    QTRY_COMPARE(admin->last<DevicesMessage>()->devices.size(), size_t(1));
    QVERIFY(!admin->closed);
    // Revoking a key that is not paired is an error, not a done.
    admin->request(DeviceRevokeRequest{"R2", other->key()});
    QTRY_VERIFY(admin->errorFor("R2").has_value());
    // The revoked device cannot come back.
    TestDevice again(std::make_shared<security::DeviceIdentity>(other->identity()));
    again.connectDirect(local.address, local.agent->agentKey());
    QTRY_VERIFY(again.closed);
    QCOMPARE(again.last<ErrorMessage>()->code, std::string("unauthorized"));
}

void TestAgentCore::actionsChangeState()
{
    LocalAgent local;
    auto device = local.pairedDevice(Role::Admin);
    QTRY_VERIFY(device->ready);
    const auto list = local.source->model().containers(local.source->host(), local.agent->now());
    // isProtected is optional, so this picks a container where the field is absent, while the next
    // line wants one where it is present and true.
    const auto target = std::find_if(list.begin(), list.end(), [](const ContainerInfo &c) { return !c.isProtected; });
    const auto guarded = std::find_if(list.begin(), list.end(), [](const ContainerInfo &c) { return c.isProtected.value_or(false); });
    device->request(ContainerActionRequest{"a1", target->id, "stop"});
    QTRY_VERIFY(device->doneFor("a1"));
    // The changed list may follow the done, so the whole search is repeated on the latest list
    // until the container has state "exited".
    QTRY_VERIFY([&] {
        const auto m = device->last<ContainersMessage>();
        for (const auto &c : m->containers.containers)
            if (c.id == target->id)
                return c.state == "exited";
        return false;
    }());
    // An admin is refused here too: the protection belongs to the container, not to the role.
    device->request(ContainerActionRequest{"a2", guarded->id, "stop"});
    QTRY_VERIFY(device->errorFor("a2").has_value());
    QCOMPARE(device->errorFor("a2")->code, std::string("forbidden"));
    device->request(ServiceActionRequest{"v1", "ssh.service", "restart"});
    QTRY_VERIFY(device->errorFor("v1").has_value());
    device->request(DockerModeSetRequest{"m1", "off"});
    QTRY_VERIFY(device->doneFor("m1"));
    // Waits until the device has been told that docker is off, so the next request is surely made
    // in that mode.
    QTRY_COMPARE(device->last<ContainersMessage>()->containers.status, std::string("off"));
    // The same container was stopped without trouble above, so this refusal comes from the mode
    // alone.
    device->request(ContainerActionRequest{"a3", target->id, "start"});
    QTRY_VERIFY(device->errorFor("a3").has_value());
}

void TestAgentCore::faultSwitches()
{
    LocalAgent local;
    auto device = local.pairedDevice(Role::Admin);
    QTRY_VERIFY(device->ready);
    MessageDecoder decoder;
    local.agent->applyFault(*parseFault(QStringLiteral("not-json")));
    // The newest text is decoded again on each try until the broken one is the latest. This works
    // because the device stores texts it cannot decode.
    QTRY_VERIFY(decoder.decode(device->texts.back()).drop == DropReason::InvalidJson);
    local.agent->applyFault(*parseFault(QStringLiteral("bad-limit")));
    // The two faults differ in the drop reason: the first is not JSON at all, the second is JSON
    // that fails validation.
    QTRY_VERIFY(decoder.decode(device->texts.back()).drop == DropReason::Invalid);
    // A wrong key in hello: the device refuses to sign and hangs up.
    local.agent->applyFault(*parseFault(QStringLiteral("wrong-key")));
    // Uses the identity that is already paired, so nothing but the key in the hello can stop the
    // connection.
    TestDevice second(std::make_shared<security::DeviceIdentity>(device->identity()));
    second.connectDirect(local.address, local.agent->agentKey());
    QTRY_VERIFY(second.keyMismatch);
    QVERIFY(!second.ready);
    local.agent->applyFault(*parseFault(QStringLiteral("clear")));
    // Silence: requests get no answer, then answers resume once cleared.
    local.agent->applyFault(*parseFault(QStringLiteral("silent")));
    // The count is taken after the fault is on. One tick and one round of events then give the
    // agent a chance to send, and the count must not move.
    const size_t before = device->texts.size();
    device->request(HistoryGetRequest{"quiet", "1h"});
    local.agent->tick();
    QCoreApplication::processEvents();
    QCOMPARE(device->texts.size(), before);
    local.agent->applyFault(*parseFault(QStringLiteral("clear")));
    device->request(HistoryGetRequest{"loud", "1h"});
    QTRY_VERIFY(device->count("history") > 0);
    // Close with a chosen code and reason.
    local.agent->applyFault(*parseFault(QStringLiteral("close 4321 maintenance window")));
    QTRY_VERIFY(device->closed);
    // The words after "close" are split into a number and a reason, and both must reach the device
    // unchanged.
    QCOMPARE(device->closeCode, 4321);
    QCOMPARE(device->closeReason, QStringLiteral("maintenance window"));
}

void TestAgentCore::relayPairingAndSession()
{
    Relay relay;
    // Port 0 lets the system choose a free port, which listen() returns.
    const quint16 relayPort = relay.listen(QHostAddress::LocalHost, 0).value();
    LocalAgent local;
    RelayConnector connector(local.agent.get(), QUrl(QStringLiteral("ws://127.0.0.1:%1").arg(relayPort)));
    connector.start();
    // The relay must know the agent before a device asks for it, so registration is awaited before
    // any pairing.
    QTRY_VERIFY(connector.isRegistered());
    QCOMPARE(relay.agentCount(), 1);
    const QString address = connector.pairingAddress();
    QVERIFY(security::parseRelayAddress(address).has_value());

    auto identity = test::makeIdentity(QStringLiteral("Relay device"));
    local.agent->openPairing(Role::Admin);
    auto paired = test::pairWith(address, local.agent->pairingWindow()->code, identity);
    QVERIFY2(paired.ok(), qPrintable(paired.error()));
    // Pairing gives the device the agent's key, the one a later handshake is checked against.
    QCOMPARE(paired->agentKey, local.agent->agentKey());
    // No window any more: the handshake for pairing is refused.
    QCOMPARE(test::pairWith(address, WordList::builtIn().makeCode(), test::makeIdentity()).error(),
             security::pairing_text::noPairingInProgress());

    TestDevice device(identity);
    device.connectRelay(address, local.agent->agentKey());
    QTRY_VERIFY(device.ready);
    QVERIFY(!device.sawHello); // the handshake already proved the device
    device.request(HistoryGetRequest{"h", "1h"});
    // Exactly one answer: through the relay a reply must be neither lost nor doubled.
    QTRY_VERIFY(device.count("history") == 1);
    // Several samples in a row show that the session goes on opening frames, and the zero below
    // that none was dropped on the way.
    QTRY_VERIFY(device.count("sample") >= 2);
    QCOMPARE(device.m_openFailures, 0);

    // A second device through the same relay gets its own session.
    TestDevice stranger(test::makeIdentity());
    stranger.connectRelay(address, local.agent->agentKey());
    // An unpaired device is stopped during the handshake. It never gets a session, so the refusal
    // appears as handshakeError and not as an error message.
    QTRY_VERIFY(!stranger.handshakeError.isEmpty());
    QCOMPARE(stranger.handshakeError, security::handshakeNotPairedText());

    local.agent->applyFault(*parseFault(QStringLiteral("close 4000 relay close")));
    QTRY_VERIFY(device.closed);
    // The agent's close code and reason must pass through the relay unchanged.
    QCOMPARE(device.closeCode, 4000);
    QCOMPARE(device.closeReason, QStringLiteral("relay close"));

    // Revocation through the relay closes with 1008 "device revoked" too.
    auto admin = std::make_unique<TestDevice>(identity);
    // The first identity is still paired after that close, so the admin only reconnects; just the
    // second one needs a pairing window.
    auto second = test::makeIdentity(QStringLiteral("Second"));
    local.agent->openPairing(Role::Viewer);
    QVERIFY(test::pairWith(address, local.agent->pairingWindow()->code, second).ok());
    TestDevice viewer(second);
    viewer.connectRelay(address, local.agent->agentKey());
    admin->connectRelay(address, local.agent->agentKey());
    QTRY_VERIFY(viewer.ready && admin->ready);
    admin->request(DeviceRevokeRequest{"R", viewer.key()});
    QTRY_VERIFY(viewer.closed);
    QCOMPARE(viewer.closeCode, 1008);
    QCOMPARE(viewer.closeReason, QStringLiteral("device revoked"));
}

void TestAgentCore::relayClosesUnknownAgentWith4404()
{
    Relay relay;
    const quint16 port = relay.listen(QHostAddress::LocalHost, 0).value();
    // A fresh key that no agent has registered, so the address is well formed but leads nowhere.
    const std::string absent = security::SigningKey::generate()->publicKeyText();
    TestDevice device(test::makeIdentity());
    device.connectRelay(QStringLiteral("relay+ws://127.0.0.1:%1/").arg(port) + QString::fromStdString(absent), absent);
    QTRY_VERIFY(device.closed);
    QCOMPARE(device.closeCode, 4404);

    // An agent that cannot prove the key it claims is turned away.
    QWebSocket impostor;
    impostor.open(QUrl(QStringLiteral("ws://127.0.0.1:%1/api/relay/agent/").arg(port) + QString::fromStdString(absent)));
    // Sending is possible only once the socket is connected, so the test waits before it sends the
    // false registration.
    QTRY_VERIFY(impostor.state() == QAbstractSocket::ConnectedState);
    impostor.sendTextMessage(QStringLiteral(R"({"t":"register","sig":"AAAA"})"));
    QTRY_VERIFY(impostor.state() == QAbstractSocket::UnconnectedState);
    // The failed attempt must not have entered the claimed key in the relay's list.
    QCOMPARE(relay.agentCount(), 0);
}

void TestAgentCore::fleetSimRunsManyAgents()
{
    auto trusted = test::makeIdentity(QStringLiteral("Bench"));
    FleetOptions o;
    o.count = 24;
    o.intervalMs = 200;
    // The key is handed to the whole fleet at the start, so this one identity can connect to any
    // agent without pairing.
    o.trustedDevices = {trusted->publicKey()};
    FleetSim fleet(o);
    QVERIFY(fleet.start().ok());
    QCOMPARE(int(fleet.agents().size()), 24);
    const QList<QByteArray> lines = fleet.codesText().split('\n');
    // Each of the 24 lines ends with a line break, so splitting gives 24 pieces and an empty one.
    QCOMPARE(lines.size(), 25); // the last is empty
    // Sets drop duplicates, so a size of 24 below proves that no two agents share an address or a
    // key.
    std::set<QString> addresses, keys;
    int withCode = 0;
    for (const FleetAgent &a : fleet.agents()) {
        addresses.insert(a.address);
        keys.insert(QString::fromStdString(a.agent->agentKey()));
        // A bool adds 0 or 1, so this counts the agents with an open window.
        withCode += a.agent->isPairing();
    }
    QCOMPARE(addresses.size(), size_t(24));
    QCOMPARE(keys.size(), size_t(24));
    QVERIFY(withCode > 0);
    std::vector<std::unique_ptr<TestDevice>> devices;
    // Steps of 7 pick agents 0, 7, 14 and 21: a spread over the fleet without 24 connections.
    for (size_t i = 0; i < 24; i += 7) {
        devices.push_back(std::make_unique<TestDevice>(trusted));
        devices.back()->connectDirect(fleet.agents()[i].address, fleet.agents()[i].agent->agentKey());
    }
    // All four links are opened before the first wait, so the agents have to serve them side by
    // side.
    for (auto &d : devices) {
        QTRY_VERIFY(d->ready);
        QTRY_VERIFY(d->count("sample") >= 2);
    }
    // The same seed gives the same agents again.
    FleetSim again(o);
    // The first fleet is still running, so the second one has to find free ports of its own.
    QVERIFY(again.start().ok());
    // Agent 3 has the same key in both fleets, so keys follow from the options and are not drawn
    // anew at each start.
    QCOMPARE(again.agents()[3].agent->agentKey(), fleet.agents()[3].agent->agentKey());
}

// Supplies main() with an application object, which the sockets and timers need for their event
// loop. The include after it brings in the meta-object code, because the Q_OBJECT class is
// declared in a source file.
QTEST_MAIN(TestAgentCore)
#include "tst_agentcore.moc"
