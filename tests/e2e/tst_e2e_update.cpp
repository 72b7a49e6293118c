// Self-update end to end: a release host on loopback (a real HTTP server in this process) serves
// releases made by scripts/make-release and signed by the real minisign with a key made here;
// the console's update client installs into a temporary layout and the new version starts.
// Every bad release leaves the installed version as it was. `pulseharbor --check-update` runs
// as a process against the same host.

#include "MinisignTool.h"
#include "TarWriter.h"

#include "updates/Installer.h"
#include "updates/StartWatch.h"
#include "updates/UpdateClient.h"
#include "views/UpdatesDialogModel.h"

#include "shell/LinuxShellBridge.h"

#include <QDir>
#include <QFile>
#include <QHttpServer>
#include <QHttpServerResponse>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace ph;
using namespace ph::updates;
using ph::test::ReleaseKey;
using ph::test::TarWriter;

namespace {

// An unreadable file gives an empty array; manifest() then parses it to an empty object instead of
// reporting an error.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Truncating matters when latest.json is replaced by something shorter: without it the end of the
// old manifest would remain. Missing parent folders are created on the way.
bool writeAll(const QString &path, const QByteArray &data, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(data) != data.size())
        return false;
    f.close();
    if (executable)
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    return true;
}

// A stand-in program for a version: notes that it started, then confirms the start the way the
// real program does once its window shows (or, `confirm` false, stops at once as a broken
// release would).
QByteArray fakeProgram(const QString &version, bool confirm)
{
    // Each start appends a line to the file named by PH_TEST_STARTS, so the file shows the order
    // of starts across versions. The variable is expanded when the script runs, so it has to be in
    // the environment the program inherits.
    QByteArray s = "#!/bin/sh\necho \"started " + version.toUtf8() + "\" >> \"$PH_TEST_STARTS\"\n";
    // $0 is <root>/current/bin/pulseharbor; ".." resolves through the link, so the root is three up.
    s += confirm ? "rm -f \"$(dirname \"$0\")/../../../start-pending\"\n" : "exit 1\n";
    return s;
}

QString sourceDir() { return qEnvironmentVariable("PH_SOURCE_DIR"); }

struct Ran {
    // Keeps a process that never finished apart from the exit codes 0 and 1 the command is
    // expected to give.
    int code = -1;
    QByteArray out;
    QByteArray err;
};

} // namespace

// The release host, the update client and the tests share one thread. A blocking wait would stop
// the server from answering the very client being waited for, so the helpers wait by running the
// event loop.
class UpdateEndToEnd : public QObject {
    Q_OBJECT
private:
    // Declared first and therefore destroyed last, so the files served by m_server outlive it.
    QTemporaryDir m_dir;
    QString m_hostDir;
    QHttpServer m_server;
    quint16 m_port = 0;
    ReleaseKey m_key;
    ReleaseKey m_otherKey;

    // Used both for the addresses written by make-release and for the client's release host. The
    // two have to agree, as an archive on another host is refused.
    QString base() const { return QStringLiteral("http://127.0.0.1:%1/").arg(m_port); }

