#pragma once
// The term-and-value rows of the system tab's panels (TermList.qml draws them).

#include "views/RowsModel.h"

#include <QQmlEngine>

namespace ph::views {

// Terms and values: term, value, mono, warn (warning colour), tooltip; and for copyable values
// `copies`, a list of {text, title} shown as copy buttons, followed by `after` (muted) with
// `afterTip`.
class TermModel : public RowsModel {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Terms come from a server tab")
public:
    explicit TermModel(QObject *parent = nullptr);
};

} // namespace ph::views
