#pragma once
// The copy button of code rows: puts text on the clipboard and reads "Copied" for 1.5 seconds.

#include <QObject>
#include <QQmlEngine>
#include <QTimer>

namespace ph::views {

class CopyAction : public QObject {
    Q_OBJECT
    QML_ELEMENT

    // "Copy", or "Copied" for a while after copying.
    Q_PROPERTY(QString label READ label NOTIFY labelChanged)
    Q_PROPERTY(bool copied READ isCopied NOTIFY labelChanged)
    // How long "Copied" stays, in ms.
    Q_PROPERTY(int holdMs READ holdMs WRITE setHoldMs NOTIFY holdMsChanged)

public:
    explicit CopyAction(QObject *parent = nullptr);

    QString label() const;
    bool isCopied() const { return m_copied; }
    int holdMs() const { return m_timer.interval(); }
    void setHoldMs(int ms);

    Q_INVOKABLE void copy(const QString &text);

Q_SIGNALS:
    void labelChanged();
    void holdMsChanged();

private:
    QTimer m_timer;
    bool m_copied = false;
};

} // namespace ph::views
