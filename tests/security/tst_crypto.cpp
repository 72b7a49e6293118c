// Known answers for every primitive the links rely on, and the sealed session's framing rules.

#include "security/AgentSide.h"
#include "security/Crypto.h"
#include "security/HandshakeFrames.h"
#include "security/SealedSession.h"

#include "protocol/Base64Url.h"

#include <QTest>

using namespace ph::security;

namespace {
// fromHex skips characters that are not hex digits, so a typo in a vector gives a shorter array
// and not an error.
QByteArray hex(const char *h) { return QByteArray::fromHex(h); }
// Stops at the first NUL, so it suits text only; binary input with zero bytes needs hex() or an
// explicit length.
QByteArray latin(const char *s) { return QByteArray(s); }
} // namespace

// Qt Test runs each private slot as a test, and a slot named with _data fills the rows for the
// slot of the same name without it. The tests share no state, so each can run alone.
class CryptoTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    // Ed25519 signatures are deterministic, so signing can be compared byte for byte with a known
    // answer and not just verified.
    void ed25519Rfc8032Test1()
    {
        const auto key = SigningKey::fromSeed(hex("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60"));
        QVERIFY(key);
        QCOMPARE(key->publicKey().toHex(), QByteArray("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"));
        const QByteArray expected = hex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bac"
                                        "c61e39701cf9b46bd25bf5f0595bbe24655141438e7a100b");
        QCOMPARE(key->sign(QByteArray()), expected);
        QVERIFY(ed25519Verify(key->publicKey(), QByteArray(), expected));
        // One changed bit, another message and a signature cut from 64 to 63 bytes must each fail
        // on their own; the key stays the same throughout.
        QByteArray flipped = expected;
        flipped[10] = char(flipped[10] ^ 1);
        QVERIFY(!ed25519Verify(key->publicKey(), QByteArray(), flipped));
        QVERIFY(!ed25519Verify(key->publicKey(), QByteArray("x"), expected));
        QVERIFY(!ed25519Verify(key->publicKey(), QByteArray(), expected.left(63)));
        // 32 bytes are 256 bits, and at 6 bits per character that takes 43 characters of Base64
        // without padding.
        QCOMPARE(key->publicKeyText().size(), size_t(43));
    }

    // An empty out column means the exchange must be refused; the test turns a missing result into
    // an empty array to compare the two.
    void x25519Rfc7748_data()
    {
        QTest::addColumn<QByteArray>("scalar");
        QTest::addColumn<QByteArray>("u");
        QTest::addColumn<QByteArray>("out");
        QTest::newRow("5.2 vector 1") << hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4")
                                      << hex("e6db6867583030db3594c1a424b15f7c726624ec26b3353b10a903a6d0ab1c4c")
                                      << hex("c3da55379de9c6908e94ea4df28d084f32eccf03491c71f754b4075577a28552");
        QTest::newRow("6.1 alice-bob") << hex("77076d0a7318a57d3c16c17251b26645df4c2f87ebc0992ab177fba51db92c2a")
                                       << hex("de9edb7d7b7dc1b4d35b61c2ece435373f8343c85b78674dadfc7e146f882b4f")
                                       << hex("4a5d9d5ba4ce2de1728e3bf480350f25e07e21c947d19e3376f09b3c1e161742");
        // A low-order point gives an all-zero secret, which is refused.
        QTest::newRow("all-zero") << hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4")
                                  << QByteArray(32, '\0') << QByteArray();
        // One byte short of the 32 a public key needs, so it has to be refused for its length.
        QTest::newRow("short peer") << hex("a546e36bf0527c9d3b16154b82465edd62144c0ac1fc5a18506a2244ba449ac4")
                                    << QByteArray(31, '\x09') << QByteArray();
    }
    void x25519Rfc7748()
    {
        QFETCH(QByteArray, scalar);
        QFETCH(QByteArray, u);
        QFETCH(QByteArray, out);
        const auto z = x25519(scalar, u);
        QCOMPARE(z.value_or(QByteArray()), out);
    }

    // The arguments are input key, salt, info and output length. Asking for 42 bytes needs two
    // HMAC blocks, 32 bytes from the first and 10 from the second, so the chaining between blocks
    // is covered too.
    void hkdfRfc5869Case1()
    {
        const QByteArray okm = hkdfSha256(QByteArray(22, '\x0b'), hex("000102030405060708090a0b0c"),
                                          hex("f0f1f2f3f4f5f6f7f8f9"), 42);
        QCOMPARE(okm.toHex(), QByteArray("3cb25f25faacd57a90434f64d0362f2a2d2d0a90cf1a5a4c5db02d56ecc4c5bf34007208d5b887185865"));
    }

    void hmacRfc4231_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("data");
        QTest::addColumn<QByteArray>("mac");
        QTest::newRow("case 1") << QByteArray(20, '\x0b') << latin("Hi There")
                                << hex("b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7");
        QTest::newRow("case 2") << latin("Jefe") << latin("what do ya want for nothing?")
                                << hex("5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843");
    }
    void hmacRfc4231()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, data);
        QFETCH(QByteArray, mac);
        QCOMPARE(hmacSha256(key, data), mac);
    }

    void sha256Abc()
    {
        QCOMPARE(sha256(latin("abc")).toHex(),
                 QByteArray("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"));
    }

    // The GCM reference vectors for AES-256 without additional data (test cases 13 to 15).
    void aesGcmNist_data()
    {
        QTest::addColumn<QByteArray>("key");
        QTest::addColumn<QByteArray>("iv");
        QTest::addColumn<QByteArray>("plain");
        QTest::addColumn<QByteArray>("sealed");
        // With nothing to encrypt, the sealed result is the 16-byte tag alone.
        QTest::newRow("tc13") << QByteArray(32, '\0') << QByteArray(12, '\0') << QByteArray()
                              << hex("530f8afbc74536b9a963b4f1c4cb738b");
        QTest::newRow("tc14") << QByteArray(32, '\0') << QByteArray(12, '\0') << QByteArray(16, '\0')
                              << hex("cea7403d4d606b6e074ec5d3baf39d18d0d1c8a799996bf0265b98b5d48ab919");
        // The last 16 bytes of the sealed column, on their own source line, are the tag; the 64
        // before them are ciphertext, as long as the plaintext.
        QTest::newRow("tc15")
            << hex("feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308") << hex("cafebabefacedbaddecaf888")
            << hex("d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e2449a6b525"
                   "b16aedf5aa0de657ba637b391aafd255")
            << hex("522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b1056828838"
                   "c5f61e6393ba7a0abcc9f662898015ad"
                   "b094dac5d93471bdec1a502270e3cc6c");
    }
    void aesGcmNist()
    {
        QFETCH(QByteArray, key);
        QFETCH(QByteArray, iv);
        QFETCH(QByteArray, plain);
        QFETCH(QByteArray, sealed);
        QCOMPARE(aes256GcmSeal(key, iv, plain), sealed);
        // The fallback text keeps a failed open apart from a successful one that gives empty
        // plaintext, which tc13 expects.
        QCOMPARE(aes256GcmOpen(key, iv, sealed).value_or(QByteArray("<failed>")), plain);
        QByteArray bad = sealed;
        // The last byte belongs to the tag, so this checks that a damaged tag is rejected even
        // when the ciphertext is intact.
        bad[bad.size() - 1] = char(bad[bad.size() - 1] ^ 0x80);
        QVERIFY(!aes256GcmOpen(key, iv, bad));
    }

    // Two equal 32-byte draws from a working generator have a chance of 1 in 2^256, so a match
    // means it repeats itself.
    void randomBytesDiffer()
    {
        const QByteArray a = randomBytes(32), b = randomBytes(32);
        QCOMPARE(a.size(), 32);
        QVERIFY(a != b);
    }

    // The layout is a 21-byte label and four 32-byte parts: 21 + 4 * 32 = 149. Each part is filled
    // with its own letter, so a swapped order would show in the comparison.
    void transcriptIs149Bytes()
    {
        const QByteArray a(32, 'a'), b(32, 'b'), c(32, 'c'), d(32, 'd');
        const QByteArray input = transcriptInput(a, b, c, d);
        QCOMPARE(input.size(), 149);
        // The label has 20 characters and the NUL counts as the 21st byte, so the length is passed
        // explicitly; without it the array would stop before the NUL.
        QVERIFY(input.startsWith(QByteArray("pulseharbor-relay-v1\0", 21)));
        QCOMPARE(input.mid(21), a + b + c + d);
        QCOMPARE(transcriptHash(a, b, c, d), sha256(input));
        // A part of the wrong length gives an empty hash, so callers can tell it from a real
        // 32-byte one.
        QVERIFY(transcriptHash(a, b, c, d.left(31)).isEmpty());
        // The hash takes 32 bytes of each message, leaving 23 for the agent's context and 24 for
        // the device's. Different contexts keep one side's signature from passing as the other's.
        QCOMPARE(signedMessage(kAgentSignContext, sha256(input)).size(), 55);
        QCOMPARE(signedMessage(kDeviceSignContext, sha256(input)).size(), 56);
    }

    // A nonce is four zero bytes followed by the counter as eight big-endian bytes. The last case
    // gives every counter byte its own value, which would expose a wrong byte order.
    void nonces()
    {
        QCOMPARE(SealedSession::nonceFor(0), QByteArray(12, '\0'));
        QCOMPARE(SealedSession::nonceFor(1), QByteArray(11, '\0') + QByteArray(1, '\x01'));
        QCOMPARE(SealedSession::nonceFor(0x0102030405060708ull).toHex(), QByteArray("000000000102030405060708"));
    }

    // The first constructor key seals and the second opens. The same text is sealed twice, and the
    // results must match direct AES-GCM calls with nonces 0 and 1, since reusing a nonce under one
    // key breaks GCM.
    void sealUsesCounterNonces()
    {
        const QByteArray k1(32, '\x11'), k2(32, '\x22');
        SealedSession device(k1, k2);
        const auto first = device.seal(QByteArray("hi"));
        const auto second = device.seal(QByteArray("hi"));
        // 2 bytes of text and a 16-byte tag; the nonce is not sent, because both sides count it.
        QCOMPARE(first.value().size(), 18);
        QCOMPARE(first.value(), aes256GcmSeal(k1, QByteArray(12, '\0'), QByteArray("hi")));
        QCOMPARE(second.value(), aes256GcmSeal(k1, QByteArray(11, '\0') + '\x01', QByteArray("hi")));
        QCOMPARE(device.sendCount(), uint64_t(2));
    }

    // A frame that fails to open still uses up its counter, so the next frame opens with its own.
    void failedOpenConsumesCounter()
    {
        const QByteArray d2a(32, '\x11'), a2d(32, '\x22');
        // The agent takes the same two keys in the opposite order, so what one side seals with is
        // what the other opens with.
        SealedSession device(d2a, a2d), agent(a2d, d2a);
        QByteArray a = agent.seal(QByteArray("A")).value();
        const QByteArray b = agent.seal(QByteArray("B")).value();
        // "A" was sealed with counter 0 and "B" with counter 1. The damaged first frame moves the
        // receive counter from 0 to 1, which is the value "B" needs.
        a[0] = char(a[0] ^ 1);
        QVERIFY(!device.open(a).ok());
        QCOMPARE(device.receiveCount(), uint64_t(1));
        QCOMPARE(device.open(b).value(), QByteArray("B"));
        // and the keys are directional: the device cannot open what it sealed itself
        const QByteArray own = device.seal(QByteArray("x")).value();
        // This failure uses up a receive count on the device only; the agent's is still 0,
        // matching the counter the frame was sealed with.
        QVERIFY(!device.open(own).ok());
        QCOMPARE(agent.open(own).value(), QByteArray("x"));
    }

    void countersNeverWrap()
    {
        // The last two arguments are the starting send and receive counters: one send is left, and
        // receiving is already at the limit.
        SealedSession s(QByteArray(32, '\x01'), QByteArray(32, '\x02'), SealedSession::kCounterLimit - 1,
                        SealedSession::kCounterLimit);
        QVERIFY(s.seal(QByteArray("last")).ok());
        QVERIFY(!s.seal(QByteArray("one too many")).ok());
        // A refused seal leaves the counter where it is, so it cannot pass the limit and come
        // round to nonces already used.
        QCOMPARE(s.sendCount(), SealedSession::kCounterLimit);
        QVERIFY(!s.open(QByteArray(20, '\0')).ok());
        // Unlike a frame that fails to open below the limit, one refused at the limit does not
        // advance the counter.
        QCOMPARE(s.receiveCount(), SealedSession::kCounterLimit);
    }
};

// The tests need no window, so this main creates a QCoreApplication. The moc include after it is
// required because the Q_OBJECT class is defined in a .cpp file.
QTEST_GUILESS_MAIN(CryptoTest)
#include "tst_crypto.moc"
