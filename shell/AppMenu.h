#pragma once
// The application menu. Linux has no global menu bar to rely on, so the shell shows these items
// in the window; the model fixes the items, their texts and order, and what choosing one does.

#include <QAbstractListModel>
#include <QString>
#include <QtQml/qqmlregistration.h>

#include <vector>

namespace ph::shell {

class AppMenu : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The shell owns the one application menu")
    // "Pulseharbor": the menu's title.
    Q_PROPERTY(QString title READ title CONSTANT)
    // The About panel's lines: product name, "Version 0.2.0", and the description.
    Q_PROPERTY(QString aboutTitle READ title CONSTANT)
    Q_PROPERTY(QString aboutVersion READ aboutVersion CONSTANT)
    Q_PROPERTY(QString aboutDescription READ aboutDescription CONSTANT)

public:
    enum Role { IdRole = Qt::UserRole + 1, TextRole, EnabledRole, ShortcutRole };

    // Item ids.
    static inline const QString kAbout = QStringLiteral("about");
    static inline const QString kCheckUpdates = QStringLiteral("check-updates");
    static inline const QString kQuit = QStringLiteral("quit");

    explicit AppMenu(QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;

    QString title() const;
    QString aboutVersion() const;
    QString aboutDescription() const;

    // A selection from the menu; unknown ids do nothing.
    Q_INVOKABLE void trigger(const QString &id);

Q_SIGNALS:
    void aboutRequested();
    void checkUpdatesRequested();
    void quitRequested();

private:
    struct Item {
        QString id;
        QString text;
        QString shortcut; // portable key sequence text; empty for none
    };
    std::vector<Item> m_items;
};

} // namespace ph::shell
