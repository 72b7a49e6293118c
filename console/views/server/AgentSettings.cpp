/*
 * Holds the stateless rules for alert thresholds, pause time, SSH target and revoking. A form is
 * filled by thresholdTexts and its edited texts come back through checkThresholds, which either
 * builds a full set of thresholds or returns an error text per field. Both depend on one fixed
 * field order, so an index means the same field in the table, the texts and the result.
 */
#include "views/server/AgentSettings.h"

#include "fleet/PeerPlan.h"

#include <QRegularExpression>

#include <algorithm>

namespace ph::views {

const std::array<ThresholdField, 5> &thresholdFields()
{
    // The order is a contract: checkThresholds reads indexes 3 and 4 as disk warning and disk
    // critical. Their ranges are offset by one, so a warning of 98 still leaves 99 for critical.
    static const std::array<ThresholdField, 5> fields{{
        {"cpuPct", QStringLiteral("CPU"), QStringLiteral("%"), 50, 100},
        {"cpuMinutes", QStringLiteral("CPU held"), QStringLiteral("min"), 1, 60},
        {"memPct", QStringLiteral("Memory"), QStringLiteral("%"), 50, 99},
        {"diskWarnPct", QStringLiteral("Disk warning"), QStringLiteral("%"), 50, 98},
        {"diskCritPct", QStringLiteral("Disk critical"), QStringLiteral("%"), 51, 99},
    }};
    return fields;
}

ThresholdTexts thresholdTexts(const protocol::AlertThresholds &t)
{
    return {QString::number(t.cpuPct), QString::number(t.cpuMinutes), QString::number(t.memPct),
            QString::number(t.diskWarnPct), QString::number(t.diskCritPct)};
}

ThresholdCheck checkThresholds(const ThresholdTexts &entered)
{
    // Nine digits at most keep toInt inside an int, as 999999999 is below 2147483647. A sign is
    // accepted, so "+85" reads as 85, while "85.5" and an empty text fail.
    static const QRegularExpression whole(QStringLiteral("^[+-]?\\d{1,9}$"));
    ThresholdCheck out;
    std::array<int, 5> values{};
    for (size_t i = 0; i < 5; ++i) {
        const ThresholdField &f = thresholdFields()[i];
        const QString text = entered[i].trimmed();
        const bool isWhole = whole.match(text).hasMatch();
        const int v = isWhole ? text.toInt() : 0;
        // The message is the permitted range itself, such as "50–100 %" for CPU. A text that isn't
        // whole gets the same message as a number outside the range.
        if (!isWhole || v < f.lowest || v > f.highest)
            out.errors[i] = QStringLiteral("%1\u2013%2 %3").arg(f.lowest).arg(f.highest).arg(f.unit);
        values[i] = v;
    }
    // Compared only when both disk fields passed their own range, so a range error is not
    // overwritten. Equal values fail too: warning 90 with critical 90 marks the critical field.
    if (out.errors[3].isEmpty() && out.errors[4].isEmpty() && values[3] >= values[4])
        out.errors[4] = QStringLiteral("Above the warning");
    if (std::all_of(out.errors.begin(), out.errors.end(), [](const QString &e) { return e.isEmpty(); }))
        out.values = protocol::AlertThresholds{values[0], values[1], values[2], values[3], values[4]};
    return out;
}

QString viewerThresholdSentence(const protocol::AlertThresholds &t)
{
    return QStringLiteral("CPU above %1% for %2 min \u00b7 memory above %3% \u00b7 disk warning at %4%, "
                          "critical at %5%. This device has view-only access, so it can't change them "
                          "or pause alerts.")
        .arg(t.cpuPct)
        .arg(t.cpuMinutes)
        .arg(t.memPct)
        .arg(t.diskWarnPct)
        .arg(t.diskCritPct);
}

std::optional<int64_t> alertsPausedUntil(const fleet::LiveServer &live, int64_t now)
{
    // A pause ending exactly at `now` counts as over.
    if (!live.alerts || !live.alerts->pausedUntil || *live.alerts->pausedUntil <= now)
        return std::nullopt;
    return *live.alerts->pausedUntil;
}

QString sshTarget(const fleet::LiveServer &live)
{
    const QString address = live.server ? live.server->address : QString();
    // A relay address doesn't name the server's own host, so the first public IPv4 address is
    // used, then the reported hostname, then an empty result.
    if (address.startsWith(QStringLiteral("relay+"))) {
        for (const fleet::ServerAddress &a : fleet::serverAddresses(live))
            if (a.scope == fleet::AddressScope::Public && a.v == 4)
                return a.ip;
        if (live.host)
            return QString::fromStdString(live.host->hostname);
        return {};
    }
    QString target = address;
    if (target.startsWith(QStringLiteral("wss://")))
        target.remove(0, 6);
    else if (target.startsWith(QStringLiteral("ws://")))
        target.remove(0, 5);
    // Only a colon and digits at the very end are cut, so host:8443 becomes host.
    static const QRegularExpression port(QStringLiteral(":\\d+$"));
    target.remove(port);
    return target;
}

bool canRevoke(const fleet::LiveServer &live, const std::string &deviceKey, const std::string &thisDeviceKey)
{
    // A viewer is recognised only from access information that is present.
    const bool viewer = live.access && live.access->viewer;
    return deviceKey != thisDeviceKey && !viewer && live.state == fleet::ConnectionState::Online;
}

} // namespace ph::views