    // scripts/make-release over a staged layout holding `program` as bin/pulseharbor.
    bool makeRelease(const QString &version, const QByteArray &program, const ReleaseKey &key,
                     const QByteArray &notes = "Faster charts.\n\nFixed the menu.")
    {
        const QString stage = m_dir.filePath(QStringLiteral("stage-") + version);
        // Several tests build 0.3.0 with different programs, so the stage of the previous build
        // has to go first.
        QDir(stage).removeRecursively();
        writeAll(stage + QStringLiteral("/bin/pulseharbor"), program, true);
        writeAll(m_dir.filePath(QStringLiteral("notes.txt")), notes);
        QProcess p;
        // A successful run also replaces latest.json, so the release made last is the one on
        // offer, even when its version is lower than the one before.
        p.start(QStringLiteral("bash"),
                {sourceDir() + QStringLiteral("/scripts/make-release"), QStringLiteral("--version"), version,
                 QStringLiteral("--key"), key.secretFile, QStringLiteral("--base-url"), base(),
                 QStringLiteral("--out"), m_hostDir, QStringLiteral("--stage"), stage,
                 QStringLiteral("--notes"), m_dir.filePath(QStringLiteral("notes.txt")),
                 QStringLiteral("--platform"), currentPlatform()});
        QSignalSpy done(&p, &QProcess::finished);
        // Covers a script that fails, one that never starts and one that takes longer than a
        // minute; in each case the caller gets false and the error text goes to the log.
        if (!done.wait(60000) || p.exitCode() != 0) {
            qWarning().noquote() << p.readAllStandardError();
            return false;
        }
        return true;
    }
    // Has to match the file name make-release chooses; tests use it to measure, replace or copy
    // the served archive.
    QString archivePath(const QString &version) const
    {
        return m_hostDir + QStringLiteral("/desktop/pulseharbor-%1-%2.tar.gz").arg(version, currentPlatform());
    }
    QJsonObject manifest() const
    {
        return QJsonDocument::fromJson(readAll(m_hostDir + QStringLiteral("/desktop/latest.json"))).object();
    }
    void setManifest(const QJsonObject &m)
    {
        writeAll(m_hostDir + QStringLiteral("/desktop/latest.json"), QJsonDocument(m).toJson());
    }
    // A missing level gives an empty object at each step, so this never fails, but an edit made to
    // such a result starts from nothing.
    QJsonObject entryOf(const QJsonObject &m) const
    {
        return m.value(QStringLiteral("platforms")).toObject().value(currentPlatform()).toObject();
    }
    // QJsonObject hands out copies, so changing the result of entryOf() leaves the manifest as it
    // was. The entry must go back into "platforms", and "platforms" back into `m`.
    void setEntry(QJsonObject &m, const QJsonObject &entry) const
    {
        QJsonObject platforms = m.value(QStringLiteral("platforms")).toObject();
        platforms.insert(currentPlatform(), entry);
        m.insert(QStringLiteral("platforms"), platforms);
    }

    // Builds an installation of 0.2.0 as the installer would find it: a versions folder and a
    // `current` link to the active one. The program confirms its start, so going back to it
    // succeeds.
    QString freshLayout()
    {
        // The counter gives install-1, install-2 and so on, so no test or data row sees what
        // another one installed.
        const QString root = m_dir.filePath(QStringLiteral("install-") + QString::number(++m_layouts));
        writeAll(root + QStringLiteral("/versions/0.2.0/bin/pulseharbor"), fakeProgram(QStringLiteral("0.2.0"), true), true);
        // The link target is relative and is resolved from the folder holding the link, so it
        // leads to versions/0.2.0 under this root.
        QFile::link(QStringLiteral("versions/0.2.0"), root + QStringLiteral("/current"));
        return root;
    }
    int m_layouts = 0;

    std::unique_ptr<UpdateClient> client(const QString &root, const ReleaseKey &key)
    {
        UpdateClient::Options o;
        o.releaseHost = QUrl(base());
        o.key = *parseMinisignKey(key.publicText());
        // Matches the version freshLayout() installs; offers are judged against it, so 0.3.0 is
        // newer and 0.1.0 is not.
        o.runningVersion = QStringLiteral("0.2.0");
        o.installRoot = root;
        // Shorter than the 30 and 60 seconds the helpers below wait, so a stalled transfer can be
        // reported by the client itself rather than as "no answer".
        o.transferTimeoutMs = 20000;
        return std::make_unique<UpdateClient>(o);
    }

    // Turns the callback into a return value. The result has three outcomes: an error, a manifest
    // when a newer version is offered, or an empty optional when there is none.
    Result<std::optional<ReleaseManifest>> check(UpdateClient &c)
    {
        // The outer optional only records whether the callback has come; what it brought is in the
        // inner types.
        std::optional<Result<std::optional<ReleaseManifest>>> got;
        c.check([&](Result<std::optional<ReleaseManifest>> r) { got = std::move(r); });
        if (!QTest::qWaitFor([&] { return got.has_value(); }, 30000))
            return fail(QStringLiteral("no answer"));
        return *got;
    }

    // `announced` gets the size told before the download, or -1 when none is known. `received` is
    // added to chunk by chunk, so the caller has to set it to 0 first.
    Status install(UpdateClient &c, const ReleaseManifest &m, qint64 *announced = nullptr, qint64 *received = nullptr)
    {
        std::optional<Status> got;
        c.install(
            m, [&](std::optional<qint64> n) { if (announced) *announced = n.value_or(-1); },
            [&](qint64 n) { if (received) *received += n; }, [&](Status s) { got = std::move(s); });
        if (!QTest::qWaitFor([&] { return got.has_value(); }, 60000))
            return fail(QStringLiteral("no answer"));
        return *got;
    }

