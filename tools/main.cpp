// pulseharbor-cli: the headless console.
//   validate   read JSON lines on standard input; print "ok <type>", "drop invalid-json" or
//              "drop invalid" for each, in order.
//   [--profile DIR] identity [--new]             this device's public key and name; --new makes
//                                                one when it is missing
//   [--profile DIR] pair ADDRESS [CODE] [--group NAME]
//                                                pair and save like the add-server dialog; the
//                                                code is read from standard input when not given
//   [--profile DIR] list [--json]                the saved servers
//   [--profile DIR] remove ID                    forget a saved server
//   [--profile DIR] rename ID NAME               rename a saved server
//   [--profile DIR] status [--json] [--wait S]   connect to every saved server and report
//   [--profile DIR] watch [--json]               stay connected; one line (JSON with --json) per
//                                                change of a server's state, status or insights
// --profile keeps every store and the identity in DIR; the default is the per-user data folder.

#include "core/ConsoleCore.h"
#include "fleet/Addresses.h"
#include "fleet/DeviceStore.h"
#include "fleet/Fleet.h"
#include "fleet/SavedServers.h"
#include "insights/Health.h"
#include "insights/InsightMap.h"
#include "insights/ServerReport.h"
#include "protocol/MessageDecoder.h"
#include "security/IdentityProvider.h"
#include "security/LinkSafety.h"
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
#include <unistd.h>

