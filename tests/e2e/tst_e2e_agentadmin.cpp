// The agent's administration: `pulseharbor-agent devices`, `uninstall` and `update` run as
// processes (update against a release host on loopback with a release signed here), the linux
// installation's answer to agent.update.check, and the simulated agent going through every state
// of an update.

#include "MinisignTool.h"

#include "agent/core/AgentUpdate.h"
#include "agent/core/DeviceStore.h"
#include "agent/core/Scenario.h"
#include "agent/core/SimSource.h"
#include "protocol/MessageDecoder.h"
#include "updates/Manifest.h"

#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace ph;
using namespace ph::agent;
using ph::test::ReleaseKey;

namespace {

// An unreadable or absent file comes back as an empty array, so a comparison with known content
// fails rather than crashes.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Missing parent folders are created first, so callers can name a path in a folder that does not
// exist yet. A short write counts as failure and returns before the permissions are touched.
bool writeAll(const QString &path, const QByteArray &data, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        return false;
    // Closing flushes the buffered bytes, so the script is complete on disk before it is made
    // executable and started.
    f.close();
    if (executable)
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

struct Ran {
    // -1 stands until a process has finished, so a run that never ended cannot pass for the exit
    // codes 0, 1 or 2 the tests expect.
    int code = -1;
    QString out;
    QString err;
};

// Waits by running the event loop, not by blocking: the release host lives in this same process
// and could not answer the child's requests otherwise. A program that does not start or takes
// longer than 60 seconds yields the default Ran.
Ran run(const QString &program, const QStringList &args)
{
    QProcess p;
    p.start(program, args);
    // The spy may be made after start() because finished is delivered from the event loop, which
    // first runs in wait().
    QSignalSpy done(&p, &QProcess::finished);
    if (!done.wait(60000))
        return {};
    return {p.exitCode(), QString::fromUtf8(p.readAllStandardOutput()), QString::fromUtf8(p.readAllStandardError())};
}

// PH_BIN_DIR has to be set by whoever starts the test; unset, it reads as empty and the path
// points at the file system root.
QString agentBinary() { return qEnvironmentVariable("PH_BIN_DIR") + QStringLiteral("/pulseharbor-agent"); }

} // namespace

// The server, the agent services and the tests share one thread and one event loop, so every wait
// in here has to keep that loop running. The release host's folder and the keys are shared by the
// tests, while each test uses state folders of its own.
class AgentAdmin : public QObject {
    Q_OBJECT
private:
    QTemporaryDir m_dir;
    QHttpServer m_server;
    // Stays 0 until initTestCase() listens, so base() gives a usable address only after that.
    quint16 m_port = 0;
    ReleaseKey m_key;
    ReleaseKey m_otherKey;

    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_port); }

    // Packs a shell script as the agent program and signs it with `key`. The output goes to the
    // "host" folder, whose agent subfolder the server reads, so the release can be downloaded as
    // soon as this returns true.
    bool makeAgentRelease(const QString &version, const ReleaseKey &key)
    {
        const QString stage = m_dir.filePath(QStringLiteral("stage"));
        // The same stage folder serves every version; emptying it keeps files of an earlier
        // release out of the new archive.
        QDir(stage).removeRecursively();
        // For 0.3.0 the program is "#!/bin/sh\necho 0.3.0\n", the exact bytes updateCommand()
        // later expects in the installed file.
        writeAll(stage + QStringLiteral("/bin/pulseharbor-agent"), "#!/bin/sh\necho " + version.toUtf8() + "\n", true);
        const Ran r = run(QStringLiteral("bash"),
                          {qEnvironmentVariable("PH_SOURCE_DIR") + QStringLiteral("/scripts/make-release"),
                           QStringLiteral("--product"), QStringLiteral("agent"), QStringLiteral("--version"), version,
                           QStringLiteral("--key"), key.secretFile, QStringLiteral("--base-url"), base(),
                           QStringLiteral("--out"), m_dir.filePath(QStringLiteral("host")), QStringLiteral("--stage"), stage,
                           QStringLiteral("--platform"), updates::currentPlatform()});
        // Callers only see a bool, so the script's own error text is put into the test log here.
        if (r.code != 0)
            qWarning().noquote() << r.err;
        return r.code == 0;
    }

    // A copy of the real agent program in its own folder, as an installation has it.
    QString installedCopy(const QString &name)
    {
        // The name picks the folder: "update" gives update/bin/pulseharbor-agent under the
        // temporary folder. Separate folders keep uninstallCommand() from removing the program
        // another test uses.
        const QString path = m_dir.filePath(name + QStringLiteral("/bin/pulseharbor-agent"));
        QDir().mkpath(QFileInfo(path).absolutePath());
        // QFile::copy does not overwrite, so a leftover file would make the copy fail.
        QFile::remove(path);
        if (!QFile::copy(agentBinary(), path))
            return {};
        QFile::setPermissions(path, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }

private Q_SLOTS:
    void initTestCase()
    {
        const QString folder = m_dir.filePath(QStringLiteral("host/agent"));
        QDir().mkpath(folder);
        // <arg> matches one path segment, so /agent/latest.json asks for latest.json. The file is
        // read at each request, which lets tests replace releases while the server runs. The
        // folder is captured by value because the handler outlives this function.
        m_server.route(QStringLiteral("/agent/<arg>"), [folder](const QString &name) {
            return QHttpServerResponse::fromFile(folder + u'/' + name);
        });
        // Port 0 lets the system choose a free one, so parallel runs do not collide; a result of 0
        // means that listening failed.
        m_port = quint16(m_server.listen(QHostAddress::LocalHost, 0));
        QVERIFY(m_port != 0);
        m_key = ReleaseKey::make(m_dir.path(), QStringLiteral("release"));
        // No release in this class is signed with this key; updateCommand() offers its public half
        // to provoke the refusal.
        m_otherKey = ReleaseKey::make(m_dir.path(), QStringLiteral("other"));
    }

    // The devices are stored by this process and listed by another, so put() must have written
    // them to devices.json by the time it returns.
    void devicesCommand()
    {
        const QString state = m_dir.filePath(QStringLiteral("devices-state"));
        QDir().mkpath(state);
        Ran r = run(agentBinary(), {QStringLiteral("devices"), QStringLiteral("--state"), state});
        QCOMPARE(r.out, QStringLiteral("No devices are paired with this agent.\n"));
        DeviceStore store(QDir(state).filePath(QStringLiteral("devices.json")));
        QVERIFY(store.load());
        const std::string key1(43, 'A');
        const std::string key2(43, 'B');
        QVERIFY(store.put({key1, "Laptop <b>", Role::Admin, 1700000000000}));
        QVERIFY(store.put({key2, "Phone", Role::Viewer, 1700000000000}));
        r = run(agentBinary(), {QStringLiteral("devices"), QStringLiteral("--state"), state});
        QCOMPARE(r.code, 0);
        // Skipping empty parts drops the piece after the final newline, so two devices give
        // exactly two lines.
        const QStringList lines = r.out.split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.size(), 2);
        // The name is printed as stored, markup characters included. What stands between "paired "
        // and the key is left unchecked.
        QVERIFY(lines[0].startsWith(QStringLiteral("Laptop <b>  full access  paired ")));
        QVERIFY(lines[0].endsWith(QString::fromStdString(key1)));
        QVERIFY(lines[1].startsWith(QStringLiteral("Phone  view only  paired ")));
    }

    // The three runs go from harmless to destructive: the first two must leave the program in
    // place, because the last one still has to run it.
    void uninstallCommand()
    {
        const QString program = installedCopy(QStringLiteral("uninstall"));
        QVERIFY(!program.isEmpty());
        const QString state = m_dir.filePath(QStringLiteral("uninstall-state"));
        writeAll(state + QStringLiteral("/agent.key"), "key");

        Ran r = run(program, {QStringLiteral("uninstall"), QStringLiteral("--state"), state});
        // Without --yes the command only names the confirming form and exits with 2, which sets it
        // apart from the refusal with 1 below.
        QCOMPARE(r.code, 2);
        QVERIFY(r.out.contains(QStringLiteral("uninstall --yes")));
        QVERIFY(QFileInfo::exists(program) && QFileInfo::exists(state));

        // A folder that is not the agent's is never removed whole.
        const QString other = m_dir.filePath(QStringLiteral("not-agent"));
        writeAll(other + QStringLiteral("/important.txt"), "keep");
        r = run(program, {QStringLiteral("uninstall"), QStringLiteral("--yes"), QStringLiteral("--state"), other});
        QCOMPARE(r.code, 1);
        // The program must survive too: the state folder has to be judged before anything is
        // removed, or a refusal would leave half an uninstall behind.
        QVERIFY(QFileInfo::exists(other + QStringLiteral("/important.txt")) && QFileInfo::exists(program));

        // The running program deletes its own file, which linux allows: the name goes at once, the
        // content when the process ends.
        r = run(program, {QStringLiteral("uninstall"), QStringLiteral("--yes"), QStringLiteral("--state"), state});
        QCOMPARE(r.code, 0);
        QVERIFY(r.out.contains(QStringLiteral("Pulseharbor agent removed.")));
        QVERIFY(!QFileInfo::exists(state));
        QVERIFY(!QFileInfo::exists(program));
    }

    void updateCommand()
    {
        QVERIFY(makeAgentRelease(QStringLiteral("0.3.0"), m_key));
        const QString program = installedCopy(QStringLiteral("update"));
        // Taken before the first run, so each refusal can be checked byte for byte and the kept
        // .previous copy compared at the end.
        const QByteArray original = readAll(program);
        const QString state = m_dir.filePath(QStringLiteral("update-state"));
        QDir().mkpath(state);
        // The list ends with --release-key and no value, so the first item each call appends has
        // to be a public key file.
        const QStringList common{QStringLiteral("update"), QStringLiteral("--state"), state,
                                 QStringLiteral("--release-host"), base(), QStringLiteral("--release-key")};

        // Signed by another key: refused, the program untouched, the failure remembered.
        Ran r = run(program, common + QStringList{m_otherKey.publicFile, QStringLiteral("--no-restart")});
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains(QStringLiteral("another key")), qPrintable(r.err));
        QCOMPARE(readAll(program), original);
        // Read from the state folder by this process, so the command must have saved the outcome
        // before it exited, also when it failed.
        auto last = readUpdateOutcome(state);
        QVERIFY(last);
        QCOMPARE(last->status, std::string("failed"));
        QCOMPARE(last->latest, std::optional<std::string>("0.3.0"));

        // Restarting the service needs systemd; without it nothing changes and the way out is named.
        if (!hasSystemd()) {
            // The right key, but no --no-restart: the refusal has to come before the program is
            // replaced. Machines with systemd skip this branch.
            r = run(program, common + QStringList{m_key.publicFile});
            QCOMPARE(r.code, 1);
            QVERIFY2(r.err.contains(QStringLiteral("--no-restart")), qPrintable(r.err));
            QCOMPARE(readAll(program), original);
        }

        r = run(program, common + QStringList{m_key.publicFile, QStringLiteral("--no-restart")});
        QVERIFY2(r.code == 0, qPrintable(r.err));
        QCOMPARE(readAll(program), QByteArray("#!/bin/sh\necho 0.3.0\n"));
        // The replaced program stays beside the new one, byte for byte.
        QCOMPARE(readAll(program + QStringLiteral(".previous")), original);
        QCOMPARE(run(program, {}).out, QStringLiteral("0.3.0\n")); // the new program runs
        last = readUpdateOutcome(state);
        QCOMPARE(last->status, std::string("updated"));
        QCOMPARE(last->version, std::string("0.3.0"));
        // No argument passes 0.2.0 to the command; it is what the agent binary under test reports
        // as its own version, so raising that version means changing this line.
        QCOMPARE(last->previous, std::optional<std::string>("0.2.0"));
    }

    // A real installation answers agent.update.check from agent/latest.json on its release host.
    void linuxAnswersTheCheck()
    {
        // Made again although updateCommand() did the same, so this test can also run alone.
        QVERIFY(makeAgentRelease(QStringLiteral("0.3.0"), m_key));
        AgentUpdateConfig config;
        config.releaseHost = QUrl(base());
        config.key = *updates::parseMinisignKey(m_key.publicText());
        config.binaryPath = agentBinary();
        config.stateDir = m_dir.filePath(QStringLiteral("check-state"));
        config.version = QStringLiteral("0.2.0");
        QDir().mkpath(config.stateDir);
        AgentUpdateService service(config);
        std::vector<std::string> replies;
        RequestContext ctx;
        ctx.now = 1;
        ctx.reply = [&](std::string t) { replies.push_back(std::move(t)); };
        // Both callbacks fill the same vector, so the test does not depend on which of them the
        // service answers through.
        ctx.broadcast = ctx.reply;
        // handle() only accepts the request here; the answer needs a reply from m_server in this
        // same thread, which arrives while the QTRY macro below runs the event loop.
        QVERIFY(service.handle(protocol::AgentUpdateCheckRequest{"u1"}, ctx));
        QTRY_COMPARE_WITH_TIMEOUT(replies.size(), size_t(1), 30000);
        protocol::MessageDecoder decoder;
        auto decoded = decoder.decode(replies[0]);
        QVERIFY(decoded);
        const auto *u = decoded.message.as<protocol::AgentUpdateMessage>();
        QVERIFY(u);
        QCOMPARE(u->id, std::string("u1"));
        QCOMPARE(u->current, std::string("0.2.0"));
        QCOMPARE(u->latest, std::optional<std::string>("0.3.0"));
        QCOMPARE(u->trigger, agentUpdateTrigger(config));

        // An unreachable host is reported as the agent's error, not as a newest version.
        config.releaseHost = QUrl(QStringLiteral("http://127.0.0.1:1/"));
        // A second service is built for the changed config. The callbacks in ctx are reused and
        // write into the emptied `replies`.
        AgentUpdateService unreachable(config);
        replies.clear();
        unreachable.handle(protocol::AgentUpdateCheckRequest{"u2"}, ctx);
        QTRY_COMPARE_WITH_TIMEOUT(replies.size(), size_t(1), 30000);
        decoded = decoder.decode(replies[0]);
        u = decoded.message.as<protocol::AgentUpdateMessage>();
        QVERIFY(u && !u->latest && u->error);
    }

    // The simulated agent covers every state of the update table.
    void simulatedUpdateStates_data()
    {
        QTest::addColumn<QByteArray>("agentUpdate");
        QTest::addColumn<bool>("startAccepted");
        QTest::addColumn<QString>("lastStatus"); // after the update ran; empty: no new outcome
        QTest::addColumn<QString>("versionAfter");
        // The latest version equals the running 0.2.0, so there is nothing to start and the
        // request is refused.
        QTest::newRow("current") << QByteArray("{\"latest\": \"0.2.0\"}") << false << "" << "0.2.0";
        QTest::newRow("available, updated") << QByteArray("{\"latest\": \"0.3.0\"}") << true << "updated" << "0.3.0";
        // Accepting the start says nothing about the result: this row and the next get "done" and
        // still stay at 0.2.0.
        QTest::newRow("available, failed") << QByteArray("{\"latest\": \"0.3.0\", \"result\": \"failed\"}") << true << "failed" << "0.2.0";
        QTest::newRow("available, rolled back") << QByteArray("{\"latest\": \"0.3.0\", \"result\": \"rolled-back\"}") << true << "rolled-back" << "0.2.0";
        // A newer version alone is not enough; with any of these three triggers the start is
        // refused.
        QTest::newRow("available, missing") << QByteArray("{\"latest\": \"0.3.0\", \"trigger\": \"missing\"}") << false << "" << "0.2.0";
        QTest::newRow("available, disabled") << QByteArray("{\"latest\": \"0.3.0\", \"trigger\": \"disabled\"}") << false << "" << "0.2.0";
        QTest::newRow("available, masked") << QByteArray("{\"latest\": \"0.3.0\", \"trigger\": \"masked\"}") << false << "" << "0.2.0";
        QTest::newRow("error") << QByteArray("{\"latest\": \"0.3.0\", \"error\": \"no route to the release server\"}") << false << "" << "0.2.0";
    }
    void simulatedUpdateStates()
    {
        QFETCH(QByteArray, agentUpdate);
        QFETCH(bool, startAccepted);
        QFETCH(QString, lastStatus);
        QFETCH(QString, versionAfter);
        // The row's JSON becomes the agentUpdate member of an otherwise minimal scenario.
        auto scenario = parseScenario("{\"name\": \"t\", \"description\": \"t\", \"agentUpdate\": " + agentUpdate + "}");
        QVERIFY2(scenario, qPrintable(scenario.error()));
        const int64_t start = 1700000000000;
        auto model = std::make_shared<const SimModel>(*scenario, 1000, start);
        SimSource source(model, SimHost{});
        protocol::MessageDecoder decoder;
        std::vector<std::string> out;
        RequestContext ctx;
        ctx.now = start + 60000;
        ctx.reply = [&](std::string t) { out.push_back(std::move(t)); };
        ctx.broadcast = ctx.reply;
        // Searches from the newest message back, passing over other kinds. It returns a copy
        // because the decoded message ends with the loop step.
        const auto lastUpdate = [&]() -> std::optional<protocol::AgentUpdateMessage> {
            for (auto it = out.rbegin(); it != out.rend(); ++it)
                if (auto d = decoder.decode(*it); d && d.message.as<protocol::AgentUpdateMessage>())
                    return *d.message.as<protocol::AgentUpdateMessage>();
            return std::nullopt;
        };
        const auto lastOutcome = [&]() -> std::string {
            for (auto it = out.rbegin(); it != out.rend(); ++it)
                if (auto d = decoder.decode(*it); d && (d.message.as<protocol::DoneMessage>() || d.message.as<protocol::ErrorMessage>()))
                    return std::string(d.message.kind());
            return {};
        };

        source.handle(protocol::AgentUpdateStartRequest{"U1"}, ctx);
        QCOMPARE(lastOutcome(), std::string(startAccepted ? "done" : "error"));
        if (startAccepted) {
            QCOMPARE(lastUpdate()->requested, std::optional<bool>(true));
            // Simulated time is carried by ctx.now, so half a minute passes without sleeping; by
            // then the update must have ended.
            ctx.now += 30000;
        }
        source.handle(protocol::AgentUpdateCheckRequest{"u1"}, ctx);
        const auto u = lastUpdate();
        QVERIFY(u);
        // The ids U1 and u1 differ only in case, which shows that this message answers the check
        // and not the start.
        QCOMPARE(u->id, std::string("u1"));
        // An absent flag and a false one both mean that no update is under way.
        QVERIFY(!u->requested.value_or(false));
        QCOMPARE(QString::fromStdString(u->current), versionAfter);
        // Looks for the word in the row's JSON text; only the last row contains it.
        if (agentUpdate.contains("error"))
            QVERIFY(!u->latest && u->error);
        if (!lastStatus.isEmpty())
            QCOMPARE(QString::fromStdString(u->last->status), lastStatus);
        // After a failure the version that was tried is still named: current reads 0.2.0 while
        // last->latest reads 0.3.0.
        if (lastStatus == QStringLiteral("failed") || lastStatus == QStringLiteral("rolled-back"))
            QVERIFY(u->last->error && u->last->latest == std::optional<std::string>("0.3.0"));
    }
};

// Runs with a QCoreApplication, which gives the tests their event loop without needing a display.
QTEST_GUILESS_MAIN(AgentAdmin)
#include "tst_e2e_agentadmin.moc"
