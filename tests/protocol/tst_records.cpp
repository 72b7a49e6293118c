// The agent records for logs, applications, workloads, network, system and administration: one
// full message of every type through decode → encode → decode, and the limits each one sets.

#include "protocol/MessageDecoder.h"

#include <QtTest>

#include <set>

using namespace ph::protocol;

namespace {

// Both members point at string literals, so the table owns nothing and its text lives as long as
// the program. The JSON serves two purposes: it is decoded whole by roundTrip, and it is the base
// text that edit() searches. Changing a value, the key order or the spacing in a sample can
// therefore break rows in limits_data that look for that exact text.
struct Example {
    // Must equal the "type" inside the JSON. It is the lookup key of sampleOf and the row name
    // that roundTrip compares with the decoded kind.
    const char *type;
    const char *json;
};

// One valid message of every type, with (nearly) every optional field present.
const Example kSamples[] = {
    {"logs",
     R"({"type":"logs","v":1,"id":"q1","lines":[{"ts":1700000000000,"level":"err","source":"nginx",)"
     R"("message":"upstream timed out","unit":"nginx.service","pid":812,"file":"/var/log/nginx/error.log",)"
     R"("fields":{"client":"10.0.0.7","status":"504"}}],"truncated":false})"},
    {"logs.stats",
     R"({"type":"logs.stats","v":1,"id":"1h-1700000000000","stats":{"range":"1h","stepMs":60000,)"
     R"("buckets":[{"ts":1700000000000,"err":2,"warn":3,"info":40,"debug":0}],)"
     R"("sources":[{"source":"sshd","count":45,"errors":2}],)"
     R"("patterns":[{"id":"p1","source":"sshd","level":"warn","template":"Failed password for <user> from <ip>",)"
     R"("example":"Failed password for root from 10.0.0.9","count":3,"lastTs":1700000030000,"buckets":[0,1,2]}]}})"},
    {"logs.tail",
     R"({"type":"logs.tail","v":1,"lines":[{"ts":1700000000000,"level":"info","source":"cron","message":"job ran"}]})"},
    {"applog",
     R"({"type":"applog","v":1,"id":"f1","path":"/var/log/app.log","lines":[{"ts":1700000000000,"err":true,)"
     R"("text":"boom"},{"text":"no time"}],"truncated":true})"},
    {"container.logs",
     R"({"type":"container.logs","v":1,"id":"c1","name":"web","lines":[{"ts":0,"err":false,"text":"listening"}],)"
     R"("truncated":false})"},
    {"filelogs",
     R"({"type":"filelogs","v":1,"ts":1700000000000,"sources":[{"id":"s1","name":"app","path":"/srv/app/app-*.log",)"
     R"("format":"json","pattern":"^(?P<msg>.*)$","timeLayout":"2006-01-02","kind":"user","app":"shop",)"
     R"("files":[{"path":"/srv/app/a.log","sizeBytes":1024,"modified":1700000000000,"format":"json",)"
     R"("error":"permission denied"}],"error":"partly unreadable"}],"formats":[{"name":"auto","label":"Auto-detect"}]})"},
    {"filelog.preview",
     R"({"type":"filelog.preview","v":1,"id":"t1","files":[{"path":"/srv/app/a.log","sizeBytes":0,"modified":0}],)"
     R"("format":"json","entries":[{"ts":1700000000000,"level":"debug","source":"app","message":"hello"}],)"
     R"("error":"no lines matched"})"},
    {"apps",
     R"({"type":"apps","v":1,"ts":1700000000000,"apps":[{"id":"a1","kind":"nginx","category":"web","name":"nginx",)"
     R"("product":"nginx","version":"1.24","path":"/etc/nginx","domains":["example.test"],"ports":[80,443],)"
     R"("running":true,"processes":3,"memoryBytes":1048576,"unit":"nginx.service","logSource":"nginx",)"
     R"("container":"edge","servedBy":"haproxy","logs":[{"path":"/var/log/nginx/access.log","sizeBytes":4096,)"
     R"("modified":1700000000000,"readable":true,"errors24h":2,"lastError":"GET / 502","lastErrorTs":1699999990000,)"
     R"("requests":1000,"sinceTs":1699913600000}],"notes":[{"level":"warn","text":"server_tokens on","security":true}],)"
     R"("release":"2024-01","checks":[{"domain":"example.test","ts":1700000000000,"ok":false,"status":503,"ms":120,)"
     R"("error":"bad status"}]}]})"},
    {"appstats",
     R"({"type":"appstats","v":1,"ts":1700000000000,"stats":[{"id":"a1","kind":"nginx","ts":1700000000000,)"
     R"("setup":{"text":"enable stub_status","snippet":"location /status { stub_status; }"},"error":"refused",)"
     R"("nginx":{"active":5,"reading":1,"writing":2,"waiting":2,"requestsPerSec":12.5},)"
     R"("phpFpm":[{"name":"www","active":1,"idle":4,"total":5,"listenQueue":0,"maxChildrenReached1h":0,)"
     R"("slowRequests1h":1,"setup":{"text":"set pm.status_path"},"error":"no status page"}],)"
     R"("redis":{"usedMemoryBytes":1000,"maxMemoryBytes":0,"clients":3,"opsPerSec":50,"hitRatePct":99.5,)"
     R"("evicted1h":0,"keys":42,"role":"replica","lagSeconds":0.5},)"
     R"("postgres":{"connections":10,"maxConnections":100,"active":2,"idleInTransaction":1,"txPerSec":30.25,)"
     R"("cacheHitPct":98,"deadlocks1h":0,"longestQuerySeconds":1.5,"replica":false,"lagSeconds":0,)"
     R"("databases":[{"name":"shop","sizeBytes":123456}]},)"
     R"("mysql":{"threads":4,"maxConnections":151,"queriesPerSec":7.5,"slowQueries1h":0,"bufferPoolHitPct":100,)"
     R"("replica":true,"lagSeconds":2}}]})"},
    {"containers",
     R"({"type":"containers","v":1,"ts":1700000000000,"containers":{"status":"ok","reason":"n/a",)"
     R"("engine":"Docker 24.0.7","containers":[{"id":"0123456789ab","name":"web","image":"nginx:1.25",)"
     R"("state":"running","status":"Up 2 hours","health":"healthy","startedAt":1699990000000,"cpuPct":3.5,)"
     R"("memBytes":52428800,"memLimitBytes":1125899906842624,"restarts":0,"oomKilled":false,"exitCode":0,)"
     R"("ports":["0.0.0.0:80->80/tcp"],"risks":["privileged"],"protected":true}],)"
     R"("access":{"mode":"read","ceiling":"control","via":"proxy","docker":true}}})"},
    {"services",
     R"({"type":"services","v":1,"ts":1700000000000,"services":[{"unit":"nginx.service","description":"web server",)"
     R"("active":"failed","sub":"failed","since":0,"memoryBytes":0,"restarts":2,"mainPid":0,"protected":false}],)"
     R"("timers":[{"unit":"backup.timer","activates":"backup.service","next":1700003600000,"last":0,)"
     R"("lastResult":"failed"}],"cron":[{"schedule":"0 3 * * *","user":"root","command":"/usr/local/bin/rotate",)"
     R"("file":"/etc/crontab"}],"access":"control"})"},
    {"checkins",
     R"({"type":"checkins","v":1,"ts":1700000000000,"checkins":[{"name":"nightly-backup","everyMs":86400000,)"
     R"("graceMs":600000,"state":"late","lastStart":1699900000000,"lastFinish":1699900060000,"lastResult":"failed",)"
     R"("exitCode":-1,"lastDurationMs":60000,"nextDue":1699986400000}]})"},
    {"network",
     R"({"type":"network","v":1,"ts":1700000000000,"interfaces":[{"name":"eth0","addrs":["10.0.0.5","fe80::1"],)"
     R"("rxBps":1200.5,"txBps":800,"mac":"52:54:00:12:34:56","mtu":1500,"state":"up","speedMbps":1000,)"
     R"("duplex":"full","rxErrors":0,"txErrors":1,"rxDrops":2,"txDrops":3,"recentErrors":0}],)"
     R"("listening":[{"port":22,"bind":"0.0.0.0","exposure":"public","process":"sshd","guess":true}],)"
     R"("peers":[{"ip":"10.0.0.9","port":5432,"direction":"out","count":4,"pending":4}],)"
     R"("gateways":[{"ip":"10.0.0.1","iface":"eth0"}],"resolvers":["1.1.1.1"],)"
     R"("public":[{"ip":"203.0.113.7","asn":64500,"org":"Example Net","country":"DE","region":"Berlin",)"
     R"("city":"Berlin","ptr":"host.example.test","source":"hub"}]})"},
    {"latency",
     R"({"type":"latency","v":1,"ts":1700000000000,"targets":[{"name":"db-1","host":"10.0.0.9","kind":"peer",)"
     R"("peer":"abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Q","unreachable":false,"method":"tcp","port":7655,)"
     R"("ts":1700000000000,"avgMs":1.25,"minMs":0.5,"maxMs":3,"lossPct":0,"error":"none",)"
     R"("history":{"startTs":1699999000000,"stepMs":60000,"avgMs":[1.5,null,0],"lossPct":[0,null,100]}}]})"},
    {"security",
     R"({"type":"security","v":1,"ts":1700000000000,"security":{"checks":[{"id":"ssh-password","status":"fail",)"
     R"("title":"SSH accepts passwords","detail":"PasswordAuthentication yes"}],)"
     R"("certs":[{"host":"example.test","port":443,"source":"nginx","via":"remote","notAfter":1710000000000,)"
     R"("issuer":"Example CA","error":"expires soon"}],)"
     R"("domains":[{"name":"example.test","expires":1720000000000,"registrar":"Example Registrar","error":"slow"}],)"
     R"("ssh":{"failedLastHour":12,"failedHourly":[0,3,12],"topSources":[{"ip":"198.51.100.4","count":9}],)"
     R"("sessions":[{"ts":1699999000000,"user":"ops","ip":"10.0.0.2","method":"publickey","key":"ops@laptop"}],)"
     R"("sudo":[{"ts":1699999100000,"user":"ops","runAs":"root","tty":"pts/0","command":"/bin/systemctl restart nginx",)"
     R"("refused":"not in sudoers"}]},)"
     R"("updates":{"pending":5,"security":2,"rebootRequired":true,"checkedAt":1699990000000,)"
     R"("packages":["openssl","libc6"]}}})"},
    {"system",
     R"({"type":"system","v":1,"ts":1700000000000,"hardware":{"vendor":"Example","product":"X1","version":"2",)"
     R"("biosVendor":"Example BIOS","biosVersion":"1.2","biosDate":"2023-01-01","chassis":"rack"},)"
     R"("cloud":{"provider":"example-cloud","instanceType":"m1","region":"eu","zone":"eu-1a","instanceId":"i-1"},)"
     R"("clock":{"timezone":"Europe/Berlin","synced":true,"offsetMs":-1.5,"maxErrorMs":4,"daemon":"chronyd"},)"
     R"("sessions":[{"user":"ops","tty":"pts/0","host":"10.0.0.2","since":1699999000000}],)"
     R"("traffic":{"today":{"rx":1,"tx":2},"month":{"rx":30,"tx":40},"lastMonth":{"rx":500,"tx":600},)"
     R"("since":1698796800000}})"},
    {"storage",
     R"({"type":"storage","v":1,"ts":1700000000000,"disks":[{"name":"nvme0n1","kind":"nvme","model":"Example SSD",)"
     R"("firmware":"1.0","sizeBytes":1000204886016,"tempC":41.5}],)"
     R"("raid":[{"name":"md0","level":"raid1","state":"active","sizeBytes":1000,"disks":2,"degraded":1,)"
     R"("members":[{"device":"sda1","state":"in_sync"}],"sync":"recovery","syncPct":42.5,"syncLeftMin":12}],)"
     R"("pools":[{"name":"tank","health":"DEGRADED","sizeBytes":2000,"allocBytes":1500,"fragPct":12,)"
     R"("scan":"resilver in progress","scanPct":33.3,"errors":"No known data errors"}],)"
     R"("arc":{"sizeBytes":100,"targetBytes":200,"maxBytes":400,"hitPct":97.5},)"
     R"("btrfs":[{"uuid":"0b2f","label":"data","devices":[{"id":"1","missing":true,"errors":3}]}],)"
     R"("zpoolError":"zpool not found"})"},
    {"du",
     R"({"type":"du","v":1,"id":"d1","usage":{"path":"/var","totalBytes":3000,"entries":[{"name":"log",)"
     R"("bytes":2000,"dir":true},{"name":"lastlog","bytes":1000}],"unreadable":1,"truncated":true}})"},
    {"alerts",
     R"({"type":"alerts","v":1,"thresholds":{"cpuPct":90,"cpuMinutes":5,"memPct":90,"diskWarnPct":80,)"
     R"("diskCritPct":90},"pausedUntil":1700003600000})"},
    {"uptime",
     R"({"type":"uptime","v":1,"id":"y1","range":"30d","stepMs":86400000,"server":{"pct":99.95,)"
     R"("buckets":[{"ts":1700000000000,"upMs":86000000,"downMs":400000}],)"
     R"("outages":[{"ts":1700000100000,"durationMs":400000,"ongoing":false}]},)"
     R"("sites":[{"domain":"example.test","pct":100,"buckets":[{"ts":1700000000000,"upMs":0,"downMs":0}],)"
     R"("outages":[]}]})"},
    {"agent.update",
     R"({"type":"agent.update","v":1,"id":"","current":"1.4.0","latest":"1.5.0","error":"none","trigger":"ready",)"
     R"("requested":true,"last":{"status":"rolled-back","version":"1.4.0","previous":"1.4.0","latest":"1.5.0",)"
     R"("error":"health check failed","at":1699990000000}})"},
    {"devices",
     R"({"type":"devices","v":1,"devices":[{"name":"Pulseharbor on Linux",)"
     R"("key":"abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Q","role":"admin","pairedAt":1699000000000}]})"},
    {"pair.code",
     R"({"type":"pair.code","v":1,"id":"i1","code":"apple river stone cloud maple ember","role":"viewer",)"
     R"("expires":1700000600000})"},
};

// Scans the table by text and stops at the first match. The result is a new QByteArray built from
// the literal, so callers may change it without touching the table.
QByteArray sampleOf(const char *type)
{
    for (const Example &s : kSamples)
        if (qstrcmp(s.type, type) == 0)
            return s.json;
    // qFatal does not return, which is why no return value follows. A misspelled type ends the
    // whole run instead of yielding an empty message that a rejecting row could take for a pass.
    qFatal("no sample of type %s", type);
}

// The sample of `type` with the first `from` replaced by `to`.
QByteArray edit(const char *type, const QByteArray &from, const QByteArray &to)
{
    // A private copy, so every row starts from the unedited sample and edits never add up.
    QByteArray s = sampleOf(type);
    // Finds the first occurrence only, so `from` must be long enough to land on the intended
    // field. In "filelogs", for example, "format":"json" occurs for the source and again for its
    // file, and the source comes first.
    const qsizetype at = s.indexOf(from);
    // Without this stop, an edit that matches nothing would leave the valid sample as it was, and
    // a row that expects acceptance would pass without testing anything.
    if (at < 0)
        qFatal("%s not in the %s sample", from.constData(), type);
    // Replaces by position and length, so one occurrence changes. The overload that takes the
    // search text would change every occurrence, and a row could then fail for more than one
    // reason.
    s.replace(at, from.size(), to);
    return s;
}

// Adds quotes but escapes nothing. The text must hold no quote, backslash or control character, or
// the row would stop being JSON.
QByteArray quoted(QByteArray s) { return '"' + s + '"'; }
// n counts units, not bytes: a four-byte emoji repeated 126 times gives 504 bytes.
QByteArray repeat(const char *unit, int n) { return QByteArray(unit).repeated(n); }

// Borrows the bytes without copying, so the array must outlive the view. A temporary array is fine
// as an argument of the same full expression, but a view of one must not be stored.
std::string_view view(const QByteArray &b) { return {b.constData(), size_t(b.size())}; }

// Decodes and unwraps in one step for tests that read members. It ends the run through qFatal
// because QVERIFY expands to a bare return, which a function that returns T cannot use.
template <class T> T decodeAs(MessageDecoder &decoder, const QByteArray &json)
{
    const Decoded d = decoder.decode(view(json));
    // A failed decode and a message of another type both end as null here, so one check covers the
    // two cases. The message is read only once the decode is known to have succeeded.
    const T *m = d ? d.message.as<T>() : nullptr;
    if (!m)
        qFatal("did not decode as %s: %s", T::kType.data(), json.constData());
    // Returned by value because d, which holds the decoded message, ends with this call.
    return *m;
}

} // namespace

