// The update rule over a server's live state: every message kind, the caps, request outcomes,
// the latency-history carry-forward, and sharing of unchanged parts.

#include "fleet/LiveServer.h"
#include "protocol/MessageDecoder.h"

#include <QTest>

#include <numeric>

using namespace ph;
using namespace ph::fleet;
using namespace ph::protocol;

// QVariant can carry a std::vector<int64_t> only once the type is declared as a metatype, and the
// data tables pass their columns through QVariant. The macro specialises a Qt template, so it has
// to stand at global scope, ahead of the addColumn and QFETCH calls that use it.
Q_DECLARE_METATYPE(std::vector<int64_t>)

namespace {

// The receive time handed to applyMessage, fixed so that results do not depend on the clock. Tests
// add small offsets such as kNow + 5 to tell which message stamped a value.
constexpr int64_t kNow = 1'700'000'000'000;
constexpr int64_t kMinute = 60'000;

SavedServer saved()
{
    return SavedServer{QStringLiteral("abcdefghijkl"), QStringLiteral("web-1"),
                       QStringLiteral("ws://10.0.0.7:7655"),
                       QStringLiteral("abcdefghijklmnopqrstuvwxyz0123456789ABCDEFG"),
                       QStringLiteral("Servers"), 1.0};
}

// The type of the argument picks the alternative that the message's value holds, so a test builds
// the plain message struct and needs no tag of its own.
template <class T> AgentMessage wrap(T m)
{
    AgentMessage a;
    a.value = std::move(m);
    return a;
}

AgentMessage sampleAt(int64_t ts)
{
    SampleMessage m;
    m.sample.ts = ts;
    return wrap(m);
}

// Feeds the samples one at a time, each result being the base for the next, so the window grows as
// it would from separate messages. The caller's own value is left as it was, which the branching
// tests depend on.
LiveServer withSamples(LiveServer live, const std::vector<int64_t> &ts)
{
    for (int64_t t : ts)
        live = applyMessage(live, sampleAt(t), kNow);
    return live;
}

// The id doubles as the time, so order by id and order by time agree. A test that needs them to
// disagree has to overwrite ts afterwards, as eventIdsStartingAgain does.
AgentMessage eventsWith(const std::vector<int64_t> &ids)
{
    EventsMessage m;
    for (int64_t id : ids) {
        HostEvent e;
        e.id = id;
        e.ts = id;
        e.kind = "agent";
        e.severity = "info";
        e.title = "event " + std::to_string(id);
        m.events.push_back(e);
    }
    return wrap(m);
}

// Reads the window front to back, so the result is also a check on order: oldest first for the
// samples held in recent.
template <class W> std::vector<int64_t> tsOf(const W &window)
{
    std::vector<int64_t> out;
    for (const auto &x : window)
        out.push_back(x.ts);
    return out;
}

std::vector<int64_t> idsOf(const EventWindow &events)
{
    std::vector<int64_t> out;
    for (const auto &e : events)
        out.push_back(e.id);
    return out;
}

// Both ends count, so range(1446, 2345) has 900 values. The end may be at lowest from - 1, which
// gives an empty list; anything lower makes the size negative and the cast turns it into a huge
// one.
std::vector<int64_t> range(int64_t from, int64_t to) // inclusive
{
    std::vector<int64_t> v(std::size_t(to - from + 1));
    std::iota(v.begin(), v.end(), from);
    return v;
}

// An absent role and the role "admin" are different inputs, though access() expects both to end
// with viewer off. The capabilities are assigned even when the list is empty.
AgentMessage readyWith(std::optional<std::string> role, std::vector<std::string> caps = {})
{
    ReadyMessage m;
    m.host.hostname = "web-1";
    m.host.capabilities = std::move(caps);
    m.role = std::move(role);
    return wrap(m);
}

AgentMessage done(std::string id)
{
    return wrap(DoneMessage{std::move(id)});
}

// The id stays optional because a missing id and an empty one are separate cases in replies().
// Only the message text is compared later, so the code can be the same for all errors.
AgentMessage errorFor(std::optional<std::string> id, std::string text)
{
    ErrorMessage m;
    m.id = std::move(id);
    m.code = "internal";
    m.message = std::move(text);
    return wrap(m);
}

// A target with the result fields filled; `history` is filled in by the caller when wanted.
LatencyTarget target(std::string kind, std::string host, std::optional<int64_t> port, int64_t ts,
                     double lossPct, std::optional<double> avgMs = 5.0,
                     std::optional<std::string> error = std::nullopt)
{
    LatencyTarget t;
    // The name is copied before host is moved from on the next line; swapped, the name would be
    // taken from a moved-from string.
    t.name = host;
    t.host = std::move(host);
    t.kind = std::move(kind);
    t.port = port;
    t.ts = ts;
    t.lossPct = lossPct;
    t.avgMs = avgMs;
    t.error = std::move(error);
    return t;
}

AgentMessage latencyWith(std::vector<LatencyTarget> targets)
{
    LatencyMessage m;
    // Reads the first target's time before the vector is moved away below. An empty list has no
    // front element, hence the 0.
    m.ts = targets.empty() ? 0 : targets.front().ts;
    m.targets = std::move(targets);
    return wrap(m);
}

// 60 one-minute slots starting at T, slot i holding avg = i and loss = 0.
constexpr int64_t T = 1'000 * kMinute;
// Each average equals its slot number, so after the window moves a value still tells which slot it
// came from. The slots cover T up to, but not including, T + 60 minutes; a result at exactly T +
// 60 minutes is the first that no longer fits.
LatencyHistory hourHistory()
{
    LatencyHistory h;
    h.startTs = T;
    h.stepMs = kMinute;
    for (int i = 0; i < 60; ++i) {
        h.avgMs.push_back(double(i));
        h.lossPct.push_back(0.0);
    }
    return h;
}

} // namespace

