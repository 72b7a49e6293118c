// Desktop notifications over a real D-Bus: the test starts its own session bus daemon and puts a
// small stand-in for the desktop's notification service on it (FakeNotificationService, the
// only fake here: no desktop runs in a test).

#include "shell/DesktopNotifier.h"
#include "shell/LinuxShellBridge.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QProcess>
#include <QSignalSpy>
#include <QTest>

using namespace ph::shell;

// Answers as org.freedesktop.Notifications does and records what it was asked to show.
class FakeNotificationService : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    // Holds the arguments of one Notify call that the tests look at. The icon, actions and
    // replacesId are dropped, so a test that needs them has to add a field here and in the append
    // below.
    struct Shown {
        QString appName, summary, body;
        QVariantMap hints;
        int timeout;
    };
    // Calls in order of arrival, so shown[0] is the oldest since init() last cleared the list.
    QList<Shown> shown;
    QStringList capabilities{QStringLiteral("body")};

public Q_SLOTS:
    // Qt builds the D-Bus signature from these parameter types, here susssasa{sv}i. Changing a
    // type or the order changes the signature, and callers using the standard one no longer reach
    // this slot.
    uint Notify(const QString &appName, uint replacesId, const QString &icon,
                const QString &summary, const QString &body, const QStringList &actions,
                const QVariantMap &hints, int timeout)
    {
        Q_UNUSED(replacesId);
        Q_UNUSED(icon);
        Q_UNUSED(actions);
        shown.append({appName, summary, body, hints, timeout});
        // The id is the count after appending, so the first call gets 1 and the second 2. Zero is
        // not a valid notification id.
        return uint(shown.size());
    }
    QStringList GetCapabilities() { return capabilities; }
    // The return value becomes the first D-Bus output and the reference parameters the next three,
    // which gives the four strings of the standard reply.
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion)
    {
        vendor = QStringLiteral("test");
        version = QStringLiteral("1");
        specVersion = QStringLiteral("1.2");
        return QStringLiteral("fake-notifications");
    }
};

// All tests share one bus daemon and two named connections to it. The service is absent when a
// test starts, and a test that needs it calls registerService() itself.
class TestShellNotifications : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void permissionFollowsTheService();
    void notifyShowsTitleAndBody_data();
    void notifyShowsTitleAndBody();
    void serviceGoneMeansFailure();
    void noBusMeansDenied();

private:
    // Looks up by name the connection opened in initTestCase() and opens no new one.
    QDBusConnection client() { return QDBusConnection(QStringLiteral("client")); }
    void registerService();

    QProcess m_daemon;
    QString m_address;
    FakeNotificationService m_service;
};

void TestShellNotifications::initTestCase()
{
    // Without forking, the daemon stays the direct child of m_daemon, so terminate() reaches it.
    // The address goes to descriptor 1, which is the output read below.
    m_daemon.start(QStringLiteral("dbus-daemon"),
                   {QStringLiteral("--session"), QStringLiteral("--nofork"),
                    QStringLiteral("--print-address=1")});
    QVERIFY2(m_daemon.waitForStarted(), "dbus-daemon is one of the project's dependencies");
    // A started process may not have printed anything yet, so this waits until a whole line has
    // arrived.
    QTRY_VERIFY(m_daemon.canReadLine());
    m_address = QString::fromUtf8(m_daemon.readLine()).trimmed();
    QVERIFY(m_address.startsWith(QLatin1String("unix:")));
    // Two connections keep both ends apart on the bus although they live in one process. The
    // service's slots run from this thread's event loop, which is why the tests wait with QTRY
    // macros.
    QVERIFY(QDBusConnection::connectToBus(m_address, QStringLiteral("service")).isConnected());
    QVERIFY(QDBusConnection::connectToBus(m_address, QStringLiteral("client")).isConnected());
}

void TestShellNotifications::cleanupTestCase()
{
    QDBusConnection::disconnectFromBus(QStringLiteral("client"));
    QDBusConnection::disconnectFromBus(QStringLiteral("service"));
    m_daemon.terminate();
    // terminate() merely asks the process to end, so the wait keeps m_daemon from being destroyed
    // while its process still runs.
    m_daemon.waitForFinished();
}

void TestShellNotifications::init()
{
    // Runs before each test function and each data row, so counts start from zero every time.
    m_service.shown.clear();
    m_service.capabilities = {QStringLiteral("body")};
}

void TestShellNotifications::cleanup()
{
    QDBusConnection service(QStringLiteral("service"));
    // Results are ignored because this also runs after tests that registered nothing, or that
    // already called it themselves.
    service.unregisterObject(QStringLiteral("/org/freedesktop/Notifications"));
    service.unregisterService(QStringLiteral("org.freedesktop.Notifications"));
}

void TestShellNotifications::registerService()
{
    QDBusConnection service(QStringLiteral("service"));
    // The object goes up before the name, so a client that sees the name also finds something at
    // the path. The connection does not own m_service.
    QVERIFY(service.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &m_service,
                                   QDBusConnection::ExportAllSlots));
    QVERIFY(service.registerService(QStringLiteral("org.freedesktop.Notifications")));
}