// Qt Test runs the private slots in declaration order and pairs each "_data" slot with the test of
// the same name, so the two names must stay in step. The class has no members: every test builds
// its own MessageDecoder, and nothing carries over between rows.
class TestRecords : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void everyTypeHasOneSampleAndOneName();
    void roundTrip_data();
    void roundTrip();
    void decodesIntoTheNamedMembers();
    void limits_data();
    void limits();
};

// Makes the sample table follow the message lists: a type added to PH_AGENT_RECORD_MESSAGES fails
// here until kSamples has an entry for it.
void TestRecords::everyTypeHasOneSampleAndOneName()
{
    // The element type is string_view so that names compare by content. A set of const char *
    // would compare addresses, and equal names from different literals would not match.
    std::set<std::string_view> sampled;
    for (const Example &s : kSamples)
        sampled.insert(s.type);
// The list macro applies the given macro to each type in it, so this line becomes one check per
// type. QVERIFY2 returns at the first type without a sample and prints its name.
#define PH_CHECK_SAMPLED(T) QVERIFY2(sampled.count(T::kType), T::kType.data());
    PH_AGENT_RECORD_MESSAGES(PH_CHECK_SAMPLED)
#undef PH_CHECK_SAMPLED

    // Two records with one `type` would leave one of them unreachable.
    std::set<std::string_view> names;
    // The counter grows with every type while the set keeps distinct names, so the two differ
    // exactly when a name repeats. Three types of which two share a name would give a set of 2
    // against a count of 3.
    int count = 0;
// The comma operator keeps both steps in one expression. The list used here is PH_AGENT_MESSAGES,
// not the record list above, so being in it does not by itself call for a sample.
#define PH_COLLECT(T) names.insert(T::kType), ++count;
    PH_AGENT_MESSAGES(PH_COLLECT)
#undef PH_COLLECT
    QCOMPARE(int(names.size()), count);
}

