// The search palette: the root's command list (order, groups, keywords, what is present where),
// filtering by label, hint, keywords and group, the log-search entry, keys, and that running an
// entry closes the palette before acting.

#include "views/ConsoleRoot.h"
#include "views/PaletteCommands.h"
#include "views/PaletteModel.h"

#include <QAbstractItemModelTester>
#include <QTest>

using namespace ph::views;
using A = PaletteCommand::Action;

namespace {

// Checks the search palette from the command list up to the root that acts on it. paletteCommands
// turns a set of inputs into an ordered list, PaletteModel filters that list by the query and
// tracks the active entry, and runners passed in from outside carry out the choice. The order of
// calls matters: commands are set first, then the query, then an entry is run. The list tests
// check exact labels and positions, so adding or moving a command changes the indexes expected
// here. The last test goes through ConsoleRoot and checks the effects on its state.
PaletteInputs twoServers()
{
    PaletteInputs in;
    // Both servers share a group and differ in name and address, so a query can single out one of
    // them; the first has two addresses to show how keywords are joined.
    in.servers = {{QStringLiteral("aaaaaaaaaaaa"),
                   QStringLiteral("web-1"),
                   QStringLiteral("Production"),
                   {QStringLiteral("10.0.0.5"), QStringLiteral("fd00::5")}},
                  {QStringLiteral("bbbbbbbbbbbb"),
                   QStringLiteral("db-1"),
                   QStringLiteral("Production"),
                   {QStringLiteral("10.0.0.9")}}};
    // The insight points to db-1 by id and by name, and names the tab it should open.
    in.insights = {{QStringLiteral("Disk almost full"), QStringLiteral("bbbbbbbbbbbb"), QStringLiteral("db-1"),
                    QStringLiteral("storage")}};
    return in;
}

// Only neighbours with the same group are merged. A group that is split up would appear twice, so
// comparing the result also proves that each group stays in one piece.
QStringList groupsOf(const std::vector<PaletteCommand> &list)
{
    QStringList out;
    for (const auto &c : list)
        if (out.isEmpty() || out.constLast() != c.group)
            out.append(c.group);
    return out;
}

} // namespace

