#pragma once
// A one-slot hand-off to the logs tab: a sender posts what the logs view should search for; a
// listening logs view receives it at once, else it waits until the next logs view opens and
// takes it. A newer preset replaces a waiting one.

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantMap>

#include <optional>

namespace ph::views {

struct LogsPreset {
    QString q;               // a search text (from the palette)
    bool errorsOnly = false; // from the fleet's "Errors, last hour" list
    QString source;          // a log source name (from the applications tab)
    bool operator==(const LogsPreset &) const = default;
    QVariantMap toMap() const;
};

class LogsPresetSlot : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("The console root owns the one logs preset slot")

    // True while a preset waits for a logs view.
    Q_PROPERTY(bool waiting READ isWaiting NOTIFY waitingChanged)

public:
    explicit LogsPresetSlot(QObject *parent = nullptr) : QObject(parent) {}

    void post(const LogsPreset &preset);
    Q_INVOKABLE void postQuery(const QString &q) { post({q, false, {}}); }
    Q_INVOKABLE void postErrorsOnly() { post({{}, true, {}}); }
    Q_INVOKABLE void postSource(const QString &source) { post({{}, false, source}); }

    // A logs view opens: it listens from now on and takes the waiting preset, if any (as a map
    // with q, errorsOnly and source; empty when none waits).
    std::optional<LogsPreset> attach();
    Q_INVOKABLE QVariantMap attachView();
    // The logs view closes; presets wait again.
    Q_INVOKABLE void detachView();

    bool isWaiting() const { return m_waiting.has_value(); }
    int listeners() const { return m_listeners; }

Q_SIGNALS:
    // Delivered at once to listening logs views.
    void presetPosted(const QVariantMap &preset);
    void waitingChanged();

private:
    std::optional<LogsPreset> m_waiting;
    int m_listeners = 0;
};

} // namespace ph::views
