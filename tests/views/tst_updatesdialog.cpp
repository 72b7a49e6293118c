// The updates dialog without drawing: progress texts, and the agents' rows, eligibility, checks,
// polling and refused starts over LiveServer values made by the real update rule.

#include "AgentLive.h"

#include "TestStrings.h"
#include "views/UpdatesDialogModel.h"

#include <QTest>

using namespace ph;
using namespace ph::views;
using ph::test::agentLive;
using ph::test::updateReport;
using ph::test::with;

// Drives the updates dialog's models with hand-made server values, with no window and no agent.
// Checks and starts land in vectors through injected callbacks, and the clock is a lambda, so a
// test can count requests and jump over a timeout without waiting. The steps inside a test build
// on each other: a started update, a recorded check or a moved clock carries over to the next
// step, so reordering them changes what is proved. The last test goes through the model QML reads,
// where the fleet is pulled as a snapshot and changes are announced by a stored callback.
class UpdatesDialogTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void installTexts()
    {
        // Each call folds its events into a fresh InstallProgress, so no case inherits bytes
        // counted by an earlier one.
        const auto installing = [](const std::vector<platform::UpdateEvent> &events) {
            InstallProgress p;
            for (const auto &e : events)
                p.add(e);
            return AppUpdateStatus{AppUpdateStatus::Kind::Installing, QStringLiteral("0.3.0"), {}, p.fraction(), {}}.text();
        };
        using K = platform::UpdateEvent::Kind;
        // The total travels with Started, while each Progress event carries the size of its own
        // chunk and not a running sum.
        const auto started = [](std::optional<int64_t> n) { return platform::UpdateEvent{K::Started, n, 0}; };
        const auto chunk = [](int64_t n) { return platform::UpdateEvent{K::Progress, std::nullopt, n}; };
        QCOMPARE(installing({}), QStringLiteral("Installing 0.3.0…"));
        // Without a total there is nothing to divide by, so 1000 received still gives the text
        // without a percentage.
        QCOMPARE(installing({started(std::nullopt), chunk(500), chunk(500)}), QStringLiteral("Installing 0.3.0…"));
        QCOMPARE(installing({started(1000), chunk(250)}), QStringLiteral("Installing 0.3.0 25%"));
        // Chunks are added up and the result is capped: 900 + 900 = 1800 of 1000 reads 100%, not
        // 180%. Had the chunk been taken as a running total, this would read 90%.
        QCOMPARE(installing({started(1000), chunk(900), chunk(900)}), QStringLiteral("Installing 0.3.0 100%"));
        const AppUpdateStatus available{AppUpdateStatus::Kind::Available, QStringLiteral("0.3.0"), {}, {}, {}};
        QCOMPARE(available.text(), QStringLiteral("Install 0.3.0 and restart"));
        // The detail "x" must stay out of the short text, which is the same whatever the error
        // says.
        const AppUpdateStatus failed{AppUpdateStatus::Kind::Error, {}, {}, {}, QStringLiteral("x")};
        QCOMPARE(failed.text(), QStringLiteral("Couldn't check"));
        AppUpdateSection outsideShell(nullptr);
        QVERIFY(!outsideShell.isShown());
    }

    void rows()
    {
        // Captured by reference below, so adding to it moves the section's clock.
        int64_t now = 100000;
        std::vector<QString> checks;
        std::vector<QString> starts;
        // The start callback returns a request id, "U-a" for server "a". The refusal further down
        // carries that id.
        AgentUpdatesSection section({[&](const QString &id) { checks.push_back(id); },
                                     [&](const QString &id) {
                                         starts.push_back(id);
                                         return "U-" + id.toStdString();
                                     }},
                                    [&] { return now; });

        const fleet::LiveServer a = with(agentLive(QStringLiteral("a")), updateReport("1.5.0"));
        // The same offer with a "v" in front: it must count as newer than 1.4.0, and the prefix is
        // kept in the row's text.
        const fleet::LiveServer b = with(agentLive(QStringLiteral("b")), updateReport("v1.5.0"));
        const fleet::LiveServer masked = with(agentLive(QStringLiteral("c")), updateReport("1.5.0", "masked"));
        // Has the "update" feature but the viewer role, so the role alone is what takes the button
        // away.
        const fleet::LiveServer viewer = with(agentLive(QStringLiteral("d"), QStringLiteral("ws://h:1"), "1.4.0",
                                                        {"update"}, std::string("viewer")),
                                              updateReport("1.5.0"));
        // Lists no features, which also keeps it out of the checks expected below.
        const fleet::LiveServer old = agentLive(QStringLiteral("e"), QStringLiteral("ws://h:1"), "0.9.0", {});
        // A "-dev" build of the reported version counts as up to date, although semantic
        // versioning would sort 1.4.0-dev before 1.4.0.
        const fleet::LiveServer current = with(agentLive(QStringLiteral("f"), QStringLiteral("ws://h:1"), "1.4.0-dev"),
                                               updateReport("1.4.0"));
        // Made from "a" and so keeps its id; it replaces that server in a later setFleet.
        const fleet::LiveServer offline = fleet::withLinkState(a, fleet::ConnectionState::Offline);
        section.setFleet({a, b, masked, viewer, old, current});

        // Opening checks every eligible server once; the same host information does not check again.
        QCOMPARE(checks, (std::vector<QString>{S("a"), S("b"), S("c"), S("d"), S("f")}));
        section.setFleet({a, b, masked, viewer, old, current});
        QCOMPARE(checks.size(), size_t(5));

        // Used up to the next setFleet; after that the rows are asked for again, because they are
        // rebuilt from the new list.
        const auto &r = section.rows();
        QCOMPARE(r.size(), size_t(6));
        QCOMPARE(r[0].stateText, QStringLiteral("1.4.0 → 1.5.0"));
        QVERIFY(r[0].eligible && r[1].eligible);
        // Counts "a" and "b". The masked and viewer rows have an offer too, but cannot be started
        // from here.
        QCOMPARE(section.updateAllLabel(), QStringLiteral("Update all (2)"));
        QCOMPARE(r[2].badge, QStringLiteral("Update available"));
        QVERIFY(!r[2].eligible);
        // A masked agent gets a command to show in place of the button.
        QCOMPARE(r[2].command, kAgentUpdateCommand);
        QVERIFY(r[2].note.startsWith(QStringLiteral("Updates from the app are turned off")));
        QCOMPARE(r[3].stateText, QStringLiteral("1.4.0 → 1.5.0")); // a viewer sees the offer…
        QVERIFY(!r[3].eligible);                                     // …and no button
        // No arrow, since there is no report to take a target version from.
        QCOMPARE(r[4].stateText, QStringLiteral("0.9.0"));
        QVERIFY(r[4].note.startsWith(QStringLiteral("This agent is too old")));
        QCOMPARE(r[5].stateText, QStringLiteral("1.4.0-dev"));
        QCOMPARE(r[5].badge, QStringLiteral("Up to date"));

        // One eligible server: no "Update all".
        section.setFleet({a, masked});
        QCOMPARE(section.updateAllLabel(), QString());
        section.setFleet({offline});
        QCOMPARE(section.rows()[0].stateText, QStringLiteral("Offline"));
        QVERIFY(section.rows()[0].stateMuted);

        // Update: "Updating to 1.5.0…" at once, polled every 5 s for 180 s.
        section.setFleet({a, b});
        section.start(QStringLiteral("a"));
        QCOMPARE(starts, std::vector<QString>{S("a")});
        QCOMPARE(section.rows()[0].stateText, QStringLiteral("Updating to 1.5.0…"));
        QVERIFY(section.isPolling());
        // Drops the checks made by the setFleet calls above, so that what follows is the poll's
        // own work.
        checks.clear();
        // Called directly in place of a timer tick. Just the server being updated is asked again;
        // "b" has an offer but was not started.
        section.poll();
        QCOMPARE(checks, std::vector<QString>{S("a")});

        // The agent refuses: its message under the row, and the row back to the offer.
        fleet::LiveServer refused = with(a, protocol::ErrorMessage{std::string("U-a"), "bad_request", "Not enabled here."});
        section.setFleet({refused, b});
        QCOMPARE(section.rows()[0].note, QStringLiteral("Not enabled here."));
        QCOMPARE(section.rows()[0].noteTone, AgentUpdateRow::NoteTone::Critical);
        QCOMPARE(section.rows()[0].stateText, QStringLiteral("1.4.0 → 1.5.0"));

        // Nothing changes for 180 s: back to what the agent reports, and no more polling.
        section.start(QStringLiteral("b"));
        QCOMPARE(section.rows()[1].stateText, QStringLiteral("Updating to v1.5.0…"));
        // Both starts happened at 100000, so the clock now reads 280000, exactly 180 s later. The
        // limit is inclusive: this poll already gives up.
        now += 180000;
        section.poll();
        QCOMPARE(section.rows()[1].stateText, QStringLiteral("1.4.0 → v1.5.0"));
        // "a" stopped waiting when it was refused and "b" has just timed out, so nothing is left
        // to poll for.
        QVERIFY(!section.isPolling());

        // The agent comes back with the new version: a new check, and "Up to date".
        fleet::LiveServer updated = with(agentLive(QStringLiteral("b"), QStringLiteral("ws://h:1"), "1.5.0"),
                                         updateReport("1.5.0"));
        // The polls above also recorded checks; without clearing, the comparison would not show
        // that the new version caused this one.
        checks.clear();
        // "a" is passed unchanged and is not checked again; the new version reported by "b" is
        // what triggers its check.
        section.setFleet({refused, updated});
        QCOMPARE(checks, std::vector<QString>{S("b")});
        QCOMPARE(section.rows()[1].badge, QStringLiteral("Up to date"));
    }

    void failedTryAndError()
    {
        int64_t now = 100000;
        // Empty actions: setFleet has to cope with having no callback to check these servers with.
        AgentUpdatesSection section({}, [&] { return now; });
        protocol::AgentUpdateMessage u = updateReport("1.5.0");
        // A rolled-back try at the very version still on offer. It adds a warning but leaves the
        // row eligible, so the user can try again.
        u.last = protocol::UpdateOutcome{"rolled-back", "1.4.0", std::string("1.4.0"), std::string("1.5.0"), std::nullopt, 5};
        // No latest version means the check itself failed, which the row reports as its state,
        // with the reason in the note.
        protocol::AgentUpdateMessage e = updateReport(std::nullopt);
        section.setFleet({with(agentLive(QStringLiteral("a")), u), with(agentLive(QStringLiteral("b")), e)});
        QCOMPARE(section.rows()[0].note, QStringLiteral("The last try at 1.5.0 didn't work: The update to 1.5.0 didn't finish."));
        QCOMPARE(section.rows()[0].noteTone, AgentUpdateRow::NoteTone::Warning);
        QVERIFY(section.rows()[0].eligible);
        QCOMPARE(section.rows()[1].stateText, QStringLiteral("Couldn't check"));
        QCOMPARE(section.rows()[1].note, QStringLiteral("Couldn't reach the release server."));
    }

    // What QML reads: rows with their tones, the fleet's changes followed while the dialog lives,
    // and the buttons reaching the agents. Outside the shell only the agents show.
    void dialogModel()
    {
        // Two servers with an offer, one whose check failed, and one that is current with app
        // updates disabled.
        std::vector<fleet::LiveServer> list{with(agentLive(QStringLiteral("a")), updateReport("1.5.0")),
                                            with(agentLive(QStringLiteral("b")), updateReport("1.5.0")),
                                            with(agentLive(QStringLiteral("c")), updateReport(std::nullopt)),
                                            with(agentLive(QStringLiteral("d"), QStringLiteral("ws://h:1"), "1.5.0"),
                                                 updateReport("1.5.0", "disabled"))};
        std::vector<QString> checks, starts;
        std::function<void()> fleetChanged;
        UpdatesServices services;
        // Copies the list on each call, so the model holds a snapshot and sees later edits once
        // fleetChanged() makes it ask again.
        services.fleet = [&] { return std::make_shared<const std::vector<fleet::LiveServer>>(list); };
        services.actions = {[&](const QString &id) { checks.push_back(id); },
                            [&](const QString &id) {
                                starts.push_back(id);
                                return "U-" + id.toStdString();
                            }};
        services.clock = [] { return int64_t(100000); };
        // Keeps the model's callback so the test can announce a change by hand. It must not be
        // called once the model is gone.
        services.watchFleet = [&](QObject *, std::function<void()> changed) { fleetChanged = std::move(changed); };

        UpdatesDialogModel m(services);
        QVERIFY(!m.appShown());
        QVERIFY(!m.isFleetEmpty());
        // The constructor already reads the fleet and checks it, including the failed and the
        // disabled server.
        QCOMPARE(checks.size(), size_t(4));
        QCOMPARE(m.updateAllLabel(), QStringLiteral("Update all (2)"));
        const auto *rows = qobject_cast<const RowsModel *>(m.agents());
        QVERIFY(rows);
        QCOMPARE(rows->count(), 4);
        // Looks values up by role name, as a QML delegate does, and reads the model afresh on each
        // call.
        const auto at = [&](int row, const char *role) { return rows->value(row, role); };
        QCOMPARE(at(0, "stateText").toString(), QStringLiteral("1.4.0 → 1.5.0"));
        QCOMPARE(at(0, "eligible").toBool(), true);
        QCOMPARE(at(2, "stateTone").toString(), QStringLiteral("critical"));
        QCOMPARE(at(2, "noteTone").toString(), QStringLiteral("critical"));
        QCOMPARE(at(3, "badge").toString(), QStringLiteral("Up to date"));
        QCOMPARE(at(3, "badgeTone").toString(), QStringLiteral("good"));
        // Disabled, but already current: with nothing to install there is no command to offer.
        QCOMPARE(at(3, "command").toString(), QString());

        m.update(QStringLiteral("b"));
        QCOMPARE(starts, std::vector<QString>{S("b")});
        // The row changes without fleetChanged() being called, so the model refreshes itself after
        // a start.
        QCOMPARE(at(1, "stateText").toString(), QStringLiteral("Updating to 1.5.0…"));
        QCOMPARE(m.updateAllLabel(), QString()); // only "a" is left to start

        // The server drops off the list and comes back reconnected: checked again.
        QVERIFY(fleetChanged);
        // The removal has to be announced before the server is added again; otherwise the model
        // would see the same host information and skip the check.
        list.erase(list.begin());
        fleetChanged();
        QCOMPARE(rows->count(), 3);
        checks.clear();
        // Appended at the end, so the order is now b, c, d, a and the server is found in row 3.
        list.push_back(with(agentLive(QStringLiteral("a")), updateReport("1.5.0")));
        fleetChanged();
        QCOMPARE(checks, std::vector<QString>{S("a")});
        QCOMPARE(at(3, "name").toString(), QStringLiteral("a-name"));

        list.clear();
        fleetChanged();
        QVERIFY(m.isFleetEmpty());
        QCOMPARE(m.texts().value(QStringLiteral("noServers")).toString(), QStringLiteral("No servers yet."));
    }
};

// No GUI application is created, so the test runs without a display.
QTEST_GUILESS_MAIN(UpdatesDialogTest)
#include "tst_updatesdialog.moc"