// Makes one row per sample, named after its type. The name is more than a label: roundTrip reads
// it back as the expected kind.
void TestRecords::roundTrip_data()
{
    // The column name and type must match the QFETCH in roundTrip, which looks the value up by the
    // variable's name at run time.
    QTest::addColumn<QByteArray>("json");
    for (const Example &s : kSamples)
        QTest::newRow(s.type) << QByteArray(s.json);
}

// Comparing the two decoded values shows that encoding loses or alters nothing that the first
// decode stored. The encoded text is not compared with the sample, since equal JSON may be spelled
// differently, as 1.7e12 and 1700000000000 are.
void TestRecords::roundTrip()
{
    QFETCH(QByteArray, json);
    MessageDecoder decoder;
    const Decoded first = decoder.decode(view(json));
    QVERIFY2(first, json.constData());
    // Proves that the decoder picked the type the row is named after, not just some type that
    // accepts the text. The kind is copied by its explicit length, so it needs no terminating NUL,
    // and QCOMPARE can print both sides when they differ.
    QCOMPARE(QByteArray(first.message.kind().data(), qsizetype(first.message.kind().size())),
             QByteArray(QTest::currentDataTag()));

    // Kept in a named string because the second decode reads from it and the failure messages
    // below print it.
    const std::string encoded = encodeAgentMessage(first.message);
    const Decoded second = decoder.decode(encoded);
    QVERIFY2(second, encoded.c_str());
    // A field left out or changed by the encoder shows up here as a difference between the two
    // values, and the encoded text is printed to help find it.
    QVERIFY2(second.message.value == first.message.value, encoded.c_str());
    // Encoding must also be repeatable: the same value has to give the same bytes the second time.
    QCOMPARE(encodeAgentMessage(second.message), encoded);
}

