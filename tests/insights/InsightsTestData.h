#pragma once
// Live states for the insight tests: a healthy online server to start from, and short ways to
// give it samples, history and reports.

#include "fleet/LiveServer.h"
#include "insights/Insight.h"
#include "protocol/AgentMessage.h"

#include <QTest>

#include <functional>
#include <memory>

namespace testdata {

using namespace ph;
using namespace ph::fleet;
using namespace ph::protocol;
using ph::insights::Insight;
using ph::insights::InsightList;
using ph::insights::Severity;

inline constexpr int64_t kNow = 1'700'000'000'000;
inline constexpr int64_t kMinute = 60'000;
inline constexpr int64_t kHour = 3'600'000;
inline constexpr int64_t kDay = 86'400'000;
inline constexpr int64_t kGiB = int64_t(1) << 30;

inline QString keyOf(int i)
{
    // 43 characters of base64url whose first 12 (the server id) differ per server.
    return QStringLiteral("k%1").arg(i, 11, 10, QLatin1Char('0')) + QString(31, u'x');
}

inline SavedServer savedServer(int i = 0, const QString &name = QStringLiteral("web-1"))
{
    const QString key = keyOf(i);
    return SavedServer{serverIdForKey(key), name, QStringLiteral("ws://127.0.0.1:7655"), key,
                       QStringLiteral("Servers"), 1.0};
}

inline Sample baseSample(int64_t ts = kNow)
{
    Sample s;
    s.ts = ts;
    s.cpu.pct = 10;
    s.load = {0.5, 0.4, 0.3};
    s.mem.usedBytes = 4 * kGiB;
    s.disks = {MountUsage{"/", "ext4", "/dev/sda1", 100 * kGiB, 40 * kGiB, 5}};
    return s;
}

inline HostInfo baseHost()
{
    HostInfo h;
    h.hostname = "web-1";
    h.cores = 4;
    h.memTotalBytes = 16 * kGiB;
    return h;
}

template <class T> AgentMessage wrap(T m)
{
    AgentMessage a;
    a.value = std::move(m);
    return a;
}

// Online, with host information and one ordinary sample.
inline LiveServer healthy(int i = 0, const QString &name = QStringLiteral("web-1"))
{
    LiveServer live = LiveServer::create(savedServer(i, name));
    live.state = ConnectionState::Online;
    live.host = std::make_shared<const HostInfo>(baseHost());
    live = applyMessage(live, wrap(SampleMessage{baseSample()}), kNow);
    return live;
}

// Replaces the latest sample (and `recent`) with `n` samples one second apart, ending at now,
// each shaped by `shape`.
inline void setSamples(LiveServer &live, int n, const std::function<void(Sample &)> &shape)
{
    live.recent = std::make_shared<const SampleWindow>();
    live.sample.reset();
    for (int k = 0; k < n; ++k) {
        Sample s = baseSample(kNow - int64_t(n - 1 - k) * 1000);
        shape(s);
        live = applyMessage(live, wrap(SampleMessage{s}), kNow);
    }
}

// Changes the latest sample only.
inline void editSample(LiveServer &live, const std::function<void(Sample &)> &edit)
{
    Sample s = *live.sample;
    edit(s);
    live.sample = std::make_shared<const Sample>(s);
}

inline void setWeekHistory(LiveServer &live, std::vector<HistoryPoint> points)
{
    auto map = std::make_shared<HistoryMap>(*live.history);
    auto entry = std::make_shared<HistoryEntry>();
    entry->stepMs = 2 * kHour;
    entry->points = std::move(points);
    entry->at = kNow;
    (*map)["7d"] = entry;
    live.history = map;
}

template <class T> std::shared_ptr<const T> shared(T value)
{
    return std::make_shared<const T>(std::move(value));
}

inline const Insight *findInsight(const InsightList &list, const QString &serverId, const QString &key)
{
    for (const Insight &i : list)
        if (i.id == serverId + u':' + key)
            return &i;
    return nullptr;
}

inline QStringList idsOf(const InsightList &list)
{
    QStringList out;
    for (const Insight &i : list)
        out.push_back(i.id.mid(i.id.indexOf(u':') + 1));
    return out;
}

using Setup = std::function<void(LiveServer &)>;

// Text for table rows: written as plain (UTF-8) literals, null when left out.
struct T {
    QString v;
    T() = default;
    T(const char *c) : v(QString::fromUtf8(c)) {}
    T(const QString &q) : v(q) {}
    bool isNull() const { return v.isNull(); }
};

// What a table row expects of the insight with rule key `key`. A null text is not checked.
struct Expect {
    Expect() = default;
    Expect(T ruleKey, bool shown = true, Severity level = Severity::Warn, T shortLine = {}, T heading = {}, T text = {},
           T command = {}, T tabName = {})
        : key(std::move(ruleKey)), present(shown), severity(level), shortText(std::move(shortLine)),
          title(std::move(heading)), body(std::move(text)), cmd(std::move(command)), tab(std::move(tabName))
    {
    }
    T key;
    bool present = true;
    Severity severity = Severity::Warn;
    T shortText;
    T title;
    T body;
    T cmd; // "-" for no command
    T tab;
};

inline void checkInsight(const InsightList &list, const QString &serverId, const Expect &e)
{
    const QString key = e.key.v;
    const Insight *i = findInsight(list, serverId, key);
    if (!e.present) {
        if (i)
            QFAIL(qPrintable(QStringLiteral("unexpected insight %1: %2").arg(i->id, i->title)));
        return;
    }
    if (!i)
        QFAIL(qPrintable(QStringLiteral("no insight %1; have %2").arg(key, idsOf(list).join(u','))));
    QCOMPARE(int(i->severity), int(e.severity));
    if (!e.shortText.isNull())
        QCOMPARE(i->shortText, e.shortText.v);
    if (!e.title.isNull())
        QCOMPARE(i->title, e.title.v);
    if (!e.body.isNull())
        QCOMPARE(i->body, e.body.v);
    if (e.cmd.v == QLatin1String("-"))
        QVERIFY(!i->cmd);
    else if (!e.cmd.isNull())
        QCOMPARE(i->cmd.value_or(QStringLiteral("<none>")), e.cmd.v);
    if (!e.tab.isNull())
        QCOMPARE(i->tab, e.tab.v);
}

} // namespace testdata

Q_DECLARE_METATYPE(testdata::Setup)
Q_DECLARE_METATYPE(testdata::Expect)
