/*
 * Turns the latest server inputs into the maps and lists the view displays, and keeps the inline
 * log viewers opened from them. Each update stores the inputs and feeds the open viewers, but
 * rebuilds the lists only when a compared input or the clock tick has changed. A rebuild yields
 * either one message or the site cards, backup rows and software groups, and in the same pass
 * collects which log each viewer key reads. Toggling a viewer looks its key up in that table, so
 * the key strings made in appBlocks and in rebuild must stay identical.
 */
#include "views/server/AppsViewModel.h"

#include "fleet/Format.h"
#include "insights/Derivations.h"
#include "views/ConsoleRoot.h"
#include "views/LogsPresetSlot.h"
#include "views/server/LogText.h"
#include "views/server/ServerViewModel.h"
#include "views/server/TabText.h"

#include <QDesktopServices>
#include <QLocale>
#include <QUrl>

namespace ph::views {

namespace {

// Step at which relative times such as "Read … ago" are refreshed when nothing else changed.
constexpr int64_t kTickMs = 30'000;
const QString kDot = QStringLiteral(" \u00b7 ");

// Agent text meant for display goes through here with a length cap. Keys, paths to read and source
// names stay raw, because they are compared with or handed to other code.
QString text(const std::string &s, qsizetype cap = 500) { return cleanLogText(s, cap); }

QVariantMap row(const QString &label, const QString &value, double fill = -1)
{
    return {{QStringLiteral("label"), label},
            {QStringLiteral("value"), value},
            {QStringLiteral("fill"), fill},
            {QStringLiteral("warn"), fill >= 0.9}};
}

// Capped at full, so 120 of 100 gives 1.0. A whole of zero gives -1, which avoids the division and
// leaves the row without a bar.
double fillOf(double part, double whole) { return whole > 0 ? std::min(1.0, part / whole) : -1; }

QString count(int64_t n) { return QString::number(n); }

// The snippet gets a larger cap than the sentence. Without a snippet the entry is an empty string,
// so the key is present either way.
QVariantMap hint(const protocol::SetupHint &h)
{
    return {{QStringLiteral("text"), text(h.text, 2000)},
            {QStringLiteral("snippet"), h.snippet ? text(*h.snippet, 4000) : QString()}};
}

// The locale is fixed, so 1234567 reads "1,234,567" whatever the system's language.
QString grouped(int64_t n) { return QLocale(QLocale::English, QLocale::UnitedStates).toString(qlonglong(n)); }

} // namespace

AppsViewModel::AppsViewModel(ServerViewModel *frame) : TabViewModel(frame) {}

QVariantMap AppsViewModel::texts()
{
    return {{QStringLiteral("backups"), QStringLiteral("Backups")},
            {QStringLiteral("software"), QStringLiteral("Software")},
            {QStringLiteral("version"), QStringLiteral("Version")},
            {QStringLiteral("ports"), QStringLiteral("Ports")},
            {QStringLiteral("memory"), QStringLiteral("Memory")},
            {QStringLiteral("openInLogs"), QStringLiteral("Open in Logs")},
            {QStringLiteral("view"), QStringLiteral("View")},
            {QStringLiteral("hide"), QStringLiteral("Hide")},
            {QStringLiteral("copy"), QStringLiteral("Copy")},
            {QStringLiteral("notRunning"), QStringLiteral("not running")}};
}

// ---- pure parts ---------------------------------------------------------------------------------

int AppsViewModel::groupOf(const std::string &category)
{
    // The number is both the display order and the index into groupRows in rebuild, so results
    // must stay within 0 to 3. An unknown category falls to 3 and is still shown.
    if (category == "site")
        return 0;
    if (category == "web")
        return 1;
    if (category == "database" || category == "cache" || category == "queue" || category == "search")
        return 2;
    return 3;
}

// Must follow the numbering of groupOf; rebuild asks for titles 1 to 3 only, as sites become cards
// instead.
QString AppsViewModel::groupTitle(int group)
{
    switch (group) {
    case 0: return QStringLiteral("Sites and apps");
    case 1: return QStringLiteral("Web servers");
    case 2: return QStringLiteral("Databases, caches and queues");
    default: return QStringLiteral("Runtimes and other software");
    }
}

QString AppsViewModel::rateText(std::optional<double> perSecond)
{
    if (!perSecond)
        return fleet::kMissingValue;
    // Small rates keep one decimal so that slow traffic doesn't read as zero: 0.4 gives "0.4/s".
    // The test is on the unrounded value, so 9.96 gives "10.0/s".
    if (*perSecond < 10)
        return QString::number(*perSecond, 'f', 1) + QStringLiteral("/s");
    return fleet::formatCount(*perSecond) + QStringLiteral("/s");
}

QString AppsViewModel::percentText(std::optional<double> pct)
{
    return pct ? QString::number(*pct, 'f', 1) + QLatin1Char('%') : fleet::kMissingValue;
}

QString AppsViewModel::lagText(std::optional<double> seconds)
{
    // Here a missing lag is a statement about the replica, not an unknown figure, so it gets words
    // instead of the missing-value sign.
    return seconds ? fleet::formatDuration(*seconds) + QStringLiteral(" behind") : QStringLiteral("not replicating");
}

// Uses the first block present, in the order nginx, Redis, PostgreSQL, MySQL, and returns an empty
// list when none is. PHP-FPM has no branch here because statsBlock lists its pools separately.
QVariantList AppsViewModel::statRows(const protocol::AppStats &s)
{
    QVariantList out;
    if (s.nginx) {
        const protocol::NginxStats &n = *s.nginx;
        out << row(QStringLiteral("Connections"), count(n.active))
            << row(QStringLiteral("Reading \u00b7 writing \u00b7 waiting"),
                   QStringLiteral("%1 \u00b7 %2 \u00b7 %3").arg(n.reading).arg(n.writing).arg(n.waiting))
            << row(QStringLiteral("Requests"), rateText(n.requestsPerSec));
    } else if (s.redis) {
        const protocol::RedisStats &r = *s.redis;
        const QString used = fleet::formatBytes(double(r.usedMemoryBytes));
        // Redis uses a maximum of 0 for unlimited, so zero and an absent maximum both lead to "no
        // limit" and a row without a bar.
        if (r.maxMemoryBytes && *r.maxMemoryBytes != 0)
            out << row(QStringLiteral("Memory"),
                       QStringLiteral("%1 / %2").arg(used, fleet::formatBytes(double(*r.maxMemoryBytes))),
                       fillOf(double(r.usedMemoryBytes), double(*r.maxMemoryBytes)));
        else
            out << row(QStringLiteral("Memory"), used + QStringLiteral(", no limit"));
        out << row(QStringLiteral("Clients"), count(r.clients))
            << row(QStringLiteral("Commands"), rateText(r.opsPerSec))
            << row(QStringLiteral("Hit rate"), percentText(r.hitRatePct))
            << row(QStringLiteral("Evicted in 1 h"), fleet::formatCount(double(r.evicted1h)))
            << row(QStringLiteral("Keys"), fleet::formatCount(double(r.keys)))
            << row(QStringLiteral("Role"),
                   r.role == "replica" ? QStringLiteral("replica, ") + lagText(r.lagSeconds) : text(r.role, 80));
    } else if (s.postgres) {
        const protocol::PostgresStats &p = *s.postgres;
        // The bar compares open connections with the configured maximum, so it warns at 90 of 100.
        out << row(QStringLiteral("Connections"), QStringLiteral("%1 / %2").arg(p.connections).arg(p.maxConnections),
                   fillOf(double(p.connections), double(p.maxConnections)))
            << row(QStringLiteral("Active \u00b7 idle in transaction"),
                   QStringLiteral("%1 \u00b7 %2").arg(p.active).arg(p.idleInTransaction))
            << row(QStringLiteral("Transactions"), rateText(p.txPerSec))
            << row(QStringLiteral("Cache hit ratio"), percentText(p.cacheHitPct))
            << row(QStringLiteral("Deadlocks in 1 h"), count(p.deadlocks1h))
            << row(QStringLiteral("Longest query"),
                   p.longestQuerySeconds >= 1 ? fleet::formatDuration(p.longestQuerySeconds) : fleet::kMissingValue);
        // An absent replica flag counts as a primary, which gets no replica row. A replica with no
        // known lag does get one, reading "not replicating".
        if (p.replica.value_or(false))
            out << row(QStringLiteral("Replica"), lagText(p.lagSeconds));
    } else if (s.mysql) {
        const protocol::MysqlStats &m = *s.mysql;
        out << row(QStringLiteral("Connections"), QStringLiteral("%1 / %2").arg(m.threads).arg(m.maxConnections),
                   fillOf(double(m.threads), double(m.maxConnections)))
            << row(QStringLiteral("Queries"), rateText(m.queriesPerSec))
            << row(QStringLiteral("Slow queries in 1 h"), count(m.slowQueries1h))
            << row(QStringLiteral("Buffer pool hit ratio"), percentText(m.bufferPoolHitPct));
        if (m.replica.value_or(false))
            out << row(QStringLiteral("Replica"), lagText(m.lagSeconds));
    }
    return out;
}

QVariantList AppsViewModel::poolRows(const protocol::PhpFpmPool &p)
{
    // The bar is active workers over the pool's total: 9 active of 10 gives 0.9 and already warns.
    return {row(QStringLiteral("Active \u00b7 idle"), QStringLiteral("%1 \u00b7 %2").arg(p.active).arg(p.idle),
                fillOf(double(p.active), double(p.total))),
            row(QStringLiteral("Listen queue"), count(p.listenQueue)),
            row(QStringLiteral("Max children reached in 1 h"), count(p.maxChildrenReached1h)),
            row(QStringLiteral("Slow requests in 1 h"), count(p.slowRequests1h))};
}

QString AppsViewModel::requestsText(const protocol::AppLogFile &log, int64_t now)
{
    // No request count means the log has no request figures at all, so the line is left empty
    // instead of showing zero requests.
    if (!log.requests)
        return {};
    const int64_t errors = log.errors24h.value_or(0);
    // Guards the division for a log with zero requests. For example, 3 errors in 1,000 requests
    // give 0.3.
    const double share = *log.requests > 0 ? double(errors) / double(*log.requests) * 100 : 0;
    // With errors the share keeps one decimal, and without any it is a plain "0%". A tiny share
    // therefore shows as "0.0%", which still differs from no errors.
    return QStringLiteral("%1 requests %2 \u00b7 %3% 5xx")
        .arg(grouped(*log.requests), insights::sinceText(log, now),
             errors > 0 ? QString::number(share, 'f', 1) : QString::number(share, 'f', 0));
}

// ---- building the lists -------------------------------------------------------------------------

QVariantList AppsViewModel::notesOf(const protocol::AppInfo &app) const
{
    // Levels other than "crit" and "warn" become muted, secondary notes, so an unfamiliar level is
    // shown quietly and not dropped.
    QVariantList out;
    if (app.notes)
        for (const protocol::AppNote &n : *app.notes)
            out << QVariantMap{{QStringLiteral("tone"), n.level == "crit"   ? tone::critical
                                                        : n.level == "warn" ? tone::warning
                                                                            : tone::muted},
                               {QStringLiteral("secondary"), n.level != "crit" && n.level != "warn"},
                               {QStringLiteral("text"), text(n.text, 2000)}};
    return out;
}

// Reads the clock from m_in, so it may run only after the first update; rebuild is its caller.
QVariantMap AppsViewModel::statsBlock(const protocol::AppStats &s) const
{
    QVariantMap b;
    b.insert(QStringLiteral("tip"), QStringLiteral("Read %1").arg(fleet::formatAgo(s.ts, m_in->now)));
    b.insert(QStringLiteral("rows"), statRows(s));
    // Only PostgreSQL fills this list. For other software the joined text is empty.
    QStringList dbs;
    if (s.postgres && s.postgres->databases)
        for (const protocol::PostgresDatabase &d : *s.postgres->databases)
            dbs << text(d.name, 120) + QLatin1Char(' ') + fleet::formatBytes(double(d.sizeBytes));
    b.insert(QStringLiteral("databases"), dbs.join(kDot));
    QVariantList pools;
    if (s.phpFpm)
        for (const protocol::PhpFpmPool &p : *s.phpFpm) {
            QVariantMap pool{{QStringLiteral("name"), QStringLiteral("pool ") + text(p.name, 120)}};
            // One of three outcomes per pool: setup instructions win over an error, and figures
            // appear only when neither is present. The rows of a pool that couldn't be read are
            // thus never shown.
            if (p.setup)
                pool.insert(QStringLiteral("hint"), hint(*p.setup));
            else if (p.error)
                pool.insert(QStringLiteral("error"), text(*p.error, 1000));
            else
                pool.insert(QStringLiteral("rows"), poolRows(p));
            pools << pool;
        }
    b.insert(QStringLiteral("pools"), pools);
    // Independent of the error below: a block can carry both a setup hint and an error. The hint
    // key exists only when there is something to set up.
    if (s.setup)
        b.insert(QStringLiteral("hint"), hint(*s.setup));
    b.insert(QStringLiteral("error"),
             s.error ? QStringLiteral("Can\u2019t read its stats: ") + text(*s.error, 1000) : QString());
    return b;
}

// The notes, log files, journal and container of one application, as both kinds of block show
// them; `key` names its viewers.
QVariantMap AppsViewModel::appBlocks(const protocol::AppInfo &app, const QString &key) const
{
    const fleet::LiveServer &live = m_in->live;
    const int64_t now = m_in->now;
    QVariantMap out;
    out.insert(QStringLiteral("notes"), notesOf(app));

    QVariantList logs;
    if (app.logs)
        for (const protocol::AppLogFile &f : *app.logs) {
            QVariantMap b;
            // This cleaned, capped path is for display. Lookups below use the raw f.path, since
            // two long paths could look alike once cut.
            const QString path = text(f.path, 1000);
            b.insert(QStringLiteral("path"), path);
            const int64_t errors = f.errors24h.value_or(0);
            b.insert(QStringLiteral("errorsBadge"),
                     errors > 0 ? QStringLiteral("%1 %2").arg(errors).arg(insights::sinceText(f, now)) : QString());
            // A modification time of 0 marks a file that was never written, which would otherwise
            // read as an age counted from 1970.
            b.insert(QStringLiteral("sizeLine"),
                     fleet::formatBytes(double(f.sizeBytes)) + kDot +
                         (f.modified == 0 ? QStringLiteral("never written") : fleet::formatAgo(f.modified, now)));
            QString source;
            // Finds the log source that already includes this file, so the row can lead to it. The
            // first source with an exactly equal path wins, and an unreadable file gets none.
            if (f.readable && live.fileLogs)
                for (const protocol::FileLogSource &s : live.fileLogs->sources)
                    for (const protocol::FileLogFile &x : s.files)
                        if (source.isEmpty() && x.path == f.path)
                            source = QString::fromStdString(s.name);
            b.insert(QStringLiteral("logsSource"), source);
            const QString viewKey = key + QStringLiteral("|file|") + QString::fromStdString(f.path);
            // An empty viewKey tells the view that there is nothing to open. Both the file's
            // readability and the agent's capability are needed.
            const bool viewable = f.readable && hasCapability(live, "applog");
            b.insert(QStringLiteral("viewKey"), viewable ? viewKey : QString());
            // The label is computed from the viewers open at this moment, which is why
            // toggleViewer has to rebuild after every change.
            b.insert(QStringLiteral("viewText"),
                     m_viewers.count(viewKey) ? QStringLiteral("Hide") : QStringLiteral("View"));
            b.insert(QStringLiteral("requests"), requestsText(f, now));
            QString unreadable;
            if (!f.readable) {
                unreadable = QStringLiteral("The agent can't read it.");
                // Reinstalling is suggested only for paths under /var/log/, the one place the
                // installer's permission covers according to the text.
                if (f.path.starts_with("/var/log/"))
                    unreadable +=
                        QStringLiteral(" Run the installer again: it lets the agent read logs under /var/log.");
            }
            b.insert(QStringLiteral("unreadable"), unreadable);
            QString lastError;
            if (f.lastError) {
                lastError = text(*f.lastError, 1000);
                // The age is put in front only when the agent sent a time; otherwise the error
                // text stands alone.
                if (f.lastErrorTs)
                    lastError = fleet::formatAgo(*f.lastErrorTs, now) + kDot + lastError;
            }
            b.insert(QStringLiteral("lastError"), lastError);
            logs << b;
        }
    out.insert(QStringLiteral("logs"), logs);

    QVariantMap journal;
    if (hasCapability(live, "logs")) {
        // Reading by unit needs its own capability besides "logs". Without it the unit is treated
        // as absent and the block falls back to the application's log source.
        const QString unit =
            app.unit && hasCapability(live, "logs.units") ? QString::fromStdString(*app.unit) : QString();
        const QString source = app.logSource ? QString::fromStdString(*app.logSource) : QString();
        if (!unit.isEmpty() || !source.isEmpty()) {
            const QString viewKey = key + QStringLiteral("|unit");
            // The unit names the block when usable, otherwise the source does. Only the unit can
            // be viewed inline, so a block with just a source has an empty viewKey but can still
            // lead to the logs tab.
            journal = {{QStringLiteral("text"),
                        !unit.isEmpty() ? QStringLiteral("Journal of ") + text(*app.unit, 200)
                                        : QStringLiteral("Journal lines from ") + text(*app.logSource, 200)},
                       {QStringLiteral("logsSource"), source},
                       {QStringLiteral("viewKey"), unit.isEmpty() ? QString() : viewKey},
                       {QStringLiteral("viewText"),
                        m_viewers.count(viewKey) ? QStringLiteral("Hide") : QStringLiteral("View")}};
        }
    }
    out.insert(QStringLiteral("journal"), journal);

    QVariantMap container;
    if (app.container && live.containers) {
        const auto &list = live.containers->containers;
        // The container is offered only while the server's current container list holds that exact
        // name, so an application that still refers to a removed container shows no block.
        if (std::any_of(list.begin(), list.end(),
                        [&](const protocol::ContainerInfo &c) { return c.name == *app.container; })) {
            const QString viewKey = key + QStringLiteral("|container");
            container = {{QStringLiteral("text"), QStringLiteral("Runs in container ") + text(*app.container, 200)},
                         {QStringLiteral("viewKey"), viewKey},
                         {QStringLiteral("viewText"),
                          m_viewers.count(viewKey) ? QStringLiteral("Hide") : QStringLiteral("View")}};
        }
    }
    out.insert(QStringLiteral("container"), container);
    return out;
}

void AppsViewModel::update(const ServerInputs &in)
{
    // Stored before the early return below, so a viewer opened later starts from the newest inputs
    // even if the lists weren't rebuilt.
    m_in = in;
    // Open viewers get every update, including those that leave the lists unchanged.
    for (auto &entry : m_viewers)
        entry.second->update(in.live);
    // The time is divided down to a tick number, so it alone forces a rebuild at most once per 30
    // seconds: 59,999 gives 1 and 60,000 gives 2. Connection state is reduced to online or not, so
    // moves between offline states don't rebuild.
    const Inputs seen{in.live.apps,       in.live.appStats, in.live.fileLogs,
                      in.live.containers, in.live.host,     in.live.state == fleet::ConnectionState::Online,
                      in.narrow,          in.now / kTickMs};
    // m_built lets the first update through even if its inputs equal a default m_seen.
    if (m_built && seen == m_seen)
        return;
    m_seen = seen;
    m_built = true;
    rebuild();
}

// Starts from empty lists each time, so whichever branch runs, nothing from the previous server
// state remains. Needs m_in to be set.
void AppsViewModel::rebuild()
{
    const fleet::LiveServer &live = m_in->live;
    const int64_t now = m_in->now;
    m_narrow = m_in->narrow;
    m_message.clear();
    m_sites.clear();
    m_backups.clear();
    m_groups.clear();
    const QString server = live.server ? live.server->name : QString();
    // Collected afresh from this report. When a message is shown instead of apps it stays empty,
    // and the loop at the end then closes every open viewer.
    std::map<QString, std::pair<InlineLogViewer::Kind, QString>> targets;

    // Asks for an agent update only once host information has arrived. Before that the capability
    // is unknown, and the next branch gives a waiting text instead.
    if (live.host && !hasCapability(live, "apps")) {
        m_message = QStringLiteral("Update the agent to see the apps on this server. %1 runs agent %2.")
                        .arg(server, text(live.host->agentVersion, 40));
    } else if (!live.apps) {
        m_message = live.state == fleet::ConnectionState::Online ? QStringLiteral("Looking for apps\u2026")
                                                                 : QStringLiteral("No app data from this server yet.");
    } else if (live.apps->list.empty()) {
        m_message = QStringLiteral("No apps found. The agent looks at running programs, nginx, Apache and Caddy sites, "
                                   "installed packages and projects in /var/www, /srv, /opt and home directories.");
    } else {
        // Without the capability no stats are looked up, even if some are present. The lambda
        // returns a pointer into m_in, valid for this pass because m_in isn't replaced during it.
        const bool withStats = hasCapability(live, "appstats");
        auto statsFor = [&](const std::string &id) -> const protocol::AppStats * {
            if (withStats && live.appStats)
                for (const protocol::AppStats &s : live.appStats->stats)
                    if (s.id == id)
                        return &s;
            return nullptr;
        };
        std::array<QVariantList, 4> groupRows;
        UniqueKeys keys;
        for (const protocol::AppInfo &app : live.apps->list) {
            // This one key goes into the blocks, the targets and the row, so the viewer keys built
            // from it agree. Using the raw id in any of them would break the match.
            const QString key = keys.take(QString::fromStdString(app.id));
            const QVariantMap blocks = appBlocks(app, key);
            // What the viewers of this application read.
            if (app.logs)
                for (const protocol::AppLogFile &f : *app.logs)
                    targets[key + QStringLiteral("|file|") + QString::fromStdString(f.path)] = {
                        InlineLogViewer::Kind::File, QString::fromStdString(f.path)};
            // Registered whatever the capabilities are. Whether a viewer is offered is decided in
            // appBlocks, which leaves its viewKey empty or omits the block.
            if (app.unit)
                targets[key + QStringLiteral("|unit")] = {InlineLogViewer::Kind::Unit,
                                                          QString::fromStdString(*app.unit)};
            if (app.container)
                targets[key + QStringLiteral("|container")] = {InlineLogViewer::Kind::Container,
                                                               QString::fromStdString(*app.container)};
            const QString name = text(app.name, 200);
            QStringList domains;
            if (app.domains)
                for (const std::string &d : *app.domains)
                    domains << text(d, 253);
            QStringList ports;
            if (app.ports)
                for (int64_t p : *app.ports)
                    ports << QString::number(p);

            if (app.category == "site") {
                QVariantMap card = blocks;
                card.insert(QStringLiteral("key"), key);
                card.insert(QStringLiteral("name"), name);
                card.insert(QStringLiteral("running"), app.running);
                card.insert(QStringLiteral("badge"),
                            app.version ? text(app.product, 120) + QLatin1Char(' ') + text(*app.version, 80)
                                        : text(app.product, 120));
                const int64_t errors = insights::appLogErrors(app);
                card.insert(QStringLiteral("errorsBadge"),
                            errors > 0 ? QStringLiteral("%1 recent errors").arg(errors) : QString());
                QVariantList doms;
                if (app.domains)
                    for (const std::string &d : *app.domains) {
                        // The link keeps the agent's raw domain while the label is cleaned. The
                        // raw text is tested by isOpenableAddress before openAddress opens it.
                        QVariantMap dm{{QStringLiteral("domain"), text(d, 253)},
                                       {QStringLiteral("url"), QStringLiteral("https://") + QString::fromStdString(d)}};
                        // The first check for the domain is used if several exist. Without one,
                        // only `checked` is set, to false, and the remaining check entries are
                        // left out.
                        const protocol::SiteCheck *check = nullptr;
                        if (app.checks)
                            for (const protocol::SiteCheck &c : *app.checks)
                                if (!check && c.domain == d)
                                    check = &c;
                        dm.insert(QStringLiteral("checked"), check != nullptr);
                        if (check) {
                            dm.insert(QStringLiteral("ok"), check->ok);
                            const QString status =
                                check->status ? QString::number(*check->status) : fleet::kMissingValue;
                            // A passing check shows status and time, such as "200 · 35 ms". A
                            // failing one prefers its error text and otherwise gives the status,
                            // such as "HTTP 502".
                            dm.insert(QStringLiteral("checkText"),
                                      check->ok      ? QStringLiteral("%1 \u00b7 %2 ms").arg(status).arg(check->ms)
                                      : check->error ? text(*check->error, 300)
                                                     : QStringLiteral("HTTP ") + status);
                            dm.insert(QStringLiteral("checkTip"), QStringLiteral("Checked %1 from the server itself")
                                                                      .arg(fleet::formatAgo(check->ts, now)));
                        }
                        doms << dm;
                    }
                card.insert(QStringLiteral("domains"), doms);
                card.insert(QStringLiteral("path"), app.path ? text(*app.path, 1000) : QString());
                // Holds just the facts the agent reported, so an absent one leaves no gap or stray
                // separator.
                QStringList facts;
                if (app.release)
                    facts << QStringLiteral("release ") + text(*app.release, 120);
                if (app.servedBy)
                    facts << QStringLiteral("served by ") + text(*app.servedBy, 120);
                if (!ports.isEmpty())
                    facts << QStringLiteral("port ") + ports.join(QStringLiteral(", "));
                if (app.processes)
                    facts << (*app.processes == 1 ? QStringLiteral("1 process")
                                                  : QStringLiteral("%1 processes").arg(*app.processes));
                if (app.memoryBytes)
                    facts << fleet::formatBytes(double(*app.memoryBytes));
                if (app.unit)
                    facts << text(*app.unit, 200);
                if (!app.running)
                    facts << QStringLiteral("not running");
                card.insert(QStringLiteral("facts"), facts.join(kDot));
                m_sites << card;
            }
            // Tested apart from the category, so a site whose kind is "backup" gets both a card
            // and a backup row.
            if (app.kind == "backup") {
                QString dotTone = tone::good;
                if (app.notes) {
                    // The worst note decides the dot: one "crit" outweighs any number of "warn"
                    // notes. With no notes, or only milder ones, it stays good.
                    if (std::any_of(app.notes->begin(), app.notes->end(), [](auto &n) { return n.level == "crit"; }))
                        dotTone = tone::critical;
                    else if (std::any_of(app.notes->begin(), app.notes->end(),
                                         [](auto &n) { return n.level == "warn"; }))
                        dotTone = tone::warning;
                }
                QStringList line;
                // The product name "Backup job" is left out of the line. The unit is preferred to
                // the path, so at most one of the two appears.
                if (app.product != "Backup job")
                    line << text(app.product, 120);
                if (app.version)
                    line << text(*app.version, 80);
                if (app.unit)
                    line << text(*app.unit, 200);
                else if (app.path)
                    line << text(*app.path, 1000);
                m_backups << QVariantMap{{QStringLiteral("key"), key},
                                         {QStringLiteral("name"), name},
                                         {QStringLiteral("tone"), dotTone},
                                         {QStringLiteral("line"), line.join(kDot)},
                                         {QStringLiteral("notes"), blocks.value(QStringLiteral("notes"))}};
                continue;
            }
            // Sites already have their card. Leaving here keeps groupRows[0] empty, which is why
            // the loop below starts at 1.
            if (app.category == "site")
                continue;
            QVariantMap r = blocks;
            r.insert(QStringLiteral("key"), key);
            r.insert(QStringLiteral("name"), name);
            r.insert(QStringLiteral("running"), app.running);
            r.insert(QStringLiteral("domains"), domains.join(QStringLiteral(", ")));
            const protocol::AppStats *stats = statsFor(app.id);
            // Software without stats gets an empty map, so the key is there for each row.
            r.insert(QStringLiteral("stats"), stats ? statsBlock(*stats) : QVariantMap());
            r.insert(QStringLiteral("version"), app.version ? text(*app.version, 80) : fleet::kMissingValue);
            r.insert(QStringLiteral("ports"),
                     ports.isEmpty() ? fleet::kMissingValue : ports.join(QStringLiteral(", ")));
            r.insert(QStringLiteral("memory"),
                     app.memoryBytes ? fleet::formatBytes(double(*app.memoryBytes)) : fleet::kMissingValue);
            groupRows[std::size_t(groupOf(app.category))] << r;
        }
        // Groups come out in groupOf's order, and one without rows gets no heading.
        for (int g = 1; g < 4; ++g)
            if (!groupRows[std::size_t(g)].isEmpty())
                m_groups << QVariantMap{{QStringLiteral("title"), groupTitle(g)},
                                        {QStringLiteral("rows"), groupRows[std::size_t(g)]}};
    }

    // Viewers whose source went away close.
    bool closed = false;
    for (auto it = m_viewers.begin(); it != m_viewers.end();) {
        const auto t = targets.find(it->first);
        // A key can survive while its target changes, for instance when an application's unit is
        // renamed but "|unit" stays. Closing the viewer then avoids showing the old unit's lines
        // under the new name.
        if (t == targets.end() || t->second.second != it->second->target()) {
            // Deletion waits for the event loop, so a view still holding the pointer isn't left
            // with a dead object in the middle of this call.
            it->second->deleteLater();
            it = m_viewers.erase(it);
            closed = true;
        } else {
            ++it;
        }
    }
    // Moved only after the loop above has finished reading it. From here on toggleViewer accepts
    // the new keys.
    m_targets = std::move(targets);
    Q_EMIT changed();
    if (closed)
        Q_EMIT viewersChanged();
}

// ---- viewers ------------------------------------------------------------------------------------

QStringList AppsViewModel::openViewers() const
{
    QStringList out;
    for (const auto &entry : m_viewers)
        out << entry.first;
    return out;
}

InlineLogViewer *AppsViewModel::viewer(const QString &key) const
{
    // Returns null for a key that isn't open, so callers must expect it after viewersChanged.
    const auto it = m_viewers.find(key);
    return it == m_viewers.end() ? nullptr : it->second;
}

void AppsViewModel::toggleViewer(const QString &key)
{
    // Before the first update there are no inputs to hand to a new viewer or to rebuild from.
    if (!m_in)
        return;
    // An open viewer closes without consulting m_targets; only opening needs a known target.
    if (const auto it = m_viewers.find(key); it != m_viewers.end()) {
        it->second->deleteLater();
        m_viewers.erase(it);
    } else {
        const auto t = m_targets.find(key);
        // A key from an outdated row may no longer exist, and is then ignored without any signal.
        if (t == m_targets.end())
            return;
        // One file of an application at a time.
        const qsizetype bar = key.indexOf(QStringLiteral("|file|"));
        // Closes the application's other file viewer by prefix: opening "web|file|b" removes
        // "web|file|a". Unit and container keys don't match the prefix, so those viewers stay open
        // beside it.
        if (bar >= 0) {
            const QString prefix = key.left(bar) + QStringLiteral("|file|");
            for (auto open = m_viewers.begin(); open != m_viewers.end();) {
                if (open->first.startsWith(prefix)) {
                    open->second->deleteLater();
                    open = m_viewers.erase(open);
                } else {
                    ++open;
                }
            }
        }
        auto *v = new InlineLogViewer(frame(), t->second.first, t->second.second, this);
        m_viewers[key] = v;
        // Fed at once from the stored inputs, since the next update may be some time away.
        v->update(m_in->live);
    }
    // Renews the View and Hide labels. The viewer just added survives the closing loop because its
    // target is taken from the same inputs.
    rebuild();
    Q_EMIT viewersChanged();
}

bool AppsViewModel::isOpenableAddress(const QString &address)
{
    // Strict parsing rejects malformed text instead of repairing it. A domain with "/login"
    // appended is refused for its path, while a port passes.
    const QUrl url(address, QUrl::StrictMode);
    // A domain is a host (and perhaps a port): agent text that smuggles in a login, a path or a
    // query is not one.
    return url.isValid() && url.scheme() == QLatin1String("https") && !url.host().isEmpty() &&
           url.userInfo().isEmpty() && (url.path().isEmpty() || url.path() == QLatin1String("/")) && !url.hasQuery() &&
           !url.hasFragment();
}

void AppsViewModel::openAddress(const QString &address)
{
    // Parsed again in the same strict mode, so the address that opens is the one that was tested.
    if (isOpenableAddress(address))
        QDesktopServices::openUrl(QUrl(address, QUrl::StrictMode));
}

void AppsViewModel::openInLogs(const QString &source)
{
    if (source.isEmpty())
        return;
    // The source is posted before the tab changes, so it is waiting when the logs tab is shown.
    // Without a root the tab still changes, just with no source chosen.
    if (ConsoleRoot *root = frame()->root())
        root->logsPreset()->postSource(source);
    frame()->changeTab(QStringLiteral("logs"));
}

} // namespace ph::views