// Each test starts from LiveServer::create(saved()), applies messages one after another and
// compares the returned value with the expected content or with an earlier value. Comparing the
// parts themselves, as in next.events against base.events, asks whether both values share one
// object; comparing through tsOf, idsOf or a dereference asks about content. Slots ending in _data
// fill the table for the slot of the same name, which Qt Test then runs once per row.
class TestLiveServer : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void newValue();
    void samples_data();
    void samples();
    void sampleCap();
    void olderValuesNeverChange();
    void events_data();
    void events();
    void eventIdsStartingAgain();
    void tail();
    void access();
    void readyReplacesHostAndClearsUpdate();
    void replies();
    void repliesCap();
    void rangedAnswers();
    void wholeMessages();
    void latencyCarryForward_data();
    void latencyCarryForward();
    void latencyOwnHistoryAndKeys();
    void unknownMessageShares();
    void linkReports();
};

void TestLiveServer::newValue()
{
    const LiveServer live = LiveServer::create(saved());
    QCOMPARE(live.server->name, QStringLiteral("web-1"));
    QCOMPARE(live.state, ConnectionState::Connecting);
    // These parts stay null until something reports them, so a reader can tell "not reported yet"
    // from "reported as empty".
    QVERIFY(!live.detail && !live.host && !live.access && !live.lastSeen && !live.sample);
    QVERIFY(!live.uptime && !live.latency && !live.services);
    // The windows exist from the start, empty and not null, so code that walks them needs no null
    // check.
    QVERIFY(live.recent && live.recent->empty());
    QVERIFY(live.events && live.events->empty());
    QVERIFY(live.tail && live.tail->empty());
    QVERIFY(live.processes && live.history && live.logStats && live.replies);
    QVERIFY(!hasCapability(live, "peers"));
    QCOMPARE(connectionStateText(ConnectionState::KeyMismatch), std::string_view("key-mismatch"));
    QCOMPARE(connectionStateFromText("offline"), std::optional(ConnectionState::Offline));
    // Text that names no state gives an empty optional; it does not fall back to some default
    // state.
    QVERIFY(!connectionStateFromText("gone"));
}

// Only a sample strictly newer than the last one held is appended. With 10 and 20 held, 30 goes
// in, while 20 and 15 leave the window alone.
void TestLiveServer::samples_data()
{
    QTest::addColumn<std::vector<int64_t>>("before");
    QTest::addColumn<int64_t>("ts");
    QTest::addColumn<std::vector<int64_t>>("recent");

    QTest::newRow("first sample") << std::vector<int64_t>{} << int64_t(10) << std::vector<int64_t>{10};
    QTest::newRow("newer is appended") << std::vector<int64_t>{10, 20} << int64_t(30)
                                       << std::vector<int64_t>{10, 20, 30};
    QTest::newRow("equal ts is not appended") << std::vector<int64_t>{10, 20} << int64_t(20)
                                              << std::vector<int64_t>{10, 20};
    QTest::newRow("older is not appended") << std::vector<int64_t>{10, 20} << int64_t(15)
                                           << std::vector<int64_t>{10, 20};
}

