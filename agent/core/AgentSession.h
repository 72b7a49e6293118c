#pragma once
// One console's link to an agent: hello and auth (direct links), then requests and pushes.

#include "DeviceStore.h"
#include "Link.h"

#include "protocol/SystemMessages.h"

#include <QObject>
#include <QTimer>

#include <deque>
#include <memory>
#include <string>
#include <unordered_set>

namespace ph::agent {

class Agent;

class AgentSession : public QObject {
    Q_OBJECT
public:
    enum class State { AwaitingAuth, Ready, Closed };

    AgentSession(Agent *agent, std::unique_ptr<Link> link);
    ~AgentSession() override;

    // Direct links: says hello with a fresh nonce and waits for auth.
    void startWithHello(int64_t authTimeoutMs);
    // The device already proved its key (relay handshake).
    void startAuthenticated(const std::string &deviceKey);

    State state() const { return m_state; }
    bool isReady() const { return m_state == State::Ready; }
    const std::string &deviceKey() const { return m_deviceKey; }
    // The device's role as its record holds it now (a record that is gone counts as viewer).
    Role role() const;
    // The folders du answers on this link listed: with the mount points, all a viewer may measure.
    void noteShownFolders(const protocol::DirUsage &usage);
    bool wasShownFolder(const std::string &path) const { return m_shownFolders.contains(path); }

    bool isFollowing() const { return m_following; }
    void setFollowing(bool on) { m_following = on; }

    // Sends now, or after the slow-answer delay when `isAnswer` and that fault is on. Nothing
    // leaves while the agent is silent.
    void send(const std::string &text, bool isAnswer = false);
    void sendRaw(const std::string &bytes);
    void close(int code, const QString &reason);
    Link &link() { return *m_link; }

private:
    void onText(std::string_view text);
    void becomeReady(const std::string &deviceKey, Role role);

    Agent *m_agent;
    std::unique_ptr<Link> m_link;
    State m_state = State::AwaitingAuth;
    std::string m_nonce;
    std::string m_helloKey; // the agentKey the hello carried
    std::string m_deviceKey;
    bool m_following = false;
    std::unordered_set<std::string> m_shownFolders;
    std::deque<std::string> m_shownOrder; // oldest first, to forget beyond the cap
    QTimer m_authTimer;
};

} // namespace ph::agent
