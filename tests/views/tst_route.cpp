// Route fragments, start arguments and pairing/invite links.

#include "TestStrings.h"
#include "views/Route.h"

#include <QTest>

using namespace ph::views;

// Checks the route and link parsers against tables of literal fragments. Each slot ending in _data
// fills a table, and Qt Test runs the slot of the same name once per row, which reads its columns
// back by name with QFETCH. parse and startArgument go one way, from text to result, while
// writeAndReadBack holds the writer and the reader to the same literal. A failed QCOMPARE or
// QVERIFY leaves the slot at once, so later checks can build on earlier ones.
class TestRoute : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void parse_data()
    {
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<bool>("server");
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("tab");
        // In rows that name no server this column is a filler: parse() compares it just for server
        // routes.
        QTest::addColumn<QString>("shownTab");

        QTest::newRow("fleet root") << "#/" << false << "" << "" << "";
        QTest::newRow("empty") << "" << false << "" << "" << "";
        QTest::newRow("anything else") << "#/whatever" << false << "" << "" << "";
        QTest::newRow("server and tab")
            << "#/s/ab12cd34ef56/metrics" << true << "ab12cd34ef56" << "metrics" << "metrics";
        QTest::newRow("no tab opens overview")
            << "#/s/ab12cd34ef56" << true << "ab12cd34ef56" << "" << "overview";
        QTest::newRow("trailing slash") << "#/s/ab12/" << true << "ab12" << "" << "overview";
        QTest::newRow("unknown tab kept, overview shown")
            << "#/s/ab12/bogus" << true << "ab12" << "bogus" << "overview";
        // The capital M ends the match before it begins, so the tab comes back empty instead of
        // being kept like "bogus" above.
        QTest::newRow("tab is lower-case letters only")
            << "#/s/ab12/Metrics" << true << "ab12" << "" << "overview";
        QTest::newRow("anything may follow the tab")
            << "#/s/ab12/logs?q=x&y" << true << "ab12" << "logs" << "logs";
        QTest::newRow("tab followed by more path")
            << "#/s/ab12/network/extra" << true << "ab12" << "network" << "network";
        // The id must be cut out before it is decoded. Decoded first, "a%2Fb%20c" would turn into
        // "a/b c", and its slash would split it into id "a" and a tab starting with "b".
        QTest::newRow("id decoded") << "#/s/a%2Fb%20c/logs" << true << "a/b c" << "logs" << "logs";
        QTest::newRow("no id") << "#/s/" << false << "" << "" << "";
        QTest::newRow("no hash") << "/s/ab12/logs" << false << "" << "" << "";
    }
    void parse()
    {
        QFETCH(QString, fragment);
        QFETCH(bool, server);
        QFETCH(QString, id);
        QFETCH(QString, tab);
        QFETCH(QString, shownTab);
        const Route r = parseRoute(fragment);
        QCOMPARE(r.isServer(), server);
        QCOMPARE(r.id, id);
        QCOMPARE(r.tab, tab);
        if (server)
            QCOMPARE(r.shownTab(), shownTab);
    }

    void writeAndReadBack_data()
    {
        QTest::addColumn<QString>("id");
        QTest::addColumn<QString>("tab");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("plain") << "ab12cd34ef56" << "metrics" << "#/s/ab12cd34ef56/metrics";
        // Not a plain round trip: an empty tab goes in, but the writer spells out "overview", so
        // that is what reading it back yields.
        QTest::newRow("no tab") << "ab12" << "" << "#/s/ab12/overview";
        QTest::newRow("encoded like a URI component")
            << "a/b c-_.!~*'()" << "logs" << "#/s/a%2Fb%20c-_.!~*'()/logs";
    }
    void writeAndReadBack()
    {
        QFETCH(QString, id);
        QFETCH(QString, tab);
        QFETCH(QString, fragment);
        const Route r = Route::server(id, tab);
        QCOMPARE(routeFragment(r), fragment);
        // Reads the expected literal, which the line above has just shown to equal the writer's
        // output.
        const Route back = parseRoute(fragment);
        QCOMPARE(back.id, id);
        QCOMPARE(back.shownTab(), tab.isEmpty() ? QStringLiteral("overview") : tab);
        QCOMPARE(routeFragment(Route::fleet()), QStringLiteral("#/"));
    }

    void startArgument_data()
    {
        QTest::addColumn<QString>("argument");
        QTest::addColumn<QString>("fragment");
        QTest::newRow("fragment") << "#/s/ab/logs" << "#/s/ab/logs";
        // Everything in front of the "#" is dropped; the query after it stays part of the
        // fragment.
        QTest::newRow("full address") << "https://x.example/app#/invite?d=abc" << "#/invite?d=abc";
        // A leading slash is enough to be taken as a path and gets the "#" put in front; the bare
        // word below has neither and gives an empty fragment.
        QTest::newRow("path only") << "/s/ab/logs" << "#/s/ab/logs";
        QTest::newRow("nothing") << "" << "";
        QTest::newRow("plain word") << "metrics" << "";
    }
    void startArgument()
    {
        QFETCH(QString, argument);
        QFETCH(QString, fragment);
        QCOMPARE(fragmentOf(argument), fragment);
    }

    void links_data()
    {
        QTest::addColumn<QString>("fragment");
        QTest::addColumn<int>("kind");
        QTest::addColumn<bool>("consumed");
        QTest::addColumn<QString>("invite");   // "<none>" when absent
        QTest::addColumn<QStringList>("pairing"); // address, code, group; empty when none

        const QString none = QStringLiteral("<none>");
        using K = LinkRequest::Kind;
        QTest::newRow("server route is no link")
            << S("#/s/ab/logs") << int(K::None) << false << none << QStringList{};
        QTest::newRow("invite") << S("#/invite?d=eyJ4IjoxfQ") << int(K::Invite) << true
                                << S("eyJ4IjoxfQ") << QStringList{};
        QTest::newRow("invite without d opens nothing")
            << S("#/invite?x=1") << int(K::Invite) << true << none << QStringList{};
        QTest::newRow("invite with empty d") << S("#/invite?d=") << int(K::Invite) << true << S("")
                                             << QStringList{};
        QTest::newRow("pairing")
            << S("#/pair?address=100.64.0.12%3A7655&code=a-b-c-d-e-f&group=Prod")
            << int(K::Pairing) << true << none
            << QStringList{S("100.64.0.12:7655"), S("a-b-c-d-e-f"), S("Prod")};
        // Plus signs turn into spaces before the percent codes are decoded, so the "%2B" in the
        // address survives as a real plus. "++one+two++" becomes "  one two  " and is trimmed to
        // "one two", with the inner space kept.
        QTest::newRow("pairing: trimmed, plus is a space, group optional")
            << S("#/pair?address=+relay%2Bwss%3A%2F%2Fr.example%2Fk+&code=++one+two++")
            << int(K::Pairing) << true << none
            << QStringList{S("relay+wss://r.example/k"), S("one two"), S("")};
        QTest::newRow("pairing without code opens nothing")
            << S("#/pair?address=h") << int(K::Pairing) << true << none << QStringList{};
        // "%20" is not empty as written; it becomes so after decoding and trimming.
        QTest::newRow("pairing with blank address opens nothing")
            << S("#/pair?address=%20&code=x") << int(K::Pairing) << true << none << QStringList{};
    }
    void links()
    {
        QFETCH(QString, fragment);
        QFETCH(int, kind);
        QFETCH(bool, consumed);
        QFETCH(QString, invite);
        QFETCH(QStringList, pairing);
        const LinkRequest r = parseLinkFragment(fragment);
        QCOMPARE(int(r.kind), kind);
        QCOMPARE(r.consumed, consumed);
        QCOMPARE(r.inviteData.value_or(QStringLiteral("<none>")), invite);
        // An empty list means that no pairing is expected. A row that expects one must give all
        // three entries, as they are read by position below.
        if (pairing.isEmpty()) {
            QVERIFY(!r.pairing);
        } else {
            // Returns from the slot when there is no pairing, which keeps the dereferences below
            // valid.
            QVERIFY(r.pairing);
            QCOMPARE(r.pairing->address, pairing[0]);
            QCOMPARE(r.pairing->code, pairing[1]);
            QCOMPARE(r.pairing->group, pairing[2]);
        }
    }
};

QTEST_GUILESS_MAIN(TestRoute)
#include "tst_route.moc"
