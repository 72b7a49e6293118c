// The peer watch plan and server addresses: who probes whom, at which address, and a server's
// own addresses by reachability.

#include "fleet/PeerPlan.h"
#include "protocol/AgentMessage.h"

#include <QTest>

using namespace ph;
using namespace ph::fleet;
using namespace ph::protocol;

namespace {

// A 43-character agent key that sorts by `tag`.
QString keyFor(const QString &tag)
{
    // The padding is cut back to 43, so tag "A" gives "A" and 42 'x'. Tags with different first
    // characters therefore sort their keys in tag order.
    return (tag + QString(43, u'x')).left(43);
}
QString keyFor(const char *tag)
{
    return keyFor(QString::fromLatin1(tag));
}

QStringList tags(std::initializer_list<const char *> list)
{
    QStringList out;
    for (const char *t : list)
        out.append(QString::fromLatin1(t));
    return out;
}

template <class T> AgentMessage wrap(T m)
{
    AgentMessage a;
    a.value = std::move(m);
    return a;
}

// One fleet member as a test describes it. The two constructors let a braced list start with
// either a plain literal or a QString, so loops over characters and fixed rows can both call
// `server({...})`.
struct PeerCase {
    PeerCase(const char *t, QString a, bool c = false) : tag(QString::fromLatin1(t)), address(std::move(a)), capable(c) {}
    PeerCase(QString t, QString a, bool c = false) : tag(std::move(t)), address(std::move(a)), capable(c) {}
    QString tag;
    QString address;
    bool capable = false;
};

// Builds a live server from a saved one. Without `capable` it gets no ready message at all, so it
// stands for a server that can be watched but has not announced that it can watch others.
LiveServer server(const PeerCase &peer)
{
    const QString key = keyFor(peer.tag);
    // The id is the first 12 characters of the key. With a one-letter tag it therefore begins with
    // that letter, which is what `targetIds` reads back.
    LiveServer live = LiveServer::create(SavedServer{key.left(12), QStringLiteral("srv-") + peer.tag,
                                                     peer.address, key, QStringLiteral("Servers"), 1});
    if (peer.capable) {
        ReadyMessage ready;
        ready.host.hostname = peer.tag.toStdString();
        ready.host.capabilities = std::vector<std::string>{"latency", "peers"};
        live = applyMessage(live, wrap(ready), 1);
    }
    return live;
}

QString relay(const char *tag)
{
    return QStringLiteral("relay+wss://relay.example.net/") + keyFor(tag);
}

// Gives a server a network report. `ifaces` pairs an interface name with its addresses, which go
// in as written, with or without a prefix length such as "/24".
LiveServer withNetwork(LiveServer live, std::vector<std::pair<std::string, std::vector<std::string>>> ifaces,
                       std::vector<std::string> publicIps = {})
{
    NetworkMessage m;
    for (auto &[name, addrs] : ifaces) {
        NetInterface i;
        i.name = name;
        i.addrs = addrs;
        m.interfaces.push_back(i);
    }
    // With no public addresses the optional list stays unset instead of being set to an empty
    // list.
    if (!publicIps.empty()) {
        m.publicAddresses.emplace();
        for (auto &ip : publicIps) {
            PublicAddress p;
            p.ip = ip;
            m.publicAddresses->push_back(p);
        }
    }
    return applyMessage(live, wrap(m), 1);
}

// `watcher` reports a peer result for `target` at host:port.
LiveServer withPeerResult(LiveServer watcher, const LiveServer &target, std::string host,
                          std::optional<int64_t> port = std::nullopt)
{
    LatencyMessage m;
    LatencyTarget t;
    t.name = "peer";
    t.host = std::move(host);
    t.kind = "peer";
    // The result names its target by agent key, so it belongs to that server whatever host and
    // port it was measured at. `target.server` must be set.
    t.peer = target.server->agentKey.toStdString();
    t.port = port;
    t.ts = 1;
    m.targets.push_back(t);
    // The report holds this one target only. A test that needs results for two servers has to put
    // both in one message, as `fallbackToReportedResult` does.
    return applyMessage(watcher, wrap(m), 1);
}

// Shortens each target to the first letter of its id and keeps the order, so a comparison checks
// both who is on the list and in which sequence.
QStringList targetIds(const std::vector<PeerTarget> &list)
{
    QStringList out;
    for (const auto &t : list)
        out.append(QString::fromStdString(t.id).left(1));
    return out;
}

QString describe(const std::vector<ServerAddress> &list)
{
    QStringList out;
    for (const auto &a : list) {
        const char *scope = a.scope == AddressScope::Public ? "public" : a.scope == AddressScope::Tailnet ? "tailnet" : "private";
        out.append(QStringLiteral("%1/v%2/%3/%4").arg(a.ip).arg(a.v).arg(QLatin1String(scope), a.iface));
    }
    return out.join(u' ');
}

} // namespace