namespace {

// Gives one verdict per input line, including for an empty line, so a caller can match output to
// input by position. Dropped messages do not change the exit status, which is 0 once the input
// ends.
int runValidate()
{
    // Input goes only through std::cin and output only through stdout's fwrite, so the two stream
    // families need no syncing. The standard wants this call made before any input or output.
    std::ios::sync_with_stdio(false);
    ph::protocol::MessageDecoder decoder;
    std::string line;
    std::string out;
    while (std::getline(std::cin, line)) {
        // getline removes only the line feed, so a line from a CRLF file still ends in a carriage
        // return, which is taken off before decoding.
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
        // The shift binds tighter than the comparison, so this reads as more than 65536 bytes.
        // Verdicts therefore leave in batches; a caller that feeds one line and waits sees nothing
        // until the buffer passes that size or the input ends.
        if (out.size() > 1 << 16) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    // Writes what the last batch left over; short inputs are printed entirely here.
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return 0;
}

// Goes to standard error, so standard output carries only results even when a script gets the
// command line wrong.
void usage()
{
    std::fputs("usage: pulseharbor-cli validate < messages.jsonl\n"
               "       pulseharbor-cli [--profile DIR] identity [--new]\n"
               "       pulseharbor-cli [--profile DIR] pair ADDRESS [CODE] [--group NAME]\n"
               "       pulseharbor-cli [--profile DIR] list [--json]\n"
               "       pulseharbor-cli [--profile DIR] remove ID\n"
               "       pulseharbor-cli [--profile DIR] rename ID NAME\n"
               "       pulseharbor-cli [--profile DIR] status [--json] [--wait SECONDS]\n"
               "       pulseharbor-cli [--profile DIR] watch [--json]\n",
               stderr);
}

// ---- the headless console ------------------------------------------------------------------------

using namespace ph;
using ph::fleet::SavedServer;

const QString kBadAddressText =
    QStringLiteral("Enter the address the agent printed, like 100.64.0.12:7655 or relay+wss://…");
const QString kBadCodeText = QStringLiteral("Enter the 6-word code the agent printed.");
const QString kPairingFailedText = QStringLiteral("Pairing failed. Try a new code.");
// Used by status when --wait is absent; it is the longest time the command waits for servers to
// settle.
constexpr int kDefaultWaitSeconds = 10;

// What reaches a terminal: names and texts come from agents, so control characters (an escape
// sequence could rewrite the screen or the title) and bidirectional overrides are shown as U+FFFD.
// Tabs and line feeds are our own separators.
QString terminalSafe(const QString &text)
{
    QString safe = text;
    for (qsizetype i = 0; i < safe.size(); ++i) {
        // Works on UTF-16 units. The ranges tested below lie outside the surrogate range, so
        // characters stored as a pair pass unchanged.
        const char16_t c = safe.at(i).unicode();
        // Covers C0, DEL and C1. The escape character 0x1b is replaced, and so is a carriage
        // return, 0x0d, which could move the cursor back over text already printed.
        const bool control = (c < 0x20 && c != u'\t' && c != u'\n') || (c >= 0x7f && c <= 0x9f);
        // U+202A to U+202E are the embeddings and overrides, U+2066 to U+2069 the isolates. Each
        // is replaced one for one, so the text keeps its length and the loop index stays valid.
        const bool reorders = (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
        if (control || reorders)
            safe[i] = QChar(0xfffd);
    }
    return safe;
}

// Every console command prints its results through here, JSON included, so the replacement applies
// to both formats. No line end is added: callers bring their own, unlike with err().
void out(const QString &text)
{
    const QByteArray utf8 = terminalSafe(text).toUtf8();
    std::fwrite(utf8.constData(), 1, size_t(utf8.size()), stdout);
    // Standard output is block buffered when piped; without the flush a script reading watch would
    // get its lines late.
    std::fflush(stdout);
}

void err(const QString &text)
{
    const QByteArray utf8 = (terminalSafe(text) + QLatin1Char('\n')).toUtf8();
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
    // parse() puts the per-user data folder here when the option is absent or empty.
    QString profile;
    QStringList words;   // the command and its positional arguments
    // A flag is kept whichever command it came with; each command looks up only the ones it knows.
    QStringList options; // --json and the like, without values
    QString group;       // --group NAME
    // Empty means --wait was not given, which differs from a given 0.
    std::optional<double> waitSeconds;
    QString error; // set when the line cannot be understood
};

// Splits the arguments in one pass, so options may stand before, between or after the positional
// words. Whether the words form a valid command is decided later in runConsole().
Command parse(const QStringList &args)
{
    Command c;
    // Starts at 1 because the first argument is the program's own name.
    for (qsizetype i = 1; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // Takes the next argument as the option's value, whatever it looks like, and moves i past
        // it so the loop does not read it again as a word. With "--group web list", group becomes
        // "web" and the next round sees "list".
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
        } else if (a == QLatin1String("--json") || a == QLatin1String("--new")) {
            c.options << a;
        } else if (a.startsWith(QLatin1String("--")) && a.size() > 2) {
            // Only words with two dashes and something after them are rejected here; a lone "--"
            // or a word with a single dash counts as positional.
            c.error = QStringLiteral("unknown option %1").arg(a);
        } else {
            c.words << a;
        }
        // Stops at the first error, so a later argument cannot overwrite its message.
        if (!c.error.isEmpty())
            break;
    }
    if (c.profile.isEmpty())
        c.profile = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
    return c;
}

// One provider serves the whole process. It is built for the profile of the first call and later
// calls ignore their argument, which holds together because a run has a single profile.
security::IdentityProvider &identities(const QString &profile)
{
    static std::unique_ptr<security::IdentityProvider> provider;
    if (!provider)
        provider = std::make_unique<security::IdentityProvider>(profile);
    return *provider;
}

security::IdentityResult openIdentity(const QString &profile) { return identities(profile).obtain(); }

int runIdentity(const Command &c)
{
    const bool makeNew = c.options.contains(QLatin1String("--new"));
    // Without --new this goes through the same obtain() that pair, status and watch use, so it
    // reports the identity those commands would work with.
    const auto identity = makeNew ? identities(c.profile).createNew() : openIdentity(c.profile);
    if (!identity.ok())
        return failWith(identity.error());
    out(QString::fromStdString(identity.value()->publicKey()) + QLatin1Char('\n') + identity.value()->name() +
        QLatin1Char('\n'));
    return 0;
}

// Checks the address and the code before the identity is opened or the network used, so a typing
// mistake fails at once. The exchange itself is asynchronous and runs inside app.exec() below.
int runPair(QCoreApplication &app, const Command &c)
{
    const auto address = fleet::normalizeAddress(c.words.at(1));
    if (!address)
        return failWith(kBadAddressText);
    // A code on the command line sits in the process list for every user to read; read from
    // standard input, it does not.
    QString code;
    if (c.words.size() > 2) {
        code = c.words.at(2);
    } else {
        // The prompt appears only when a person is typing, and on standard error, so a piped code
        // gives no extra text and standard output holds just the result line.
        if (::isatty(STDIN_FILENO))
            std::fputs("Code: ", stderr);
        std::string line;
        char buffer[512];
        // At end of input fgets returns null and the line stays empty; the word count below then
        // rejects it like any other bad code. The line feed that fgets keeps is removed by
        // trimmed().
        if (std::fgets(buffer, sizeof buffer, stdin))
            line = buffer;
        code = QString::fromUtf8(line.data(), qsizetype(line.size())).trimmed();
    }
    // Counted after normalizing, so the test applies to the normalized form and not to the spacing
    // as typed.
    if (security::pairingCodeWordCount(security::normalizePairingCode(code.toStdString())) != 6)
        return failWith(kBadCodeText);
    const auto identity = openIdentity(c.profile);
    if (!identity.ok())
        return failWith(identity.error());

    // Declared before the pairing service, which holds a pointer to it, so it is destroyed after
    // the service.
    QNetworkAccessManager network;
    security::PairingService pairing(&network);
    // Starts as failure and becomes 0 only once the server is saved, so a loop that ends for
    // another reason still reports failure.
    int status = 1;
    // The callback refers to locals of this function by reference; they stay alive because the
    // function does not return until the event loop has ended.
    pairing.pair(*address, code, identity.value(), &app, [&](Result<security::PairedAgent> result) {
        if (!result.ok()) {
            err(result.error().isEmpty() ? kPairingFailedText : result.error());
            app.exit(1);
            return;
        }
        const QString agentKey = QString::fromStdString(result->agentKey);
        const QString group = c.group.trimmed();
        // The id is made from the agent's key and not from its name or address. The address stored
        // is the normalized one, not the text that was typed.
        SavedServer server{fleet::serverIdForKey(agentKey),
                           QString::fromStdString(result->hostname),
                           *address,
                           agentKey,
                           group.isEmpty() ? fleet::kDefaultGroup : group,
                           double(QDateTime::currentMSecsSinceEpoch())};
        server.tlsPin = QString::fromStdString(result->tlsPin);
        fleet::DeviceStore store(c.profile);
        const Status saved = fleet::SavedServers(store).add(server);
        // Pairing has succeeded by now, but without a saved entry the other commands would not
        // find the server, so a failed save counts as a failure of the command.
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

// The JSON form of one entry for list --json. The TLS pin saved by pair is not among its fields.
QJsonObject savedJson(const SavedServer &s)
{
    return QJsonObject{{QStringLiteral("id"), s.id},          {QStringLiteral("name"), s.name},
                       {QStringLiteral("address"), s.address}, {QStringLiteral("agentKey"), s.agentKey},
                       {QStringLiteral("group"), s.group},     {QStringLiteral("addedAt"), s.addedAt}};
}

int runList(const Command &c)
{
    fleet::DeviceStore store(c.profile);
    const auto loaded = fleet::SavedServers(store).load();
    if (!loaded.ok())
        return failWith(loaded.error());
    // A damaged list reads as empty; an empty answer with success would tell a script that no
    // server is paired.
    if (loaded.value().damaged)
        return failWith(QStringLiteral(
            "The saved server list is damaged and reads as empty; it is kept aside on the next change."));
    const auto &list = loaded.value().servers;
    // JSON carries the address as stored, while the tab-separated form below passes it through
    // displayAddress(). With no servers, JSON prints an empty array, the text form prints nothing,
    // and both succeed.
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
    // The store can work and still find no such id. That is an error too, so a script notices a
    // mistyped id.
    if (!removed.value())
        return failWith(QStringLiteral("No saved server has the id %1.").arg(c.words.at(1)));
    return 0;
}

int runRename(const Command &c)
{
    // Surrounding spaces are dropped first, so a name of spaces alone is refused as empty.
    const QString name = c.words.at(2).trimmed();
    if (name.isEmpty())
        return failWith(QStringLiteral("Give the server a name."));
    fleet::DeviceStore store(c.profile);
    fleet::SavedServers saved(store);
    // Each entry is a copy, so it can be edited freely; the change reaches the store only through
    // replace(). The function returns right after the first match.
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

// Works out the load figures that status prints. A figure that cannot be computed stays empty: the
// table shows a dash for it and the JSON leaves its key out.
Figures figuresOf(const fleet::LiveServer &live)
{
    Figures f;
    if (!live.sample)
        return f;
    f.cpu = live.sample->cpu.pct;
    // The used amount comes from the sample but the total from the host facts, so both must be
    // there. 4 GiB used of 16 GiB gives 25.0; a total of zero is never divided by.
    if (live.host && live.host->memTotalBytes > 0)
        f.mem = 100.0 * double(live.sample->mem.usedBytes) / double(live.host->memTotalBytes);
    // Keeps the fullest disk, not an average: disks at 50 % and 90 % give 90. Entries without a
    // size are skipped, which also avoids a division by zero.
    for (const auto &d : live.sample->disks) {
        if (d.totalBytes <= 0)
            continue;
        const double pct = 100.0 * double(d.usedBytes) / double(d.totalBytes);
        if (!f.disk || pct > *f.disk)
            f.disk = pct;
    }
    return f;
}

// Online with a sample, the week of history the disk forecast reads and, from an agent that keeps
// logs, the hour of log statistics the log insight reads; or an end state that no retry will leave.
bool settled(const fleet::LiveServer &live)
{
    using fleet::ConnectionState;
    const bool hasWeek = live.history && live.history->contains(std::string_view("7d"));
    // An agent with neither capability is not waited for on this point; otherwise it could never
    // settle and status would always use up its whole wait.
    const bool wantsLogStats = fleet::hasCapability(live, "logs") || fleet::hasCapability(live, "filelogs");
    const bool hasLogStats = !wantsLogStats || (live.logStats && live.logStats->contains(std::string_view("1h")));
    return (live.state == ConnectionState::Online && live.sample && hasWeek && hasLogStats) ||
           live.state == ConnectionState::Unauthorized || live.state == ConnectionState::KeyMismatch;
}

QString percent(std::optional<double> v)
{
    // One decimal place: 42.37 is shown as "42.4%".
    return v ? QString::number(*v, 'f', 1) + QLatin1Char('%') : QStringLiteral("—");
}

// The role the agent gave this device, as its last `ready` said; empty before one arrived.
QString roleText(const fleet::LiveServer &live)
{
    // Both parts must be present before a role is named; callers treat the empty text as unknown.
    if (!live.access || !live.host)
        return {};
    return live.access->viewer ? QStringLiteral("viewer") : QStringLiteral("admin");
}

// Connects, waits until every server has settled or the time is up, then prints one snapshot.
// Servers that did not settle are still listed in the state they reached, and the exit status is 0
// either way.
int runStatus(QCoreApplication &app, const Command &c)
{
    core::CoreOptions options;
    options.profileDir = c.profile;
    // Handed over as a callback that refers to the command, which lives in runConsole() and so
    // outlasts the console core.
    options.fleet.identity = [&] { return openIdentity(c.profile); };
    core::ConsoleCore console(std::move(options));
    fleet::Fleet &fleet = *console.fleet();

    const bool json = c.options.contains(QLatin1String("--json"));
    // With no saved servers there is nothing to connect or wait for, so the identity error cannot
    // arise and an empty report follows at once.
    if (fleet.size() > 0) {
        if (!fleet.connectAll())
            return failWith(fleet.identityError());
        auto allSettled = [&] {
            for (const auto &live : *fleet.all())
                if (!settled(live))
                    return false;
            return true;
        };
        // Runs after every fleet change and ends the loop as soon as the last server settles, so a
        // quick fleet does not use up the full wait.
        const auto unsubscribe = QObject::connect(&fleet, &fleet::Fleet::changed, &app, [&] {
            if (allSettled())
                app.exit(0);
        });
        const double wait = c.waitSeconds.value_or(kDefaultWaitSeconds);
        // With --wait 0 the timer fires as soon as the event loop handles it, so the report shows
        // little more than the starting state.
        QTimer::singleShot(int(wait * 1000), &app, [&] { app.exit(0); });
        // Tested directly first, because exit() has no effect before the loop runs and changes
        // made inside connectAll() came before the connection above.
        if (!allSettled())
            app.exec();
        // The handler refers to allSettled, which ends with this block, so it must not be called
        // afterwards.
        QObject::disconnect(unsubscribe);
    }

    const auto list = fleet.all();
    // The report functions receive the whole fleet next to the single server. The span is only a
    // view into this list and must not be used beyond it.
    const std::span<const fleet::LiveServer> servers(list->data(), list->size());
    // Read once, so all servers are judged against the same moment.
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
            // Inserted after the insights, so on an equal key these values replace those from
            // insightsJson().
            for (auto it = base.begin(); it != base.end(); ++it)
                o.insert(it.key(), it.value());
            if (live.detail)
                o.insert(QStringLiteral("detail"), *live.detail);
            if (const QString role = roleText(live); !role.isEmpty())
                o.insert(QStringLiteral("role"), role);
            o.insert(QStringLiteral("notEncrypted"), security::isUnencryptedAddress(live.server->address));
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
    // The columns must stay in step with the list built for each row below, twelve in both; a new
    // column has to be added in the same place in each.
    out(QStringLiteral("ID\tNAME\tGROUP\tROLE\tSTATE\tSTATUS\tHEALTH\tCPU\tMEM\tDISK\tDETAIL\tLINK\n"));
    for (const auto &live : *list) {
        const Figures f = figuresOf(live);
        const insights::ServerReport report = insights::serverReport(live, servers, now);
        const QString role = roleText(live);
        out(QStringList{live.server->id, live.server->name, live.server->group,
                        role.isEmpty() ? QStringLiteral("—") : role,
                        QString::fromLatin1(fleet::connectionStateText(live.state)),
                        insights::serverStatusText(report.status), QString::number(report.healthScore), percent(f.cpu),
                        percent(f.mem), percent(f.disk), live.detail.value_or(QString()),
                        security::isUnencryptedAddress(live.server->address) ? security::notEncryptedText() : QString()}
                .join(QLatin1Char('\t')) +
            QLatin1Char('\n'));
        // The insight lines follow directly under their server's row, so not every line of this
        // output has the table's columns.
        for (const QString &line : insights::insightsTextLines(report))
            out(line + QLatin1Char('\n'));
    }
    return 0;
}

// ---- watch --------------------------------------------------------------------------------------

// What a watcher is told about: a change of any of these prints a line. Figures and elapsed-time
// texts move all the time and are printed, not watched.
struct Watched {
    fleet::ConnectionState state = fleet::ConnectionState::Connecting;
    std::optional<QString> detail;
    insights::ServerStatus status = insights::ServerStatus::Pending;
    // Severity is part of the text, so an insight that goes from one severity to another counts as
    // a change. The comparison is by position, so a different order counts as well.
    QStringList insights; // "{severity} {id}"
    bool operator==(const Watched &) const = default;
};

// Prints a line for each server at the start, then one per change, comparing each server with what
// was last printed for it.
int runWatch(QCoreApplication &app, const Command &c)
{
    // The window's own console core, so a script sees the fleet and insights the window shows.
    core::CoreOptions options;
    options.profileDir = c.profile;
    options.fleet.identity = [&] { return openIdentity(c.profile); };
    options.fleet.systemNetworkNotices = true;
    core::ConsoleCore console(std::move(options));
    fleet::Fleet &fleet = *console.fleet();
    // Comes before the size test, so a store error is reported as itself and not as an empty
    // fleet.
    if (!fleet.storeError().isEmpty())
        return failWith(fleet.storeError());
    if (fleet.size() == 0)
        return failWith(QStringLiteral("No servers are paired yet."));
    if (!fleet.connectAll())
        return failWith(fleet.identityError());

    const bool json = c.options.contains(QLatin1String("--json"));
    const insights::InsightMap &map = console.insights();
    // Keyed by server id, not by list position, so a server keeps its remembered state if the list
    // order changes.
    QHash<QString, Watched> last;
    // Shared by the fleet's change signal and the timer. The insights are refreshed before
    // anything is read, since the loop pairs server i of the list with entry i of the map.
    const auto report = [&](bool tick) {
        if (tick)
            console.tickInsights();
        else
            console.updateInsights();
        const auto list = fleet.all();
        const int64_t now = console.clock()();
        for (std::size_t i = 0; i < list->size(); ++i) {
            const fleet::LiveServer &live = (*list)[i];
            const insights::InsightList &found = *map.at(i);
            Watched w{live.state, live.detail, insights::serverStatus(live, found), {}};
            for (const insights::Insight &in : found)
                w.insights << QString::fromLatin1(insights::severityText(in.severity)) + QLatin1Char(' ') + in.id;
            const auto before = last.constFind(live.server->id);
            // A server not yet in the table always passes, which is how the first call prints all
            // of them.
            if (before != last.cend() && *before == w)
                continue;
            last.insert(live.server->id, w);
            // The score is not part of Watched, so a change in the score alone prints nothing; the
            // line shows its value at the time of another change.
            const int score = insights::healthScore(live, insights::insightPenalty(found));
            if (json) {
                insights::ServerReport r{w.status, score, found};
                QJsonObject o = insights::insightsJson(r);
                // JSON numbers are doubles here; milliseconds since 1970 are far below 2^53, so
                // the value stays exact.
                o.insert(QStringLiteral("ts"), double(now));
                o.insert(QStringLiteral("id"), live.server->id);
                o.insert(QStringLiteral("name"), live.server->name);
                o.insert(QStringLiteral("group"), live.server->group);
                o.insert(QStringLiteral("state"), QString::fromLatin1(fleet::connectionStateText(live.state)));
                if (live.detail)
                    o.insert(QStringLiteral("detail"), *live.detail);
                // Compact form keeps each object on one line, so a reader can parse the stream
                // line by line.
                out(QString::fromUtf8(QJsonDocument(o).toJson(QJsonDocument::Compact)) + QLatin1Char('\n'));
            } else {
                QStringList shorts;
                for (const insights::Insight &in : found)
                    shorts << in.shortText;
                out(QStringList{QDateTime::fromMSecsSinceEpoch(now).toString(QStringLiteral("HH:mm:ss")),
                                live.server->id, live.server->name,
                                QString::fromLatin1(fleet::connectionStateText(live.state)),
                                insights::serverStatusText(w.status), QString::number(score),
                                shorts.join(QStringLiteral("; ")), live.detail.value_or(QString())}
                        .join(QLatin1Char('\t')) +
                    QLatin1Char('\n'));
            }
        }
    };
    QObject::connect(&fleet, &fleet::Fleet::changed, &app, [&] { report(false); });
    // Elapsed-time rules (offline for, events of the last day) move with the clock, as in the
    // window's 30 s tick.
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, &app, [&] { report(true); });
    tick.start(30'000);
    // Called once by hand so the starting state is printed without waiting for a change or the
    // first tick.
    report(false);
    // Nothing in this function ends the loop, so watch runs until the process is stopped from
    // outside.
    return app.exec();
}

// Picks the command by its name and exact number of words. The handlers index into the words
// without checking, so these counts are their precondition. A bad command line returns 2, while
// the handlers return 1 for a failure of their own.
int runConsole(QCoreApplication &app)
{
    const Command c = parse(app.arguments());
    if (!c.error.isEmpty()) {
        err(c.error);
        usage();
        return 2;
    }
    // value(0) gives an empty text when there are no words, where at(0) would be out of range; no
    // command matches it, so the usage is shown.
    const QString verb = c.words.value(0);
    const auto n = c.words.size();
    if (verb == QLatin1String("identity") && n == 1)
        return runIdentity(c);
    if (verb == QLatin1String("pair") && (n == 2 || n == 3))
        return runPair(app, c);
    if (verb == QLatin1String("list") && n == 1)
        return runList(c);
    if (verb == QLatin1String("remove") && n == 2)
        return runRemove(c);
    if (verb == QLatin1String("rename") && n == 3)
        return runRename(c);
    if (verb == QLatin1String("status") && n == 1)
        return runStatus(app, c);
    if (verb == QLatin1String("watch") && n == 1)
        return runWatch(app, c);
    usage();
    return 2;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    // Recognized only as the very first argument. It needs no profile or identity, so it skips the
    // option parsing; after --profile the word would reach runConsole(), which does not know it.
    if (args.size() >= 2 && args.at(1) == QLatin1String("validate"))
        return runValidate();
    // Must come before runConsole(), because the default data folder that parse() asks for is
    // built from the application name.
    QCoreApplication::setApplicationName(QStringLiteral("pulseharbor"));
    return runConsole(app);
}
