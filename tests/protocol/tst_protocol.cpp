// The receiving path and the value rules every record shares, the request builders, ids and
// base64url.

#include "protocol/Base64Url.h"
#include "protocol/MessageDecoder.h"
#include "protocol/RequestBuilders.h"
#include "protocol/RequestIds.h"

#include <QtTest>

#include <set>

using namespace ph::protocol;

namespace {

// A sample that passes every rule; tests change one thing at a time.
const char *const kSample =
    R"({"type":"sample","v":1,"sample":{"ts":1700000000000,)"
    R"("cpu":{"pct":12.5,"userPct":8,"systemPct":4,"iowaitPct":0.5},"load":[0.1,0.2,0.3],)"
    R"("mem":{"usedBytes":1000,"cachedBytes":200,"swapUsedBytes":0},"net":{"rxBps":10,"txBps":20},)"
    R"("diskIO":{"readBps":0,"writeBps":1.5},"disks":[{"mount":"/","fs":"ext4","device":"/dev/sda1",)"
    R"("totalBytes":100,"usedBytes":50,"inodesPct":3}],"tcp":{"established":4,"timeWait":1}}})";

// Returns kSample with the first match of from replaced, so a pattern must be long enough to hit
// the intended field first: "usedBytes":1000 hits mem, because the disk entry holds
// "usedBytes":50.
QByteArray withSample(const char *from, const char *to)
{
    QByteArray s(kSample);
    // A pattern absent from kSample would leave a row testing nothing, so a change to the sample's
    // wording must be carried into the rows that quote it.
    const qsizetype at = s.indexOf(from);
    Q_ASSERT(at >= 0);
    s.replace(at, qsizetype(strlen(from)), to);
    return s;
}

// Borrows the bytes and copies nothing, so the QByteArray must outlive every use of the view.
std::string_view view(const QByteArray &b) { return {b.constData(), size_t(b.size())}; }

} // namespace

// QtTest runs each private slot as a test, except that a slot whose name ends in _data only
// supplies the rows for the slot with the same name before that suffix. Renaming one of a pair
// breaks the link.
class TestProtocol : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void receiving_data();
    void receiving();
    void decodesIntoRecordsAndIgnoresUnknownFields();
    void roundTripsThroughTheSchema();
    void decodedTextsOutliveTheirMessage();
    void warnsOnlyForValidJsonThatFailsValidation();
    void utf16Lengths_data();
    void utf16Lengths();
    void requestBuilders();
    void requestIds();
    void base64Url_data();
    void base64Url();
};

