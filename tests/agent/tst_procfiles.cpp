// The agent's readers of /proc text, fed fixture text and fixture trees: mount escapes, IPv4 and
// IPv6 socket tables, missing files; the measured history's ranges; the host event log's
// threshold crossings on a clock the test moves.

#include "agent/core/HistoryRanges.h"
#include "agent/core/HostEventLog.h"
#include "agent/core/LinuxSource.h"
#include "agent/core/ProcText.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace ph;
using namespace ph::agent;

namespace {

// Feeds the /proc parsers, the measured history and the host event log known input and compares
// the answers exactly. Parser tests pass text straight in, while the table and missing-file tests
// hand the reader a temporary directory as its root. History and event tests step their time from
// kNow, so results repeat. kNow is in milliseconds and falls on a whole hour, which lets
// measuredHistory() fill whole minutes.
constexpr int64_t kNow = 1'797'415'200'000;
constexpr int64_t kMinute = 60'000;

// QVERIFY returns from the function it stands in, so this helper has to stay void. A failed open
// marks the running test as failed, and the caller carries on.
void write(const QString &path, const QByteArray &text)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write(text);
}

// The disk's total is 100, so diskUsed reads directly as a percentage: 85 gives a /srv that is 85
// % full. Zero leaves the sample without a disk.
protocol::Sample sampleWith(double cpu, int64_t diskUsed = 0)
{
    protocol::Sample s;
    s.cpu.pct = cpu;
    if (diskUsed > 0)
        s.disks.push_back({"/srv", "ext4", "/dev/sdb1", 100, diskUsed, 0});
    return s;
}

QStringList titles(const std::vector<protocol::HostEvent> &events)
{
    QStringList out;
    for (const auto &e : events)
        out << QString::fromStdString(e.severity + ' ' + e.title);
    return out;
}

} // namespace

