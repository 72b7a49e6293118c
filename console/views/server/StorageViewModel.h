#pragma once
// The storage tab: the folder-size browser that asks the agent to measure a folder and walks down
// and back up, the volumes with the fill forecast of the fullest one, the physical disks, and the
// RAID arrays, pools and Btrfs filesystems. Lists are keyed models (entry name, mount, disk name,
// array or pool) updated in place.

#include "fleet/Format.h"
#include "fleet/LiveServer.h"
#include "views/RowsModel.h"

#include "views/server/TabCharts.h"
#include "views/server/TabViewModel.h"

#include <QObject>
#include <QQmlEngine>

namespace ph::fleet {
class Fleet;
}

namespace ph::views {

// Entries of the measured folder, in the agent's order: name ("log/" for a folder), fullName,
// isDir (a button that measures it), barPct (1-100), bytesText.
class FolderEntryModel : public RowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Entries come from the storage tab")
public:
    explicit FolderEntryModel(QObject *parent = nullptr);
};

// Filesystems in sample order: mount, deviceText ("/dev/vda1 · ext4"), usedText, ofText
// ("of 80 GB"), pct, stripePct (0 without the hatched forecast), pctText ("91% used"), pctWarn,
// freeText, inodesText, forecastText (empty when none), forecastWarn, stripeText.
class VolumeModel : public RowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Volumes come from the storage tab")
public:
    explicit VolumeModel(QObject *parent = nullptr);
};

// Physical disks: name, detail ("{model} · firmware {fw}" or empty), kindText, sizeText,
// tempText, tempWarn.
class DiskModel : public RowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Disks come from the storage tab")
public:
    explicit DiskModel(QObject *parent = nullptr);
};

// RAID arrays, then pools, then Btrfs filesystems: name, badgeText, badgeTone, summary,
// detail (a second line or empty).
class ArrayModel : public RowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Arrays come from the storage tab")
public:
    explicit ArrayModel(QObject *parent = nullptr);
};

// Not final: with its default constructor (a preview without a frame) QML's type registration
// derives from it.
class StorageViewModel : public TabViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the server view")

    // "No data from this server yet." without a sample; then nothing else shows.
    Q_PROPERTY(QString placeholder READ placeholder NOTIFY changed)

    // ---- folder browser (only with the capability `du`)
    Q_PROPERTY(bool browserVisible READ isBrowserVisible NOTIFY changed)
    Q_PROPERTY(QString path READ path NOTIFY changed)
    Q_PROPERTY(QString measureText READ measureText NOTIFY changed) // "Measure /var" or "Measure again"
    Q_PROPERTY(bool measureEnabled READ isMeasureEnabled NOTIFY changed)
    Q_PROPERTY(bool upVisible READ isUpVisible NOTIFY changed)
    Q_PROPERTY(QString totalText READ totalText NOTIFY changed) // with the answer, else empty
    // The intro before any measurement, "Measuring…" while waiting, or the agent's error.
    Q_PROPERTY(QString browserText READ browserText NOTIFY changed)
    Q_PROPERTY(bool browserError READ isBrowserError NOTIFY changed)
    Q_PROPERTY(QString browserFoot READ browserFoot NOTIFY changed) // truncated / unreadable notes
    Q_PROPERTY(FolderEntryModel *entries READ entries CONSTANT)

    // ---- volumes, disks, arrays
    Q_PROPERTY(QString volumesEmpty READ volumesEmpty NOTIFY changed)
    Q_PROPERTY(VolumeModel *volumes READ volumes CONSTANT)
    Q_PROPERTY(QString disksPlaceholder READ disksPlaceholder NOTIFY changed)
    Q_PROPERTY(QString disksNote READ disksNote NOTIFY changed)
    Q_PROPERTY(DiskModel *disks READ disks CONSTANT)
    Q_PROPERTY(bool arraysVisible READ isArraysVisible NOTIFY changed)
    Q_PROPERTY(QString arraysEmpty READ arraysEmpty NOTIFY changed)
    Q_PROPERTY(ArrayModel *arrays READ arrays CONSTANT)
    Q_PROPERTY(QString cacheText READ cacheText NOTIFY changed)
    Q_PROPERTY(QString poolToolText READ poolToolText NOTIFY changed)
    Q_PROPERTY(QString poolToolTip READ poolToolTip NOTIFY changed)

    // "Fullest disk" and "Disk I/O": [{title, legend, axis, chart}], empty until history arrives.
    Q_PROPERTY(QVariantList diskCharts READ diskCharts NOTIFY chartsChanged)

