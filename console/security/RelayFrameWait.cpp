/*
 * Turns the signals of a WebSocket and a timer into a single result. waitForRelayFrame() creates a
 * FrameWait owned by the link, and its start() arms three endings: a binary frame, a disconnect or
 * the time limit. They all lead to finish(), which lets the first one through and takes down the
 * others before it hands over the result.
 */
#include "RelayFrameWait.h"

#include <QAbstractSocket>
#include <QWebSocket>

namespace ph::security {

QString relayNoAnswerText() { return QStringLiteral("The server didn't answer through the relay."); }

QString relayCloseText(int closeCode, const QString &reason)
{
    if (closeCode == 4404)
        return QStringLiteral("The server isn't connected to the relay.");
    if (!reason.isEmpty())
        return reason;
    return QStringLiteral("The relay closed the connection.");
}

namespace {

// Lives as a child of the link, so it dies with it; removes itself when the wait ends.
class FrameWait : public QObject {
public:
    FrameWait(QWebSocket *link, std::function<void(Result<QByteArray>)> done)
        : QObject(link), m_link(link), m_done(std::move(done))
    {
    }
    ~FrameWait() override
    {
        // The timer callback holds a bare this, so it must not outlive the object.
        if (m_timers)
            m_timers->cancel(m_timer);
    }

    void start(Timers &timers, int64_t limitMs)
    {
        // A link that is already closed won't emit disconnected again, so without this the wait
        // would last the whole limit. Here `done` runs before waitForRelayFrame() returns.
        if (m_link->state() == QAbstractSocket::UnconnectedState) {
            finish(fail(relayCloseText(m_link->closeCode(), m_link->closeReason())));
            return;
        }
        connect(m_link, &QWebSocket::binaryMessageReceived, this,
                [this](const QByteArray &frame) { finish(frame); });
        connect(m_link, &QWebSocket::disconnected, this,
                [this] { finish(fail(relayCloseText(m_link->closeCode(), m_link->closeReason()))); });
        m_timers = &timers;
        m_timer = timers.start(limitMs, [this] {
            // The timer has just fired, so finish() must find none to cancel.
            m_timers = nullptr;
            finish(fail(relayNoAnswerText()));
        });
    }

private:
    void finish(Result<QByteArray> result)
    {
        if (m_finished)
            return;
        m_finished = true;
        disconnect(m_link, nullptr, this, nullptr);
        if (auto *timers = std::exchange(m_timers, nullptr))
            timers->cancel(m_timer);
        // `done` may destroy the link and this object with it, so it is moved to a local and no
        // member is touched after the call.
        auto done = std::move(m_done);
        deleteLater();
        done(std::move(result));
    }

    QWebSocket *m_link;
    std::function<void(Result<QByteArray>)> m_done;
    Timers *m_timers = nullptr; // set while the limit runs
    Timers::Id m_timer = 0;
    bool m_finished = false;
};

} // namespace

void waitForRelayFrame(QWebSocket *link, Timers &timers, int64_t limitMs, std::function<void(Result<QByteArray>)> done)
{
    auto *wait = new FrameWait(link, std::move(done));
    wait->start(timers, limitMs);
}

} // namespace ph::security