    // Runs the real program against the local host, with a profile under the temporary folder.
    Ran runCheckUpdate()
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("PULSEHARBOR_RELEASE_HOST"), base());
        // Without a display or a chosen Qt platform the command has to work as it would from a
        // plain terminal or a scheduled job.
        env.remove(QStringLiteral("DISPLAY"));
        env.remove(QStringLiteral("QT_QPA_PLATFORM"));
        p.setProcessEnvironment(env);
        p.start(qEnvironmentVariable("PH_BIN_DIR") + QStringLiteral("/pulseharbor"),
                {QStringLiteral("--profile"), m_dir.filePath(QStringLiteral("profile")), QStringLiteral("--check-update")});
        QSignalSpy done(&p, &QProcess::finished);
        if (!done.wait(60000))
            return {};
        return {p.exitCode(), p.readAllStandardOutput(), p.readAllStandardError()};
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_dir.isValid());
        m_hostDir = m_dir.filePath(QStringLiteral("host"));
        for (const char *product : {"desktop", "agent"}) {
            const QString folder = m_hostDir + u'/' + QLatin1String(product);
            QDir().mkpath(folder);
            // `folder` is captured by value: it ends with each loop step, while the handler is
            // called much later. Files are read per request, so releases can be changed while the
            // server runs.
            m_server.route(QStringLiteral("/%1/<arg>").arg(QLatin1String(product)), [folder](const QString &name) {
                return QHttpServerResponse::fromFile(folder + u'/' + name);
            });
        }
        // Port 0 asks the system for a free one; everything that calls base() depends on this
        // having succeeded.
        m_port = quint16(m_server.listen(QHostAddress::LocalHost, 0));
        QVERIFY(m_port != 0);
        m_key = ReleaseKey::make(m_dir.path(), QStringLiteral("release"));
        m_otherKey = ReleaseKey::make(m_dir.path(), QStringLiteral("other"));
        QVERIFY(QFileInfo::exists(m_key.secretFile));
        // Set in this process so that child processes inherit it; the fake programs write their
        // starts to this file.
        qputenv("PH_TEST_STARTS", m_dir.filePath(QStringLiteral("starts.txt")).toUtf8());
    }

    // Goes through three contents of latest.json: a newer version, the same version and no
    // manifest at all. The first two both exit with 0, so a caller tells them apart by the printed
    // line.
    void checkUpdateCommand()
    {
        QVERIFY(makeRelease(QStringLiteral("0.3.0"), fakeProgram(QStringLiteral("0.3.0"), true), m_key));
        Ran r = runCheckUpdate();
        QCOMPARE(r.out, QByteArray("0.3.0 available\n"));
        QCOMPARE(r.code, 0);

        QVERIFY(makeRelease(QStringLiteral("0.2.0"), fakeProgram(QStringLiteral("0.2.0"), true), m_key));
        r = runCheckUpdate();
        QCOMPARE(r.out, QByteArray("up to date\n"));
        QCOMPARE(r.code, 0);

        // The failure must show in the exit code and on the error stream only, leaving standard
        // output empty for callers that read it.
        writeAll(m_hostDir + QStringLiteral("/desktop/latest.json"), "<html>not here</html>");
        r = runCheckUpdate();
        QCOMPARE(r.code, 1);
        QVERIFY2(r.err.contains("not a JSON object"), r.err.constData());
        QVERIFY(r.out.isEmpty());
    }

    // The whole way: offer with notes, download with progress, verify, switch, and the new
    // version starts through the watch.
    void installsAndStartsTheNewVersion()
    {
        QVERIFY(makeRelease(QStringLiteral("0.3.0"), fakeProgram(QStringLiteral("0.3.0"), true), m_key));
        const QString root = freshLayout();
        auto c = client(root, m_key);
        auto offer = check(*c);
        QVERIFY2(offer, qPrintable(offer.error()));
        QVERIFY(offer->has_value());
        QCOMPARE((*offer)->version, QStringLiteral("0.3.0"));
        QCOMPARE((*offer)->notes, QStringLiteral("Faster charts.\n\nFixed the menu."));

        qint64 announced = 0;
        qint64 received = 0;
        const Status s = install(*c, **offer, &announced, &received);
        QVERIFY2(s, qPrintable(s.error()));
        // The size told in advance must be that of the file on the host, and the chunks must add
        // up to it, or a progress display would end short of 100% or pass it.
        QCOMPARE(announced, QFileInfo(archivePath(QStringLiteral("0.3.0"))).size());
        QCOMPARE(received, announced);
        Installer installer(root);
        QCOMPARE(installer.currentVersion(), QStringLiteral("0.3.0"));
        // The replaced version is kept, which is what brokenNewVersionGoesBack() relies on.
        QCOMPARE(installer.previousVersion(), QStringLiteral("0.2.0"));

        // The file is shared by the tests and only ever appended to, so starts of earlier tests
        // are cleared before the comparison.
        QFile::remove(qEnvironmentVariable("PH_TEST_STARTS"));
        StartWatch watch(root, {});
        QSignalSpy finished(&watch, &StartWatch::finished);
        // The spy is connected before the start, so a quick result cannot be missed.
        watch.start();
        QVERIFY(finished.wait(30000));
        QCOMPARE(finished.at(0).at(0).toBool(), true);
        QCOMPARE(readAll(qEnvironmentVariable("PH_TEST_STARTS")), QByteArray("started 0.3.0\n"));
        // The new program removed start-pending itself. A file still there would mean that the
        // start was never confirmed.
        QVERIFY(!installer.isStartPending());
    }

    // The updates dialog's "This app" over the shell's real bridge: the offer with its notes, the
    // install button, progress, then the restart into the new version; a host that answers
    // nonsense reads "Couldn't check" with the reason.
    void updatesDialogInstalls()
    {
        QVERIFY(makeRelease(QStringLiteral("0.3.0"), fakeProgram(QStringLiteral("0.3.0"), true), m_key));
        const QString root = freshLayout();
        auto c = client(root, m_key);
        shell::LinuxShellBridge bridge(nullptr);
        // The bridge gets a plain pointer while `c` keeps ownership. `c` is declared before the
        // bridge and so outlives it.
        bridge.setUpdater(c.get());
        int restarts = 0;
        // Counting stands in for the restart, which would otherwise end the test process.
        bridge.setRestartHandler([&] { ++restarts; });

        {
            views::UpdatesDialogModel dialog({&bridge, {}, {}, {}, {}});
            QVERIFY(dialog.appShown());
            // Nothing has been asked of the dialog yet: creating it already begins the check, and
            // the answer comes once the event loop runs.
            QCOMPARE(dialog.appState(), QStringLiteral("checking"));
            QCOMPARE(dialog.appStatusText(), QStringLiteral("Checking…"));
            QCOMPARE(dialog.appLine(), QStringLiteral("Pulseharbor ") + bridge.version());
            QTRY_COMPARE_WITH_TIMEOUT(dialog.appState(), QStringLiteral("available"), 30000);
            QCOMPARE(dialog.appStatusText(), QStringLiteral("Install 0.3.0 and restart"));
            QCOMPARE(dialog.appNotes(), QStringLiteral("Faster charts.\n\nFixed the menu."));
            QVERIFY(dialog.isFleetEmpty());

            QStringList seen;
            // The progress texts last only a moment, and polling could step over them. Collecting
            // the text at every change makes sure that the 100% step is seen.
            connect(&dialog, &views::UpdatesDialogModel::appChanged, this,
                    [&] { seen.append(dialog.appStatusText()); });
            dialog.install();
            QCOMPARE(dialog.appState(), QStringLiteral("installing"));
            QTRY_COMPARE_WITH_TIMEOUT(restarts, 1, 60000);
            QVERIFY2(seen.contains(QStringLiteral("Installing 0.3.0 100%")), qPrintable(seen.join(u'|')));
            // When the restart is asked for, the switch must already be done, or the old version
            // would start again.
            QCOMPARE(Installer(root).currentVersion(), QStringLiteral("0.3.0"));
        }

        writeAll(m_hostDir + QStringLiteral("/desktop/latest.json"), "<html>not here</html>");
        // A new dialog makes a new check over the same bridge and updater, this time against the
        // broken manifest.
        views::UpdatesDialogModel failing({&bridge, {}, {}, {}, {}});
        QTRY_COMPARE_WITH_TIMEOUT(failing.appState(), QStringLiteral("error"), 30000);
        QCOMPARE(failing.appStatusText(), QStringLiteral("Couldn't check"));
        QVERIFY2(failing.appError().contains(QStringLiteral("not a JSON object")), qPrintable(failing.appError()));
        QCOMPARE(Installer(root).currentVersion(), QStringLiteral("0.3.0"));
    }

    void brokenNewVersionGoesBack()
    {
        // The program exits with 1 and leaves start-pending in place, so the installation itself
        // succeeds and only the first start fails.
        QVERIFY(makeRelease(QStringLiteral("0.3.0"), fakeProgram(QStringLiteral("0.3.0"), false), m_key));
        const QString root = freshLayout();
        auto c = client(root, m_key);
        auto offer = check(*c);
        QVERIFY(offer && offer->has_value());
        QVERIFY(install(*c, **offer));
        QFile::remove(qEnvironmentVariable("PH_TEST_STARTS"));
        StartWatch watch(root, {});
        QSignalSpy finished(&watch, &StartWatch::finished);
        watch.start();
        QVERIFY(finished.wait(30000));
        // The first argument says whether the new version held, the second names the version that
        // was returned to.
        QCOMPARE(finished.at(0).at(0).toBool(), false);
        QCOMPARE(finished.at(0).at(1).toString(), QStringLiteral("0.2.0"));
        QCOMPARE(Installer(root).currentVersion(), QStringLiteral("0.2.0"));
        // The old version is a separate process and may write its line after finished was emitted,
        // hence the retry. The two lines prove that the new one was tried first.
        QTRY_COMPARE_WITH_TIMEOUT(readAll(qEnvironmentVariable("PH_TEST_STARTS")),
                                  QByteArray("started 0.3.0\nstarted 0.2.0\n"), 30000);
    }

    void badReleaseLeavesTheOldVersion_data()
    {
        // `fault` selects the damage done to a good release, and `error` is a part of the message
        // expected for it, so a refusal for the wrong reason fails the row.
        QTest::addColumn<QString>("fault");
        QTest::addColumn<QString>("error");
        QTest::newRow("signed by another key") << "other-key" << "another key";
        QTest::newRow("larger than announced") << "larger" << "larger than announced";
        QTest::newRow("SHA-256 differs") << "sha" << "SHA-256";
        QTest::newRow("paths outside its folder") << "escape" << "outside its folder";
        QTest::newRow("signature missing") << "no-signature" << "404";
        QTest::newRow("archive on another host") << "other-host" << "not on the release host";
        QTest::newRow("older version") << "older" << "not newer";
        QTest::newRow("manifest lacks fields") << "no-sha" << "SHA-256";
        QTest::newRow("signature for another file") << "renamed" << "another file";
    }
    // Each row starts from a complete release and changes one thing, so the refusal can be traced
    // to it. Whether the check or the installation refuses is left open; either way the old
    // version must stay active with nothing left over.
    void badReleaseLeavesTheOldVersion()
    {
        QFETCH(QString, fault);
        QFETCH(QString, error);
        QVERIFY(makeRelease(QStringLiteral("0.3.0"), fakeProgram(QStringLiteral("0.3.0"), true),
                            fault == QStringLiteral("other-key") ? m_otherKey : m_key));
        const QString archive = archivePath(QStringLiteral("0.3.0"));
        QJsonObject m = manifest();
        QJsonObject entry = entryOf(m);
        if (fault == QStringLiteral("larger")) {
            // The manifest understates the size: an archive of 5000 bytes would be announced as
            // 4900, so the download runs past the limit.
            entry.insert(QStringLiteral("size"), entry.value(QStringLiteral("size")).toInteger() - 100);
        } else if (fault == QStringLiteral("sha")) {
            // 64 hex digits are the proper length of a SHA-256, so the field is well formed and
            // only the comparison with the archive can fail.
            entry.insert(QStringLiteral("sha256"), QString(64, u'0'));
        } else if (fault == QStringLiteral("escape")) {
            // A correctly signed and announced archive whose content points outside its folder.
            QVERIFY(TarWriter().dir("bin").file("bin/pulseharbor", fakeProgram(QStringLiteral("0.3.0"), true), 0755)
                        .file("bin/../../../escaped", "x").save(archive));
            // Replacing the archive makes its old signature, size and digest wrong. All three are
            // renewed, so the path inside the archive is the only thing left to refuse.
            QVERIFY(m_key.sign(archive, QStringLiteral("file:") + QFileInfo(archive).fileName()));
            const QByteArray bytes = readAll(archive);
            entry.insert(QStringLiteral("size"), bytes.size());
            entry.insert(QStringLiteral("sha256"), QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex()));
        } else if (fault == QStringLiteral("no-signature")) {
            QFile::remove(archive + QStringLiteral(".minisig"));
        } else if (fault == QStringLiteral("other-host")) {
            // Only the host differs, the port being the same, so the refusal has to come from
            // comparing hosts.
            entry.insert(QStringLiteral("url"), QStringLiteral("http://127.0.0.2:%1/desktop/x.tar.gz").arg(m_port));
        } else if (fault == QStringLiteral("older")) {
            m.insert(QStringLiteral("version"), QStringLiteral("0.1.0"));
        } else if (fault == QStringLiteral("no-sha")) {
            entry.remove(QStringLiteral("sha256"));
        } else if (fault == QStringLiteral("renamed")) {
            // An older signed archive offered under a new name.
            const QString renamed = m_hostDir + QStringLiteral("/desktop/pulseharbor-0.4.0.tar.gz");
            // QFile::copy does not overwrite, so leftovers under the new name would keep the old
            // content.
            QFile::remove(renamed);
            QFile::remove(renamed + QStringLiteral(".minisig"));
            QFile::copy(archive, renamed);
            // The copied signature still fits the bytes, but it was made for the 0.3.0 file name,
            // so it must not vouch for an archive called 0.4.0.
            QFile::copy(archive + QStringLiteral(".minisig"), renamed + QStringLiteral(".minisig"));
            entry.insert(QStringLiteral("url"), base() + QStringLiteral("desktop/pulseharbor-0.4.0.tar.gz"));
            m.insert(QStringLiteral("version"), QStringLiteral("0.4.0"));
        }
        setEntry(m, entry);
        // The changed manifest is written only after makeRelease(), which would replace it.
        setManifest(m);

        const QString root = freshLayout();
        auto c = client(root, m_key);
        Status outcome = Ok{};
        auto offer = check(*c);
        if (!offer) {
            outcome = fail(offer.error());
        } else {
            ReleaseManifest release;
            if (offer->has_value()) {
                release = **offer;
            } else {
                // Not offered; installing it anyway must be refused as well.
                release.version = m.value(QStringLiteral("version")).toString();
                // Only version and address are filled in, taken from the served manifest. This is
                // the way of the 0.1.0 row if the check simply offers nothing.
                release.archive.url = QUrl(entry.value(QStringLiteral("url")).toString());
            }
            outcome = install(*c, release);
        }
        QVERIFY2(!outcome && outcome.error().contains(error), qPrintable(outcome.error()));
        Installer installer(root);
        QCOMPARE(installer.currentVersion(), QStringLiteral("0.2.0"));
        QVERIFY(!installer.isStartPending());
        // Hidden folders are listed too, so a leftover unpacking folder with a leading dot would
        // be noticed as well as a visible 0.3.0.
        QCOMPARE(QDir(root + QStringLiteral("/versions")).entryList(QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden),
                 QStringList{QStringLiteral("0.2.0")});
        // Unpacked in a folder under versions, "bin/../../../escaped" climbs from bin to that
        // folder, then to versions, then to the root. Unpacked one level higher it would land
        // beside the root, so both places are checked.
        QVERIFY(!QFileInfo::exists(m_dir.filePath(QStringLiteral("escaped"))));
        QVERIFY(!QFileInfo::exists(root + QStringLiteral("/escaped")));
    }
};

// No window is needed even for the dialog test, which works on the dialog's model; a
// QCoreApplication supplies the event loop.
QTEST_GUILESS_MAIN(UpdateEndToEnd)
#include "tst_e2e_update.moc"
