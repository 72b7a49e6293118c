#pragma once
// The security tab: the agent's checks, watched certificates and domains, failed and accepted SSH
// logins, sudo use and pending package updates. Read-only; every text and tone is decided here.

#include "fleet/Format.h"
#include "fleet/LiveServer.h"
#include "views/RowsModel.h"

#include "views/server/TabViewModel.h"

#include <QObject>
#include <QQmlEngine>

namespace ph::views {

// Generic rows of the security tab. Checks: icon ("cross", "warning", "check", "info"), tone,
// title, detail. Certificates: title (address), line, error, badge, tone. Domains: title, line,
// badge, tone. SSH logins: title, line. Sudo: title (command), line, badge ("refused" or empty),
// badgeTitle. Top sources: title (ip), line (count).
class SecurityRowModel : public RowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Rows come from the security tab")
public:
    explicit SecurityRowModel(QObject *parent = nullptr);
};

// Not final: with its default constructor (a preview without a frame) QML's type registration
// derives from it.
class SecurityViewModel : public TabViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the server view")

    Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)
    Q_PROPERTY(QString checksBadge READ checksBadge NOTIFY changed)
    Q_PROPERTY(QString checksBadgeTone READ checksBadgeTone NOTIFY changed)
    Q_PROPERTY(SecurityRowModel *checks READ checks CONSTANT)
    Q_PROPERTY(bool certsVisible READ isCertsVisible NOTIFY changed)
    Q_PROPERTY(QString certsBadge READ certsBadge NOTIFY changed)
    Q_PROPERTY(QString certsBadgeTone READ certsBadgeTone NOTIFY changed)
    Q_PROPERTY(SecurityRowModel *certs READ certs CONSTANT)
    Q_PROPERTY(bool domainsVisible READ isDomainsVisible NOTIFY changed)
    Q_PROPERTY(SecurityRowModel *domains READ domains CONSTANT)
    Q_PROPERTY(QString failedLastHour READ failedLastHour NOTIFY changed) // "1,204 last hour"
    // 24 bars, oldest first: {fraction (0-1 of the chart's height), visible (count above 0), title}.
    Q_PROPERTY(QVariantList failedBars READ failedBars NOTIFY changed)
    Q_PROPERTY(SecurityRowModel *topSources READ topSources CONSTANT)
    Q_PROPERTY(QString sessionsEmpty READ sessionsEmpty NOTIFY changed)
    Q_PROPERTY(SecurityRowModel *sessions READ sessions CONSTANT)
    Q_PROPERTY(bool sudoVisible READ isSudoVisible NOTIFY changed)
    Q_PROPERTY(QString sudoEmpty READ sudoEmpty NOTIFY changed)
    Q_PROPERTY(SecurityRowModel *sudo READ sudo CONSTANT)
    Q_PROPERTY(QString sudoToggle READ sudoToggle NOTIFY changed) // "Show all 9", "Show fewer", or empty
    Q_PROPERTY(bool updatesVisible READ isUpdatesVisible NOTIFY changed)
    Q_PROPERTY(QString updatesChecked READ updatesChecked NOTIFY changed)
    Q_PROPERTY(QString updatesSummary READ updatesSummary NOTIFY changed)
    Q_PROPERTY(QString updatesPackages READ updatesPackages NOTIFY changed)

public:
    static constexpr int kSudoShown = 8;

    explicit SecurityViewModel(ServerViewModel *frame = nullptr);
    // From the frame: its fleet and local time, then the server and the time.
    void update(const ServerInputs &in) override;
    void setLocalTime(fleet::LocalTime local) { m_local = std::move(local); }
    void update(const fleet::LiveServer &live, int64_t now);

    QString placeholder() const { return m_placeholder; }
    QString checksBadge() const { return m_checksBadge; }
    QString checksBadgeTone() const { return m_checksBadgeTone; }
    SecurityRowModel *checks() { return &m_checks; }
    bool isCertsVisible() const { return m_certsVisible; }
    QString certsBadge() const { return m_certsBadge; }
    QString certsBadgeTone() const { return m_certsBadgeTone; }
    SecurityRowModel *certs() { return &m_certs; }
    bool isDomainsVisible() const { return m_domainsVisible; }
    SecurityRowModel *domains() { return &m_domains; }
    QString failedLastHour() const { return m_failedLastHour; }
    QVariantList failedBars() const { return m_failedBars; }
    SecurityRowModel *topSources() { return &m_topSources; }
    QString sessionsEmpty() const { return m_sessionsEmpty; }
    SecurityRowModel *sessions() { return &m_sessions; }
    bool isSudoVisible() const { return m_sudoVisible; }
    QString sudoEmpty() const { return m_sudoEmpty; }
    SecurityRowModel *sudo() { return &m_sudo; }
    QString sudoToggle() const { return m_sudoToggle; }
    bool isUpdatesVisible() const { return m_updatesVisible; }
    QString updatesChecked() const { return m_updatesChecked; }
    QString updatesSummary() const { return m_updatesSummary; }
    QString updatesPackages() const { return m_updatesPackages; }

    Q_INVOKABLE void toggleSudo();

    // "expired", "wrong name", "untrusted", "unreachable", "1 day", "{n} days".
    static QString certLabel(const protocol::CertCheck &cert, int64_t now);
    // "expired", "1 day", "{n} days"; empty without an expiry.
    static QString domainLabel(const protocol::DomainCheck &domain, int64_t now);

Q_SIGNALS:
    void changed();

private:
    void rebuild();

    fleet::LocalTime m_local;
    fleet::LiveServer m_live;
    int64_t m_now = 0;
    bool m_sudoExpanded = false;

    QString m_placeholder;
    QString m_checksBadge, m_checksBadgeTone;
    bool m_certsVisible = false;
    QString m_certsBadge, m_certsBadgeTone;
    bool m_domainsVisible = false;
    QString m_failedLastHour;
    QVariantList m_failedBars;
    QString m_sessionsEmpty;
    bool m_sudoVisible = false;
    QString m_sudoEmpty;
    QString m_sudoToggle;
    bool m_updatesVisible = false;
    QString m_updatesChecked, m_updatesSummary, m_updatesPackages;
    SecurityRowModel m_checks, m_certs, m_domains, m_topSources, m_sessions, m_sudo;
};

} // namespace ph::views
