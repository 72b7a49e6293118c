#pragma once
// Which global shortcut a key press means. The window hands every key press here before any
// item sees it; what comes back is carried out by the console root.

#include <QString>
#include <Qt>

namespace ph::views {

enum class ShortcutAction {
    None,
    OpenPalette, // Ctrl-K or Cmd-K, everywhere, also while typing or with a dialog open
    CloseDialog, // Escape while a dialog is open (the dialog's own Escape)
    BackToFleet, // Escape in the server view
    StepPrevious, // '[' in the server view
    StepNext,     // ']' in the server view
    SelectLens,   // '1'…'6' in the fleet view; `lens` says which (0-based)
    FitStage,     // '!' in the fleet view
};

struct ShortcutContext {
    bool serverView = false; // the server view is shown (else the fleet view)
    bool dialogOpen = false;
    bool typing = false; // the key press comes from a text input or text area
};

struct Shortcut {
    ShortcutAction action = ShortcutAction::None;
    int lens = -1;
    // The press is taken: no item gets it afterwards (the palette shortcut also suppresses what
    // the key would have done in a text field).
    bool consumed() const { return action != ShortcutAction::None; }
};

// `key` is the Qt key code of the press (Qt::Key_K, Qt::Key_Exclam, …). On macOS Qt reports
// Cmd as ControlModifier, so Ctrl-K and Cmd-K arrive alike; Meta-K is accepted as well.
Shortcut shortcutFor(int key, Qt::KeyboardModifiers modifiers, ShortcutContext context);

// How hints name the command key in front of another key or action: the Mac's "⌘", and
// "Ctrl+" where the key on the keyboard says Ctrl.
inline QString commandKeyPrefix()
{
#ifdef Q_OS_MACOS
    return QStringLiteral("\u2318");
#else
    return QStringLiteral("Ctrl+");
#endif
}

} // namespace ph::views