void TestLiveServer::samples()
{
    QFETCH(std::vector<int64_t>, before);
    QFETCH(int64_t, ts);
    QFETCH(std::vector<int64_t>, recent);

    const LiveServer base = withSamples(LiveServer::create(saved()), before);
    // The time differs from the kNow that withSamples used, so the lastSeen check below proves
    // that this message set it, even when its sample was not appended.
    const LiveServer next = applyMessage(base, sampleAt(ts), kNow + 5);
    QCOMPARE(tsOf(*next.recent), recent);
    // The latest sample is always the one just received, appended or not.
    QVERIFY(next.sample);
    QCOMPARE(next.sample->ts, ts);
    QCOMPARE(next.lastSeen, std::optional<int64_t>(kNow + 5));
    // The rows stay far below the cap, so an equal size means that nothing was appended. The
    // window must then be the very same object, not an equal copy.
    if (recent.size() == before.size())
        QCOMPARE(next.recent, base.recent);
    QCOMPARE(next.events, base.events);
}

// The window holds at most 900 samples. The 901st pushes out ts 1, which leaves 2 to 901.
void TestLiveServer::sampleCap()
{
    LiveServer live = withSamples(LiveServer::create(saved()), range(1, 900));
    QCOMPARE(live.recent->size(), std::size_t(900));
    live = applyMessage(live, sampleAt(901), kNow);
    QCOMPARE(live.recent->size(), std::size_t(900));
    QCOMPARE(live.recent->front().ts, int64_t(2));
    QCOMPARE(live.recent->back().ts, int64_t(901));
    // Well past the cap, the window still holds exactly the newest 900 in order.
    live = withSamples(live, range(902, 2345));
    // The newest 900 of 2345 samples start at 2345 - 900 + 1 = 1446.
    QCOMPARE(tsOf(*live.recent), range(1446, 2345));
    QCOMPARE(live.sample->ts, live.recent->back().ts);
}

void TestLiveServer::olderValuesNeverChange()
{
    // Older values must read the same after newer ones were built from them, including a value
    // extended twice (two branches from one base).
    const LiveServer base = withSamples(LiveServer::create(saved()), range(1, 40));
    // This branch adds 960 samples to the 40 in base and passes the cap on the way, so trimming
    // happens while base still refers to the early part. The newest 900 of 1 to 1000 are 101 to
    // 1000.
    const LiveServer a = withSamples(base, range(41, 1000));
    const LiveServer b = applyMessage(base, sampleAt(5000), kNow);
    // The second append onto the same base is the hard case: if b's sample had been written into
    // storage that base shares, c would show 5000 or b would show 6000.
    const LiveServer c = applyMessage(base, sampleAt(6000), kNow);
    QCOMPARE(tsOf(*base.recent), range(1, 40));
    QCOMPARE(tsOf(*a.recent), range(101, 1000));
    auto withB = range(1, 40);
    withB.push_back(5000);
    QCOMPARE(tsOf(*b.recent), withB);
    withB.back() = 6000;
    QCOMPARE(tsOf(*c.recent), withB);
    QCOMPARE(b.sample->ts, int64_t(5000));
    // Extending a branch again stays on that branch.
    const LiveServer b2 = applyMessage(b, sampleAt(5001), kNow);
    QCOMPARE(b2.recent->back().ts, int64_t(5001));
    QCOMPARE(c.recent->back().ts, int64_t(6000));
    // The 40 samples of base plus 5000 make 41; the 5001 added for b2 must not show up in b.
    QCOMPARE(b.recent->size(), std::size_t(41));
}

// Each row gives the ids held, the ids arriving and the ids expected afterwards. Together they fix
// the order, the dropping of repeats and the cap of 500.
void TestLiveServer::events_data()
{
    QTest::addColumn<std::vector<int64_t>>("held");
    QTest::addColumn<std::vector<int64_t>>("incoming");
    QTest::addColumn<std::vector<int64_t>>("expected");

    // The journal stays ordered by id: a late event takes its place instead of the newest.
    QTest::newRow("into empty") << std::vector<int64_t>{} << std::vector<int64_t>{3, 1, 2}
                                << std::vector<int64_t>{1, 2, 3};
    // Of the three arrivals, 5 goes in front, 15 is already held and is dropped, and 25 goes last,
    // so 11 events become 13.
    QTest::newRow("late event inside the window") << range(10, 20) << std::vector<int64_t>{5, 15, 25} << [] {
        auto v = range(10, 20);
        v.insert(v.begin(), 5);
        v.push_back(25);
        return v;
    }();
    QTest::newRow("repeats dropped") << std::vector<int64_t>{1, 2, 3} << std::vector<int64_t>{2, 3, 4}
                                     << std::vector<int64_t>{1, 2, 3, 4};
    QTest::newRow("repeat inside one message") << std::vector<int64_t>{}
                                               << std::vector<int64_t>{7, 7, 8}
                                               << std::vector<int64_t>{7, 8};
    // Holding 1 to 499 and receiving 499, 500, 501 and 1000 gives 502 distinct ids. The two oldest
    // go, which leaves 3 to 501 and 1000, exactly 500.
    auto trimmed = range(3, 501);
    trimmed.push_back(1000);
    QTest::newRow("trimmed to newest 500 after appending")
        << range(1, 499) << std::vector<int64_t>{499, 500, 501, 1000} << trimmed;
    // A full journal: an event older than all it holds would be pushed out at once. Appended, it
    // pushed out the oldest held one instead, which then came back with the next message.
    QTest::newRow("older than a full window")
        << range(101, 600) << std::vector<int64_t>{50, 100, 601} << range(102, 601);
}

