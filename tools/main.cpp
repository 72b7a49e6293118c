// pulseharbor-cli: the headless console.
//   validate   read JSON lines on standard input; print "ok <type>", "drop invalid-json" or
//              "drop invalid" for each, in order.
//   [--profile DIR] identity                     this device's public key and name
//   [--profile DIR] pair ADDRESS CODE [--group NAME]
//                                                pair and save like the add-server dialog
//   [--profile DIR] list [--json]                the saved servers
//   [--profile DIR] remove ID                    forget a saved server
//   [--profile DIR] rename ID NAME               rename a saved server
//   [--profile DIR] status [--json] [--wait S]   connect to every saved server and report
// --profile keeps every store and the identity in DIR; the default is the per-user data folder.

#include "core/ConsoleCore.h"
#include "fleet/Addresses.h"
#include "fleet/DeviceStore.h"
#include "fleet/Fleet.h"
#include "fleet/SavedServers.h"
#include "insights/ServerReport.h"
#include "protocol/AgentMessage.h"
#include "security/IdentityProvider.h"
#include "security/Pairing.h"
#include "security/PairingProofs.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QStandardPaths>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

namespace {

int runValidate()
{
    std::ios::sync_with_stdio(false);
    ph::protocol::MessageDecoder decoder;
    std::string line;
    std::string out;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto d = decoder.decode(line);
        switch (d.drop) {
        case ph::protocol::DropReason::None:
            out.append("ok ").append(d.message.kind()).append("\n");
            break;
        case ph::protocol::DropReason::InvalidJson: out.append("drop invalid-json\n"); break;
        case ph::protocol::DropReason::Invalid: out.append("drop invalid\n"); break;
        }
        if (out.size() > 1 << 16) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return 0;
}

void usage()
{
    std::fputs("usage: pulseharbor-cli validate < messages.jsonl\n"
               "       pulseharbor-cli [--profile DIR] identity\n"
               "       pulseharbor-cli [--profile DIR] pair ADDRESS CODE [--group NAME]\n"
               "       pulseharbor-cli [--profile DIR] list [--json]\n"
               "       pulseharbor-cli [--profile DIR] remove ID\n"
               "       pulseharbor-cli [--profile DIR] rename ID NAME\n"
               "       pulseharbor-cli [--profile DIR] status [--json] [--wait SECONDS]\n",
               stderr);
}

// ---- the headless console ------------------------------------------------------------------------

using namespace ph;
using ph::fleet::SavedServer;

const QString kBadAddressText =
    QStringLiteral("Enter the address the agent printed, like 100.64.0.12:7655 or relay+wss://…");
const QString kBadCodeText = QStringLiteral("Enter the 6-word code the agent printed.");
const QString kPairingFailedText = QStringLiteral("Pairing failed. Try a new code.");
constexpr int kDefaultWaitSeconds = 10;

void out(const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    std::fflush(stdout);
}

void err(const QString &text)
{
    const QByteArray utf8 = (text + QLatin1Char('\n')).toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stderr);
}

// Fails with this text on standard error and exit status 1.
int failWith(const QString &text)
{
    err(text);
    return 1;
}

// Command-line words after the profile option is taken out.
struct Command {
    QString profile;
    QStringList words;   // the command and its positional arguments
    QStringList options; // --json and the like, without values
    QString group;       // --group NAME
    std::optional<double> waitSeconds;
    QString error; // set when the line cannot be understood
};

Command parse(const QStringList &args)
{
    Command c;
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        auto value = [&](const char *name) -> std::optional<QString> {
            if (i + 1 >= args.size()) {
                c.error = QStringLiteral("%1 needs a value").arg(QLatin1String(name));
                return std::nullopt;
            }
            return args.at(++i);
        };
        if (a == QLatin1String("--profile")) {
            if (auto v = value("--profile"))
                c.profile = *v;
        } else if (a == QLatin1String("--group")) {
            if (auto v = value("--group"))
                c.group = *v;
        } else if (a == QLatin1String("--wait")) {
            if (auto v = value("--wait")) {
                bool ok = false;
                const double s = v->toDouble(&ok);
                if (!ok || !std::isfinite(s) || s < 0 || s > 86400)
                    c.error = QStringLiteral("--wait takes a number of seconds from 0 to 86400");
                else
                    c.waitSeconds = s;
            }
        } else if (a == QLatin1String("--json")) {
            c.options << a;
        } else if (a.startsWith(QLatin1String("--")) && a.size() > 2) {
            c.error = QStringLiteral("unknown option %1").arg(a);
        } else {
            c.words << a;
        }
        if (!c.error.isEmpty())
            break;
    }
    if (c.profile.isEmpty())
        c.profile = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return c;
}