// Lets the optional scope travel through the QTest data table, which stores its cells as QVariant.
// The macro has to stand outside every namespace.
Q_DECLARE_METATYPE(std::optional<ph::fleet::AddressScope>)

class TestPeerPlan : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void classify_data();
    void classify();
    void addresses();
    void watchersOfThree();
    void oneCapableAmongFive();
    void capOfEight();
    void directAddresses_data();
    void directAddresses();
    void relayAddresses();
    void fallbackToReportedResult();
    void sendableTargets();
    void probersAndInputs();
};

void TestPeerPlan::classify_data()
{
    QTest::addColumn<QString>("ip");
    QTest::addColumn<std::optional<AddressScope>>("scope");
    // An empty optional means the address has no scope, so it is of no use for reaching the server
    // from elsewhere.
    const std::optional<AddressScope> none;
    // The address doubles as the row name, so a failing row says which address was classified
    // wrongly.
    auto row = [](const char *ip, std::optional<AddressScope> s) {
        QTest::newRow(ip) << QString::fromLatin1(ip) << s;
    };
    row("127.0.0.1", none);
    row("169.254.1.1", none);
    row("0.0.0.0", none);
    row("100.64.0.1", AddressScope::Tailnet);
    row("100.127.255.255", AddressScope::Tailnet);
    row("100.63.0.1", AddressScope::Public);
    row("100.128.0.1", AddressScope::Public);
    row("10.1.2.3", AddressScope::Private);
    row("192.168.1.1", AddressScope::Private);
    row("172.16.0.1", AddressScope::Private);
    row("172.31.255.1", AddressScope::Private);
    row("172.32.0.1", AddressScope::Public);
    row("172.15.0.1", AddressScope::Public);
    row("8.8.8.8", AddressScope::Public);
    row("::1", none);
    row("fe80::1", none);
    // Link-local is fe80::/10, which reaches up to febf, so a test for the text "fe80" alone would
    // miss this one. The capitals check that case does not matter.
    row("FEB0::1", none);
    // This tailnet prefix lies inside the private range fc00::/7. It has to be recognised before
    // that range, or both rows would come out as private like fd00::1 below.
    row("fd7a:115c:a1e0::53", AddressScope::Tailnet);
    row("FD7A:115C:A1E0:ab12::1", AddressScope::Tailnet);
    row("fd00::1", AddressScope::Private);
    row("fc00::1", AddressScope::Private);
    row("2001:db8::1", AddressScope::Public);
    row("3fff::1", AddressScope::Public);
    row("ff02::1", none);
    row("::", none);
}

void TestPeerPlan::classify()
{
    QFETCH(QString, ip);
    QFETCH(std::optional<AddressScope>, scope);
    QCOMPARE(classifyAddress(ip, ip.contains(u':') ? 6 : 4), scope);
}