// Applying the same message twice covers more than plain repeats. In the full-window row, 50 and
// 100 are not held after the first pass, yet the second pass must still count them as nothing new
// and hand back the same list.
void TestLiveServer::events()
{
    QFETCH(std::vector<int64_t>, held);
    QFETCH(std::vector<int64_t>, incoming);
    QFETCH(std::vector<int64_t>, expected);

    LiveServer live = LiveServer::create(saved());
    // With nothing held, no message is sent at all, so those rows run against the list that
    // create() made.
    if (!held.empty())
        live = applyMessage(live, eventsWith(held), kNow);
    const LiveServer next = applyMessage(live, eventsWith(incoming), kNow);
    QCOMPARE(idsOf(*next.events), expected);
    // Nothing new: the same list, shared.
    const LiveServer again = applyMessage(next, eventsWith(incoming), kNow);
    QCOMPARE(again.events, next.events);
}

// Ids that start again (a reinstalled agent) come with newer times: they are the newest events,
// appended, not slotted in among the old ones by id.
void TestLiveServer::eventIdsStartingAgain()
{
    LiveServer live = applyMessage(LiveServer::create(saved()), eventsWith(range(500, 502)), kNow);
    AgentMessage again = eventsWith({1, 2});
    // The held events have times 500 to 502, and these get 1001 and 1002. Lower ids with later
    // times are what mark a restart of the numbering; with ts left equal to id they would look
    // like late events and be sorted to the front.
    for (auto &e : std::get<EventsMessage>(again.value).events)
        e.ts = 1000 + e.id;
    live = applyMessage(live, again, kNow);
    QCOMPARE(idsOf(*live.events), (std::vector<int64_t>{500, 501, 502, 1, 2}));
}

void TestLiveServer::tail()
{
    auto tailOf = [](std::vector<std::string> messages) {
        LogsTailMessage m;
        for (auto &text : messages) {
            LogLine line;
            line.message = text;
            m.lines.push_back(line);
        }
        return wrap(m);
    };
    // The tail is stored oldest first, so walking it backwards puts the latest line in front.
    auto newestFirst = [](const LiveServer &live) {
        std::vector<std::string> out;
        for (auto it = live.tail->rbegin(); it != live.tail->rend(); ++it)
            out.push_back(it->message);
        return out;
    };
    LiveServer live = applyMessage(LiveServer::create(saved()), tailOf({"A", "B", "C"}), kNow);
    QCOMPARE(newestFirst(live), (std::vector<std::string>{"C", "B", "A"}));
    live = applyMessage(live, tailOf({"D", "E"}), kNow);
    QCOMPARE(newestFirst(live), (std::vector<std::string>{"E", "D", "C", "B", "A"}));

    // One message alone exceeds the cap of 500. The five lines held before and the first hundred
    // of these must go, which leaves "100" to "599".
    std::vector<std::string> many;
    for (int i = 0; i < 600; ++i)
        many.push_back(std::to_string(i));
    live = applyMessage(live, tailOf(many), kNow);
    QCOMPARE(live.tail->size(), std::size_t(500));
    QCOMPARE(newestFirst(live).front(), std::string("599"));
    QCOMPARE(newestFirst(live).back(), std::string("100"));

    // Clearing gives an empty list, not a null one, so the tail can still be read without a check.
    live = withoutTail(live);
    QVERIFY(live.tail->empty());
}

