#pragma once
// The console's glyphs: line drawings on a 24-unit grid as SVG path data, stroked by Glyph.qml
// in the text colour at 1.7 units with round ends and joins.

#include <QObject>
#include <QQmlEngine>
#include <QStringList>

namespace ph::views {

class Glyphs : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_SINGLETON

    // Every glyph name, in the order the set is listed.
    Q_PROPERTY(QStringList names READ names CONSTANT)

public:
    explicit Glyphs(QObject *parent = nullptr) : QObject(parent) {}

    static QStringList names();
    // The path data of a glyph; empty for an unknown name (which then draws nothing).
    Q_INVOKABLE static QString path(const QString &name);
    // The glyph of a severity: "crit", "warn", anything else "info".
    Q_INVOKABLE static QString severityGlyph(const QString &severity);
};

} // namespace ph::views