// Each row pairs a text with the drop reason that receiving() expects from every entry point.
// Invalid means the text is well-formed JSON but breaks a schema rule; InvalidJson means the text
// as a whole is not one JSON document.
void TestProtocol::receiving_data()
{
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("drop");
    // The reasons are carried as int to match the "drop" column, which receiving() fetches and
    // compares as int.
    const int ok = int(DropReason::None), bad = int(DropReason::Invalid),
              notJson = int(DropReason::InvalidJson);

    QTest::newRow("valid sample") << QByteArray(kSample) << ok;
    QTest::newRow("not json") << QByteArray("{\"type\":\"sample\",") << notJson;
    QTest::newRow("empty text") << QByteArray("") << notJson;
    // The message itself is complete and valid here, so the decoder has to look past its closing
    // brace to notice that more follows.
    QTest::newRow("second root after the message") << QByteArray(R"({"type":"done","v":1,"id":"x"} {})") << notJson;
    QTest::newRow("stray closing brace") << QByteArray(R"({"type":"done","v":1,"id":"x"}})") << notJson;
    // Fields outside the schema are ignored for their meaning but not for their syntax: an
    // unclosed array or a misspelt literal in one still makes the whole text InvalidJson.
    QTest::newRow("broken unknown field") << QByteArray(R"({"type":"done","v":1,"id":"x","y":[1,})") << notJson;
    QTest::newRow("bad literal in unknown field") << QByteArray(R"({"type":"done","v":1,"id":"x","y":tru})") << notJson;
    QTest::newRow("white space around") << QByteArray(" {\"type\":\"done\",\"v\":1,\"id\":\"x\"}\n") << ok;
    QTest::newRow("escaped key") << QByteArray(R"({"type":"done","v":1,"\u0069d":"x"})") << ok;
    QTest::newRow("escaped type") << QByteArray(R"({"type":"d\u006fne","v":1,"id":"x"})") << ok;
    QTest::newRow("type not text") << QByteArray(R"({"type":7,"v":1,"id":"x"})") << bad;
    // One letter more and one letter less than "done": a comparison that stopped at the shorter of
    // the two lengths would let these through.
    QTest::newRow("type longer than a type") << QByteArray(R"({"type":"doned","v":1,"id":"x"})") << bad;
    QTest::newRow("type shorter than a type") << QByteArray(R"({"type":"don","v":1,"id":"x"})") << bad;
    // The near-miss key stands before the real one. If "tsx" were taken for "ts", the timestamp
    // would be read as 1 or seen twice; it has to be skipped as unknown.
    QTest::newRow("key longer than a name") << withSample(R"("ts":)", R"("tsx":1,"ts":)") << ok;
    QTest::newRow("key shorter than a name") << withSample(R"("timeWait":1)", R"("timeWai":1,"timeWait":1)") << ok;
    QTest::newRow("fields in another order") << withSample(R"("pct":12.5,"userPct":8,"systemPct":4,"iowaitPct":0.5)",
                                                           R"("iowaitPct":0.5,"systemPct":4,"pct":12.5,"userPct":8)")
                                             << ok;
    QTest::newRow("non-ASCII text") << withSample(R"("mount":"/")", "\"mount\":\"/mnt/\xc3\xbc\xf0\x9f\x98\x80\"")
                                    << ok;
    QTest::newRow("text with escapes") << withSample(R"("mount":"/")", R"("mount":"/mnt/a\"b\\c\u00fc\ud83d\ude00")")
                                       << ok;
    // An array is well-formed JSON, so it counts as Invalid rather than InvalidJson.
    QTest::newRow("json array") << QByteArray("[1,2]") << bad;
    QTest::newRow("unknown type") << QByteArray(R"({"type":"samples","v":1})") << bad;
    QTest::newRow("no type") << QByteArray(R"({"v":1})") << bad;
    QTest::newRow("v 2") << withSample(R"("v":1)", R"("v":2)") << bad;
    QTest::newRow("v as text") << withSample(R"("v":1)", R"("v":"1")") << bad;
    QTest::newRow("v 1.0 is the number 1") << withSample(R"("v":1)", R"("v":1.0)") << ok;
    // Together with the next two rows this fixes the percentage range as 0 to 100 with both ends
    // included.
    QTest::newRow("cpu 100.5") << withSample(R"("pct":12.5)", R"("pct":100.5)") << bad;
    QTest::newRow("cpu exactly 100") << withSample(R"("pct":12.5)", R"("pct":100)") << ok;
    QTest::newRow("cpu exactly 0") << withSample(R"("pct":12.5)", R"("pct":0)") << ok;
    QTest::newRow("load of two") << withSample("[0.1,0.2,0.3]", "[0.1,0.2]") << bad;
    QTest::newRow("load of four") << withSample("[0.1,0.2,0.3]", "[0.1,0.2,0.3,0.4]") << bad;
    QTest::newRow("negative bytes") << withSample(R"("usedBytes":1000)", R"("usedBytes":-1)") << bad;
    QTest::newRow("fractional bytes") << withSample(R"("usedBytes":1000)", R"("usedBytes":10.5)") << bad;
    // Whether a number is an integer depends on its value, not its spelling: 1000.0 and 1e3 both
    // equal 1000 and pass, while 10.5 above does not.
    QTest::newRow("whole double is integer") << withSample(R"("usedBytes":1000)", R"("usedBytes":1000.0)") << ok;
    QTest::newRow("exponent integer") << withSample(R"("usedBytes":1000)", R"("usedBytes":1e3)") << ok;
    // 2^53-1 is the largest integer that a double holds without sharing its representation with a
    // neighbour: 2^53 and 2^53+1 both round to 9007199254740992. The limit is therefore the last
    // value accepted, and the next one is refused.
    QTest::newRow("2^53-1") << withSample(R"("usedBytes":1000)", R"("usedBytes":9007199254740991)") << ok;
    QTest::newRow("2^53") << withSample(R"("usedBytes":1000)", R"("usedBytes":9007199254740992)") << bad;
    // Thirty digits fit no 64-bit integer, yet the number is correct JSON grammar. The expected
    // reason is thus Invalid, and a parser's own range error must not surface as InvalidJson.
    QTest::newRow("beyond 64 bits") << withSample(R"("usedBytes":1000)", R"("usedBytes":123456789012345678901234567890)") << bad;
    QTest::newRow("1e300 as integer") << withSample(R"("usedBytes":1000)", R"("usedBytes":1e300)") << bad;
    // 1e999 is beyond the largest double, about 1.8e308, so a field that takes fractions refuses
    // it too.
    QTest::newRow("1e999 overflows") << withSample(R"("rxBps":10)", R"("rxBps":1e999)") << bad;
    // The same oversized numbers do no harm in fields the schema does not name, so skipping a
    // field must not depend on converting its number.
    QTest::newRow("huge number in unknown field") << withSample(R"("v":1,)", R"("v":1,"extra":1e999,"big":123456789012345678901234567890,)") << ok;
    QTest::newRow("null in required") << withSample(R"("mount":"/")", R"("mount":null)") << bad;
    // Optional means the field may be absent, not that it may be null. The base sample has no
    // stealPct and passes; the next row shows a real value passing as well.
    QTest::newRow("null in optional") << withSample(R"("iowaitPct":0.5)", R"("iowaitPct":0.5,"stealPct":null)") << bad;
    QTest::newRow("optional present") << withSample(R"("iowaitPct":0.5)", R"("iowaitPct":0.5,"stealPct":1)") << ok;
    QTest::newRow("missing required") << withSample(R"("tcp":{"established":4,"timeWait":1})", R"("tcp":{"established":4})") << bad;
    QTest::newRow("number as text") << withSample(R"("rxBps":10)", R"("rxBps":"10")") << bad;
    // These three rows differ only in the nonce, with 43, 42 and 44 characters, which fixes the
    // length from both sides.
    QTest::newRow("hello nonce 43") << QByteArray(R"({"type":"hello","v":1,"agentKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","nonce":"0123456789012345678901234567890123456789012"})") << ok;
    QTest::newRow("hello nonce 42") << QByteArray(R"({"type":"hello","v":1,"agentKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","nonce":"012345678901234567890123456789012345678901"})") << bad;
    QTest::newRow("hello nonce 44") << QByteArray(R"({"type":"hello","v":1,"agentKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA","nonce":"01234567890123456789012345678901234567890123"})") << bad;
    // The nonce is the one from the accepted row, so the refusal rests on the key alone.
    QTest::newRow("hello key with padding char") << QByteArray(R"({"type":"hello","v":1,"agentKey":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA=","nonce":"0123456789012345678901234567890123456789012"})") << bad;
    QTest::newRow("event with negative id") << QByteArray(R"({"type":"events","v":1,"events":[{"id":-1,"ts":0,"kind":"disk","severity":"warn","title":"x"}]})") << bad;
    // "disks" and, in the next row, "dis" lie one letter either side of the valid kind "disk", so
    // kinds must match over their full length.
    QTest::newRow("event with unknown kind") << QByteArray(R"({"type":"events","v":1,"events":[{"id":1,"ts":0,"kind":"disks","severity":"warn","title":"x"}]})") << bad;
    QTest::newRow("event with a kind's prefix")
        << QByteArray(
               R"({"type":"events","v":1,"events":[{"id":1,"ts":0,"kind":"dis","severity":"warn","title":"x"}]})")
        << bad;
    QTest::newRow("event with escaped kind")
        << QByteArray(
               R"({"type":"events","v":1,"events":[{"id":1,"ts":0,"kind":"d\u0069sk","severity":"warn","title":"x"}]})")
        << ok;
    QTest::newRow("event with kind as number")
        << QByteArray(R"({"type":"events","v":1,"events":[{"id":1,"ts":0,"kind":4,"severity":"warn","title":"x"}]})")
        << bad;
    QTest::newRow("empty events") << QByteArray(R"({"type":"events","v":1,"events":[]})") << ok;
    QTest::newRow("error forbidden without id") << QByteArray(R"({"type":"error","v":1,"code":"forbidden","message":"no"})") << ok;
    QTest::newRow("error with unknown code") << QByteArray(R"({"type":"error","v":1,"code":"nope","message":"no"})") << bad;
    QTest::newRow("done with empty id") << QByteArray(R"({"type":"done","v":1,"id":""})") << ok;
    // An empty id is accepted above, while 65 characters are too many; requestIds() holds
    // generated ids to at most 64.
    QTest::newRow("done with 65-char id") << QByteArray(R"({"type":"done","v":1,"id":")" + QByteArray(65, 'x') + "\"}") << bad;
}

