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

    Agent *m_agent;
    QUrl m_relay;
    QWebSocket m_ws;
    QTimer m_retry;
    int m_attempt = 0;
    bool m_running = false;
    bool m_registered = false;
    QHash<uint32_t, Channel *> m_channels;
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

private:
    friend class RelayConnector;
    QPointer<RelayConnector> m_connector;
    uint32_t m_sid;
    bool m_open = true;
};

} // namespace ph::agent
