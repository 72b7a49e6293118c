#pragma once
// The activity tab: the server's journal as a timeline, newest first, grouped by local day, with
// coloured diffs; and the side card that says what the agent records.

#include "views/server/TabViewModel.h"

#include "fleet/Format.h"

#include <QAbstractItemModel>
#include <QDate>
#include <QVariantList>

namespace ph::views {

class RowsModel;

class ActivityViewModel final : public TabViewModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the server view")
    // "{n} events" (all events held).
    Q_PROPERTY(QString countText READ countText NOTIFY changed)
    // "Nothing recorded yet." with no events, else empty.
    Q_PROPERTY(QString emptyText READ emptyText NOTIFY changed)
    // Rows: rowKind ("day" or "event"), heading (day rows), color, meta ("{HH:MM} · {kind}"),
    // title, detail, diff ([{text, tone}] with tone "add", "remove", "muted" or "plain").
    Q_PROPERTY(QAbstractItemModel *rows READ rows CONSTANT)
    Q_PROPERTY(QVariantMap texts READ texts CONSTANT)

public:
    explicit ActivityViewModel(ServerViewModel *frame);
    void update(const ServerInputs &in) override;

    QString countText() const { return m_countText; }
    QString emptyText() const { return m_emptyText; }
    QAbstractItemModel *rows() const;
    RowsModel *rowModel() const { return m_rows; }
    static QVariantMap texts();

    // "Today", "Yesterday" or the short month and day of t's local date, seen at `now`.
    static QString dayHeading(int64_t t, int64_t now, const fleet::LocalTime &local);
    // The tone of one diff line by its first characters.
    static QString diffTone(const QString &line);

Q_SIGNALS:
    void changed();

private:
    RowsModel *m_rows;
    QString m_countText;
    QString m_emptyText;
    std::shared_ptr<const void> m_events;
    QDate m_today;
};

} // namespace ph::views