void TestPeerPlan::addresses()
{
    // A server that has sent no network report has no known addresses; its saved relay address
    // does not count as one.
    QVERIFY(serverAddresses(server({"a", relay("a")})).empty());

    const LiveServer live = withNetwork(
        server({"a", relay("a")}),
        {{"lo", {"127.0.0.1/8", "::1/128"}},
         {"eth0", {"10.0.0.5/24", "2001:db8::5/64", "203.0.113.9/32", "fe80::1/64"}},
         {"docker0", {"172.17.0.1/16"}},
         {"veth12ab", {"8.8.4.4"}},
         {"br-5f2", {"1.1.1.1"}},
         {"tailscale0", {"100.101.102.103/32", "fd7a:115c:a1e0::1/128"}},
         {"eth1", {"10.0.0.5/24", "192.168.1.2"}}},
        {"198.51.100.7", "203.0.113.9", "198.51.100.7", "2001:db8::99"});
    QCOMPARE(describe(serverAddresses(live)),
             QStringLiteral("198.51.100.7/v4/public/ 203.0.113.9/v4/public/eth0 "
                            "2001:db8::99/v6/public/ 2001:db8::5/v6/public/eth0 "
                            "100.101.102.103/v4/tailnet/tailscale0 fd7a:115c:a1e0::1/v6/tailnet/tailscale0 "
                            "10.0.0.5/v4/private/eth0 192.168.1.2/v4/private/eth1"));
}

void TestPeerPlan::watchersOfThree()
{
    // Given out of order: the ring is by agent key, not by position in the fleet.
    const std::vector<LiveServer> fleet{server({"C", relay("C"), true}), server({"A", relay("A"), true}),
                                        server({"B", relay("B"), true})};
    const auto watchers = peerWatchers(fleet);
    // The watchers of a server are the two that follow it in the ring, nearest first. For B that
    // is C, and then A, because the ring wraps round after the last key.
    QCOMPARE(watchers.at(keyFor("A")), (QStringList{keyFor("B"), keyFor("C")}));
    QCOMPARE(watchers.at(keyFor("B")), (QStringList{keyFor("C"), keyFor("A")}));
    QCOMPARE(watchers.at(keyFor("C")), (QStringList{keyFor("A"), keyFor("B")}));
}

void TestPeerPlan::oneCapableAmongFive()
{
    std::vector<LiveServer> fleet;
    // Only C is capable, so it is the one server that can appear as a watcher.
    for (const char *tag : {"A", "B", "C", "D", "E"})
        fleet.push_back(server({tag, QStringLiteral("ws://h%1.example.com:7655").arg(QString::fromLatin1(tag).toLower()),
                                qstrcmp(tag, "C") == 0}));
    const auto watchers = peerWatchers(fleet);
    // No server watches itself, so C is left without a watcher. It still has an entry, or `at`
    // would throw.
    QVERIFY(watchers.at(keyFor("C")).isEmpty());
    for (const char *tag : {"A", "B", "D", "E"})
        QCOMPARE(watchers.at(keyFor(tag)), QStringList{keyFor("C")});

    const auto plan = peerPlan(fleet);
    QCOMPARE(plan.size(), std::size_t(1)); // lists only for capable servers
    // The plan turns the watcher map round: `peerWatchers` lists who watches a server, while
    // `peerPlan` lists what a watcher has to probe.
    QCOMPARE(targetIds(plan.at(keyFor("C"))), tags({"A", "B", "D", "E"}));
    QCOMPARE(plan.at(keyFor("C")).front().host, std::string("ha.example.com"));
    QCOMPARE(plan.at(keyFor("C")).front().port, std::optional<int64_t>(7655));
    QCOMPARE(plan.at(keyFor("C")).front().name, std::string("srv-A"));
}