// Devices, pairing code and the viewer flag arrive in different messages but live in one access
// part, so each message has to carry over what the others set.
void TestLiveServer::access()
{
    DevicesMessage devices;
    devices.devices.push_back(PairedDevice{"laptop", std::string(43, 'k'), "admin", 5});
    LiveServer live = applyMessage(LiveServer::create(saved()), wrap(devices), kNow);
    QVERIFY(live.access);
    QVERIFY(!live.access->viewer);
    QCOMPARE(live.access->devices->size(), std::size_t(1));

    live = applyMessage(live, wrap(PairCodeMessage{"i1", "one two", "viewer", 99}), kNow);
    QCOMPARE(live.access->code->code, std::string("one two"));
    // Keeps the device list as it was before the ready message, to show that a role change passes
    // the same list on and does not rebuild it.
    const auto devicesBefore = live.access->devices;

    live = applyMessage(live, readyWith("viewer"), kNow);
    QVERIFY(live.access->viewer);
    QCOMPARE(live.access->devices, devicesBefore);
    QCOMPARE(live.access->code->id, std::string("i1"));

    // A ready message without a role turns viewer off again; the flag from the previous one does
    // not linger.
    live = applyMessage(live, readyWith(std::nullopt), kNow);
    QVERIFY(!live.access->viewer);
    // Sets viewer once more, so that the check after "admin" sees a real change from true to
    // false.
    live = applyMessage(live, readyWith("viewer"), kNow);
    live = applyMessage(live, readyWith("admin"), kNow);
    QVERIFY(!live.access->viewer);
}

void TestLiveServer::readyReplacesHostAndClearsUpdate()
{
    AgentUpdateMessage update;
    update.current = "1.0.0";
    update.trigger = "ready";
    LiveServer live = applyMessage(LiveServer::create(saved()), wrap(update), kNow);
    QCOMPARE(live.update->current, std::string("1.0.0"));
    // An update report does not count as having seen the server. The ready message below does, and
    // it stamps its own receive time.
    QVERIFY(!live.lastSeen);

    live = applyMessage(live, readyWith(std::nullopt, {"peers", "logs"}), kNow + 7);
    QVERIFY(!live.update);
    QCOMPARE(live.host->hostname, std::string("web-1"));
    QCOMPARE(live.lastSeen, std::optional<int64_t>(kNow + 7));
    QVERIFY(hasCapability(live, "peers"));
    QVERIFY(hasCapability(live, "logs"));
    // Capabilities match by whole name: "log" is only the start of "logs" and must not be found.
    QVERIFY(!hasCapability(live, "log"));

    // A host without a capability list has none.
    live = applyMessage(live, readyWith(std::nullopt), kNow);
    // The ready message above assigned an empty list; a default-built host has had nothing
    // assigned, so both forms of "no capabilities" are covered.
    live.host = std::make_shared<const HostInfo>();
    QVERIFY(!hasCapability(live, "peers"));
}

// A done message is kept as a reply without an error, and an error message as a reply holding its
// text. An id that has no outcome yet finds nothing, which is how a caller tells pending from
// succeeded.
void TestLiveServer::replies()
{
    LiveServer live = LiveServer::create(saved());
    live = applyMessage(live, done("a"), kNow);
    live = applyMessage(live, errorFor(std::string("b"), "unit not found"), kNow);
    QVERIFY(findReply(live, "a"));
    QVERIFY(!findReply(live, "a")->error);
    QCOMPARE(findReply(live, "b")->error, std::optional<std::string>("unit not found"));
    QVERIFY(!findReply(live, "c"));

    // Errors that do not answer a request change nothing.
    QVERIFY(sameValue(applyMessage(live, errorFor(std::nullopt, "bad frame"), kNow), live));
    // An empty id is treated like a missing one. Otherwise it would be stored as a reply that no
    // request could claim, and take up one of the 50 places.
    QVERIFY(sameValue(applyMessage(live, errorFor(std::string(), "bad frame"), kNow), live));

    // A later outcome for the same id replaces it in place.
    live = applyMessage(live, errorFor(std::string("a"), "failed later"), kNow);
    // Two entries, with "a" still in front, show that the new outcome took the old one's place and
    // was not added at the end.
    QCOMPARE(live.replies->size(), std::size_t(2));
    QCOMPARE(live.replies->front().id, std::string("a"));
    QCOMPARE(live.replies->front().error, std::optional<std::string>("failed later"));
}

// At most 50 outcomes are kept and the oldest goes first, so a reply has to be looked up before 50
// newer ones push it out.
void TestLiveServer::repliesCap()
{
    LiveServer live = LiveServer::create(saved());
    for (int i = 1; i <= 50; ++i)
        live = applyMessage(live, done("r" + std::to_string(i)), kNow);
    QCOMPARE(live.replies->size(), std::size_t(50));
    QVERIFY(findReply(live, "r1"));

    live = applyMessage(live, done("r51"), kNow);
    QCOMPARE(live.replies->size(), std::size_t(50));
    QVERIFY(!findReply(live, "r1"));
    QVERIFY(findReply(live, "r2"));
    QCOMPARE(live.replies->back().id, std::string("r51"));

    // The oldest id answered again leaves first and comes back as the newest.
    live = applyMessage(live, errorFor(std::string("r2"), "late"), kNow);
    // With the list full, the front entry is dropped before the new one goes in. Here that entry
    // is r2 itself, so its new outcome lands at the back, unlike the replacement in place that
    // replies() sees below the cap.
    QCOMPARE(live.replies->size(), std::size_t(50));
    QCOMPARE(live.replies->front().id, std::string("r3"));
    QCOMPARE(live.replies->back().id, std::string("r2"));
}