// Runs once per row of receiving_data(). One decoder serves all three calls, and the first results
// are still read after the later ones, so a decoded message must not depend on the decoder's
// buffers staying unchanged.
void TestProtocol::receiving()
{
    QFETCH(QByteArray, text);
    QFETCH(int, drop);
    // Every way in agrees: a copy of plain text, padded text read in place, and a text frame as
    // Qt hands it over (UTF-16, converted into the decoder's own buffer).
    MessageDecoder decoder;
    const Decoded copied = decoder.decode(view(text));
    QCOMPARE(int(copied.drop), drop);
    // padded_string makes its own copy with the spare bytes simdjson may read past the end. It
    // stays in scope until the comparisons are done.
    const simdjson::padded_string padded(text.constData(), size_t(text.size()));
    const Decoded inPlace = decoder.decodeInPlace(padded);
    QCOMPARE(int(inPlace.drop), drop);
    const Decoded frame = decoder.receive(QString::fromUtf8(text));
    QCOMPARE(int(frame.drop), drop);
    // Only accepted texts have a message to compare. Comparing the encoded forms covers every
    // field the encoder writes, without naming each one here.
    if (copied) {
        QCOMPARE(encodeAgentMessage(inPlace.message), encodeAgentMessage(copied.message));
        QCOMPARE(encodeAgentMessage(frame.message), encodeAgentMessage(copied.message));
    }
}

