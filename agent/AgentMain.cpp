// pulseharbor-agent: measures this host (or simulates one) and serves consoles, directly on one
// TCP port (WebSocket /v1/ws and POST /v1/pair) or through a relay.

#include "core/AdminCommands.h"
#include "core/Agent.h"
#include "core/AgentUpdate.h"
#include "core/Cli.h"
#include "core/ControlServer.h"
#include "core/DirectServer.h"
#include "core/LinuxSource.h"
#include "core/LocalCommands.h"
#include "core/RelayConnector.h"
#include "core/Scenario.h"
#include "core/SimSource.h"

#include "security/AgentSide.h"
#include "security/LinkSafety.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QNetworkInterface>
#include <QSslCertificate>
#include <QSslKey>
#include <QStandardPaths>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

using namespace ph;
using namespace ph::agent;

namespace {

constexpr const char *kUsage =
    "usage:\n"
    "  pulseharbor-agent serve [--listen HOST:PORT] [--state DIR] [--source linux|sim]\n"
    "                          [--scenario NAME|FILE] [--seed N] [--relay URL] [--interval-ms MS]\n"
    "                          [--name HOSTNAME] [--fault FAULT]...\n"
    "                          [--tls-cert FILE --tls-key FILE] [--allow-plain]\n"
    "  pulseharbor-agent pair [--state DIR] [--role admin|viewer]\n"
    "  pulseharbor-agent fault [--state DIR] FAULT     (silent, wrong-key, slow MS, not-json,\n"
    "                                                  bad-limit, close CODE [REASON], restart, clear)\n"
    "  pulseharbor-agent status [--state DIR]\n"
    "  pulseharbor-agent services on|off [--state DIR] [--user AGENT_USER] [--rules-dir DIR]\n"
    "  pulseharbor-agent checkin NAME --every INTERVAL [--state DIR] [-- COMMAND [ARG]...]\n"
    "  pulseharbor-agent scenarios\n"
    "  pulseharbor-agent devices [--state DIR]\n"
    "  pulseharbor-agent uninstall --yes [--state DIR]\n"
    "  pulseharbor-agent update [--state DIR] [--no-restart] [--release-host URL] [--release-key FILE]\n"
    "Defaults: --listen 127.0.0.1:7655, --source linux, --interval-ms 1000.\n"
    "With --tls-cert and --tls-key the port serves wss:// and HTTPS. Plain ws:// is served only on\n"
    "loopback and Tailscale addresses unless --allow-plain is given.\n";

// Flushes each line at once. Stdout is fully buffered when it is a pipe or a file, so without the
// flush a script waiting for "listening on" would see nothing while the event loop runs.
void out(const QString &line)
{
    std::fputs(line.toLocal8Bit().constData(), stdout);
    std::fputc('\n', stdout);
    std::fflush(stdout);
}

int failWith(const QString &message, int code = 1)
{
    std::fprintf(stderr, "pulseharbor-agent: %s\n", message.toLocal8Bit().constData());
    return code;
}

// The first match wins: the environment variable as it stands, then the system folder for root,
// then the user's XDG state folder. An empty variable counts as unset. Commands that talk to a
// running agent look for its socket here, so pair run by an ordinary user needs --state to find an
// agent that root started.
QString defaultStateDir()
{
    if (const QByteArray env = qgetenv("PULSEHARBOR_AGENT_STATE"); !env.isEmpty())
        return QString::fromLocal8Bit(env);
    if (geteuid() == 0)
        return QStringLiteral("/var/lib/pulseharbor-agent");
    QString base = QString::fromLocal8Bit(qgetenv("XDG_STATE_HOME"));
    if (base.isEmpty())
        base = QDir::homePath() + QStringLiteral("/.local/state");
    return base + QStringLiteral("/pulseharbor-agent");
}

// Options as "--name value" pairs and repeated flags; positional words after the command.
struct Args {
    QString command;
    QMultiHash<QString, QString> options;
    QStringList words;
    QStringList tail; // everything after "--"
    QString error;
    QString value(const QString &name, const QString &fallback = {}) const
    {
        // QMultiHash lists the newest value first, so when an option is repeated the last one on
        // the command line wins: --seed 3 --seed 5 gives 5.
        return options.contains(name) ? options.values(name).constFirst() : fallback;
    }
};

// Options that take no value.
const QStringList kFlags{QStringLiteral("allow-plain")};

// Stops at the first error, so the caller must look at error before using the rest. The command
// itself is taken without a check. For "checkin db --every 5m -- pg_dump -a" the result is words
// {db}, every = 5m and tail {pg_dump, -a}.
Args parseArgs(const QStringList &argv, const QStringList &known)
{
    Args a;
    if (argv.size() < 2)
        return a;
    a.command = argv.at(1);
    for (qsizetype i = 2; i < argv.size(); ++i) {
        const QString &s = argv.at(i);
        if (s == QLatin1String("--")) {
            // What follows the first -- is kept unread, so a check-in's command can have options
            // of its own that are not in the known list.
            a.tail = argv.mid(i + 1);
            break;
        }
        if (s.startsWith(QLatin1String("--"))) {
            const QString name = s.mid(2);
            if (!known.contains(name)) {
                a.error = QStringLiteral("unknown option %1").arg(s);
                return a;
            }
            if (kFlags.contains(name)) {
                a.options.insert(name, QStringLiteral("1"));
                continue;
            }
            if (i + 1 >= argv.size()) {
                a.error = QStringLiteral("%1 needs a value").arg(s);
                return a;
            }
            a.options.insert(name, argv.at(++i));
        } else {
            a.words << s;
        }
    }
    return a;
}

// serve listens on this socket and the commands that talk to it connect here, so both sides must
// start from the same state folder.
QString controlPath(const QString &stateDir) { return QDir(stateDir).filePath(QStringLiteral("agent.sock")); }

// The host a console should dial for a wildcard listen address: the first non-loopback IPv4.
QString advertisedHost(const HostPort &listen)
{
    if (listen.host != QHostAddress::AnyIPv4 && listen.host != QHostAddress::AnyIPv6 && listen.host != QHostAddress::Any)
        return listen.urlHost();
    // An IPv6 wildcard is also answered with an IPv4 address. The first match in the system's
    // order is used, and with no match the loopback address is left, which only reaches consoles
    // on this host.
    for (const QHostAddress &a : QNetworkInterface::allAddresses())
        if (!a.isLoopback() && a.protocol() == QAbstractSocket::IPv4Protocol)
            return a.toString();
    return QStringLiteral("127.0.0.1");
}

// The TLS identity the port serves with: the certificate chain (PEM, leaf first) and its key.
Result<QSslConfiguration> loadTls(const QString &certPath, const QString &keyPath)
{
    // The order of the file is kept, so its first certificate must be the leaf: serve takes the
    // key pin from it.
    const QList<QSslCertificate> chain = QSslCertificate::fromPath(certPath, QSsl::Pem);
    if (chain.isEmpty() || chain.first().isNull())
        return fail(QStringLiteral("%1 holds no PEM certificate").arg(certPath));
    QFile keyFile(keyPath);
    if (!keyFile.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("cannot read %1: %2").arg(keyPath, keyFile.errorString()));
    const QByteArray pem = keyFile.read(1024 * 1024);
    QSslKey key;
    // QSslKey has to be told the algorithm and comes back null when the PEM holds another one, so
    // each is tried in turn. No passphrase is passed, so an encrypted key ends as null too.
    for (QSsl::KeyAlgorithm algorithm : {QSsl::Ec, QSsl::Rsa}) {
        key = QSslKey(pem, algorithm, QSsl::Pem, QSsl::PrivateKey);
        if (!key.isNull())
            break;
    }
    if (key.isNull())
        return fail(QStringLiteral("%1 holds no unencrypted PEM private key (EC or RSA)").arg(keyPath));
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificateChain(chain);
    tls.setPrivateKey(key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // consoles prove themselves with their key
    tls.setProtocol(QSsl::TlsV1_2OrLater);
    return tls;
}

// Settles the data source, TLS and the plain-text rule first, then sets up key, agent, port or
// relay, control socket and timer in that order. The server, relay and control objects are
// declared after agent, which they are given a pointer to, so they are destroyed before it. The
// lambdas capture locals by reference and count on exec() running inside this function.
int serve(const Args &args)
{
    const QString stateDir = args.value(QStringLiteral("state"), defaultStateDir());
    if (!QDir().mkpath(stateDir))
        return failWith(QStringLiteral("cannot create the state folder %1").arg(stateDir));
    // mkpath also succeeds for a folder that already exists, so the permissions are set on each
    // start. Owner only, because the folder holds agent.key, devices.json and the control socket.
    QFile::setPermissions(stateDir, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    auto listen = parseHostPort(args.value(QStringLiteral("listen"), QStringLiteral("127.0.0.1:7655")));
    if (!listen)
        return failWith(listen.error(), 2);
    bool ok = false;
    const int interval = args.value(QStringLiteral("interval-ms"), QStringLiteral("1000")).toInt(&ok);
    if (!ok || interval < 100 || interval > 3600000)
        return failWith(QStringLiteral("--interval-ms is 100 to 3600000"), 2);
    // Parsed whatever the source, so a bad --seed stops a linux agent too, though only the
    // simulator uses the number.
    const qulonglong seed = args.value(QStringLiteral("seed"), QStringLiteral("1")).toULongLong(&ok);
    if (!ok)
        return failWith(QStringLiteral("--seed is a whole number"), 2);

    std::shared_ptr<DataSource> source;
    const QString kind = args.value(QStringLiteral("source"), QStringLiteral("linux"));
    if (kind == QLatin1String("linux")) {
        if (args.options.contains(QStringLiteral("scenario")))
            return failWith(QStringLiteral("--scenario goes with --source sim"), 2);
        // Only the real host is wrapped for agent updates; the simulator runs without them. The
        // default-built Options is made just to read the version.
        source = std::make_shared<WithAgentUpdates>(
            std::make_shared<LinuxSource>(interval, QDir(stateDir).filePath(QStringLiteral("alerts.json"))),
            defaultAgentUpdateConfig(stateDir, Agent::Options().version));
    } else if (kind == QLatin1String("sim")) {
        auto scenario = loadScenario(args.value(QStringLiteral("scenario"), QStringLiteral("quiet-healthy")));
        if (!scenario)
            return failWith(scenario.error(), 2);
        SimHost host;
        host.seed = seed;
        // The same seed gives the same variant and default host name. The name ends in the last
        // two digits of the seed, padded with a zero: seed 7 gives "-07" and seed 123 gives "-23",
        // so seeds 100 apart share a name within a scenario unless --name is given.
        host.variant = int(seed % SimModel::kVariants);
        host.hostname = args.value(QStringLiteral("name"),
                                   QStringLiteral("%1-%2").arg(QString::fromStdString(scenario->hostnamePrefix)).arg(seed % 100, 2, 10, QLatin1Char('0')))
                            .toStdString();
        auto model = std::make_shared<const SimModel>(scenario.value(), interval, QDateTime::currentMSecsSinceEpoch());
        source = std::make_shared<SimSource>(model, host);
    } else {
        return failWith(QStringLiteral("--source is linux or sim"), 2);
    }

    std::optional<QSslConfiguration> tls;
    const QString certPath = args.value(QStringLiteral("tls-cert"));
    const QString keyPath = args.value(QStringLiteral("tls-key"));
    if (certPath.isEmpty() != keyPath.isEmpty())
        return failWith(QStringLiteral("--tls-cert and --tls-key go together"), 2);
    if (!certPath.isEmpty()) {
        auto loaded = loadTls(certPath, keyPath);
        if (!loaded)
            return failWith(loaded.error(), 2);
        tls = loaded.value();
    }
    const bool relayMode = !args.value(QStringLiteral("relay")).isEmpty();
    // The test is made on the address to be bound, not on the one consoles are told. In relay mode
    // no TCP port is opened, so the listen address is not held to this rule.
    if (!relayMode && !tls && !args.options.contains(QStringLiteral("allow-plain")) &&
        !security::isProtectedNetworkHost(listen->host.toString())) {
        return failWith(QStringLiteral("refusing to serve plain ws:// on %1: anyone on the way can read and change "
                                       "what crosses it. Serve TLS with --tls-cert and --tls-key, listen on "
                                       "loopback or a Tailscale address, or pass --allow-plain.")
                            .arg(listen->host.toString()),
                        2);
    }

    auto key = security::AgentKeyFile::loadOrCreate(QDir(stateDir).filePath(QStringLiteral("agent.key")));
    if (!key)
        return failWith(key.error());
    Agent::Options options;
    options.key = key.value();
    options.source = source;
    options.devicesPath = QDir(stateDir).filePath(QStringLiteral("devices.json"));
    if (tls)
        options.tlsKeyPin = security::tlsKeyPin(tls->localCertificate().toDer());
    Agent agent(std::move(options));
    if (auto s = agent.start(); !s)
        return failWith(s.error());
    if (!agent.startNotice().isEmpty())
        std::fprintf(stderr, "pulseharbor-agent: %s\n", agent.startNotice().toLocal8Bit().constData());
    // Faults are applied before the port or relay link opens, so the first console already meets
    // them. Each --fault is one argument here, so a fault with a number needs quotes: --fault
    // "slow 500".
    for (const QString &f : args.options.values(QStringLiteral("fault"))) {
        QString error;
        const auto fault = parseFault(f, &error);
        if (!fault)
            return failWith(error, 2);
        agent.applyFault(*fault);
    }

    DirectServer server;
    std::unique_ptr<RelayConnector> relay;
    quint16 port = 0;
    const QString relayUrl = args.value(QStringLiteral("relay"));
    QString address;
    if (!relayUrl.isEmpty()) {
        const QUrl url(relayUrl);
        if (!url.isValid() || (url.scheme() != QLatin1String("ws") && url.scheme() != QLatin1String("wss")) || url.host().isEmpty())
            return failWith(QStringLiteral("--relay is a ws:// or wss:// origin"), 2);
        // The address is stored and the handlers are connected before start(), so registered can't
        // fire unheard or print an empty address.
        relay = std::make_unique<RelayConnector>(&agent, url);
        address = relay->pairingAddress();
        QObject::connect(relay.get(), &RelayConnector::registered, [&] { out(QStringLiteral("serving through ") + address); });
        QObject::connect(relay.get(), &RelayConnector::lost, [](const QString &why) {
            std::fprintf(stderr, "pulseharbor-agent: relay link lost: %s\n", why.toLocal8Bit().constData());
        });
        relay->start();
    } else {
        auto listened = server.listenFor(&agent, listen->host, listen->port, tls);
        if (!listened)
            return failWith(listened.error());
        port = listened.value();
        address = QStringLiteral("%1://%2:%3")
                      .arg(tls ? QStringLiteral("wss") : QStringLiteral("ws"), advertisedHost(*listen))
                      .arg(port);
    }

    // Opened once the address is settled, so a pair request can't be answered with an empty one.
    ControlServer control(&agent, [&] { return address; });
    if (auto s = control.listen(controlPath(stateDir)); !s)
        return failWith(s.error());

    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, &agent, &Agent::tick);
    // QTimer first fires after a full interval, so one tick is made by hand; otherwise
    // --interval-ms 3600000 would leave the first hour without one.
    agent.tick();
    ticker.start(interval);

    QObject::connect(&agent, &Agent::restartRequested, [&] {
        // Come back on the same port (or relay) a moment later, as a restarted agent would.
        if (relay) {
            relay->stop();
            QTimer::singleShot(500, relay.get(), [&] { relay->start(); });
        } else {
            server.stopFor(&agent);
            QTimer::singleShot(500, &agent, [&] {
                // Listens on port, not listen->port, so consoles find the agent at the address
                // they already know. A failure is printed and the event loop goes on.
                auto again = server.listenFor(&agent, listen->host, port, tls);
                if (!again)
                    std::fprintf(stderr, "pulseharbor-agent: %s\n", again.error().toLocal8Bit().constData());
                else
                    out(QStringLiteral("restarted on ") + address);
            });
        }
    });
    QObject::connect(&agent, &Agent::paired, [](const QString &name) { out(QStringLiteral("paired ") + name); });

    out(QStringLiteral("agent key ") + QString::fromStdString(agent.agentKey()));
    // In relay mode the registered handler prints the address instead, once the link is up.
    if (!relay)
        out(QStringLiteral("listening on ") + address);
    quitOnSignals();
    const int rc = QCoreApplication::exec();
    // 1001 is the WebSocket code for an endpoint that is going away. Consoles are closed before
    // the relay link is stopped, since in relay mode that link carries them.
    agent.closeAll(1001, QStringLiteral("agent stopping"));
    if (relay)
        relay->stop();
    return rc;
}

// Runs in a second process and asks the serving agent for a code over the control socket, so it
// fails when no agent serves from the same state folder.
int pair(const Args &args)
{
    const QString role = args.value(QStringLiteral("role"), QStringLiteral("admin"));
    if (role != QLatin1String("admin") && role != QLatin1String("viewer"))
        return failWith(QStringLiteral("--role is admin or viewer"), 2);
    const QString stateDir = args.value(QStringLiteral("state"), defaultStateDir());
    auto answer = ControlServer::ask(controlPath(stateDir), {{QStringLiteral("cmd"), QStringLiteral("pair")},
                                                             {QStringLiteral("role"), role}});
    if (!answer)
        return failWith(answer.error());
    const QJsonObject o = answer.value();
    out(QStringLiteral("Address: ") + o.value(QLatin1String("address")).toString());
    out(QStringLiteral("Code:    ") + o.value(QLatin1String("code")).toString());
    // The ten minutes are fixed text, not read from the answer, so this line has to change along
    // with the lifetime of a code.
    out(QStringLiteral("Role:    %1, valid for 10 minutes").arg(o.value(QLatin1String("role")).toString()));
    return 0;
}

// Sends one command object to the running agent and prints the fields of its answer in key order,
// as QJsonObject keeps its keys sorted. The ok field is dropped because a failure has already been
// reported by then.
int control(const Args &args, const QJsonObject &command)
{
    const QString stateDir = args.value(QStringLiteral("state"), defaultStateDir());
    auto answer = ControlServer::ask(controlPath(stateDir), command);
    if (!answer)
        return failWith(answer.error());
    QJsonObject o = answer.value();
    o.remove(QStringLiteral("ok"));
    for (auto it = o.begin(); it != o.end(); ++it)
        out(it.key() + QStringLiteral(": ") + it.value().toVariant().toString());
    return 0;
}

} // namespace

// Commands are matched together with their word count, so "serve extra" or a fault with no word
// falls through to the usage text and exit code 2, as does a call with no command.
int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("pulseharbor-agent"));
    // Tested before parseArgs because these commands have their own parser, with options such as
    // --yes that parseArgs would refuse.
    if (app.arguments().size() >= 2 && isAdminCommand(app.arguments().at(1)))
        return runAdminCommand(app.arguments(), defaultStateDir(), Agent::Options().version);
    // One list serves every command parsed here, so an option of another command is accepted and
    // left unread. A new option must be added here, and to kFlags too if it takes no value.
    const QStringList known{QStringLiteral("listen"),      QStringLiteral("state"),    QStringLiteral("source"),
                            QStringLiteral("scenario"),    QStringLiteral("seed"),     QStringLiteral("relay"),
                            QStringLiteral("interval-ms"), QStringLiteral("name"),     QStringLiteral("fault"),
                            QStringLiteral("role"),        QStringLiteral("tls-cert"), QStringLiteral("tls-key"),
                            QStringLiteral("allow-plain"), QStringLiteral("every"),    QStringLiteral("user"),
                            QStringLiteral("rules-dir")};
    const Args args = parseArgs(app.arguments(), known);
    if (!args.error.isEmpty()) {
        std::fputs(kUsage, stderr);
        return failWith(args.error, 2);
    }
    if (args.command == QLatin1String("serve") && args.words.isEmpty())
        return serve(args);
    if (args.command == QLatin1String("pair") && args.words.isEmpty())
        return pair(args);
    // The words are joined again, so "fault slow 500" is sent as the single text "slow 500".
    if (args.command == QLatin1String("fault") && !args.words.isEmpty())
        return control(args, {{QStringLiteral("cmd"), QStringLiteral("fault")}, {QStringLiteral("fault"), args.words.join(QLatin1Char(' '))}});
    if (args.command == QLatin1String("status") && args.words.isEmpty())
        return control(args, {{QStringLiteral("cmd"), QStringLiteral("status")}});
    // The commands below report through these two functions and return their own exit code, so the
    // one from failWith is dropped.
    const CommandIo io{out, [](const QString &m) { failWith(m); }};
    if (args.command == QLatin1String("services") && args.words.size() == 1 && args.tail.isEmpty())
        return servicesCommand(args.words.constFirst(),
                               controlPath(args.value(QStringLiteral("state"), defaultStateDir())),
                               args.value(QStringLiteral("rules-dir")),
                               args.value(QStringLiteral("user"), QStringLiteral("pulseharbor-agent")), io);
    if (args.command == QLatin1String("checkin") && args.words.size() == 1)
        return checkinCommand(args.words.constFirst(), args.value(QStringLiteral("every")), args.tail,
                              controlPath(args.value(QStringLiteral("state"), defaultStateDir())), io);
    if (args.command == QLatin1String("scenarios")) {
        for (const QString &n : builtInScenarioNames()) {
            // A scenario that can't be loaded shows its error in place of the description, and the
            // list goes on.
            auto s = loadScenario(n);
            out(n + QStringLiteral("  ") + (s ? QString::fromStdString(s->description) : s.error()));
        }
        return 0;
    }
    std::fputs(kUsage, stderr);
    return 2;
}
