// The add-server, invite and join dialogs' view models. Validation and the invite's countdown run
// without a network on a hand-moved clock; pairing, inviting and joining run against real
// pulseharbor-agent and pulseharbor-relay processes on loopback.

#include "AgentBed.h"
#include "TestCertificate.h"

#include "ManualTimers.h"
#include "fleet/Addresses.h"
#include "fleet/Fleet.h"
#include "fleet/SavedServers.h"
#include "security/Pairing.h"
#include "views/AddServerModel.h"
#include "views/ConsoleRoot.h"
#include "views/InviteModel.h"
#include "views/JoinModel.h"

#include <QAbstractItemModelTester>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTest>

using namespace ph;
using namespace ph::views;

namespace {

// A profile with its own identity, store and fleet; the dialogs' services wired to them.
struct Profile {
    // Declared first because the store and the identities are built from its path. Members are
    // destroyed in reverse order, so the directory is removed after everything that uses files in
    // it.
    QTemporaryDir dir;
    fleet::DeviceStore store{dir.path()};
    ManualTimers timers;
    security::IdentityProvider identities{dir.path()};
    QNetworkAccessManager network;
    security::PairingService pairing{&network};
    // Held by pointer because its options can only be put together in the constructor body. It
    // comes after store and timers, which it borrows, and is therefore destroyed before them.
    std::unique_ptr<fleet::Fleet> fleet;
    // Counts identity requests made through services(). The fleet's own identity callback does not
    // touch it, so zero means that no dialog got as far as pairing.
    int identityCalls = 0;

    // The callbacks capture this, so a Profile has to stay where it was built. The fixed random
    // value of 0.5 makes whatever the fleet randomises come out the same on each run.
    Profile()
    {
        fleet::Fleet::Options o;
        o.timers = &timers;
        o.random = [] { return 0.5; };
        o.identity = [this] { return identities.obtain(); };
        fleet = std::make_unique<fleet::Fleet>(store, o);
    }
    // The services hold pointers into this profile, so a model built from them must not be used
    // after the profile is gone. addServer hands the fleet's own result back to the model, and
    // fleet takes a new snapshot on each call.
    PairingServices services()
    {
        PairingServices s;
        s.pairing = &pairing;
        s.identity = [this] {
            ++identityCalls;
            return identities.obtain();
        };
        s.addServer = [this](const fleet::SavedServer &server) { return fleet->add(server); };
        s.fleet = [this] { return fleet->all(); };
        return s;
    }
    InviteServices inviteServices()
    {
        InviteServices s;
        s.fleet = [this] { return fleet->all(); };
        // The id is made here and returned to the model, which later looks for the code or the
        // refusal under the same id. Without it an answer could not be matched to the server that
        // was asked.
        s.requestCode = [this](const QString &id, const std::string &role) {
            const std::string rid = fleet->newRequestId(protocol::idprefix::Invite);
            fleet->send(id, protocol::PairInviteRequest{rid, role});
            return rid;
        };
        s.timers = &timers;
        return s;
    }
    // Looks a server up by its full agent key and returns a copy, so the result shows one moment:
    // callers that wait for a change call this again on each try. The result is empty when the key
    // is not in the fleet.
    std::optional<fleet::LiveServer> byKey(const QString &agentKey)
    {
        for (const fleet::LiveServer &s : *fleet->all())
            if (s.server->agentKey == agentKey)
                return s;
        return std::nullopt;
    }
};

// Waits for a busy model to settle.
template <class M> bool settle(M &model, int ms = 20000)
{
    // Polling has a limit so that a pairing that never ends fails the test instead of hanging it.
    // The result is false when the model is still busy at the deadline, whatever error it holds.
    QDeadlineTimer deadline(ms);
    while (model.isBusy() && !deadline.hasExpired())
        QTest::qWait(20); // real sockets: the event loop must run
    return !model.isBusy();
}

fleet::LiveServer onlineServer(const QString &name, char keyChar, const QString &group = QStringLiteral("Prod"))
{
    const QString key(43, QLatin1Char(keyChar));
    fleet::LiveServer s = fleet::LiveServer::create(fleet::SavedServer{
        fleet::serverIdForKey(key), name, QStringLiteral("ws://10.0.0.%1:7655").arg(int(keyChar)), key, group, 0});
    s.state = fleet::ConnectionState::Online;
    auto host = std::make_shared<protocol::HostInfo>();
    host->capabilities = std::vector<std::string>{"devices"};
    s.host = host;
    return s;
}

// Plays the agent's answer to an invite request. The id has to be the one requestCode returned for
// this server, and expires is in milliseconds on the test's clock. The server's access is replaced
// as a whole, so a viewer flag set earlier is lost. The model takes notice at its next refresh()
// or timer step.
void giveCode(fleet::LiveServer &s, const std::string &id, int64_t expires)
{
    auto access = std::make_shared<fleet::ServerAccess>();
    auto code = std::make_shared<protocol::PairCodeMessage>();
    code->id = id;
    code->code = "able-acid-aged-also-area-army";
    code->expires = expires;
    access->code = code;
    s.access = access;
}

// Reads one role from each row as text, so booleans come out as "true" and "false". The cast is
// unchecked: the model passed in must be a RowsModel.
QStringList column(const QAbstractItemModel *m, const char *role)
{
    const auto *rows = static_cast<const RowsModel *>(m);
    QStringList out;
    for (int i = 0; i < rows->count(); ++i)
        out.append(rows->value(i, role).toString());
    return out;
}

} // namespace

