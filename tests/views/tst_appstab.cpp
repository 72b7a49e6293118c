// The applications tab as a view model over hand-made live values: groups, site cards, backups,
// runtime statistics, log file blocks with their links, journal and container lines, and the
// inline viewers it opens.

#include "ManualTimers.h"
#include "ServerTestData.h"
#include "fleet/DeviceStore.h"
#include "fleet/Fleet.h"
#include "views/server/AppsViewModel.h"
#include "views/server/ServerViewModel.h"

#include <QTemporaryDir>
#include <QTest>

using namespace ph;
using namespace ph::views;
using namespace servertest;

namespace {

// Fixed time in milliseconds, shared by the manual timers and the test data, so that no result
// depends on the real clock.
constexpr int64_t kNow = 1'797'415'200'000;

// The id doubles as name and product. A test that needs a different product, as the backup job
// does, must set it afterwards.
protocol::AppInfo app(const std::string &id, const std::string &category, const std::string &kind = "systemd")
{
    protocol::AppInfo a;
    a.id = id;
    a.name = id;
    a.category = category;
    a.kind = kind;
    a.product = id;
    a.running = true;
    return a;
}

// Writes the host and the application list straight into the live value, without going through
// agent messages. The capabilities matter as much as the list: without "apps" the tab asks for an
// agent update instead of showing applications.
fleet::LiveServer liveWith(std::vector<protocol::AppInfo> apps,
                           std::vector<std::string> caps = {"apps", "appstats", "applog", "logs", "logs.units"})
{
    fleet::LiveServer live =
        fleet::withLinkState(fleet::LiveServer::create(savedServer()), fleet::ConnectionState::Online);
    auto host = std::make_shared<protocol::HostInfo>();
    host->agentVersion = "0.2.0";
    host->capabilities = std::move(caps);
    live.host = host;
    auto state = std::make_shared<fleet::AppsState>();
    state->list = std::move(apps);
    state->ts = kNow;
    live.apps = state;
    return live;
}

// A complete console around one temporary directory. The order of the members matters: the fleet
// and the view keep pointers to members declared above them, and since C++ destroys members in
// reverse order, the view goes first and the directory last.
struct Bed {
    QTemporaryDir dir;
    fleet::DeviceStore store{dir.path()};
    ManualTimers timers{kNow};
    fleet::Fleet fleet{store, [this] {
                           fleet::Fleet::Options o;
                           o.timers = &timers;
                           return o;
                       }()};
    ServerViewModel view{[this] {
        ServerViewModel::Options o;
        o.timers = &timers;
        o.fleet = &fleet;
        return o;
    }()};
    // Chooses the apps tab by route, then hands it the server. The cast gives null if the current
    // tab is of another type, so a wrong route shows up here as a null pointer.
    AppsViewModel *open(const fleet::LiveServer &live)
    {
        view.setRoute(live.server->id, QStringLiteral("apps"));
        view.setServer(live, std::make_shared<const insights::InsightList>());
        return qobject_cast<AppsViewModel *>(view.tab());
    }
};

QStringList groupTitles(const AppsViewModel &m)
{
    QStringList out;
    for (const QVariant &g : m.groups())
        out << g.toMap().value(QStringLiteral("title")).toString();
    return out;
}

} // namespace