security::IdentityResult openIdentity(const QString &profile)
{
    static std::unique_ptr<security::IdentityProvider> provider;
    if (!provider)
        provider = std::make_unique<security::IdentityProvider>(profile);
    return provider->obtain();
}

int runIdentity(const Command &c)
{
    const auto identity = openIdentity(c.profile);
    if (!identity.ok())
        return failWith(identity.error());
    out(QString::fromStdString(identity.value()->publicKey()) + QLatin1Char('\n') + identity.value()->name() +
        QLatin1Char('\n'));
    return 0;
}

int runPair(QCoreApplication &app, const Command &c)
{
    const auto address = fleet::normalizeAddress(c.words.at(1));
    if (!address)
        return failWith(kBadAddressText);
    const QString code = c.words.at(2);
    if (security::pairingCodeWordCount(security::normalizePairingCode(code.toStdString())) != 6)
        return failWith(kBadCodeText);
    const auto identity = openIdentity(c.profile);
    if (!identity.ok())
        return failWith(identity.error());

    QNetworkAccessManager network;
    security::PairingService pairing(&network);
    int status = 1;
    pairing.pair(*address, code, identity.value(), &app, [&](Result<security::PairedAgent> result) {
        if (!result.ok()) {
            err(result.error().isEmpty() ? kPairingFailedText : result.error());
            app.exit(1);
            return;
        }
        const QString agentKey = QString::fromStdString(result->agentKey);
        const QString group = c.group.trimmed();
        const SavedServer server{fleet::serverIdForKey(agentKey), QString::fromStdString(result->hostname),
                                 *address, agentKey, group.isEmpty() ? fleet::kDefaultGroup : group,
                                 double(QDateTime::currentMSecsSinceEpoch())};
        fleet::DeviceStore store(c.profile);
        const Status saved = fleet::SavedServers(store).add(server);
        if (!saved.ok()) {
            err(saved.error());
            app.exit(1);
            return;
        }
        out(server.id + QLatin1Char('\t') + server.name + QLatin1Char('\n'));
        status = 0;
        app.exit(0);
    });
    app.exec();
    return status;
}

QJsonObject savedJson(const SavedServer &s)
{
    return QJsonObject{{QStringLiteral("id"), s.id},          {QStringLiteral("name"), s.name},
                       {QStringLiteral("address"), s.address}, {QStringLiteral("agentKey"), s.agentKey},
                       {QStringLiteral("group"), s.group},     {QStringLiteral("addedAt"), s.addedAt}};
}

int runList(const Command &c)
{
    fleet::DeviceStore store(c.profile);
    fleet::SavedServers saved(store);
    const auto list = saved.read();
    if (saved.isDamaged())
        err(QStringLiteral("The saved server list is damaged and reads as empty; it is kept aside on the next change."));
    if (c.options.contains(QLatin1String("--json"))) {
        QJsonArray array;
        for (const SavedServer &s : list)
            array.append(savedJson(s));
        out(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)));
        return 0;
    }
    for (const SavedServer &s : list)
        out(QStringList{s.id, s.name, s.group, fleet::displayAddress(s.address)}.join(QLatin1Char('\t')) +
            QLatin1Char('\n'));
    return 0;
}

int runRemove(const Command &c)
{
    fleet::DeviceStore store(c.profile);
    const auto removed = fleet::SavedServers(store).remove(c.words.at(1));
    if (!removed.ok())
        return failWith(removed.error());
    if (!removed.value())
        return failWith(QStringLiteral("No saved server has the id %1.").arg(c.words.at(1)));
    return 0;
}

int runRename(const Command &c)
{
    const QString name = c.words.at(2).trimmed();
    if (name.isEmpty())
        return failWith(QStringLiteral("Give the server a name."));
    fleet::DeviceStore store(c.profile);
    fleet::SavedServers saved(store);
    for (SavedServer s : saved.read()) {
        if (s.id != c.words.at(1))
            continue;
        s.name = name;
        const auto written = saved.replace(s);
        if (!written.ok())
            return failWith(written.error());
        return 0;
    }
    return failWith(QStringLiteral("No saved server has the id %1.").arg(c.words.at(1)));
}

// ---- status -------------------------------------------------------------------------------------

struct Figures {
    std::optional<double> cpu, mem, disk;
};

Figures figuresOf(const fleet::LiveServer &live)
{
    Figures f;
    if (!live.sample)
        return f;
    f.cpu = live.sample->cpu.pct;
    if (live.host && live.host->memTotalBytes > 0)
        f.mem = 100.0 * double(live.sample->mem.usedBytes) / double(live.host->memTotalBytes);
    for (const auto &d : live.sample->disks) {
        if (d.totalBytes <= 0)
            continue;
        const double pct = 100.0 * double(d.usedBytes) / double(d.totalBytes);
        if (!f.disk || pct > *f.disk)
            f.disk = pct;
    }
    return f;
}