void TestShellNotifications::permissionFollowsTheService()
{
    DesktopNotifier notifier(client());
    LinuxShellBridge bridge(&notifier);

    // An empty optional means no answer yet, which a plain bool could not tell from a refusal.
    std::optional<bool> granted;
    QString answer;
    bridge.isNotificationPermissionGranted([&](bool g) { granted = g; });
    bridge.requestNotificationPermission([&](QString a) { answer = a; });
    QTRY_VERIFY(granted.has_value() && !answer.isEmpty());
    QCOMPARE(*granted, false);
    QCOMPARE(answer, QStringLiteral("denied"));

    // The same notifier and bridge are asked again, so an answer remembered from the first round
    // would fail here.
    registerService();
    granted.reset();
    answer.clear();
    bridge.isNotificationPermissionGranted([&](bool g) { granted = g; });
    bridge.requestNotificationPermission([&](QString a) { answer = a; });
    QTRY_VERIFY(granted.has_value() && !answer.isEmpty());
    QCOMPARE(*granted, true);
    QCOMPARE(answer, QStringLiteral("granted"));
}

void TestShellNotifications::notifyShowsTitleAndBody_data()
{
    QTest::addColumn<QStringList>("capabilities");
    QTest::addColumn<QString>("expectedBody");
    const QString body = QStringLiteral("Disk <b>/</b> at 91% & rising");
    QTest::newRow("plain-text service") << QStringList{QStringLiteral("body")} << body;
    // Where bodies are markup, text from a server must not turn into markup.
    QTest::newRow("markup service")
        << QStringList{QStringLiteral("body"), QStringLiteral("body-markup")}
        << QStringLiteral("Disk &lt;b&gt;/&lt;/b&gt; at 91% &amp; rising");
}

void TestShellNotifications::notifyShowsTitleAndBody()
{
    QFETCH(QStringList, capabilities);
    QFETCH(QString, expectedBody);
    // Set before the name appears on the bus, so the notifier sees this row's list whenever it
    // asks.
    m_service.capabilities = capabilities;
    registerService();

    DesktopNotifier notifier(client());
    LinuxShellBridge bridge(&notifier);
    QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
    bridge.notify(QStringLiteral("web-01: disk filling"),
                  QStringLiteral("Disk <b>/</b> at 91% & rising"));
    bridge.notify(QStringLiteral("db-02 offline"), QString());
    // Both deliveries must be in before the list is read, since the calls are answered through the
    // event loop.
    QTRY_COMPARE(delivered.size(), 2);

    QCOMPARE(m_service.shown.size(), 2);
    const auto &first = m_service.shown[0];
    QCOMPARE(first.appName, QStringLiteral("Pulseharbor"));
    QCOMPARE(first.summary, QStringLiteral("web-01: disk filling"));
    QCOMPARE(first.body, expectedBody);
    // In the notification protocol -1 leaves the display time to the service.
    QCOMPARE(first.timeout, -1);
    QCOMPARE(first.hints.value(QStringLiteral("desktop-entry")).toString(),
             QStringLiteral("com.pulseharbor.desktop"));
    QCOMPARE(m_service.shown[1].summary, QStringLiteral("db-02 offline"));
}

void TestShellNotifications::serviceGoneMeansFailure()
{
    registerService();
    DesktopNotifier notifier(client());
    QSignalSpy delivered(&notifier, &DesktopNotifier::delivered);
    QSignalSpy failed(&notifier, &DesktopNotifier::failed);
    notifier.notify(QStringLiteral("one"), QStringLiteral("body"));
    // Waiting here makes sure the first message got through before the service goes away.
    QTRY_COMPARE(delivered.size(), 1);

    cleanup(); // the desktop's service quits
    notifier.notify(QStringLiteral("two"), QStringLiteral("body"));
    QTRY_COMPARE(failed.size(), 1);
    // Still 1, so "two" did not reach the service.
    QCOMPARE(m_service.shown.size(), 1);
}

void TestShellNotifications::noBusMeansDenied()
{
    // No connection was opened under this name, so Qt hands back one that is not connected.
    DesktopNotifier notifier{QDBusConnection(QStringLiteral("no-such-connection"))};
    std::optional<bool> granted;
    notifier.checkPermission([&](bool g) { granted = g; });
    QTRY_VERIFY(granted.has_value());
    QCOMPARE(*granted, false);
    QSignalSpy failed(&notifier, &DesktopNotifier::failed);
    notifier.notify(QStringLiteral("t"), QStringLiteral("b"));
    // Compared without waiting: with no bus the failure has to be signalled before notify()
    // returns, and the spy has to exist before the call.
    QCOMPARE(failed.size(), 1);
}

QTEST_GUILESS_MAIN(TestShellNotifications)
#include "tst_shellnotifications.moc"
