#pragma once
// One link between the agent and one console: a direct WebSocket, or a device session carried
// through the relay. The agent core speaks message text; the link frames it.

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <string>
#include <string_view>

class QWebSocket;

namespace ph::agent {

// Close codes this agent sends. 1008 says only "this device is not paired or was revoked", which
// a console takes as final; everything a console should retry uses a code Qt's WebSocket client
// passes on as sent (1000-1003, 1007-1011, 3000-4999).
inline constexpr int kCloseUnknownDevice = 1008; // reasons "device not paired", "device revoked"
inline constexpr int kCloseProtocol = 4400;      // out of order, a failed handshake, a frame that fails to open
inline constexpr int kCloseAuthFailed = 4401;    // a signature that does not verify
inline constexpr int kCloseAuthTimeout = 4408;
inline constexpr int kCloseRoleChanged = 4412; // come back to get the new role
inline constexpr int kCloseBusy = 4429;        // too many unfinished links

class Link {
public:
    virtual ~Link() = default;
    // One message, as it goes on the wire (a text frame, or a sealed binary frame).
    virtual void sendText(const std::string &text) = 0;
    // Bytes that are deliberately not a message (a fault switch sends them).
    virtual void sendRaw(const std::string &bytes) { sendText(bytes); }
    virtual void close(int code, const QString &reason) = 0;
    virtual bool isOpen() const = 0;
    // Where the console is, for the log.
    virtual QString peer() const = 0;

    // Set by the owner of the link.
    std::function<void(std::string_view)> onText;
    std::function<void()> onClosed;
};

// A console's WebSocket to `/v1/ws`: JSON text frames; binary frames are ignored.
class DirectLink final : public QObject, public Link {
    Q_OBJECT
public:
    explicit DirectLink(std::unique_ptr<QWebSocket> socket);
    ~DirectLink() override;

    void sendText(const std::string &text) override;
    void close(int code, const QString &reason) override;
    bool isOpen() const override;
    QString peer() const override;

private:
    QWebSocket *m_socket;
    bool m_closedReported = false;
};

} // namespace ph::agent