// Answers are filed by range, not by request id, so a view can find the latest answer for the
// range it shows. Each also keeps the time it was received.
void TestLiveServer::rangedAnswers()
{
    LiveServer live = LiveServer::create(saved());
    HistoryMessage h;
    h.id = "7d-forecast";
    h.range = "7d";
    h.stepMs = 3600000;
    h.points.resize(3);
    live = applyMessage(live, wrap(h), kNow);
    // The id is left as it was, so both history answers carry the same one; only a key taken from
    // the range can keep them apart. The stats messages further down repeat this.
    h.range = "1h";
    h.stepMs = 60000;
    h.points.resize(1);
    live = applyMessage(live, wrap(h), kNow + 1);
    QCOMPARE(live.history->size(), std::size_t(2));
    // The message object was cut to one point for the second answer, yet the stored "7d" answer
    // must still have its three.
    QCOMPARE(live.history->at("7d")->points.size(), std::size_t(3));
    QCOMPARE(live.history->at("7d")->at, kNow);
    QCOMPARE(live.history->at("1h")->stepMs, int64_t(60000));
    QCOMPARE(live.history->at("1h")->at, kNow + 1);

    LogsStatsMessage stats;
    stats.id = "1h-1";
    stats.stats.range = "1h";
    stats.stats.stepMs = 60000;
    live = applyMessage(live, wrap(stats), kNow + 2);
    stats.stats.range = "24h";
    live = applyMessage(live, wrap(stats), kNow + 3);
    QCOMPARE(live.logStats->size(), std::size_t(2));
    QCOMPARE(live.logStats->at("1h").at, kNow + 2);
    QCOMPARE(live.logStats->at("24h").stats->range, std::string("24h"));

    UptimeMessage up;
    up.id = "u1";
    up.range = "30d";
    up.stepMs = 86400000;
    up.server.pct = 99.5;
    live = applyMessage(live, wrap(up), kNow + 4);
    up.range = "24h";
    up.id = "u2";
    live = applyMessage(live, wrap(up), kNow + 5);
    // The uptime map is null until the first report; the second report has to extend it and keep
    // the "30d" entry with its own id and time.
    QCOMPARE(live.uptime->size(), std::size_t(2));
    QCOMPARE(live.uptime->at("30d").report->id, std::string("u1"));
    QCOMPARE(live.uptime->at("24h").at, kNow + 5);
}

// These messages go through the real decoder, so the test covers the path from JSON text to live
// state, including fields that the text leaves out.
void TestLiveServer::wholeMessages()
{
    MessageDecoder decoder;
    auto decoded = [&](const char *json) {
        Decoded d = decoder.decode(json);
        // A fixture that fails to decode stops the whole run here. Going on would apply an
        // unusable message and make the later checks fail for a misleading reason.
        if (!d)
            qFatal("fixture does not validate: %s", json);
        // A member of a local object is not moved out by a plain return, so without std::move the
        // message would be copied.
        return std::move(d.message);
    };
    LiveServer live = LiveServer::create(saved());
    live = applyMessage(live, decoded(R"({"type":"services","v":1,"ts":5,"services":[],"timers":[]})"), kNow);
    QVERIFY(live.services);
    // The JSON has neither cron nor access: the missing list reads as empty, and the missing
    // access part stays unset.
    QVERIFY(live.services->cron.empty());
    QCOMPARE(live.services->ts, int64_t(5));
    QVERIFY(!live.services->access);

    live = applyMessage(live, decoded(R"({"type":"apps","v":1,"ts":6,"apps":[]})"), kNow);
    QCOMPARE(live.apps->ts, int64_t(6));

    live = applyMessage(live, decoded(R"({"type":"logs","v":1,"id":"q1","lines":[],"truncated":true})"), kNow);
    QCOMPARE(live.logResult->id, std::string("q1"));
    QVERIFY(live.logResult->truncated);

    live = applyMessage(live, decoded(R"({"type":"processes","v":1,"ts":1,"processes":[{"pid":1,"name":"init","cmd":"/sbin/init","user":"root","cpuPct":0.5,"rssBytes":1024,"threads":1,"startedAt":0}]})"), kNow);
    QCOMPARE(live.processes->size(), std::size_t(1));

    live = applyMessage(live, decoded(R"({"type":"network","v":1,"ts":7,"interfaces":[],"listening":[],"peers":[]})"), kNow);
    QCOMPARE(live.network->ts, int64_t(7));
    live = applyMessage(live, decoded(R"({"type":"checkins","v":1,"ts":8,"checkins":[]})"), kNow);
    QVERIFY(live.checkins);

    // Each message kind replaces only its own part.
    const LiveServer before = live;
    live = applyMessage(live, decoded(R"({"type":"network","v":1,"ts":9,"interfaces":[],"listening":[],"peers":[]})"), kNow);
    QVERIFY(live.network != before.network);
    QCOMPARE(live.services, before.services);
    QCOMPARE(live.apps, before.apps);
    QCOMPARE(live.checkins, before.checkins);
    QCOMPARE(live.recent, before.recent);
}

