#pragma once
// An agent's link to the relay: registers with a signature, then runs the relay handshake for
// every device session the relay opens, and carries each session's sealed frames.

#include "Link.h"

#include "security/AgentSide.h"

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QTimer>
#include <QUrl>
#include <QWebSocket>

#include <memory>
#include <optional>

namespace ph::agent {

class Agent;
class RelayLink;

class RelayConnector : public QObject {
    Q_OBJECT
public:
    struct Limits {
        // From the relay's `open` to a finished handshake (or a pairing answer sent).
        int handshakeTimeoutMs = 15'000;
        // Sessions still in their handshake; the oldest gives way when a new one opens.
        int maxUnfinished = 64;
    };

    // `relay` is the relay's origin, for example ws://127.0.0.1:7700.
    RelayConnector(Agent *agent, QUrl relay, QObject *parent = nullptr);
    ~RelayConnector() override;

    void start();
    // Closes the link and every session on it; no reconnect until start().
    void stop();
    bool isRegistered() const { return m_registered; }
    // The address a console pairs with: relay+ws://host:port/<agent id> (relay+wss for wss).
    QString pairingAddress() const;
    int sessionCount() const { return int(m_channels.size()); }
    int unfinishedCount() const;
    void setLimits(const Limits &limits) { m_limits = limits; }

Q_SIGNALS:
    void registered();
    void lost(const QString &why);

private:
    friend class RelayLink;
    struct Channel;
    void connectNow();
    void onText(const QString &text);
    void onBinary(const QByteArray &framed);
    void onDisconnected();
    void sendFrame(uint32_t sid, const QByteArray &payload);
    void closeChannel(uint32_t sid, int code, const QString &reason);
    void dropChannel(uint32_t sid);
    void handleHandshake(Channel &c, const QByteArray &payload);
    void scheduleReconnect();
    void openChannel(uint32_t sid);

    Agent *m_agent;
    QUrl m_relay;
    QWebSocket m_ws;
    QTimer m_retry;
    int m_attempt = 0;
    bool m_running = false;
    bool m_registered = false;
    QHash<uint32_t, Channel *> m_channels;
    Limits m_limits;
    uint64_t m_opened = 0; // channels opened so far: their order of arrival
};

// One device session through the relay, as the agent core sees it.
class RelayLink final : public Link {
public:
    RelayLink(RelayConnector *connector, uint32_t sid);
    ~RelayLink() override;
    void sendText(const std::string &text) override;
    void close(int code, const QString &reason) override;
    bool isOpen() const override;
    QString peer() const override;
    static QString peerText(uint32_t sid);

private:
    friend class RelayConnector;
    QPointer<RelayConnector> m_connector;
    uint32_t m_sid;
    bool m_open = true;
};

} // namespace ph::agent
