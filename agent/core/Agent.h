#pragma once
// One agent: its key, its paired devices, its pairing window, its data source and the links of
// the consoles connected to it. It owns no socket server and no timer: a driver (the agent
// program, the fleet simulator, a test) hands it links and calls tick() every interval, so a
// thousand agents can share one timer.

#include "DataSource.h"
#include "DeviceStore.h"
#include "Faults.h"
#include "Link.h"

#include "protocol/Clock.h"
#include "protocol/MessageDecoder.h"
#include "protocol/Version.h"
#include "security/AgentSide.h"

#include <QObject>
#include <QPointer>

#include <memory>
#include <optional>
#include <vector>

class QWebSocket;

namespace ph::agent {

class AgentSession;

struct PairingWindow {
    QString code; // normalised
    Role role = Role::Admin;
    int64_t expires = 0; // ms
};

struct HttpAnswer {
    int status = 200;
    std::string body; // JSON
};

class Agent : public QObject {
    Q_OBJECT
public:
    struct Options {
        std::optional<security::SigningKey> key; // required
        std::shared_ptr<DataSource> source;
        QString devicesPath; // empty: devices kept in memory only
        Clock clock = systemClock();
        QString version = QString::fromLatin1(protocol::projectVersion());
        int64_t authTimeoutMs = 30000;
        // Links that have not authenticated yet; the oldest gives way when a new one comes.
        int maxUnauthenticated = 64;
        // Wrong pairing codes before the pairing window closes.
        int maxWrongCodes = 20;
        // The pin of the TLS certificate this agent serves (direct TLS mode), reported in the
        // pairing answer so a console can trust a self-signed certificate.
        std::string tlsKeyPin;
    };

    static constexpr int64_t kPairingWindowMs = 10 * 60 * 1000;

    explicit Agent(Options options, QObject *parent = nullptr);
    ~Agent() override;

    // Reads the device store. Must succeed before links are accepted.
    Status start();
    const QString &startNotice() const { return m_devices.notice(); }

    const std::string &agentKey() const { return m_agentKeyText; }
    const security::SigningKey &signingKey() const { return *m_options.key; }
    DataSource &source() { return *m_options.source; }
    const DeviceStore &devices() const { return m_devices; }
    Status trustDevice(const std::string &key, const std::string &name, Role role);
    int64_t now() const { return m_options.clock(); }

    // ---- links ----
    // A console's WebSocket on /v1/ws: the agent says hello and waits for auth.
    void acceptDirect(std::unique_ptr<QWebSocket> socket);
    // Any link that authenticates with hello/auth (tests use this with their own links).
    void acceptUnauthenticated(std::unique_ptr<Link> link);
    // A relay session whose device proved its key in the handshake: ready at once.
    void acceptAuthenticated(std::unique_ptr<Link> link, const std::string &deviceKey);
    // Whether a device may open a link (it is paired).
    bool isPaired(std::string_view deviceKey) const { return m_devices.find(deviceKey) != nullptr; }
    int readyLinkCount() const;
    int linkCount() const { return int(m_sessions.size()); }

    // ---- pairing ----
    // Opens (or replaces) the pairing window with a fresh code for `role`.
    PairingWindow openPairing(Role role);
    std::optional<PairingWindow> pairingWindow() const;
    bool isPairing() const { return pairingWindow().has_value(); }
    // POST /v1/pair; `peer` names the sender in the log.
    HttpAnswer pairOverHttp(const QByteArray &body, const QString &peer = {});
    // A sealed `pair.request` through the relay from the device whose key the handshake proved:
    // the plaintext answer to seal. A request for any other key is refused.
    std::string pairOverRelay(std::string_view requestText, std::string_view provenDeviceKey, const QString &peer = {});

    // ---- local commands ----
    // A check-in from a job on this host (`pulseharbor-agent checkin`); ready links hear of it.
    Status reportCheckin(const CheckinReport &report);
    // `pulseharbor-agent services on|off` for a source that decides service actions itself.
    Status setServiceAccess(bool on);

    // ---- time ----
    // Every source interval: samples, feeds that are due, new events, the live tail.
    void tick();

    // ---- faults ----
    Faults &faults() { return m_faults; }
    // Applies a fault command; restart is reported through restartRequested().
    void applyFault(const FaultCommand &command);
    // Closes every link with code and reason.
    void closeAll(int code, const QString &reason);

Q_SIGNALS:
    void restartRequested();
    void paired(const QString &deviceName);

private:
    friend class AgentSession;
    void sessionReady(AgentSession *session);
    void sessionGone(AgentSession *session);
    void handleRequest(AgentSession *session, IncomingRequest request);
    void sendToReady(const std::string &text);
    std::string readyText(const AgentSession &session);
    std::string devicesText() const;
    std::string eventsText(int64_t afterId, size_t max);
    void sendInitial(AgentSession *session);
    // A feed's message; the agent reports check-ins itself for a source without its own.
    std::string feedText(std::string_view type, int64_t t);
    void revoke(AgentSession *asker, const protocol::DeviceRevokeRequest &request);
    // Why a viewer may not name this request's path (empty when it may).
    std::string viewerPathRefusal(const AgentSession &session, const ConsoleRequest &request);
    std::optional<PairingWindow> takeWindowFor(const protocol::PairRequest &request, const QString &peer,
                                               std::string *error);
    security::PairResponse pairResponse(const PairingWindow &w, const protocol::PairRequest &request);
    AgentSession *addSession(std::unique_ptr<Link> link);

    Options m_options;
    std::string m_agentKeyText;
    DeviceStore m_devices;
    Faults m_faults;
    std::optional<PairingWindow> m_window;
    int m_wrongCodes = 0;
    std::vector<AgentSession *> m_sessions;
    protocol::MessageDecoder m_decoder;
    std::vector<FeedSpec> m_feeds;
    std::vector<int64_t> m_feedDue;
    int64_t m_lastEventId = -2; // -2: find the newest on the next tick with a listener
    int64_t m_lastTailMs = 0;
    bool m_started = false;
};

} // namespace ph::agent