void TestPeerPlan::capOfEight()
{
    std::vector<LiveServer> fleet;
    const QString digits = QStringLiteral("0123456789");
    // Only "4" is capable, so the nine other servers all fall to it, one more than its list may
    // hold.
    for (QChar c : digits)
        fleet.push_back(server({QString(c), QStringLiteral("ws://10.0.0.%1:7655").arg(c), c == u'4'}));
    const auto plan = peerPlan(fleet);
    // The nine others in agent-key order (ring order from the start), less the last.
    QCOMPARE(targetIds(plan.at(keyFor("4"))), tags({"0", "1", "2", "3", "5", "6", "7", "8"}));
}

void TestPeerPlan::directAddresses_data()
{
    QTest::addColumn<QString>("address");
    QTest::addColumn<QString>("host"); // empty: no address
    QTest::addColumn<int>("port");
    // An empty host marks a row where no address is expected. Its port is a filler that the test
    // does not compare.
    auto row = [](const char *name, const QString &address, const char *host, int port) {
        QTest::newRow(name) << address << QString::fromLatin1(host) << port;
    };
    row("private IPv4", QStringLiteral("ws://10.0.0.7:7655"), "10.0.0.7", 7655);
    row("host name", QStringLiteral("wss://db-1.example.com:443"), "db-1.example.com", 443);
    // The final dot of a fully qualified name is accepted and handed on as part of the host.
    row("final dot", QStringLiteral("ws://db-1.example.com.:7655"), "db-1.example.com.", 7655);
    // The brackets belong to the URL form only, so the host comes out without them.
    row("IPv6 literal", QStringLiteral("ws://[2001:db8::7]:9000"), "2001:db8::7", 9000);
    row("localhost", QStringLiteral("ws://localhost:7655"), "", 0);
    row("loopback v4", QStringLiteral("ws://127.0.0.2:7655"), "", 0);
    row("loopback v6", QStringLiteral("ws://[::1]:7655"), "", 0);
    row("label starting with -", QStringLiteral("ws://-bad.example:7655"), "", 0);
    // The label is 64 characters long, one past the DNS limit of 63.
    row("label over 63", QStringLiteral("ws://%1.example:7655").arg(QString(64, u'a')), "", 0);
    row("underscore", QStringLiteral("ws://my_host:7655"), "", 0);
}

void TestPeerPlan::directAddresses()
{
    QFETCH(QString, address);
    QFETCH(QString, host);
    QFETCH(int, port);
    // Neither server has sent a network report, so the result can come only from the target's
    // saved address.
    const LiveServer target = server({"T", address});
    const LiveServer watcher = server({"W", relay("W"), true});
    const auto got = peerAddress(target, watcher);
    if (host.isEmpty()) {
        QVERIFY(!got);
    } else {
        QVERIFY(got);
        QCOMPARE(got->host, host);
        QCOMPARE(got->port, std::optional<int>(port));
    }
}

void TestPeerPlan::relayAddresses()
{
    // The three watchers differ only in their network report: none at all, a tailnet address, or a
    // public IPv6 address. The choice of address depends on what the watcher itself can reach.
    const LiveServer bare = server({"W", relay("W"), true});
    const LiveServer tailWatcher = withNetwork(bare, {{"tailscale0", {"100.70.0.1"}}});
    const LiveServer v6Watcher = withNetwork(bare, {{"eth0", {"2001:db8::1"}}});
    // This target offers one address of each kind, so the checks below show which kind is
    // preferred for each watcher.
    const LiveServer target = withNetwork(server({"T", relay("T")}),
                                          {{"eth0", {"10.0.0.9", "2001:db8::9"}}, {"tailscale0", {"100.70.0.9"}}},
                                          {"203.0.113.9"});

    // Both ends are on the tailnet, so that address wins over the public one. The port stays
    // empty, because a relay address does not tell on which port the server listens.
    QCOMPARE(peerAddress(target, tailWatcher), std::optional(PeerAddress{QStringLiteral("100.70.0.9"), {}}));
    // With no tailnet address of its own the watcher gets the public IPv4 address, even though its
    // own network is unknown.
    QCOMPARE(peerAddress(target, bare), std::optional(PeerAddress{QStringLiteral("203.0.113.9"), {}}));

    // Without a public IPv4 address only 2001:db8::9 is left. It is offered to a watcher that has
    // public IPv6 itself and withheld from `bare`, which reports none.
    const LiveServer v6Only = withNetwork(server({"T", relay("T")}), {{"eth0", {"10.0.0.9", "2001:db8::9"}}});
    QCOMPARE(peerAddress(v6Only, v6Watcher), std::optional(PeerAddress{QStringLiteral("2001:db8::9"), {}}));
    QVERIFY(!peerAddress(v6Only, bare));

    // Only private addresses: never probed at them.
    const LiveServer privateOnly = withNetwork(server({"T", relay("T")}), {{"eth0", {"10.0.0.9", "192.168.0.9"}}});
    QVERIFY(!peerAddress(privateOnly, tailWatcher));
}

