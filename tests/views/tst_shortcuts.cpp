// Which global shortcut a key press means, by view, dialog and typing state.

#include "views/ShortcutRules.h"

#include <QTest>

using namespace ph::views;

// Runs a table of key presses through shortcutFor and compares the action, the lens index and
// whether the press counts as consumed. rules_data fills one row per press, with the key, the
// modifiers and the three state flags first and the expected result last; Qt Test then calls rules
// once per row, which fetches the columns by name. Rows share nothing, so each one spells out the
// whole state it needs. The macro lets the enum serve as a column type.
Q_DECLARE_METATYPE(ShortcutAction)

class TestShortcuts : public QObject {
    Q_OBJECT
private Q_SLOTS:
    void rules_data()
    {
        // Rows stream their values in the order of these columns, and each value must have its
        // column's exact type. That is why the Qt::Key constants are wrapped in int().
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("serverView");
        QTest::addColumn<bool>("dialogOpen");
        QTest::addColumn<bool>("typing");
        QTest::addColumn<ShortcutAction>("action");
        // The lens is a zero-based index, and -1 stands for no lens. Rows that expect anything but
        // SelectLens therefore end in -1.
        QTest::addColumn<int>("lens");

        using A = ShortcutAction;
        // Held as plain ints so that ctrl | shift stays an int and fits the modifiers column;
        // rules turns the number back into Qt::KeyboardModifiers.
        const int ctrl = Qt::ControlModifier;
        const int meta = Qt::MetaModifier;
        const int shift = Qt::ShiftModifier;

        // The palette works everywhere.
        QTest::newRow("ctrl-k fleet") << int(Qt::Key_K) << ctrl << false << false << false << A::OpenPalette << -1;
        QTest::newRow("cmd-k (meta) server") << int(Qt::Key_K) << meta << true << false << false << A::OpenPalette << -1;
        QTest::newRow("ctrl-k while typing") << int(Qt::Key_K) << ctrl << false << false << true << A::OpenPalette << -1;
        // All three flags are set at once, which shows that the palette is decided before the
        // dialog, typing and view rules.
        QTest::newRow("ctrl-k with a dialog open") << int(Qt::Key_K) << ctrl << true << true << true << A::OpenPalette << -1;
        QTest::newRow("ctrl-shift-k is another key") << int(Qt::Key_K) << (ctrl | shift) << false << false << false << A::None << -1;
        QTest::newRow("plain k") << int(Qt::Key_K) << 0 << false << false << false << A::None << -1;

        // A dialog takes Escape and nothing else.
        QTest::newRow("escape closes dialog") << int(Qt::Key_Escape) << 0 << true << true << false << A::CloseDialog << -1;
        // Dialog and typing are both true, so the dialog must be asked first. With typing first,
        // Escape in a dialog's field would be swallowed.
        QTest::newRow("escape in a dialog field") << int(Qt::Key_Escape) << 0 << false << true << true << A::CloseDialog << -1;
        QTest::newRow("digit with dialog") << int(Qt::Key_3) << 0 << false << true << false << A::None << -1;
        QTest::newRow("bracket with dialog") << int(Qt::Key_BracketRight) << 0 << true << true << false << A::None << -1;

        // Typing swallows everything but the palette.
        QTest::newRow("3 while typing") << int(Qt::Key_3) << 0 << false << false << true << A::None << -1;
        // The same press with typing false backs out to the fleet, so typing has to be checked
        // before the server view's keys.
        QTest::newRow("escape while typing in server view") << int(Qt::Key_Escape) << 0 << true << false << true << A::None << -1;
        QTest::newRow("] while typing") << int(Qt::Key_BracketRight) << 0 << true << false << true << A::None << -1;

        // Server view.
        QTest::newRow("escape backs out") << int(Qt::Key_Escape) << 0 << true << false << false << A::BackToFleet << -1;
        QTest::newRow("[ steps back") << int(Qt::Key_BracketLeft) << 0 << true << false << false << A::StepPrevious << -1;
        QTest::newRow("] steps on") << int(Qt::Key_BracketRight) << 0 << true << false << false << A::StepNext << -1;
        QTest::newRow("digits do nothing in server view") << int(Qt::Key_2) << 0 << true << false << false << A::None << -1;
        QTest::newRow("! does nothing in server view") << int(Qt::Key_Exclam) << shift << true << false << false << A::None << -1;

        // Fleet view.
        QTest::newRow("1 health") << int(Qt::Key_1) << 0 << false << false << false << A::SelectLens << 0;
        // The index is the digit less one: 4 gives lens 3 and 6 gives lens 5. The digits 7 and 0
        // fall outside and must not turn into 6 or -1 with SelectLens.
        QTest::newRow("4 disk") << int(Qt::Key_4) << 0 << false << false << false << A::SelectLens << 3;
        QTest::newRow("6 security") << int(Qt::Key_6) << 0 << false << false << false << A::SelectLens << 5;
        QTest::newRow("7 nothing") << int(Qt::Key_7) << 0 << false << false << false << A::None << -1;
        QTest::newRow("0 nothing") << int(Qt::Key_0) << 0 << false << false << false << A::None << -1;
        // The exclamation mark comes with Shift held, so this rule has to accept that modifier,
        // although Shift spoils Ctrl+K above.
        QTest::newRow("! fits") << int(Qt::Key_Exclam) << shift << false << false << false << A::FitStage << -1;
        QTest::newRow("escape in fleet does nothing") << int(Qt::Key_Escape) << 0 << false << false << false << A::None << -1;
        QTest::newRow("brackets in fleet do nothing") << int(Qt::Key_BracketLeft) << 0 << false << false << false << A::None << -1;
    }
    void rules()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, serverView);
        QFETCH(bool, dialogOpen);
        QFETCH(bool, typing);
        QFETCH(ShortcutAction, action);
        QFETCH(int, lens);
        const Shortcut s = shortcutFor(key, Qt::KeyboardModifiers(modifiers),
                                       {serverView, dialogOpen, typing});
        QCOMPARE(s.action, action);
        QCOMPARE(s.lens, lens);
        // Ties consumed() to the action in both directions: a None row also proves that the press
        // is reported as not consumed.
        QCOMPARE(s.consumed(), action != ShortcutAction::None);
    }
};

QTEST_GUILESS_MAIN(TestShortcuts)
#include "tst_shortcuts.moc"
