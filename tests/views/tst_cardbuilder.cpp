// What a fleet card shows for one server, decided by the card builder from real live states:
// every lens against every link state, with and without data, and the bottom line's choices.

#include "../insights/InsightsTestData.h"
#include "insights/Health.h"
#include "views/CardBuilder.h"

#include <QTest>

using namespace testdata;
using ph::insights::Lens;
using ph::views::CardContent;
using ph::views::cardContent;

namespace {

// Each case makes a live server from the shared test data, sets its link state by hand and
// compares the fields of the CardContent that cardContent() returns for the fixed time kNow.
// withState() overrides the state after the data is filled in, which makes combinations such as
// offline with data possible. The table test crosses lens, link state and data with no insights.
// The other two tests vary what it leaves alone: the insight list and the saved address.
LiveServer withState(ConnectionState state, bool withData)
{
    LiveServer live = withData ? healthy() : LiveServer::create(savedServer());
    live.state = state;
    return live;
}

} // namespace

// Qt Test calls the private slots itself. A slot whose name ends in _data runs first and fills the
// table for its namesake, which then runs once per row.
class TestCardBuilder : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void matrix_data()
    {
        // Lens and link state travel as plain ints, and matrix() turns them back into enum values.
        QTest::addColumn<int>("lens");
        QTest::addColumn<int>("state");
        QTest::addColumn<bool>("withData");
        // The lens colours as the palette names them; a card not online draws in critical.
        const QStringList colours{QStringLiteral("#36d1ff"), QStringLiteral("#36d1ff"), QStringLiteral("#ff6ab0"),
                                  QStringLiteral("#22e39a"), QStringLiteral("#7aa7ff"), QStringLiteral("#ffb224")};
        QTest::addColumn<QString>("lensColour");
        const QList<std::pair<ConnectionState, const char *>> states{{ConnectionState::Online, "online"},
                                                                     {ConnectionState::Connecting, "connecting"},
                                                                     {ConnectionState::Offline, "offline"},
                                                                     {ConnectionState::Unauthorized, "revoked"}};
        // This gives 6 × 4 × 2 = 48 rows. The same index picks the lens key, the colour here and
        // the emphasis row in matrix(), so a new or moved lens means changing the loop bound and
        // both tables together. The key goes to a %s, so it must end in a null character.
        for (int lens = 0; lens < 6; ++lens)
            for (const auto &[state, stateName] : states)
                for (bool data : {true, false})
                    QTest::addRow("%s/%s/%s", ph::insights::termsOf<ph::insights::Lens>()[size_t(lens)].key.data(),
                                  stateName, data ? "data" : "no data")
                        << lens << int(state) << data << colours[lens];
    }
    void matrix()
    {
        QFETCH(int, lens);
        QFETCH(int, state);
        QFETCH(bool, withData);
        QFETCH(QString, lensColour);
        const auto linkState = ConnectionState(state);
        const bool online = linkState == ConnectionState::Online;
        // The empty insight list means that status and bottom line come from the server alone.
        const CardContent c = cardContent(withState(linkState, withData), {}, ph::views::lensAt(lens), kNow);

        QCOMPARE(c.online, online);
        QCOMPARE(c.hasMetrics, withData);
        // Missing data counts as pending only while the link is connecting. An offline or revoked
        // server without data still expects "ok".
        QCOMPARE(c.status, !withData && linkState == ConnectionState::Connecting ? QStringLiteral("pending")
                                                                                 : QStringLiteral("ok"));
        // For lens 2 this expects #ff6ab0 online and #ff5468 in any other state. name() gives
        // lower-case #rrggbb, so the expected strings must be lower case and alpha is not
        // compared.
        QCOMPARE(c.sparkColor.name(), online ? lensColour : QStringLiteral("#ff5468"));

        // A server that is not online but has data shows its state label in the critical colour.
        if (!online && withData) {
            // Connecting with older data also reads "Offline"; revoked is the one state with a
            // word of its own.
            QCOMPARE(c.bigValue, linkState == ConnectionState::Unauthorized ? QStringLiteral("Revoked")
                                                                            : QStringLiteral("Offline"));
            QVERIFY(c.bigCritical);
        } else if (!withData) {
            // This branch takes in the online state too: without data the link state changes the
            // caption but not the dash, and even a revoked link is not critical.
            QCOMPARE(c.bigValue, QStringLiteral("—"));
            QCOMPARE(c.caption, linkState == ConnectionState::Connecting ? QStringLiteral("connecting…")
                                                                         : QStringLiteral("no data yet"));
            QVERIFY(!c.bigCritical);
        } else {
            // Online with data is what remains. The values 100 and 10% follow from the figures in
            // healthy(), so changing that helper changes them too.
            QVERIFY(!c.bigCritical);
            if (Lens(lens) == Lens::Health)
                QCOMPARE(c.bigValue, QStringLiteral("100"));
            else if (Lens(lens) == Lens::Cpu)
                QCOMPARE(c.bigValue, QStringLiteral("10%"));
            // The security lens waits for a security report, which this server has not sent.
            if (Lens(lens) == Lens::Security)
                QCOMPARE(c.caption, QStringLiteral("checking…"));
            else
                QVERIFY(!c.bigValue.isEmpty() && c.bigValue != QStringLiteral("—"));
        }

        // Ring emphasis follows the lens whatever the link does.
        const double emphasis[6][3] = {{1, 1, 1},     {1, 0.2, 0.2},      {0.2, 1, 0.2},
                                       {0.2, 0.2, 1}, {0.28, 0.28, 0.28}, {0.28, 0.28, 0.28}};
        // Columns are cpu, memory and disk. Lens 1 expects 1, 0.2, 0.2, so the cpu ring stands
        // out, while lenses 4 and 5 dim all three to 0.28.
        QCOMPARE(c.cpuAlpha, emphasis[lens][0]);
        QCOMPARE(c.memAlpha, emphasis[lens][1]);
        QCOMPARE(c.diskAlpha, emphasis[lens][2]);

        // Without insights the bottom line is the uptime once the host is known.
        QVERIFY(c.bottomSeverity.isEmpty());
        // Just the ending is compared, which leaves the uptime figure open. It holds for offline
        // servers with data as well. QVERIFY2 prints the actual text on failure.
        QVERIFY2(withData ? c.bottomText.endsWith(QStringLiteral(" · all good"))
                          : c.bottomText == QStringLiteral("Waiting for the agent…"),
                 qPrintable(c.bottomText));
    }

    void bottomLineShowsTheFirstInsight()
    {
        InsightList list{{QStringLiteral("a:disk"), QStringLiteral("a"), Severity::Crit, QStringLiteral("storage"),
                          QStringLiteral("Disk full"), QStringLiteral("t"), QString(), std::nullopt},
                         {QStringLiteral("a:mem"), QStringLiteral("a"), Severity::Warn, QStringLiteral("processes"),
                          QStringLiteral("Memory"), QStringLiteral("t"), QString(), std::nullopt}};
        // The crit entry stands first, so its title, colour and severity are the ones expected on
        // the card.
        const CardContent c = cardContent(healthy(), list, Lens::Cpu, kNow);
        QCOMPARE(c.status, QStringLiteral("crit"));
        QCOMPARE(c.bottomSeverity, QStringLiteral("crit"));
        QCOMPARE(c.bottomText, QStringLiteral("Disk full"));
        QCOMPARE(c.bottomColor.name(), QStringLiteral("#ff5468"));
        // A crit status glows critical at 0.9 on every lens.
        QCOMPARE(c.glowColor.name(), QStringLiteral("#ff5468"));
        QCOMPARE(c.glowOpacity, 0.9);
        // Removing the crit entry moves the memory warning to the front, and the same server now
        // expects amber and the weaker 0.7 glow.
        list.erase(list.begin());
        const CardContent w = cardContent(healthy(), list, Lens::Health, kNow);
        QCOMPARE(w.bottomColor.name(), QStringLiteral("#ffb224"));
        QCOMPARE(w.glowOpacity, 0.7);
    }

    void tooltipMarksALinkInTheClear_data()
    {
        QTest::addColumn<QString>("address");
        // An empty tooltip means that the card has nothing to point out about the link.
        QTest::addColumn<QString>("tooltip");
        const QString clear = QStringLiteral("Not encrypted");
        QTest::newRow("ws on a LAN") << QStringLiteral("ws://192.168.1.20:7655") << clear;
        QTest::newRow("ws by name") << QStringLiteral("ws://web-1.example.net:7655") << clear;
        QTest::newRow("wss on a LAN") << QStringLiteral("wss://192.168.1.20:7655") << QString();
        QTest::newRow("ws on loopback") << QStringLiteral("ws://127.0.0.1:7655") << QString();
        QTest::newRow("ws on a tailnet") << QStringLiteral("ws://100.101.102.103:7655") << QString();
        // The + binds tighter than <<, so the whole address is joined before it enters the row.
        // The host is the one from the first row, yet a relay address expects no tooltip.
        QTest::newRow("relay") << QStringLiteral("relay+ws://192.168.1.20/") + QString(43, QLatin1Char('A'))
                               << QString();
    }
    void tooltipMarksALinkInTheClear()
    {
        QFETCH(QString, address);
        QFETCH(QString, tooltip);
        SavedServer server = savedServer();
        server.address = address;
        // Both states expect the same text, because the tooltip depends on the saved address and
        // not on whether the link is up.
        for (const ConnectionState state : {ConnectionState::Online, ConnectionState::Offline}) {
            LiveServer live = LiveServer::create(server);
            live.state = state;
            QCOMPARE(cardContent(live, {}, Lens::Health, kNow).tooltip, tooltip);
        }
    }
};

// The class carries Q_OBJECT inside a .cpp file, so the moc output has to be included below it, or
// its meta-object code is not built.
QTEST_MAIN(TestCardBuilder)
#include "tst_cardbuilder.moc"
