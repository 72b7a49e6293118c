// The services tab against a real `pulseharbor-agent --source sim` on loopback: an admin device
// stops and starts a unit from the tab and both it and a viewer device see the unit's state change
// through their live links; the viewer is never offered the actions.

#include "../fleet/AgentBed.h"

#include "ManualTimers.h"
#include "fleet/Fleet.h"
#include "fleet/SavedServers.h"
#include "security/IdentityProvider.h"
#include "views/server/ServicesViewModel.h"

#include <QSignalSpy>
#include <QTest>

using namespace ph;
using namespace ph::fleet;
using namespace ph::views;

namespace {

// One device: its profile, identity, fleet, and a services tab following the fleet.
struct Device {
    Device()
    {
        auto opened = security::IdentityProvider(profile.path()).obtain();
        if (opened.ok())
            me = opened.value();
    }
    bool start(const SavedServer &server)
    {
        id = server.id;
        if (!SavedServers(store).write({server}).ok())
            return false;
        Fleet::Options o;
        o.timers = &timers;
        o.random = [] { return 0.5; };
        o.identity = [this]() -> IdentityResult { return me; };
        fleet = std::make_unique<Fleet>(store, o);
        tab.setFleet(fleet.get());
        QObject::connect(fleet.get(), &Fleet::changed, fleet.get(), [this] {
            if (auto live = fleet->get(id))
                tab.update(*live, timers.now());
        });
        return fleet->connectAll();
    }
    QString unitRole(const char *unit, const char *role) const
    {
        const RowsModel &m = *const_cast<ServicesViewModel &>(tab).units();
        return m.value(m.indexOf(QString::fromLatin1(unit)), role).toString();
    }

    QTemporaryDir profile;
    DeviceStore store{profile.path()};
    ManualTimers timers{QDateTime::currentMSecsSinceEpoch()};
    std::shared_ptr<const security::DeviceIdentity> me;
    std::unique_ptr<Fleet> fleet;
    ServicesViewModel tab;
    QString id;
};

} // namespace

class ServicesEndToEnd : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void stopAndStartThroughTheLiveLink();
};

void ServicesEndToEnd::stopAndStartThroughTheLiveLink()
{
    testbed::Agent agent;
    QVERIFY(agent.start());
    Device admin, viewer;
    const auto a = testbed::pair(agent, admin.me);
    const auto v = testbed::pair(agent, viewer.me, QStringLiteral("viewer"));
    QVERIFY(a && v);
    QVERIFY(admin.start(*a));
    QVERIFY(viewer.start(*v));

    QTRY_COMPARE_WITH_TIMEOUT(admin.unitRole("nginx.service", "stateText"), QStringLiteral("running"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(viewer.unitRole("nginx.service", "stateText"), QStringLiteral("running"), 20000);
    QCOMPARE(admin.tab.availability(), ServicesViewModel::Availability::On);
    QCOMPARE(viewer.tab.availability(), ServicesViewModel::Availability::Hidden);
    QVERIFY(!viewer.tab.isNoticeVisible());
    QCOMPARE(viewer.tab.units()
                 ->value(viewer.tab.units()->indexOf(QStringLiteral("nginx.service")), "actions")
                 .toList()
                 .size(),
             0);

    // Stop asks first, then runs until the agent's answer; the next services report shows it.
    admin.tab.act(QStringLiteral("nginx.service"), QStringLiteral("stop"));
    QCOMPARE(admin.unitRole("nginx.service", "confirmText"), QStringLiteral("Stop nginx?"));
    admin.tab.confirm(QStringLiteral("nginx.service"));
    QCOMPARE(admin.unitRole("nginx.service", "runningText"), QStringLiteral("Stopping\u2026"));
    QTRY_COMPARE_WITH_TIMEOUT(admin.unitRole("nginx.service", "stateText"), QStringLiteral("inactive"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(admin.unitRole("nginx.service", "runningText").isEmpty(), 20000);
    QVERIFY(admin.unitRole("nginx.service", "errorText").isEmpty());
    QTRY_COMPARE_WITH_TIMEOUT(viewer.unitRole("nginx.service", "stateText"), QStringLiteral("inactive"), 20000);
    QCOMPARE(admin.unitRole("nginx.service", "memoryText"), QStringLiteral("\u2014"));

    // Start acts at once.
    admin.tab.act(QStringLiteral("nginx.service"), QStringLiteral("start"));
    QCOMPARE(admin.unitRole("nginx.service", "runningText"), QStringLiteral("Starting\u2026"));
    QTRY_COMPARE_WITH_TIMEOUT(admin.unitRole("nginx.service", "stateText"), QStringLiteral("running"), 20000);
    QTRY_COMPARE_WITH_TIMEOUT(viewer.unitRole("nginx.service", "stateText"), QStringLiteral("running"), 20000);

    // Switched off on the server: the tab offers no actions and says how to turn them on.
    QTemporaryDir rules; // a failed switch must never reach the system's polkit folder
    QVERIFY(testbed::runTool("pulseharbor-agent",
                             {QStringLiteral("services"), QStringLiteral("off"), QStringLiteral("--state"),
                              agent.stateDir(), QStringLiteral("--rules-dir"), rules.path()}));
    QTRY_COMPARE_WITH_TIMEOUT(admin.tab.availability(), ServicesViewModel::Availability::Off, 20000);
    QCOMPARE(admin.tab.noticeCommand(), QStringLiteral("sudo pulseharbor-agent services on"));
    QCOMPARE(admin.tab.units()
                 ->value(admin.tab.units()->indexOf(QStringLiteral("nginx.service")), "actions")
                 .toList()
                 .size(),
             0);
    QVERIFY(testbed::runTool("pulseharbor-agent",
                             {QStringLiteral("services"), QStringLiteral("on"), QStringLiteral("--state"),
                              agent.stateDir(), QStringLiteral("--rules-dir"), rules.path()}));
    QTRY_COMPARE_WITH_TIMEOUT(admin.tab.availability(), ServicesViewModel::Availability::On, 20000);
    admin.tab.act(QStringLiteral("ssh.service"), QStringLiteral("stop")); // protected: nothing offered, nothing sent
    QVERIFY(admin.unitRole("ssh.service", "confirmText").isEmpty());
}

QTEST_MAIN(ServicesEndToEnd)
#include "tst_servicese2e.moc"
