// The rules about what runs on a server and how exposed it is: events, services, domains and
// certificates, connections, containers, SSH, updates, ports, logs, applications and check-ins.

#include "fleet/Format.h"
#include "insights/Derivations.h"
#include "insights/Rules.h"
#include "insights/TextHelpers.h"

#include <QStringBuilder>

#include <algorithm>
#include <cmath>

namespace ph::insights::rules {

using namespace ph::protocol;

namespace {
// Both the age limit for events and the divisor that turns a span into days, so the timestamps
// compared with s.now() are in milliseconds.
constexpr int64_t kDayMs = 86'400'000;
// Only the tail of the event window is searched, so an older critical event is passed over even
// when it is less than a day old.
constexpr std::size_t kRecentEventsLooked = 50;
} // namespace

// Reports critical events less than 24 hours old as warnings, one finding per kind and title. The
// folding relies on the window being ordered oldest first, because a higher index is taken to mean
// a newer event.
void criticalEvents(Sink &s)
{
    if (!s.live.events || s.live.events->empty())
        return;
    const fleet::EventWindow &events = *s.live.events;
    // With 120 events the scan starts at index 70, with 50 or fewer at 0. The comparison comes
    // first because the unsigned subtraction would wrap around for a short window.
    const std::size_t from = events.size() > kRecentEventsLooked ? events.size() - kRecentEventsLooked : 0;
    // The same problem repeating (a service failing every few minutes, a disk over its threshold
    // at every check) is one finding, not ten: events of one kind and title fold into one
    // insight at the newest of them, which says how often it happened.
    struct Fold {
        // Views into the strings of s.live.events, not copies; the window is const here and
        // outlives the folds.
        std::string_view kind, title;
        int count = 0;
        std::size_t newest = 0;
    };
    std::vector<Fold> folds;
    for (std::size_t i = from; i < events.size(); ++i) {
        const HostEvent &e = events[i];
        // An event exactly 24 hours old is already out. Disk and cert events are dropped without a
        // condition, whereas the next test drops its two kinds only when the matching data is
        // present.
        if (e.severity != "crit" || s.now() - e.ts >= kDayMs || e.kind == "disk" || e.kind == "cert")
            continue;
        // These kinds have rules of their own once their data has arrived.
        if ((e.kind == "checkin" && s.live.checkins) || (e.kind == "hardware" && s.live.storage))
            continue;
        const auto same = std::find_if(folds.begin(), folds.end(),
                                       [&](const Fold &f) { return f.kind == e.kind && f.title == e.title; });
        if (same != folds.end()) {
            ++same->count;
            // The scan runs forward, so the last match is the newest event, and its id and detail
            // are the ones shown.
            same->newest = i;
        } else {
            folds.push_back(Fold{e.kind, e.title, 1, i});
        }
    }
    // Folds were created in order of their first event; this orders them by their latest one. No
    // two folds share an index, so the unstable sort still gives one fixed order.
    std::sort(folds.begin(), folds.end(), [](const Fold &a, const Fold &b) { return a.newest < b.newest; });
    for (const Fold &f : folds) {
        const HostEvent &e = events[f.newest];
        const QString title = qs(e.title);
        s.add(QStringLiteral("ev%1").arg(e.id), Severity::Warn, "activity", title,
              f.count > 1 ? QStringLiteral("%1 (%2 times in 24 h)").arg(title).arg(f.count) : title,
              e.detail ? qs(*e.detail) : QString());
    }
}

// Folds all failed services into one finding with a fixed id, so it keeps its identity while the
// set of failed units changes. The title lists every unit, but the description and the command
// belong to the first one that failedServices() returns.
void failedServicesRule(Sink &s)
{
    const auto failed = failedServices(s.live);
    if (failed.empty())
        return;
    const ServiceInfo &first = *failed.front();
    const QString unit = qs(first.unit);
    const auto n = failed.size();
    QStringList units;
    for (const ServiceInfo *f : failed)
        units.push_back(qs(f->unit));
    // The unit name is shown as it is in the texts but goes through shellArg() in the command,
    // since that line is meant to be pasted into a shell.
    s.add(QStringLiteral("services"), Severity::Warn, "services",
          n == 1 ? QStringLiteral("%1 failed").arg(unit) : QStringLiteral("%1 services failed").arg(n),
          n == 1 ? QStringLiteral("%1 has failed").arg(unit)
                 : QStringLiteral("%1 services have failed: %2").arg(QString::number(n), units.join(QStringLiteral(", "))),
          QStringLiteral("%1. Its last lines in the journal usually say why.").arg(qs(first.description)),
          QStringLiteral("sudo journalctl -u %1 -n 50 --no-pager").arg(shellArg(first.unit)));
}

// Reports at most one domain: the first in list order whose domainStatus() is not Ok. Nothing is
// sorted here, so the order in which the list arrives decides which domain is named.
void domainExpiry(Sink &s)
{
    if (!s.live.security || !s.live.security->domains)
        return;
    for (const DomainCheck &d : *s.live.security->domains) {
        const CheckStatus status = domainStatus(d, s.now());
        if (status == CheckStatus::Ok)
            continue;
        // Rounds down to whole days and stops at 0: 36 hours left gives 1, and a domain past its
        // end gives 0 rather than a negative count.
        const auto days = std::max<int64_t>(0, int64_t(std::floor(double(*d.expires - s.now()) / double(kDayMs))));
        const QString name = qs(d.name);
        // The name is part of the id, so when one domain is renewed and another takes its place,
        // the finding counts as a different one.
        s.add(QStringLiteral("domain:") + name, status == CheckStatus::Crit ? Severity::Crit : Severity::Warn,
              "security", QStringLiteral("%1 expires in %2 days").arg(name, QString::number(days)),
              QStringLiteral("The domain %1 expires in %2 %3")
                  .arg(name, QString::number(days), days == 1 ? QStringLiteral("day") : QStringLiteral("days")),
              QStringLiteral("Renew it at %1, or every site on it stops working. Turning on auto-renew avoids this.")
                  .arg(d.registrar ? qs(*d.registrar) : QStringLiteral("its registrar")));
        return;
    }
}

// Looks for outgoing peers where no connection has got through, reports the first in list order
// and only counts the others.
void unansweredConnections(Sink &s)
{
    if (!s.live.network)
        return;
    const PeerConnection *first = nullptr;
    int others = 0;
    for (const PeerConnection &p : s.live.network->peers) {
        // With a count of 3, a pending value of 3 qualifies and 2 does not, because one connection
        // was answered. A missing pending value reads as 0, which rules the peer out for any
        // positive count.
        if (p.direction != "out" || p.pending.value_or(0) < p.count)
            continue;
        if (!first)
            first = &p;
        else
            ++others;
    }
    if (!first)
        return;
    const QString where = QStringLiteral("%1:%2").arg(qs(first->ip), QString::number(first->port));
    // The nc command only tests whether the port opens, and gives up after five seconds; dropped
    // packets would otherwise leave it waiting.
    s.add(QStringLiteral("unanswered"), Severity::Warn, "network", QStringLiteral("%1 doesn't answer").arg(where),
          QStringLiteral("Connections to %1 get no answer%2")
              .arg(where, others > 0 ? QStringLiteral(", and %1 more").arg(others) : QString()),
          QStringLiteral("This server keeps trying to connect and the other side doesn't reply: it's down, a "
                         "firewall drops the packets, or the address is wrong."),
          QStringLiteral("nc -vz -w 5 %1 %2").arg(shellArg(first->ip), QString::number(first->port)));
}

// Counts the containers that have at least one risk and describes the first of them. An absent
// risk list and an empty one both mean that the container is skipped.
void containerRisks(Sink &s)
{
    if (!s.live.containers)
        return;
    const ContainerInfo *first = nullptr;
    std::size_t n = 0;
    for (const ContainerInfo &c : s.live.containers->containers) {
        if (!c.risks || c.risks->empty())
            continue;
        if (!first)
            first = &c;
        ++n;
    }
    if (!first)
        return;
    const QString name = qs(first->name);
    // With three such containers the texts give the count and one name as an example, while the
    // body and the command stay with that one container, so the risks listed are those of the name
    // shown.
    s.add(QStringLiteral("container-risks"), Severity::Warn, "containers",
          n == 1 ? QStringLiteral("%1 can control the host").arg(name)
                 : QStringLiteral("%1 containers can control the host").arg(n),
          n == 1 ? QStringLiteral("Container %1 can take over the host").arg(name)
                 : QStringLiteral("%1 containers, like %2, can take over the host").arg(QString::number(n), name),
          QStringLiteral("%1 %2. Anyone who breaks into it is root on the server.")
              .arg(name, joinTexts(*first->risks, QStringLiteral("; "))),
          QStringLiteral("docker inspect %1 --format '{{.HostConfig.Privileged}} {{json .Mounts}}'")
              .arg(shellArg(first->name)));
}

// Gives one finding, for the first container that troubledContainers() returns, and does not
// mention the others. That function's order therefore decides which container the user sees.
void troubledContainersRule(Sink &s)
{
    const auto troubled = troubledContainers(s.live);
    if (troubled.empty())
        return;
    const ContainerInfo &c = *troubled.front();
    // A container without a health value counts as not unhealthy.
    const bool unhealthy = c.health.value_or(std::string()) == "unhealthy";
    const bool restarting = c.state == "restarting";
    QString what;
    // A container can have several problems at once, so the tests form a chain and an OOM kill
    // outranks the rest. Restarts are mentioned only when there were some.
    if (c.oomKilled) {
        what = QStringLiteral("was killed for using too much memory");
        if (c.restarts > 0)
            what += QStringLiteral(" and restarted %1 times").arg(c.restarts);
    } else if (unhealthy) {
        what = QStringLiteral("fails its health check");
    } else if (restarting) {
        what = QStringLiteral("keeps restarting");
    } else {
        // Reached when none of the three flags is set, so this wording relies on
        // troubledContainers() listing such a container for its memory use alone.
        what = QStringLiteral("is close to its memory limit");
    }
    const QString tag = c.oomKilled    ? QStringLiteral("OOM-killed")
                        : restarting ? QStringLiteral("restarting")
                        : unhealthy  ? QStringLiteral("unhealthy")
                                     : QStringLiteral("near its limit");
    const QString name = qs(c.name);
    // hasMemoryLimit() guards the division; without a limit the body is just the image name. For
    // example, 471,859,200 bytes used of 536,870,912 reads as 88% of a 512 MB limit.
    const QString body =
        c.hasMemoryLimit()
            ? QStringLiteral("Using %1% of its %2 MB limit. Raise the limit or find what grew (%3).")
                  .arg(whole(double(c.memBytes) / double(c.memLimitBytes) * 100),
                       whole(double(c.memLimitBytes) / 1'048'576.0), qs(c.image))
            : qs(c.image);
    s.add(QStringLiteral("containers"), Severity::Warn, "containers", QStringLiteral("%1 %2").arg(name, tag),
          QStringLiteral("Container %1 %2").arg(name, what), body,
          QStringLiteral("docker inspect %1 --format '{{.State.OOMKilled}} {{.RestartCount}} {{.State.ExitCode}}'")
              .arg(shellArg(c.name)));
}

// Fires from 100 failed logins in the last hour upwards. The state of password login changes only
// the advice in the body; the severity stays Warn.
void sshBruteForce(Sink &s)
{
    if (!s.live.security)
        return;
    const SecurityReport &sec = *s.live.security;
    if (sec.ssh.failedLastHour < 100)
        return;
    QString body;
    // Without known sources this sentence is left out and the body starts with the password
    // advice.
    if (!sec.ssh.topSources.empty())
        body = QStringLiteral("Mostly from %1 (%2). ")
                   .arg(qs(sec.ssh.topSources.front().ip), QString::number(sec.ssh.topSources.front().count));
    const bool passwordOn = std::any_of(sec.checks.begin(), sec.checks.end(), [](const SecurityCheck &c) {
        return c.id == "ssh-password" && c.status == "fail";
    });
    body += passwordOn ? QStringLiteral("Password login is on: turn it off.")
                       : QStringLiteral("Password login is off, so guesses can't succeed, but they still fill the log.");
    // sshd -T prints the settings in effect once the whole configuration has been read, which a
    // search through a single configuration file could miss.
    s.add(QStringLiteral("ssh"), Severity::Warn, "security", QStringLiteral("SSH brute force"),
          QStringLiteral("SSH brute force: %1 failed logins in the last hour").arg(grouped(sec.ssh.failedLastHour)),
          body, QStringLiteral("sudo sshd -T | grep -iE 'passwordauthentication|permitrootlogin'"));
}

// Reports pending security updates as information. The count is tested first, so a required reboot
// on its own raises nothing and only extends the title of an existing finding.
void securityUpdates(Sink &s)
{
    if (!s.live.security || !s.live.security->updates)
        return;
    const PackageUpdates &u = *s.live.security->updates;
    if (u.security <= 0)
        return;
    QString title = QStringLiteral("%1 security %2 pending")
                        .arg(u.security)
                        .arg(u.security == 1 ? QStringLiteral("update") : QStringLiteral("updates"));
    if (u.rebootRequired)
        title += QStringLiteral(", then a reboot");
    // Caps the body at six package names. The minimum keeps the end iterator inside the vector:
    // two packages give two names, and an empty list gives an empty body.
    const std::vector<std::string> firstSix(u.packages.begin(),
                                            u.packages.begin() + std::ptrdiff_t(std::min<std::size_t>(6, u.packages.size())));
    s.add(QStringLiteral("updates"), Severity::Info, "security", QStringLiteral("%1 security updates").arg(u.security),
          title, joinTexts(firstSix, QStringLiteral(", ")), QStringLiteral("sudo apt update && sudo apt upgrade"));
}

// Reports ports that are public and for which exposedServiceProduct() knows a product; a public
// port without one is passed over. The title names all products found, while the port, the
// addresses and the command are those of the first group.
void publicServicePorts(Sink &s)
{
    if (!s.live.network)
        return;
    std::vector<ListeningGroup> kept;
    QStringList products;
    for (ListeningGroup &g : groupListening(s.live.network->listening)) {
        if (g.first.exposure != "public")
            continue;
        const auto product = exposedServiceProduct(g.first.port);
        if (!product)
            continue;
        // Both lists grow together, so products.front() describes kept.front(). The group is moved
        // away on the next line, which is why its exposure and port are read before that.
        products.push_back(*product);
        kept.push_back(std::move(g));
    }
    if (kept.empty())
        return;
    const ListeningGroup &first = kept.front();
    s.add(QStringLiteral("ports"), Severity::Warn, "network", QStringLiteral("%1 is public").arg(products.front()),
          QStringLiteral("%1 %2 reachable from the internet")
              .arg(products.join(QStringLiteral(", ")), kept.size() == 1 ? QStringLiteral("is") : QStringLiteral("are")),
          QStringLiteral("Port %1 listens on %2. Bind it to a private or Tailscale address, or block it in the "
                         "firewall. Note that Docker's published ports bypass ufw.")
              .arg(first.first.port)
              .arg(joinTexts(first.binds, QStringLiteral(" and "))),
          QStringLiteral("sudo ss -ltnp 'sport = :%1'").arg(first.first.port));
}

// Folds all certificates that are not Ok into one finding about the one with the fewest days left,
// and adds how many others there are. When the state is worded, an error takes precedence over the
// day count.
void certificates(Sink &s)
{
    if (!s.live.security || !s.live.security->certs)
        return;
    // Used in place of a missing day count. It lies far below any real one, so a certificate
    // without an expiry ranks as the worst.
    constexpr int64_t kNoExpiry = -1'000'000'000;
    const CertCheck *worst = nullptr;
    int64_t worstDays = 0;
    int qualifying = 0;
    for (const CertCheck &c : *s.live.security->certs) {
        if (certStatus(c, s.now()) == CheckStatus::Ok)
            continue;
        ++qualifying;
        const int64_t days = certDaysLeft(c, s.now()).value_or(kNoExpiry);
        // With 12, -3 and 5 days left the second certificate wins. The strict comparison keeps the
        // earlier one when two have the same number of days.
        if (!worst || days < worstDays) {
            worst = &c;
            worstDays = days;
        }
    }
    if (!worst)
        return;
    const CertCheck &c = *worst;
    // Read again without the kNoExpiry substitute, so that a missing expiry can be told apart from
    // a date long past.
    const auto days = certDaysLeft(c, s.now());
    QString state;
    // Without an error, a certificate past its end or without an end is still a problem, not a
    // count of days.
    bool problem = true;
    if (c.error) {
        const std::string &e = *c.error;
        // This is a prefix test, so an error with details after "expired" still matches; the two
        // connection errors below have to match exactly.
        if (e.starts_with("expired"))
            state = QStringLiteral("has expired");
        else if (e == "can't connect" || e == "timed out")
            state = QStringLiteral("can't be reached");
        else
            state = QStringLiteral("is refused: ") + qs(e);
    } else if (!days) {
        state = QStringLiteral("has no expiry date");
    } else if (*days < 0) {
        state = QStringLiteral("has expired");
    } else {
        // The only branch that clears the flag, and it is reached only when days holds a value.
        // The short text further down depends on that when it reads *days.
        problem = false;
        state = *days == 1 ? QStringLiteral("expires in 1 day") : QStringLiteral("expires in %1 days").arg(*days);
    }
    const QString more = qualifying > 1 ? QStringLiteral(" (and %1 more)").arg(qualifying - 1) : QString();
    const QString body =
        c.error ? QStringLiteral("Visitors see a browser warning instead of the site.")
                : QStringLiteral("Issued by %1. Certificates are usually renewed 30 days ahead, so renewal is failing.")
                      .arg(c.issuer ? qs(*c.issuer) : QStringLiteral("an unknown authority"));
    // Stays empty unless the issuer names Let's Encrypt, because certbot is of no use for a
    // certificate obtained in another way. The dry run tests the renewal without replacing the
    // certificate.
    std::optional<QString> cmd;
    if (c.issuer && c.issuer->find("Let's Encrypt") != std::string::npos)
        cmd = QStringLiteral("sudo certbot renew --dry-run");
    s.add(QStringLiteral("certs"), certStatus(c, s.now()) == CheckStatus::Crit ? Severity::Crit : Severity::Warn,
          "security",
          problem ? QStringLiteral("Certificate problem") : QStringLiteral("Certificate ends in %1d").arg(*days),
          QStringLiteral("Certificate for %1 %2%3").arg(certAddress(c), state, more), body, cmd);
}

// Rates the log errors of the last hour: 1 to 50 give an Info finding, 51 or more a Warn.
void logErrors(Sink &s)
{
    const int64_t n = logErrorsLastHour(s.live);
    if (n <= 0)
        return;
    const LogStats *stats = hourLogStats(s.live);
    const LogPattern *pattern = nullptr;
    // Takes the first pattern of level "err", so that a warning is never quoted as an error. The
    // body calls it the most common, which relies on the patterns being listed with the most
    // frequent first. Without such a pattern the source and the example are left out.
    for (const LogPattern &p : stats->patterns) {
        if (p.level == "err") {
            pattern = &p;
            break;
        }
    }
    QString title = QStringLiteral("%1 %2 in the last hour")
                        .arg(n)
                        .arg(n == 1 ? QStringLiteral("log error") : QStringLiteral("log errors"));
    if (pattern)
        title += QStringLiteral(" (%1)").arg(qs(pattern->source));
    s.add(QStringLiteral("logs"), n > 50 ? Severity::Warn : Severity::Info, "logs",
          QStringLiteral("%1 errors in the last hour").arg(n), title,
          pattern ? QStringLiteral("Most common: ") + qs(pattern->example) : QString());
}

// Gives each note from appNotes() a finding of its own. Any level other than "crit" becomes Warn,
// so a note with an unknown level is still shown.
void appNotesRule(Sink &s)
{
    const auto notes = appNotes(s.live);
    // Every server's notes are remade on each full pass: joined directly, not through arg(),
    // which parses its pattern every time.
    for (std::size_t i = 0; i < notes.size(); ++i) {
        const AppInfo &app = *notes[i].app;
        const AppNote &note = *notes[i].note;
        const QString text = qs(note.text);
        const QString clause = firstClause(text);
        const QString name = qs(app.name);
        // The index keeps two notes of one app apart. It counts over the whole list, not per app:
        // if the third note belongs to an app with the id "web", the finding's id is "app:web:2".
        s.add(QStringLiteral("app:") % qs(app.id) % u':' % QString::number(i),
              note.level == "crit" ? Severity::Crit : Severity::Warn, "apps", name % QStringLiteral(": ") % clause,
              name % QStringLiteral(" (") % qs(app.product) % QStringLiteral("): ") % clause, text);
    }
}

// Raises one critical finding per failing domain, however many apps check it; the first failing
// check in app order supplies the reason and the app name. Passing checks are skipped before the
// duplicate test, so a pass does not hide a later failure of the same domain.
void siteChecks(Sink &s)
{
    if (!s.live.apps)
        return;
    // Points at the domains already reported. They are compared by content, since two apps hold
    // separate strings for the same domain.
    std::vector<const std::string *> done;
    for (const AppInfo &app : s.live.apps->list) {
        if (!app.checks)
            continue;
        for (const SiteCheck &check : *app.checks) {
            if (check.ok)
                continue;
            if (std::any_of(done.begin(), done.end(), [&](const std::string *d) { return *d == check.domain; }))
                continue;
            done.push_back(&check.domain);
            const QString domain = qs(check.domain);
            // An error text wins over the status code. A check with no error and status 502 reads
            // "HTTP 502", and one with neither reads "HTTP ?".
            const QString reason =
                check.error ? qs(*check.error)
                            : QStringLiteral("HTTP ") + (check.status ? QString::number(*check.status) : QStringLiteral("?"));
            const QString served =
                app.servedBy ? QStringLiteral("; %1 serves %2").arg(qs(*app.servedBy), qs(app.name)) : QString();
            // The scheme and the slash are added before shellArg() is called, so the whole address
            // is quoted as one word. The command discards the page and prints only the status code
            // and the time taken.
            s.add(QStringLiteral("http:") + domain, Severity::Crit, "apps", QStringLiteral("%1 is down").arg(domain),
                  QStringLiteral("%1 doesn't answer: %2").arg(domain, reason),
                  QStringLiteral("Checked from the server itself%1. Its error log usually says why.").arg(served),
                  QStringLiteral("curl -sS -o /dev/null -w '%{http_code} %{time_total}s\\n' ") +
                      shellArg(QStringLiteral("https://") + domain + u'/'));
        }
    }
}

// Sums up the apps with log errors in one Info finding: the app with the most errors is named and
// the others are only counted.
void appLogErrorsRule(Sink &s)
{
    if (!s.live.apps)
        return;
    std::vector<std::pair<const AppInfo *, int64_t>> withErrors;
    for (const AppInfo &app : s.live.apps->list) {
        const int64_t n = appLogErrors(app);
        if (n > 0)
            withErrors.emplace_back(&app, n);
    }
    if (withErrors.empty())
        return;
    // Highest count first. The sort is stable, so of two apps with equal counts the one listed
    // first is named.
    std::stable_sort(withErrors.begin(), withErrors.end(),
                     [](const auto &a, const auto &b) { return a.second > b.second; });
    const AppInfo &app = *withErrors.front().first;
    const int64_t n = withErrors.front().second;
    const AppLogFile *log = nullptr;
    // Picks the first log that has errors, not the one with the most. Dereferencing app.logs
    // relies on appLogErrors() giving 0 for an app without logs.
    for (const AppLogFile &f : *app.logs) {
        if (f.errors24h.value_or(0) != 0) {
            log = &f;
            break;
        }
    }
    // The list is not empty here, so the subtraction cannot wrap. One app gives 0 and no addition;
    // three give "and 2 more apps".
    const auto k = withErrors.size() - 1;
    QString more;
    if (k == 1)
        more = QStringLiteral(", and 1 more app with errors");
    else if (k > 1)
        more = QStringLiteral(", and %1 more apps with errors").arg(k);
    const QString name = qs(app.name);
    // When no single log has a count, the time span falls back to 24 hours and there is no
    // command, as there is no path to show.
    s.add(QStringLiteral("app-logs"), Severity::Info, "apps",
          QStringLiteral("%1: %2 recent errors").arg(name, QString::number(n)),
          QStringLiteral("%1 %2 in %3's logs %4%5")
              .arg(QString::number(n), n == 1 ? QStringLiteral("error") : QStringLiteral("errors"), name,
                   log ? sinceText(*log, s.now()) : QStringLiteral("in 24 h"), more),
          log && log->lastError ? QStringLiteral("Latest: ") + qs(*log->lastError) : QString(),
          log ? std::optional<QString>(QStringLiteral("sudo tail -n 100 ") + shellArg(log->path)) : std::nullopt);
}

// Checks connections, memory, PHP-FPM pools and replication lag for each entry of the app
// statistics. The checks are independent, so one app can give several findings; each adds its own
// part to the shared prefix to keep the ids apart.
void runtimeStats(Sink &s)
{
    if (!s.live.appStats)
        return;
    for (const AppStats &st : s.live.appStats->stats) {
        // The kind serves as the name when the app list is absent or has no entry with this id.
        QString app = qs(st.kind);
        if (s.live.apps) {
            for (const AppInfo &a : s.live.apps->list) {
                if (a.id == st.id) {
                    app = qs(a.name);
                    break;
                }
            }
        }
        const QString prefix = QStringLiteral("appstats:%1:").arg(qs(st.id));
        auto add = [&](const QString &part, const QString &sText, const QString &tText, const QString &body) {
            s.add(prefix + part, Severity::Warn, "apps", QStringLiteral("%1: %2").arg(app, sText),
                  QStringLiteral("%1: %2").arg(app, tText), body);
        };

        // Brings PostgreSQL connections and MySQL threads into one pair of used and maximum, so
        // that a single threshold serves both.
        std::optional<std::pair<int64_t, int64_t>> conns;
        if (st.postgres)
            conns = {st.postgres->connections, st.postgres->maxConnections};
        else if (st.mysql)
            conns = {st.mysql->threads, st.mysql->maxConnections};
        // A maximum of 0 is skipped, as it would divide by zero. At a maximum of 100, 90
        // connections fire and 89 do not.
        if (conns && conns->second > 0 && double(conns->first) / double(conns->second) >= 0.9)
            add(QStringLiteral("connections"), QStringLiteral("connections nearly full"),
                QStringLiteral("%1 of %2 connections in use").arg(conns->first).arg(conns->second),
                QStringLiteral("New connections fail once max_connections is reached. Look for apps that leak "
                               "connections, or put a pooler in front."));

        // In Redis a maxmemory of 0 means no limit, so there is nothing that could fill up.
        if (st.redis && st.redis->maxMemoryBytes && *st.redis->maxMemoryBytes != 0 &&
            double(st.redis->usedMemoryBytes) / double(*st.redis->maxMemoryBytes) >= 0.9)
            add(QStringLiteral("memory"), QStringLiteral("memory nearly full"),
                QStringLiteral("%1 of its %2 maxmemory used")
                    .arg(fleet::formatBytes(double(st.redis->usedMemoryBytes)),
                         fleet::formatBytes(double(*st.redis->maxMemoryBytes))),
                QStringLiteral("At maxmemory it evicts keys or refuses writes, depending on maxmemory-policy."));

        if (st.phpFpm) {
            for (const PhpFpmPool &pool : *st.phpFpm) {
                const int64_t n = pool.maxChildrenReached1h;
                if (n <= 0)
                    continue;
                // Each pool gets its own finding, so its name has to be part of the id.
                const QString name = qs(pool.name);
                add(QStringLiteral("pool:") + name, QStringLiteral("pool %1 ran out of workers").arg(name),
                    QStringLiteral("PHP-FPM pool %1 hit pm.max_children %2 %3 in the last hour")
                        .arg(name, QString::number(n), n == 1 ? QStringLiteral("time") : QStringLiteral("times")),
                    QStringLiteral("Requests waited for a free worker. Raise pm.max_children if memory allows, or "
                                   "find slow requests."));
            }
        }

        // One lag is enough: a source without a value falls through to the next, and when none has
        // one the check is skipped.
        std::optional<double> lag;
        if (st.postgres && st.postgres->lagSeconds)
            lag = st.postgres->lagSeconds;
        else if (st.mysql && st.mysql->lagSeconds)
            lag = st.mysql->lagSeconds;
        else if (st.redis && st.redis->lagSeconds)
            lag = st.redis->lagSeconds;
        // A lag of exactly 60 seconds is still tolerated.
        if (lag && *lag > 60) {
            const QString text = fleet::formatDuration(*lag);
            add(QStringLiteral("lag"), QStringLiteral("replica %1 behind").arg(text),
                QStringLiteral("The replica is %1 behind its primary").arg(text),
                QStringLiteral("Reads from it return old data until it catches up."));
        }
    }
}

// Gives each entry of lateCheckins() its own finding: a failed run is critical, and any other
// state is treated as late and is a warning. Both use the same id, so a check-in that goes from
// late to failed keeps its identity.
void checkins(Sink &s)
{
    for (const CheckinInfo *c : lateCheckins(s.live)) {
        const QString name = qs(c->name);
        if (c->state == "failed") {
            // A failed run can come without an exit code, which is then shown as a question mark.
            const QString code = c->exitCode ? QString::number(*c->exitCode) : QStringLiteral("?");
            s.add(QStringLiteral("checkin:") + name, Severity::Crit, "services", QStringLiteral("%1 failed").arg(name),
                  QStringLiteral("Check-in %1 failed with exit code %2").arg(name, code),
                  QStringLiteral("Its last run exited with code %1. Run it by hand to see why.").arg(code));
        } else {
            // everyMs is in milliseconds while formatDuration() is given seconds, so an hourly job
            // passes 3600.
            s.add(QStringLiteral("checkin:") + name, Severity::Warn, "services", QStringLiteral("%1 is late").arg(name),
                  QStringLiteral("Check-in %1 is late").arg(name),
                  QStringLiteral("It should check in every %1, but hasn't. Check that its cron job or timer still runs.")
                      .arg(fleet::formatDuration(double(c->everyMs) / 1000)));
        }
    }
}

} // namespace ph::insights::rules
