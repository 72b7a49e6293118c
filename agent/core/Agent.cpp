/*
 * Runs one agent between its data source and the consoles linked to it. A link enters through an
 * accept function, becomes a session in m_sessions, and on becoming ready gets a full first
 * picture from sendInitial; after that tick pushes samples, due feeds, new events and the log
 * tail. Requests come back through handleRequest, which answers some itself and passes the others
 * to the source with reply and broadcast callbacks. Pairing over HTTP and over the relay shares
 * one window and one wrong-code count in takeWindowFor. start has to succeed first, or new links
 * are closed at once.
 */
#include "Agent.h"

#include "AgentSession.h"
#include "SelfUsage.h"
#include "WordList.h"

#include "protocol/AlertMessages.h"
#include "security/LinkSafety.h"

#include <QLoggingCategory>
#include <QWebSocket>

#include <algorithm>

namespace ph::agent {

using security::cleanName;
using security::kMaxDeviceNameChars;

Q_LOGGING_CATEGORY(lcAgent, "pulseharbor.agent")

namespace {

// Body of a failed HTTP pairing answer: one object with the single key "error". The relay path
// words its failures with encodePairError instead.
std::string jsonError(std::string_view message)
{
    protocol::JsonWriter w;
    w.beginObject();
    w.key("error");
    w.string(message);
    w.endObject();
    return w.take();
}

// In bytes, and checked before any parsing on both pairing paths: a body of 16384 bytes still
// passes, one of 16385 is refused.
constexpr size_t kMaxPairBody = 16 * 1024;
constexpr size_t kInitialEvents = 100;

} // namespace

// m_devices reads its path from m_options, not from the options parameter, which has been moved
// from by then. This relies on m_options being declared before m_devices in the class, since
// members are initialised in declaration order.
Agent::Agent(Options options, QObject *parent)
    : QObject(parent), m_options(std::move(options)), m_devices(m_options.devicesPath)
{
    // The caller must have set both key and source: they are dereferenced from here on.
    m_agentKeyText = m_options.key->publicKeyText();
    // The feed list is fixed for the agent's lifetime. A source that lists no "checkins" feed gets
    // one every 30 seconds, which feedText can fill from checkinsText. m_feedDue runs parallel to
    // this list, index by index.
    m_feeds = m_options.source->feeds();
    if (std::none_of(m_feeds.begin(), m_feeds.end(), [](const FeedSpec &f) { return f.type == "checkins"; }))
        m_feeds.push_back({"checkins", 30000});
    const int64_t now = m_options.clock();
    // Feeds start due now; the first tick after a link is ready sends nothing twice because the
    // ready link got them already and the due time moved on.
    m_feedDue.assign(m_feeds.size(), now);
    m_lastTailMs = now;
}

Agent::~Agent()
{
    // Drops the sessions' signal connections, so that no signal of theirs reaches a slot while the
    // agent is being torn down.
    for (AgentSession *s : m_sessions)
        s->disconnect();
}

Status Agent::start()
{
    // m_started is set only after a successful load. On failure it stays as it was, and both
    // accept functions go on closing new links with 1011.
    auto s = m_devices.load();
    if (s)
        m_started = true;
    return s;
}

// Adds a device or changes the name and role of a known one. Unlike pairing with a code, this does
// rewrite an existing record.
Status Agent::trustDevice(const std::string &key, const std::string &name, Role role)
{
    // 43 characters of 6 bits give 258 bits, the shortest unpadded base64url text that holds 32
    // bytes.
    if (key.size() != 43 || !protocol::isBase64UrlAlphabet(key))
        return fail(QStringLiteral("a device key is 43 characters of base64url"));
    const DeviceRecord *old = m_devices.find(key);
    // Compared before put, because afterwards the stored record carries the new role and the
    // change could no longer be seen.
    const bool roleChanged = old && old->role != role;
    // A known device keeps its first pairing time. If saving fails, the function returns here and
    // the live links stay open.
    if (auto s = m_devices.put({key, name, role, old ? old->pairedAt : now()}); !s)
        return s;
    if (roleChanged) {
        // Live links of this device were opened with the old role: let them come back with the new.
        const auto sessions = m_sessions;
        // Walks a copy: sessionGone erases from m_sessions, so a close that leads there would
        // change the vector under the loop.
        for (AgentSession *s : sessions)
            if (s->deviceKey() == key)
                s->close(kCloseRoleChanged, QStringLiteral("role changed"));
    }
    return Ok{};
}

// ---- links --------------------------------------------------------------------------------------

AgentSession *Agent::addSession(std::unique_ptr<Link> link)
{
    // The agent keeps plain pointers; sessionGone is where a session leaves the list and is
    // scheduled for deletion. Appending keeps the arrival order that acceptUnauthenticated relies
    // on.
    auto *session = new AgentSession(this, std::move(link));
    m_sessions.push_back(session);
    return session;
}

void Agent::acceptDirect(std::unique_ptr<QWebSocket> socket)
{
    acceptUnauthenticated(std::make_unique<DirectLink>(std::move(socket)));
}

void Agent::acceptUnauthenticated(std::unique_ptr<Link> link)
{
    if (!m_started) {
        link->close(1011, QStringLiteral("agent not started"));
        return;
    }
    // Only sessions still awaiting auth count, so ready links don't use up the limit. With a limit
    // of 64 and 64 waiting, the next arrival closes the oldest waiter and is then added itself.
    // The limit must be at least 1, so that reaching it means the search below finds a session.
    const auto waiting = std::count_if(m_sessions.begin(), m_sessions.end(),
                                       [](AgentSession *s) { return s->state() == AgentSession::State::AwaitingAuth; });
    if (waiting >= m_options.maxUnauthenticated) {
        // Sessions are kept in arrival order, so the first waiting one is the oldest.
        const auto oldest = std::find_if(m_sessions.begin(), m_sessions.end(), [](AgentSession *s) {
            return s->state() == AgentSession::State::AwaitingAuth;
        });
        qCInfo(lcAgent).noquote() << "too many links waiting to authenticate; dropping the oldest, from"
                                  << (*oldest)->link().peer();
        (*oldest)->close(kCloseBusy, QStringLiteral("too many links waiting to authenticate"));
    }
    addSession(std::move(link))->startWithHello(m_options.authTimeoutMs);
}

void Agent::acceptAuthenticated(std::unique_ptr<Link> link, const std::string &deviceKey)
{
    if (!m_started) {
        link->close(1011, QStringLiteral("agent not started"));
        return;
    }
    // No auth timeout and no waiting limit apply here, as the caller vouches for the device key.
    addSession(std::move(link))->startAuthenticated(deviceKey);
}

int Agent::readyLinkCount() const
{
    return int(std::count_if(m_sessions.begin(), m_sessions.end(), [](AgentSession *s) { return s->isReady(); }));
}

void Agent::sessionGone(AgentSession *session)
{
    // The session leaves the list at once, so later loops no longer see it, but the object lives
    // until control returns to the event loop. Callers further up the stack and loops over a
    // copied list can therefore still touch it.
    std::erase(m_sessions, session);
    session->deleteLater();
}

void Agent::sessionReady(AgentSession *session)
{
    qCInfo(lcAgent).noquote() << "device ready" << QString::fromStdString(session->deviceKey()) << "as"
                              << QString::fromLatin1(roleWord(session->role())) << "from" << session->link().peer();
    sendInitial(session);
}

// Builds the first message of a link from the source's host information, then overlays what the
// agent knows better: its own CPU and memory use, the history size and the role of this session.
std::string Agent::readyText(const AgentSession &session)
{
    const int64_t t = now();
    protocol::ReadyMessage ready;
    ready.host = m_options.source->hostInfo(t);
    const SelfUsage self = readSelfUsage();
    ready.host.footprint.cpuPct = self.cpuPct;
    ready.host.footprint.rssBytes = self.rssBytes;
    ready.host.footprint.historyBytes = m_options.source->historyBytes();
    if (ready.host.agentVersion.empty())
        ready.host.agentVersion = m_options.version.toStdString();
    // The agent serves these two capabilities itself, so they are added unless the source already
    // names them. A source listing only "devices" ends up with "devices" and "checkins"; one with
    // no list gets just the two.
    auto caps = ready.host.capabilities.value_or(std::vector<std::string>{});
    for (const char *always : {"devices", "checkins"})
        if (std::find(caps.begin(), caps.end(), always) == caps.end())
            caps.push_back(always);
    ready.host.capabilities = std::move(caps);
    ready.role = std::string(roleWord(session.role()));
    return protocol::encodeMessage(ready);
}

std::string Agent::devicesText() const
{
    protocol::DevicesMessage m;
    for (const auto &d : m_devices.devices())
        m.devices.push_back({d.name, d.key, std::string(roleWord(d.role)), d.pairedAt});
    return protocol::encodeMessage(m);
}

// Returns an empty string when there is nothing to tell, so that callers can skip the send. An
// afterId of -1 means no event has been seen yet.
std::string Agent::eventsText(int64_t afterId, size_t max)
{
    protocol::EventsMessage m;
    m.events = m_options.source->events(afterId, now(), max);
    return m.events.empty() ? std::string() : protocol::encodeMessage(m);
}

// Sends the new link everything regardless of when feeds are next due, and leaves the schedule in
// m_feedDue alone. The ready message goes first; one time value serves the sample and all feeds.
void Agent::sendInitial(AgentSession *session)
{
    const int64_t t = now();
    session->send(readyText(*session));
    session->send(m_options.source->sampleText(t));
    for (const FeedSpec &f : m_feeds)
        if (auto text = feedText(f.type, t); !text.empty())
            session->send(text);
    if (auto events = eventsText(-1, kInitialEvents); !events.empty())
        session->send(events);
    session->send(devicesText());
}

// The source's own text wins; only an empty "checkins" falls back to checkinsText. An empty result
// means there is nothing to send for this feed.
std::string Agent::feedText(std::string_view type, int64_t t)
{
    std::string text = m_options.source->feedText(type, t);
    if (text.empty() && type == "checkins")
        text = m_options.source->checkinsText(t);
    return text;
}

Status Agent::reportCheckin(const CheckinReport &report)
{
    const int64_t t = now();
    if (auto s = m_options.source->checkin(report, t); !s)
        return s;
    // Pushed at once instead of waiting for the feed's due time, which is not moved: the regular
    // message still follows on schedule.
    sendToReady(feedText("checkins", t));
    return Ok{};
}

Status Agent::setServiceAccess(bool on)
{
    const int64_t t = now();
    if (auto s = m_options.source->setServiceAccess(on, t); !s)
        return s;
    // If the source has no "services" text, the string is empty and sendToReady drops it.
    sendToReady(feedText("services", t));
    return Ok{};
}

// The text is encoded once by the caller and shared by all ready links. Empty text is ignored
// here, so callers can pass a feed's result without checking it.
void Agent::sendToReady(const std::string &text)
{
    if (text.empty())
        return;
    for (AgentSession *s : m_sessions)
        if (s->isReady())
            s->send(text);
}

void Agent::closeAll(int code, const QString &reason)
{
    const auto sessions = m_sessions;
    for (AgentSession *s : sessions)
        s->close(code, reason);
}

// ---- requests -------------------------------------------------------------------------------------

void Agent::handleRequest(AgentSession *session, IncomingRequest in)
{
    using Status = IncomingRequest::Status;
    // Comes before everything else, so even malformed requests go unanswered while this fault is
    // on.
    if (m_faults.silent)
        return;
    // Replies pass true as the second argument to send; pushes such as those of sendToReady leave
    // it out.
    auto answer = [session](const std::string &text) { session->send(text, true); };
    switch (in.status) {
    case Status::NotJson: answer(errorText("bad_request", "The message is not JSON.")); return;
    case Status::NotMessage: answer(errorText("bad_request", "The message has no type.", in.id)); return;
    case Status::BadVersion:
        answer(errorText("unsupported_version", "This agent speaks protocol version 1.", in.id));
        return;
    case Status::UnknownType:
        // The type is the sender's own text, so at most 64 bytes of it are echoed back.
        answer(errorText("bad_request", "Unknown request type \"" + in.type.substr(0, 64) + "\".", in.id));
        return;
    case Status::Invalid:
        answer(errorText("bad_request", "The " + in.type + " request is malformed or breaks a limit.", in.id));
        return;
    case Status::Ok: break;
    }
    const ConsoleRequest &req = in.request;
    if (std::holds_alternative<protocol::AuthRequest>(req)) {
        answer(errorText("bad_request", "This link is already authenticated."));
        return;
    }
    if (std::holds_alternative<protocol::PairRequest>(req)) {
        answer(errorText("bad_request", "Pairing runs over POST /v1/pair or through the relay."));
        return;
    }
    // Both viewer checks stand before the branches that act, so a request handled further down has
    // already passed them. The first judges the kind of request, the second the path it names.
    if (session->role() == Role::Viewer) {
        if (!isViewerRequest(req)) {
            answer(errorText("forbidden", "This device is a viewer on this server and cannot change it.", in.id));
            return;
        }
        if (const std::string refusal = viewerPathRefusal(*session, req); !refusal.empty()) {
            answer(errorText("forbidden", refusal, in.id));
            return;
        }
    }
    if (const auto *follow = std::get_if<protocol::LogsFollowRequest>(&req)) {
        // Gets no reply; the flag takes effect on the next tick, which sends the tail to following
        // sessions.
        session->setFollowing(follow->on);
        return;
    }
    if (const auto *invite = std::get_if<protocol::PairInviteRequest>(&req)) {
        // The role word is dereferenced directly, so a status of Ok has to mean that it names a
        // role. Opening a window replaces one that is still running, and its code stops working.
        const PairingWindow w = openPairing(*roleFromWord(invite->role));
        protocol::PairCodeMessage m;
        m.id = invite->id;
        m.code = w.code.toStdString();
        m.role = invite->role;
        m.expires = w.expires;
        answer(protocol::encodeMessage(m));
        return;
    }
    if (const auto *revokeReq = std::get_if<protocol::DeviceRevokeRequest>(&req)) {
        revoke(session, *revokeReq);
        return;
    }
    if (const auto *get = std::get_if<protocol::EventsGetRequest>(&req)) {
        protocol::EventsMessage m;
        // Encoded even when the list is empty, unlike in eventsText, because the asker is waiting
        // for an answer.
        m.events = m_options.source->events(-1, now(), size_t(get->limit));
        answer(protocol::encodeMessage(m));
        return;
    }
    // The source may keep the callbacks and answer after this call returns. The QPointers turn
    // null when the session or the agent is deleted, and a late answer is then dropped.
    QPointer<AgentSession> guard(session);
    RequestContext ctx;
    ctx.now = now();
    // Taken as a plain bool because req refers to a parameter of this call, which a late reply
    // would outlive.
    const bool measuring = std::holds_alternative<protocol::DuGetRequest>(req);
    QPointer<Agent> self(this);
    ctx.reply = [guard, self, measuring](std::string text) {
        if (!guard)
            return;
        // A measuring answer is decoded again to remember which folders it listed.
        // viewerPathRefusal later lets this session measure exactly those, which is how a viewer
        // can descend level by level.
        if (measuring && self)
            if (auto d = self->m_decoder.decode(text); d && d.message.as<protocol::DuMessage>())
                guard->noteShownFolders(d.message.as<protocol::DuMessage>()->usage);
        guard->send(text, true);
    };
    ctx.broadcast = [self](std::string text) {
        if (self)
            self->sendToReady(text);
    };
    m_options.source->handle(req, ctx);
}

// An empty string means the request may go on. Only folder measuring and log reading are checked;
// other requests pass through.
std::string Agent::viewerPathRefusal(const AgentSession &session, const ConsoleRequest &request)
{
    // A viewer names only what this agent showed it: a path it made up could make the agent walk
    // or read any part of the host.
    if (const auto *du = std::get_if<protocol::DuGetRequest>(&request)) {
        // Folders this session was shown are accepted first, then paths at or above a mount. For
        // the mount "/srv/data", "/srv" passes because the next character is '/', while "/sr"
        // fails because it is 'v'. "/" needs its own test, since the character after it is 's'.
        if (session.wasShownFolder(du->path))
            return {};
        // A mount point, or a folder above one (the way back up from it).
        for (const std::string &mount : m_options.source->reportedMounts(now()))
            if (mount.starts_with(du->path) &&
                (mount.size() == du->path.size() || du->path == "/" || mount[du->path.size()] == '/'))
                return {};
        return "A viewer can measure only the mount points and the folders this agent has listed.";
    }
    if (const auto *log = std::get_if<protocol::AppLogGetRequest>(&request)) {
        if (!m_options.source->reportsLogFile(log->path, now()))
            return "A viewer can read only the log files this agent reports.";
    }
    return {};
}

void Agent::revoke(AgentSession *asker, const protocol::DeviceRevokeRequest &request)
{
    // The result has three outcomes: an error when saving failed, false when no device has the
    // key, and true when it was removed.
    auto removed = m_devices.remove(request.key);
    if (!removed.ok()) {
        // The detail names files on this host: it goes to the log, not to the console.
        qCWarning(lcAgent).noquote() << "could not save the device list:" << removed.error();
        asker->send(errorText("internal", "The agent could not save its device list.", request.id), true);
        return;
    }
    if (!removed.value()) {
        asker->send(errorText("bad_request", "No paired device has this key.", request.id), true);
        return;
    }
    qCInfo(lcAgent).noquote() << "revoked device" << QString::fromStdString(request.key);
    // The answer and the new list go out before any link is closed, because the asker may be
    // revoking its own key and would otherwise lose its link before hearing the result.
    asker->send(doneText(request.id), true);
    sendToReady(devicesText());
    const auto sessions = m_sessions;
    for (AgentSession *s : sessions)
        if (s->deviceKey() == request.key)
            s->close(1008, QStringLiteral("device revoked"));
}

// ---- pairing --------------------------------------------------------------------------------------

PairingWindow Agent::openPairing(Role role)
{
    // The code lasts 600000 ms: opened at 1000000, it expires at 1600000. The returned copy lets
    // the caller show the code.
    PairingWindow w;
    w.code = WordList::builtIn().makeCode();
    w.role = role;
    w.expires = now() + kPairingWindowMs;
    m_window = w;
    return w;
}

std::optional<PairingWindow> Agent::pairingWindow() const
{
    // The comparison is strict, so at the expiry time itself the window already counts as closed.
    // An expired window stays in m_window but is reported as none.
    if (m_window && m_window->expires > now())
        return m_window;
    return std::nullopt;
}

// The step both pairing paths share: checks the proof, stores the device and uses up the window.
// It returns a copy, since pairResponse still needs the code after m_window is reset. Whenever it
// returns nothing, *error holds the reason.
std::optional<PairingWindow> Agent::takeWindowFor(const protocol::PairRequest &request, const QString &peer,
                                                  std::string *error)
{
    const auto w = pairingWindow();
    if (!w) {
        *error = "No pairing in progress.";
        return std::nullopt;
    }
    const QByteArray code = w->code.toUtf8();
    // Checked before the key is looked up, so only a sender who has the code gets the answer for
    // an already paired device.
    if (!security::verifyDeviceProof(std::string_view(code.constData(), size_t(code.size())), request)) {
        // The code itself is never logged, only that it was wrong and who sent it.
        ++m_wrongCodes;
        qCWarning(lcAgent).noquote() << "wrong pairing code from" << (peer.isEmpty() ? QStringLiteral("?") : peer)
                                     << QStringLiteral("(%1 of %2)").arg(m_wrongCodes).arg(m_options.maxWrongCodes);
        // With the default limit of 20, the twentieth wrong code closes the window, and later
        // attempts get "No pairing in progress." until a new one is opened.
        if (m_wrongCodes >= m_options.maxWrongCodes) {
            qCWarning(lcAgent) << "too many wrong pairing codes: the pairing window is closed";
            m_window.reset();
            m_wrongCodes = 0;
        }
        *error = "The pairing code is wrong.";
        return std::nullopt;
    }
    // A code never rewrites a device that is already paired: the key keeps its role and name.
    if (const DeviceRecord *known = m_devices.find(request.deviceKey)) {
        // Pairing again counts as success and uses up the code too, though the device's stored
        // role may differ from the window's.
        m_window.reset();
        m_wrongCodes = 0;
        qCInfo(lcAgent).noquote() << "device" << QString::fromStdString(known->name) << "is already paired as"
                                  << QString::fromLatin1(roleWord(known->role)) << "; its record stays as it is";
        Q_EMIT paired(QString::fromStdString(known->name) + QStringLiteral(" (already paired as ") +
                      QString::fromLatin1(roleWord(known->role)) + QLatin1Char(')'));
        return w;
    }
    // The name comes from the device, so the cleaned and shortened form is the one stored, logged
    // and announced.
    const std::string name = cleanName(request.deviceName, kMaxDeviceNameChars);
    // The role comes from the window, not from the request. If saving fails, the window stays open
    // and the same code can be tried again until it expires.
    auto put = m_devices.put({request.deviceKey, name, w->role, now()});
    if (!put.ok()) {
        qCWarning(lcAgent).noquote() << "could not save the device list:" << put.error();
        *error = "The agent could not save the device.";
        return std::nullopt;
    }
    // A code pairs one device.
    m_window.reset();
    m_wrongCodes = 0;
    qCInfo(lcAgent).noquote() << "paired device" << QString::fromStdString(name) << "as"
                              << QString::fromLatin1(roleWord(w->role));
    // Consoles already connected see the new device at once.
    sendToReady(devicesText());
    Q_EMIT paired(QString::fromStdString(name));
    return w;
}

security::PairResponse Agent::pairResponse(const PairingWindow &w, const protocol::PairRequest &request)
{
    // This byte array must outlive codeText, which only points into it.
    const QByteArray code = w.code.toUtf8();
    const std::string_view codeText(code.constData(), size_t(code.size()));
    auto response = security::makePairResponse(codeText, request.deviceKey, m_agentKeyText,
                                               cleanName(m_options.source->hostInfo(now()).hostname, 253));
    // Added only when a pin is configured, and bound to the same code and device key as the rest
    // of the response.
    if (!m_options.tlsKeyPin.empty())
        security::addTlsKeyPin(&response, codeText, request.deviceKey, m_options.tlsKeyPin);
    return response;
}

HttpAnswer Agent::pairOverHttp(const QByteArray &body, const QString &peer)
{
    if (size_t(body.size()) > kMaxPairBody)
        return {413, jsonError("The pairing request is too large.")};
    const auto request = security::readPairRequest(std::string_view(body.constData(), size_t(body.size())));
    if (!request)
        return {400, jsonError("The pairing request is malformed.")};
    // Asked here so that a missing window gives 410; the same finding inside takeWindowFor would
    // come out as 403.
    if (!isPairing())
        return {410, jsonError("No pairing in progress.")};
    std::string error;
    const auto w = takeWindowFor(*request, peer, &error);
    // The status follows the wording of the error: "The agent could not save the device." gives
    // 500, "The pairing code is wrong." gives 403. Rewording these texts in takeWindowFor can
    // change the status.
    if (!w)
        return {error.starts_with("The agent could not") ? 500 : 403, jsonError(error)};
    return {200, security::encodePairResponseHttp(pairResponse(*w, *request))};
}

// The relay counterpart of pairOverHttp: failures travel as encoded error messages, since there is
// no status code, and the request must match the key of the link.
std::string Agent::pairOverRelay(std::string_view requestText, std::string_view provenDeviceKey, const QString &peer)
{
    if (requestText.size() > kMaxPairBody)
        return security::encodePairError("The pairing request is too large.");
    const auto request = security::readPairRequest(requestText);
    if (!request)
        return security::encodePairError("The pairing request is malformed.");
    // The handshake proved who holds this key; a request for another key is someone else's.
    if (request->deviceKey != provenDeviceKey)
        return security::encodePairError("The pairing request is for another device than this link's.");
    std::string error;
    const auto w = takeWindowFor(*request, peer, &error);
    if (!w)
        return security::encodePairError(error);
    return security::encodePairResponseRelay(pairResponse(*w, *request));
}

// ---- time and faults ------------------------------------------------------------------------------

void Agent::tick()
{
    // One time value serves the whole pass. The source is ticked even when nobody listens, and
    // before its sample is read.
    const int64_t t = now();
    m_options.source->tick(t);
    const bool anyReady = std::any_of(m_sessions.begin(), m_sessions.end(), [](AgentSession *s) { return s->isReady(); });
    if (!anyReady) {
        // Nobody listens: keep the schedule moving without producing anything.
        for (size_t i = 0; i < m_feeds.size(); ++i)
            if (t >= m_feedDue[i])
                m_feedDue[i] = t + m_feeds[i].periodMs;
        m_lastTailMs = t;
        m_lastEventId = -2; // resolved on the next tick with a listener
        return;
    }
    sendToReady(m_options.source->sampleText(t));
    for (size_t i = 0; i < m_feeds.size(); ++i) {
        if (t < m_feedDue[i])
            continue;
        // The next due time counts from this tick, not from the old due time. With a period of
        // 30000, a feed sent at 100000 is due at 130000; after a long pause it is sent once, with
        // no catching up.
        m_feedDue[i] = t + m_feeds[i].periodMs;
        sendToReady(feedText(m_feeds[i].type, t));
    }
    if (m_lastEventId == -2) {
        // Listeners got the recent events when they became ready; start after the newest.
        const auto latest = m_options.source->events(-1, t, 1);
        // With no events yet the marker becomes -1, so the next tick picks up whatever comes
        // first.
        m_lastEventId = latest.empty() ? -1 : latest.back().id;
    } else {
        protocol::EventsMessage m;
        // At most 200 events go out per tick. The last one becomes the marker, so the source has
        // to return them in rising id order.
        m.events = m_options.source->events(m_lastEventId, t, 200);
        if (!m.events.empty()) {
            m_lastEventId = m.events.back().id;
            sendToReady(protocol::encodeMessage(m));
        }
    }
    const bool anyFollowing =
        std::any_of(m_sessions.begin(), m_sessions.end(), [](AgentSession *s) { return s->isReady() && s->isFollowing(); });
    if (anyFollowing) {
        // Covers the time from the previous tick to this one, and is fetched once for all
        // followers.
        const std::string tail = m_options.source->tailText(m_lastTailMs, t);
        if (!tail.empty())
            for (AgentSession *s : m_sessions)
                if (s->isReady() && s->isFollowing())
                    s->send(tail);
    }
    // Moves on even when nobody follows, so a link that starts following gets no backlog.
    m_lastTailMs = t;
}

// Silent, wrong key and slow stay in m_faults until Clear resets them together; the other kinds
// act once.
void Agent::applyFault(const FaultCommand &c)
{
    using K = FaultCommand::Kind;
    switch (c.kind) {
    case K::Silent: m_faults.silent = true; break;
    case K::WrongKey: m_faults.wrongKey = true; break;
    case K::Slow: m_faults.slowMs = c.number; break;
    case K::Clear: m_faults = Faults{}; break;
    case K::NotJson:
        // Goes out through sendRaw because the text is deliberately not a valid message.
        for (AgentSession *s : m_sessions)
            if (s->isReady())
                s->sendRaw("this is not JSON {");
        break;
    case K::BadLimit: {
        // A sample whose CPU figure is above 100 %: valid JSON that breaks a limit.
        protocol::SampleMessage m;
        m.sample.ts = now();
        m.sample.cpu.pct = 100.5;
        sendToReady(protocol::encodeMessage(m));
        break;
    }
    case K::Close: closeAll(c.number, c.reason); break;
    case K::Restart:
        // Links are closed before the signal, so consoles are told why; the restart itself is left
        // to whoever listens to the signal.
        closeAll(1001, QStringLiteral("agent restarting"));
        Q_EMIT restartRequested();
        break;
    }
}

} // namespace ph::agent