class TestAppsTab : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Three states that all have nothing to list need different texts: no list received yet, an
    // agent that can't send one, and a list that arrived empty. Each uses its own Bed, so no state
    // carries over from the one before.
    void waitingTexts()
    {
        Bed bed;
        fleet::LiveServer live = liveWith({});
        // A missing list is not the same as an empty one: this is the state before the agent's
        // first report.
        live.apps.reset();
        QCOMPARE(bed.open(live)->message(), QStringLiteral("Looking for apps\u2026"));
        Bed old;
        QCOMPARE(old.open(liveWith({}, {"logs"}))->message(),
                 QStringLiteral("Update the agent to see the apps on this server. db-01 runs agent 0.2.0."));
        Bed empty;
        QVERIFY(empty.open(liveWith({}))->message().startsWith(QStringLiteral("No apps found.")));
    }

    // Sites as cards, backups in their card (a backup site in both), the rest in group tables in
    // display order, empty groups left out.
    void grouping()
    {
        protocol::AppInfo site = app("shop", "site");
        // The category makes it a site and the kind makes it a backup, so it is counted in both
        // cards: shop and nightly are the two sites, nightly and restic the two backups.
        protocol::AppInfo backupSite = app("nightly", "site", "backup");
        protocol::AppInfo backup = app("restic", "other", "backup");
        backup.product = "Backup job";
        backup.unit = "restic.timer";
        // The "warn" note is what gives the backup its warning tone below.
        backup.notes = std::vector<protocol::AppNote>{{"warn", "Last run 3 days ago", std::nullopt}};
        Bed bed;
        // Deliberately not in display order: the runtime comes first here, but its group must come
        // last. "es" is a search engine and lands with the databases.
        AppsViewModel *m = bed.open(liveWith({app("php", "runtime"), app("es", "search"), site, backupSite, backup,
                                              app("nginx", "web"), app("misc", "weird")}));
        QCOMPARE(m->sites().size(), 2);
        QCOMPARE(m->backups().size(), 2);
        const QVariantMap restic = m->backups().at(1).toMap();
        QCOMPARE(restic.value(QStringLiteral("tone")).toString(), QStringLiteral("warning"));
        QCOMPARE(restic.value(QStringLiteral("line")).toString(), QStringLiteral("restic.timer"));
        QCOMPARE(groupTitles(*m),
                 (QStringList{QStringLiteral("Web servers"), QStringLiteral("Databases, caches and queues"),
                              QStringLiteral("Runtimes and other software")}));
        // "weird" is an unknown category: shown with the other software.
        QCOMPARE(m->groups().at(2).toMap().value(QStringLiteral("rows")).toList().size(), 2);
    }

    void formats()
    {
        // An absent rate is a dash and not zero, so that "unknown" can't be read as "idle".
        QCOMPARE(AppsViewModel::rateText(std::nullopt), QStringLiteral("\u2014"));
        QCOMPARE(AppsViewModel::rateText(4.25), QStringLiteral("4.3/s"));
        QCOMPARE(AppsViewModel::rateText(1500), QStringLiteral("1.5k/s"));
        QCOMPARE(AppsViewModel::percentText(99.04), QStringLiteral("99.0%"));
        QCOMPARE(AppsViewModel::lagText(std::nullopt), QStringLiteral("not replicating"));
        QVERIFY(AppsViewModel::lagText(12).endsWith(QStringLiteral(" behind")));

        protocol::AppLogFile log;
        log.requests = 12000;
        log.errors24h = 36;
        // 36 errors in 12,000 requests are 0.3%. Once the error count is missing, the share reads
        // as 0% and the request count still shows.
        QCOMPARE(AppsViewModel::requestsText(log, kNow), QStringLiteral("12,000 requests in 24 h \u00b7 0.3% 5xx"));
        log.errors24h.reset();
        QCOMPARE(AppsViewModel::requestsText(log, kNow), QStringLiteral("12,000 requests in 24 h \u00b7 0% 5xx"));

        // Domains are agent text: only a plain https address with a host opens.
        QVERIFY(AppsViewModel::isOpenableAddress(QStringLiteral("https://shop.example.com")));
        QVERIFY(!AppsViewModel::isOpenableAddress(QStringLiteral("https://")));
        // A user name before the host is refused, since it can make an address look as if it led
        // somewhere else.
        QVERIFY(!AppsViewModel::isOpenableAddress(QStringLiteral("https://user@shop.example.com")));
        QVERIFY(!AppsViewModel::isOpenableAddress(QStringLiteral("javascript:alert(1)")));
        QVERIFY(!AppsViewModel::isOpenableAddress(QStringLiteral("file:///etc/passwd")));
        // A path with a query is refused even on a good host, while a port, as in the next case,
        // is allowed.
        QVERIFY(!AppsViewModel::isOpenableAddress(QStringLiteral("https://shop.example.com/login?next=x")));
        QVERIFY(AppsViewModel::isOpenableAddress(QStringLiteral("https://shop.example.com:8443")));
    }

    void statistics()
    {
        // Finds a row by its label and gives an empty map when there is none, so the same helper
        // can also prove that a row is absent.
        auto value = [](const QVariantList &rows, const QString &label) {
            for (const QVariant &r : rows)
                if (r.toMap().value(QStringLiteral("label")).toString() == label)
                    return r.toMap();
            return QVariantMap();
        };
        protocol::AppStats s;
        // Both parts are set on purpose. The three rows must all come from nginx, with none added
        // for redis.
        s.nginx = protocol::NginxStats{3, 0, 1, 2, 12.0};
        s.redis = protocol::RedisStats{};
        // Only the first part present counts: the web server's rows.
        QCOMPARE(AppsViewModel::statRows(s).size(), 3);

        protocol::AppStats redis;
        redis.redis = protocol::RedisStats{};
        // 100 << 20 is 104,857,600 bytes, shown as 100 MB. No memory limit is set, so there is
        // nothing to measure against and the fill is -1 instead of a share.
        redis.redis->usedMemoryBytes = 100 << 20;
        redis.redis->role = "master";
        const QVariantMap memory = value(AppsViewModel::statRows(redis), QStringLiteral("Memory"));
        QCOMPARE(memory.value(QStringLiteral("value")).toString(), QStringLiteral("100 MB, no limit"));
        QCOMPARE(memory.value(QStringLiteral("fill")).toDouble(), -1.0);

        protocol::AppStats pg;
        pg.postgres = protocol::PostgresStats{};
        // 95 of 100 connections is close enough to the limit to raise the warning.
        pg.postgres->connections = 95;
        pg.postgres->maxConnections = 100;
        // A query of under half a second is shown as a dash, not as a duration.
        pg.postgres->longestQuerySeconds = 0.4;
        const QVariantList rows = AppsViewModel::statRows(pg);
        QCOMPARE(value(rows, QStringLiteral("Longest query")).value(QStringLiteral("value")).toString(),
                 QStringLiteral("\u2014"));
        QVERIFY(value(rows, QStringLiteral("Connections")).value(QStringLiteral("warn")).toBool());
        // No replication data was set, so the row is left out altogether.
        QVERIFY(value(rows, QStringLiteral("Replica")).isEmpty());
    }

    // A log file's links: "Open in Logs" only when a file source lists it, "View" with applog; an
    // unreadable file under /var/log says how to fix it. A container line only for a container
    // the list holds.
    void logLinksAndViewers()
    {
        protocol::AppInfo a = app("shop", "runtime");
        // The list is optional and starts out absent, so it has to be created before anything is
        // added through it.
        a.logs = std::vector<protocol::AppLogFile>{};
        protocol::AppLogFile covered;
        covered.path = "/srv/shop/log/app.log";
        covered.readable = true;
        // Copied while readable is already true, so the two files differ only in their path.
        protocol::AppLogFile uncovered = covered;
        uncovered.path = "/srv/shop/log/other.log";
        protocol::AppLogFile locked;
        locked.path = "/var/log/shop.log";
        a.logs->push_back(covered);
        a.logs->push_back(uncovered);
        a.logs->push_back(locked);
        // No application in the list is a container of this name, so the row must not offer a
        // container line.
        a.container = "shop-web";
        a.unit = "shop.service";
        fleet::LiveServer live = liveWith({a});
        auto files = std::make_shared<protocol::FileLogsMessage>();
        protocol::FileLogSource src;
        src.id = "u1";
        src.name = "shop";
        src.kind = "auto";
        // The source lists just the first file. This alone decides which of the two readable files
        // gets a link to the Logs tab.
        src.files = {{covered.path, 10, kNow, std::nullopt, std::nullopt}};
        files->sources = {src};
        live.fileLogs = files;
        Bed bed;
        AppsViewModel *m = bed.open(live);
        const QVariantMap row = m->groups().at(0).toMap().value(QStringLiteral("rows")).toList().at(0).toMap();
        const QVariantList logs = row.value(QStringLiteral("logs")).toList();
        // The link carries the source's name, "shop", and not its id, "u1".
        QCOMPARE(logs.at(0).toMap().value(QStringLiteral("logsSource")).toString(), QStringLiteral("shop"));
        QCOMPARE(logs.at(1).toMap().value(QStringLiteral("logsSource")).toString(), QString());
        QVERIFY(!logs.at(1).toMap().value(QStringLiteral("viewKey")).toString().isEmpty());
        // An unreadable file gets no view key, so no viewer can be opened for it; it gets the
        // advice text instead.
        QVERIFY(logs.at(2).toMap().value(QStringLiteral("viewKey")).toString().isEmpty());
        QVERIFY(logs.at(2)
                    .toMap()
                    .value(QStringLiteral("unreadable"))
                    .toString()
                    .endsWith(QStringLiteral("read logs under /var/log.")));
        QVERIFY(row.value(QStringLiteral("container")).toMap().isEmpty());
        QCOMPARE(row.value(QStringLiteral("journal")).toMap().value(QStringLiteral("text")).toString(),
                 QStringLiteral("Journal of shop.service"));

        // One file viewer per application: opening the second closes the first.
        const QString first = logs.at(0).toMap().value(QStringLiteral("viewKey")).toString();
        const QString second = logs.at(1).toMap().value(QStringLiteral("viewKey")).toString();
        m->toggleViewer(first);
        QVERIFY(m->viewer(first));
        // The request id is there straight after the toggle, with no timer moved forward.
        QVERIFY(!m->viewer(first)->requestId().empty());
        m->toggleViewer(second);
        QCOMPARE(m->openViewers(), QStringList{second});
        // Toggling a key that is already open closes its viewer and leaves none behind.
        m->toggleViewer(second);
        QVERIFY(m->openViewers().isEmpty());
    }
};

QTEST_MAIN(TestAppsTab)
#include "tst_appstab.moc"
