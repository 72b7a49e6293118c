// The saved server list in the device store: validation, whole-list writes, and never losing a
// damaged list.

#include "fleet/DeviceStore.h"
#include "fleet/SavedServers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <functional>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

using namespace ph::fleet;

namespace {

// Makes a valid entry whose id is derived from its key, so two entries with the same key count as
// the same server whatever their names.
SavedServer server(const QString &key, const QString &name, double addedAt = 1700000000000)
{
    return SavedServer{serverIdForKey(key), name, QStringLiteral("ws://10.0.0.1:7655"), key,
                       QStringLiteral("Servers"), addedAt};
}

// The two keys differ in their first twelve characters, the part that becomes the id, so the two
// servers never collide.
const QString kKeyA = QStringLiteral("aaaaaaaaaaaaAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA");
const QString kKeyB = QStringLiteral("bbbbbbbbbbbbBBBBBBBBBBBBBBBBBBBBBBBBBBBBBBB");

// Returns empty bytes when the file can't be opened, so a missing file and an empty one look alike
// here.
QByteArray readFile(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Lists the copies set aside for the server list, sorted by name, so the plain time-stamped name
// comes before the same name with a suffix.
QStringList asideFiles(const QString &folder)
{
    return QDir(folder).entryList({kServersKey + QStringLiteral(".damaged-*")}, QDir::Files, QDir::Name);
}

// Runs `body` with this process out of file handles: the soft limit is lowered and every handle
// left under it is taken, as in a console holding one socket per server of a large fleet.
void withoutFileHandles(const std::function<void()> &body)
{
    rlimit before{};
    getrlimit(RLIMIT_NOFILE, &before);
    rlimit low = before;
    // Only the soft limit goes down. The hard limit stays, which is why the process may raise the
    // soft one again at the end without special rights.
    low.rlim_cur = 256;
    setrlimit(RLIMIT_NOFILE, &low);
    std::vector<int> taken;
    // Each `dup` takes the lowest free handle and returns -1 once none is left under the limit,
    // which ends the loop. Handle 0 must be open for this to work.
    for (int fd = dup(0); fd >= 0; fd = dup(0))
        taken.push_back(fd);
    body();
    // Closes just the handles taken here. Checks that read files or folders have to wait until
    // this is done.
    for (int fd : taken)
        close(fd);
    setrlimit(RLIMIT_NOFILE, &before);
}

} // namespace

class TestSavedServers : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void roundTrip()
    {
        QTemporaryDir dir;
        DeviceStore store(dir.path() + QStringLiteral("/profile")); // created on first write
        SavedServers saved(store);
        // The profile folder does not exist yet. A list that was never written reads as empty and
        // is not damaged, unlike a stored list that can't be parsed.
        QVERIFY(saved.read().isEmpty());
        QVERIFY(!saved.isDamaged());

        // The second entry has a name outside ASCII and a time with a fraction, so the comparison
        // below also covers text encoding and exact number storage.
        const QList<SavedServer> list{server(kKeyA, QStringLiteral("alpha")),
                                      server(kKeyB, QStringLiteral("béta ☃"), 1700000000123.5)};
        QVERIFY(saved.write(list).ok());
        QCOMPARE(saved.read(), list);
        // Whole times are written as integers, as the stored form expects.
        QVERIFY(readFile(store.pathFor(kServersKey)).contains("\"addedAt\":1700000000000"));
    }

    void invalidListsReadEmpty_data()
    {
        QTest::addColumn<QByteArray>("stored");
        // A valid entry to put beside a bad one. One bad element makes the whole list invalid: the
        // good neighbour is not returned on its own.
        const QByteArray good =
            R"({"id":"aaaaaaaaaaaa","name":"a","address":"ws://a:1","agentKey":"k","group":"g","addedAt":1})";
        QTest::newRow("not json") << QByteArray("[{");
        QTest::newRow("not an array") << QByteArray("{\"id\":1}");
        QTest::newRow("element not object") << QByteArray("[") + good + QByteArray(",3]");
        QTest::newRow("missing addedAt")
            << QByteArray("[") + good + QByteArray(R"(,{"id":"b","name":"b","address":"a","agentKey":"k","group":"g"}])");
        QTest::newRow("addedAt as text")
            << QByteArray(R"([{"id":"b","name":"b","address":"a","agentKey":"k","group":"g","addedAt":"1"}])");
        QTest::newRow("name as number")
            << QByteArray(R"([{"id":"b","name":5,"address":"a","agentKey":"k","group":"g","addedAt":1}])");
        QTest::newRow("group null")
            << QByteArray(R"([{"id":"b","name":"b","address":"a","agentKey":"k","group":null,"addedAt":1}])");
        // A stored value of no length is damage too; only a value that is absent means an empty
        // list.
        QTest::newRow("empty text") << QByteArray("");
    }
    void invalidListsReadEmpty()
    {
        QFETCH(QByteArray, stored);
        QTemporaryDir dir;
        DeviceStore store(dir.path());
        // Stores the bytes directly through the device store, since `SavedServers::write` would
        // only produce a valid list.
        QVERIFY(store.setValue(kServersKey, stored).ok());
        SavedServers saved(store);
        QVERIFY(saved.read().isEmpty());
        QVERIFY(saved.isDamaged());
    }

