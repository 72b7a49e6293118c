// Turning typed and pasted text into a stored address, and showing one back.

#include "fleet/Addresses.h"

#include <QTest>

using namespace ph::fleet;

namespace {
// Letters, digits, '-' and '_', the id length the relay rows accept. The rejecting rows cut one
// character off or add one, which gives ids of 42 and 44.
const QString kKey = QStringLiteral("AbCdEfGhIjKlMnOpQrStUvWxYz0123456789-_AbCdE"); // 43
}

// QtTest runs normalize() and display() once per row of the _data slot that shares their name, so
// a new case is a new row and needs no code.
class TestAddresses : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void normalize_data()
    {
        QTest::addColumn<QString>("input");
        QTest::addColumn<QString>("expected"); // empty: rejected

        QTest::newRow("bare host") << "myhost" << "ws://myhost:7655";
        QTest::newRow("bare ipv4") << "10.0.0.5" << "ws://10.0.0.5:7655";
        QTest::newRow("host with port") << "myhost:9000" << "ws://myhost:9000";
        QTest::newRow("surrounding space") << "  \tmyhost \n" << "ws://myhost:7655";
        QTest::newRow("upper case host") << "MyHost.Example" << "ws://myhost.example:7655";
        // The scheme picks ws or wss but not the port: https without one gets 7655, not 443.
        QTest::newRow("https without port is 7655") << "https://box.example" << "wss://box.example:7655";
        QTest::newRow("http") << "http://box.example:81" << "ws://box.example:81";
        // A port equal to the scheme's usual one has to stay written out. If 443 were dropped as
        // redundant, normalizing the stored text again would turn it into 7655.
        QTest::newRow("explicit 443 stays") << "https://box.example:443" << "wss://box.example:443";
        QTest::newRow("wss 443 stays") << "wss://box.example:443" << "wss://box.example:443";
        QTest::newRow("ws 80 stays") << "ws://box.example:80" << "ws://box.example:80";
        QTest::newRow("upper-case HTTP") << "HTTP://Box.Example" << "ws://box.example:7655";
        QTest::newRow("upper-case HTTPS") << "HTTPS://box:1" << "wss://box:1";
        QTest::newRow("upper-case WS") << "WS://box" << "ws://box:7655";
        QTest::newRow("bracketed ipv6 no scheme") << "[fd00::1]" << "ws://[fd00::1]:7655";
        QTest::newRow("bracketed ipv6 with port") << "[fd00::1]:9000" << "ws://[fd00::1]:9000";
        // Two rewrites at once: hex digits go to lower case and the run of zero groups shrinks to
        // "::", so two spellings of one host give the same stored text.
        QTest::newRow("ipv6 compressed") << "ws://[FD00:0:0::1]" << "ws://[fd00::1]:7655";
        QTest::newRow("trailing slash") << "ws://box:1/" << "ws://box:1";
        QTest::newRow("several trailing slashes") << "box///" << "ws://box:7655";
        QTest::newRow("path query fragment dropped") << "wss://box:2/v1/ws?x=1#y" << "wss://box:2";
        QTest::newRow("user info dropped") << "ws://me:pw@box:3" << "ws://box:3";
        QTest::newRow("empty port is default") << "ws://box:" << "ws://box:7655";
        QTest::newRow("idn host in ascii") << QStringLiteral("ws://bücher.example")
                                           << "ws://xn--bcher-kva.example:7655";
        // In the short IPv4 form the last number fills the remaining bytes, so 127.1 means
        // 127.0.0.1.
        QTest::newRow("ipv4 shorthand") << "ws://127.1" << "ws://127.0.0.1:7655";

        QTest::newRow("empty") << "" << "";
        QTest::newRow("only space") << "   " << "";
        QTest::newRow("only slashes") << " // " << "";
        QTest::newRow("ftp") << "ftp://box.example" << "";
        QTest::newRow("file") << "file:///etc/passwd" << "";
        // Without brackets nothing tells the colons of the address from the one before a port.
        QTest::newRow("ipv6 without brackets") << "fd00::1" << "";
        QTest::newRow("ipv6 without brackets, ws") << "ws://fd00::1" << "";
        QTest::newRow("unclosed bracket") << "[fd00::1" << "";
        // One past 65535, the highest port 16 bits can hold.
        QTest::newRow("port out of range") << "box:65536" << "";
        QTest::newRow("port not a number") << "box:12a" << "";
        QTest::newRow("space in host") << "my host" << "";
        QTest::newRow("no host") << "ws://:9000" << "";
        // "%25" is an escaped percent sign, so the host reads fe80::1%eth0.
        QTest::newRow("zone id") << "ws://[fe80::1%25eth0]" << "";

        // No port is added here: a relay address without one comes back unchanged, unlike the
        // direct rows above.
        const QString relay = QStringLiteral("relay+wss://relay.example/") + kKey;
        QTest::newRow("relay") << relay << relay;
        QTest::newRow("relay ws with port") << QStringLiteral("relay+ws://127.0.0.1:8000/") + kKey
                                            << QStringLiteral("relay+ws://127.0.0.1:8000/") + kKey;
        QTest::newRow("relay trailing slash and space") << QStringLiteral(" ") + relay + QStringLiteral("/ ") << relay;
        QTest::newRow("relay 42-char id") << relay.chopped(1) << "";
        QTest::newRow("relay 44-char id") << relay + QLatin1Char('A') << "";
        QTest::newRow("relay path after id") << relay + QStringLiteral("/x") << "";
        QTest::newRow("relay query after id") << relay + QStringLiteral("?x=1") << "";
        // The last character is swapped, so the length stays 43 and the '=' alone is what gets the
        // id refused.
        QTest::newRow("relay bad char in id") << relay.chopped(1) + QLatin1Char('=') << "";
        QTest::newRow("relay http scheme") << QStringLiteral("relay+https://relay.example/") + kKey << "";
        QTest::newRow("relay upper-case prefix is not relay") << QStringLiteral("RELAY+wss://r/") + kKey << "";
        QTest::newRow("relay no host") << QStringLiteral("relay+wss:///") + kKey << "";
    }
    void normalize()
    {
        QFETCH(QString, input);
        QFETCH(QString, expected);
        // A rejection is an empty optional. The "<rejected>" fallback below makes an unexpected
        // one readable in the failure message instead of showing as an empty string.
        const auto got = normalizeAddress(input);
        if (expected.isEmpty())
            QVERIFY2(!got, qPrintable(got.value_or(QString())));
        else
            QCOMPARE(got.value_or(QStringLiteral("<rejected>")), expected);
    }

    void display_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("expected");
        QTest::newRow("ws") << "ws://box:7655" << "box:7655";
        QTest::newRow("wss") << "wss://[fd00::1]:443" << "[fd00::1]:443";
        // The text shown for a relay keeps the host and port and leaves out the key.
        QTest::newRow("relay") << QStringLiteral("relay+wss://relay.example:8443/") + kKey
                               << QStringLiteral("relay · relay.example:8443");
    }
    void display()
    {
        QFETCH(QString, address);
        QFETCH(QString, expected);
        QCOMPARE(displayAddress(address), expected);
    }

    void relayKind()
    {
        QVERIFY(isRelayAddress(QStringLiteral("relay+ws://r/") + kKey));
        QVERIFY(!isRelayAddress(QStringLiteral("ws://r:1")));
        // normalizeAddress() forgives a trailing slash, but this check does not, so pasted text
        // has to be normalized before it is asked about.
        QVERIFY(!isRelayAddress(QStringLiteral("relay+ws://r/") + kKey + QStringLiteral("/")));
    }
};

QTEST_GUILESS_MAIN(TestAddresses)
#include "tst_addresses.moc"
