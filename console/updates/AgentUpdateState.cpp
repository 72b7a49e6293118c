/*
 * Reduces an agent's live state and an optional user request to the one state shown for it. The
 * checks run from least to most known and the first match returns, so their order is the priority:
 * an update under way hides an error, for instance.
 */
#include "updates/AgentUpdateState.h"

#include "updates/Version.h"

namespace ph::updates {

namespace {

QString q(const std::string &s) { return QString::fromStdString(s); }

} // namespace

AgentUpdateState agentUpdateState(const AgentUpdateInputs &live,
                                  const std::optional<AgentUpdateRequest> &request, int64_t now)
{
    using Kind = AgentUpdateState::Kind;
    AgentUpdateState s;
    if (!live.online || !live.hasHost)
        return s;
    const QString v = live.agentVersion;
    if (!live.hasUpdateCapability) {
        s.kind = Kind::Unsupported;
        s.version = v;
        return s;
    }
    if (!live.update) {
        s.kind = Kind::Checking;
        return s;
    }
    const protocol::AgentUpdateMessage &u = *live.update;
    const auto &o = u.last;
    // An outcome counts as the answer only if it is no older than the request.
    const bool answered = request && o && o->at >= request->at;
    // For a request at 1000 ms this holds through 180999 and ends at 181000, or sooner if the
    // version changes.
    const bool stillOld = request && v == request->from && now - request->at < kAgentUpdateWindowMs;
    const QString latest = u.latest ? q(*u.latest) : QString();
    if (u.requested.value_or(false) || (stillOld && !answered)) {
        s.kind = Kind::Updating;
        s.from = v;
        s.to = latest;
        return s;
    }
    if (!u.latest) {
        s.kind = Kind::Error;
        s.message = u.error ? q(*u.error) : QStringLiteral("Couldn't reach the release server.");
        return s;
    }
    // A release equal to or older than the running version counts as current.
    if (!isNewerVersion(latest, v)) {
        s.kind = Kind::Current;
        s.version = v;
        return s;
    }
    s.kind = Kind::Available;
    s.from = v;
    s.to = latest;
    s.trigger = q(u.trigger);
    // A failure recorded for another release says nothing about this one, so it isn't shown.
    if (o && o->latest == u.latest && (o->status == "failed" || o->status == "rolled-back"))
        s.failed = o->error ? q(*o->error) : QStringLiteral("The update to %1 didn't finish.").arg(latest);
    return s;
}

} // namespace ph::updates
