/*
 * Turns a server's current value into the texts, tones and keyed rows of the storage views:
 * volumes, disks, arrays and pools, and a folder browser. An update from the frame refreshes the
 * charts, takes over the fleet and passes the server on; the value is stored, the browser's start
 * folder is settled, and every list is rebuilt before the change is signalled. A folder
 * measurement goes the other way: it is sent through the fleet and only its request id is kept.
 * The answer comes back inside a later server value and is recognised by that id, so the path and
 * the id must change together.
 */
#include "views/server/StorageViewModel.h"

#include "fleet/Fleet.h"
#include "insights/Derivations.h"
#include "protocol/RequestBuilders.h"
#include "views/server/ServerViewModel.h"
#include "views/server/TabText.h"

#include <cmath>

namespace ph::views {

using fleet::formatBytes;

// Rows carry their values by position, so each row built below must list them in the order of
// these roles.
FolderEntryModel::FolderEntryModel(QObject *parent)
    : RowsModel({"name", "fullName", "isDir", "barPct", "bytesText"}, {}, parent)
{
}

VolumeModel::VolumeModel(QObject *parent)
    : RowsModel({"mount", "deviceText", "usedText", "ofText", "pct", "stripePct", "pctText", "pctWarn", "freeText",
                 "inodesText", "forecastText", "forecastWarn", "stripeText"},
                {}, parent)
{
}

DiskModel::DiskModel(QObject *parent)
    : RowsModel({"name", "detail", "kindText", "sizeText", "tempText", "tempWarn"}, {}, parent)
{
}

ArrayModel::ArrayModel(QObject *parent) : RowsModel({"name", "badgeText", "badgeTone", "summary", "detail"}, {}, parent)
{
}

namespace {

QString diskKindText(const std::string &kind)
{
    if (kind == "nvme")
        return QStringLiteral("NVMe SSD");
    if (kind == "ssd")
        return QStringLiteral("SSD");
    if (kind == "hdd")
        return QStringLiteral("Hard disk");
    if (kind == "virtual")
        return QStringLiteral("Virtual disk");
    // A kind without a wording of its own is shown as the agent reported it.
    return QString::fromStdString(kind);
}

QString joined(const QStringList &parts) { return parts.join(QStringLiteral(" \u00b7 ")); }

} // namespace

StorageViewModel::StorageViewModel(ServerViewModel *frame) : TabViewModel(frame) {}

QString StorageViewModel::measureText() const
{
    // Reads "Measure /var" until a measurement is asked for, then "Measure again" until the
    // browser starts afresh.
    return m_measured ? QStringLiteral("Measure again") : QStringLiteral("Measure ") + m_path;
}

QString StorageViewModel::parentPath(const QString &path)
{
    // "/var/log" gives "/var". "/var" has its slash at 0 and a path without a slash gives -1, and
    // both end at "/", so going up stops at the root.
    const qsizetype slash = path.lastIndexOf(QLatin1Char('/'));
    return slash <= 0 ? QStringLiteral("/") : path.left(slash);
}

QString StorageViewModel::childPath(const QString &path, const QString &name)
{
    // The root already ends in a slash; joining it like other folders would turn "etc" into
    // "//etc".
    return path == QLatin1String("/") ? QLatin1Char('/') + name : path + QLatin1Char('/') + name;
}

void StorageViewModel::measure() { measurePath(m_path); }

void StorageViewModel::up()
{
    if (isUpVisible())
        measurePath(parentPath(m_path));
}

void StorageViewModel::open(const QString &name)
{
    // Only a folder of the answer on screen can be opened, and only by its own name.
    if (!m_live.du || m_live.du->id != m_requestId || name.isEmpty() || name.contains(QLatin1Char('/')) ||
        name == QLatin1String(".") || name == QLatin1String(".."))
        return;
    // The rows on screen come from this same answer, and m_path is the folder it measured, because
    // measurePath sets both path and id. An entry that doesn't say whether it is a folder counts
    // as a file and isn't opened.
    const std::string n = name.toStdString();
    for (const protocol::DirEntry &e : m_live.du->usage.entries)
        if (e.name == n && e.dir.value_or(false))
            return measurePath(childPath(m_path, name));
}

void StorageViewModel::measurePath(const QString &path)
{
    // Uses the state of the last update: without a link, the capability or a known server the call
    // does nothing and the browser stays as it was.
    if (!m_online || !fleet::hasCapability(m_live, "du") || !m_live.server)
        return;
    // Built first to check the path before anything is sent or changed. Without a fleet its fixed
    // id also stands for the request.
    protocol::DuGetRequest request{m_fleet ? m_fleet->newRequestId('d') : std::string("d-preview"), path.toStdString()};
    if (!protocol::isValidRecord(request))
        return;
    // The id kept is the one of the request the fleet returns, since the answer and the recorded
    // outcome are looked up by it.
    if (m_fleet)
        m_requestId = m_fleet->diskUsage(m_live.server->id, request.path).id;
    else
        m_requestId = request.id;
    m_path = path;
    m_measured = true;
    // With the new id in place an earlier answer no longer matches, so its rows go and the waiting
    // text shows at once, without an update from the server.
    rebuildBrowser();
    Q_EMIT changed();
}

void StorageViewModel::update(const fleet::LiveServer &live, int64_t now)
{
    // Must be worked out before m_live is overwritten. A missing server on either side counts as a
    // different one.
    const bool otherServer = !m_live.server || !live.server || m_live.server->id != live.server->id;
    m_live = live;
    m_now = now;
    m_online = live.state == fleet::ConnectionState::Online;

    // The browser starts at the fullest filesystem, and afresh whenever that changes.
    QString start = QStringLiteral("/");
    if (live.sample)
        if (const protocol::MountUsage *m = insights::fullestDisk(*live.sample))
            start = QString::fromStdString(m->mount);
    // If the fullest filesystem moves from "/" to "/data", the browser jumps there even when the
    // user had gone into a folder. Clearing the id also drops a running measurement: its late
    // answer matches nothing.
    if (otherServer || start != m_startPath) {
        m_startPath = start;
        m_path = start;
        m_requestId.clear();
        m_measured = false;
    }
    // A measurement whose link went down before its answer is lost.
    if (!m_requestId.empty() && !m_online && !(live.du && live.du->id == m_requestId) &&
        !fleet::findReply(live, m_requestId))
        m_requestId.clear();
    rebuild();
}

void StorageViewModel::rebuildBrowser()
{
    m_browserVisible = fleet::hasCapability(m_live, "du");
    m_totalText.clear();
    m_browserFoot.clear();
    m_browserError = false;
    std::vector<RowsModel::Row> rows;
    UniqueKeys keys;
    // Borrowed from m_live and used only within this call. An answer to another request is
    // ignored.
    const protocol::DuMessage *answer =
        m_live.du && !m_requestId.empty() && m_live.du->id == m_requestId ? m_live.du.get() : nullptr;
    const fleet::RequestOutcome *outcome = m_requestId.empty() ? nullptr : fleet::findReply(m_live, m_requestId);
    if (answer) {
        const protocol::DirUsage &u = answer->usage;
        m_browserText.clear();
        m_totalText = formatBytes(double(u.totalBytes));
        // Bars are measured against the first entry, which gets 100. With 200 bytes first, 50
        // bytes give 25, and 1 byte gives 0.5, raised to 1 so the bar stays visible. Later entries
        // larger than the first are capped at 100; if the first is 0, all get 1.
        const double first = u.entries.empty() ? 0 : double(u.entries.front().bytes);
        for (const protocol::DirEntry &e : u.entries) {
            const QString name = QString::fromStdString(e.name);
            const bool dir = e.dir.value_or(false);
            const double pct = first > 0 ? std::max(1.0, double(e.bytes) / first * 100) : 1.0;
            // The first value is for display and gets a slash on folders; the second stays bare,
            // because open() refuses names with a slash and compares with the reported name.
            rows.push_back({keys.take(name),
                            {dir ? name + QLatin1Char('/') : name, name, dir, std::min(100.0, pct),
                             formatBytes(double(e.bytes))}});
        }
        QString foot;
        // Both remarks can apply at once. The first ends in a space to separate them, which
        // trimmed() removes when it stands alone.
        if (u.truncated.value_or(false))
            foot += QStringLiteral("Stopped early: the folder is very large, so totals are low. ");
        if (const int64_t n = u.unreadable.value_or(0); n > 0)
            foot += n == 1 ? QStringLiteral("1 folder couldn't be read and aren't counted.")
                           : QStringLiteral("%1 folders couldn't be read and aren't counted.").arg(n);
        m_browserFoot = foot.trimmed();
    } else if (outcome && outcome->error) {
        m_browserText = QString::fromStdString(*outcome->error);
        m_browserError = true;
    } else if (!m_requestId.empty()) {
        // Also covers a recorded outcome without an error whose answer isn't in the server's value
        // yet.
        m_browserText = QStringLiteral("Measuring\u2026");
    } else {
        m_browserText = QStringLiteral("Measuring walks every file under the folder, so it runs only when you ask (at "
                                       "most 15 s or 500,000 files). "
                                       "Folders the agent can't read aren't counted.");
    }
    // Outside the answered state the rows are empty, so no old listing stays under a waiting or
    // error text.
    m_entries.setRows(std::move(rows));
}

void StorageViewModel::rebuild()
{
    const fleet::LiveServer &live = m_live;
    m_placeholder = live.sample ? QString() : QStringLiteral("No data from this server yet.");
    rebuildBrowser();

    // Volumes.
    std::vector<RowsModel::Row> volumes;
    UniqueKeys keys;
    if (live.sample) {
        const auto &disks = live.sample->disks;
        const double top = insights::fullestDiskPercent(*live.sample);
        // There is one forecast for the server, not one per volume, so below it is given only to
        // the fullest.
        const std::optional<double> d = insights::diskFullForecastDays(insights::weekHistory(live));
        for (const protocol::MountUsage &m : disks) {
            const double p = insights::diskPercent(m);
            // Compared with a tolerance, so volumes that tie for fullest all get the forecast.
            const bool fullest = std::fabs(p - top) < 0.01;
            // The stripe is the share of the volume expected to fill in 7 days, shown for
            // forecasts under 60 days. At 80% used and 14 days left it is 7 / 14 * 20 = 10; at 5
            // days it would be 28 and is capped at the free 20.
            double stripe = 0;
            if (fullest && d && *d < 60)
                stripe = std::min(100 - p, 7 / *d * (100 - p));
            QString forecast;
            // Under a year the forecast is put in words, at least 1 day: 0.3 would round to 0. The
            // warning further down needs less than 14 days and reads d only when this text is
            // non-empty, which means d has a value.
            if (fullest && d && *d < 365)
                forecast = QStringLiteral("full in %1 days at the last week\u2019s rate")
                               .arg(std::max<long>(1, std::lround(*d)));
            const QString mount = QString::fromStdString(m.mount);
            volumes.push_back(
                {keys.take(mount),
                 {mount,
                  QStringLiteral("%1 \u00b7 %2").arg(QString::fromStdString(m.device), QString::fromStdString(m.fs)),
                  formatBytes(double(m.usedBytes)), QStringLiteral("of ") + formatBytes(double(m.totalBytes)), p,
                  stripe, QStringLiteral("%1% used").arg(std::lround(p)), p >= 90,
                  formatBytes(double(m.totalBytes - m.usedBytes)) + QStringLiteral(" free"),
                  QStringLiteral("inodes %1%").arg(std::lround(m.inodesPct)), forecast,
                  !forecast.isEmpty() && *d<14, stripe> 0 ? QStringLiteral("striped: the next 7 days") : QString()}});
        }
        m_volumesEmpty = disks.empty() ? QStringLiteral("No filesystems reported.") : QString();
    } else {
        // Without a sample the placeholder already says there is no data, so the list's own empty
        // text stays blank.
        m_volumesEmpty.clear();
    }
    m_volumes.setRows(std::move(volumes));

    // Disks.
    std::vector<RowsModel::Row> disks;
    m_disksNote.clear();
    // The capability is judged only once the host is known; until then the disks count as still
    // being read.
    if (live.host && !fleet::hasCapability(live, "storage"))
        m_disksPlaceholder = QStringLiteral("Update the agent to see the disks.");
    else if (!live.storage)
        m_disksPlaceholder = QStringLiteral("Reading disks\u2026");
    else if (live.storage->disks.empty())
        m_disksPlaceholder = QStringLiteral("No physical disks reported.");
    else {
        m_disksPlaceholder.clear();
        m_disksNote = QStringLiteral("SMART needs root: wear and error logs are read from the disks\u2019 devices, "
                                     "which the agent can\u2019t open.");
        for (const protocol::StorageDisk &k : live.storage->disks) {
            QString detail;
            // The firmware is shown only behind a model, never alone.
            if (k.model) {
                detail = QString::fromStdString(*k.model);
                if (k.firmware)
                    detail += QStringLiteral(" \u00b7 firmware ") + QString::fromStdString(*k.firmware);
            }
            const QString name = QString::fromStdString(k.name);
            // A disk without a temperature shows the missing-value mark and never warns; the
            // warning starts at 70 degrees.
            disks.push_back({keys.take(name),
                             {name, detail, diskKindText(k.kind), formatBytes(double(k.sizeBytes)),
                              k.tempC ? QStringLiteral("%1 \u00b0C").arg(std::lround(*k.tempC)) : fleet::kMissingValue,
                              k.tempC && *k.tempC >= 70}});
        }
    }
    m_disks.setRows(std::move(disks));

    // RAID arrays, pools, Btrfs.
    std::vector<RowsModel::Row> arrays;
    m_arraysVisible = bool(live.storage);
    m_cacheText.clear();
    m_poolToolText.clear();
    m_poolToolTip.clear();
    if (live.storage) {
        const protocol::StorageMessage &s = *live.storage;
        // The value_or result is a temporary that the range-for keeps alive for the whole loop; a
        // missing list simply gives no rows.
        for (const protocol::RaidArray &a : s.raid.value_or(std::vector<protocol::RaidArray>{})) {
            const insights::RaidState state = insights::raidState(a);
            QStringList parts{QString::fromStdString(a.level)};
            if (a.sizeBytes)
                parts << formatBytes(double(*a.sizeBytes));
            QStringList members;
            // Members in sync show just their device, others add their state, as in "sda1 sdb1
            // (faulty)".
            for (const protocol::RaidMember &m : a.members)
                members << (m.state == "in_sync" ? QString::fromStdString(m.device)
                                                 : QStringLiteral("%1 (%2)").arg(QString::fromStdString(m.device),
                                                                                 QString::fromStdString(m.state)));
            if (!members.isEmpty())
                parts << members.join(QLatin1Char(' '));
            const bool ok = state == insights::RaidState::Ok;
            const QString name = QString::fromStdString(a.name);
            // Arrays, pools and Btrfs share one model, so the prefix keeps the keys apart when an
            // array and a pool have the same name. A healthy array shows its own state word, any
            // other the derived text in the critical tone.
            arrays.push_back({keys.take(QStringLiteral("raid:") + name),
                              {name, ok ? QString::fromStdString(a.state) : insights::raidStateText(state),
                               ok ? tone::good : tone::critical, joined(parts), insights::raidSyncText(a)}});
        }
        for (const protocol::StoragePool &p : s.pools.value_or(std::vector<protocol::StoragePool>{})) {
            QStringList parts{QStringLiteral("ZFS")};
            if (p.sizeBytes)
                parts << QStringLiteral("%1 of %2")
                             .arg(formatBytes(double(p.allocBytes.value_or(0))), formatBytes(double(*p.sizeBytes)));
            // Zero or unreported fragmentation is left out, and so is the sentence zpool prints
            // when there are no errors.
            if (p.fragPct.value_or(0) > 0)
                parts << QStringLiteral("%1% fragmented").arg(*p.fragPct);
            if (p.errors && *p.errors != "No known data errors")
                parts << QString::fromStdString(*p.errors);
            const QString name = QString::fromStdString(p.name);
            arrays.push_back(
                {keys.take(QStringLiteral("pool:") + name),
                 {name, QString::fromStdString(p.health), p.health == "ONLINE" ? tone::good : tone::critical,
                  joined(parts), QString::fromStdString(p.scan.value_or(std::string()))}});
        }
        for (const protocol::BtrfsFilesystem &b : s.btrfs.value_or(std::vector<protocol::BtrfsFilesystem>{})) {
            const insights::BtrfsCounters c = insights::btrfsCounters(b);
            QString badge = QStringLiteral("no errors"), badgeTone = tone::good;
            // Missing devices outrank errors: 1 missing and 3 errors read "1 missing" in the
            // critical tone, while errors alone only warn.
            if (c.missing > 0) {
                badge = QStringLiteral("%1 missing").arg(c.missing);
                badgeTone = tone::critical;
            } else if (c.errors > 0) {
                badge = QStringLiteral("%1 errors").arg(c.errors);
                badgeTone = tone::warning;
            }
            // A label is optional and need not be unique, so the key uses the full uuid and only
            // the shown name falls back to its first 8 characters.
            const QString name = b.label ? QString::fromStdString(*b.label) : QString::fromStdString(b.uuid).left(8);
            arrays.push_back(
                {keys.take(QStringLiteral("btrfs:") + QString::fromStdString(b.uuid)),
                 {name, badge, badgeTone,
                  QStringLiteral("Btrfs \u00b7 ") + plural(int64_t(b.devices.size()), QStringLiteral("device")),
                  QString()}});
        }
        if (s.arc)
            m_cacheText = QStringLiteral("ZFS cache (ARC) %1 of %2 target \u00b7 %3% of reads hit it since boot")
                              .arg(formatBytes(double(s.arc->sizeBytes)), formatBytes(double(s.arc->targetBytes)))
                              .arg(s.arc->hitPct, 0, 'f', 1);
        // The tool's error is shown only when there are pools whose figures it affects.
        if (s.zpoolError && s.pools && !s.pools->empty()) {
            m_poolToolText = QStringLiteral(
                "Pool sizes and scrubs need zpool, which can\u2019t reach /dev/zfs from the agent\u2019s service.");
            m_poolToolTip = QString::fromStdString(*s.zpoolError);
        }
    }
    // Must come before the rows are moved into the model, since it tests whether there are any. A
    // server with just an ARC cache doesn't get the empty text.
    m_arraysEmpty = live.storage && arrays.empty() && !live.storage->arc
                        ? QStringLiteral("No software RAID, ZFS or Btrfs on this server.")
                        : QString();
    m_arrays.setRows(std::move(arrays));
    Q_EMIT changed();
}

void StorageViewModel::update(const ServerInputs &in)
{
    const fleet::LocalTime local = frame() ? frame()->localTime() : fleet::LocalTime();
    // The charts have their own signal, sent only when their update reports a change; a chart
    // without content is left out of the list.
    if (m_charts.update(in, local)) {
        m_diskCharts.clear();
        for (const QVariantMap &chart : {m_charts.chart(TabCharts::FullestDisk, QStringLiteral("Fullest disk")),
                                         m_charts.chart(TabCharts::DiskIo, QStringLiteral("Disk I/O"))})
            if (!chart.isEmpty())
                m_diskCharts << chart;
        Q_EMIT chartsChanged();
    }
    // Without a frame m_fleet is left as it is.
    if (frame())
        m_fleet = frame()->fleet();
    update(in.live, in.now);
}

} // namespace ph::views
