#pragma once
// The applications tab: site cards with their domains and HTTP checks, the backups card, and one
// table per group of the other applications with version, ports, memory, notes and live runtime
// statistics; every log file, journal unit or container log opens in the inline log viewer or,
// through the logs preset, in the logs tab.
//
// Everything is drawn from the latest `apps` and `appstats` data (and the file log sources and
// containers the links need); the lists are rebuilt only when one of those values, the online
// state, the width class or the 30-second tick moved, so a new sample redraws nothing here. Which
// viewers are open lives as long as the tab.

#include "fleet/LiveServer.h"
#include "views/server/InlineLogViewer.h"
#include "views/server/TabViewModel.h"

#include <QSet>
#include <QVariantList>
#include <QVariantMap>

#include <map>

namespace ph::views {

class AppsViewModel final : public TabViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the server view")
    // The whole tab when it is one text (old agent, waiting, nothing found); empty otherwise.
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // Site cards: [{key, name, running, badge, errorsBadge, domains: [{domain, url, checked, ok,
    // checkText, checkTip}], path, facts, notes, logs, journal, container}]. See appBlocks() for
    // notes, logs, journal and container.
    Q_PROPERTY(QVariantList sites READ sites NOTIFY changed)
    // The backups card: [{key, name, tone ("critical", "warning", "good"), line, notes}]; empty
    // without backup jobs.
    Q_PROPERTY(QVariantList backups READ backups NOTIFY changed)
    // The group tables: [{title, rows: [{key, name, running, domains, notes, stats, logs,
    // journal, container, version, ports, memory}]}], groups without applications left out.
    Q_PROPERTY(QVariantList groups READ groups NOTIFY changed)
    // Site cards in two columns, or one on narrow windows; statistics in three or two.
    Q_PROPERTY(int siteColumns READ siteColumns NOTIFY changed)
    Q_PROPERTY(int statColumns READ statColumns NOTIFY changed)
    // The keys of the open inline viewers ("{app}|file|{path}", "{app}|unit", "{app}|container").
    Q_PROPERTY(QStringList openViewers READ openViewers NOTIFY viewersChanged)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    explicit AppsViewModel(ServerViewModel *frame);
    void update(const ServerInputs &in) override;

    QString message() const { return m_message; }
    QVariantList sites() const { return m_sites; }
    QVariantList backups() const { return m_backups; }
    QVariantList groups() const { return m_groups; }
    int siteColumns() const { return m_narrow ? 1 : 2; }
    int statColumns() const { return m_narrow ? 2 : 3; }
    QStringList openViewers() const;
    static QVariantMap texts();

    // Opens or closes the viewer of `key`; opening a file of an application closes its other file.
    Q_INVOKABLE void toggleViewer(const QString &key);
    // The open viewer of `key`, or null.
    Q_INVOKABLE ph::views::InlineLogViewer *viewer(const QString &key) const;
    // Posts the logs preset with `source` and goes to the logs tab.
    Q_INVOKABLE void openInLogs(const QString &source);
    // Opens a site's "https://{domain}" with the user's browser; anything that is not a plain
    // https address with a host is ignored (the domain is agent text).
    Q_INVOKABLE void openAddress(const QString &address);
    static bool isOpenableAddress(const QString &address);

    // ---- pure parts, tested on their own ------------------------------------------------------

    // "Sites and apps", "Web servers", "Databases, caches and queues", "Runtimes and other
    // software"; the index of the group of a category (0-3).
    static int groupOf(const std::string &category);
    static QString groupTitle(int group);
    // "—" when absent; one decimal and "/s" below 10; else the compact count and "/s".
    static QString rateText(std::optional<double> perSecond);
    // "—" when absent; else one decimal and "%".
    static QString percentText(std::optional<double> pct);
    // "not replicating" without a lag, else "{duration} behind".
    static QString lagText(std::optional<double> seconds);
    // The runtime rows of a statistics entry: [{label, value, fill (-1: none), warn}] from its
    // first part of nginx, redis, postgres, mysql.
    static QVariantList statRows(const protocol::AppStats &stats);
    static QVariantList poolRows(const protocol::PhpFpmPool &pool);
    // "{requests} requests {window} · {share}% 5xx", or empty without a request count.
    static QString requestsText(const protocol::AppLogFile &log, int64_t now);

Q_SIGNALS:
    void changed();
    void viewersChanged();

private:
    struct Inputs {
        std::shared_ptr<const fleet::AppsState> apps;
        std::shared_ptr<const protocol::AppStatsMessage> stats;
        std::shared_ptr<const protocol::FileLogsMessage> fileLogs;
        std::shared_ptr<const protocol::ContainersReport> containers;
        std::shared_ptr<const protocol::HostInfo> host;
        bool online = false;
        bool narrow = false;
        int64_t tick = 0;
        bool operator==(const Inputs &) const = default;
    };
    void rebuild();
    QVariantMap appBlocks(const protocol::AppInfo &app, const QString &key) const;
    QVariantList notesOf(const protocol::AppInfo &app) const;
    QVariantMap statsBlock(const protocol::AppStats &stats) const;

    std::optional<ServerInputs> m_in;
    Inputs m_seen;
    bool m_narrow = false;
    QString m_message;
    QVariantList m_sites, m_backups, m_groups;
    // Open viewers by key; an application's open file is remembered per application.
    std::map<QString, InlineLogViewer *> m_viewers;
    // What each viewer key reads: its kind and its path, unit or container name.
    std::map<QString, std::pair<InlineLogViewer::Kind, QString>> m_targets;
    bool m_built = false;
};

} // namespace ph::views
