#pragma once
// The search palette, decided: the query, the visible list (the commands whose label, hint,
// keywords and group contain the query, then the log-search entry when the root offers one), the
// active row and the keys. Running an entry closes the palette first, then hands the command (or
// the log search with the trimmed query) to whoever made the palette.

#include "views/PaletteCommands.h"
#include "views/RowsModel.h"

#include <QAbstractItemModel>
#include <QObject>
#include <QQmlEngine>

#include <functional>
#include <optional>

namespace ph::views {

class PaletteModel : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The palette is made by the console root")

    Q_PROPERTY(QString query READ query WRITE setQuery NOTIFY queryChanged)
    // The visible entries: key, group, label, hint, heading (the group when it differs from the
    // entry before, else empty).
    Q_PROPERTY(QAbstractItemModel *entries READ entries CONSTANT)
    Q_PROPERTY(int count READ count NOTIFY listChanged)
    // The active position; -1 when the list is empty.
    Q_PROPERTY(int active READ active WRITE setActive NOTIFY activeChanged)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    struct LogOffer {
        QString server; // the server's name
    };
    using Runner = std::function<void(const PaletteCommand &)>;
    using LogRunner = std::function<void(const QString &query)>;

    explicit PaletteModel(QObject *parent = nullptr);

    // The root's command list and log-search offer; the query and active row stay.
    void setCommands(std::vector<PaletteCommand> commands, std::optional<LogOffer> offer);
    void setRunners(std::function<void()> close, Runner run, LogRunner runLogs);

    QString query() const { return m_query; }
    void setQuery(const QString &query);
    QAbstractItemModel *entries() const { return m_rows; }
    int count() const { return m_rows->count(); }
    int active() const { return m_rows->count() ? m_active : -1; }
    void setActive(int index);
    static QVariantMap texts();
    // The visible list's labels (tests and the accessible summary).
    QStringList labels() const;

    Q_INVOKABLE void down();
    Q_INVOKABLE void up();
    // Enter: runs the active entry, if any.
    Q_INVOKABLE void runActive();
    Q_INVOKABLE void runAt(int index);

Q_SIGNALS:
    void queryChanged();
    void listChanged();
    void activeChanged();

private:
    void rebuild();

    std::vector<PaletteCommand> m_commands;
    std::optional<LogOffer> m_offer;
    std::vector<int> m_visible; // index into m_commands, or -1 for the log search
    RowsModel *m_rows;
    QString m_query;
    int m_active = 0;
    std::function<void()> m_close;
    Runner m_run;
    LogRunner m_runLogs;
};

} // namespace ph::views