    void extraPropertiesDropped()
    {
        QTemporaryDir dir;
        DeviceStore store(dir.path());
        QVERIFY(store
                    .setValue(kServersKey,
                              R"([{"id":"aaaaaaaaaaaa","name":"a","address":"ws://a:1","agentKey":"k",)"
                              R"("group":"g","addedAt":5,"colour":"red"}])")
                    .ok());
        SavedServers saved(store);
        const auto list = saved.read();
        QCOMPARE(list.size(), 1);
        QCOMPARE(list.first().addedAt, 5.0);
        // An unknown property does not make the list invalid, but it is not carried along, so
        // writing the list back removes it from the file.
        QVERIFY(saved.write(list).ok());
        QVERIFY(!readFile(store.pathFor(kServersKey)).contains("colour"));
    }

    void damagedListIsKeptAsideBeforeWrite()
    {
        QTemporaryDir dir;
        DeviceStore store(dir.path());
        const QByteArray damaged = R"([{"id":"x","name":"precious","address":"ws://a:1"}] trailing)";
        QVERIFY(store.setValue(kServersKey, damaged).ok());
        int64_t now = 1700000000000; // 2023-11-14 22:13:20 UTC
        // The clock is passed in and never advances in this test. That fixes the expected file
        // name and makes both damaged copies fall on the same millisecond.
        SavedServers saved(store, [&] { return now; });

        QVERIFY(saved.read().isEmpty());
        QVERIFY(asideFiles(dir.path()).isEmpty()); // reading alone moves nothing

        // The add starts from an empty list because the old one can't be parsed. Without the copy
        // set aside first, this write would destroy the only trace of "precious".
        QVERIFY(saved.add(server(kKeyA, QStringLiteral("alpha"))).ok());
        const QStringList aside = asideFiles(dir.path());
        // The suffix is the clock's time in UTC down to milliseconds: 1700000000000 becomes
        // 20231114-221320-000.
        QCOMPARE(aside, QStringList{kServersKey + QStringLiteral(".damaged-20231114-221320-000")});
        QCOMPARE(readFile(QDir(dir.path()).filePath(aside.first())), damaged);
        QCOMPARE(saved.read().size(), 1);

        // A valid list is simply replaced; nothing more is kept aside.
        QVERIFY(saved.add(server(kKeyB, QStringLiteral("beta"))).ok());
        QCOMPARE(asideFiles(dir.path()).size(), 1);

        // A second damage at the same moment gets its own name; the first copy is untouched.
        QVERIFY(store.setValue(kServersKey, "garbage").ok());
        // Writing an empty list protects damaged content in the same way as adding a server does.
        QVERIFY(saved.write({}).ok());
        const QStringList both = asideFiles(dir.path());
        QCOMPARE(both.size(), 2);
        QCOMPARE(readFile(QDir(dir.path()).filePath(aside.first())), damaged);
        QVERIFY(both.contains(aside.first() + QStringLiteral("-2")));
    }

