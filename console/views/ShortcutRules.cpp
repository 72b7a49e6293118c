#include "views/ShortcutRules.h"

#include "insights/Health.h"

namespace ph::views {

Shortcut shortcutFor(int key, Qt::KeyboardModifiers modifiers, ShortcutContext context)
{
    // The palette key is the lower-case k with Ctrl or Cmd; Shift makes it "K" and another key.
    if (key == Qt::Key_K && (modifiers & (Qt::ControlModifier | Qt::MetaModifier))
        && !(modifiers & Qt::ShiftModifier))
        return {ShortcutAction::OpenPalette};

    if (context.dialogOpen) {
        // The open dialog handles Escape itself, wherever the focus is inside it.
        if (key == Qt::Key_Escape)
            return {ShortcutAction::CloseDialog};
        return {};
    }
    if (context.typing)
        return {};

    if (context.serverView) {
        switch (key) {
        case Qt::Key_Escape: return {ShortcutAction::BackToFleet};
        case Qt::Key_BracketLeft: return {ShortcutAction::StepPrevious};
        case Qt::Key_BracketRight: return {ShortcutAction::StepNext};
        default: return {};
        }
    }
    if (key >= Qt::Key_1 && key < Qt::Key_1 + int(insights::countOf<insights::Lens>()))
        return {ShortcutAction::SelectLens, key - Qt::Key_1};
    if (key == Qt::Key_Exclam)
        return {ShortcutAction::FitStage};
    return {};
}

} // namespace ph::views
