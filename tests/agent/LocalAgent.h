#pragma once
// A simulated agent in this process behind a real direct server on a free loopback port.

#include "TestDevice.h"

#include "agent/core/Agent.h"
#include "agent/core/DirectServer.h"
#include "agent/core/Scenario.h"
#include "agent/core/SimSource.h"

#include <QDateTime>
#include <QTimer>

namespace ph::test {

using namespace ph::agent;

// A simulated agent in this process, listening on a free loopback port.
struct LocalAgent {
    explicit LocalAgent(const QString &scenario = QStringLiteral("quiet-healthy"), QString devicesPath = {})
    {
        auto s = loadScenario(scenario);
        QVERIFY2(s.ok(), qPrintable(s.error()));
        model = std::make_shared<const SimModel>(s.value(), 200, QDateTime::currentMSecsSinceEpoch());
        source = std::make_shared<SimSource>(model, SimHost{7, "local-01", 7});
        Agent::Options o;
        o.key = *security::SigningKey::generate();
        o.source = source;
        o.devicesPath = std::move(devicesPath);
        agent = std::make_unique<Agent>(std::move(o));
        QVERIFY(agent->start().ok());
        auto port = server.listenFor(agent.get(), QHostAddress::LocalHost, 0);
        QVERIFY(port.ok());
        address = QStringLiteral("ws://127.0.0.1:%1").arg(port.value());
        QObject::connect(&ticker, &QTimer::timeout, agent.get(), &Agent::tick);
        ticker.start(200);
    }
    // Pairs a new device with `role` over HTTP and connects it.
    std::unique_ptr<TestDevice> pairedDevice(Role role, const QString &name = QStringLiteral("Test device"))
    {
        auto identity = test::makeIdentity(name);
        const PairingWindow w = agent->openPairing(role);
        auto paired = test::pairWith(address, w.code, identity);
        if (!paired.ok())
            qWarning() << "pairing failed:" << paired.error();
        auto d = std::make_unique<TestDevice>(identity);
        d->connectDirect(address, agent->agentKey());
        return d;
    }
    std::shared_ptr<const SimModel> model;
    std::shared_ptr<SimSource> source;
    std::unique_ptr<Agent> agent;
    DirectServer server;
    QString address;
    QTimer ticker;
};

} // namespace ph::test