class TestProcFiles : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void mountFields_data()
    {
        QTest::addColumn<QByteArray>("field");
        QTest::addColumn<QByteArray>("plain");
        // The doubled backslash is C++ escaping; the parser sees \040, octal for 32, a space.
        // Likewise \134 is 92, a backslash, and \011 is 9, a tab.
        QTest::newRow("space") << QByteArray("/mnt/my\\040disk") << QByteArray("/mnt/my disk");
        QTest::newRow("backslash and tab") << QByteArray("a\\134b\\011c") << QByteArray("a\\b\tc");
        // An escape takes exactly three digits: \040 becomes the space and the 1 stays text.
        QTest::newRow("digits after an escape") << QByteArray("x\\0401") << QByteArray("x 1");
        QTest::newRow("too short at the end") << QByteArray("x\\04") << QByteArray("x\\04");
        // Neither a plus sign nor an 8 is an octal digit, so both sequences must come through
        // unchanged.
        QTest::newRow("not octal") << QByteArray("x\\+12y\\089") << QByteArray("x\\+12y\\089");
        QTest::newRow("lone backslash") << QByteArray("x\\") << QByteArray("x\\");
    }
    void mountFields()
    {
        QFETCH(QByteArray, field);
        QFETCH(QByteArray, plain);
        QCOMPARE(QByteArray::fromStdString(proc::unescapeMount(field)), plain);
    }

    void mountsAndMeminfo()
    {
        const auto mounts = proc::parseMounts("/dev/sda1 / ext4 rw 0 0\nshort line\n"
                                              "/dev/sdb1 /mnt/my\\040disk xfs rw 0 0\n\n");
        // Four lines go in and two mounts come out: the two-word line and the blank one are
        // dropped.
        QCOMPARE(mounts.size(), size_t(2));
        QCOMPARE(mounts[1].mount, std::string("/mnt/my disk"));
        QCOMPARE(mounts[1].fs, std::string("xfs"));
        QVERIFY(proc::isRealFs("xfs") && !proc::isRealFs("tmpfs") && !proc::isRealFs(""));

        // A kB value is scaled to bytes, 16 to 16,384, while a count without a unit stays 4. The
        // line without a colon and the one without a name add no entry.
        auto mem = proc::parseMeminfo("MemTotal:       16 kB\nHugePages_Total:       4\nbroken line\n:5\n");
        QCOMPARE(mem["MemTotal"], int64_t(16 * 1024));
        QCOMPARE(mem["HugePages_Total"], int64_t(4));
        QCOMPARE(mem.size(), size_t(2));
    }

    void socketAddresses_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QString>("address"); // empty: null
        QTest::addColumn<int>("port");
        // The kernel prints the address as a 32-bit word in the machine's byte order, here
        // little-endian: 0100007F reversed by bytes is 7F 00 00 01, or 127.0.0.1. The port is
        // plain hex, 1F90 being 8080.
        QTest::newRow("IPv4") << QByteArray("0100007F:1F90") << QStringLiteral("127.0.0.1") << 8080;
        QTest::newRow("IPv6 loopback") << QByteArray("00000000000000000000000001000000:0016") << QStringLiteral("::1")
                                       << 22;
        // Bytes are reversed within each 32-bit word, not across the whole address: B80D0120
        // becomes 2001:0DB8 and the last word, 01000000, becomes 1.
        QTest::newRow("IPv6 global") << QByteArray("B80D0120000000000000000001000000:01BB")
                                     << QStringLiteral("2001:db8::1") << 443;
        QTest::newRow("IPv4 mapped") << QByteArray("0000000000000000FFFF00000100007F:0050")
                                     << QStringLiteral("127.0.0.1") << 80;
        QTest::newRow("no port") << QByteArray("0100007F") << QString() << 0;
        QTest::newRow("odd length") << QByteArray("0100007:0050") << QString() << 0;
        QTest::newRow("not hex") << QByteArray("zz:0050") << QString() << 0;
    }
    void socketAddresses()
    {
        QFETCH(QByteArray, text);
        QFETCH(QString, address);
        QFETCH(int, port);
        const auto [a, p] = proc::parseProcAddress(text);
        // A null address alone marks rejected text; the port is not compared for those rows.
        if (address.isEmpty()) {
            QVERIFY(a.isNull());
        } else {
            QCOMPARE(a, QHostAddress(address));
            QCOMPARE(p, port);
        }
    }

    // Both socket tables under a fixture root; a missing table reads as none.
    void socketTables()
    {
        QTemporaryDir root;
        const QByteArray header = "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  "
                                  "timeout inode\n";
        write(root.filePath(QStringLiteral("proc/net/tcp")),
              header + "   0: 0100007F:1F90 00000000:0000 0A 00000000:00000000 00:00000000 00000000     0        0 "
                       "4242 1 0000000000000000 100 0 0 10 0\n   1: garbage\n");
        // tcp6 does not exist yet, so this also covers a root with one table. The header and the
        // garbage row yield no entry.
        QCOMPARE(proc::readTcp(root.path()).size(), size_t(1));
        write(root.filePath(QStringLiteral("proc/net/tcp6")),
              header + "   0: 00000000000000000000000001000000:0016 00000000000000000000000000000000:0000 0A "
                       "00000000:00000000 00:00000000 00000000     0        0 77 1 0000000000000000 100 0 0 10 0\n");
        const auto entries = proc::readTcp(root.path());
        QCOMPARE(entries.size(), size_t(2));
        QCOMPARE(entries[0].localPort, 8080);
        // The state column is hexadecimal, the inode column decimal.
        QCOMPARE(entries[0].state, 0x0A);
        QCOMPARE(entries[0].inode, uint64_t(4242));
        QCOMPARE(entries[1].local, QHostAddress(QStringLiteral("::1")));
        QCOMPARE(entries[1].localPort, 22);
        QTemporaryDir empty;
        QVERIFY(proc::readTcp(empty.path()).empty());
    }

    // A root with none of the files the source reads: every answer is empty or zero, none fails.
    void missingFiles()
    {
        QTemporaryDir root;
        LinuxSource source(1000, {}, root.path());
        const protocol::HostInfo host = source.hostInfo(kNow);
        QCOMPARE(host.memTotalBytes, int64_t(0));
        source.tick(kNow);
        source.tick(kNow + 1000);
        QVERIFY(!source.sampleText(kNow + 1000).empty());
        QCOMPARE(source.lastSample().mem.usedBytes, int64_t(0));
        for (const FeedSpec &feed : source.feeds())
            (void)source.feedText(feed.type, kNow + 1000);
        // Starting is the one event expected; missing files must not add others.
        QCOMPARE(titles(source.events(0, kNow, 10)), QStringList{QStringLiteral("info Agent started")});
    }

    // The hour keeps each point; longer ranges take one-minute means, the open minute included.
    void measuredHistory()
    {
        MeasuredHistory history(1000);
        // Three minutes of one-second points alternate between 20 and 40, so each whole minute
        // averages 30.
        for (int i = 0; i < 180; ++i)
            history.add(protocol::HistoryPoint{kNow + i * 1000, double(i % 2 ? 40 : 20)});
        const auto hour = history.history("cpu", "1h", kNow + 180'000);
        QCOMPARE(hour.stepMs, int64_t(15000));
        // 180 s in steps of 15 s make 12 points.
        QCOMPARE(hour.points.size(), size_t(12));
        const auto day = history.history("cpu", "24h", kNow + 180'000);
        QCOMPARE(day.stepMs, 15 * kMinute);
        QVERIFY(!day.points.empty());
        QCOMPARE(day.points.front().cpuPct, 30.0);
        QCOMPARE(rangeSpanMs("90d"), 90 * 24 * 60 * kMinute);
        QCOMPARE(rangeSpanMs("bogus"), 60 * kMinute);
        QCOMPARE(historyStepMs("7d"), 60 * kMinute);
    }

    // CPU must stay high for its minutes; memory comes back only two points under its limit; a
    // disk is told once per level it enters.
    void thresholdCrossings()
    {
        HostEventLog log;
        const protocol::AlertThresholds limits; // cpu 90 % for 5 min, memory 90 %, disk 80 / 90 %
        int64_t t = kNow;
        // Six high readings at minutes 0 to 5: the last comes exactly five minutes after the
        // first, so the CPU warning falls due there. The calls below add their minute before
        // passing t on.
        for (int i = 0; i <= 5; ++i, t += kMinute)
            log.checkThresholds(sampleWith(95), 50, limits, t);
        // One call yields two events: CPU recovers at its first low reading, and memory warns at
        // once, without a waiting time.
        log.checkThresholds(sampleWith(10), 91, limits, t += kMinute);
        log.checkThresholds(sampleWith(10), 89, limits, t += kMinute); // within the two points
        log.checkThresholds(sampleWith(10), 87, limits, t += kMinute);
        log.checkThresholds(sampleWith(10, 85), 50, limits, t += kMinute);
        // 86 % is still the level entered at 85 %, so nothing is logged. 95 % enters the next
        // level, and 50 % leaves both with a single event.
        log.checkThresholds(sampleWith(10, 86), 50, limits, t += kMinute);
        log.checkThresholds(sampleWith(10, 95), 50, limits, t += kMinute);
        log.checkThresholds(sampleWith(10, 50), 50, limits, t += kMinute);
        QCOMPARE(titles(log.after(0, 100)),
                 (QStringList{QStringLiteral("warn CPU above 90 %"), QStringLiteral("info CPU back below 90 %"),
                              QStringLiteral("warn Memory above 90 %"), QStringLiteral("info Memory back below 90 %"),
                              QStringLiteral("warn /srv is 85 % full"), QStringLiteral("crit /srv is 95 % full"),
                              QStringLiteral("info /srv is back below 80 %")}));
        // Ids count up from 1, so of the seven events 6 and 7 remain.
        QCOMPARE(log.after(5, 100).size(), size_t(2));
        QCOMPARE(log.after(0, 1).front().id, int64_t(7)); // the newest when cut
    }
};

QTEST_MAIN(TestProcFiles)
#include "tst_procfiles.moc"