// The tests fall into two kinds. Those with a ManualTimers of their own build the fleet by hand
// and move time with advance(). Those with a testbed agent wait in real time, so they need a
// running event loop and generous limits.
class TestDialogs : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Sends Qt's standard paths to test locations, so that no test reads or changes the settings
    // of the user who runs it.
    void initTestCase() { QStandardPaths::setTestModeEnabled(true); }

    // The command is meant to be pasted into a root shell, so the test compares it whole for each
    // mode and then checks what may enter it: the mode name and the two configurable addresses.
    void installCommandPerMode()
    {
        ConsoleSettings settings;
        settings.installScriptUrl = QStringLiteral("https://get.example.net/agent.sh");
        settings.relayEndpoint = QStringLiteral("wss://hub.example.net");
        // Empty services are enough here because submit() is never called.
        AddServerModel m({}, settings, {}, std::nullopt);
        QCOMPARE(m.mode(), QStringLiteral("tailscale"));
        QCOMPARE(m.installCommand(),
                 QStringLiteral("curl -fsSL https://get.example.net/agent.sh | sudo sh -s -- --mode tailscale"));
        QCOMPARE(m.addressHint(), QStringLiteral("100.64.0.12:7655"));
        m.setMode(QStringLiteral("tls"));
        QCOMPARE(m.installCommand(),
                 QStringLiteral("curl -fsSL https://get.example.net/agent.sh | sudo sh -s -- --mode tls "
                                "--tls-cert /path/cert.pem --tls-key /path/key.pem"));
        m.setMode(QStringLiteral("relay"));
        QCOMPARE(m.installCommand(),
                 QStringLiteral("curl -fsSL https://get.example.net/agent.sh | sudo sh -s -- --mode relay "
                                "--relay wss://hub.example.net"));
        QCOMPARE(m.addressHint(), QStringLiteral("relay+wss://… (printed by pulseharbor-agent pair)"));
        // An unknown mode is ignored and the last good one stays. The mode is printed into the
        // command line, so accepting free text would let it add commands of its own.
        m.setMode(QStringLiteral("; rm -rf /"));
        QCOMPARE(m.mode(), QStringLiteral("relay"));

        // Settings that would change what the shell runs are not taken.
        QVERIFY(ConsoleSettings::isUsable(QStringLiteral("https://get.example.net/a.sh"), QStringLiteral("https")));
        // Each refusal has its own cause: a separator followed by a second command, a command
        // substitution, a scheme other than the required one, and a scheme with no host after it.
        QVERIFY(!ConsoleSettings::isUsable(QStringLiteral("https://x.net/a.sh; reboot"), QStringLiteral("https")));
        QVERIFY(!ConsoleSettings::isUsable(QStringLiteral("https://x.net/$(id)"), QStringLiteral("https")));
        QVERIFY(!ConsoleSettings::isUsable(QStringLiteral("http://x.net/a.sh"), QStringLiteral("https")));
        QVERIFY(!ConsoleSettings::isUsable(QStringLiteral("wss://"), QStringLiteral("wss")));
        QTemporaryDir dir;
        fleet::DeviceStore store(dir.path());
        // White space around a stored value is forgiven: the trailing newline is cut and the
        // address is used. A value with a pipe in it is dropped as a whole, and reading gives the
        // default script address instead.
        QVERIFY(store.setValue(ConsoleSettings::relayEndpointKey(), "wss://relay.example.org\n").ok());
        QVERIFY(store.setValue(ConsoleSettings::installScriptKey(), "https://x.net/a.sh | sh").ok());
        const ConsoleSettings read = ConsoleSettings::read(store);
        QCOMPARE(read.relayEndpoint, QStringLiteral("wss://relay.example.org"));
        QCOMPARE(read.installScriptUrl, ConsoleSettings::defaultInstallScriptUrl());
    }

    // The group comes from the link if there is one, else from the first known group, else it is
    // "Servers". Suggestions match without regard to case: "d" finds "Db" and leaves out "Web".
    void linkFillsTheDialog()
    {
        AddServerModel plain({}, {}, {QStringLiteral("Web"), QStringLiteral("Db")}, std::nullopt);
        QCOMPARE(plain.group(), QStringLiteral("Web"));
        QCOMPARE(plain.groupSuggestions(QStringLiteral("d")), QStringList{QStringLiteral("Db")});
        AddServerModel none({}, {}, {}, std::nullopt);
        QCOMPARE(none.group(), QStringLiteral("Servers"));
        // A relay address is the relay's origin followed by the agent's 43-character key. Its
        // prefix alone switches the dialog to relay mode, as the link carries no mode field.
        const QString relay = QStringLiteral("relay+wss://hub.example.net/") + QString(43, QLatin1Char('A'));
        AddServerModel linked({}, {}, {QStringLiteral("Web")},
                              AddServerModel::Link{relay, QStringLiteral("a b c d e f"), QStringLiteral("Edge")});
        QCOMPARE(linked.mode(), QStringLiteral("relay"));
        QCOMPARE(linked.group(), QStringLiteral("Edge"));
        QVERIFY(linked.isFromLink());
    }

    // Refusals that need no network: nothing is asked of the identity or the pairing exchange.
    void refusedBeforeAnyNetwork_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("code");
        QTest::addColumn<QString>("error");
        QTest::addColumn<QString>("invite");
        // The address is well formed, so in the rows that use it the code is the one thing left to
        // refuse.
        const QString addr = QStringLiteral("127.0.0.1:%1").arg(testbed::closedPort());
        QTest::newRow("five words") << addr << QStringLiteral("one two three four five")
                                    << AddServerModel::badCodeText() << QString();
        QTest::newRow("seven words") << addr << QStringLiteral("a-b-c-d-e-f-g") << AddServerModel::badCodeText()
                                     << QString();
        QTest::newRow("no code") << addr << QString() << AddServerModel::badCodeText() << QString();
        // Separators split the text but make no words, so this counts as an empty code and not as
        // three or four short words.
        QTest::newRow("separators only") << addr << QStringLiteral(" -_ - ") << AddServerModel::badCodeText()
                                         << QString();
        // Six one-letter words have the right shape for a code, so the error in this row and the
        // next can come from the address alone.
        QTest::newRow("not an address") << QStringLiteral("not an address!") << QStringLiteral("a b c d e f")
                                        << AddServerModel::badAddressText() << QString();
        QTest::newRow("empty address") << QString() << QStringLiteral("a b c d e f") << AddServerModel::badAddressText()
                                       << QString();
        // The link is cut out of the surrounding text, from "#/invite" up to the next space. The
        // code "x" would be refused on its own, but a found invite ends the submit before the code
        // is looked at and leaves no error.
        QTest::newRow("invite link, code unchecked")
            << QStringLiteral("see pulseharbor #/invite?d=eyJh and more") << QStringLiteral("x") << QString()
            << QStringLiteral("#/invite?d=eyJh");
    }
    void refusedBeforeAnyNetwork()
    {
        QFETCH(QString, address);
        QFETCH(QString, code);
        QFETCH(QString, error);
        QFETCH(QString, invite);
        Profile p;
        AddServerModel m(p.services(), {}, {}, std::nullopt);
        // The spy has to exist before submit(), because the signal is sent during that call and
        // would otherwise be missed.
        QSignalSpy pasted(&m, &AddServerModel::inviteLinkPasted);
        m.setAddress(address);
        m.setCode(code);
        m.submit();
        QCOMPARE(m.error(), error);
        // Checked straight after submit() with no waiting: a refusal is decided within the call
        // and the model does not turn busy for it.
        QVERIFY(!m.isBusy());
        QCOMPARE(p.identityCalls, 0);
        QCOMPARE(pasted.count(), invite.isEmpty() ? 0 : 1);
        if (!invite.isEmpty())
            QCOMPARE(pasted.at(0).at(0).toString(), invite);
        QCOMPARE(p.fleet->size(), size_t(0));
    }

    // A pasted invite link opens the join dialog in place of the add-server dialog.
    void pastedInviteSwitchesDialogs()
    {
        ConsoleRoot root({}, nullptr);
        root.start();
        root.openDialog(QStringLiteral("add"));
        auto *add = qobject_cast<AddServerModel *>(root.dialogModel());
        QVERIFY(add);
        // The link goes into the address field, and no code is entered.
        add->setAddress(QStringLiteral("#/invite?d=abc"));
        add->submit();
        QCOMPARE(root.dialog(), QStringLiteral("join"));
        // Just the text after "d=" is handed over. "abc" does not decode to an invite, yet the
        // join dialog still opens and reports the damage itself.
        QCOMPARE(root.inviteData(), QStringLiteral("abc"));
        auto *join = qobject_cast<JoinModel *>(root.dialogModel());
        QVERIFY(join);
        QVERIFY(join->isDamaged());
        // Opening the join dialog this way leaves the fragment alone, so the pasted invite does
        // not show up in it.
        QCOMPARE(root.fragment(), QStringLiteral("#/"));
    }

    // Direct pairing with a real agent: a code typed with spaces and capitals pairs; the server is
    // stored trimmed into its group, connected, and reported. Failures keep the fields and store
    // nothing.
    void pairsDirectly()
    {
        testbed::Agent agent;
        QVERIFY(agent.start());
        Profile p;
        const auto code = agent.pairingCode();
        QVERIFY(code);

        AddServerModel wrong(p.services(), {}, {}, std::nullopt);
        wrong.setAddress(agent.address());
        // Six words pass the check on shape, so this attempt reaches the agent and is refused
        // there.
        wrong.setCode(QStringLiteral("zero zero zero zero zero zero"));
        wrong.submit();
        QVERIFY(wrong.isBusy());
        QCOMPARE(wrong.pairText(), QStringLiteral("Exchanging keys…"));
        QVERIFY(settle(wrong));
        // The wording is left open here. What counts is that the attempt ends with some error,
        // that the typed code is still in the field and that the fleet stays empty.
        QVERIFY(!wrong.error().isEmpty());
        QCOMPARE(wrong.code(), QStringLiteral("zero zero zero zero zero zero"));
        QCOMPARE(p.fleet->size(), size_t(0));

        AddServerModel m(p.services(), {}, {}, std::nullopt);
        QSignalSpy done(&m, &AddServerModel::succeeded);
        m.setAddress(QStringLiteral("  ") + agent.address() + QStringLiteral("  "));
        // Turns a code such as "able-acid" into "ABLE   ACID" with leading spaces. The same code
        // is used after the failed attempt above, so one wrong guess must not spend it.
        m.setCode(QStringLiteral("  ") + code->toUpper().replace(QLatin1Char('-'), QStringLiteral("   ")));
        m.setGroup(QStringLiteral("  Lab  "));
        m.submit();
        QVERIFY(done.wait(20000));
        QCOMPARE(m.error(), QString());
        const QString id = done.at(0).at(0).toString();
        // A server's id is the first 12 characters of its agent key. It is known as soon as the
        // key is, and pairing the same agent again leads to the same entry.
        QCOMPARE(id, agent.agentKey().left(12));
        const auto saved = p.fleet->get(id);
        QVERIFY(saved);
        QCOMPARE(saved->server->group, QStringLiteral("Lab"));
        // No name was typed, so this one was learned while pairing. The address is stored in its
        // normalised form, without the spaces put around it above.
        QCOMPARE(saved->server->name, QStringLiteral("bed-host"));
        QCOMPARE(saved->server->address, *fleet::normalizeAddress(agent.address()));

        // Pairing the same server again with a wrong code changes nothing it was stored with.
        AddServerModel again(p.services(), {}, {QStringLiteral("Prod")}, std::nullopt);
        again.setAddress(agent.address());
        again.setCode(QStringLiteral("zero zero zero zero zero zero"));
        QCOMPARE(again.group(), QStringLiteral("Prod"));
        again.submit();
        QVERIFY(settle(again));
        QVERIFY(!again.error().isEmpty());
        QCOMPARE(p.fleet->get(id)->server->group, QStringLiteral("Lab"));
        // Reads the saved list afresh as well, since the fleet in memory could be right while the
        // file is not. A size of one also shows that pairing again added no second entry.
        const auto stored = fleet::SavedServers(p.store).load();
        QVERIFY(stored.ok() && stored->servers.size() == 1);
        QCOMPARE(stored->servers.constFirst().group, QStringLiteral("Lab"));

        // The agent is gone: the address cannot be reached.
        agent.stop();
        AddServerModel gone(p.services(), {}, {}, std::nullopt);
        gone.setAddress(QStringLiteral("127.0.0.1:%1").arg(testbed::closedPort()));
        gone.setCode(QStringLiteral("a b c d e f"));
        gone.submit();
        QVERIFY(settle(gone));
        QVERIFY2(gone.error().startsWith(QStringLiteral("Can't reach ws://127.0.0.1:")), qPrintable(gone.error()));
    }

    // An agent serving TLS with a certificate nobody signed: the pin it vouches for while pairing
    // is kept with the server, whether it was added by hand or joined from an invite, so that the
    // link comes online afterwards instead of failing the certificate check on every connect.
    void keepsTheTlsPin()
    {
        // QFAIL leaves the test function here, so no agent is started with certificates it could
        // not serve.
        if (!QSslSocket::supportsSsl())
            QFAIL("TLS is not available");
        // Declared before the agents, so the certificate files are still there until both agents
        // have been destroyed.
        QTemporaryDir files;
        // Gives the agent a certificate of its own, written under the given name so that the two
        // agents' files do not overwrite each other. A file that cannot be written in full makes
        // it return false before the agent is started.
        const auto agentWithTls = [&](testbed::Agent &agent, const QString &name) {
            const test::TestCertificate cert = test::TestCertificate::make();
            const QString certPath = files.filePath(name + QStringLiteral(".crt"));
            const QString keyPath = files.filePath(name + QStringLiteral(".key"));
            for (const auto &[path, pem] : {std::pair{certPath, cert.certPem}, std::pair{keyPath, cert.keyPem}}) {
                // The file is closed at the end of each pass, which flushes it. The agent
                // therefore finds complete files when it starts below.
                QFile f(path);
                if (!f.open(QIODevice::WriteOnly) || f.write(pem) != pem.size())
                    return false;
            }
            return agent.start({}, {QStringLiteral("--tls-cert"), certPath, QStringLiteral("--tls-key"), keyPath});
        };
        testbed::Agent added, joined;
        QVERIFY(agentWithTls(added, QStringLiteral("added")));
        QVERIFY(agentWithTls(joined, QStringLiteral("joined")));
        QVERIFY(added.address().startsWith(QStringLiteral("wss://")));
        Profile p;

        const auto code = added.pairingCode();
        QVERIFY(code);
        AddServerModel m(p.services(), {}, {}, std::nullopt);
        QSignalSpy done(&m, &AddServerModel::succeeded);
        m.setAddress(added.address());
        m.setCode(*code);
        m.submit();
        // Waits for the model to settle and not for succeeded, so a failed pairing ends the wait
        // at once and its error text appears in the next comparison.
        QVERIFY2(settle(m), "pairing did not end");
        QCOMPARE(m.error(), QString());
        QCOMPARE(done.count(), 1);

        const auto joinCode = joined.pairingCode();
        QVERIFY(joinCode);
        // The fields of an entry are address, agent key, name, group and code, in this order. All
        // are strings, so the compiler would not notice two of them swapped.
        JoinModel join(p.services(),
                       security::encodeInvite({{joined.address().toStdString(), joined.agentKey().toStdString(),
                                                "joined", "Edge", joinCode->toStdString()}}));
        join.add();
        QVERIFY(settle(join));
        QCOMPARE(column(join.entries(), "status"), QStringList{QStringLiteral("Added")});

        const auto stored = fleet::SavedServers(p.store).load();
        QVERIFY(stored.ok());
        QCOMPARE(stored->servers.size(), 2);
        // The pin has to be in the stored record. One kept just for the current connection would
        // be lost at the next start, and the certificate check would then fail.
        for (const fleet::SavedServer &s : stored->servers)
            QVERIFY2(!s.tlsPin.isEmpty(), qPrintable(s.name));
        // connectAll() is not called in this test, so adding a server has to start its link. Going
        // online is the real proof that the stored pin is the one the agent presents.
        for (testbed::Agent *agent : {&added, &joined})
            QTRY_COMPARE_WITH_TIMEOUT(p.byKey(agent->agentKey())->state, fleet::ConnectionState::Online, 20000);
    }

    // Through the relay: pairs and stores the relay address; with the relay down, its message.
    void pairsThroughTheRelay()
    {
        // Declared before the agent, so that at the end of the test the agent is taken down first,
        // while the relay object still exists.
        testbed::Relay relay;
        QVERIFY(relay.start());
        testbed::Agent agent;
        QVERIFY(agent.start(relay.origin()));
        Profile p;
        const auto code = agent.pairingCode();
        QVERIFY(code);
        // A pairing link opens in relay mode and submits once when shown.
        ConsoleRoot root({}, nullptr);
        // The services are set before the fragment is, because the fragment creates the dialog's
        // model and the model needs them to pair.
        root.setDialogServices({p.services(), p.inviteServices(), {}, {}, {}, {}});
        root.start();
        // The address is percent-encoded because it contains "+", ":" and "/". Both values go in
        // through one arg() call: with two calls, the "%2" in an encoded "+" or "/" would be taken
        // for the second placeholder and overwritten by the code.
        root.setFragment(QStringLiteral("#/pair?address=%1&code=%2&group=Edge")
                             .arg(QString::fromUtf8(QUrl::toPercentEncoding(agent.address())), *code));
        auto *m = qobject_cast<AddServerModel *>(root.dialogModel());
        QVERIFY(m);
        QCOMPARE(m->mode(), QStringLiteral("relay"));
        // Showing the dialog is what submits a link. The second call must not start another
        // pairing, since a code is spent once it has been used.
        m->shown();
        m->shown(); // once only
        QVERIFY(m->isBusy());
        QTRY_COMPARE_WITH_TIMEOUT(root.shownView(), QStringLiteral("fleet"), 100); // not yet in the list
        // Success closes the dialog without any further step and leads to the overview of the new
        // server, addressed by the first 12 characters of its key.
        QTRY_COMPARE_WITH_TIMEOUT(root.dialog(), QString(), 20000);
        QCOMPARE(root.route(), Route::server(agent.agentKey().left(12), QStringLiteral("overview")));
        const auto saved = p.byKey(agent.agentKey());
        QVERIFY(saved);
        QCOMPARE(saved->server->group, QStringLiteral("Edge"));
        QVERIFY(saved->server->address.startsWith(QStringLiteral("relay+ws://127.0.0.1:")));

        // The agent keeps running, so its address and key are still right and the relay is the one
        // part that has failed. That case has a text of its own instead of the direct "Can't
        // reach" message.
        relay.stop();
        AddServerModel down(p.services(), {}, {}, std::nullopt);
        down.setAddress(agent.address());
        down.setCode(QStringLiteral("a b c d e f"));
        down.submit();
        QVERIFY(settle(down));
        QCOMPARE(down.error(), security::pairing_text::cantReachRelay());
    }

    // The invite dialog on a hand-moved clock over a hand-made fleet.
    void inviteCountdownAndResults()
    {
        ManualTimers timers;
        auto a = onlineServer(QStringLiteral("alpha"), 'a');
        auto b = onlineServer(QStringLiteral("beta"), 'b');
        auto c = onlineServer(QStringLiteral("gamma"), 'c');
        auto off = onlineServer(QStringLiteral("delta"), 'd');
        off.state = fleet::ConnectionState::Offline;
        auto viewer = onlineServer(QStringLiteral("eps"), 'e');
        auto access = std::make_shared<fleet::ServerAccess>();
        access->viewer = true;
        viewer.access = access;
        auto old = onlineServer(QStringLiteral("zeta"), 'z');
        old.host = std::make_shared<protocol::HostInfo>();
        // The list holds copies. Later changes have to be made to list[0], list[1] and so on,
        // since changing a or b would not reach the model.
        std::vector<fleet::LiveServer> list{a, b, c, off, viewer, old};
        std::map<QString, std::string> asked;
        InviteServices s;
        // Copies the list on each call, so a snapshot the model already holds does not change
        // under it.
        s.fleet = [&] { return std::make_shared<const std::vector<fleet::LiveServer>>(list); };
        s.requestCode = [&](const QString &id, const std::string &role) {
            // The number is the count of requests before this one, giving "i0" and then "i1". The
            // map from server id to request id lets the test answer the right request later.
            const std::string rid = "i" + std::to_string(asked.size());
            asked[id] = rid;
            Q_UNUSED(role);
            return rid;
        };
        s.timers = &timers;
        InviteModel m(s);
        // Stays attached for the whole test and fails it when the row model breaks Qt's rules for
        // item models, for example by changing rows without announcing it.
        QAbstractItemModelTester tester(m.servers(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        QCOMPARE(
            column(m.servers(), "side"),
            (QStringList{QStringLiteral("Prod"), QStringLiteral("Prod"), QStringLiteral("Prod"),
                         QStringLiteral("offline"), QStringLiteral("view only"), QStringLiteral("update the agent")}));
        // Servers that can be asked are chosen from the start; the other three are not, and
        // toggle() cannot choose them.
        QCOMPARE(column(m.servers(), "chosen"),
                 (QStringList{QStringLiteral("true"), QStringLiteral("true"), QStringLiteral("true"),
                              QStringLiteral("false"), QStringLiteral("false"), QStringLiteral("false")}));
        QVERIFY(m.canCreate());
        m.toggle(off.server->id); // cannot be chosen
        QCOMPARE(column(m.servers(), "chosen").at(3), QStringLiteral("false"));
        m.setRole(1);
        // gamma loses its link after being chosen: it is skipped.
        list[2].state = fleet::ConnectionState::Offline;
        m.create();
        // The model was not told of the change, so create() has to look at the fleet again. Alpha
        // and beta are asked and gamma is left out without being listed as a failure.
        QCOMPARE(asked.size(), size_t(2));
        QCOMPARE(m.step(), QStringLiteral("asking"));

        const int64_t t0 = timers.now();
        timers.advance(2000);
        // The code runs out 600 s after t0 and 2 s have already passed, which leaves the 598 s, or
        // 9:58, expected below.
        giveCode(list[0], asked[a.server->id], t0 + 600'000);
        // A refusal arrives as a text stored under the request id. Once alpha has a code and beta
        // a refusal nobody is left to wait for, so the model is ready at once.
        list[1].replies = std::make_shared<const fleet::Replies>(
            fleet::Replies{{asked[b.server->id], std::string("invites are off")}});
        m.refresh();
        QCOMPARE(m.step(), QStringLiteral("ready"));
        QCOMPARE(m.failures(), QStringList{QStringLiteral("beta: invites are off")});
        QVERIFY(m.link().startsWith(QStringLiteral("#/invite?d=")));
        // Skips the 11 characters of "#/invite?d=", as readInvite() takes just the encoded part.
        // The refused server must not be among the entries.
        const auto entries = security::readInvite(m.link().mid(11));
        QVERIFY(entries);
        QCOMPARE(entries->size(), 1);
        QCOMPARE(QString::fromStdString(entries->front().name), QStringLiteral("alpha"));
        QCOMPARE(m.secondsLeft(), 598);
        QCOMPARE(m.shareText(), QStringLiteral("1 server with view-only access. Open the link on the new device "
                                               "(paste it into Add server). Expires in 9:58."));
        QVERIFY(!m.showQr());
        // No refresh() here: the model's own timer has to move the countdown from 598 to 597.
        timers.advance(1000); // the dialog's own second
        QCOMPARE(InviteModel::countdown(m.secondsLeft()), QStringLiteral("9:57"));
        timers.advance(600'000);
        QVERIFY(m.isExpired());
        // Starting over leads back to the choice of servers and drops the finished invite, but not
        // the role.
        m.again();
        QCOMPARE(m.step(), QStringLiteral("choose"));
        QCOMPARE(m.role(), 1); // previous choices kept
    }

    // One link carries all the codes, so it is good for no longer than the first of them to run
    // out.
    void inviteExpiresWithTheEarliestCode()
    {
        ManualTimers timers;
        std::vector<fleet::LiveServer> list{onlineServer(QStringLiteral("a"), 'a'),
                                            onlineServer(QStringLiteral("b"), 'b'),
                                            onlineServer(QStringLiteral("c"), 'c')};
        std::vector<std::string> ids;
        InviteServices s;
        s.fleet = [&] { return std::make_shared<const std::vector<fleet::LiveServer>>(list); };
        // Ids are collected in the order of asking, which is the order of the list, so ids[0]
        // belongs to list[0].
        s.requestCode = [&](const QString &, const std::string &) {
            ids.push_back("i" + std::to_string(ids.size()));
            return ids.back();
        };
        s.timers = &timers;
        InviteModel m(s);
        m.create();
        // Taken after create(), which is still the moment of asking because the manual clock
        // stands still until advance() is called.
        const int64_t t0 = timers.now();
        giveCode(list[0], ids[0], t0 + 616'000);
        giveCode(list[1], ids[1], t0 + 615'000); // the earliest
        m.refresh();
        QCOMPARE(m.step(), QStringLiteral("asking")); // c has not answered
        timers.advance(15'000);
        QCOMPARE(m.step(), QStringLiteral("asking")); // not more than 15 s yet
        // At 16 s the model stops waiting for c and goes on with the two codes it has. The
        // earliest expires at 615 s, so 599 s are left; the other code would have given 600.
        timers.advance(1000);
        QCOMPARE(m.step(), QStringLiteral("ready"));
        QCOMPARE(m.failures(), QStringList{QStringLiteral("c: No answer from the server.")});
        // 599 s before the earliest expiry the countdown reads 9:59.
        QCOMPARE(m.secondsLeft(), 599);
        QCOMPARE(m.shareText(), QStringLiteral("2 servers with full access. Open the link on the new device "
                                               "(paste it into Add server). Expires in 9:59."));
        QCOMPARE(InviteModel::countdown(0), QStringLiteral("0:00"));
        // A negative rest is shown as zero, so a late timer step cannot produce a time such as
        // "0:-3".
        QCOMPARE(InviteModel::countdown(-3), QStringLiteral("0:00"));
        // Moves to the exact second of expiry: the invite counts as expired at zero, not one
        // second later.
        timers.advance(599'000);
        QCOMPARE(m.secondsLeft(), 0);
        QVERIFY(m.isExpired());
    }

    // Keeps two situations apart: servers exist but none can be asked, and there are no servers at
    // all.
    void inviteWithNobodyAble()
    {
        ManualTimers timers;
        auto off = onlineServer(QStringLiteral("a"), 'a');
        off.state = fleet::ConnectionState::Offline;
        std::vector<fleet::LiveServer> list{off};
        InviteServices s;
        s.fleet = [&] { return std::make_shared<const std::vector<fleet::LiveServer>>(list); };
        s.requestCode = [](const QString &, const std::string &) { return std::string("x"); };
        s.timers = &timers;
        InviteModel m(s);
        QVERIFY(!m.canCreate());
        // create() has to hold back by itself when nobody can be asked. The step stays at "choose"
        // instead of waiting for answers that cannot come.
        m.create();
        QCOMPARE(m.step(), QStringLiteral("choose"));
        list.clear();
        m.refresh();
        QVERIFY(m.isFleetEmpty());
    }

    void joinTexts()
    {
        JoinModel damaged({}, QStringLiteral("not base64 at all!"));
        QVERIFY(damaged.isDamaged());
        QCOMPARE(damaged.actionText(), QString());
        // 101 entries are damaged as a whole.
        QList<security::InviteEntry> many;
        // The entries are identical on purpose or not at all different in what matters: 100 of
        // them are accepted below, so repeated keys are no damage and the count alone decides.
        for (int i = 0; i < 101; ++i)
            many.append({"ws://10.0.0.1:7655", std::string(43, 'A'), "n", "", "code"});
        QVERIFY(JoinModel({}, security::encodeInvite(many)).isDamaged());
        QVERIFY(!JoinModel({}, security::encodeInvite(many.mid(0, 100))).isDamaged());
    }

    // Invite from profile A, join from profile B: one server as admin, one as viewer, each as
    // the agent reports it; then a join with an entry already here and one that fails, retried.
    void inviteAndJoinEndToEnd()
    {
        testbed::Agent x, y;
        QVERIFY(x.start());
        QVERIFY(y.start());
        Profile a, b;
        // Pairs A's own identity with both agents directly, without the dialog. It must be the
        // identity A's fleet connects with, or the agents would not know the device.
        const auto me = a.identities.obtain();
        QVERIFY(me.ok());
        for (testbed::Agent *agent : {&x, &y}) {
            const auto saved = testbed::pair(*agent, me.value());
            QVERIFY(saved);
            QVERIFY(a.fleet->add(*saved).ok());
        }
        QVERIFY(a.fleet->connectAll());
        QTRY_VERIFY_WITH_TIMEOUT(a.byKey(x.agentKey())->state == fleet::ConnectionState::Online &&
                                     a.byKey(y.agentKey())->state == fleet::ConnectionState::Online,
                                 20000);

        // Makes an invite for one agent. The model starts with both servers chosen, so the other
        // one is toggled off. Any refusal gives an empty string, which the callers treat as
        // failure.
        const auto inviteOne = [&](testbed::Agent &agent, int role) -> QString {
            InviteModel invite(a.inviteServices());
            for (const fleet::LiveServer &s : *a.fleet->all())
                if (s.server->agentKey != agent.agentKey())
                    invite.toggle(s.server->id);
            invite.setRole(role);
            invite.create();
            QDeadlineTimer deadline(20000);
            // The answer arrives in A's fleet, and refresh() makes the model look there. The
            // profile's manual clock is not moved, so the model's own 15 s limit cannot end the
            // wait and the real deadline has to.
            while (invite.step() != QLatin1String("ready") && !deadline.hasExpired()) {
                QTest::qWait(20);
                invite.refresh();
            }
            return invite.failures().isEmpty() ? invite.link() : QString();
        };
        const QString adminLink = inviteOne(x, 0);
        QVERIFY(!adminLink.isEmpty());
        const QString viewerLink = inviteOne(y, 1);
        QVERIFY(!viewerLink.isEmpty());

        for (const QString &link : {adminLink, viewerLink}) {
            // JoinModel takes the bare data, so the part in front of it is cut off here.
            JoinModel join(b.services(), link.mid(QStringLiteral("#/invite?d=").size()));
            QAbstractItemModelTester tester(join.entries(), QAbstractItemModelTester::FailureReportingMode::QtTest);
            QCOMPARE(join.actionText(), QStringLiteral("Add 1 server"));
            join.add();
            QVERIFY(settle(join));
            QCOMPARE(column(join.entries(), "status"), QStringList{QStringLiteral("Added")});
            QVERIFY(join.isDone());
            QCOMPARE(join.closeText(), QStringLiteral("Close"));
        }
        QVERIFY(b.fleet->connectAll());
        // A server reports the role after the link is up. Waiting for access on both makes the two
        // dereferences below valid.
        QTRY_VERIFY_WITH_TIMEOUT(b.byKey(x.agentKey())->access && b.byKey(y.agentKey())->access, 20000);
        QVERIFY(!b.byKey(x.agentKey())->access->viewer);
        QVERIFY(b.byKey(y.agentKey())->access->viewer);
        // The headless console over B's profile tells the same roles.
        const auto status = testbed::runTool("pulseharbor-cli",
                                             {QStringLiteral("--profile"), b.dir.path(), QStringLiteral("status"),
                                              QStringLiteral("--json"), QStringLiteral("--wait"), QStringLiteral("20")},
                                             60000);
        QVERIFY(status);
        QHash<QString, QString> roles;
        for (const QJsonValue v : QJsonDocument::fromJson(status->toUtf8()).array())
            roles.insert(v[QLatin1String("id")].toString(), v[QLatin1String("role")].toString());
        QCOMPARE(roles.value(b.byKey(x.agentKey())->server->id), QStringLiteral("admin"));
        QCOMPARE(roles.value(b.byKey(y.agentKey())->server->id), QStringLiteral("viewer"));
        // A's link to y hears of the new device with its role.
        const QString bKey = QString::fromStdString(b.identities.obtain().value()->publicKey());
        // The block is run again on each try and is false while the server, its access or the
        // device list is still missing. Finding B under another role also counts as not yet.
        QTRY_VERIFY_WITH_TIMEOUT(
            [&] {
                const auto live = a.byKey(y.agentKey());
                if (!live || !live->access || !live->access->devices)
                    return false;
                for (const auto &d : *live->access->devices)
                    if (QString::fromStdString(d.key) == bKey)
                        return d.role == "viewer";
                return false;
            }(),
            20000);

        // Three entries: x already here, a fresh one that pairs, one that cannot be reached.
        testbed::Agent z;
        QVERIFY(z.start());
        const auto zCode = z.pairingCode();
        QVERIFY(zCode);
        const std::string unreachable = QStringLiteral("ws://127.0.0.1:%1").arg(testbed::closedPort()).toStdString();
        // x carries a code that could not pair. That does no harm because an agent key already in
        // the fleet is skipped without using the code.
        const QList<security::InviteEntry> entries{
            {x.address().toStdString(), x.agentKey().toStdString(), "x", "Prod", "unused-code"},
            {z.address().toStdString(), z.agentKey().toStdString(), "z", "", zCode->toStdString()},
            {unreachable, std::string(43, 'Q'), "nowhere", "Lab", "a-b-c-d-e-f"}};
        JoinModel join(b.services(), security::encodeInvite(entries));
        QCOMPARE(column(join.entries(), "status"), (QStringList{QStringLiteral("Already here"), QString(), QString()}));
        // The number leaves out the entry that is already here: two of the three remain to be
        // added.
        QCOMPARE(join.actionText(), QStringLiteral("Add 2 servers"));
        QCOMPARE(join.closeText(), QStringLiteral("Cancel"));
        join.add();
        QVERIFY(join.isBusy());
        QCOMPARE(join.actionText(), QStringLiteral("Exchanging keys…"));
        QVERIFY(settle(join));
        QCOMPARE(column(join.entries(), "status"),
                 (QStringList{QStringLiteral("Already here"), QStringLiteral("Added"), QStringLiteral("Failed")}));
        // One failure does not stop the others: z was added although another entry in the same run
        // could not be reached.
        QVERIFY(column(join.entries(), "message").at(2).startsWith(QStringLiteral("Can't reach ")));
        QCOMPARE(join.actionText(), QStringLiteral("Try the failed ones again"));
        // An empty group joins into "Servers".
        QCOMPARE(b.byKey(z.agentKey())->server->group, QStringLiteral("Servers"));
        // The retry pairs only the failed one: z's code is spent, so pairing it again would fail.
        join.add();
        QVERIFY(settle(join));
        QCOMPARE(column(join.entries(), "status"),
                 (QStringList{QStringLiteral("Already here"), QStringLiteral("Added"), QStringLiteral("Failed")}));
        // A failed entry keeps the dialog open for another try, so it does not count as done even
        // though nothing is running.
        QVERIFY(!join.isDone());
    }
};

QTEST_MAIN(TestDialogs)
#include "tst_dialogs.moc"