void TestProtocol::decodesIntoRecordsAndIgnoresUnknownFields()
{
    MessageDecoder decoder;
    // The unknown value nests an array, an object and a null, so skipping it has to consume the
    // whole value before "pct" is read.
    const QByteArray text = withSample(R"("cpu":{)", R"("cpu":{"extra":[1,{"a":null}],)");
    const Decoded d = decoder.decode(view(text));
    QVERIFY(d);
    const auto *m = d.message.as<SampleMessage>();
    QVERIFY(m);
    QCOMPARE(d.message.kind(), std::string_view("sample"));
    QCOMPARE(m->sample.ts, int64_t(1700000000000));
    QCOMPARE(m->sample.cpu.pct, 12.5);
    // A field missing from the text leaves its optional empty, which differs from a value of 0.
    QVERIFY(!m->sample.cpu.stealPct);
    QCOMPARE(m->sample.disks.size(), size_t(1));
    QCOMPARE(m->sample.disks[0].device.view(), std::string_view("/dev/sda1"));
    QVERIFY(!m->sample.pressure);
    // Re-encoding carries only the named fields.
    QVERIFY(!QByteArray::fromStdString(encodeAgentMessage(d.message)).contains("extra"));
}

// Encodes a record, decodes the text and compares whole records, so fields left at their defaults
// must survive the trip as well as those set here. The quotes, tab, newline and multi-byte
// characters force the encoder to escape where JSON demands it.
void TestProtocol::roundTripsThroughTheSchema()
{
    ReadyMessage ready;
    ready.host.hostname = "web-1 \"prod\" \xc3\xbc \xe2\x86\x92";
    ready.host.cpuModel = "tab\there\nnewline";
    ready.host.capabilities = std::vector<std::string>{"logs", "containers"};
    ready.host.footprint.cpuPct = 0.25;
    ready.role = "viewer";
    const std::string text = encodeMessage(ready);
    // This and the next check search the entire text, so none of the values set above may contain
    // the words "alerts" or "null".
    QVERIFY(text.find("alerts") == std::string::npos); // absent optionals are left out, never null
    QVERIFY(text.find("null") == std::string::npos);
    MessageDecoder decoder;
    const Decoded d = decoder.decode(text);
    QVERIFY(d);
    QVERIFY(*d.message.as<ReadyMessage>() == ready);
}