    // A list that exists but cannot be read is not damage: it may hold the whole fleet. Every
    // write fails with the read error, nothing is set aside and the stored value stays as it was.
    void unreadableListStopsEveryWrite_data()
    {
        QTest::addColumn<QString>("cause");
        QTest::newRow("out of file handles") << QStringLiteral("handles");
        QTest::newRow("not a file") << QStringLiteral("folder");
    }
    void unreadableListStopsEveryWrite()
    {
        QFETCH(QString, cause);
        QTemporaryDir dir;
        DeviceStore store(dir.path());
        SavedServers saved(store);
        const QString path = store.pathFor(kServersKey);
        QVERIFY(saved.write({server(kKeyA, QStringLiteral("alpha")), server(kKeyB, QStringLiteral("beta"))}).ok());
        // Read while handles are still available, to compare with the file after the failed
        // writes.
        const QByteArray good = readFile(path);
        if (cause == QLatin1String("folder")) {
            QVERIFY(QFile::remove(path));
            // A folder in the file's place exists under the right name but can't be opened as a
            // file, which gives a read error that lasts for the whole test.
            QVERIFY(QDir(dir.path()).mkdir(kServersKey));
        }

        QList<QString> errors;
        // Tries loading and then each way of changing the list, and collects the errors to be
        // checked once handles are free again. The QVERIFY inside returns from the lambda only,
        // though its failure is still recorded.
        auto attempts = [&] {
            const auto loaded = saved.load();
            errors << loaded.error();
            QVERIFY(!saved.isDamaged());
            // Twelve new characters in front of the rest of the first key make a third server, so
            // this would be a real addition and not a replacement.
            errors << saved.add(server(QStringLiteral("cccccccccccc") + kKeyA.mid(12), QStringLiteral("new"))).error();
            errors << saved.write({}).error();
            errors << saved.replace(server(kKeyA, QStringLiteral("renamed"))).error();
            errors << saved.remove(serverIdForKey(kKeyB)).error();
        };
        if (cause == QLatin1String("handles"))
            withoutFileHandles(attempts);
        else
            attempts();
        // All five calls must give the read error itself. A write that took the unreadable list
        // for an empty one would succeed and wipe out the fleet.
        for (const QString &e : errors)
            QVERIFY2(e.startsWith(QLatin1String("The saved server list can't be read")), qPrintable(e));

        QVERIFY(asideFiles(dir.path()).isEmpty());
        if (cause == QLatin1String("handles")) {
            QCOMPARE(readFile(path), good);
            // Once handles are free again the same object reads both servers, so the failure
            // leaves no lasting state behind.
            QCOMPARE(saved.read().size(), 2);
        } else {
            QVERIFY(QFileInfo(path).isDir());
        }
    }

    void addReplacesAndMovesToEnd()
    {
        QTemporaryDir dir;
        DeviceStore store(dir.path());
        SavedServers saved(store);
        QVERIFY(saved.add(server(kKeyA, QStringLiteral("alpha"))).ok());
        QVERIFY(saved.add(server(kKeyB, QStringLiteral("beta"))).ok());
        // The same key means the same id, so the old entry goes and the new one is put last:
        // alpha, beta becomes beta, alpha again.
        QVERIFY(saved.add(server(kKeyA, QStringLiteral("alpha again"))).ok());
        const auto list = saved.read();
        QCOMPARE(list.size(), 2);
        QCOMPARE(list.at(0).name, QStringLiteral("beta"));
        QCOMPARE(list.at(1).name, QStringLiteral("alpha again"));

        auto renamed = list.at(0);
        renamed.name = QStringLiteral("b2");
        // The value tells whether an entry with that id was found. Removing the same id twice
        // gives true and then false, and the second call is not an error.
        QCOMPARE(saved.replace(renamed).value(), true);
        QCOMPARE(saved.read().at(0).name, QStringLiteral("b2")); // stays where it was
        QCOMPARE(saved.remove(renamed.id).value(), true);
        QCOMPARE(saved.remove(renamed.id).value(), false);
        QCOMPARE(saved.read().size(), 1);
    }

    void storeRefusesPathLikeKeys_data()
    {
        QTest::addColumn<QString>("key");
        // A key serves as a file name in the store's folder. "../x" would leave that folder, "a/b"
        // would need a subfolder, ".x" would be a hidden file, and an empty key would name the
        // folder itself.
        QTest::newRow("parent") << "../x";
        QTest::newRow("slash") << "a/b";
        QTest::newRow("hidden") << ".x";
        QTest::newRow("empty") << "";
    }
    void storeRefusesPathLikeKeys()
    {
        QFETCH(QString, key);
        QTemporaryDir dir;
        DeviceStore store(dir.path());
        QVERIFY(!store.setValue(key, "v").ok());
        // Reading such a key is an error as well, not merely an absent value.
        QVERIFY(!store.value(key).ok());
        QVERIFY(QDir(dir.path()).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).isEmpty());
    }
};

// Runs without a window system. The limit set in `withoutFileHandles` applies to the whole
// process, so these tests count on running one after another, as QTest does.
QTEST_GUILESS_MAIN(TestSavedServers)
#include "tst_savedservers.moc"
