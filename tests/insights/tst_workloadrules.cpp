// The rules about services, security, containers and applications: conditions at their edges and
// the texts with their values.

#include "InsightsTestData.h"
#include "insights/ServerInsights.h"

#include <QLocale>

using namespace testdata;
using ph::insights::serverInsights;

namespace {

// The server id that precedes the rule's own id in a finding, as in id + ":auth". It has to come
// from the same saved server that healthy() uses by default, or no expected finding would be
// matched.
const QString kId = savedServer().id;

// Age counts back from kNow. Title and detail contain the id, so two events made here are
// different problems and don't fold together unless a row gives them the same title.
HostEvent hostEvent(int64_t id, int64_t age, const std::string &kind, const std::string &severity = "crit")
{
    HostEvent e;
    e.id = id;
    e.ts = kNow - age;
    e.kind = kind;
    e.severity = severity;
    e.title = "Event " + std::to_string(id);
    e.detail = "Detail " + std::to_string(id);
    return e;
}

void setEvents(LiveServer &live, std::vector<HostEvent> events)
{
    // Events and log counts go through applyMessage(), so these rows also cover how a message is
    // taken into the record. The other setters assign the finished part directly.
    live = applyMessage(live, wrap(EventsMessage{std::move(events)}), kNow);
}

ServiceInfo service(const std::string &unit, const std::string &active)
{
    ServiceInfo s;
    s.unit = unit;
    // The description is made from the unit name because the finding's body begins with it, which
    // shows whose description was used.
    s.description = "The " + unit + " daemon";
    s.active = active;
    return s;
}

void setServices(LiveServer &live, std::vector<ServiceInfo> list)
{
    ServicesState st;
    st.list = std::move(list);
    live.services = shared(st);
}

// The callback fills a fresh report that replaces the previous one. Two calls don't add up, so a
// row that needs checks and login counts together sets both in one callback.
void setSecurity(LiveServer &live, const std::function<void(SecurityReport &)> &fill)
{
    SecurityReport r;
    fill(r);
    live.security = shared(r);
}

// A missing expiry date means it isn't known; a missing registrar makes the text say "its
// registrar".
DomainCheck domain(const std::string &name, std::optional<int64_t> expires, std::optional<std::string> registrar = {})
{
    DomainCheck d;
    d.name = name;
    d.expires = expires;
    d.registrar = registrar;
    return d;
}

// Date and error are both optional because the rule has to handle either of them alone, both
// together and neither. The port defaults to 443, the one that the texts leave out.
CertCheck cert(const std::string &host, std::optional<int64_t> notAfter, std::optional<std::string> error = {},
               int64_t port = 443, std::optional<std::string> issuer = {})
{
    CertCheck c;
    c.host = host;
    c.port = port;
    c.notAfter = notAfter;
    c.error = error;
    c.issuer = issuer;
    return c;
}

void setNetwork(LiveServer &live, const std::function<void(NetworkMessage &)> &fill)
{
    NetworkMessage m;
    fill(m);
    live.network = shared(m);
}

// A running container with no limit, health state or restarts, so a row sets only what it is
// about. The image name appears in some of the expected bodies.
ContainerInfo container(const std::string &name)
{
    ContainerInfo c;
    c.name = name;
    c.image = name + ":latest";
    c.state = "running";
    return c;
}

void setContainers(LiveServer &live, std::vector<ContainerInfo> list)
{
    ContainersReport r;
    r.containers = std::move(list);
    live.containers = shared(r);
}

// Turns each number into a source of its own, src0, src1 and so on. The rule works on their sum:
// {50, 1} counts as 51 errors.
void setLogStats(LiveServer &live, std::vector<int64_t> errors, std::vector<LogPattern> patterns = {})
{
    LogStats stats;
    stats.range = "1h";
    for (std::size_t i = 0; i < errors.size(); ++i)
        stats.sources.push_back(LogSourceCount{"src" + std::to_string(i), 100, errors[i]});
    stats.patterns = std::move(patterns);
    live = applyMessage(live, wrap(LogsStatsMessage{"q1", stats}), kNow);
}

LogPattern pattern(const std::string &level, const std::string &source, const std::string &example)
{
    LogPattern p;
    p.level = level;
    p.source = source;
    p.example = example;
    return p;
}

// Kind and product get the same text here. The titles show the product in parentheses after the
// name.
AppInfo app(const std::string &id, const std::string &name, const std::string &product)
{
    AppInfo a;
    a.id = id;
    a.kind = product;
    a.name = name;
    a.product = product;
    return a;
}

void setApps(LiveServer &live, std::vector<AppInfo> list)
{
    AppsState st;
    st.list = std::move(list);
    live.apps = shared(st);
}

// A check that did not succeed. The finding gives the error if there is one and otherwise the HTTP
// status.
SiteCheck failing(const std::string &domain, std::optional<std::string> error, std::optional<int64_t> status = {})
{
    SiteCheck c;
    c.domain = domain;
    c.ok = false;
    c.error = error;
    c.status = status;
    return c;
}

// Without a start time the error count is said to cover 24 h; with one, the text gives the time
// since then.
AppLogFile logFile(const std::string &path, std::optional<int64_t> errors, std::optional<int64_t> sinceTs = {},
                   std::optional<std::string> lastError = {})
{
    AppLogFile f;
    f.path = path;
    f.errors24h = errors;
    f.sinceTs = sinceTs;
    f.lastError = lastError;
    return f;
}

void setAppStats(LiveServer &live, std::vector<AppStats> stats)
{
    AppStatsMessage m;
    m.stats = std::move(stats);
    live.appStats = shared(m);
}

// Empty statistics for one runtime. A row has to create the part for its database or pool before
// it can fill it. The id links them to an application, and the kind serves as the name when no
// application matches.
AppStats stats(const std::string &id, const std::string &kind)
{
    AppStats s;
    s.id = id;
    s.kind = kind;
    return s;
}

CheckinInfo checkin(const std::string &name, const std::string &state, std::optional<int64_t> exitCode = {})
{
    CheckinInfo c;
    c.name = name;
    c.state = state;
    // The interval is one hour in milliseconds, which the text for a late check-in gives as "every
    // 1 h".
    c.everyMs = kHour;
    c.exitCode = exitCode;
    return c;
}

// Even an empty list leaves a record behind, and that is what counts as check-in data having
// arrived.
void setCheckins(LiveServer &live, std::vector<CheckinInfo> list)
{
    CheckinsMessage m;
    m.checkins = std::move(list);
    live.checkins = shared(m);
}

} // namespace

