// The system tab's panel rules: threshold validation, the viewer sentence, pause state, the SSH
// target and who may revoke a device.

#include "AgentLive.h"

#include "TestStrings.h"
#include "views/server/AgentSettings.h"

#include <QTest>

using namespace ph;
using namespace ph::views;
using ph::test::agentLive;
using ph::test::with;

class AgentSettingsTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void thresholds_data()
    {
        // Both lists hold five fields in the same order: CPU percent, minutes, memory percent,
        // disk warning, disk critical. An empty error means that the field is accepted.
        QTest::addColumn<QStringList>("entered");
        QTest::addColumn<QStringList>("errors");
        const QString none;
        QTest::newRow("agent's values") << QStringList{S("90"), S("5"), S("90"), S("80"), S("90")} << QStringList{none, none, none, none, none};
        QTest::newRow("below the lowest") << QStringList{S("49"), S("5"), S("90"), S("80"), S("90")} << QStringList{S("50–100 %"), none, none, none, none};
        // Only whole numbers count, so 75.5 gets the range error although it lies between 50 and
        // 100.
        QTest::newRow("a fraction") << QStringList{S("75.5"), S("5"), S("90"), S("80"), S("90")} << QStringList{S("50–100 %"), none, none, none, none};
        QTest::newRow("empty") << QStringList{S(""), S("5"), S("90"), S("80"), S("90")} << QStringList{S("50–100 %"), none, none, none, none};
        QTest::newRow("spaces around are fine") << QStringList{S(" 60 "), S("5"), S("90"), S("80"), S("90")} << QStringList{none, none, none, none, none};
        QTest::newRow("words") << QStringList{S("90"), S("five"), S("90"), S("80"), S("90")} << QStringList{none, S("1–60 min"), none, none, none};
        QTest::newRow("memory at 100") << QStringList{S("90"), S("5"), S("100"), S("80"), S("90")} << QStringList{none, none, S("50–99 %"), none, none};
        // Critical must be strictly above the warning, and the error goes to the critical field
        // even if the warning was the one raised.
        QTest::newRow("warning equals critical") << QStringList{S("90"), S("5"), S("90"), S("90"), S("90")} << QStringList{none, none, none, none, S("Above the warning")};
        QTest::newRow("warning above critical") << QStringList{S("90"), S("5"), S("90"), S("95"), S("90")} << QStringList{none, none, none, none, S("Above the warning")};
        // 99 is outside the warning's own range, so there is no valid warning to compare 60 with.
        // Just the range error is shown, not a second one about the order.
        QTest::newRow("broken warning hides the order") << QStringList{S("90"), S("5"), S("90"), S("99"), S("60")} << QStringList{none, none, none, S("50–98 %"), none};
        // This number doesn't fit in 32 bits. It has to end as an ordinary range error, not wrap
        // round to some accepted value.
        QTest::newRow("huge number") << QStringList{S("90"), S("5"), S("90"), S("80"), S("99999999999")} << QStringList{none, none, none, none, S("51–99 %")};
    }
    void thresholds()
    {
        QFETCH(QStringList, entered);
        QFETCH(QStringList, errors);
        ThresholdTexts texts;
        for (size_t i = 0; i < 5; ++i)
            texts[i] = entered[qsizetype(i)];
        const ThresholdCheck c = checkThresholds(texts);
        for (size_t i = 0; i < 5; ++i)
            QCOMPARE(c.errors[i], errors[qsizetype(i)]);
        // Worked out from the expected errors, not from the result, so the next check really ties
        // the two together: values exist exactly when no field has an error.
        const bool clean = std::all_of(errors.begin(), errors.end(), [](const QString &e) { return e.isEmpty(); });
        QCOMPARE(c.values.has_value(), clean);
        // Accepted values must turn back into the text that was typed, less the outer spaces: " 60
        // " comes back as "60". Only the CPU field is compared.
        if (clean)
            QCOMPARE(thresholdTexts(*c.values)[0], entered[0].trimmed());
    }

    void viewerSentence()
    {
        // Five different numbers, so a swapped pair of fields would show up in the sentence.
        QCOMPARE(viewerThresholdSentence({90, 5, 85, 80, 92}),
                 QStringLiteral("CPU above 90% for 5 min · memory above 85% · disk warning at 80%, critical at 92%. "
                                "This device has view-only access, so it can't change them or pause alerts."));
    }

    void pausedUntil()
    {
        fleet::LiveServer live = agentLive(QStringLiteral("a"));
        // No alerts message has arrived yet, which must read as not paused.
        QVERIFY(!alertsPausedUntil(live, 5000));
        protocol::AlertsMessage alerts;
        alerts.thresholds = {90, 5, 90, 80, 90};
        alerts.pausedUntil = 10000;
        live = with(live, alerts);
        // The pause end is 10000: at 5000 it is still ahead and is returned, while at exactly
        // 10000 the pause is already over.
        QCOMPARE(alertsPausedUntil(live, 5000), std::optional<int64_t>(10000));
        QVERIFY(!alertsPausedUntil(live, 10000)); // a time already past means not paused
    }

    void ssh_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QStringList>("publicAddresses"); // from the network report
        QTest::addColumn<QString>("target");
        QTest::newRow("direct wss") << "wss://10.0.0.5:7655" << QStringList{} << "10.0.0.5";
        QTest::newRow("direct ws, name") << "ws://db.example.com:7655" << QStringList{} << "db.example.com";
        // A relay address names the relay and not the server, so the target falls back to the host
        // name that agentLive reports, web-1.
        QTest::newRow("relay without public ipv4") << "relay+wss://relay.example/abc" << QStringList{} << "web-1";
        QTest::newRow("relay with public ipv4") << "relay+wss://relay.example/abc" << QStringList{S("203.0.113.9")} << "203.0.113.9";
    }
    void ssh()
    {
        QFETCH(QString, address);
        QFETCH(QStringList, publicAddresses);
        QFETCH(QString, target);
        fleet::LiveServer live = agentLive(QStringLiteral("a"), address);
        // With an empty list no network message is applied at all, so those rows cover a server
        // that has not reported its network yet.
        if (!publicAddresses.isEmpty()) {
            protocol::NetworkMessage n;
            protocol::PublicAddress p;
            p.ip = publicAddresses.first().toStdString();
            n.publicAddresses = std::vector<protocol::PublicAddress>{p};
            live = with(live, n);
        }
        QCOMPARE(sshTarget(live), target);
    }

    void revoke()
    {
        // Two different ids of equal length, so the refusal for this device can come only from the
        // ids being the same.
        const std::string me(43, 'M');
        const std::string other(43, 'O');
        fleet::LiveServer admin = agentLive(QStringLiteral("a"));
        QVERIFY(canRevoke(admin, other, me));
        QVERIFY(!canRevoke(admin, me, me)); // never this device, whatever its role
        // The same server and the same pair of ids as the accepted case; losing the link is enough
        // to refuse.
        QVERIFY(!canRevoke(fleet::withLinkState(admin, fleet::ConnectionState::Offline), other, me));
        // This server is online and still has the "devices" capability, so the refusal comes from
        // the viewer role.
        fleet::LiveServer viewer = agentLive(QStringLiteral("a"), QStringLiteral("ws://h:1"), "1.4.0", {"devices"},
                                             std::string("viewer"));
        QVERIFY(!canRevoke(viewer, other, me));
    }
};

// These rules need no window system, so a core application without a GUI is enough.
QTEST_GUILESS_MAIN(AgentSettingsTest)
#include "tst_agentsettings.moc"