void TestPeerPlan::fallbackToReportedResult()
{
    LiveServer a = server({"A", relay("A"), true});
    const LiveServer local = server({"L", QStringLiteral("ws://localhost:7655")});
    const LiveServer privateOnly = withNetwork(server({"P", relay("P")}), {{"eth0", {"10.0.0.9"}}});

    // Neither target has a usable address: one is saved as localhost, the other has a relay
    // address and only a private interface address. A keeps its entry in the plan, with an empty
    // list.
    auto plan = peerPlan(std::vector<LiveServer>{a, local, privateOnly});
    QVERIFY(plan.at(keyFor("A")).empty());

    a = withPeerResult(a, local, "192.168.7.7", 7655);
    // Starts from a copy of the report just applied and adds a second target to it, so that the
    // new message carries results for both L and P. The copy needs `a.latency` to be set, which
    // the line above ensures.
    a = applyMessage(a, wrap([&] {
                         LatencyMessage m = *a.latency;
                         LatencyTarget t = m.targets.front();
                         t.host = "10.0.0.9";
                         t.port.reset();
                         t.peer = privateOnly.server->agentKey.toStdString();
                         m.targets.push_back(t);
                         return m;
                     }()),
                     1);
    plan = peerPlan(std::vector<LiveServer>{a, local, privateOnly});
    const auto &list = plan.at(keyFor("A"));
    // Both targets now come from A's own report. A private address is acceptable here, although
    // the plan would not pick one from the target's interfaces.
    QCOMPARE(targetIds(list), tags({"L", "P"}));
    QCOMPARE(list[0].host, std::string("192.168.7.7"));
    QCOMPARE(list[0].port, std::optional<int64_t>(7655));
    QCOMPARE(list[1].host, std::string("10.0.0.9"));
    // A result reported without a port gives a target without a port; none is made up.
    QVERIFY(!list[1].port);
}

void TestPeerPlan::sendableTargets()
{
    // Whatever the user named a server, every target is one peers.set accepts.
    LiveServer longName = server({"N", QStringLiteral("ws://10.0.0.1:7655")});
    // Edits a copy and puts it back through `withServer`, because the live state holds its saved
    // server behind a pointer.
    SavedServer renamed = *longName.server;
    renamed.name = QString(99, u'n') + QString::fromUtf8("\xF0\x9F\x98\x80"); // 101 units, last a pair
    longName = withServer(longName, renamed);
    LiveServer unnamed = server({"U", QStringLiteral("ws://10.0.0.2:7655")});
    renamed = *unnamed.server;
    renamed.name.clear();
    unnamed = withServer(unnamed, renamed);
    LiveServer watcher = server({"W", relay("W"), true});
    // A reported result with a port no probe can use is not offered.
    const LiveServer odd = server({"O", QStringLiteral("ws://localhost:7655")});
    // Ports end at 65535, so 70000 is out of range. The saved localhost address offers nothing
    // either, so O drops out of the list instead of going in with a bad port.
    watcher = withPeerResult(watcher, odd, "10.9.9.9", 70000);

    const auto plan = peerPlan(std::vector<LiveServer>{longName, unnamed, watcher, odd});
    const auto &list = plan.at(keyFor("W"));
    QCOMPARE(targetIds(list), tags({"N", "U"}));
    // The 101 units shrink to 99 because the last character goes as a whole. Cutting after 100
    // units would keep the first half of its surrogate pair, which is not valid text.
    QCOMPARE(QString::fromStdString(list[0].name), QString(99, u'n'));
    // An empty name is replaced by the server's id.
    QCOMPARE(QString::fromStdString(list[1].name), unnamed.server->id);
    PeersSetRequest request{"p1", list};
    QVERIFY(isValidRecord(request));
}