// One table-driven test: a row names a change to a healthy server and the finding that it should
// or shouldn't cause.
class TestWorkloadRules : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The thousands separator in "1,234 failed logins" depends on this locale.
    void initTestCase() { QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates)); }

    void rule_data()
    {
        // A row's expectation lists the id, whether the finding is present, the severity, the
        // short text, the title, the body, the command and the tab. Trailing fields can be left
        // out, and T() fills a text in the middle that the row says nothing about.
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<Expect>("expect");

        // ---- events
        QTest::newRow("critical event 23 h old")
            << Setup([](LiveServer &l) { setEvents(l, {hostEvent(7, 23 * kHour, "service")}); })
            << Expect{"ev7", true, Severity::Warn, "Event 7", "Event 7", "Detail 7", "-", "activity"};
        // Together with the 23 h row this puts the edge between the two ages, in line with the "in
        // 24 h" that the folded title mentions.
        QTest::newRow("25 h old is too old")
            << Setup([](LiveServer &l) { setEvents(l, {hostEvent(7, 25 * kHour, "service")}); }) << Expect{"ev7", false};
        // One hour old and critical, so only its kind can be what keeps it out.
        QTest::newRow("disk events have their own rule")
            << Setup([](LiveServer &l) { setEvents(l, {hostEvent(7, kHour, "disk")}); }) << Expect{"ev7", false};
        QTest::newRow("warn events are not critical")
            << Setup([](LiveServer &l) { setEvents(l, {hostEvent(7, kHour, "service", "warn")}); }) << Expect{"ev7", false};
        // As long as no check-in record exists, the event is the only sign of the problem and must
        // be shown.
        QTest::newRow("check-in event before check-in data")
            << Setup([](LiveServer &l) { setEvents(l, {hostEvent(7, kHour, "checkin")}); })
            << Expect{"ev7", true, Severity::Warn};
        QTest::newRow("check-in event once check-in data arrived")
            << Setup([](LiveServer &l) {
                   setEvents(l, {hostEvent(7, kHour, "checkin")});
                   // An empty list is enough. From here on the check-in rule speaks for these
                   // problems, and keeping the event would report them twice.
                   setCheckins(l, {});
               })
            << Expect{"ev7", false};
        QTest::newRow("hardware event once storage data arrived")
            << Setup([](LiveServer &l) {
                   setEvents(l, {hostEvent(7, kHour, "hardware")});
                   // The same handover for hardware events: a storage record with nothing in it
                   // already silences them.
                   l.storage = shared(StorageMessage{});
               })
            << Expect{"ev7", false};
        // A problem that repeats is one finding at its newest event, saying how often; another
        // title or kind is a finding of its own.
        QTest::newRow("repeats fold into the newest") << Setup([](LiveServer &l) {
            std::vector<HostEvent> list;
            for (int64_t i = 1; i <= 10; ++i) {
                // Ages run from 19 h 59 min for event 1 to 19 h 50 min for event 10, so the
                // highest id is also the newest, and all ten lie within a day.
                list.push_back(hostEvent(i, 20 * kHour - i * kMinute, "service"));
                // Only the title is made equal. The details stay different, so the expected
                // "Detail 10" shows that the body comes from the newest event.
                list.back().title = "Service failed";
            }
            setEvents(l, list);
        }) << Expect{"ev10", true, Severity::Warn, "Service failed", "Service failed (10 times in 24 h)", "Detail 10"};
        // The other half of the fold: the older event of the pair must not remain as a finding
        // next to the newer one.
        QTest::newRow("folded events leave no copies") << Setup([](LiveServer &l) {
            std::vector<HostEvent> list{hostEvent(1, kHour, "service"), hostEvent(2, kHour / 2, "service")};
            list[0].title = list[1].title = "Service failed";
            setEvents(l, list);
        }) << Expect{"ev1", false};
        // The kind is part of what makes two events the same problem. Event 1 therefore keeps its
        // own finding, and its title has no count.
        QTest::newRow("same title, other kind, stays apart") << Setup([](LiveServer &l) {
            std::vector<HostEvent> list{hostEvent(1, kHour, "service"), hostEvent(2, kHour / 2, "threshold")};
            list[0].title = list[1].title = "Over threshold";
            setEvents(l, list);
        }) << Expect{"ev1", true, Severity::Warn, "Over threshold", "Over threshold", "Detail 1"};
        QTest::newRow("only the last 50 events are looked at")
            << Setup([](LiveServer &l) {
                   std::vector<HostEvent> list;
                   // The last 50 of 60 are events 11 to 60, so event 10 is the first one outside
                   // and event 11 the first one inside. Both are critical and differ in title, so
                   // event 10 can be missing only because of the limit, not because it was folded
                   // into its neighbour.
                   for (int64_t i = 1; i <= 60; ++i)
                       list.push_back(hostEvent(i, kHour, "service", i == 10 || i == 11 ? "crit" : "info"));
                   setEvents(l, list);
               })
            << Expect{"ev10", false};

        // ---- services
        QTest::newRow("one failed unit")
            << Setup([](LiveServer &l) { setServices(l, {service("a.service", "active"), service("nginx.service", "failed")}); })
            << Expect{"services", true, Severity::Warn, "nginx.service failed", "nginx.service has failed",
                      "The nginx.service daemon. Its last lines in the journal usually say why.",
                      "sudo journalctl -u nginx.service -n 50 --no-pager", "services"};
        // The title lists every failed unit, but the body and the command deal with the first one
        // only.
        QTest::newRow("three failed units")
            << Setup([](LiveServer &l) {
                   setServices(l, {service("a.service", "failed"), service("b.service", "failed"), service("c.service", "failed")});
               })
            << Expect{"services", true, Severity::Warn, "3 services failed",
                      "3 services have failed: a.service, b.service, c.service", "The a.service daemon. Its last lines in the journal usually say why.",
                      "sudo journalctl -u a.service -n 50 --no-pager"};

        // ---- domains
        QTest::newRow("half a day left reads 0 days")
            << Setup([](LiveServer &l) { setSecurity(l, [](SecurityReport &r) { r.domains = std::vector{domain("example.com", kNow + kDay / 2, "Namecheap")}; }); })
            << Expect{"domain:example.com", true, Severity::Crit, "example.com expires in 0 days",
                      "The domain example.com expires in 0 days",
                      "Renew it at Namecheap, or every site on it stops working. Turning on auto-renew avoids this.", "-",
                      "security"};
        // One and a half days are cut down to 1, not rounded to 2. The title uses the singular,
        // while the short text keeps "days" for any number.
        QTest::newRow("one day left")
            << Setup([](LiveServer &l) { setSecurity(l, [](SecurityReport &r) { r.domains = std::vector{domain("example.com", kNow + kDay * 3 / 2)}; }); })
            << Expect{"domain:example.com", true, Severity::Crit, "example.com expires in 1 days",
                      "The domain example.com expires in 1 day",
                      "Renew it at its registrar, or every site on it stops working. Turning on auto-renew avoids this."};
        // The first domain in the list that is due wins, not the one with the least time left:
        // soon.com with 10 days is chosen over sooner.com with 3. The domain without a date is
        // skipped. Ten days are still a warning, while the rows above are critical.
        QTest::newRow("only the first expiring domain, warn under 30 days")
            << Setup([](LiveServer &l) {
                   setSecurity(l, [](SecurityReport &r) {
                       r.domains = std::vector{domain("fine.com", std::nullopt), domain("soon.com", kNow + 10 * kDay),
                                               domain("sooner.com", kNow + 3 * kDay)};
                   });
               })
            << Expect{"domain:soon.com", true, Severity::Warn, "soon.com expires in 10 days"};

        // ---- unanswered connections
        QTest::newRow("outgoing connections without an answer")
            << Setup([](LiveServer &l) {
                   setNetwork(l, [](NetworkMessage &m) {
                       // The last two numbers are the connections and how many of them are
                       // unanswered. The first peer is incoming and doesn't count. The second has
                       // 3 of 3 and is named. The third has 2 of 3, so something answered. The
                       // fourth has 4 against 1, which still counts as unanswered and gives the "1
                       // more".
                       m.peers = {PeerConnection{"10.0.0.9", 443, "in", 5, 5}, PeerConnection{"10.0.0.5", 5432, "out", 3, 3},
                                  PeerConnection{"10.0.0.6", 80, "out", 3, 2}, PeerConnection{"10.0.0.7", 25, "out", 1, 4}};
                   });
               })
            << Expect{"unanswered", true, Severity::Warn, "10.0.0.5:5432 doesn't answer",
                      "Connections to 10.0.0.5:5432 get no answer, and 1 more",
                      "This server keeps trying to connect and the other side doesn't reply: it's down, a firewall "
                      "drops the packets, or the address is wrong.",
                      "nc -vz -w 5 10.0.0.5 5432", "network"};
        // An unknown number of unanswered connections is not taken as a sign of trouble.
        QTest::newRow("some answered")
            << Setup([](LiveServer &l) { setNetwork(l, [](NetworkMessage &m) { m.peers = {PeerConnection{"10.0.0.6", 80, "out", 3, std::nullopt}}; }); })
            << Expect{"unanswered", false};

        // ---- containers
        QTest::newRow("one container can control the host")
            << Setup([](LiveServer &l) {
                   ContainerInfo c = container("portainer");
                   // Both risks appear in the body, joined by a semicolon, in the order given
                   // here.
                   c.risks = std::vector<std::string>{"privileged", "mounts the Docker socket"};
                   setContainers(l, {container("web"), c});
               })
            << Expect{"container-risks", true, Severity::Warn, "portainer can control the host",
                      "Container portainer can take over the host",
                      "portainer privileged; mounts the Docker socket. Anyone who breaks into it is root on the server.",
                      "docker inspect portainer --format '{{.HostConfig.Privileged}} {{json .Mounts}}'", "containers"};
        // With several such containers the short text only counts them; the title and the body use
        // the first as the example.
        QTest::newRow("two containers can")
            << Setup([](LiveServer &l) {
                   ContainerInfo a = container("a"), b = container("b");
                   a.risks = b.risks = std::vector<std::string>{"privileged"};
                   setContainers(l, {a, b});
               })
            << Expect{"container-risks", true, Severity::Warn, "2 containers can control the host",
                      "2 containers, like a, can take over the host", "a privileged. Anyone who breaks into it is root on the server."};
        // 500 of 512 MB is 97.7 %, shown as 98%. The kill, the restarts and the limit go into one
        // finding instead of three.
        QTest::newRow("OOM-killed and restarted near its limit")
            << Setup([](LiveServer &l) {
                   ContainerInfo c = container("api");
                   c.oomKilled = true;
                   c.restarts = 3;
                   c.memLimitBytes = 512 << 20;
                   c.memBytes = 500 << 20;
                   setContainers(l, {container("web"), c});
               })
            << Expect{"containers", true, Severity::Warn, "api OOM-killed",
                      "Container api was killed for using too much memory and restarted 3 times",
                      "Using 98% of its 512 MB limit. Raise the limit or find what grew (api:latest).",
                      "docker inspect api --format '{{.State.OOMKilled}} {{.RestartCount}} {{.State.ExitCode}}'",
                      "containers"};
        // Two problems at once are split between the texts: the state gives the short text and the
        // health check gives the title. No limit is set, so the body is just the image.
        QTest::newRow("restarting and unhealthy")
            << Setup([](LiveServer &l) {
                   ContainerInfo c = container("web");
                   c.state = "restarting";
                   c.health = "unhealthy";
                   setContainers(l, {c});
               })
            << Expect{"containers", true, Severity::Warn, "web restarting", "Container web fails its health check",
                      "web:latest"};
        // 950 of 1000 MB is 95 %. There was no kill and no restart, so memory use alone triggers
        // this one.
        QTest::newRow("near its memory limit")
            << Setup([](LiveServer &l) {
                   ContainerInfo c = container("db");
                   c.memLimitBytes = 1000 << 20;
                   c.memBytes = 950 << 20;
                   setContainers(l, {c});
               })
            << Expect{"containers", true, Severity::Warn, "db near its limit", "Container db is close to its memory limit"};
        // Use is one byte below the limit, which would be almost 100 % if the limit were taken
        // seriously. A value this large stands for "unlimited" and must not raise a finding.
        QTest::newRow("a limit of 2^50 is no limit")
            << Setup([](LiveServer &l) {
                   ContainerInfo c = container("db");
                   // The cast comes before the shift because 1 << 50 doesn't fit in an int.
                   c.memLimitBytes = int64_t(1) << 50;
                   c.memBytes = (int64_t(1) << 50) - 1;
                   setContainers(l, {c});
               })
            << Expect{"containers", false};
        // The flag needs company: with restarts, as above, or with a failing health check, as
        // below, it becomes a finding.
        QTest::newRow("OOM-killed without restarts is not enough")
            << Setup([](LiveServer &l) {
                   ContainerInfo c = container("db");
                   c.oomKilled = true;
                   setContainers(l, {c});
               })
            << Expect{"containers", false};
        // A failing health check is enough to raise the finding, but the kill explains more and
        // takes both texts. Compare the restarting container above, where the health check
        // supplies the title.
        QTest::newRow("OOM-killed and unhealthy still says killed")
            << Setup([](LiveServer &l) {
                   ContainerInfo c = container("db");
                   c.oomKilled = true;
                   c.health = "unhealthy";
                   setContainers(l, {c});
               })
            << Expect{"containers", true, Severity::Warn, "db OOM-killed", "Container db was killed for using too much memory"};

        // ---- SSH
        QTest::newRow("SSH brute force with password login on")
            << Setup([](LiveServer &l) {
                   setSecurity(l, [](SecurityReport &r) {
                       r.ssh.failedLastHour = 1234;
                       r.ssh.topSources = {SshSource{"203.0.113.9", 800}};
                       // The body's remark about password login comes from this check. With no
                       // such entry in the report, the next row expects the text that says it is
                       // off.
                       r.checks = {SecurityCheck{"ssh-password", "fail", "Password login", ""}};
                   });
               })
            << Expect{"ssh", true, Severity::Warn, "SSH brute force", "SSH brute force: 1,234 failed logins in the last hour",
                      "Mostly from 203.0.113.9 (800). Password login is on: turn it off.",
                      "sudo sshd -T | grep -iE 'passwordauthentication|permitrootlogin'", "security"};
        // 100 is the first count that warns, and the next row shows that 99 doesn't. T() leaves
        // out the two texts that the previous row already covers.
        QTest::newRow("100 failures with password login off")
            << Setup([](LiveServer &l) { setSecurity(l, [](SecurityReport &r) { r.ssh.failedLastHour = 100; }); })
            << Expect{"ssh", true, Severity::Warn, T(), T(),
                      "Password login is off, so guesses can't succeed, but they still fill the log."};
        QTest::newRow("99 failures are quiet")
            << Setup([](LiveServer &l) { setSecurity(l, [](SecurityReport &r) { r.ssh.failedLastHour = 99; }); })
            << Expect{"ssh", false};

        // ---- updates
        QTest::newRow("one security update and a reboot")
            << Setup([](LiveServer &l) { setSecurity(l, [](SecurityReport &r) { r.updates = PackageUpdates{4, 1, true, kNow, {"openssl"}}; }); })
            << Expect{"updates", true, Severity::Info, "1 security updates", "1 security update pending, then a reboot",
                      "openssl", "sudo apt update && sudo apt upgrade", "security"};
        // Eight names go in and the body stops after the sixth, while the count in the title stays
        // at eight.
        QTest::newRow("the body lists six packages")
            << Setup([](LiveServer &l) {
                   setSecurity(l, [](SecurityReport &r) { r.updates = PackageUpdates{8, 8, false, kNow, {"a", "b", "c", "d", "e", "f", "g", "h"}}; });
               })
            << Expect{"updates", true, Severity::Info, "8 security updates", "8 security updates pending", "a, b, c, d, e, f"};
        // Eight ordinary updates and a pending reboot are not enough; only security updates raise
        // this finding.
        QTest::newRow("no security updates")
            << Setup([](LiveServer &l) { setSecurity(l, [](SecurityReport &r) { r.updates = PackageUpdates{8, 0, true, kNow, {"a"}}; }); })
            << Expect{"updates", false};

        // ---- ports
        QTest::newRow("public database ports")
            << Setup([](LiveServer &l) {
                   setNetwork(l, [](NetworkMessage &m) {
                       // Port 22 is public but not a database, and the Redis port listens locally,
                       // so neither is named. Postgres appears on two public addresses and is
                       // named once, with both in the body. The last entry has no process name, so
                       // MongoDB has to be recognised by its port.
                       m.listening = {ListeningPort{22, "0.0.0.0", "public", "sshd", std::nullopt},
                                      ListeningPort{5432, "0.0.0.0", "public", "postgres", std::nullopt},
                                      ListeningPort{6379, "127.0.0.1", "local", "redis", std::nullopt},
                                      ListeningPort{5432, "::", "public", "postgres", std::nullopt},
                                      ListeningPort{27017, "0.0.0.0", "public", std::nullopt, std::nullopt}};
                   });
               })
            << Expect{"ports", true, Severity::Warn, "Postgres is public", "Postgres, MongoDB are reachable from the internet",
                      "Port 5432 listens on 0.0.0.0 and ::. Bind it to a private or Tailscale address, or block it in "
                      "the firewall. Note that Docker's published ports bypass ufw.",
                      "sudo ss -ltnp 'sport = :5432'", "network"};
        // A single name takes "is" in the title where the list above takes "are".
        QTest::newRow("one public port")
            << Setup([](LiveServer &l) { setNetwork(l, [](NetworkMessage &m) { m.listening = {ListeningPort{6379, "0.0.0.0", "public", "redis", std::nullopt}}; }); })
            << Expect{"ports", true, Severity::Warn, "Redis is public", "Redis is reachable from the internet"};
        // Only the exposure differs from the row before, so it is the exposure and not the port
        // that decides.
        QTest::newRow("tailnet exposure is fine")
            << Setup([](LiveServer &l) { setNetwork(l, [](NetworkMessage &m) { m.listening = {ListeningPort{6379, "100.64.0.1", "tailnet", "redis", std::nullopt}}; }); })
            << Expect{"ports", false};

        // ---- certificates
        QTest::newRow("the certificate with the fewest days")
            << Setup([](LiveServer &l) {
                   setSecurity(l, [](SecurityReport &r) {
                       // The second certificate has the fewest days and is named, although it
                       // isn't first in the list. "1 more" is the one with 10 days; the one with
                       // 90 isn't due and isn't counted. The extra hour keeps the whole days clear
                       // of the edge.
                       r.certs = std::vector{cert("a.example.com", kNow + 10 * kDay + kHour),
                                             cert("b.example.com", kNow + 2 * kDay + kHour, {}, 443, "Let's Encrypt R3"),
                                             cert("c.example.com", kNow + 90 * kDay)};
                   });
               })
            << Expect{"certs", true, Severity::Crit, "Certificate ends in 2d",
                      "Certificate for b.example.com expires in 2 days (and 1 more)",
                      "Issued by Let's Encrypt R3. Certificates are usually renewed 30 days ahead, so renewal is failing.",
                      "sudo certbot renew --dry-run", "security"};
        // 14 days and an hour count as 14, the last value that warns; the row with 15 days at the
        // end of this group is quiet. Without an issuer the text says "an unknown authority".
        QTest::newRow("one day, warn at 14")
            << Setup([](LiveServer &l) { setSecurity(l, [](SecurityReport &r) { r.certs = std::vector{cert("a.example.com", kNow + 14 * kDay + kHour)}; }); })
            << Expect{"certs", true, Severity::Warn, "Certificate ends in 14d", "Certificate for a.example.com expires in 14 days",
                      "Issued by an unknown authority. Certificates are usually renewed 30 days ahead, so renewal is failing.", "-"};
        // One day is critical like two. The title changes to the singular, while the short form
        // "1d" needs no change.
        QTest::newRow("expires in 1 day")
            << Setup([](LiveServer &l) { setSecurity(l, [](SecurityReport &r) { r.certs = std::vector{cert("a.example.com", kNow + kDay + kHour)}; }); })
            << Expect{"certs", true, Severity::Crit, "Certificate ends in 1d", "Certificate for a.example.com expires in 1 day"};
        // The error is enough without an end date. Its wording is replaced so that the sentence
        // reads well, and the port is shown because it isn't 443.
        QTest::newRow("can't connect reads can't be reached")
            << Setup([](LiveServer &l) { setSecurity(l, [](SecurityReport &r) { r.certs = std::vector{cert("a.example.com", {}, "can't connect", 8443)}; }); })
            << Expect{"certs", true, Severity::Crit, "Certificate problem", "Certificate for a.example.com:8443 can't be reached",
                      "Visitors see a browser warning instead of the site.", "-"};
        // The beginning of the error decides. The rest, "1 day ago", is dropped, so the title is
        // the same as for a certificate that is simply past its end.
        QTest::newRow("an error beginning with expired")
            << Setup([](LiveServer &l) { setSecurity(l, [](SecurityReport &r) { r.certs = std::vector{cert("a.example.com", kNow - kDay, "expired 1 day ago")}; }); })
            << Expect{"certs", true, Severity::Crit, "Certificate problem", "Certificate for a.example.com has expired"};
        // 50 days are left, so the date alone would raise nothing. The error outranks it and is
        // quoted word for word.
        QTest::newRow("any other error is a refusal")
            << Setup([](LiveServer &l) { setSecurity(l, [](SecurityReport &r) { r.certs = std::vector{cert("a.example.com", kNow + 50 * kDay, "self-signed")}; }); })
            << Expect{"certs", true, Severity::Crit, "Certificate problem", "Certificate for a.example.com is refused: self-signed"};
        // A date in the past is a problem and not a countdown; otherwise the text would give a
        // negative number of days.
        QTest::newRow("past its end without an error")
            << Setup([](LiveServer &l) { setSecurity(l, [](SecurityReport &r) { r.certs = std::vector{cert("a.example.com", kNow - 2 * kDay)}; }); })
            << Expect{"certs", true, Severity::Crit, "Certificate problem", "Certificate for a.example.com has expired"};
        // A certificate without any date comes before one that ends in a day, even though it is
        // second in the list. The other one is still counted as "1 more".
        QTest::newRow("neither an error nor an end")
            << Setup([](LiveServer &l) { setSecurity(l, [](SecurityReport &r) { r.certs = std::vector{cert("a.example.com", kNow + kDay), cert("b.example.com", {})}; }); })
            << Expect{"certs", true, Severity::Crit, "Certificate problem", "Certificate for b.example.com has no expiry date (and 1 more)"};
        // The day after the last one that warns.
        QTest::newRow("15 days is fine")
            << Setup([](LiveServer &l) { setSecurity(l, [](SecurityReport &r) { r.certs = std::vector{cert("a.example.com", kNow + 15 * kDay + kHour)}; }); })
            << Expect{"certs", false};

        // ---- logs
        QTest::newRow("51 errors warn and name the first error pattern")
            << Setup([](LiveServer &l) { setLogStats(l, {50, 1}, {pattern("warn", "php", "deprecated"), pattern("err", "nginx", "upstream timed out")}); })
            << Expect{"logs", true, Severity::Warn, "51 errors in the last hour", "51 log errors in the last hour (nginx)",
                      "Most common: upstream timed out", "-", "logs"};
        // 50 is the last count that stays info, and one more makes it a warning, as in the row
        // above. With no patterns there is no source in the title and nothing to put in the body.
        QTest::newRow("50 errors are info")
            << Setup([](LiveServer &l) { setLogStats(l, {50}); })
            << Expect{"logs", true, Severity::Info, "50 errors in the last hour", "50 log errors in the last hour", ""};
        // As with domains and updates, only the title adapts to the singular.
        QTest::newRow("one error")
            << Setup([](LiveServer &l) { setLogStats(l, {1, 0}); })
            << Expect{"logs", true, Severity::Info, "1 errors in the last hour", "1 log error in the last hour"};
        QTest::newRow("no errors")
            << Setup([](LiveServer &l) { setLogStats(l, {0}); }) << Expect{"logs", false};

        // ---- applications
        auto blog = [] {
            AppInfo a = app("wp", "Blog", "WordPress");
            // The notes are listed from mild to severe, the reverse of the expected order. After
            // sorting, the critical one has index 0 and the warning index 1, and those indexes
            // become part of the finding's id.
            a.notes = std::vector<AppNote>{{"info", "Fine.", {}}, {"warn", "Debug mode is on. Turn it off in wp-config.php.", {}},
                                           {"crit", "Version 5.1 has known holes: update now.", {}}};
            return a;
        };
        // The capture is by value because the setup runs in rule(), after this function and its
        // local lambda are gone. The title ends at the colon, and the dot inside "5.1" must not
        // cut it short.
        QTest::newRow("critical notes sort first")
            << Setup([=](LiveServer &l) { setApps(l, {blog()}); })
            << Expect{"app:wp:0", true, Severity::Crit, "Blog: Version 5.1 has known holes",
                      "Blog (WordPress): Version 5.1 has known holes", "Version 5.1 has known holes: update now.", "-", "apps"};
        // Here the title ends with the first sentence; the advice after it is left for the body.
        QTest::newRow("then warn notes")
            << Setup([=](LiveServer &l) { setApps(l, {blog()}); })
            << Expect{"app:wp:1", true, Severity::Warn, "Blog: Debug mode is on", "Blog (WordPress): Debug mode is on"};
        // Index 2 would be the info note if it were kept in the list.
        QTest::newRow("info notes are not findings")
            << Setup([=](LiveServer &l) { setApps(l, {blog()}); }) << Expect{"app:wp:2", false};
        // Two applications report the same domain. The first supplies the reason, the web server
        // and the name; the second with its 502 leaves no trace in the texts.
        QTest::newRow("a failing site, once per domain")
            << Setup([](LiveServer &l) {
                   AppInfo a = app("wp", "Blog", "WordPress");
                   a.servedBy = "nginx";
                   a.checks = std::vector{failing("example.com", "timed out")};
                   AppInfo b = app("shop", "Shop", "WooCommerce");
                   b.checks = std::vector{failing("example.com", std::nullopt, 502)};
                   setApps(l, {a, b});
               })
            << Expect{"http:example.com", true, Severity::Crit, "example.com is down", "example.com doesn't answer: timed out",
                      "Checked from the server itself; nginx serves Blog. Its error log usually says why.",
                      "curl -sS -o /dev/null -w '%{http_code} %{time_total}s\\n' https://example.com/", "apps"};
        // There is no error text, so the status takes its place. No web server is known either,
        // and the half sentence about who serves the site disappears.
        QTest::newRow("a failing site without an error")
            << Setup([](LiveServer &l) {
                   AppInfo b = app("shop", "Shop", "WooCommerce");
                   b.checks = std::vector{failing("shop.example.com", std::nullopt, 502)};
                   setApps(l, {b});
               })
            << Expect{"http:shop.example.com", true, Severity::Crit, T(), "shop.example.com doesn't answer: HTTP 502",
                      "Checked from the server itself. Its error log usually says why."};
        QTest::newRow("the application with most log errors")
            << Setup([](LiveServer &l) {
                   AppInfo a = app("a", "Alpha", "PHP");
                   a.logs = std::vector{logFile("/var/log/a.log", 3, kNow - 2 * kHour, "PHP Fatal")};
                   AppInfo b = app("b", "Beta", "Node");
                   // Beta wins with 10 errors against Alpha's 3, and Alpha becomes the "1 more
                   // app". The first of Beta's files has no errors, so the command must point at
                   // the second. Its last error isn't known, which leaves the body empty.
                   b.logs = std::vector{logFile("/var/log/b0.log", 0), logFile("/var/log/b.log", 10)};
                   setApps(l, {a, b});
               })
            << Expect{"app-logs", true, Severity::Info, "Beta: 10 recent errors",
                      "10 errors in Beta's logs in 24 h, and 1 more app with errors", "", "sudo tail -n 100 /var/log/b.log",
                      "apps"};
        // The file's counting began two hours ago, so the title says "in the last 2 h" instead of
        // 24 h, and the last error fills the body.
        QTest::newRow("one application log error")
            << Setup([](LiveServer &l) {
                   AppInfo a = app("a", "Alpha", "PHP");
                   a.logs = std::vector{logFile("/var/log/a.log", 1, kNow - 2 * kHour, "PHP Fatal")};
                   setApps(l, {a});
               })
            << Expect{"app-logs", true, Severity::Info, "Alpha: 1 recent errors", "1 error in Alpha's logs in the last 2 h",
                      "Latest: PHP Fatal"};

        // ---- runtimes
        QTest::newRow("PostgreSQL connections nearly full")
            << Setup([](LiveServer &l) {
                   // Registering the application under the same id is what gives the finding the
                   // name "Main DB".
                   setApps(l, {app("pg", "Main DB", "PostgreSQL")});
                   AppStats s = stats("pg", "postgres");
                   // The optional part has to be created before its fields can be set through the
                   // arrow; the other runtime rows do the same.
                   s.postgres = PostgresStats{};
                   // 90 of 100 connections already counts as nearly full.
                   s.postgres->connections = 90;
                   s.postgres->maxConnections = 100;
                   setAppStats(l, {s});
               })
            << Expect{"appstats:pg:connections", true, Severity::Warn, "Main DB: connections nearly full",
                      "Main DB: 90 of 100 connections in use",
                      "New connections fail once max_connections is reached. Look for apps that leak connections, or "
                      "put a pooler in front.",
                      "-", "apps"};
        // No application is registered for this id, so the texts fall back on the kind. 61 seconds
        // are shown as one minute.
        QTest::newRow("a MySQL replica 61 s behind, named by kind")
            << Setup([](LiveServer &l) {
                   AppStats s = stats("my", "mysql");
                   s.mysql = MysqlStats{};
                   s.mysql->lagSeconds = 61;
                   setAppStats(l, {s});
               })
            << Expect{"appstats:my:lag", true, Severity::Warn, "mysql: replica 1 min behind",
                      "mysql: The replica is 1 min behind its primary", "Reads from it return old data until it catches up."};
        // Exactly a minute is not over the limit; the row above has one second more.
        QTest::newRow("60 s of lag is fine")
            << Setup([](LiveServer &l) {
                   AppStats s = stats("my", "mysql");
                   s.mysql = MysqlStats{};
                   s.mysql->lagSeconds = 60;
                   setAppStats(l, {s});
               })
            << Expect{"appstats:my:lag", false};
        // 900 of 1000 MB is 90 %, the same share as in the PostgreSQL row.
        QTest::newRow("Redis near maxmemory")
            << Setup([](LiveServer &l) {
                   AppStats s = stats("r", "redis");
                   s.redis = RedisStats{};
                   s.redis->usedMemoryBytes = 900 << 20;
                   s.redis->maxMemoryBytes = 1000 << 20;
                   setAppStats(l, {s});
               })
            << Expect{"appstats:r:memory", true, Severity::Warn, "redis: memory nearly full",
                      "redis: 900 MB of its 1000 MB maxmemory used"};
        QTest::newRow("a PHP-FPM pool out of workers")
            << Setup([](LiveServer &l) {
                   AppStats s = stats("php", "php-fpm");
                   PhpFpmPool p;
                   p.name = "www";
                   // Reaching the limit once is enough. The pool's name is part of the id, so two
                   // pools of one runtime can have separate findings.
                   p.maxChildrenReached1h = 1;
                   s.phpFpm = std::vector{p};
                   setAppStats(l, {s});
               })
            << Expect{"appstats:php:pool:www", true, Severity::Warn, "php-fpm: pool www ran out of workers",
                      "php-fpm: PHP-FPM pool www hit pm.max_children 1 time in the last hour"};

        // ---- check-ins
        QTest::newRow("a failed check-in")
            << Setup([](LiveServer &l) { setCheckins(l, {checkin("ok-job", "ok"), checkin("backup", "failed", 2)}); })
            << Expect{"checkin:backup", true, Severity::Crit, "backup failed", "Check-in backup failed with exit code 2",
                      "Its last run exited with code 2. Run it by hand to see why.", "-", "services"};
        // Failed is still critical when the exit code isn't known; the title shows a question mark
        // in its place.
        QTest::newRow("failed without an exit code")
            << Setup([](LiveServer &l) { setCheckins(l, {checkin("backup", "failed")}); })
            << Expect{"checkin:backup", true, Severity::Crit, T(), "Check-in backup failed with exit code ?"};
        // Late is a warning where failed is critical, because nothing is known to have gone wrong
        // yet.
        QTest::newRow("a late check-in")
            << Setup([](LiveServer &l) { setCheckins(l, {checkin("report", "late")}); })
            << Expect{"checkin:report", true, Severity::Warn, "report is late", "Check-in report is late",
                      "It should check in every 1 h, but hasn't. Check that its cron job or timer still runs."};
    }

    // Runs once for each row of rule_data().
    void rule()
    {
        QFETCH(Setup, setup);
        QFETCH(Expect, expect);
        // A fresh healthy server for each row, so nothing set by an earlier row remains and a
        // finding can be put down to this row's setup.
        LiveServer live = healthy();
        setup(live);
        // The check concerns the one finding with the expected id; most rows say nothing about
        // others that the same setup may cause.
        checkInsight(serverInsights(live, kNow), kId, expect);
    }
};

// As in the pipeline tests, no GUI is started, and the moc include has to follow the class.
QTEST_GUILESS_MAIN(TestWorkloadRules)
#include "tst_workloadrules.moc"