void TestProtocol::decodedTextsOutliveTheirMessage()
{
    // Texts either side of the inline size, one with escapes, and enough long ones that the
    // message's texts span several shared buffers.
    const std::string inlineMax(Text::kInline, 'a');
    const std::string firstShared(Text::kInline + 1, 'b');
    const std::string escaped = R"(run \"it\" \u00fc\n)" + std::string(40, 'c');
    const std::string escapedPlain = "run \"it\" \xc3\xbc\n" + std::string(40, 'c');
    std::string text = R"({"type":"processes","v":1,"ts":1,"processes":[)";
    const int count = 200;
    for (int i = 0; i < count; ++i) {
        if (i)
            text += ',';
        // Odd entries carry the escaped command, and even ones end in their own index, so a text
        // that pointed at a neighbour's bytes would show up as a wrong number.
        text += R"({"pid":)" + std::to_string(i) + R"(,"name":")" + inlineMax + R"(","cmd":")" +
                (i % 2 ? escaped : firstShared + std::to_string(i)) +
                R"(","user":"","cpuPct":0,)"
                R"("rssBytes":0,"threads":1,"startedAt":0})";
    }
    text += "]}";

    // Both are declared outside the block below so that they are read only after the decoder and
    // the message have been destroyed.
    std::vector<ProcessInfo> kept;
    Text one;
    {
        MessageDecoder decoder;
        Decoded d = decoder.decode(text);
        QVERIFY(d);
        // The copy has to come before the move on the next line: kept[7].cmd is compared with the
        // moved text later and would otherwise be taken from an already emptied source.
        kept = d.message.as<ProcessesMessage>()->processes; // copies share the message's buffers
        one = std::move(d.message.as<ProcessesMessage>()->processes[7].cmd);
        // The decoder and its parser go on to other messages, then away with the message.
        QVERIFY(decoder.decode(std::string_view(kSample)));
    }
    QCOMPARE(kept.size(), size_t(count));
    for (int i = 0; i < count; ++i) {
        QCOMPARE(kept[size_t(i)].name.view(), std::string_view(inlineMax));
        QCOMPARE(kept[size_t(i)].user.size(), size_t(0));
        const std::string want = i % 2 ? escapedPlain : firstShared + std::to_string(i);
        QCOMPARE(kept[size_t(i)].cmd.view(), std::string_view(want));
        // strlen() stops at the first zero byte, so equality shows that c_str() ends exactly where
        // the text does, even when other texts lie in the same buffer.
        QCOMPARE(std::strlen(kept[size_t(i)].cmd.c_str()), want.size());
    }
    QCOMPARE(one, kept[7].cmd);
    // Index 7 is odd, so the moved text is the one that had escapes.
    QCOMPARE(QString::fromStdString(one), QString::fromUtf8(escapedPlain));

    // Built texts behave as values: assignment, appending and ordering.
    Text built = std::string(30, 'x');
    Text copy = built;
    // Appending must give built its own contents: copy still has 30 characters afterwards while
    // built has 31.
    built += "y";
    QCOMPARE(copy.size(), size_t(30));
    QCOMPARE(built.size(), size_t(31));
    // Thirty x's are a prefix of thirty-one, so the shorter text sorts first. The last term puts a
    // plain literal on the left of the comparison.
    QVERIFY(copy < built && built == std::string(30, 'x') + "y" && "abc" == Text("abc"));
}

namespace {
// Kept at namespace scope because a Qt message handler is a plain function and cannot capture a
// local list.
QStringList g_warnings;
// Records messages of the protocol category and discards all others, so nothing is printed while
// it is installed.
void collect(QtMsgType, const QMessageLogContext &ctx, const QString &msg)
{
    if (QLatin1String(ctx.category) == QLatin1String("pulseharbor.protocol"))
        g_warnings << msg;
}
} // namespace

