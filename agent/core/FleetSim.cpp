/*
 * Builds and drives a fleet of simulated agents in one process. start() loads one model per group,
 * splits the agent count by share, and gives each agent a source, a key and either a relay
 * connector or a port on the shared DirectServer. A single timer then calls tickAll(), which
 * advances a tenth of the agents at a time. Host seeds and keys derive from the fleet seed and the
 * agent's running index, so the same options give the same fleet again.
 */
#include "FleetSim.h"

#include "security/Crypto.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <algorithm>
#include <cmath>

namespace ph::agent {

std::vector<FleetGroup> defaultScenarioMix()
{
    auto g = [](const char *name, const char *scenario, const char *prefix, double share, bool pair = false) {
        FleetGroup f;
        f.name = QString::fromLatin1(name);
        f.scenario = QString::fromLatin1(scenario);
        f.prefix = QString::fromLatin1(prefix);
        f.share = share;
        f.pair = pair;
        return f;
    };
    // The shares are relative weights, here adding up to 13, so Web gets 4/13 of the agents. Only
    // the Lab group opens pairing windows.
    return {g("Web", "busy-web", "web", 4),
            g("Databases", "quiet-healthy", "db", 3),
            g("Storage", "disk-filling", "store", 1),
            g("Workers", "troubled-containers", "worker", 1),
            g("Edge", "ssh-attack", "edge", 1),
            g("Backup", "raid-degraded", "backup", 1),
            g("Legacy", "failed-services", "legacy", 1),
            g("Lab", "clock-drift", "lab", 1, true)};
}

Result<std::vector<FleetGroup>> parseScenarioMix(const QByteArray &json)
{
    QJsonParseError err{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &err);
    if (err.error != QJsonParseError::NoError)
        return fail(QStringLiteral("not JSON: %1").arg(err.errorString()));
    // A document that is not an object, or has no groups array, comes out as an empty array and is
    // refused below.
    const QJsonArray groups = doc.object().value(QLatin1String("groups")).toArray();
    if (groups.isEmpty())
        return fail(QStringLiteral("a scenario mix is {\"groups\": [ ... ]} with at least one group"));
    std::vector<FleetGroup> out;
    for (qsizetype i = 0; i < groups.size(); ++i) {
        const QJsonObject o = groups.at(i).toObject();
        FleetGroup g;
        // A missing key keeps the FleetGroup default, except for the prefix, which falls back to
        // the name in lower case: "Web" gives "web".
        g.name = o.value(QLatin1String("name")).toString(g.name);
        g.scenario = o.value(QLatin1String("scenario")).toString(g.scenario);
        g.prefix = o.value(QLatin1String("prefix")).toString(g.name.toLower());
        g.share = o.value(QLatin1String("share")).toDouble(1);
        g.pair = o.value(QLatin1String("pair")).toBool(false);
        // Written as !(share > 0) so that a NaN is refused as well.
        if (g.name.isEmpty() || g.name.size() > 100 || !(g.share > 0) || !std::isfinite(g.share) || g.prefix.size() > 40)
            return fail(QStringLiteral("groups[%1]: a group has a name (1–100 characters), a share above 0 and a short prefix").arg(i));
        // Loaded only to check it, so that an unknown scenario is reported with its group's index;
        // start() loads it again.
        if (auto s = loadScenario(g.scenario); !s)
            return fail(QStringLiteral("groups[%1]: %2").arg(i).arg(s.error()));
        out.push_back(g);
    }
    return out;
}

FleetSim::FleetSim(FleetOptions options, QObject *parent) : QObject(parent), m_options(std::move(options))
{
    connect(&m_timer, &QTimer::timeout, this, &FleetSim::tickAll);
}

FleetSim::~FleetSim()
{
    m_timer.stop();
    for (FleetAgent &a : m_agents) {
        // Null for an agent that listens on a port of its own.
        if (a.relay)
            a.relay->stop();
        a.agent->closeAll(1001, QStringLiteral("fleet simulator stopping"));
    }
}

// Call it once: models are matched to groups by index, and a second call would append to both
// lists. When it fails part way, the agents made so far stay in m_agents but the timer does not
// run.
Status FleetSim::start()
{
    const auto &groups = m_options.groups;
    if (groups.empty() || m_options.count < 1)
        return fail(QStringLiteral("nothing to run"));
    // Read once so that all models start from the same moment.
    const int64_t now = m_options.clock();
    for (const FleetGroup &g : groups) {
        auto s = loadScenario(g.scenario);
        if (!s)
            return fail(s.error());
        m_models.push_back(std::make_shared<const SimModel>(s.value(), m_options.intervalMs, now));
    }
    // Split the count by share, largest remainders first, so the groups add up exactly.
    double shares = 0;
    for (const FleetGroup &g : groups)
        shares += g.share;
    std::vector<int> counts(groups.size());
    std::vector<std::pair<double, size_t>> rest;
    int assigned = 0;
    for (size_t i = 0; i < groups.size(); ++i) {
        // With the default mix and 10 agents, Web gets 3.08, Databases 2.31 and the other six
        // groups 0.77 each. Rounding down assigns 3 + 2 + 0 = 5, and the 5 left over go to the
        // largest remainders, so one of the six small groups stays empty.
        const double exact = m_options.count * groups[i].share / shares;
        counts[i] = int(exact);
        assigned += counts[i];
        rest.push_back({exact - counts[i], i});
    }
    // Groups with equal remainders may come out in either order, as std::sort is not stable.
    std::sort(rest.begin(), rest.end(), [](const auto &a, const auto &b) { return a.first > b.first; });
    for (size_t k = 0; assigned < m_options.count; ++k, ++assigned)
        ++counts[rest[k % rest.size()].second];

    m_agents.reserve(size_t(m_options.count));
    int index = 0;
    for (size_t gi = 0; gi < groups.size(); ++gi) {
        // n restarts in each group and numbers the names; index runs on across groups and feeds
        // the seeds, keys and ports.
        for (int n = 0; n < counts[gi]; ++n, ++index) {
            const FleetGroup &g = groups[gi];
            FleetAgent fa;
            fa.group = g.name;
            // Padded to two digits: web-01, web-12, and web-100 once a group outgrows them.
            fa.name = QStringLiteral("%1-%2").arg(g.prefix).arg(n + 1, 2, 10, QLatin1Char('0'));
            SimHost host;
            host.seed = hashMix(m_options.seed, uint64_t(index), 0xF1EE7);
            host.hostname = fa.name.toStdString();
            // Picks which of the model's variants this host shows; hosts of a group with the same
            // variant share its data.
            host.variant = int(host.seed % SimModel::kVariants);
            fa.source = std::make_shared<SimSource>(m_models[gi], host);
            // Keys follow from the seed, so a restarted fleet keeps its agent ids and pairings.
            const QByteArray keySeed = security::sha256(QByteArrayLiteral("pulseharbor-fleet-sim\n") +
                                                        QByteArray::number(qulonglong(m_options.seed)) + '\n' +
                                                        QByteArray::number(index));
            auto key = security::SigningKey::fromSeed(keySeed);
            if (!key)
                return fail(QStringLiteral("could not make an agent key"));
            Agent::Options ao;
            ao.key = *key;
            ao.source = fa.source;
            ao.clock = m_options.clock;
            fa.agent = std::make_unique<Agent>(std::move(ao));
            if (auto s = fa.agent->start(); !s)
                return s;
            for (const std::string &device : m_options.trustedDevices)
                if (auto s = fa.agent->trustDevice(device, "trusted device", Role::Admin); !s)
                    return s;
            if (g.pair)
                fa.agent->openPairing(Role::Admin);
            // A default-constructed QUrl is not valid, so without a relay the agents listen
            // directly.
            if (m_options.relay.isValid()) {
                fa.relay = std::make_unique<RelayConnector>(fa.agent.get(), m_options.relay);
                fa.address = fa.relay->pairingAddress();
                fa.relay->start();
            } else {
                // With a base port of 9000, the agent at index 12 listens on 9012, whatever its
                // group.
                const quint16 port = m_options.basePort ? quint16(m_options.basePort + index) : 0;
                auto listened = m_server.listenFor(fa.agent.get(), m_options.host, port);
                if (!listened)
                    return fail(listened.error());
                fa.port = listened.value();
                QString shownHost = m_options.host.toString();
                if (m_options.host.protocol() == QAbstractSocket::IPv6Protocol)
                    shownHost = QLatin1Char('[') + shownHost + QLatin1Char(']');
                fa.address = QStringLiteral("ws://%1:%2").arg(shownHost).arg(fa.port);
            }
            // The server and the relay hold plain Agent pointers. They stay valid through this
            // move because the Agent itself stays where it is on the heap.
            m_agents.push_back(std::move(fa));
        }
    }
    // An interval of 1000 ms gives a call every 100 ms. Below 10 ms the division yields 0, which
    // would fire on each pass of the event loop, hence the minimum of 1.
    m_timer.start(std::max(1, m_options.intervalMs / kSlices));
    return Ok{};
}

// One call ticks one slice, so it takes kSlices calls to reach each agent once. With 25 agents,
// slice 0 ticks 0, 10 and 20, and slice 7 ticks 7 and 17.
void FleetSim::tickAll()
{
    for (size_t i = size_t(m_slice); i < m_agents.size(); i += kSlices)
        m_agents[i].agent->tick();
    m_slice = (m_slice + 1) % kSlices;
}

int FleetSim::relayRegisteredCount() const
{
    int n = 0;
    // Agents without a relay add 0.
    for (const FleetAgent &a : m_agents)
        n += a.relay && a.relay->isRegistered();
    return n;
}

QByteArray FleetSim::codesText() const
{
    QByteArray out;
    for (const FleetAgent &a : m_agents) {
        QJsonObject o{{QStringLiteral("address"), a.address},
                      {QStringLiteral("agentKey"), QString::fromStdString(a.agent->agentKey())},
                      {QStringLiteral("name"), a.name},
                      {QStringLiteral("group"), a.group}};
        // The code and expiry appear only while the agent reports a pairing window.
        if (const auto w = a.agent->pairingWindow()) {
            o.insert(QStringLiteral("code"), w->code);
            o.insert(QStringLiteral("expires"), double(w->expires));
        }
        out += QJsonDocument(o).toJson(QJsonDocument::Compact) + '\n';
    }
    return out;
}

} // namespace ph::agent
