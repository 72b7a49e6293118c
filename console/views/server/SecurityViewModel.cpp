/*
 * Turns the last security report of a server into finished texts, tones and rows for the tab. Both
 * update() overloads end in rebuild(), which works from the stored snapshot and time, fills every
 * row model and then emits one changed() signal. toggleSudo() runs the same rebuild on the stored
 * snapshot, so expanding the list needs no new data. The local time has to be set before the
 * rebuild, because dates and counts are formatted there.
 */
#include "views/server/SecurityViewModel.h"

#include "insights/Derivations.h"
#include "views/server/ServerViewModel.h"
#include "views/server/TabText.h"

#include <QCollator>

#include <algorithm>
#include <cmath>

namespace ph::views {

using fleet::formatAgo;
using fleet::formatDay;
using fleet::formatWhen;

// row() below fills these roles by position, so both lists must keep the same order.
SecurityRowModel::SecurityRowModel(QObject *parent)
    : RowsModel({"icon", "tone", "title", "line", "error", "badge", "badgeTitle"}, {}, parent)
{
}

namespace {

QString q(const std::string &s) { return QString::fromStdString(s); }

// The rank is both the sort order and the index into the icon and tone arrays in rebuild(), so the
// four values and those arrays change together. A status other than the three named ones gets 3
// and sorts last.
int checkRank(const std::string &status)
{
    return status == "fail" ? 0 : status == "warn" ? 1 : status == "pass" ? 2 : 3;
}

// Whatever is neither Ok nor Warn is shown as critical.
QString statusTone(insights::CheckStatus s)
{
    return s == insights::CheckStatus::Ok     ? tone::good
           : s == insights::CheckStatus::Warn ? tone::warning
                                              : tone::critical;
}

// Whole days from now to t, rounded down (towards minus infinity).
int64_t floorDays(int64_t t, int64_t now)
{
    // Plain division rounds towards zero, which would give 0 for something that expired half a day
    // ago. The negative branch rounds away from zero instead: half a day past gives -1, exactly
    // one day past also gives -1, and one millisecond more gives -2.
    const int64_t d = t - now;
    return d >= 0 ? d / fleet::kDayMs : -((-d + fleet::kDayMs - 1) / fleet::kDayMs);
}

QString daysText(int64_t days) { return days == 1 ? QStringLiteral("1 day") : QStringLiteral("%1 days").arg(days); }

// The key identifies the row in its model; the other arguments are the role values in the order of
// the SecurityRowModel constructor. Parts a list doesn't use stay empty.
RowsModel::Row row(const QString &key, const QString &icon, const QString &tone, const QString &title,
                   const QString &line, const QString &error = {}, const QString &badge = {},
                   const QString &badgeTitle = {})
{
    return {key, {icon, tone, title, line, error, badge, badgeTitle}};
}

} // namespace

SecurityViewModel::SecurityViewModel(ServerViewModel *frame) : TabViewModel(frame) {}

QString SecurityViewModel::certLabel(const protocol::CertCheck &cert, int64_t now)
{
    const auto days = insights::certDaysLeft(cert, now);
    const QString error = cert.error ? q(*cert.error) : QString();
    // Expiry is tested first, so a certificate that is past its date reads "expired" whatever
    // other error came with it. The date alone is enough, without an error text.
    if (error.startsWith(QLatin1String("expired")) || (days && *days < 0))
        return QStringLiteral("expired");
    // This and the next test match the whole error text exactly. If the wording sent in the report
    // changes, the certificate falls through to "unreachable".
    if (error == QLatin1String("doesn't cover this name"))
        return QStringLiteral("wrong name");
    if (error == QLatin1String("not signed by a trusted authority"))
        return QStringLiteral("untrusted");
    // Catches each remaining error and also a certificate without a known end date, so the line
    // below can read days and finds it zero or more.
    if (cert.error || !days)
        return QStringLiteral("unreachable");
    return daysText(*days);
}

QString SecurityViewModel::domainLabel(const protocol::DomainCheck &domain, int64_t now)
{
    if (!domain.expires)
        return {};
    // An expiry 36 hours ahead gives "1 day" and one later within 24 hours gives "0 days"; a
    // moment past the expiry gives -1 and so "expired".
    const int64_t days = floorDays(*domain.expires, now);
    return days < 0 ? QStringLiteral("expired") : daysText(days);
}

void SecurityViewModel::toggleSudo()
{
    m_sudoExpanded = !m_sudoExpanded;
    rebuild();
}

void SecurityViewModel::update(const fleet::LiveServer &live, int64_t now)
{
    // The frame keeps the same tab object when it moves to another server, so the expanded state
    // has to be dropped here or it would carry over. A new sample of the same server leaves it
    // alone.
    if (m_live.server && live.server && m_live.server->id != live.server->id)
        m_sudoExpanded = false;
    // Stored because toggleSudo() rebuilds later without new input.
    m_live = live;
    m_now = now;
    rebuild();
}

void SecurityViewModel::rebuild()
{
    const fleet::LiveServer &live = m_live;
    const protocol::SecurityReport *r = live.security.get();
    const QString name = live.server ? live.server->name : QString();
    // Tested before the missing report, so an agent that lacks the capability isn't shown as still
    // running its checks. It needs host data; until that arrives the state falls through to the
    // next two texts.
    if (live.host && !fleet::hasCapability(live, "security"))
        m_placeholder = QStringLiteral("Update the agent to see security checks. %1 runs agent %2.")
                            .arg(name, q(live.host->agentVersion));
    else if (!r)
        m_placeholder = live.state == fleet::ConnectionState::Online
                            ? QStringLiteral("Running checks\u2026")
                            : QStringLiteral("No security data from this server yet.");
    else
        m_placeholder.clear();
    if (!m_placeholder.isEmpty())
        r = nullptr; // an agent without the capability shows only the line

    std::vector<RowsModel::Row> checks, certs, domains, sources, sessions, sudo;
    // One key set serves checks, certificates and domains, hence the "check:", "cert:" and
    // "domain:" prefixes: a certificate host and a domain can have the same name.
    UniqueKeys keys;
    // Reset on each rebuild, since the parts below only switch on what the report contains. A part
    // that is missing from the new report is hidden this way.
    m_certsVisible = m_domainsVisible = m_sudoVisible = m_updatesVisible = false;
    m_failedBars.clear();
    m_failedLastHour.clear();
    m_sudoToggle.clear();
    if (r) {
        // Checks, worst first; equal statuses keep the report's order.
        std::vector<const protocol::SecurityCheck *> sorted;
        // Only pointers are sorted. They point into the report that m_live holds, which stays in
        // place for the whole rebuild.
        for (const protocol::SecurityCheck &c : r->checks)
            sorted.push_back(&c);
        std::stable_sort(sorted.begin(), sorted.end(),
                         [](auto *a, auto *b) { return checkRank(a->status) < checkRank(b->status); });
        int toFix = 0;
        for (const protocol::SecurityCheck *c : sorted) {
            // Adds 1 for a failure or a warning; statuses outside the known three don't count as
            // something to fix.
            toFix += c->status == "fail" || c->status == "warn";
            static const QString icons[] = {QStringLiteral("cross"), QStringLiteral("warning"), QStringLiteral("check"),
                                            QStringLiteral("info")};
            static const QString tones[] = {tone::critical, tone::warning, tone::good, tone::muted};
            const int k = checkRank(c->status);
            checks.push_back(
                row(keys.take(QStringLiteral("check:") + q(c->id)), icons[k], tones[k], q(c->title), q(c->detail)));
        }
        m_checksBadge = toFix > 0 ? QStringLiteral("%1 to fix").arg(toFix) : QStringLiteral("All pass");
        m_checksBadgeTone = toFix > 0 ? tone::warning : tone::good;

        // Names are compared by the rules of the user's locale, not by byte value.
        QCollator collator(m_local.locale);
        if (r->certs) {
            m_certsVisible = true;
            std::vector<const protocol::CertCheck *> list;
            for (const protocol::CertCheck &c : *r->certs)
                list.push_back(&c);
            // Certificates without a known number of days come first, as they couldn't be read or
            // dated, then the ones that end soonest, with equal days ordered by host. Days left of
            // 40, none and 3 come out as none, 3, 40.
            std::stable_sort(list.begin(), list.end(), [&](auto *a, auto *b) {
                const auto da = insights::certDaysLeft(*a, m_now), db = insights::certDaysLeft(*b, m_now);
                if (da.has_value() != db.has_value())
                    return !da.has_value();
                if (da && *da != *db)
                    return *da < *db;
                return collator.compare(q(a->host), q(b->host)) < 0;
            });
            int needYou = 0;
            for (const protocol::CertCheck *c : list) {
                // The tone and the badge count use the same status, so the number in the badge
                // matches the rows that aren't in the good tone.
                const insights::CheckStatus st = insights::certStatus(*c, m_now);
                needYou += st != insights::CheckStatus::Ok;
                QStringList parts;
                if (c->issuer)
                    parts << q(*c->issuer);
                if (c->notAfter)
                    parts << QStringLiteral("until ") + formatDay(*c->notAfter, m_local);
                parts << QStringLiteral("from ") + q(c->source);
                if (c->via == "remote")
                    parts << QStringLiteral("checked at its public address");
                QString error;
                // The empty test protects the access to the first character. The text is made into
                // a sentence: "timed out" becomes "Timed out."
                if (c->error && !c->error->empty()) {
                    error = q(*c->error);
                    error[0] = error[0].toUpper();
                    error += QLatin1Char('.');
                }
                // The port is part of the key because one host can be watched on several ports.
                certs.push_back(row(keys.take(QStringLiteral("cert:%1:%2").arg(q(c->host)).arg(c->port)), QString(),
                                    statusTone(st), insights::certAddress(*c), parts.join(QStringLiteral(" \u00b7 ")),
                                    error, certLabel(*c, m_now)));
            }
            m_certsBadge =
                needYou > 0 ? QStringLiteral("%1 need you").arg(needYou) : QStringLiteral("%1 fine").arg(list.size());
            m_certsBadgeTone = needYou > 0 ? tone::warning : tone::good;
        }
        if (r->domains) {
            m_domainsVisible = true;
            std::vector<const protocol::DomainCheck *> list;
            for (const protocol::DomainCheck &d : *r->domains)
                list.push_back(&d);
            // The other way round from certificates: domains without an expiry go last. The ones
            // with a date are ordered by the exact time, not by whole days, and then by name.
            std::stable_sort(list.begin(), list.end(), [&](auto *a, auto *b) {
                if (a->expires.has_value() != b->expires.has_value())
                    return a->expires.has_value();
                if (a->expires && *a->expires != *b->expires)
                    return *a->expires < *b->expires;
                return collator.compare(q(a->name), q(b->name)) < 0;
            });
            for (const protocol::DomainCheck *d : list) {
                QStringList parts;
                if (d->registrar)
                    parts << q(*d->registrar);
                if (d->expires)
                    parts << QStringLiteral("expires ") + formatDay(*d->expires, m_local);
                // The error is shown only when there is neither a registrar nor an expiry; known
                // facts take its place.
                const QString line =
                    parts.isEmpty() && d->error ? q(*d->error) : parts.join(QStringLiteral(" \u00b7 "));
                // Without an expiry the tone stays empty, and domainLabel() gives an empty badge
                // too, so the row makes no statement about its state.
                domains.push_back(row(keys.take(QStringLiteral("domain:") + q(d->name)), QString(),
                                      d->expires ? statusTone(insights::domainStatus(*d, m_now)) : QString(),
                                      q(d->name), line, QString(), domainLabel(*d, m_now)));
            }
        }

        // SSH.
        m_failedLastHour = m_local.locale.toString(qlonglong(r->ssh.failedLastHour)) + QStringLiteral(" last hour");
        // Starts at 1, not 0, so that hours without a single failure divide by 1. Otherwise the
        // tallest hour fills the chart: counts of 0, 5 and 20 give fractions of 0, 0.25 and 1.
        int64_t most = 1;
        for (int64_t c : r->ssh.failedHourly)
            most = std::max(most, c);
        for (int64_t c : r->ssh.failedHourly)
            m_failedBars.append(QVariantMap{{QStringLiteral("fraction"), double(c) / double(most)},
                                            {QStringLiteral("visible"), c > 0},
                                            {QStringLiteral("title"), QStringLiteral("%1 failed").arg(c)}});
        // These rows, like the sessions and sudo entries below, are keyed by position, so a key
        // names a place in the list and not a particular entry.
        for (size_t i = 0; i < r->ssh.topSources.size(); ++i) {
            const auto &s = r->ssh.topSources[i];
            sources.push_back(
                row(QString::number(i), QString(), QString(), q(s.ip), m_local.locale.toString(qlonglong(s.count))));
        }
        m_sessionsEmpty = r->ssh.sessions.empty() ? QStringLiteral("None since the agent started.") : QString();
        for (size_t i = 0; i < r->ssh.sessions.size(); ++i) {
            const protocol::SshLogin &s = r->ssh.sessions[i];
            QString line = q(s.method);
            if (s.key)
                line += QStringLiteral(" \u00b7 ") + q(*s.key);
            line += QStringLiteral(" \u00b7 ") + formatWhen(s.ts, m_now, m_local);
            sessions.push_back(row(QString::number(i), QString(), QString(),
                                   QStringLiteral("%1 from %2").arg(q(s.user), q(s.ip)), line));
        }
        // A report without sudo data hides the section, while an empty list shows it with the text
        // that nothing happened.
        if (r->ssh.sudo) {
            m_sudoVisible = true;
            const auto &all = *r->ssh.sudo;
            m_sudoEmpty = all.empty() ? QStringLiteral("None since the agent started.") : QString();
            // With 9 entries the collapsed list shows 8 and the toggle reads "Show all 9". With
            // exactly 8 the whole list fits and the toggle text stays empty.
            const size_t shown = m_sudoExpanded ? all.size() : std::min<size_t>(all.size(), kSudoShown);
            for (size_t i = 0; i < shown; ++i) {
                const protocol::SudoEntry &s = all[i];
                QStringList parts{q(s.user) + (s.runAs ? QStringLiteral(" as ") + q(*s.runAs) : QString())};
                if (s.tty)
                    parts << q(*s.tty);
                parts << formatWhen(s.ts, m_now, m_local);
                // refused holds a text when the command was turned down. Its presence sets the
                // tone and the badge, and the text itself becomes the badge's title.
                sudo.push_back(row(QString::number(i), QString(), s.refused ? tone::critical : QString(), q(s.command),
                                   parts.join(QStringLiteral(" \u00b7 ")), QString(),
                                   s.refused ? QStringLiteral("refused") : QString(),
                                   s.refused ? q(*s.refused) : QString()));
            }
            if (all.size() > size_t(kSudoShown))
                m_sudoToggle =
                    m_sudoExpanded ? QStringLiteral("Show fewer") : QStringLiteral("Show all %1").arg(all.size());
        }
        if (r->updates) {
            const protocol::PackageUpdates &u = *r->updates;
            m_updatesVisible = true;
            m_updatesChecked = QStringLiteral("checked ") + formatAgo(u.checkedAt, m_now);
            // With 5 pending, 2 of them for security, and a reboot due, this reads "5 pending, 2
            // for security. A reboot is needed."
            m_updatesSummary = QStringLiteral("%1 pending, %2 for security").arg(u.pending).arg(u.security) +
                               (u.rebootRequired ? QStringLiteral(". A reboot is needed.") : QStringLiteral("."));
            QStringList names;
            for (const std::string &p : u.packages)
                names << q(p);
            m_updatesPackages = names.join(QStringLiteral(", "));
        }
    }
    // Runs without a report too: the vectors are then empty and clear the rows of the previous
    // server. The models are filled before changed(), so its handlers find rows and texts from the
    // same snapshot.
    m_checks.setRows(std::move(checks));
    m_certs.setRows(std::move(certs));
    m_domains.setRows(std::move(domains));
    m_topSources.setRows(std::move(sources));
    m_sessions.setRows(std::move(sessions));
    m_sudo.setRows(std::move(sudo));
    Q_EMIT changed();
}

void SecurityViewModel::update(const ServerInputs &in)
{
    // Without a frame the time set through setLocalTime() stays in use.
    if (frame())
        m_local = frame()->localTime();
    update(in.live, in.now);
}

} // namespace ph::views
