// The shared derivations the rules and the server-view tabs both read, at their edges.

#include "InsightsTestData.h"
#include "insights/Derivations.h"

using namespace testdata;
using namespace ph::insights;

// Registers the vector type with Qt's meta-object system so that the rows of forecast_data() can
// carry it in a QVariant. It has to stand at namespace scope, ahead of addColumn and QFETCH.
Q_DECLARE_METATYPE(std::vector<double>)

class TestDerivations : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void windowIsTheLast150()
    {
        LiveServer live = healthy();
        // The server from healthy() holds a single sample, so the window is only as long as the
        // data and isn't padded to 150.
        QCOMPARE(sampleWindow(live).size(), std::size_t(1));
        setSamples(live, 900, [](Sample &) {});
        const SampleSpan w = sampleWindow(live);
        QCOMPARE(w.size(), std::size_t(150));
        // The samples lie one second apart, so 150 of them span 149 gaps, or 149'000 ms.
        QCOMPARE(w.front().ts, kNow - 149'000);
        QCOMPARE(w.back().ts, kNow);
        QVERIFY(sampleWindow(LiveServer::create(savedServer())).empty());
    }

    void percentages()
    {
        Sample s = baseSample();
        // The total memory comes from the host, so without one the share is 0.
        QCOMPARE(memoryPercent(s, nullptr), 0.0);
        HostInfo h = baseHost();
        QCOMPARE(memoryPercent(s, &h), 25.0);
        // A total of 0 has to give 0 as well, not the outcome of a division by zero.
        h.memTotalBytes = 0;
        QCOMPARE(memoryPercent(s, &h), 0.0);

        QCOMPARE(diskPercent(MountUsage{"/", "ext4", "d", 0, 5, 0}), 0.0);
        // Without disks the lookup returns an empty optional, while the percentage falls back to a
        // plain 0.
        s.disks.clear();
        QVERIFY(!fullestDisk(s));
        QCOMPARE(fullestDiskPercent(s), 0.0);
    }

    // The expected days are (100 - last value) / daily growth: 30 / 1 for rows that end at 70, and
    // 10 / 2 = 5 for the one that ends at 90. A slope of 0 or less never reaches 100, so it gives
    // no forecast.
    void forecast_data()
    {
        QTest::addColumn<std::vector<double>>("pcts"); // one point per day, the last one now
        QTest::addColumn<double>("days");              // -1: no forecast
        QTest::newRow("1 % a day from 70 %") << std::vector<double>{64, 65, 66, 67, 68, 69, 70} << 30.0;
        // Without its three zeros this row keeps 66 to 70, five points, one fewer than the next
        // row, which does get a forecast.
        QTest::newRow("zeros are left out") << std::vector<double>{0, 0, 66, 67, 68, 69, 70, 0} << -1.0;
        QTest::newRow("six points above 0 suffice") << std::vector<double>{0, 65, 66, 67, 68, 69, 70} << 30.0;
        QTest::newRow("flat") << std::vector<double>{50, 50, 50, 50, 50, 50} << -1.0;
        QTest::newRow("shrinking") << std::vector<double>{60, 59, 58, 57, 56, 55} << -1.0;
        QTest::newRow("2 % a day from 90 %") << std::vector<double>{80, 82, 84, 86, 88, 90} << 5.0;
    }
    void forecast()
    {
        QFETCH(std::vector<double>, pcts);
        QFETCH(double, days);
        std::vector<HistoryPoint> points;
        for (std::size_t i = 0; i < pcts.size(); ++i) {
            HistoryPoint p;
            // With seven values the first lands six days back and the last at kNow. The index
            // stays below the size, so the unsigned subtraction can't wrap.
            p.ts = kNow - int64_t(pcts.size() - 1 - i) * kDay;
            p.diskPct = pcts[i];
            points.push_back(p);
        }
        const auto result = diskFullForecastDays(points);
        if (days < 0) {
            QVERIFY(!result);
        } else {
            // QVERIFY leaves the function when it fails, so the dereference below is reached only
            // with a value.
            QVERIFY(result);
            // The forecast is worked out in floating point, so it's compared within a millionth of
            // a day, less than 0.1 s.
            QVERIFY(qAbs(*result - days) < 1e-6);
        }
    }

    void forecastWithoutSpread()
    {
        std::vector<HistoryPoint> points(6);
        for (std::size_t i = 0; i < points.size(); ++i) {
            points[i].ts = kNow;
            // Six values above 0 satisfy the count, which leaves the missing spread in time as the
            // reason for no forecast.
            points[i].diskPct = double(50 + i);
        }
        QVERIFY(!diskFullForecastDays(points)); // all at one time: no line
    }

    void sensorsAndClock()
    {
        // Without a limit a sensor is hot from 85 on. With one it's hot from 10 below the limit:
        // 89.9 against 100 is just outside, 70 against 80 just inside.
        QVERIFY(!isHotSensor({"a", 84.9, std::nullopt}));
        QVERIFY(isHotSensor({"a", 85, std::nullopt}));
        QVERIFY(isHotSensor({"a", 85, 0.0}));
        QVERIFY(!isHotSensor({"a", 89.9, 100.0}));
        QVERIFY(isHotSensor({"a", 70, 80.0}));

        QCOMPARE(clockUncertaintyMs({}), 0.0);
        // The larger of the two magnitudes counts, without its sign: -3000 and 200 give 3000, not
        // a sum of 3200.
        QCOMPARE(clockUncertaintyMs({std::nullopt, false, -3000.0, 200.0, std::nullopt}), 3000.0);
        QCOMPARE(clockUncertaintyMs({std::nullopt, false, 10.0, 2500.0, std::nullopt}), 2500.0);

        // From 1000 ms on the unit is seconds. In either unit one decimal is kept below 10 and
        // none from 10 on, so 9940 gives "9.9 s" and 10'000 gives "10 s".
        const std::pair<double, const char *> texts[] = {
            {1000, "1.0 s"}, {1500, "1.5 s"}, {9940, "9.9 s"}, {10'000, "10 s"}, {123'400, "123 s"},
            {999, "999 ms"}, {10, "10 ms"}, {9.5, "9.5 ms"}, {0, "0.0 ms"}};
        for (const auto &[ms, text] : texts)
            QCOMPARE(formatClockError(ms), QString::fromUtf8(text));
    }

    void storage()
    {
        RaidArray a;
        a.state = "inactive";
        a.degraded = 2;
        // The inactive state wins over the degraded count, which is still 2 here and decides only
        // once the state is "clean".
        QCOMPARE(int(raidState(a)), int(RaidState::Inactive));
        a.state = "clean";
        QCOMPARE(int(raidState(a)), int(RaidState::Degraded));
        a.degraded = 0;
        QCOMPARE(int(raidState(a)), int(RaidState::Ok));

        // The text grows with what is known: nothing without a sync, then the percentage with one
        // decimal, then the time. 0 minutes left adds no time, and 12.6 is rounded to 13.
        QCOMPARE(raidSyncText(a), QString());
        a.sync = "resync";
        QCOMPARE(raidSyncText(a), QStringLiteral("resync 0.0%"));
        a.syncPct = 7.5;
        a.syncLeftMin = 0.0;
        QCOMPARE(raidSyncText(a), QStringLiteral("resync 7.5%"));
        a.syncPct = 50;
        a.syncLeftMin = 12.6;
        QCOMPARE(raidSyncText(a), QStringLiteral("resync 50.0% \u00b7 about 13 min left"));

        // Errors add up over the devices, 2 + 3 + 0. The second field marks a missing device; an
        // absent value doesn't count as missing, so only device "1" does.
        const BtrfsCounters c = btrfsCounters({"u", std::nullopt, {{"1", true, 2}, {"2", std::nullopt, 3}, {"3", false, 0}}});
        QCOMPARE(c.errors, int64_t(5));
        QCOMPARE(c.missing, int64_t(1));
    }

    void certificatesAndDomains()
    {
        auto cert = [](std::optional<int64_t> notAfter, std::optional<std::string> error = {}) {
            CertCheck c;
            c.host = "example.com";
            c.notAfter = notAfter;
            c.error = error;
            return c;
        };
        const std::pair<int64_t, CheckStatus> byDays[] = {
            {3, CheckStatus::Crit}, {4, CheckStatus::Warn}, {14, CheckStatus::Warn}, {15, CheckStatus::Ok}, {-2, CheckStatus::Crit}};
        for (const auto &[days, status] : byDays) {
            // The extra hour moves the expiry inside a day, so rounding down gives back the row's
            // number: -2 days plus an hour is 47 hours ago, which is still -2.
            const CertCheck c = cert(kNow + days * kDay + kHour);
            // -99 appears in no row, so an empty result fails the comparison.
            QCOMPARE(certDaysLeft(c, kNow).value_or(-99), days);
            QCOMPARE(int(certStatus(c, kNow)), int(status));
        }
        QCOMPARE(certDaysLeft(cert(kNow - kHour), kNow).value_or(-99), int64_t(-1)); // rounded down
        // An error is critical even with 90 days left, and so is a missing expiry. A domain
        // without an expiry is Ok instead.
        QCOMPARE(int(certStatus(cert(kNow + 90 * kDay, "self-signed"), kNow)), int(CheckStatus::Crit));
        QCOMPARE(int(certStatus(cert(std::nullopt), kNow)), int(CheckStatus::Crit));
        CertCheck other = cert(kNow);
        QCOMPARE(certAddress(other), QStringLiteral("example.com"));
        other.port = 8443;
        QCOMPARE(certAddress(other), QStringLiteral("example.com:8443"));

        auto domain = [](std::optional<int64_t> expires) {
            DomainCheck d;
            d.name = "example.com";
            d.expires = expires;
            return d;
        };
        QCOMPARE(int(domainStatus(domain(std::nullopt), kNow)), int(CheckStatus::Ok));
        // The domain limits hold to the millisecond: one short of 7 days is critical and exactly 7
        // days a warning. At 30 days the step from warning to Ok works the same way.
        QCOMPARE(int(domainStatus(domain(kNow + 7 * kDay - 1), kNow)), int(CheckStatus::Crit));
        QCOMPARE(int(domainStatus(domain(kNow + 7 * kDay), kNow)), int(CheckStatus::Warn));
        QCOMPARE(int(domainStatus(domain(kNow + 30 * kDay - 1), kNow)), int(CheckStatus::Warn));
        QCOMPARE(int(domainStatus(domain(kNow + 30 * kDay), kNow)), int(CheckStatus::Ok));
    }

    // A stop or colon followed by a space ends the clause, so the dot in "7.4" doesn't cut it. A
    // stop at the very end is dropped once.
    void firstClause_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("clause");
        QTest::newRow("full stop") << QStringLiteral("Debug is on. Turn it off.") << QStringLiteral("Debug is on");
        QTest::newRow("colon") << QStringLiteral("Old version: update now") << QStringLiteral("Old version");
        QTest::newRow("dots inside") << QStringLiteral("PHP 7.4 is end of life.") << QStringLiteral("PHP 7.4 is end of life");
        QTest::newRow("no stop") << QStringLiteral("Open registration") << QStringLiteral("Open registration");
        QTest::newRow("only one stop removed") << QStringLiteral("Wait..") << QStringLiteral("Wait.");
        QTest::newRow("empty") << QString() << QString();
    }
    void firstClause()
    {
        QFETCH(QString, text);
        QFETCH(QString, clause);
        // Inside the class the bare name would find this slot, which takes no arguments, so the
        // call needs its namespace.
        QCOMPARE(ph::insights::firstClause(text), clause);
    }

    void listsFromTheLiveState()
    {
        LiveServer live = healthy();
        QVERIFY(failedServices(live).empty());
        QVERIFY(lateCheckins(live).empty());
        QCOMPARE(logErrorsLastHour(live), int64_t(0));
        QVERIFY(troubledContainers(live).empty());
        QVERIFY(appNotes(live).empty());

        AppsState apps;
        AppInfo a, b;
        a.id = "a";
        // Notes are ordered by severity first, then by app and position, and infos are left out:
        // a2, b1, a1, b2.
        a.notes = std::vector<AppNote>{{"warn", "a1", {}}, {"crit", "a2", {}}, {"info", "a3", {}}};
        b.id = "b";
        b.notes = std::vector<AppNote>{{"crit", "b1", {}}, {"warn", "b2", {}}};
        a.logs = std::vector<AppLogFile>(2);
        a.logs->at(0).errors24h = 4;
        // A log without a count adds nothing, so the app's sum stays 4.
        a.logs->at(1).errors24h = std::nullopt;
        apps.list = {a, b};
        live.apps = shared(apps);
        QStringList order;
        for (const AppNoteRef &n : appNotes(live))
            order.push_back(QString::fromStdString(n.note->text));
        QCOMPARE(order, (QStringList{QStringLiteral("a2"), QStringLiteral("b1"), QStringLiteral("a1"), QStringLiteral("b2")}));
        QCOMPARE(appLogErrors(live.apps->list[0]), int64_t(4));

        AppLogFile log;
        QCOMPARE(sinceText(log, kNow), QStringLiteral("in 24 h"));
        log.sinceTs = kNow - 3 * kDay;
        QCOMPARE(sinceText(log, kNow), QStringLiteral("in the last 3 days"));
    }

    void listeningGroups()
    {
        // Entries join when port, exposure and process agree, and groups keep the order of first
        // appearance: the first two entries, the private one, the two on 9000, then caddy.
        const std::vector<ListeningPort> ports{
            {80, "0.0.0.0", "public", "nginx", std::nullopt}, {80, "::", "public", "nginx", std::nullopt},
            {80, "10.0.0.2", "private", "nginx", std::nullopt}, {9000, "0.0.0.0", "public", std::nullopt, std::nullopt},
            {9000, "::", "public", std::string(), std::nullopt}, {80, "::1", "public", "caddy", std::nullopt}};
        const auto groups = groupListening(ports);
        QCOMPARE(groups.size(), std::size_t(4));
        QCOMPARE(groups[0].binds, (std::vector<std::string>{"0.0.0.0", "::"}));
        QCOMPARE(groups[1].first.exposure, std::string("private"));
        QCOMPARE(groups[2].binds, (std::vector<std::string>{"0.0.0.0", "::"})); // no process == empty process
        QCOMPARE(groups[3].first.process.value_or(""), std::string("caddy"));
        QCOMPARE(exposedServiceProduct(27017).value_or(QString()), QStringLiteral("MongoDB"));
        QVERIFY(!exposedServiceProduct(80));
    }

    void alertPause()
    {
        LiveServer live = healthy();
        QVERIFY(!alertsPausedUntil(live, kNow));
        AlertsMessage alerts;
        // A pause that ends exactly now is already over; one more millisecond keeps it running.
        alerts.pausedUntil = kNow;
        live.alerts = shared(alerts);
        QVERIFY(!alertsPausedUntil(live, kNow));
        alerts.pausedUntil = kNow + 1;
        live.alerts = shared(alerts);
        QCOMPARE(alertsPausedUntil(live, kNow).value_or(0), kNow + 1);
    }
};

// Supplies main() with a QCoreApplication and no GUI. The moc output is included after the class
// because a Q_OBJECT class defined in a .cpp file needs its generated code in the same unit.
QTEST_GUILESS_MAIN(TestDerivations)
#include "tst_derivations.moc"
