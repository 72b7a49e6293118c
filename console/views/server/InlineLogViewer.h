#pragma once
// The small log reader that opens in place under a container, a log file or a journal unit: a
// search field, a refresh button and the newest lines of that one source, read from the agent.
//
// The owning tab makes one when the user opens it and feeds it every live value; the viewer asks
// the agent again whenever its source, its sent search text, the online state or the refresh count
// change, and uses only the answer to its latest request. Typing is sent trimmed, 300 ms after it
// stops, on the frame's injected timers.

#include "fleet/Format.h"
#include "fleet/LiveServer.h"
#include "protocol/Timers.h"
#include "views/server/Debounce.h"

#include <QObject>
#include <QQmlEngine>
#include <QString>
#include <QVariantList>

namespace ph::views {

class ServerViewModel;

class InlineLogViewer final : public QObject {
    Q_OBJECT
    QML_ELEMENT
    QML_UNCREATABLE("Made by the tab that shows it")
    // "Search this file" for a file, else "Search these logs".
    Q_PROPERTY(QString placeholder READ placeholder CONSTANT)
    // "Search {path, name or unit}", read by assistive technology.
    Q_PROPERTY(QString accessibleName READ accessibleName CONSTANT)
    // What is typed; sent trimmed once typing pauses for 300 ms.
    Q_PROPERTY(QString search READ search WRITE setSearch NOTIFY searchChanged)
    // Refresh asks again; off while the server is not online.
    Q_PROPERTY(bool refreshEnabled READ refreshEnabled NOTIFY changed)
    // The one line shown instead of lines (offline, reading, nothing matched); empty with lines.
    Q_PROPERTY(QString message READ message NOTIFY changed)
    // [{time, tip, text, error}]: "HH:MM" (blank without a time stamp), the full local date and
    // time, the line as plain text, and whether it is an error line.
    Q_PROPERTY(QVariantList lines READ lines NOTIFY changed)
    // "Showing the newest lines[ that match]; older ones are on the server." or empty.
    Q_PROPERTY(QString truncatedText READ truncatedText NOTIFY changed)
    Q_PROPERTY(QString refreshText READ refreshText CONSTANT)

public:
    enum class Kind { File, Container, Unit };
    static constexpr int64_t kDebounceMs = 300;

    InlineLogViewer(ServerViewModel *frame, Kind kind, QString target, QObject *parent = nullptr);
    ~InlineLogViewer() override;

    Kind kind() const { return m_kind; }
    QString target() const { return m_target; }
    QString placeholder() const;
    QString accessibleName() const { return QStringLiteral("Search %1").arg(m_target); }
    QString search() const { return m_search; }
    void setSearch(const QString &text);
    // The search text as last sent (trimmed), for tests.
    QString sentSearch() const { return m_sent; }
    bool refreshEnabled() const { return m_online; }
    QString message() const { return m_message; }
    QVariantList lines() const { return m_lines; }
    QString truncatedText() const { return m_truncated; }
    static QString refreshText() { return QStringLiteral("Refresh"); }
    // The id of the latest request; empty before the first.
    std::string requestId() const { return m_requestId; }

    Q_INVOKABLE void refresh();
    // The server's newest value: sends when something that matters moved, then redraws.
    void update(const fleet::LiveServer &live);

    // The answer's lines as the view shows them (pure, tested on its own).
    static QVariantList rowsFor(const std::vector<protocol::TextLine> &lines, const fleet::LocalTime &local);

Q_SIGNALS:
    void searchChanged();
    void changed();

private:
    void maybeSend();
    void redraw();

    ServerViewModel *m_frame;
    Kind m_kind;
    QString m_target;
    QString m_search;
    QString m_sent;
    int m_refreshes = 0;
    bool m_online = false;
    std::optional<fleet::LiveServer> m_live;
    Debounce m_debounce{kDebounceMs};
    // What the latest request was sent for: a change of any of these asks again.
    QString m_askedSent;
    int m_askedRefreshes = -1;
    bool m_askedOnline = false;
    std::string m_requestId;
    QString m_message;
    QVariantList m_lines;
    QString m_truncated;
    const void *m_shownAnswer = nullptr;
    bool m_shownOnline = false;
};

} // namespace ph::views
