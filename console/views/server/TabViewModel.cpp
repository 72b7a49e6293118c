/*
 * Ties each tab's view model to its frame, which is both the QObject parent that owns it and what
 * frame() returns.
 */
#include "views/server/TabViewModel.h"

#include "views/server/ServerViewModel.h"

namespace ph::views {

TabViewModel::TabViewModel(ServerViewModel *frame) : QObject(frame), m_frame(frame) {}

UnavailableTabViewModel::UnavailableTabViewModel(ServerViewModel *frame, const QString &label)
    : TabViewModel(frame), m_text(label + QStringLiteral(" is not available in this version."))
{
}

} // namespace ph::views