// Compares members with literal values, which a round trip cannot replace: if decoder and encoder
// both swapped rxBps and txBps, the text would still come back the same, but the checks here would
// fail.
void TestRecords::decodesIntoTheNamedMembers()
{
    MessageDecoder decoder;

    // Wire names that are C++ keywords or clash with fields() live under other member names.
    const auto logs = decodeAs<LogsMessage>(decoder, sampleOf("logs"));
    // value() throws if the optional map is absent, so a lost map fails the test too. The extra
    // parentheses are needed because the preprocessor would otherwise split the braced list at its
    // commas into several macro arguments.
    QCOMPARE(logs.lines.at(0).parsedFields.value(),
             (TextMap{{"client", "10.0.0.7"}, {"status", "504"}}));
    const auto stats = decodeAs<LogsStatsMessage>(decoder, sampleOf("logs.stats"));
    // The wire key is "template", a C++ keyword, hence templateText. The literal is wrapped in
    // std::string so that both sides of QCOMPARE have the same type.
    QCOMPARE(stats.stats.patterns.at(0).templateText, std::string("Failed password for <user> from <ip>"));
    const auto net = decodeAs<NetworkMessage>(decoder, sampleOf("network"));
    // The wire key is "public", also a keyword. The expected value is an optional as well, so a
    // missing number fails the comparison instead of throwing.
    QCOMPARE(net.publicAddresses.value().at(0).asn, std::optional<int64_t>(64500));
    // The two rates differ on purpose, so a mix-up of receive and transmit cannot pass.
    QCOMPARE(net.interfaces.at(0).rxBps, 1200.5);
    // The sample writes 800 without a fraction, which shows that a whole number is accepted for a
    // floating-point member.
    QCOMPARE(net.interfaces.at(0).txBps, 800.0);

    // A missed probe is a hole in the history, not a zero.
    const auto latency = decodeAs<LatencyMessage>(decoder, sampleOf("latency"));
    // Refers into the local `latency`, which must stay a named variable. Calling at() and value()
    // on the temporary from decodeAs would leave this reference dangling.
    const LatencyHistory &h = latency.targets.at(0).history.value();
    // The null keeps its slot, so [1.5,null,0] stays three entries long and the measured 0 stays
    // third, distinct from the missing second one.
    QCOMPARE(h.avgMs, (std::vector<std::optional<double>>{1.5, std::nullopt, 0.0}));
    // The loss series follows the same rule, and its known values sit on both ends of the allowed
    // range, 0 and 100.
    QCOMPARE(h.lossPct, (std::vector<std::optional<double>>{0.0, std::nullopt, 100.0}));

    // Protected workloads take no actions; 2^50 bytes and up is how engines say "unlimited".
    auto containers = decodeAs<ContainersMessage>(decoder, sampleOf("containers"));
    // A copy, so that the memory limit can be changed below while the other fields keep their
    // sample values. This container has "protected":true.
    ContainerInfo c = containers.containers.containers.at(0);
    QVERIFY(!c.acceptsActions());
    // The sample's limit is 1125899906842624, exactly 2^50, so this checks that the threshold
    // itself already counts as unlimited.
    QVERIFY(!c.hasMemoryLimit());
    // One byte under the threshold is the largest value that still counts as a real limit.
    c.memLimitBytes = ContainerInfo::kNoMemoryLimitFrom - 1;
    QVERIFY(c.hasMemoryLimit());
    // Zero is the second spelling of "no limit", at the other end of the range.
    c.memLimitBytes = 0;
    QVERIFY(!c.hasMemoryLimit());
    const auto services = decodeAs<ServicesMessage>(decoder, sampleOf("services"));
    // The sample's unit is in the failed state but not protected, so a failed service must still
    // accept actions.
    QVERIFY(services.services.at(0).acceptsActions());
}