// The slot is the time since startTs divided by the step, rounded down. A slot past 59 moves the
// window forward by slot - 59, so that the result lands in the last slot.
void TestLiveServer::latencyCarryForward_data()
{
    QTest::addColumn<int64_t>("resultTs");
    QTest::addColumn<double>("lossPct");
    QTest::addColumn<bool>("failed");
    QTest::addColumn<int64_t>("startTs");
    QTest::addColumn<int>("shift");
    QTest::addColumn<int>("writtenSlot"); // -1: nothing written

    // The extra 5 ms fall inside minute 30, so the slot must round down to 30.
    QTest::newRow("inside the window") << T + 30 * kMinute + 5 << 0.0 << false << T << 0 << 30;
    QTest::newRow("slot 60 shifts by one") << T + 60 * kMinute << 0.0 << false << T + kMinute << 1 << 59;
    QTest::newRow("slot 61 shifts by two") << T + 61 * kMinute << 0.0 << false << T + 2 * kMinute << 2 << 59;
    // A failed result still moves the window, because time has passed, but it leaves slot 59 empty
    // since there is nothing measured to store.
    QTest::newRow("error shifts, writes nothing") << T + 60 * kMinute << 0.0 << true << T + kMinute << 1 << -1;
    // One millisecond before the start has to be caught before dividing: integer division rounds
    // towards zero, so -1 / 60000 would give slot 0 and overwrite it.
    QTest::newRow("before the window") << T - 1 << 0.0 << false << T << 0 << -1;
    // Slot 500 means a shift of 500 - 59 = 441. That is more than the 60 slots held, so all old
    // values leave and only the new one remains.
    QTest::newRow("far ahead empties the window") << T + 500 * kMinute << 0.0 << false
                                                  << T + 441 * kMinute << 441 << 59;
}

void TestLiveServer::latencyCarryForward()
{
    QFETCH(int64_t, resultTs);
    QFETCH(double, lossPct);
    QFETCH(bool, failed);
    QFETCH(int64_t, startTs);
    QFETCH(int, shift);
    QFETCH(int, writtenSlot);

    LatencyTarget first = target("gateway", "10.0.0.1", std::nullopt, T, 0);
    first.history = hourHistory();
    LiveServer live = applyMessage(LiveServer::create(saved()), latencyWith({first}), kNow);

    // The second report brings no history of its own, so whatever is found afterwards was carried
    // over from the first.
    const LatencyTarget result = target("gateway", "10.0.0.1", std::nullopt, resultTs, lossPct, 42.0,
                                        failed ? std::optional<std::string>("timeout") : std::nullopt);
    live = applyMessage(live, latencyWith({result}), kNow);
    const auto &h = live.latency->targets.at(0).history;
    QVERIFY(h);
    QCOMPARE(h->startTs, startTs);
    QCOMPARE(h->avgMs.size(), std::size_t(60));
    QCOMPARE(h->lossPct.size(), std::size_t(60));
    for (int i = 0; i < 60; ++i) {
        const int oldSlot = i + shift; // what slot i held before the move
        // With a shift of 2, slot 57 now holds the old 59, while slots 58 and 59 have no old value
        // and start empty. Slot 59 then takes the new result.
        std::optional<double> expectedAvg = oldSlot < 60 ? std::optional<double>(oldSlot) : std::nullopt;
        std::optional<double> expectedLoss = oldSlot < 60 ? std::optional<double>(0.0) : std::nullopt;
        if (i == writtenSlot) {
            expectedAvg = 42.0;
            expectedLoss = lossPct;
        }
        QCOMPARE(h->avgMs[std::size_t(i)], expectedAvg);
        QCOMPARE(h->lossPct[std::size_t(i)], expectedLoss);
    }
}

