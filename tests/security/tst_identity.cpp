// The device identity: made once, kept across restarts in an owner-only file, shared by every
// caller, failures shared too; and the direct-link answer to hello.

#include "security/AgentSide.h"
#include "security/DirectAuth.h"
#include "security/IdentityProvider.h"

#include "protocol/Base64Url.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <thread>
#include <vector>

using namespace ph::security;

namespace {

// Counts what reaches the real file store, to see how often the key pair is made and written.
class CountingStore : public IdentityKeyStore {
public:
    // The real file store does the work on disk under dir; this class only adds counters and a
    // pause, so what the test sees is the behaviour of the real store.
    explicit CountingStore(const QString &dir) : m_file(dir) {}
    ph::Result<std::optional<StoredIdentity>> read() override
    {
        ++reads;
        // Widen the window in which concurrent first callers could race.
        std::this_thread::yield();
        return m_file.read();
    }
    ph::Status write(const StoredIdentity &identity) override
    {
        ++writes;
        return m_file.write(identity);
    }
    // Atomic because obtain() is called from eight threads at once in the concurrency test, and a
    // plain int could lose an increment and hide a second read or write.
    std::atomic<int> reads{0}, writes{0};

private:
    FileIdentityKeyStore m_file;
};

// 64 signature bytes are 512 bits; at 6 bits a character that makes 85.33, so 86 characters
// without padding. The search for '=' is separate, so the result doesn't hang on how
// isBase64UrlText treats padding.
bool isSignatureText(const std::string &s)
{
    return s.size() == 86 && ph::protocol::isBase64UrlText(s) && s.find('=') == std::string::npos;
}

} // namespace

class IdentityTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void createdOnceAndKeptAcrossRuns()
    {
        // Two providers over one temporary folder act as two runs of the app. The first is
        // destroyed at the end of its block, so only the file can carry the identity over to the
        // second.
        QTemporaryDir profile;
        std::string firstKey;
        {
            IdentityProvider run1(profile.path());
            const auto id = run1.obtain();
            QVERIFY2(id.ok(), qPrintable(id.error()));
            firstKey = id.value()->publicKey();
            // 32 key bytes are 256 bits, which take 43 base64url characters without padding.
            QCOMPARE(firstKey.size(), size_t(43));
            QCOMPARE(id.value()->name(), shellDeviceName());
            // Compares the pointers, not the contents: a second call has to hand out the object
            // already made, not an equal copy.
            QCOMPARE(run1.obtain().value().get(), id.value().get()); // same object for every caller
        }
        const QString path = FileIdentityKeyStore(profile.path()).filePath();
        // Qt reports the current user's rights next to the owner's, so both pairs of flags are
        // expected. Exact equality also rules out any group, other or execute bit.
        QCOMPARE(QFile::permissions(path),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);

        // A second start reads the same record, whatever name a new identity would get now.
        IdentityProvider run2(std::make_unique<FileIdentityKeyStore>(profile.path()), QStringLiteral("Other"));
        // run2 was given the name "Other" for a new identity, so getting the old key and the old
        // name back shows that nothing was made or renamed.
        const auto again = run2.obtain();
        QVERIFY(again.ok());
        QCOMPARE(again.value()->publicKey(), firstKey);
        QCOMPARE(again.value()->name(), shellDeviceName());
    }

    void concurrentFirstCallersShareOneKey()
    {
        QTemporaryDir profile;
        auto store = std::make_unique<CountingStore>(profile.path());
        // Taken before the move, as store is empty afterwards. The pointer stays usable while
        // provider, which now owns the store, is alive.
        CountingStore *counts = store.get();
        IdentityProvider provider(std::move(store));
        // Sized up front and never resized, so each thread can write its own element without a
        // lock. The main thread reads them only after the joins.
        std::vector<std::string> keys(8);
        std::vector<std::thread> threads;
        for (size_t i = 0; i < keys.size(); ++i)
            threads.emplace_back([&, i] { keys[i] = provider.obtain().value()->publicKey(); });
        for (auto &t : threads)
            t.join();
        for (const auto &k : keys)
            QCOMPARE(k, keys[0]);
        // One read that finds no record, then one write of the new one. A higher count would mean
        // that a caller repeated the work instead of waiting for the first result.
        QCOMPARE(counts->reads.load(), 1);
        QCOMPARE(counts->writes.load(), 1);
    }

    // A store that cannot be written fails the identity for every caller until restart, even once
    // the cause is gone, and keeps no key pair.
    void storeFailureIsSharedAndKeepsNothing()
    {
        QTemporaryDir tmp;
        // A plain file where the path needs a folder blocks creation under it. Unlike removed
        // write permission, this also stops a test run as root.
        const QString blocker = tmp.filePath(QStringLiteral("not-a-folder"));
        QFile f(blocker);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.close();
        const QString profile = blocker + QStringLiteral("/profile");
        IdentityProvider provider(profile);
        const auto first = provider.obtain();
        QVERIFY(!first.ok());
        QVERIFY2(first.error().contains(profile), qPrintable(first.error()));
        // With the blocker gone a fresh attempt could succeed, so the same error from the second
        // call shows that the first outcome is kept and not tried again.
        QVERIFY(QFile::remove(blocker));
        const auto second = provider.obtain();
        QVERIFY(!second.ok());
        QCOMPARE(second.error(), first.error());
        QVERIFY(!QFile::exists(FileIdentityKeyStore(profile).filePath()));
    }

    void unreadableOrDamagedRecordFails_data()
    {
        QTest::addColumn<QByteArray>("content"); // empty: the record is a folder and cannot be read
        QTest::addColumn<QString>("mentions");
        QTest::newRow("unreadable") << QByteArray() << QStringLiteral("Can't read");
        QTest::newRow("not json") << QByteArray("{oops") << QStringLiteral("damaged");
        // Valid JSON with all four fields, so parsing alone can't reject it. "AAAA" decodes to
        // just 3 bytes.
        QTest::newRow("short seed") << QByteArray(R"({"v":1,"name":"n","publicKey":"x","seed":"AAAA"})")
                                    << QStringLiteral("damaged");
        QTest::newRow("key mismatch")
            << QByteArray(R"({"v":1,"name":"n","publicKey":"11qYAYKxCrfVS_7TyWQHOg7hcvPapiMlrwIaaPcHURo",)"
                          R"("seed":"AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA"})")
            << QStringLiteral("damaged");
    }
    void unreadableOrDamagedRecordFails()
    {
        QFETCH(QByteArray, content);
        QFETCH(QString, mentions);
        QTemporaryDir profile;
        const QString path = FileIdentityKeyStore(profile.path()).filePath();
        // A folder at the record's path exists but can't be opened as a file. That differs from a
        // missing record, which would lead to a new identity being made.
        if (content.isEmpty()) {
            QVERIFY(QDir().mkpath(path));
        } else {
            QFile f(path);
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write(content);
        }
        IdentityProvider provider(profile.path());
        const auto id = provider.obtain();
        QVERIFY(!id.ok());
        // The path has to be in the message as well, so that the user can find the record it
        // speaks of.
        QVERIFY2(id.error().contains(mentions) && id.error().contains(path), qPrintable(id.error()));
        // The damaged record is left as it was for the user to recover, never replaced.
        if (!content.isEmpty()) {
            QFile f(path);
            QVERIFY(f.open(QIODevice::ReadOnly));
            QCOMPARE(f.readAll(), content);
        }
    }

    void displayName()
    {
#if defined(Q_OS_MACOS)
        QCOMPARE(shellDeviceName(), QStringLiteral("Pulseharbor on Mac"));
#else
        QCOMPARE(shellDeviceName(), QStringLiteral("Pulseharbor on Linux"));
#endif
    }

    void authenticationTextLayout()
    {
        // The signed text is three lines joined by '\n' with none at the end. Both sides build it
        // on their own, so a change in even one byte makes signatures fail between them.
        QCOMPARE(authenticationText("NONCE", "KEY"), std::string("pulseharbor-auth-v1\nNONCE\nKEY"));
    }

    void answerHelloSignsOnlyForTheSavedKey_data()
    {
        QTest::addColumn<bool>("sameKey");
        QTest::newRow("saved key") << true;
        QTest::newRow("last character differs") << false;
    }
    void answerHelloSignsOnlyForTheSavedKey()
    {
        QFETCH(bool, sameKey);
        const DeviceIdentity device(*SigningKey::generate(), QStringLiteral("Pulseharbor on Linux"));
        const std::string agentKey = SigningKey::generate()->publicKeyText();
        std::string saved = agentKey;
        // Swapping one character keeps the length: a key ending in 'A' ends in 'B', any other ends
        // in 'A'. As 43 characters hold 258 bits for a 256-bit key, A and B differ only in spare
        // bits, so the key texts themselves have to be compared.
        if (!sameKey)
            saved.back() = saved.back() == 'A' ? 'B' : 'A';
        const ph::protocol::HelloMessage hello{agentKey, makeHelloNonce()};
        const HelloAnswer answer = answerHello(hello, saved, device);
        if (!sameKey) {
            QVERIFY(answer.keyMismatch);
            // A mismatch must leave no signature behind, only the flag and the text for the user.
            QVERIFY(!answer.auth);
            QCOMPARE(answer.error, QStringLiteral("The server presented a different key than when it was paired."));
            return;
        }
        QVERIFY(answer.auth);
        QCOMPARE(answer.auth->deviceKey, device.publicKey());
        QVERIFY(isSignatureText(answer.auth->sig));
        // The agent's side accepts it for its own nonce only.
        QVERIFY(verifyAuth(hello.nonce, hello.agentKey, *answer.auth));
        // The nonce is part of the signed text, so an answer can't be replayed for another hello.
        QVERIFY(!verifyAuth(makeHelloNonce(), hello.agentKey, *answer.auth));
        // Only the device key is swapped while the signature stays, which shows that the answer is
        // checked against the key it names.
        auto forged = *answer.auth;
        forged.deviceKey = SigningKey::generate()->publicKeyText();
        QVERIFY(!verifyAuth(hello.nonce, hello.agentKey, forged));
    }

    void signaturesAreAlways86Characters()
    {
        const DeviceIdentity device(*SigningKey::generate(), QStringLiteral("d"));
        // The length must not depend on the input, so the texts run from empty to a three-line
        // one.
        for (const char *text : {"", "a", "pulseharbor-auth-v1\nx\ny"})
            QVERIFY(isSignatureText(device.sign(text)));
        // The byte 0xff never occurs in UTF-8, so this input would be altered if it passed through
        // a text conversion.
        QVERIFY(isSignatureText(device.signBytes(QByteArray(56, '\xff'))));
    }

    void agentKeyFileKeepsTheKey()
    {
        QTemporaryDir dir;
        // The folder "agent" doesn't exist yet, so the first call has to create it along with the
        // file.
        const QString path = dir.filePath(QStringLiteral("agent/key"));
        const auto made = AgentKeyFile::loadOrCreate(path);
        QVERIFY2(made.ok(), qPrintable(made.error()));
        QCOMPARE(QFile::permissions(path),
                 QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadUser | QFileDevice::WriteUser);
        // A newly generated key would differ, so equal public keys prove that the second call
        // loaded the file.
        const auto loaded = AgentKeyFile::loadOrCreate(path);
        QVERIFY(loaded.ok());
        QCOMPARE(loaded.value().publicKeyText(), made.value().publicKeyText());
    }
};

// Runs on QCoreApplication, so no display is needed. The moc file is included below because the
// Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(IdentityTest)
#include "tst_identity.moc"