public:
    explicit StorageViewModel(ServerViewModel *frame = nullptr);
    // From the frame: its fleet and local time, then the server and the time.
    void update(const ServerInputs &in) override;

    void setFleet(fleet::Fleet *fleet) { m_fleet = fleet; }
    void update(const fleet::LiveServer &live, int64_t now);

    QString placeholder() const { return m_placeholder; }
    bool isBrowserVisible() const { return m_browserVisible; }
    QString path() const { return m_path; }
    QString measureText() const;
    bool isMeasureEnabled() const { return m_online; }
    bool isUpVisible() const { return m_measured && m_path != QLatin1String("/"); }
    QString totalText() const { return m_totalText; }
    QString browserText() const { return m_browserText; }
    bool isBrowserError() const { return m_browserError; }
    QString browserFoot() const { return m_browserFoot; }
    FolderEntryModel *entries() { return &m_entries; }
    QString volumesEmpty() const { return m_volumesEmpty; }
    VolumeModel *volumes() { return &m_volumes; }
    QString disksPlaceholder() const { return m_disksPlaceholder; }
    QString disksNote() const { return m_disksNote; }
    DiskModel *disks() { return &m_disks; }
    bool isArraysVisible() const { return m_arraysVisible; }
    QString arraysEmpty() const { return m_arraysEmpty; }
    ArrayModel *arrays() { return &m_arrays; }
    QString cacheText() const { return m_cacheText; }
    QString poolToolText() const { return m_poolToolText; }
    QString poolToolTip() const { return m_poolToolTip; }

    // Measures the current path.
    Q_INVOKABLE void measure();
    // Measures the parent of the current path.
    Q_INVOKABLE void up();
    // Measures a folder entry of the answer shown.
    Q_INVOKABLE void open(const QString &name);

    // The id of the last measurement (tests match answers with it); empty before one.
    const std::string &requestId() const { return m_requestId; }

    // "/var/log" → "/var"; "/var" → "/"; "/" → "/".
    static QString parentPath(const QString &path);
    static QString childPath(const QString &path, const QString &name);

    QVariantList diskCharts() const { return m_diskCharts; }

Q_SIGNALS:
    void changed();
    void chartsChanged();

private:
    TabCharts m_charts;
    QVariantList m_diskCharts;
    void measurePath(const QString &path);
    void rebuild();
    void rebuildBrowser();

    fleet::Fleet *m_fleet = nullptr;
    fleet::LiveServer m_live;
    int64_t m_now = 0;
    bool m_online = false;

    QString m_startPath;
    QString m_path = QStringLiteral("/");
    std::string m_requestId;
    bool m_measured = false;

    QString m_placeholder;
    bool m_browserVisible = false;
    QString m_totalText;
    QString m_browserText;
    bool m_browserError = false;
    QString m_browserFoot;
    QString m_volumesEmpty;
    QString m_disksPlaceholder;
    QString m_disksNote;
    bool m_arraysVisible = false;
    QString m_arraysEmpty;
    QString m_cacheText;
    QString m_poolToolText;
    QString m_poolToolTip;
    FolderEntryModel m_entries;
    VolumeModel m_volumes;
    DiskModel m_disks;
    ArrayModel m_arrays;
};

} // namespace ph::views
