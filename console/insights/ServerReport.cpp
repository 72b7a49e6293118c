/*
 * Joins the peer finding with the server's own findings, rates the server from the joined list,
 * and renders the result as JSON or as plain text lines. The report is built first and the
 * renderers only read it, so both outputs carry the same findings in the same order.
 */
#include "insights/ServerReport.h"

#include "insights/ServerInsights.h"

#include <QJsonArray>

namespace ph::insights {

ServerReport serverReport(const fleet::LiveServer &live, std::span<const fleet::LiveServer> fleet, int64_t now)
{
    ServerReport r;
    r.insights = peerInsights(live, fleet);
    InsightList own = serverInsights(live, now);
    r.insights.insert(r.insights.end(), own.begin(), own.end());
    // Status and score are both taken from the joined list, so a server that others cannot reach
    // is rated for that too; r.insights has to be filled first.
    r.status = serverStatus(live, r.insights);
    r.healthScore = healthScore(live, insightPenalty(r.insights));
    return r;
}

QJsonObject insightsJson(const ServerReport &report)
{
    QJsonArray list;
    for (const Insight &i : report.insights) {
        QJsonObject o{{QStringLiteral("id"), i.id},
                      {QStringLiteral("severity"), QString::fromLatin1(severityText(i.severity))},
                      {QStringLiteral("tab"), i.tab},
                      {QStringLiteral("short"), i.shortText},
                      {QStringLiteral("title"), i.title},
                      {QStringLiteral("body"), i.body}};
        // The key is left out rather than set to null, so a reader tests for its presence.
        if (i.cmd)
            o.insert(QStringLiteral("command"), *i.cmd);
        list.append(o);
    }
    return QJsonObject{{QStringLiteral("status"), serverStatusText(report.status)},
                       {QStringLiteral("healthScore"), report.healthScore},
                       {QStringLiteral("insights"), list}};
}

QJsonObject insightsJson(const fleet::LiveServer &live, std::span<const fleet::LiveServer> fleet, int64_t now)
{
    return insightsJson(serverReport(live, fleet, now));
}

QStringList insightsTextLines(const ServerReport &report)
{
    QStringList lines;
    for (const Insight &i : report.insights) {
        QString line = QStringLiteral("  %1  %2 \u00b7 %3")
                           .arg(QString::fromLatin1(severityText(i.severity)), i.shortText, i.title);
        if (i.cmd)
            line += QStringLiteral("  $ ") + *i.cmd;
        lines.push_back(line);
    }
    return lines;
}

} // namespace ph::insights
