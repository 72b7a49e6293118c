/*
 * A fixed three-row list model for a menu view, plus the texts of an About panel. The constructor
 * fills the rows once and nothing changes them afterwards, so no change signals are needed. A view
 * reads the rows through data() under the names from roleNames(), and passing a row's id to
 * trigger() turns the choice into one signal.
 */
#include "shell/AppMenu.h"

#include "shell/ShellConfig.h"

namespace ph::shell {

AppMenu::AppMenu(QObject *parent) : QAbstractListModel(parent)
{
    // "Check for Updates…" sits directly below About, without a shortcut.
    m_items = {
        {kAbout, QStringLiteral("About %1").arg(kProductName), {}},
        {kCheckUpdates, QStringLiteral("Check for Updates\u2026"), {}},
        {kQuit, QStringLiteral("Quit %1").arg(kProductName), QStringLiteral("Ctrl+Q")},
    };
}

int AppMenu::rowCount(const QModelIndex &parent) const
{
    // The list is flat, so a valid parent has no children.
    return parent.isValid() ? 0 : int(m_items.size());
}

QVariant AppMenu::data(const QModelIndex &index, int role) const
{
    if (!checkIndex(index, CheckIndexOption::IndexIsValid | CheckIndexOption::ParentIsInvalid))
        return {};
    // checkIndex has already confirmed that the row is in range.
    const Item &item = m_items[size_t(index.row())];
    switch (role) {
    case IdRole:
        return item.id;
    case Qt::DisplayRole:
    case TextRole:
        return item.text;
    case EnabledRole:
        return true;
    case ShortcutRole:
        return item.shortcut;
    default:
        return {};
    }
}

QHash<int, QByteArray> AppMenu::roleNames() const
{
    return {{IdRole, "itemId"}, {TextRole, "label"}, {EnabledRole, "available"},
            {ShortcutRole, "shortcut"}};
}

QString AppMenu::title() const { return kProductName; }
QString AppMenu::aboutVersion() const { return QStringLiteral("Version %1").arg(kVersion); }
QString AppMenu::aboutDescription() const { return kDescription; }

void AppMenu::trigger(const QString &id)
{
    if (id == kAbout)
        Q_EMIT aboutRequested();
    else if (id == kCheckUpdates)
        Q_EMIT checkUpdatesRequested();
    else if (id == kQuit)
        Q_EMIT quitRequested();
}

} // namespace ph::shell
