#pragma once
// The one place the console writes to the system clipboard. Every copy button goes through it, so
// a test (or a platform without a clipboard) has one seam to look at.

#include <QString>

namespace ph::views {

class Clipboard {
public:
    // Puts `text` on the clipboard; does nothing without a GUI application.
    static void setText(const QString &text);
    // The clipboard's text, empty without a GUI application.
    static QString text();
};

} // namespace ph::views
