// Versions, the agent update table, release manifests, minisign signatures (made by the real
// minisign program with throwaway keys), archive unpacking and the installed layout.

#include "MinisignTool.h"
#include "TarWriter.h"

#include "updates/AgentUpdateState.h"
#include "updates/Installer.h"
#include "updates/Manifest.h"
#include "updates/Minisign.h"
#include "updates/ReleaseHost.h"
#include "updates/TarArchive.h"
#include "updates/Version.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

using namespace ph;
using namespace ph::updates;
using ph::test::ReleaseKey;
using ph::test::TarWriter;

namespace {

// A file that can't be opened reads as empty, so comparing it with the expected bytes fails.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when every byte was taken. An existing file is emptied first, so nothing of a longer
// old one stays behind.
bool writeAll(const QString &path, const QByteArray &data)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly | QIODevice::Truncate) && f.write(data) == data.size();
}

// A layout with version 0.2.0 installed and current.
void makeLayout(const QString &root)
{
    QDir(root).mkpath(QStringLiteral("versions/0.2.0/bin"));
    writeAll(root + QStringLiteral("/versions/0.2.0/bin/pulseharbor"), "#!/bin/sh\necho 0.2.0\n");
    QFile::setPermissions(root + QStringLiteral("/versions/0.2.0/bin/pulseharbor"),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    // The link target is relative to the folder that holds the link, so the layout does not depend
    // on where root lies.
    QFile::link(QStringLiteral("versions/0.2.0"), root + QStringLiteral("/current"));
}

} // namespace