void TestPeerPlan::probersAndInputs()
{
    const LiveServer target = server({"T", relay("T")});
    const LiveServer a = withPeerResult(server({"A", relay("A"), true}), target, "203.0.113.9");
    const LiveServer b = server({"B", relay("B"), true});
    const std::vector<LiveServer> fleet{a, b, target};
    // A has a result for T and is returned. B is just as capable but has no result, and T offers
    // no address to probe, so B is left out.
    const auto probers = peerProbers(fleet, target);
    QCOMPARE(probers.size(), std::size_t(1));
    // The result points into `fleet` instead of holding copies, so the vector must outlive it and
    // must not be changed meanwhile.
    QCOMPARE(probers.front(), &fleet[0]);

    SampleMessage sample;
    sample.sample.ts = 5;
    // Samples and link state change often and play no part in the plan, so they must not cause it
    // to be worked out again.
    QVERIFY(!peerPlanInputsChanged(a, applyMessage(a, wrap(sample), 2)));
    QVERIFY(!peerPlanInputsChanged(a, withLinkState(a, ConnectionState::Offline)));
    // The saved server put back is an equal copy, and it still counts as a change: unlike reports,
    // it is not compared by content.
    QVERIFY(peerPlanInputsChanged(a, withServer(a, *a.server)));

    // Reports are new objects every time; only what the plan reads of them counts.
    const LiveServer addressed = withNetwork(target, {{"eth0", {"10.0.0.5/24"}}});
    QVERIFY(peerPlanInputsChanged(target, addressed));
    QVERIFY(!peerPlanInputsChanged(target, withNetwork(target, {}))); // no addresses before or after
    QVERIFY(!peerPlanInputsChanged(addressed, withNetwork(addressed, {{"eth0", {"10.0.0.5/24"}}})));
    QVERIFY(peerPlanInputsChanged(addressed, withNetwork(addressed, {{"eth0", {"10.0.0.6/24"}}})));

    QVERIFY(peerPlanInputsChanged(b, withPeerResult(b, target, "203.0.113.9"))); // the first report
    LatencyMessage again = *a.latency;
    // A newer time and a different delay are what an ordinary repeat report brings. Neither
    // affects whom to probe or where, so the inputs count as unchanged.
    again.targets.front().avgMs = 12.5;
    again.targets.front().ts = 2;
    QVERIFY(!peerPlanInputsChanged(a, applyMessage(a, wrap(again), 3)));
    // Host and port are what the fallback takes from a result. A change in either counts,
    // including a port appearing where there was none.
    QVERIFY(peerPlanInputsChanged(a, withPeerResult(a, target, "203.0.113.10")));
    QVERIFY(peerPlanInputsChanged(a, withPeerResult(a, target, "203.0.113.9", 7655)));
}

// The tests need no window system, so they run on a plain QCoreApplication. The moc file is
// included below because the Q_OBJECT class is defined in this source file.
QTEST_GUILESS_MAIN(TestPeerPlan)
#include "tst_peerplan.moc"