void TestProtocol::warnsOnlyForValidJsonThatFailsValidation()
{
    g_warnings.clear();
    // From here until the old handler is put back, no check macro may run: a failing one returns
    // at once and would leave collect() installed for the tests that follow.
    const auto previous = qInstallMessageHandler(collect);
    MessageDecoder decoder;
    // Neither malformed JSON nor the valid sample on the next line adds a warning.
    decoder.receive("{not json");
    decoder.receive(kSample);
    decoder.receive(R"({"type":"unknown","v":1,"x":2})");
    // The same kind again within the minute, however large: not logged again; another kind is.
    decoder.receive(R"({"type":"unknown","v":1,"secret":")" + std::string(100000, 'x') + R"("})");
    decoder.receive(R"({"type":"sample","v":1})");
    // Per server: one agent repeating a fault does not hide the same fault from another.
    decoder.receive(R"({"type":"sample","v":1})", u"s-one");
    // Repeats the previous call for the same server, so it adds nothing; s-two on the next line is
    // counted separately and does.
    decoder.receive(R"({"type":"sample","v":1})", u"s-one");
    decoder.receive(R"({"type":"sample","v":1})", u"s-two");
    qInstallMessageHandler(previous);
    // Eight calls give four warnings: the first "unknown", the first "sample" without a server,
    // and one "sample" each for s-one and s-two. The other four are the malformed text, the valid
    // sample and two repeats.
    QCOMPARE(g_warnings.size(), 4);
    // The type and size, never the frame's text.
    QCOMPARE(g_warnings[0], QStringLiteral("pulseharbor: ignored message unknown (30 bytes)"));
    QCOMPARE(g_warnings[1], QStringLiteral("pulseharbor: ignored message sample (23 bytes)"));
    QCOMPARE(g_warnings[2], QStringLiteral("pulseharbor: ignored message sample (23 bytes) from s-one"));
    QCOMPARE(g_warnings[3], QStringLiteral("pulseharbor: ignored message sample (23 bytes) from s-two"));
}

void TestProtocol::utf16Lengths_data()
{
    QTest::addColumn<QByteArray>("utf8");
    QTest::newRow("ascii") << QByteArray("hello");
    QTest::newRow("two-byte") << QByteArray("\xc3\xbc\xc3\xa9");
    QTest::newRow("three-byte") << QByteArray("\xe2\x86\x92 arrow");
    // Four UTF-8 bytes become a surrogate pair, so with the "x" the expected length is 3 units,
    // neither 5 bytes nor 2 characters.
    QTest::newRow("outside the BMP counts two") << QByteArray("\xf0\x9f\x98\x80x");
    QTest::newRow("empty") << QByteArray();
}

// QString stores UTF-16, so its size() serves as the reference for a count made straight from
// UTF-8.
void TestProtocol::utf16Lengths()
{
    QFETCH(QByteArray, utf8);
    QCOMPARE(utf16Length(view(utf8)), int64_t(QString::fromUtf8(utf8).size()));
}

// Checks the exact text the builders lead to, and that encodeRequest() returns an empty optional
// instead of text when a request breaks its limits.
void TestProtocol::requestBuilders()
{
    // Empty search text and empty filters are left out; levels never go out empty.
    const auto q = logsQuery("q1", "1h", LogFilter{});
    const std::string text = *encodeRequest(q);
    // The limit of 300 was not passed in, so it comes from the builder's default. The comparison
    // is on bytes, so field order matters too.
    QCOMPARE(QByteArray::fromStdString(text),
             QByteArray(R"({"type":"logs.query","v":1,"id":"q1","range":"1h","limit":300})"));
    LogFilter f;
    f.levels = {"err"};
    f.q = "oom";
    QVERIFY(encodeRequest(logsQuery("q2", "24h", f))->find(R"("levels":["err"],"q":"oom")") != std::string::npos);

    // A request that breaks its own limits is not encoded.
    QVERIFY(!encodeRequest(logsQuery("q3", "2h", LogFilter{})));
    QVERIFY(!encodeRequest(logsQuery("q4", "1h", LogFilter{}, 501)));
    // Differs from the accepted request on the next line only in letter case: uppercase hex digits
    // in the container id are refused.
    QVERIFY(!encodeRequest(ContainerActionRequest{"a1", "ABCDEF012345", "start"}));
    QVERIFY(encodeRequest(ContainerActionRequest{"a1", "abcdef012345", "start"}));
    QVERIFY(!encodeRequest(ServiceActionRequest{"v1", "nginx", "start"}));
    QVERIFY(encodeRequest(ServiceActionRequest{"v1", "getty@tty1.service", "restart"}));
    // The path has no leading slash and is refused.
    QVERIFY(!encodeRequest(DuGetRequest{"d1", "var/log"}));
    QVERIFY(!encodeRequest(AlertsThresholdsSetRequest{"T1", {50, 1, 50, 50, 50}})); // diskCritPct ≥ 51
    QVERIFY(!encodeRequest(UptimeGetRequest{"y1", "30d", int64_t(841)}));

    std::vector<PeerTarget> peers(10, PeerTarget{"k", "n", "h", std::nullopt});
    const auto set = peersSet("w1", peers);
    // The builder cuts ten peers down to eight so that its result can be encoded. The encoder does
    // not trim: the same ten put directly into a request are refused below.
    QCOMPARE(set.peers.size(), size_t(8));
    QVERIFY(encodeRequest(set));
    QVERIFY(!encodeRequest(PeersSetRequest{"w2", peers}));

    // The two empty arguments at the end leave no trace in the JSON, as the expected text shows.
    const auto source = fileLogSource("app", "/var/log/app.log", "auto", "", "");
    QCOMPARE(QByteArray::fromStdString(*encodeRequest(FileLogTestRequest{"t1", source})),
             QByteArray(R"({"type":"filelog.test","v":1,"id":"t1","source":{"name":"app","path":"/var/log/app.log","format":"auto"}})"));
}