// Nearly every row is an accepted sample with one edit, so the outcome depends on that edit alone;
// the others are short messages written in full. Length and range limits are mostly tested in
// pairs, the last accepted value and the first rejected one. Each row must remain well-formed
// JSON, because limits() expects a rejection to be Invalid and nothing else.
void TestRecords::limits_data()
{
    QTest::addColumn<QByteArray>("json");
    QTest::addColumn<bool>("accepted");

    // logs
    QTest::newRow("logs: truncated with no lines")
        << QByteArray(R"({"type":"logs","v":1,"id":"q1","lines":[],"truncated":true})") << true;
    // An empty id is fine here but not in "uptime", so the rule belongs to each message type, not
    // to ids in general.
    QTest::newRow("logs: empty id") << edit("logs", R"("id":"q1")", R"("id":"")") << true;
    QTest::newRow("logs: id of 64") << edit("logs", R"("id":"q1")", R"("id":)" + quoted(repeat("q", 64))) << true;
    QTest::newRow("logs: id of 65") << edit("logs", R"("id":"q1")", R"("id":)" + quoted(repeat("q", 65))) << false;
    // Values in this map must be strings; a number is rejected and not converted to text.
    QTest::newRow("logs: number in fields") << edit("logs", R"("status":"504")", R"("status":504)") << false;
    QTest::newRow("logs: fields not an object") << edit("logs", R"({"client":"10.0.0.7","status":"504"})", R"(["10.0.0.7"])") << false;
    QTest::newRow("logs: level error") << edit("logs", R"("level":"err")", R"("level":"error")") << false;
    // Optional means the key may be missing. A key that is present with null is a type error and
    // drops the message.
    QTest::newRow("logs: null unit") << edit("logs", R"("unit":"nginx.service")", R"("unit":null)") << false;
    QTest::newRow("logs: negative pid") << edit("logs", R"("pid":812)", R"("pid":-1)") << false;
    // Unknown keys are skipped whatever they contain, even a nested null that would be rejected in
    // a known field.
    QTest::newRow("logs: unknown fields ignored")
        << edit("logs", R"("pid":812)", R"("pid":812,"extra":{"x":[null]})") << true;
    QTest::newRow("logs.stats: stepMs 0") << edit("logs.stats", R"("stepMs":60000)", R"("stepMs":0)") << false;
    QTest::newRow("logs.stats: range 2h") << edit("logs.stats", R"("range":"1h")", R"("range":"2h")") << false;
    QTest::newRow("logs.stats: negative pattern bucket") << edit("logs.stats", "[0,1,2]", "[0,-1,2]") << false;
    // The removed text includes its trailing comma. Leaving the comma behind would make the row
    // fail as JSON and not for the missing field.
    QTest::newRow("logs.stats: pattern without template")
        << edit("logs.stats", R"("template":"Failed password for <user> from <ip>",)", "") << false;
    {
        // Builds 600 entries by hand because no sample is that long; the row shows that a batch of
        // this size is neither refused nor a reason to drop the message.
        QByteArray lines;
        // The comma goes before every entry except the first, which keeps the array valid. Times
        // run from 0 to 599, so a zero timestamp is covered as well.
        for (int i = 0; i < 600; ++i)
            lines += QByteArray(i ? "," : "") + R"({"ts":)" + QByteArray::number(i) +
                     R"(,"level":"info","source":"s","message":"m"})";
        QTest::newRow("logs.tail: 600 lines") << R"({"type":"logs.tail","v":1,"lines":[)" + lines + "]}" << true;
    }
    // Drops "err" along with the time, so both lines in the message now hold nothing but text, the
    // one field a line must have.
    QTest::newRow("applog: line without ts")
        << edit("applog", R"({"ts":1700000000000,"err":true,"text":"boom"})", R"({"text":"boom"})") << true;
    QTest::newRow("applog: line without text") << edit("applog", R"({"text":"no time"})", R"({"err":true})") << false;
    // This is the last field of the object, so the comma in front of it is the one to remove.
    QTest::newRow("container.logs: no truncated") << edit("container.logs", R"(,"truncated":false)", "") << false;
    QTest::newRow("filelogs: relative path")
        << edit("filelogs", R"("path":"/srv/app/app-*.log")", R"("path":"srv/app/app-*.log")") << false;
    // The leading slash counts: 1 + 4095 gives the 4096 that is accepted, and the next row adds
    // one more. The slash is needed because a relative path is rejected for a different reason.
    QTest::newRow("filelogs: path of 4096")
        << edit("filelogs", R"("path":"/srv/app/app-*.log")", R"("path":)" + quoted("/" + repeat("p", 4095))) << true;
    QTest::newRow("filelogs: path of 4097")
        << edit("filelogs", R"("path":"/srv/app/app-*.log")", R"("path":)" + quoted("/" + repeat("p", 4096))) << false;
    QTest::newRow("filelogs: name of 64")
        << edit("filelogs", R"("name":"app")", R"("name":)" + quoted(repeat("n", 64))) << true;
    QTest::newRow("filelogs: name of 65")
        << edit("filelogs", R"("name":"app")", R"("name":)" + quoted(repeat("n", 65))) << false;
    QTest::newRow("filelogs: empty name") << edit("filelogs", R"("name":"app")", R"("name":"")") << false;
    // Hits the source's own format, which comes before the one of its file in the sample.
    QTest::newRow("filelogs: format of 33")
        << edit("filelogs", R"("format":"json")", R"("format":)" + quoted(repeat("f", 33))) << false;
    QTest::newRow("filelogs: pattern of 512")
        << edit("filelogs", R"("pattern":"^(?P<msg>.*)$")", R"("pattern":)" + quoted(repeat("x", 512))) << true;
    QTest::newRow("filelogs: pattern of 513")
        << edit("filelogs", R"("pattern":"^(?P<msg>.*)$")", R"("pattern":)" + quoted(repeat("x", 513))) << false;
    QTest::newRow("filelogs: timeLayout of 65")
        << edit("filelogs", R"("timeLayout":"2006-01-02")", R"("timeLayout":)" + quoted(repeat("t", 65))) << false;
    QTest::newRow("filelogs: kind system") << edit("filelogs", R"("kind":"user")", R"("kind":"system")") << false;
    QTest::newRow("filelog.preview: no entries")
        << edit("filelog.preview", R"("entries":[{"ts":1700000000000,"level":"debug","source":"app","message":"hello"}],)", "")
        << false;

    // applications
    QTest::newRow("apps: category mail") << edit("apps", R"("category":"web")", R"("category":"mail")") << false;
    // Shows which fields of an application may be missing: no path, ports, logs, notes or checks
    // are given. A message time of 0 is accepted too.
    QTest::newRow("apps: only required fields")
        << QByteArray(R"({"type":"apps","v":1,"ts":0,"apps":[{"id":"b","kind":"backup","category":"other",)"
                      R"("name":"nightly","product":"restic","running":false}]})")
        << true;
    QTest::newRow("apps: note level error") << edit("apps", R"("level":"warn")", R"("level":"error")") << false;
    // One bad element in an array is enough to drop the whole message.
    QTest::newRow("apps: fractional port") << edit("apps", "[80,443]", "[80,443.5]") << false;
    QTest::newRow("apps: negative check ms") << edit("apps", R"("ms":120)", R"("ms":-1)") << false;
    // Being an integer is decided by value, not by spelling: 1.7e12 is the whole number
    // 1700000000000 and passes, while the port 443.5 above does not.
    QTest::newRow("appstats: ts 1.7e12") << edit("appstats", R"("ts":1700000000000,"stats")", R"("ts":1.7e12,"stats")") << true;
    QTest::newRow("appstats: redis hitRatePct 100") << edit("appstats", R"("hitRatePct":99.5)", R"("hitRatePct":100)") << true;
    QTest::newRow("appstats: redis hitRatePct 101") << edit("appstats", R"("hitRatePct":99.5)", R"("hitRatePct":101)") << false;
    // The fraction in the search text singles out the Redis entry, since PostgreSQL has
    // "lagSeconds":0. The role stays "replica", so a replica may leave its lag unreported.
    QTest::newRow("appstats: replica without lag") << edit("appstats", R"(,"lagSeconds":0.5)", "") << true;
    QTest::newRow("appstats: redis without role") << edit("appstats", R"(,"role":"replica")", "") << false;
    QTest::newRow("appstats: negative rate")
        << edit("appstats", R"("requestsPerSec":12.5)", R"("requestsPerSec":-0.1)") << false;
    QTest::newRow("appstats: no longestQuerySeconds")
        << edit("appstats", R"("longestQuerySeconds":1.5,)", "") << false;

    // containers, services, check-ins
    QTest::newRow("containers: off with no list")
        << QByteArray(R"({"type":"containers","v":1,"ts":1,"containers":{"status":"off","containers":[]}})") << true;
    QTest::newRow("containers: status disabled") << edit("containers", R"("status":"ok")", R"("status":"disabled")") << false;
    // Exit codes are signed, unlike pids, counts and sizes, where a negative number is rejected.
    QTest::newRow("containers: negative exit code") << edit("containers", R"("exitCode":0)", R"("exitCode":-137)") << true;
    QTest::newRow("containers: mode write") << edit("containers", R"("mode":"read")", R"("mode":"write")") << false;
    QTest::newRow("containers: via tcp") << edit("containers", R"("via":"proxy")", R"("via":"tcp")") << false;
    QTest::newRow("containers: no ceiling") << edit("containers", R"("ceiling":"control",)", "") << false;
    QTest::newRow("services: no cron") << edit("services", R"("cron":[{"schedule":"0 3 * * *","user":"root","command":"/usr/local/bin/rotate","file":"/etc/crontab"}],)", "") << true;
    // The allowed words differ by message: "read" is a valid mode for containers but not a valid
    // access value for services.
    QTest::newRow("services: access read") << edit("services", R"("access":"control")", R"("access":"read")") << false;
    QTest::newRow("services: timer skipped") << edit("services", R"("lastResult":"failed")", R"("lastResult":"skipped")") << false;
    QTest::newRow("services: negative since") << edit("services", R"("since":0)", R"("since":-1)") << false;
    // A name starts with a lowercase letter or a digit, after which dots, underscores and hyphens
    // are allowed as well.
    for (const char *name : {"a", "0", "nightly.backup_2-x"})
        QTest::addRow("checkins: name %s", name) << edit("checkins", "nightly-backup", name) << true;
    // Covers each way to break the name rule: punctuation in first place, an uppercase letter at
    // the start or at the end, a space, and no name at all.
    for (const char *name : {"-x", "Nightly", "night ly", ".x", "_x", "nightlY", ""})
        QTest::addRow("checkins: name '%s'", name) << edit("checkins", "nightly-backup", name) << false;
    QTest::newRow("checkins: name of 64") << edit("checkins", "nightly-backup", repeat("n", 64)) << true;
    QTest::newRow("checkins: name of 65") << edit("checkins", "nightly-backup", repeat("n", 65)) << false;
    // These times must be positive, so 0 cannot stand for "not yet". That differs from the service
    // fields "since" and "last", which are 0 in an accepted sample.
    QTest::newRow("checkins: lastStart 0") << edit("checkins", R"("lastStart":1699900000000)", R"("lastStart":0)") << false;
    QTest::newRow("checkins: lastStart 1") << edit("checkins", R"("lastStart":1699900000000)", R"("lastStart":1)") << true;
    QTest::newRow("checkins: nextDue 0") << edit("checkins", R"("nextDue":1699986400000)", R"("nextDue":0)") << false;
    QTest::newRow("checkins: everyMs 0") << edit("checkins", R"("everyMs":86400000)", R"("everyMs":0)") << false;
    // A grace period of 0 is allowed, while the interval in the row above must be at least 1.
    QTest::newRow("checkins: graceMs 0") << edit("checkins", R"("graceMs":600000)", R"("graceMs":0)") << true;
    QTest::newRow("checkins: state pending") << edit("checkins", R"("state":"late")", R"("state":"pending")") << false;
    QTest::newRow("checkins: lastResult unknown")
        << edit("checkins", R"("lastResult":"failed")", R"("lastResult":"unknown")") << false;

    // network, latency, security
    QTest::newRow("network: port 65535") << edit("network", R"("port":22)", R"("port":65535)") << true;
    QTest::newRow("network: port 70000") << edit("network", R"("port":22)", R"("port":70000)") << false;
    QTest::newRow("network: peer port -1") << edit("network", R"("port":5432)", R"("port":-1)") << false;
    QTest::newRow("network: peer count 0") << edit("network", R"("count":4)", R"("count":0)") << false;
    QTest::newRow("network: exposure internet")
        << edit("network", R"("exposure":"public")", R"("exposure":"internet")") << false;
    QTest::newRow("network: mtu 0") << edit("network", R"("mtu":1500)", R"("mtu":0)") << false;
    // Null is no more welcome as an element of a string list than as a field value; the latency
    // history arrays are the exception.
    QTest::newRow("network: null resolver") << edit("network", R"(["1.1.1.1"])", "[null]") << false;
    QTest::newRow("network: public source dns") << edit("network", R"("source":"hub")", R"("source":"dns")") << false;
    QTest::newRow("network: public asn 0") << edit("network", R"("asn":64500)", R"("asn":0)") << false;
    QTest::newRow("latency: negative avgMs in history")
        << edit("latency", "[1.5,null,0]", "[1.5,null,-1]") << false;
    QTest::newRow("latency: lossPct 100.5 in history") << edit("latency", "[0,null,100]", "[0,null,100.5]") << false;
    // A series may consist of holes alone, as when no probe was answered.
    QTest::newRow("latency: all nulls in history") << edit("latency", "[1.5,null,0]", "[null,null,null]") << true;
    // The tolerance for null ends with the history. A target's own average must be a number or be
    // left out, as the row for a fully lost target does.
    QTest::newRow("latency: null avgMs outside history")
        << edit("latency", R"("avgMs":1.25)", R"("avgMs":null)") << false;
    QTest::newRow("latency: history stepMs 0") << edit("latency", R"("stepMs":60000)", R"("stepMs":0)") << false;
    QTest::newRow("latency: all lost, no times")
        << QByteArray(R"({"type":"latency","v":1,"ts":1,"targets":[{"name":"gw","host":"10.0.0.1","kind":"gateway",)"
                      R"("ts":1,"lossPct":100}]})")
        << true;
    // The comma in the search text matters: it matches the target's own value and not the history
    // array of the same name, which continues with a bracket.
    QTest::newRow("latency: no lossPct") << edit("latency", R"("lossPct":0,)", "") << false;
    QTest::newRow("security: minimal report")
        << QByteArray(R"({"type":"security","v":1,"ts":1,"security":{"checks":[],"ssh":{"failedLastHour":0,)"
                      R"("failedHourly":[],"topSources":[],"sessions":[]}}})")
        << true;
    // Only "ssh" is missing compared with the minimal report above, so that section is required
    // while certificates, domains and updates are not.
    QTest::newRow("security: no ssh")
        << QByteArray(R"({"type":"security","v":1,"ts":1,"security":{"checks":[]}})") << false;
    QTest::newRow("security: top source count 0") << edit("security", R"("count":9)", R"("count":0)") << false;
    QTest::newRow("security: negative hourly") << edit("security", "[0,3,12]", "[0,-3,12]") << false;
    QTest::newRow("security: cert port 0") << edit("security", R"("port":443)", R"("port":0)") << false;
    QTest::newRow("security: cert via dns") << edit("security", R"("via":"remote")", R"("via":"dns")") << false;
    QTest::newRow("security: check status ok") << edit("security", R"("status":"fail")", R"("status":"ok")") << false;
    QTest::newRow("security: updates without packages")
        << edit("security", R"(,"packages":["openssl","libc6"])", "") << false;

    // system, storage, disk usage
    QTest::newRow("system: only ts") << QByteArray(R"({"type":"system","v":1,"ts":1700000000000})") << true;
    // A section may be left out, as in the row before, but may not be null.
    QTest::newRow("system: null hardware") << QByteArray(R"({"type":"system","v":1,"ts":1,"hardware":null})") << false;
    // An error bound cannot be negative, whereas the offset itself can: the sample has -1.5.
    QTest::newRow("system: negative maxErrorMs") << edit("system", R"("maxErrorMs":4)", R"("maxErrorMs":-1)") << false;
    QTest::newRow("system: traffic without lastMonth")
        << edit("system", R"("lastMonth":{"rx":500,"tx":600},)", "") << false;
    QTest::newRow("system: cloud without provider") << edit("system", R"("provider":"example-cloud",)", "") << false;
    QTest::newRow("storage: syncPct 100") << edit("storage", R"("syncPct":42.5)", R"("syncPct":100)") << true;
    QTest::newRow("storage: syncPct 100.1") << edit("storage", R"("syncPct":42.5)", R"("syncPct":100.1)") << false;
    QTest::newRow("storage: scanPct -0.5") << edit("storage", R"("scanPct":33.3)", R"("scanPct":-0.5)") << false;
    QTest::newRow("storage: arc hitPct 100.5") << edit("storage", R"("hitPct":97.5)", R"("hitPct":100.5)") << false;
    // The digit in the search text picks the btrfs device, because the pool's "errors" earlier in
    // the sample is a string.
    QTest::newRow("storage: btrfs errors -1") << edit("storage", R"("errors":3)", R"("errors":-1)") << false;
    QTest::newRow("storage: no disks")
        << QByteArray(R"({"type":"storage","v":1,"ts":1,"raid":[]})") << false;
    QTest::newRow("du: any id") << edit("du", R"("id":"d1")", R"("id":"d-someone-else")") << true;
    QTest::newRow("du: id of 65") << edit("du", R"("id":"d1")", R"("id":)" + quoted(repeat("d", 65))) << false;
    // Removes the size of the second entry only. The first entry stays valid, and the message is
    // still dropped as a whole.
    QTest::newRow("du: entry without bytes") << edit("du", R"(,"bytes":1000)", "") << false;

    // alerts, uptime, updates, devices
    QTest::newRow("alerts: not paused") << edit("alerts", R"(,"pausedUntil":1700003600000)", "") << true;
    QTest::newRow("alerts: pausedUntil 0") << edit("alerts", R"("pausedUntil":1700003600000)", R"("pausedUntil":0)") << false;
    QTest::newRow("alerts: pausedUntil 1") << edit("alerts", R"("pausedUntil":1700003600000)", R"("pausedUntil":1)") << true;
    QTest::newRow("alerts: cpuPct 49") << edit("alerts", R"("cpuPct":90)", R"("cpuPct":49)") << false;
    // Thresholds have tighter bounds than plain percentages: 100 is fine for a hit rate but too
    // high here, just as 49 is too low for the CPU threshold above.
    QTest::newRow("alerts: diskCritPct 100") << edit("alerts", R"("diskCritPct":90)", R"("diskCritPct":100)") << false;
    // The shortest valid outage. It has no "ongoing", so the accepted row with three of them also
    // shows that this field is optional.
    const QByteArray outage = R"({"ts":1,"durationMs":2})";
    // The server's list in full, so that the edit cannot land on the site's empty "outages" array.
    const QByteArray serverOutages = R"("outages":[{"ts":1700000100000,"durationMs":400000,"ongoing":false}])";
    QTest::newRow("uptime: three outages")
        << edit("uptime", serverOutages, R"("outages":[)" + outage + ',' + outage + ',' + outage + "]") << true;
    QTest::newRow("uptime: four outages")
        << edit("uptime", serverOutages, R"("outages":[)" + outage + ',' + outage + ',' + outage + ',' + outage + "]")
        << false;
    // The search text includes the closing brace of the site object, so the replacement has to put
    // it back. The cap of three holds for each site as well as for the server.
    QTest::newRow("uptime: four site outages")
        << edit("uptime", R"("outages":[]})", R"("outages":[)" + outage + ',' + outage + ',' + outage + ',' + outage + "]}")
        << false;
    QTest::newRow("uptime: empty id") << edit("uptime", R"("id":"y1")", R"("id":"")") << false;
    QTest::newRow("uptime: id of 64") << edit("uptime", R"("id":"y1")", R"("id":)" + quoted(repeat("y", 64))) << true;
    // "1h" is a valid range for "logs.stats" but not here; each message has its own set.
    QTest::newRow("uptime: range 1h") << edit("uptime", R"("range":"30d")", R"("range":"1h")") << false;
    QTest::newRow("uptime: no pct") << edit("uptime", R"("pct":99.95,)", "") << true;
    QTest::newRow("uptime: pct 100.01") << edit("uptime", R"("pct":99.95)", R"("pct":100.01)") << false;
    // Lengths are UTF-16 units: each of these emoji counts two.
    QTest::newRow("uptime: domain of 253 units")
        << edit("uptime", R"("domain":"example.test")", R"("domain":)" + quoted(repeat("\xF0\x9F\x98\x80", 126) + "a"))
        << true;
    // 127 emoji make 254 units, one too many, although they are only 127 characters. The row above
    // has 126 * 2 + 1 = 253 units in 505 bytes and passes, so the pair rules out counting either
    // characters or bytes.
    QTest::newRow("uptime: domain of 254 units")
        << edit("uptime", R"("domain":"example.test")", R"("domain":)" + quoted(repeat("\xF0\x9F\x98\x80", 127)))
        << false;
    QTest::newRow("uptime: empty domain") << edit("uptime", R"("domain":"example.test")", R"("domain":"")") << false;
    QTest::newRow("agent.update: trigger later") << edit("agent.update", R"("trigger":"ready")", R"("trigger":"later")") << false;
    // The wire spelling has a hyphen, and an underscore is not taken as an equivalent.
    QTest::newRow("agent.update: status rolled_back")
        << edit("agent.update", R"("status":"rolled-back")", R"("status":"rolled_back")") << false;
    QTest::newRow("agent.update: minimal")
        << QByteArray(R"({"type":"agent.update","v":1,"id":"","current":"1.4.0","trigger":"masked"})") << true;
    // The sample key has 43 characters; dropping the last one leaves 42.
    QTest::newRow("devices: key of 42")
        << edit("devices", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Q", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_")
        << false;
    // Swapping "-" for "+" keeps the length at 43, so only the alphabet can cause the rejection:
    // "-" and "_" belong to it, "+" does not.
    QTest::newRow("devices: key with +")
        << edit("devices", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123-_Q", "abcdefghijklmnopqrstuvwxyzABCDEFGHIJ0123+_Q")
        << false;
    QTest::newRow("devices: role owner") << edit("devices", R"("role":"admin")", R"("role":"owner")") << false;
    QTest::newRow("pair.code: empty id") << edit("pair.code", R"("id":"i1")", R"("id":"")") << true;
    QTest::newRow("pair.code: empty code")
        << edit("pair.code", R"("code":"apple river stone cloud maple ember")", R"("code":"")") << false;
    QTest::newRow("pair.code: code of 200")
        << edit("pair.code", R"("code":"apple river stone cloud maple ember")", R"("code":)" + quoted(repeat("c", 200)))
        << true;
    QTest::newRow("pair.code: code of 201")
        << edit("pair.code", R"("code":"apple river stone cloud maple ember")", R"("code":)" + quoted(repeat("c", 201)))
        << false;
    QTest::newRow("pair.code: no expires") << edit("pair.code", R"(,"expires":1700000600000)", "") << false;
}

// Runs once per row of limits_data and checks the reason for a drop, not just that there was one.
void TestRecords::limits()
{
    // QFETCH declares a local variable and fills it from the column of the same name, so these
    // names must match the addColumn calls.
    QFETCH(QByteArray, json);
    QFETCH(bool, accepted);
    MessageDecoder decoder;
    const Decoded d = decoder.decode(view(json));
    // Every row is JSON; a drop must come from validation, never from parsing.
    QCOMPARE(d.drop, accepted ? DropReason::None : DropReason::Invalid);
}

// Supplies main() with a QCoreApplication, so the tests run without a display. The .moc include
// after it is required because a class with Q_OBJECT is defined in this source file.
QTEST_GUILESS_MAIN(TestRecords)
#include "tst_records.moc"
