// What counts as the window being seen: hiding it, and also minimising it, which leaves
// QWindow::isVisible() true and so never paused the fleet's timers or parked its relay links.

#include "views/WindowVisibility.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTest>
#include <QWindow>

using ph::views::WindowVisibility;

class TestWindowVisibility : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void minimisedAndHiddenCountAsHidden()
    {
        QWindow window;
        window.resize(320, 240);
        WindowVisibility shown(&window);
        QVERIFY(!shown.isShown());
        QSignalSpy changes(&shown, &WindowVisibility::shownChanged);

        window.show();
        QTRY_VERIFY(shown.isShown());
        QVERIFY(QTest::qWaitForWindowExposed(&window));

        window.showMinimized();
        QTRY_VERIFY(!shown.isShown());
        QVERIFY(window.isVisible()); // what the console used to watch still says "visible"

        window.showNormal();
        QTRY_VERIFY(shown.isShown());

        window.hide();
        QTRY_VERIFY(!shown.isShown());

        QCOMPARE(changes.size(), 4); // one notice per change, no repeats
        const QList<bool> seen{changes.at(0).at(0).toBool(), changes.at(1).at(0).toBool(),
                               changes.at(2).at(0).toBool(), changes.at(3).at(0).toBool()};
        QCOMPARE(seen, (QList<bool>{true, false, true, false}));
    }
};

QTEST_MAIN(TestWindowVisibility)
#include "tst_windowvisibility.moc"
