// The fleet stage: scale limits, insets, fitting, zooming about a point, wheel and drag rules and
// the eased animation that any pan cancels.

#include "ManualAnimationDriver.h"
#include "views/StageController.h"
#include "views/StageMath.h"

#include <QSignalSpy>
#include <QTest>

#include <cmath>

using namespace ph::views;

namespace {

// Checks the pure functions for scale, insets, fitting and zooming first, then drives a
// StageController through viewport, content, wheel, button and drag input. Expected controller
// results are mostly computed with those same functions, so a mistake there shows in the early
// tests and not in the later ones. Animated tests create a ManualAnimationDriver before the stage
// and move time with step(), so they never wait for real time. Tests that start from settle() have
// the first fit already behind them.
constexpr double kEps = 1e-9;

// An absolute tolerance, fit for pixel offsets and scales here. QCOMPARE's relative comparison of
// doubles would be too strict for differences close to zero.
bool near(double a, double b) { return std::abs(a - b) < 1e-6; }

// A stage 1360 × 860 holding the 1092 × 908 content of five plus one servers, settled.
void settle(StageController &stage, ManualAnimationDriver &driver)
{
    // With both parts known the stage starts to fit. The free area is 1360 - 276 - 372 = 712 wide
    // and 860 - 76 - 46 = 738 high, so the width decides: 712 / 1092 is about 0.652, against 738 /
    // 908 at about 0.813. The 600 ms that follow are longer than the animation.
    stage.setViewport(1360, 860);
    stage.setContentSize(QSizeF(1092, 908));
    driver.step(600);
}

} // namespace