// The clock and the random source are passed in as functions, which makes ids predictable: time
// stands still and seq counts 0, 1, 2, 3.
void TestProtocol::requestIds()
{
    int64_t now = 1700000000000;
    uint32_t seq = 0;
    RequestIds ids([&] { return now; }, [&] { return seq++; });
    const std::string a = ids.next(idprefix::LogsQuery);
    // The id is the prefix, the time in base 36 and then "0123", one digit for each of four draws
    // from the counter. With eight base-36 digits for this time, that makes 13 characters.
    QCOMPARE(QByteArray::fromStdString(a), QByteArray("q") + QByteArray::fromStdString(toBase36(uint64_t(now))) + "0123");
    QCOMPARE(QByteArray::fromStdString(ids.forRange("24h")), QByteArray("24h-1700000000000"));
    QCOMPARE(kForecastHistoryId, std::string_view("7d-forecast"));

    // Unique per link even when the random source repeats itself within one millisecond.
    RequestIds stuck([&] { return now; }, [] { return 7u; });
    // Both inputs of this generator are constant, so time and random digits cannot tell its ids
    // apart; what keeps them distinct must come from state inside the generator.
    std::set<std::string> seen;
    for (int i = 0; i < 50; ++i) {
        const std::string id = stuck.next(idprefix::ServiceAction);
        QVERIFY(id.size() >= 1 && id.size() <= 64);
        // insert() reports false in second when the id is already in the set, so the first
        // duplicate fails the test.
        QVERIFY(seen.insert(id).second);
    }
}

void TestProtocol::base64Url_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("text");
    // RFC 4648 test vectors, written without padding.
    QTest::newRow("empty") << QByteArray() << QByteArray();
    // One byte gives two characters: 0x66 splits into 011001, which is 25 or "Z", and 10 filled up
    // with zeros to 100000, which is 32 or "g".
    QTest::newRow("f") << QByteArray("f") << QByteArray("Zg");
    QTest::newRow("fo") << QByteArray("fo") << QByteArray("Zm8");
    QTest::newRow("foo") << QByteArray("foo") << QByteArray("Zm9v");
    QTest::newRow("foob") << QByteArray("foob") << QByteArray("Zm9vYg");
    // The bits fall into the values 62, 63, 62, 63, the two places where the URL alphabet differs;
    // standard base64 would give "+/+/".
    QTest::newRow("url alphabet") << QByteArray("\xfb\xff\xbf") << QByteArray("-_-_");
}

// Checks both directions for each row. Decoding returns an optional, so the empty text has to
// yield an empty array rather than no value.
void TestProtocol::base64Url()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, text);
    QCOMPARE(QByteArray::fromStdString(toBase64Url(bytes)), text);
    QCOMPARE(*fromBase64Url(view(text)), bytes);
    // The length would be fine, but "+" belongs to the standard alphabet only.
    QVERIFY(!fromBase64Url("ab+c"));
    // A single character carries 6 bits, too few for one byte.
    QVERIFY(!fromBase64Url("a"));
    QCOMPARE(*fromBase64Url("Zg=="), QByteArray("f")); // padding restored or accepted
}

// Runs the tests with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in a source file, and it must come after that class.
QTEST_GUILESS_MAIN(TestProtocol)
#include "tst_protocol.moc"