class TestPalette : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void commandListInOrder()
    {
        PaletteInputs fleetView = twoServers();
        fleetView.shellMode = true;
        const auto fleet = paletteCommands(fleetView);
        QCOMPARE(groupsOf(fleet), (QStringList{QStringLiteral("Servers"), QStringLiteral("Needs you"),
                                               QStringLiteral("Lens"), QStringLiteral("Actions")}));
        // The addresses become the keywords, joined by a space; this is what lets a search for an
        // address find the server.
        QCOMPARE(fleet.front().keywords, QStringLiteral("10.0.0.5 fd00::5"));
        QCOMPARE(fleet.front().hint, QStringLiteral("Production"));
        // Rows 0 and 1 are the servers, so the single insight is at 2 and the six lenses follow at
        // 3 to 8.
        QCOMPARE(fleet[2].label, QStringLiteral("Disk almost full"));
        QCOMPARE(fleet[2].hint, QStringLiteral("db-1"));
        QCOMPARE(fleet[2].tab, QStringLiteral("storage"));
        QCOMPARE(fleet[3].label, QStringLiteral("Health lens"));
        QCOMPARE(fleet[3].hint, QStringLiteral("1"));
        QCOMPARE(fleet[8].label, QStringLiteral("Security lens"));
        QStringList actions;
        for (const auto &c : fleet)
            if (c.group == QLatin1String("Actions"))
                actions.append(c.label);
        // No server can invite: no invite entry. Notifications are off: the entry turns them on.
        QCOMPARE(actions, (QStringList{QStringLiteral("Add server"), QStringLiteral("Check for updates"),
                                       QStringLiteral("Turn on desktop notifications")}));

        PaletteInputs serverView = twoServers();
        serverView.serverView = true;
        serverView.currentServerName = QStringLiteral("web-1");
        serverView.canInvite = true;
        serverView.shellMode = true;
        serverView.notificationsOn = true;
        const auto server = paletteCommands(serverView);
        // In the server view a group named after the current server takes the place of the lenses,
        // and it comes before the insights.
        QCOMPARE(groupsOf(server), (QStringList{QStringLiteral("Servers"), QStringLiteral("web-1"),
                                                QStringLiteral("Needs you"), QStringLiteral("Actions")}));
        QCOMPARE(server[2].label, QStringLiteral("Overview"));
        // The tabs fill rows 2 to 13, twelve in all, from Overview to System.
        QCOMPARE(server[13].label, QStringLiteral("System"));
        QCOMPARE(server[13].action, A::GoToTab);
        actions.clear();
        for (const auto &c : server)
            if (c.group == QLatin1String("Actions"))
                actions.append(c.label);
        QCOMPARE(actions,
                 (QStringList{QStringLiteral("Add server"), QStringLiteral("Invite a device…"),
                              QStringLiteral("Check for updates"), QStringLiteral("Turn off desktop notifications"),
                              QStringLiteral("Back to fleet")}));
        QCOMPARE(server.back().hint, QStringLiteral("esc"));

        // Page mode has no notification switch.
        PaletteInputs page = twoServers();
        // These inputs leave shellMode at its default, unlike the two lists above, and that alone
        // removes the switch.
        for (const auto &c : paletteCommands(page))
            QVERIFY(c.action != A::ToggleNotifications);
    }

    void filtering_data()
    {
        QTest::addColumn<bool>("serverView");
        QTest::addColumn<bool>("logs");
        QTest::addColumn<QString>("query");
        QTest::addColumn<QStringList>("labels");
        const QString searchFor = QStringLiteral("Search logs for “%1”");
        // The spaces around the address must be dropped before matching, or nothing would be
        // found.
        QTest::newRow("an address finds its server")
            << false << false << QStringLiteral(" 10.0.0.9 ") << QStringList{QStringLiteral("db-1")};
        // Matching ignores case, and the hits keep the order of the command list.
        QTest::newRow("lens in the fleet view")
            << false << false << QStringLiteral("LENS")
            << QStringList{QStringLiteral("Health lens"),  QStringLiteral("CPU lens"),
                           QStringLiteral("Memory lens"),  QStringLiteral("Disk lens"),
                           QStringLiteral("Network lens"), QStringLiteral("Security lens")};
        // The server view has no lens commands, so the same word finds nothing there.
        QTest::newRow("lens in the server view") << true << false << QStringLiteral("lens") << QStringList{};
        QTest::newRow("the hint matches: insights of db-1")
            << false << false << QStringLiteral("db-1")
            << QStringList{QStringLiteral("db-1"), QStringLiteral("Disk almost full")};
        QTest::newRow("the group matches")
            << false << false << QStringLiteral("needs you") << QStringList{QStringLiteral("Disk almost full")};
        // The label contains notifications but not notify, so this hit can come only from the
        // keywords.
        QTest::newRow("keywords of an action") << false << false << QStringLiteral("notify")
                                               << QStringList{QStringLiteral("Turn on desktop notifications")};
        // No command matches, yet the offer remains as the only entry. Its label carries the query
        // without the outer spaces.
        QTest::newRow("logs offer even without a match") << true << true << QStringLiteral("  oom killer ")
                                                         << QStringList{searchFor.arg(QStringLiteral("oom killer"))};
        // The label list is left empty because the test compares the count instead when the query
        // is blank.
        QTest::newRow("no offer with an empty query") << true << true << QStringLiteral("   ") << QStringList{};
    }
    void filtering()
    {
        QFETCH(bool, serverView);
        QFETCH(bool, logs);
        QFETCH(QString, query);
        QFETCH(QStringList, labels);
        PaletteInputs in = twoServers();
        in.serverView = serverView;
        in.currentServerName = QStringLiteral("web-1");
        in.shellMode = true;
        PaletteModel palette;
        QAbstractItemModelTester tester(palette.entries(), QAbstractItemModelTester::FailureReportingMode::QtTest);
        palette.setCommands(paletteCommands(in),
                            logs ? std::optional(PaletteModel::LogOffer{QStringLiteral("web-1")}) : std::nullopt);
        palette.setQuery(query);
        // A blank query shows the full command list, and equal counts prove that the log search
        // was not added to it.
        if (query.trimmed().isEmpty())
            QCOMPARE(palette.count(), int(paletteCommands(in).size()));
        else
            QCOMPARE(palette.labels(), labels);
    }

    void keysAndRunning()
    {
        PaletteModel palette;
        QStringList calls;
        // The three runners close the palette, run a command and search the logs. All write to one
        // list, so the order of the calls can be checked too.
        palette.setRunners([&] { calls << QStringLiteral("close"); },
                           [&](const PaletteCommand &c) { calls << c.label; },
                           [&](const QString &q) { calls << QStringLiteral("logs:") + q; });
        PaletteInputs in = twoServers();
        palette.setCommands(paletteCommands(in), PaletteModel::LogOffer{QStringLiteral("web-1")});
        palette.setQuery(QStringLiteral("1"));
        // "web-1", "db-1", "Disk almost full" (hint "db-1"), "Health lens" (hint "1"), the log search
        QCOMPARE(palette.count(), 5);
        QCOMPARE(palette.active(), 0);
        // Going up from the first entry stays there instead of wrapping round to the last.
        palette.up();
        QCOMPARE(palette.active(), 0);
        // Six steps over five entries: one more than needed to reach the end and then another, to
        // show that the index is held at 4.
        for (int i = 0; i < 6; ++i)
            palette.down();
        QCOMPARE(palette.active(), 4); // stops at the last
        palette.runActive();
        // The last entry is the log search, so its runner gets the query text and the command
        // runner is not called. The close comes first.
        QCOMPARE(calls, (QStringList{QStringLiteral("close"), QStringLiteral("logs:1")}));
        // Typing resets the active entry.
        palette.setQuery(QStringLiteral("db"));
        // The index stood at 4 before; keeping it would leave the selection on an unrelated entry
        // or beyond the shorter list.
        QCOMPARE(palette.active(), 0);
        calls.clear();
        palette.runActive();
        QCOMPARE(calls, (QStringList{QStringLiteral("close"), QStringLiteral("db-1")}));
        // Nothing matches and no offer: "No results", Enter does nothing.
        palette.setCommands(paletteCommands(in), std::nullopt);
        palette.setQuery(QStringLiteral("zzz"));
        QCOMPARE(palette.count(), 0);
        // -1 stands for no active entry, which runActive must check before it reads the list.
        QCOMPARE(palette.active(), -1);
        calls.clear();
        // Not even the close runner is called, so the palette stays open on an empty result.
        palette.runActive();
        QVERIFY(calls.isEmpty());
    }

    void headingsRepeatWhenGroupsInterleave()
    {
        PaletteModel palette;
        std::vector<PaletteCommand> list{
            {QStringLiteral("Servers"), QStringLiteral("a"), {}, {}, A::AddServer, {}, {}, -1},
            {QStringLiteral("Actions"), QStringLiteral("b"), {}, {}, A::AddServer, {}, {}, -1},
            {QStringLiteral("Servers"), QStringLiteral("c"), {}, {}, A::AddServer, {}, {}, -1},
            {QStringLiteral("Servers"), QStringLiteral("d"), {}, {}, A::AddServer, {}, {}, -1}};
        palette.setCommands(list, std::nullopt);
        // The cast gives access to the reading of values by role name; it is valid only as long as
        // the entries object really is a RowsModel.
        const auto *rows = static_cast<const RowsModel *>(palette.entries());
        QStringList headings;
        for (int i = 0; i < rows->count(); ++i)
            headings << rows->value(i, "heading").toString();
        // A heading appears where the group differs from the row before. Servers returns at c
        // because Actions came between, and d follows c in the same group, so its heading is
        // empty.
        QCOMPARE(headings, (QStringList{QStringLiteral("Servers"), QStringLiteral("Actions"), QStringLiteral("Servers"),
                                        QString()}));
    }

    // The root runs what the palette hands it: the notification switch is reachable only here.
    void rootRunsCommands()
    {
        ConsoleRoot::Options o;
        // Without shell mode the notification command would not be in the list and the queries
        // below would find nothing.
        o.shellMode = true;
        ConsoleRoot root(o, nullptr);
        root.setServerIds({QStringLiteral("aaaaaaaaaaaa")});
        root.start();
        root.openDialog(QStringLiteral("search"));
        QCOMPARE(root.dialogModel(), root.palette());
        root.palette()->setQuery(QStringLiteral("notifications"));
        QCOMPARE(root.palette()->labels(), QStringList{QStringLiteral("Turn on desktop notifications")});
        root.palette()->runActive();
        QVERIFY(root.notificationsOn());
        // Running the entry has closed the dialog, which shows as an empty name.
        QCOMPARE(root.dialog(), QString());
        root.openDialog(QStringLiteral("search"));
        // Opening the palette again starts with an empty query and a fresh command list, so the
        // label now offers the opposite switch.
        QCOMPARE(root.palette()->query(), QString());
        root.palette()->setQuery(QStringLiteral("notifications"));
        QCOMPARE(root.palette()->labels(), QStringList{QStringLiteral("Turn off desktop notifications")});
        root.palette()->runActive();
        QVERIFY(!root.notificationsOn());

        root.openDialog(QStringLiteral("search"));
        root.palette()->setQuery(QStringLiteral("memory lens"));
        root.palette()->runActive();
        // Lenses count from 0 in the order of the list: health 0, CPU 1, memory 2.
        QCOMPARE(root.lens(), 2);
        root.openDialog(QStringLiteral("search"));
        root.palette()->setQuery(QStringLiteral("add server"));
        root.palette()->runActive();
        // This depends on closing before acting: if the palette closed afterwards, it would take
        // away the add dialog that the command had just opened.
        QCOMPARE(root.dialog(), QStringLiteral("add"));
    }
};

// Supplies main with the application object and runs the slots. The moc file is included below
// because the class with Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TestPalette)
#include "tst_palette.moc"