void TestLiveServer::latencyOwnHistoryAndKeys()
{
    LatencyTarget tcp = target("tcp", "db", 5432, T, 0);
    tcp.history = hourHistory();
    LiveServer live = applyMessage(LiveServer::create(saved()), latencyWith({tcp}), kNow);

    // Total loss writes the loss and no round trip; matching uses kind, host and port.
    LiveServer next = applyMessage(
        live,
        latencyWith({target("tcp", "db", 5432, T + 10 * kMinute, 100, 3.0),
                     target("tcp", "db", 5433, T + 10 * kMinute, 0),
                     target("icmp", "db", 5432, T + 10 * kMinute, 0)}),
        kNow);
    const auto &targets = next.latency->targets;
    QVERIFY(targets[0].history);
    QCOMPARE(targets[0].history->lossPct[10], std::optional<double>(100.0));
    // The result did carry an average of 3.0, but at 100 percent loss no reply can have been
    // timed, so the slot is left empty.
    QCOMPARE(targets[0].history->avgMs[10], std::optional<double>());
    // The second target differs only in port and the third only in kind; neither may inherit the
    // first one's history.
    QVERIFY(!targets[1].history);
    QVERIFY(!targets[2].history);

    // A target that brings its own history keeps it as sent.
    LatencyTarget own = target("tcp", "db", 5432, T + 11 * kMinute, 0);
    // One slot, a different step and an early start are nothing like the carried history, so any
    // shifting or merging would show in the comparison.
    LatencyHistory sent;
    sent.startTs = 7;
    sent.stepMs = 1000;
    sent.avgMs = {1.0};
    sent.lossPct = {0.0};
    own.history = sent;
    next = applyMessage(next, latencyWith({own}), kNow);
    QCOMPARE(*next.latency->targets[0].history, sent);

    // Histories chain: the carried history is the base of the next report.
    LiveServer chained = applyMessage(live, latencyWith({target("tcp", "db", 5432, T + 60 * kMinute, 0, 1.0)}), kNow);
    chained = applyMessage(chained, latencyWith({target("tcp", "db", 5432, T + 61 * kMinute, 0, 2.0)}), kNow);
    const auto &h = *chained.latency->targets[0].history;
    // The first report falls in slot 60, moves the start to T + 1 minute and writes 1.0 in slot
    // 59. Counted from that new start, the second is slot 60 again, so the window moves once more:
    // 1.0 slides to slot 58 and 2.0 takes 59. Working from the original history would lose the
    // 1.0.
    QCOMPARE(h.startTs, T + 2 * kMinute);
    QCOMPARE(h.avgMs[58], std::optional<double>(1.0));
    QCOMPARE(h.avgMs[59], std::optional<double>(2.0));
}

// A message that the update rule has no use for must return a value that sameValue accepts as
// unchanged, so that a caller can skip work. A hello and a message with no value set both count as
// such.
void TestLiveServer::unknownMessageShares()
{
    const LiveServer live = withSamples(LiveServer::create(saved()), {1, 2});
    HelloMessage hello;
    hello.agentKey = std::string(43, 'a');
    hello.nonce = std::string(43, 'n');
    QVERIFY(sameValue(applyMessage(live, wrap(hello), kNow), live));
    QVERIFY(sameValue(applyMessage(live, AgentMessage{}, kNow), live));
    // A sample touches only what a sample sets.
    const LiveServer next = applyMessage(live, sampleAt(3), kNow + 1);
    QVERIFY(!sameValue(next, live));
    QCOMPARE(next.events, live.events);
    QCOMPARE(next.history, live.history);
    QCOMPARE(next.replies, live.replies);
    QCOMPARE(next.server, live.server);
}

void TestLiveServer::linkReports()
{
    LiveServer live = applyMessage(LiveServer::create(saved()), sampleAt(1), kNow);
    live = withLinkState(live, ConnectionState::Offline, QStringLiteral("agent unreachable"));
    QCOMPARE(live.state, ConnectionState::Offline);
    QCOMPARE(live.detail, std::optional<QString>(QStringLiteral("agent unreachable")));
    QCOMPARE(live.recent->size(), std::size_t(1)); // stale data stays while offline
    // Leaving out the detail clears the old one; otherwise the offline reason would still show on
    // a link that is up.
    live = withLinkState(live, ConnectionState::Online);
    QVERIFY(!live.detail);

    // Edits a copy, since the saved entry is shared by all values built from this one. withServer
    // then swaps in the new entry and keeps the live data.
    SavedServer renamed = *live.server;
    renamed.name = QStringLiteral("web-renamed");
    const LiveServer next = withServer(live, renamed);
    QCOMPARE(next.server->name, QStringLiteral("web-renamed"));
    QCOMPARE(next.recent, live.recent);
}

// Runs the tests under QCoreApplication, so no display is needed. The moc include has to follow
// because a Q_OBJECT class defined in a source file gets its meta-object code only that way.
QTEST_GUILESS_MAIN(TestLiveServer)
#include "tst_liveserver.moc"
