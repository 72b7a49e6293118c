/*
 * Takes one console's link through three states: AwaitingAuth, Ready and Closed. A session becomes
 * Ready either by answering the hello with a verified auth or through startAuthenticated; both
 * paths end in becomeReady, which tells the Agent. From then on incoming text is decoded and
 * handed to the Agent. Outgoing text passes a gate that drops it once the session is closed or the
 * agent is made silent. Closed is set by the link's own callback, not by close().
 */
#include "AgentSession.h"

#include "Agent.h"

#include "protocol/Base64Url.h"
#include "security/AgentSide.h"

#include <QLoggingCategory>

namespace ph::agent {

Q_LOGGING_CATEGORY(lcSession, "pulseharbor.agent.session")

AgentSession::AgentSession(Agent *agent, std::unique_ptr<Link> link)
    : QObject(agent), m_agent(agent), m_link(std::move(link))
{
    m_link->onText = [this](std::string_view text) { onText(text); };
    m_link->onClosed = [this] {
        // The state changes before the agent is told, so whatever it sends from sessionGone is
        // dropped.
        m_state = State::Closed;
        m_authTimer.stop();
        m_agent->sessionGone(this);
    };
    m_authTimer.setSingleShot(true);
    connect(&m_authTimer, &QTimer::timeout, this, [this] {
        if (m_state == State::AwaitingAuth)
            close(kCloseAuthTimeout, QStringLiteral("authentication timed out"));
    });
}

AgentSession::~AgentSession()
{
    // Both callbacks capture this. The link is destroyed after this body, and a link that reports
    // closing at that point would call into a half-destroyed session.
    if (m_link) {
        m_link->onText = nullptr;
        m_link->onClosed = nullptr;
    }
}

void AgentSession::startWithHello(int64_t authTimeoutMs)
{
    // The nonce and the key are kept exactly as sent, because verifyAuth later checks the
    // signature over both.
    m_nonce = security::makeHelloNonce();
    m_helloKey = m_agent->agentKey();
    if (m_agent->faults().wrongKey) {
        // A well-formed key that is not ours: the console must refuse it as a key mismatch.
        std::string other = m_helloKey;
        other.back() = other.back() == 'A' ? 'B' : 'A';
        m_helloKey = other;
    }
    protocol::HelloMessage hello;
    hello.agentKey = m_helloKey;
    hello.nonce = m_nonce;
    send(protocol::encodeMessage(hello));
    m_authTimer.start(int(authTimeoutMs));
}

void AgentSession::startAuthenticated(const std::string &deviceKey)
{
    // The handshake proves that the device holds its key, not that it is still paired, so the
    // record is looked up here too.
    const DeviceRecord *d = m_agent->devices().find(deviceKey);
    if (!d) {
        close(kCloseUnknownDevice, QStringLiteral("device not paired"));
        return;
    }
    becomeReady(deviceKey, d->role);
}

Role AgentSession::role() const
{
    // Looked up on each call, so a changed role or a removed device takes effect on a session that
    // is already open.
    const DeviceRecord *d = m_agent->devices().find(m_deviceKey);
    return d ? d->role : Role::Viewer;
}

void AgentSession::becomeReady(const std::string &deviceKey, Role role)
{
    (void)role;
    m_authTimer.stop();
    m_deviceKey = deviceKey;
    m_state = State::Ready;
    m_agent->sessionReady(this);
}

void AgentSession::send(const std::string &text, bool isAnswer)
{
    if (m_state == State::Closed || m_agent->faults().silent)
        return;
    const int delay = isAnswer ? m_agent->faults().slowMs : 0;
    if (delay <= 0) {
        m_link->sendText(text);
        return;
    }
    // The text is copied and the conditions are tested again, since the link may close or the
    // agent fall silent during the delay. A push sent meanwhile overtakes the delayed answer.
    QTimer::singleShot(delay, this, [this, text] {
        if (m_state != State::Closed && !m_agent->faults().silent)
            m_link->sendText(text);
    });
}

void AgentSession::sendRaw(const std::string &bytes)
{
    if (m_state != State::Closed && !m_agent->faults().silent)
        m_link->sendRaw(bytes);
}

void AgentSession::noteShownFolders(const protocol::DirUsage &usage)
{
    // A browsing session rarely goes past a few dozen folders; the cap only bounds a link that
    // walks the whole tree.
    constexpr size_t kMaxShownFolders = 4096;
    for (const protocol::DirEntry &e : usage.entries) {
        // Only plain names one level down count: in "/var", "log" is remembered as "/var/log",
        // while ".." or "a/b" would name some other place.
        if (!e.dir.value_or(false) || e.name.empty() || e.name == "." || e.name == ".." ||
            e.name.find('/') != std::string::npos)
            continue;
        // The same join the console makes for a folder row.
        std::string path = usage.path == "/" ? "/" + e.name : usage.path + "/" + e.name;
        if (!m_shownFolders.insert(path).second)
            continue;
        m_shownOrder.push_back(std::move(path));
        if (m_shownOrder.size() > kMaxShownFolders) {
            // Erase first: front() refers to the string that pop_front destroys. The set and the
            // queue must hold the same paths.
            m_shownFolders.erase(m_shownOrder.front());
            m_shownOrder.pop_front();
        }
    }
}

void AgentSession::close(int code, const QString &reason)
{
    if (m_state == State::Closed)
        return;
    m_link->close(code, reason);
}

void AgentSession::onText(std::string_view text)
{
    if (m_state == State::Closed)
        return;
    IncomingRequest in = decodeConsoleRequest(m_agent->m_decoder, text);
    if (m_state == State::AwaitingAuth) {
        if (m_agent->faults().silent)
            return;
        const auto *auth = std::get_if<protocol::AuthRequest>(&in.request);
        if (in.status != IncomingRequest::Status::Ok || !auth) {
            // Out of order, not a refusal of the device: the console may try again.
            send(errorText("bad_request", "Authenticate first: answer hello with auth."));
            close(kCloseProtocol, QStringLiteral("expected auth"));
            return;
        }
        const DeviceRecord *d = m_agent->devices().find(auth->deviceKey);
        if (!d) {
            qCInfo(lcSession).noquote() << "refused unknown device" << QString::fromStdString(auth->deviceKey) << "from"
                                        << m_link->peer();
            send(errorText("unauthorized", "This device is not paired with this server."));
            close(kCloseUnknownDevice, QStringLiteral("device not paired"));
            return;
        }
        // The signature is checked over the hello this link was sent, key as sent included.
        if (!security::verifyAuth(m_nonce, m_helloKey, *auth)) {
            qCInfo(lcSession).noquote() << "signature did not verify for device"
                                        << QString::fromStdString(auth->deviceKey) << "from" << m_link->peer();
            send(errorText("unauthorized", "The device's signature does not verify."));
            close(kCloseAuthFailed, QStringLiteral("signature does not verify"));
            return;
        }
        becomeReady(d->key, d->role);
        return;
    }
    m_agent->handleRequest(this, std::move(in));
}

} // namespace ph::agent
