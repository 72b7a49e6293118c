// The paired-devices panel on the real test bed: two profiles paired with one agent, one revokes
// the other through the panel, and the other's link is closed with 1008 and its server marked.

#include "../fleet/AgentBed.h"

#include "fleet/Fleet.h"
#include "security/IdentityProvider.h"
#include "views/server/PairedDevicesPanel.h"

#include <QTemporaryDir>
#include <QTest>

using namespace ph;
using namespace ph::fleet;
using namespace ph::views;

namespace {

// One console: its profile, identity, saved list and fleet.
struct Console {
    QTemporaryDir profile;
    DeviceStore store{profile.path()};
    std::shared_ptr<const security::DeviceIdentity> me;
    std::unique_ptr<Fleet> fleet;

    bool open()
    {
        auto opened = security::IdentityProvider(profile.path()).obtain();
        if (!opened)
            return false;
        me = opened.value();
        Fleet::Options o;
        o.identity = [this]() -> IdentityResult { return me; };
        fleet = std::make_unique<Fleet>(store, o);
        return true;
    }
    LiveServer live(const QString &id) const { return fleet->get(id).value(); }
};

} // namespace

class PairedDevicesTest : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void revokeCutsTheOtherDeviceOff()
    {
        testbed::Agent agent;
        QVERIFY(agent.start());
        Console a;
        Console b;
        QVERIFY(a.open() && b.open());
        const auto savedA = testbed::pair(agent, a.me);
        const auto savedB = testbed::pair(agent, b.me);
        QVERIFY(savedA && savedB);
        QVERIFY(a.fleet->add(*savedA));
        QVERIFY(b.fleet->add(*savedB));
        QVERIFY(a.fleet->connectAll() && b.fleet->connectAll());
        const QString id = savedA->id;
        QTRY_VERIFY_WITH_TIMEOUT(b.live(id).state == ConnectionState::Online, 20000);
        QTRY_VERIFY_WITH_TIMEOUT(a.live(id).access && a.live(id).access->devices
                                     && a.live(id).access->devices->size() == 2, 20000);

        PairedDevicesPanel panel(a.fleet.get(), id, a.me->publicKey(), systemClock());
        QCOMPARE(PairedDevicesPanel::bodyText(a.live(id)), QString());
        auto rows = panel.rows(a.live(id));
        QCOMPARE(rows.size(), size_t(2));
        const auto rowOf = [&](const std::string &key) {
            return *std::find_if(rows.begin(), rows.end(), [&](const PairedDeviceRow &r) { return r.key == key; });
        };
        QVERIFY(rowOf(a.me->publicKey()).isThisDevice);
        QCOMPARE(rowOf(a.me->publicKey()).control, PairedDeviceRow::Control::None);
        QCOMPARE(rowOf(b.me->publicKey()).control, PairedDeviceRow::Control::Revoke);
        QCOMPARE(rowOf(b.me->publicKey()).roleBadge, QStringLiteral("Full access"));

        // "Cancel" closes the confirmation without sending anything.
        panel.openConfirm(b.me->publicKey());
        rows = panel.rows(a.live(id));
        QCOMPARE(rowOf(b.me->publicKey()).control, PairedDeviceRow::Control::Confirm);
        panel.cancel(b.me->publicKey());
        rows = panel.rows(a.live(id));
        QCOMPARE(rowOf(b.me->publicKey()).control, PairedDeviceRow::Control::Revoke);

        panel.openConfirm(b.me->publicKey());
        panel.revoke(b.me->publicKey());
        rows = panel.rows(a.live(id));
        QCOMPARE(rowOf(b.me->publicKey()).control, PairedDeviceRow::Control::Revoking);

        // The other profile is cut off at once, for good, with the revoked text.
        QTRY_COMPARE_WITH_TIMEOUT(b.live(id).state, ConnectionState::Unauthorized, 20000);
        QCOMPARE(b.live(id).detail, std::optional<QString>(QStringLiteral("This device was revoked on the server.")));
        // And the list here loses the row.
        QTRY_COMPARE_WITH_TIMEOUT(a.live(id).access->devices->size(), size_t(1), 20000);
        rows = panel.rows(a.live(id));
        QCOMPARE(rows.size(), size_t(1));
        QVERIFY(rows[0].isThisDevice);
    }
};

QTEST_MAIN(PairedDevicesTest)
#include "tst_paireddevices.moc"