// Online with a sample and the week of history the disk forecast reads, or an end state that no
// retry will leave.
bool settled(const fleet::LiveServer &live)
{
    using fleet::ConnectionState;
    const bool hasWeek = live.history && live.history->contains(std::string_view("7d"));
    return (live.state == ConnectionState::Online && live.sample && hasWeek) ||
           live.state == ConnectionState::Unauthorized || live.state == ConnectionState::KeyMismatch;
}

QString percent(std::optional<double> v)
{
    return v ? QString::number(*v, 'f', 1) + QLatin1Char('%') : QStringLiteral("—");
}

int runStatus(QCoreApplication &app, const Command &c)
{
    core::CoreOptions options;
    options.profileDir = c.profile;
    options.fleet.identity = [&] { return openIdentity(c.profile); };
    core::ConsoleCore console(std::move(options));
    fleet::Fleet &fleet = *console.fleet();

    const bool json = c.options.contains(QLatin1String("--json"));
    if (fleet.size() > 0) {
        if (!fleet.connectAll())
            return failWith(fleet.identityError());
        auto allSettled = [&] {
            for (const auto &live : *fleet.all())
                if (!settled(live))
                    return false;
            return true;
        };
        const auto unsubscribe = fleet.subscribe([&] {
            if (allSettled())
                app.exit(0);
        });
        const double wait = c.waitSeconds.value_or(kDefaultWaitSeconds);
        QTimer::singleShot(int(wait * 1000), &app, [&] { app.exit(0); });
        if (!allSettled())
            app.exec();
        unsubscribe();
    }

    const auto list = fleet.all();
    const std::span<const fleet::LiveServer> servers(list->data(), list->size());
    const int64_t now = QDateTime::currentMSecsSinceEpoch();
    if (json) {
        QJsonArray array;
        for (const auto &live : *list) {
            const Figures f = figuresOf(live);
            QJsonObject o = insights::insightsJson(live, servers, now);
            const QJsonObject base{{QStringLiteral("id"), live.server->id},
                          {QStringLiteral("name"), live.server->name},
                          {QStringLiteral("group"), live.server->group},
                          {QStringLiteral("state"), QString::fromLatin1(fleet::connectionStateText(live.state))}};
            for (auto it = base.begin(); it != base.end(); ++it)
                o.insert(it.key(), it.value());
            if (live.detail)
                o.insert(QStringLiteral("detail"), *live.detail);
            if (f.cpu)
                o.insert(QStringLiteral("cpuPct"), *f.cpu);
            if (f.mem)
                o.insert(QStringLiteral("memPct"), *f.mem);
            if (f.disk)
                o.insert(QStringLiteral("diskPct"), *f.disk);
            array.append(o);
        }
        out(QString::fromUtf8(QJsonDocument(array).toJson(QJsonDocument::Indented)));
        return 0;
    }
    out(QStringLiteral("ID\tNAME\tGROUP\tSTATE\tSTATUS\tHEALTH\tCPU\tMEM\tDISK\tDETAIL\n"));
    for (const auto &live : *list) {
        const Figures f = figuresOf(live);
        const insights::ServerReport report = insights::serverReport(live, servers, now);
        out(QStringList{live.server->id, live.server->name, live.server->group,
                        QString::fromLatin1(fleet::connectionStateText(live.state)),
                        insights::serverStatusText(report.status), QString::number(report.healthScore),
                        percent(f.cpu), percent(f.mem), percent(f.disk), live.detail.value_or(QString())}
                .join(QLatin1Char('\t')) +
            QLatin1Char('\n'));
        for (const QString &line : insights::insightsTextLines(report))
            out(line + QLatin1Char('\n'));
    }
    return 0;
}

int runConsole(QCoreApplication &app)
{
    const Command c = parse(app.arguments());
    if (!c.error.isEmpty()) {
        err(c.error);
        usage();
        return 2;
    }
    const QString verb = c.words.value(0);
    const auto n = c.words.size();
    if (verb == QLatin1String("identity") && n == 1)
        return runIdentity(c);
    if (verb == QLatin1String("pair") && n == 3)
        return runPair(app, c);
    if (verb == QLatin1String("list") && n == 1)
        return runList(c);
    if (verb == QLatin1String("remove") && n == 2)
        return runRemove(c);
    if (verb == QLatin1String("rename") && n == 3)
        return runRename(c);
    if (verb == QLatin1String("status") && n == 1)
        return runStatus(app, c);
    usage();
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 2 && args.at(1) == QLatin1String("validate"))
        return runValidate();
    QCoreApplication::setApplicationName(QStringLiteral("pulseharbor"));
    return runConsole(app);
}