// Checks the update code against real files, with archives and keys made on the spot in temporary
// folders. A slot whose name has a partner ending in _data runs once for each row of that table.
// The class has no fields, so nothing passes from one slot to the next through it.
class UpdatesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // The rows fix what counts as newer: a candidate needs three numeric parts, may start with a
    // v, and is refused with a pre-release tag or stray text. The running version is read more
    // loosely.
    void newerVersion_data()
    {
        QTest::addColumn<QString>("candidate");
        QTest::addColumn<QString>("running");
        QTest::addColumn<bool>("newer");
        QTest::newRow("dev build of the same release") << "1.4.0" << "1.4.0-dev" << false;
        QTest::newRow("v prefix, higher patch line") << "v1.5.0" << "1.4.9" << true;
        QTest::newRow("pre-release never newer") << "1.5.0-rc1" << "1.4.0" << false;
        QTest::newRow("equal") << "0.2.0" << "0.2.0" << false;
        QTest::newRow("older") << "0.1.9" << "0.2.0" << false;
        // Compared as text, 0.10.0 would sort before 0.9.0; as numbers, 10 beats 9 in the second
        // part.
        QTest::newRow("numbers, not text") << "0.10.0" << "0.9.0" << true;
        QTest::newRow("major decides first") << "2.0.0" << "1.99.99" << true;
        // A running version that can't be read must not block an update, so a proper release
        // counts as newer.
        QTest::newRow("unreadable running") << "0.3.0" << "nightly" << true;
        // The only flaw is the space at the end: without it 0.3.0 would be newer than 0.2.0.
        QTest::newRow("trailing text in candidate") << "0.3.0 " << "0.2.0" << false;
        QTest::newRow("two parts") << "1.0" << "0.2.0" << false;
        // The first part is above 18446744073709551615, the largest 64-bit number. It has to be
        // refused, not wrapped round or cut to something that still compares as newer.
        QTest::newRow("too many digits for 64 bits") << "99999999999999999999.0.0" << "0.2.0" << false;
    }
    void newerVersion()
    {
        QFETCH(QString, candidate);
        QFETCH(QString, running);
        QFETCH(bool, newer);
        QCOMPARE(isNewerVersion(candidate, running), newer);
    }

    void agentUpdateStateTable_data()
    {
        using Kind = AgentUpdateState::Kind;
        QTest::addColumn<bool>("online");
        QTest::addColumn<bool>("capable");
        QTest::addColumn<bool>("hasReport");
        QTest::addColumn<QString>("latest");   // "-": absent
        QTest::addColumn<QString>("trigger");
        QTest::addColumn<bool>("requested");
        QTest::addColumn<QString>("lastStatus"); // "-": no outcome
        QTest::addColumn<qint64>("lastAt");
        QTest::addColumn<qint64>("requestAt"); // -1: no request
        QTest::addColumn<QString>("requestFrom");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("detail"); // to / version / message / failed, by kind

        // The same number is passed as the current time in the test below, so the two must change
        // together. Times are in milliseconds: now - 1000 is one second ago.
        const qint64 now = 1000000;
        // Everything else in this row would allow an update, which shows that being offline is
        // decided first.
        QTest::newRow("offline") << false << true << true << "1.5.0" << "ready" << false << "-" << 0ll << -1ll << "" << int(Kind::Offline) << "";
        // Here the detail is the running version, not the one on offer.
        QTest::newRow("too old for updates") << true << false << true << "1.5.0" << "ready" << false << "-" << 0ll << -1ll << "" << int(Kind::Unsupported) << "1.4.0";
        QTest::newRow("no report yet") << true << true << false << "-" << "ready" << false << "-" << 0ll << -1ll << "" << int(Kind::Checking) << "";
        // The agent's own report is enough for Updating; no request from this side is held.
        QTest::newRow("agent says requested") << true << true << true << "1.5.0" << "ready" << true << "-" << 0ll << -1ll << "" << int(Kind::Updating) << "1.5.0";
        // The agent has not confirmed yet, but the request is one second old and was made from the
        // version it still reports, so the update counts as under way.
        QTest::newRow("just asked, same version") << true << true << true << "1.5.0" << "ready" << false << "-" << 0ll << now - 1000 << "1.4.0" << int(Kind::Updating) << "1.5.0";
        // At 180000 ms without an outcome the request no longer counts, and the report decides
        // again.
        QTest::newRow("asked 180 s ago: back to the report") << true << true << true << "1.5.0" << "ready" << false << "-" << 0ll << now - 180000 << "1.4.0" << int(Kind::Available) << "";
        // The outcome is 10 ms old and the request 1000 ms, so the outcome came later and answers
        // it. The state goes back to Available and carries the failure text.
        QTest::newRow("asked, failure answered since") << true << true << true << "1.5.0" << "ready" << false << "failed" << now - 10 << now - 1000 << "1.4.0" << int(Kind::Available) << "boom";
        // The report names no latest version and gives no reason, so a fixed message has to fill
        // in.
        QTest::newRow("no latest, no text") << true << true << true << "-" << "ready" << false << "-" << 0ll << -1ll << "" << int(Kind::Error) << "Couldn't reach the release server.";
        QTest::newRow("current") << true << true << true << "1.4.0" << "ready" << false << "-" << 0ll << -1ll << "" << int(Kind::Current) << "1.4.0";
        QTest::newRow("available, masked") << true << true << true << "1.5.0" << "masked" << false << "-" << 0ll << -1ll << "" << int(Kind::Available) << "";
        // No request is held here. The failure still shows, because the outcome built in the test
        // names 1.5.0, the same release that is on offer.
        QTest::newRow("rolled back try at this release") << true << true << true << "1.5.0" << "ready" << false << "rolled-back" << 5ll << -1ll << "" << int(Kind::Available) << "boom";
    }
    // Builds the agent's message from the row, asks for the state and compares the fields that
    // matter for its kind. A dash in the row leaves the optional field unset, which is not the
    // same as setting it to an empty text.
    void agentUpdateStateTable()
    {
        QFETCH(bool, online);
        QFETCH(bool, capable);
        QFETCH(bool, hasReport);
        QFETCH(QString, latest);
        QFETCH(QString, trigger);
        QFETCH(bool, requested);
        QFETCH(QString, lastStatus);
        QFETCH(qint64, lastAt);
        QFETCH(qint64, requestAt);
        QFETCH(QString, requestFrom);
        QFETCH(int, kind);
        QFETCH(QString, detail);

        protocol::AgentUpdateMessage u;
        u.current = "1.4.0";
        if (latest != QStringLiteral("-"))
            u.latest = latest.toStdString();
        u.trigger = trigger.toStdString();
        if (requested)
            u.requested = true;
        if (lastStatus != QStringLiteral("-"))
            u.last = protocol::UpdateOutcome{lastStatus.toStdString(), "1.4.0", std::nullopt,
                                             std::string("1.5.0"), std::string("boom"), lastAt};
        // The report is passed by pointer, and null stands for no report yet, so u has to live
        // until the state has been worked out.
        AgentUpdateInputs in{online, true, QStringLiteral("1.4.0"), capable, hasReport ? &u : nullptr};
        std::optional<AgentUpdateRequest> request;
        if (requestAt >= 0)
            request = AgentUpdateRequest{requestAt, requestFrom};
        const AgentUpdateState s = agentUpdateState(in, request, 1000000);
        QCOMPARE(int(s.kind), kind);
        // The detail column means another field for each kind. The kind itself was compared above,
        // so a wrong one has already failed; Offline and Checking have no further text to compare.
        switch (s.kind) {
        case AgentUpdateState::Kind::Unsupported:
        case AgentUpdateState::Kind::Current: QCOMPARE(s.version, detail); break;
        case AgentUpdateState::Kind::Updating: QCOMPARE(s.to, detail); QCOMPARE(s.from, QStringLiteral("1.4.0")); break;
        case AgentUpdateState::Kind::Error: QCOMPARE(s.message, detail); break;
        case AgentUpdateState::Kind::Available:
            // An empty detail is a check too: no failure may be shown for a plain available
            // update.
            QCOMPARE(s.failed, detail);
            QCOMPARE(s.trigger, trigger);
            break;
        default: break;
        }
    }

    void releaseHost_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("result"); // empty: refused
        // The closing slash matters when a relative name is resolved: without it the name would
        // replace the last part of the path, ph, instead of going below it.
        QTest::newRow("https") << "https://mirror.example.com/ph" << "https://mirror.example.com/ph/";
        // Plain http passes for the loopback address, as a local test server needs; the next row
        // has the same scheme with another host and is refused.
        QTest::newRow("loopback http") << "http://127.0.0.1:8080" << "http://127.0.0.1:8080/";
        QTest::newRow("plain http elsewhere") << "http://mirror.example.com/" << "";
        QTest::newRow("other scheme") << "ftp://mirror.example.com/" << "";
        QTest::newRow("user name") << "https://me@mirror.example.com/" << "";
        QTest::newRow("not an address") << "mirror" << "";
    }
    void releaseHost()
    {
        QFETCH(QString, text);
        QFETCH(QString, result);
        const auto host = parseReleaseHost(text);
        // A refused address turns into an empty string here, to match the empty result column.
        QCOMPARE(host ? host->toString() : QString(), result);
    }

    // Goes through the sources from weakest to strongest: the built-in host, the settings file in
    // the profile, the environment variable. Each one is added while the weaker ones stay in
    // place, so the answer shows which wins.
    void releaseHostOrder()
    {
        QTemporaryDir profile;
        // A value inherited from the caller's environment would win over the first two sources and
        // hide them.
        qunsetenv(kReleaseHostVariable);
        QCOMPARE(resolveReleaseHost(profile.path())->toString(), parseReleaseHost(builtInReleaseHost())->toString());
        writeAll(profile.filePath(kSettingsFile), "{\"releaseHost\": \"https://mirror.corp.example/\"}");
        QCOMPARE(resolveReleaseHost(profile.path())->toString(), QStringLiteral("https://mirror.corp.example/"));
        qputenv(kReleaseHostVariable, "http://127.0.0.1:9/");
        QCOMPARE(resolveReleaseHost(profile.path())->toString(), QStringLiteral("http://127.0.0.1:9/"));
        qunsetenv(kReleaseHostVariable);
        // The base is given without a closing slash, and its last part still has to be kept in the
        // manifest's path.
        QCOMPARE(manifestUrl(*parseReleaseHost(QStringLiteral("https://h/base")), QStringLiteral("agent")).toString(),
                 QStringLiteral("https://h/base/agent/latest.json"));
    }

    void manifest_data()
    {
        QTest::addColumn<QByteArray>("json");
        QTest::addColumn<QString>("error"); // a part of it; empty: accepted
        // 64 hex digits stand for the 32 bytes that the test expects after parsing.
        const QByteArray sha(64, 'a');
        // Wraps one platform entry in an otherwise good manifest, so that a refusal can only come
        // from that entry. The notes hold JSON line-break escapes, which the parser must turn into
        // real line breaks.
        const auto with = [&](const QByteArray &entry) {
            return "{\"version\":\"0.3.0\",\"notes\":\"Fixes\\n\\nMore\",\"platforms\":{\"linux-x86_64\":" + entry + "}}";
        };
        QTest::newRow("good") << with("{\"url\":\"https://rel.example/desktop/a.tar.gz\",\"size\":10,\"sha256\":\"" + sha + "\"}") << "";
        // The bare file name is resolved against the release host's folder, so it passes the same
        // host check as a full address.
        QTest::newRow("relative url on the host") << with("{\"url\":\"a.tar.gz\",\"size\":10,\"sha256\":\"" + sha + "\"}") << "";
        QTest::newRow("not json") << QByteArray("<html>") << "not a JSON object";
        QTest::newRow("no version") << QByteArray("{\"platforms\":{}}") << "\"version\"";
        QTest::newRow("no platform entry") << QByteArray("{\"version\":\"0.3.0\",\"platforms\":{}}") << "no release for";
        QTest::newRow("other host") << with("{\"url\":\"https://evil.example/a.tar.gz\",\"size\":10,\"sha256\":\"" + sha + "\"}") << "not on the release host";
        // The host name is right and only the scheme differs, so the check has to cover both.
        QTest::newRow("plain http on an https host") << with("{\"url\":\"http://rel.example/a.tar.gz\",\"size\":10,\"sha256\":\"" + sha + "\"}") << "not on the release host";
        QTest::newRow("size missing") << with("{\"url\":\"a.tar.gz\",\"sha256\":\"" + sha + "\"}") << "size";
        // A size that is not a whole number is refused, not rounded.
        QTest::newRow("size fraction") << with("{\"url\":\"a.tar.gz\",\"size\":1.5,\"sha256\":\"" + sha + "\"}") << "size";
        QTest::newRow("sha short") << with("{\"url\":\"a.tar.gz\",\"size\":10,\"sha256\":\"abc\"}") << "SHA-256";
        // One byte over the cap and nothing but spaces. The expected message is the one about
        // size, so the length has to be checked before the JSON is parsed.
        QTest::newRow("over the cap") << QByteArray(kManifestCap + 1, ' ') << "larger than";
    }
    void manifest()
    {
        QFETCH(QByteArray, json);
        QFETCH(QString, error);
        const auto m = parseManifest(json, QStringLiteral("linux-x86_64"), *parseReleaseHost(QStringLiteral("https://rel.example/desktop/")));
        // The message is compared first, so a failing row prints what the parser said. For an
        // accepted row this line proves nothing, and the next one decides.
        QVERIFY2(m.error().contains(error), qPrintable(m.error()));
        QCOMPARE(m.ok(), error.isEmpty());
        if (m) {
            QCOMPARE(m->notes, QStringLiteral("Fixes\n\nMore"));
            QCOMPARE(m->archive.size, 10);
            QCOMPARE(m->archive.sha256.size(), 32);
        }
    }

    // One key is trusted throughout, and the same file is signed several times. Each signing
    // replaces the signature file, so the bytes of the first good signature are kept in memory and
    // the altered copies are made from them.
    void minisign()
    {
        QTemporaryDir dir;
        const ReleaseKey key = ReleaseKey::make(dir.path(), QStringLiteral("release"));
        const ReleaseKey other = ReleaseKey::make(dir.path(), QStringLiteral("other"));
        const auto trusted = parseMinisignKey(key.publicText());
        QVERIFY2(trusted, qPrintable(trusted.error()));
        // The program carries the key as base64 of the two-line file: same key.
        QCOMPARE(parseMinisignKey(key.publicText().toBase64())->publicKey, trusted->publicKey);
        // Only checks that the key built into the program can be read.
        QVERIFY(builtInUpdateKey());

        const QString file = dir.filePath(QStringLiteral("a.tar.gz"));
        QVERIFY(writeAll(file, QByteArray("release bytes ").repeated(1000)));
        // Current minisign signatures cover the BLAKE2b-512 hash of the file, so checking one
        // needs this digest and not the file's bytes.
        const QByteArray blake = digestFile(file, 1 << 20)->blake2b512;
        const QString sig = file + QStringLiteral(".minisig");

        QVERIFY(key.sign(file, QStringLiteral("timestamp:1\tfile:a.tar.gz")));
        const QByteArray good = readAll(sig);
        // A successful check gives back the trusted comment, so the caller gets the text only once
        // it is verified.
        QCOMPARE(*verifyMinisign(*trusted, good, blake), QByteArray("timestamp:1\tfile:a.tar.gz"));

        // Each way a signature can be wrong, with the start of its message.
        QByteArray tampered = blake;
        // One flipped bit in the digest stands for a changed file.
        tampered[0] = char(tampered[0] ^ 1);
        QVERIFY(verifyMinisign(*trusted, good, tampered).error().contains(QStringLiteral("does not match")));

        QByteArray comment = good;
        // Minisign signs the trusted comment separately, together with the file's signature.
        // Changing one letter there leaves the file's own signature valid, so the error has to
        // name the comment.
        comment.replace("file:a.tar.gz", "file:b.tar.gz");
        QVERIFY(verifyMinisign(*trusted, comment, blake).error().contains(QStringLiteral("trusted comment")));

        // The signature is sound for this file but made with the second key, so it must be refused
        // because of the key and not as a mismatch.
        QVERIFY(other.sign(file, QStringLiteral("file:a.tar.gz")));
        QVERIFY(verifyMinisign(*trusted, readAll(sig), blake).error().contains(QStringLiteral("another key")));

        // The right key and file, but in the older format, which signs the file itself and not its
        // hash.
        QVERIFY(key.sign(file, QStringLiteral("file:a.tar.gz"), true));
        QVERIFY(verifyMinisign(*trusted, readAll(sig), blake).error().contains(QStringLiteral("legacy")));

        // The second line is base64 and starts with two letters naming the algorithm, before the
        // key id and the signature. Changing the first letter gives an algorithm that doesn't
        // exist while the line still decodes.
        QList<QByteArray> lines = good.split('\n');
        QByteArray raw = QByteArray::fromBase64(lines[1]);
        raw[0] = 'X';
        lines[1] = raw.toBase64();
        QVERIFY(verifyMinisign(*trusted, lines.join('\n'), blake).error().contains(QStringLiteral("unknown algorithm")));

        // A first line without the rest must be refused as incomplete.
        QVERIFY(!verifyMinisign(*trusted, "untrusted comment: x\n", blake));
        QVERIFY(!verifyMinisign(*trusted, QByteArray(kSignatureCap + 1, 'a'), blake));
    }

    void unpack_data()
    {
        QTest::addColumn<QByteArray>("archive");
        QTest::addColumn<QString>("error"); // empty: unpacks
        // The one row that unpacks. The link's target is looked up next to the link, in lib, and
        // so stays inside the folder.
        QTest::newRow("layout with an inside link")
            << TarWriter().dir("bin").file("bin/pulseharbor", "#!/bin/sh\n", 04755)
                   .dir("lib").file("lib/libx.so.1", "x").symlink("lib/libx.so", "libx.so.1").gzip()
            << "";
        // The first dot-dot undoes bin and the second leaves the output folder, so the file would
        // land right beside it, where the test looks for it.
        QTest::newRow("dot-dot") << TarWriter().file("bin/../../escape", "x").gzip() << "outside its folder";
        QTest::newRow("absolute") << TarWriter().file("/tmp/escape", "x").gzip() << "outside its folder";
        QTest::newRow("link out, relative") << TarWriter().symlink("bin", "../../etc").gzip() << "outside its folder";
        QTest::newRow("link out, absolute") << TarWriter().symlink("bin", "/etc").gzip() << "outside its folder";
        // The link from a to b stays inside the folder and is allowed by itself. The file that
        // follows has the link's name, and writing it must fail instead of going through to b.
        QTest::newRow("write through a link")
            << TarWriter().symlink("a", "b").file("a", "x").gzip() << "couldn't write a";
        // Hard links are refused as a kind, even when the target is a file from the same archive.
        QTest::newRow("hard link") << TarWriter().file("a", "x").hardlink("b", "a").gzip() << "not a plain file";
        // The whole archive has 6656 bytes: 512 of header, 5000 of body, 120 of filling and 1024
        // at the close. The first 2048 keep the header and 1536 bytes of the body. The cut is made
        // before compressing, so the gzip stream is complete and only the tar inside is short.
        QByteArray cut = TarWriter().file("big", QByteArray(5000, 'x')).tar().left(2048);
        QTest::newRow("cut short") << TarWriter::compress(cut) << "ends early";
        QTest::newRow("not gzip") << QByteArray("plain text, not an archive") << "ends early";
        // Changing the first letter of the name from a to b raises the header's sum by one, so it
        // no longer agrees with the checksum stored there.
        QByteArray badSum = TarWriter().file("a", "x").tar();
        badSum[0] = 'b';
        QTest::newRow("damaged header") << TarWriter::compress(badSum) << "damaged";
    }
    void unpack()
    {
        QFETCH(QByteArray, archive);
        QFETCH(QString, error);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("a.tar.gz"));
        QVERIFY(writeAll(path, archive));
        const QString dest = dir.filePath(QStringLiteral("out"));
        QDir().mkpath(dest);
        const Status s = unpackTarGz(path, dest);
        QVERIFY2(s.error().contains(error), qPrintable(s.error()));
        QCOMPARE(s.ok(), error.isEmpty());
        // Checked for every row, refused or not: nothing may appear next to the output folder.
        QVERIFY(!QFileInfo::exists(dir.filePath(QStringLiteral("escape"))));
        // Only the layout row gets here, so the paths can be fixed.
        if (s) {
            const QFileInfo program(dest + QStringLiteral("/bin/pulseharbor"));
            QVERIFY(program.isExecutable());
            QVERIFY(!(QFile::permissions(program.filePath()) & QFile::WriteOther));
            // Reads through the link, so both the link and the file it points to must have been
            // unpacked.
            QCOMPARE(readAll(dest + QStringLiteral("/lib/libx.so")), QByteArray("x"));
        }
    }

    // A good archive switches "current" and keeps the old version as "previous"; a bad one
    // leaves everything as it was; a failed start goes back.
    void installAndRollBack()
    {
        QTemporaryDir dir;
        const QString root = dir.filePath(QStringLiteral("ph"));
        makeLayout(root);
        // The root is found from the path of the running program. A program in an ordinary build
        // folder has no such root, and the second call must say so.
        QCOMPARE(Installer::findRoot(root + QStringLiteral("/versions/0.2.0/bin/pulseharbor")).value(), root);
        QVERIFY(!Installer::findRoot(dir.filePath(QStringLiteral("build/bin/pulseharbor"))));

        Installer installer(root);
        const QString bad = dir.filePath(QStringLiteral("bad.tar.gz"));
        // The program comes first and is fine; only the later link points outside. One bad entry
        // has to spoil the whole archive.
        QVERIFY(TarWriter().file("bin/pulseharbor", "x", 0755).symlink("etc", "/etc").save(bad));
        QVERIFY(!installer.install(bad, QStringLiteral("0.3.0")));
        const QString noProgram = dir.filePath(QStringLiteral("empty.tar.gz"));
        // This archive unpacks without trouble but lacks the program, and the error has to name
        // the path that is missing.
        QVERIFY(TarWriter().file("README", "x").save(noProgram));
        QVERIFY(installer.install(noProgram, QStringLiteral("0.3.0")).error().contains(QStringLiteral("bin/pulseharbor")));
        QCOMPARE(installer.currentVersion(), QStringLiteral("0.2.0"));
        // Hidden folders are listed too, so a half-unpacked one whose name starts with a dot would
        // also show up.
        QCOMPARE(QDir(root + QStringLiteral("/versions")).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("0.2.0")});
        // A refused install has not switched anything, so no first start may be waited for.
        QVERIFY(!installer.isStartPending());

        const QString good = dir.filePath(QStringLiteral("good.tar.gz"));
        QVERIFY(TarWriter().dir("bin").file("bin/pulseharbor", "#!/bin/sh\necho 0.3.0\n", 0755).save(good));
        QVERIFY(installer.install(good, QStringLiteral("0.3.0")));
        QCOMPARE(installer.currentVersion(), QStringLiteral("0.3.0"));
        QCOMPARE(installer.previousVersion(), QStringLiteral("0.2.0"));
        QCOMPARE(readAll(installer.currentProgram()), QByteArray("#!/bin/sh\necho 0.3.0\n"));
        // After a switch the new version still has to prove that it starts; the mark stays until
        // that is settled, here by the rollback.
        QVERIFY(installer.isStartPending());
        QVERIFY(!installer.install(good, QStringLiteral("0.3.0"))); // already current

        // Going back makes 0.2.0 current again, clears the mark and removes the folder of the
        // version that failed, so 0.3.0 is not left half installed.
        QVERIFY(installer.rollback());
        QCOMPARE(installer.currentVersion(), QStringLiteral("0.2.0"));
        QVERIFY(!installer.isStartPending());
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/versions/0.3.0")));

        // An install folder that can't take a new version (its versions/ is a file).
        QTemporaryDir broken;
        // A plain file in place of the folder makes the install fail even for root, whom missing
        // write permission would not stop.
        QVERIFY(writeAll(broken.filePath(QStringLiteral("versions")), "not a folder"));
        QVERIFY(Installer(broken.path()).install(good, QStringLiteral("0.3.0")).error().contains(QStringLiteral("not writable")));
    }
};

// Runs the slots with a core application only, so no display is needed.
QTEST_GUILESS_MAIN(UpdatesTest)
#include "tst_updates.moc"