class TestStage : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void clamp_data()
    {
        QTest::addColumn<double>("in");
        QTest::addColumn<double>("out");
        QTest::newRow("low") << 0.1 << 0.3;
        QTest::newRow("inside") << 1.0 << 1.0;
        QTest::newRow("high") << 5.0 << 2.2;
        QTest::newRow("edge low") << 0.3 << 0.3;
        QTest::newRow("edge high") << 2.2 << 2.2;
        // NaN compares false with both limits, so plain clamping would let it through and it would
        // spread into all offsets. It has to fall back to 1 instead.
        QTest::newRow("nan") << std::nan("") << 1.0;
    }
    void clamp()
    {
        QFETCH(double, in);
        QFETCH(double, out);
        QCOMPARE(clampScale(in), out);
    }

    void insets_data()
    {
        QTest::addColumn<double>("width");
        QTest::addColumn<double>("left");
        QTest::addColumn<double>("right");
        QTest::newRow("wide") << 1360.0 << 276.0 << 372.0;
        // Both limits belong to the wider layout: 1240 still keeps the left panel's 276 px and 900
        // the right panel's 372 px, and one pixel less drops to the 14 px margin.
        QTest::newRow("exactly 1240") << 1240.0 << 276.0 << 372.0;
        QTest::newRow("1239") << 1239.0 << 14.0 << 372.0;
        QTest::newRow("exactly 900") << 900.0 << 14.0 << 372.0;
        QTest::newRow("narrow") << 899.0 << 14.0 << 14.0;
    }
    void insets()
    {
        QFETCH(double, width);
        QFETCH(double, left);
        QFETCH(double, right);
        // Top and bottom are the same at every width here; a second header row is passed to the
        // controller separately, through setTopInset.
        QCOMPARE(stageInsets(width), (StageInsets{left, right, 76, 46}));
    }

    void fit_data()
    {
        QTest::addColumn<QSizeF>("content");
        QTest::addColumn<QSizeF>("stage");
        QTest::addColumn<double>("scale");
        // Free area 712 by 738 in all rows. The second row would allow 712 / 312, about 2.28, and
        // is held at 1.1; the third needs 738 / 40000, about 0.018, and is raised to 0.3; in the
        // fourth the height wins, since 738 / 2000 is less than 712 / 400.
        QTest::newRow("width bound") << QSizeF(1092, 908) << QSizeF(1360, 860) << 712.0 / 1092;
        QTest::newRow("never above 110 %") << QSizeF(312, 300) << QSizeF(1360, 860) << 1.1;
        QTest::newRow("never below 30 %") << QSizeF(1092, 40000) << QSizeF(1360, 860) << 0.3;
        QTest::newRow("height bound") << QSizeF(400, 2000) << QSizeF(1360, 860) << 738.0 / 2000;
    }
    void fit()
    {
        QFETCH(QSizeF, content);
        QFETCH(QSizeF, stage);
        QFETCH(double, scale);
        const StageInsets in = stageInsets(stage.width());
        const auto t = fitTransform(content, stage, in);
        QVERIFY(t);
        QVERIFY(near(t->scale, scale));
        // Centred in the free area.
        const double freeW = stage.width() - in.left - in.right;
        const double freeH = stage.height() - in.top - in.bottom;
        // Compares the gap before the content with the gap after it. This also holds when the
        // content is too big: at scale 0.3 the third row is 12000 high in 738, so both gaps are
        // -5631.
        QVERIFY(near(t->x - in.left, freeW - (t->x - in.left) - content.width() * t->scale));
        QVERIFY(near(t->y - in.top, freeH - (t->y - in.top) - content.height() * t->scale));
    }

    void fitWithoutContentDoesNothing()
    {
        // An empty size would mean dividing by zero, so the result is an empty optional and
        // callers have to test it before use.
        QVERIFY(!fitTransform(QSizeF(0, 0), QSizeF(1360, 860), stageInsets(1360)));
    }

    void zoomKeepsThePointUnderThePointer()
    {
        const StageTransform t{100, 50, 1};
        const QPointF p(500, 400);
        const StageTransform z = zoomAbout(t, p, 2);
        QCOMPARE(z.scale, 2.0);
        // Turns the pointer into content coordinates before and after. Here that is (400, 350),
        // and at scale 2 the offset must become 500 - 800 = -300 and 400 - 700 = -300.
        const QPointF before = (p - QPointF(t.x, t.y)) / t.scale;
        const QPointF after = (p - QPointF(z.x, z.y)) / z.scale;
        QVERIFY(near(before.x(), after.x()) && near(before.y(), after.y()));
        // Clamped scale: the point stays put with the clamped factor.
        const StageTransform big = zoomAbout({0, 0, 2}, p, 10);
        QCOMPARE(big.scale, 2.2);
        // 2 times 10 is cut to 2.2, so the effective factor is 1.1 and x becomes 500 - 550 = -50.
        // Using the requested factor 10 for the offset would make the content jump.
        QVERIFY(near(big.x, 500 - 500 * 1.1));
    }

    void zoomText()
    {
        QCOMPARE(ph::views::zoomText(1.0), QStringLiteral("100%"));
        QCOMPARE(ph::views::zoomText(0.6519), QStringLiteral("65%"));
        QCOMPARE(ph::views::zoomText(2.2), QStringLiteral("220%"));
    }

    void dragThreshold()
    {
        QVERIFY(!pastDragThreshold({10, 10}, {13, 10}));
        // Exactly 4 px is not yet a drag. The distance is the straight line, so 3 px on both axes
        // already is one.
        QVERIFY(!pastDragThreshold({10, 10}, {14, 10}));
        QVERIFY(pastDragThreshold({10, 10}, {14.1, 10}));
        QVERIFY(pastDragThreshold({10, 10}, {13, 13})); // 4.24 away
    }

    void firstShowFitsAnimated()
    {
        ManualAnimationDriver driver;
        StageController stage;
        stage.setContentSize(QSizeF(1092, 908)); // no viewport yet: nothing to fit into
        // The transform stays at its start value until both a viewport and a content size are
        // known, in either order.
        QCOMPARE(stage.transform(), (StageTransform{0, 0, 1}));
        stage.setViewport(1360, 860);
        QCOMPARE(stage.insets(), stageInsets(1360));
        QVERIFY(stage.isAnimating());
        QCOMPARE(stage.zoomText(), QStringLiteral("65%")); // the read-out shows where it goes
        // Time adds up over the steps: the animation still runs after 280 ms and has ended by 580
        // ms.
        driver.step(280);
        QVERIFY(stage.isAnimating());
        // The scale moves from 1 down to the target, so halfway it must lie strictly between the
        // two.
        QVERIFY(stage.scale() < 1 && stage.scale() > 712.0 / 1092);
        driver.step(300);
        QVERIFY(!stage.isAnimating());
        QVERIFY(near(stage.scale(), 712.0 / 1092));
    }

    void insetsFollowTheWidth()
    {
        ManualAnimationDriver driver;
        StageController stage;
        settle(stage, driver);
        // Narrower than both panels: the fleet is centred in the whole width, not beside panels
        // that are no longer drawn.
        stage.setViewport(800, 600);
        driver.step(600);
        // Below 900 px both side insets are 14, which leaves 772 by 478. Now the height decides,
        // at 478 / 908 or about 0.526.
        QCOMPARE(stage.insets(), stageInsets(800));
        QCOMPARE(stage.transform(), *fitTransform(QSizeF(1092, 908), QSizeF(800, 600), stageInsets(800)));
        // A second header row pushes the top down.
        stage.setTopInset(128);
        driver.step(600);
        // The expected insets differ from the standard ones in the top alone. The free height
        // shrinks to 600 - 128 - 46 = 426.
        StageInsets two = stageInsets(800);
        two.top = 128;
        QCOMPARE(stage.transform(), *fitTransform(QSizeF(1092, 908), QSizeF(800, 600), two));
    }

    void contentChangeFitsAgain()
    {
        ManualAnimationDriver driver;
        StageController stage;
        settle(stage, driver);
        stage.setContentSize(QSizeF(1092, 908)); // same size: no fit
        // A fit for an unchanged size would throw away a pan or zoom the user has made since.
        QVERIFY(!stage.isAnimating());
        stage.setContentSize(QSizeF(1092, 1500));
        QVERIFY(stage.isAnimating());
        driver.step(600);
        QCOMPARE(stage.transform(),
                 *fitTransform(QSizeF(1092, 1500), QSizeF(1360, 860), stageInsets(1360)));
    }

    void wheelZoomsAboutThePointerWithTheModifier()
    {
        ManualAnimationDriver driver;
        StageController stage;
        settle(stage, driver);
        const StageTransform before = stage.transform();
        const QPointF pointer(600, 300);
        // One notch towards the user (scroll down) is 40 px: zoom out by exp(-0.4).
        stage.wheel(QPointF(0, -120), QPointF(), pointer, true);
        // Wheel zooming takes effect at once, so a stream of wheel events never queues behind an
        // animation.
        QVERIFY(!stage.isAnimating());
        // The factor is exp(pixels / 100). From about 0.652 the scale goes to 0.652 times 0.670,
        // about 0.437.
        const StageTransform expected = zoomAbout(before, pointer, std::exp(-0.4));
        QVERIFY(near(stage.scale(), expected.scale));
        QVERIFY(near(stage.x(), expected.x));
        QVERIFY(near(stage.y(), expected.y));
        // Trackpad pixel deltas are taken as they come.
        stage.wheel(QPointF(), QPointF(0, 30), pointer, true);
        QVERIFY(near(stage.scale(), zoomAbout(expected, pointer, std::exp(0.3)).scale));
    }

    void readOutStaysWithinLimits()
    {
        ManualAnimationDriver driver;
        StageController stage;
        settle(stage, driver);
        // Each event is 400 px, a factor of exp(4) or about 54.6, so the limit is hit at once and
        // must hold under repetition.
        for (int i = 0; i < 40; ++i)
            stage.wheel(QPointF(0, 1200), QPointF(), QPointF(100, 100), true);
        QCOMPARE(stage.zoomText(), QStringLiteral("220%"));
        // No time passes between these calls, so each one has to build on the target of the
        // animation before it. From 2.2, nine steps of 0.8 reach the lower limit; starting from
        // the scale on screen each time, the target would never get below 1.76.
        for (int i = 0; i < 40; ++i)
            stage.zoom(0.8);
        driver.step(600);
        QCOMPARE(stage.zoomText(), QStringLiteral("30%"));
        QCOMPARE(stage.scale(), 0.3);
    }

    void wheelPansWithoutTheModifier()
    {
        ManualAnimationDriver driver;
        StageController stage;
        settle(stage, driver);
        const StageTransform before = stage.transform();
        stage.wheel(QPointF(), QPointF(-10, -25), QPointF(), false); // scroll right and down
        // The delta is added to the offset as it comes, and the scale stays untouched.
        QCOMPARE(stage.transform(), (StageTransform{before.x - 10, before.y - 25, before.scale}));
    }

    void buttonsZoomAboutTheCentreAnimated()
    {
        ManualAnimationDriver driver;
        StageController stage;
        settle(stage, driver);
        const StageTransform before = stage.transform();
        stage.zoom(1.25);
        QVERIFY(stage.isAnimating());
        driver.step(600);
        // The fixed point is the middle of the whole viewport, 1360 / 2 and 860 / 2, not the
        // middle of the area between the panels.
        QCOMPARE(stage.transform(), zoomAbout(before, QPointF(680, 430), 1.25));
    }

    void smallDragIsNoPan()
    {
        ManualAnimationDriver driver;
        StageController stage;
        settle(stage, driver);
        const StageTransform before = stage.transform();
        QSignalSpy panning(&stage, &StageController::panningChanged);
        stage.press({100, 100});
        stage.move({103, 100});
        stage.release();
        QCOMPARE(stage.transform(), before);
        // A count of zero also excludes a pan that started and ended again, which the final state
        // alone would not show.
        QCOMPARE(panning.count(), 0);
    }

    void dragPansAndFollowsThePointer()
    {
        ManualAnimationDriver driver;
        StageController stage;
        settle(stage, driver);
        const StageTransform before = stage.transform();
        stage.press({100, 100});
        stage.move({110, 100});
        // 10 px is past the threshold, so panning starts with this move and not with the press.
        QVERIFY(stage.isPanning());
        stage.move({150, 80});
        // Offsets count from the press point: 150 - 100 = 50 and 80 - 100 = -20. The pixels used
        // up by the threshold are not lost.
        QCOMPARE(stage.transform(), (StageTransform{before.x + 50, before.y - 20, before.scale}));
        stage.release();
        QVERIFY(!stage.isPanning());
        stage.move({300, 300}); // released: nothing follows
        QCOMPARE(stage.transform(), (StageTransform{before.x + 50, before.y - 20, before.scale}));
    }

    void anyPanCancelsTheAnimation()
    {
        ManualAnimationDriver driver;
        StageController stage;
        settle(stage, driver);
        stage.zoom(1.25);
        driver.step(100);
        // Taken in the middle of the zoom, because the pan must continue from what is on screen
        // and not from the start or the target.
        const StageTransform mid = stage.transform();
        QVERIFY(stage.isAnimating());
        stage.wheel(QPointF(), QPointF(0, 10), QPointF(), false);
        QVERIFY(!stage.isAnimating());
        QCOMPARE(stage.transform(), (StageTransform{mid.x, mid.y + 10, mid.scale}));
        // While animating the read-out shows the target; once cancelled it has to fall back to the
        // scale actually reached.
        QCOMPARE(stage.zoomText(), ph::views::zoomText(mid.scale));
        // Steps the driver on past the original end to prove that the old animation cannot
        // overwrite the pan.
        driver.step(600);
        QCOMPARE(stage.transform(), (StageTransform{mid.x, mid.y + 10, mid.scale}));

        stage.fit();
        driver.step(100);
        stage.press({10, 10});
        stage.move({30, 10});
        QVERIFY(!stage.isAnimating());
        driver.step(600);
        // If the drag had not ended the fit, the extra 600 ms would have brought the stage exactly
        // to this transform.
        QVERIFY(stage.transform() != *fitTransform(stage.content(), stage.viewport(), stage.insets()));
    }

    void doubleClickFits()
    {
        ManualAnimationDriver driver;
        StageController stage;
        settle(stage, driver);
        // Moves the stage off its fitted place first, so that the double click has something to
        // undo.
        stage.wheel(QPointF(), QPointF(200, 200), QPointF(), false);
        stage.doubleClick();
        driver.step(600);
        QCOMPARE(stage.transform(),
                 *fitTransform(QSizeF(1092, 908), QSizeF(1360, 860), stageInsets(1360)));
    }

    void reducedMotionJumps()
    {
        // No manual driver here: with reduced motion the final transform must be there as soon as
        // the setters return.
        StageController stage;
        stage.setReducedMotion(true);
        stage.setViewport(1360, 860);
        stage.setContentSize(QSizeF(1092, 908));
        QVERIFY(!stage.isAnimating());
        QCOMPARE(stage.transform(),
                 *fitTransform(QSizeF(1092, 908), QSizeF(1360, 860), stageInsets(1360)));
    }

    void visibleRectFollowsTheTransform()
    {
        StageController stage;
        stage.setReducedMotion(true);
        stage.setViewport(1000, 500);
        stage.wheel(QPointF(), QPointF(100, 50), QPointF(), false);
        // No content was set, so the scale is still 1 and nothing was fitted. Moving the content
        // by (100, 50) shows the area that starts at (-100, -50).
        QCOMPARE(stage.visibleRect(), QRectF(-100, -50, 1000, 500));
        // Ten notches down ask for exp(-4), about 0.018, and stop at 0.3, so the visible width
        // becomes 1000 / 0.3, about 3333.
        stage.wheel(QPointF(0, -120 * 10), QPointF(), QPointF(0, 0), true);
        QVERIFY(std::abs(stage.visibleRect().width() - 1000 / stage.scale()) < kEps);
    }
};

QTEST_GUILESS_MAIN(TestStage)
#include "tst_stage.moc"
