/*
 * Plays one simulated host: data comes from a shared read-only model, computed from the host and
 * the time, and changes made from a console are laid over it. Those changes live in a State that
 * is created by the first call that needs to write, so an untouched host shows the plain scenario.
 * Requests enter through handle, which checks them, changes the State, and then answers; most
 * changes are followed by a broadcast built by the same text functions that serve the periodic
 * feeds. A user-added log source whose path is an existing file is the exception to the
 * simulation, as its content is read from disk.
 */
#include "SimSource.h"

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <algorithm>

namespace ph::agent {

using namespace protocol;

namespace {

// No timer runs for an update. updateText compares the clock with the start time whenever it is
// called, and this is the age at which it declares the update over.
constexpr int64_t kUpdateTakesMs = 20000;
// The refusal text in handle spells this number out, so the two have to change together.
constexpr size_t kMaxUserSources = 50;
// What a real agent's proxy lets through before it refuses: a runaway console cannot cycle
// containers faster than this.
constexpr size_t kContainerActionsPerMinute = 10;

// Puts the access modes in order so that a requested mode can be compared with the server's
// ceiling. With a ceiling of read (1), a request for control (2) ranks higher and is refused,
// while off (0) passes.
int modeRank(std::string_view mode) { return mode == "control" ? 2 : mode == "read" ? 1 : 0; }

// This one list is both sent to consoles by fileLogs and used by knownFormat to check requests, so
// an entry added here is offered and accepted at once.
const std::vector<LogFormat> &formats()
{
    static const std::vector<LogFormat> f{{"auto", "Auto-detect"}, {"nginx", "nginx"}, {"json", "JSON lines"},
                                          {"syslog", "Syslog"},     {"custom", "Custom pattern"}};
    return f;
}

bool knownFormat(const std::string &name)
{
    return std::any_of(formats().begin(), formats().end(), [&](const LogFormat &f) { return f.name == name; });
}

// What is read of a real file: its newest 256 KB, at most 2,000 entries of at most 4,000 bytes.
constexpr qint64 kRealFileTailBytes = 256 * 1024;
constexpr size_t kRealFileMaxEntries = 2000;
// Bounds a single line before it is parsed, and also an entry that grows by joined lines.
constexpr size_t kRealLineBytes = 4000;

// The order of the tests decides lines that hold several of the words: "debug: error 5" becomes
// err, not debug. The match is on any part of the line, whatever its case.
std::string guessLevel(const QString &line)
{
    if (line.contains(QLatin1String("error"), Qt::CaseInsensitive) ||
        line.contains(QLatin1String("fatal"), Qt::CaseInsensitive))
        return "err";
    if (line.contains(QLatin1String("warn"), Qt::CaseInsensitive))
        return "warn";
    if (line.contains(QLatin1String("debug"), Qt::CaseInsensitive))
        return "debug";
    return "info";
}

// The entries of a real file, oldest first. A custom pattern (named groups msg, level) parses
// each line; lines it does not match join the entry before, as a stack trace would.
std::vector<LogLine> readRealFile(const QString &path, const std::string &source,
                                  const std::optional<std::string> &pattern, std::optional<std::string> *error)
{
    std::vector<LogLine> out;
    QFile f(path);
    // On failure *error is set and an empty list comes back. An empty list without an error means
    // that the file had no usable lines, so callers need to look at both.
    if (!f.open(QIODevice::ReadOnly)) {
        *error = f.errorString().toStdString();
        return out;
    }
    // Only the tail is loaded, so memory stays bounded for huge files. A file of 300 KB is read
    // from the 44 KB mark onwards.
    const qint64 size = f.size();
    if (size > kRealFileTailBytes)
        f.seek(size - kRealFileTailBytes);
    const QByteArray data = f.read(kRealFileTailBytes);
    // Times inside the lines are not parsed. The whole file's modification time is given to each
    // entry, so order within a file comes from position in the list and not from ts.
    const int64_t mtime = QFileInfo(path).lastModified().toMSecsSinceEpoch();
    std::optional<QRegularExpression> re;
    if (pattern) {
        re.emplace(QString::fromStdString(*pattern));
        if (!re->isValid()) {
            *error = "The pattern is not a valid regular expression: " + re->errorString().toStdString() + ".";
            return out;
        }
        // Without a msg group, captured("msg") would give an empty message for every matching
        // line, so the pattern is refused up front. The level group is optional.
        if (!re->namedCaptureGroups().contains(QLatin1String("msg"))) {
            *error = "The pattern needs a group named msg.";
            return out;
        }
    }
    const QList<QByteArray> lines = data.split('\n');
    // After a seek the first piece is usually the end of a line that began earlier, so it is
    // skipped. A file read from its start keeps its first line.
    for (qsizetype i = (size > kRealFileTailBytes ? 1 : 0); i < lines.size(); ++i) {
        const QByteArray &raw = lines.at(i);
        if (raw.trimmed().isEmpty())
            continue;
        const QString text = QString::fromUtf8(raw.left(qsizetype(kRealLineBytes))).trimmed();
        LogLine l;
        l.ts = mtime;
        l.source = source;
        l.file = path.toStdString();
        if (re) {
            const QRegularExpressionMatch m = re->match(text);
            if (!m.hasMatch()) {
                // A line that does not match before the first entry has nothing to join and is
                // dropped. The size test stops a long run of such lines from growing one entry
                // without bound: at 3,900 bytes a further 50 are added, a further 100 are not.
                if (!out.empty() && out.back().message.size() + size_t(raw.size()) < kRealLineBytes)
                    out.back().message += "\n" + text.toStdString();
                continue;
            }
            l.message = m.captured(QStringLiteral("msg")).toStdString();
            const QString level = m.captured(QStringLiteral("level")).toLower();
            // A group that is absent or did not take part gives an empty string, which ends up as
            // info. Otherwise the start of the word is enough for errors and warnings, so "ERROR"
            // and "err" both become err, and "warning" becomes warn.
            l.level = level.startsWith(QLatin1String("err")) || level == QLatin1String("fatal") ? "err"
                      : level.startsWith(QLatin1String("warn"))                                 ? "warn"
                      : level == QLatin1String("debug")                                         ? "debug"
                                                                                                : "info";
        } else {
            l.message = text.toStdString();
            l.level = guessLevel(text);
        }
        out.push_back(std::move(l));
    }
    // Entries were added oldest first, so erasing from the front keeps the newest ones.
    if (out.size() > kRealFileMaxEntries)
        out.erase(out.begin(), out.end() - ptrdiff_t(kRealFileMaxEntries));
    return out;
}

// Decides between reading the disk and inventing data. A relative path is turned down because it
// would depend on the working directory, and a path with a star is a pattern rather than one file.
// Directories and paths that do not exist also give false.
bool isRealFile(const std::string &path)
{
    if (path.empty() || path.front() != '/' || path.find('*') != std::string::npos)
        return false;
    const QFileInfo info(QString::fromStdString(path));
    return info.isFile();
}

} // namespace

// What console actions have changed on this host. Entries are overrides: a container or unit
// without one keeps what the model says for the moment asked about.
struct SimSource::State {
    std::map<std::string, std::string> containerState; // id → state after an action
    // Time in milliseconds of the last start, restart or stop. For a stopped container
    // containersText reads it as the time of the exit.
    std::map<std::string, int64_t> containerStarted;
    std::vector<int64_t> containerActionTimes; // the last minute's actions, oldest first
    std::string dockerMode;
    std::map<std::string, std::pair<std::string, std::string>> serviceState; // unit → active, sub
    // Time of the last action on the unit, written together with serviceState so that both maps
    // hold the same units.
    std::map<std::string, int64_t> serviceSince;
    // While unset, the scenario's own setting applies.
    std::optional<std::string> serviceAccess; // after `services on|off`
    std::vector<FileLogSource> userSources;
    // Counts upwards and is not wound back on removal, so an id is not given out twice: after
    // user-2 is removed, the next source is still user-3.
    int nextSourceId = 1;
    AlertThresholds thresholds;
    std::optional<int64_t> pausedUntil;
    std::vector<PeerTarget> peers;
    // Starts as the version passed to the constructor and is replaced when an update ends as
    // "updated".
    std::string version;
    // Zero means that no update is running.
    int64_t updateRequestedAt = 0;
    std::optional<UpdateOutcome> lastUpdate;
    std::vector<HostEvent> events;
    // No real time falls in slot -1, so the first event starts a fresh count.
    int64_t lastEventSlot = -1;
    int64_t eventsInSlot = 0;
};

SimSource::SimSource(std::shared_ptr<const SimModel> model, SimHost host, QString version)
    : m_model(std::move(model)), m_host(std::move(host)), m_version(version.toStdString())
{
}

SimSource::~SimSource() = default;

// Creates the State on first use. The docker mode and the version must be seeded here, because
// readers take them from the State as soon as it exists; without this, an unrelated change such as
// new thresholds would leave both empty. Functions that only read test m_state instead and do not
// call this.
SimSource::State &SimSource::state()
{
    if (!m_state) {
        m_state = std::make_unique<State>();
        m_state->dockerMode = m_model->scenario().dockerMode;
        m_state->version = m_version;
    }
    return *m_state;
}

HostInfo SimSource::hostInfo(int64_t now)
{
    HostInfo h = m_model->hostInfo(m_host, now);
    // Follows a finished update. The version changes inside updateText, so until that has run past
    // the end of the update the earlier version is still given here.
    h.agentVersion = m_state ? m_state->version : m_version;
    return h;
}

std::string SimSource::sampleText(int64_t now) { return m_model->sampleText(m_host.variant, now); }

// Derived from the host's seed, so a host reports the same size on each call: 38 MiB plus an
// amount below 8 MiB.
int64_t SimSource::historyBytes() const { return 38 * 1024 * 1024 + int64_t(hashMix(m_host.seed, 7) % (8 * 1024 * 1024)); }

// Each type named here needs a branch in feedText, which returns an empty text for a name it does
// not know. everyMessage walks this list too.
std::vector<FeedSpec> SimSource::feeds() const
{
    return {{"processes", 5000},  {"apps", 60000},     {"appstats", 10000}, {"containers", 10000},
            {"services", 30000},  {"checkins", 30000}, {"network", 15000},  {"latency", 15000},
            {"security", 60000},  {"system", 60000},   {"storage", 60000},  {"alerts", 300000},
            {"agent.update", 300000}, {"filelogs", 300000}};
}

std::string SimSource::feedText(std::string_view type, int64_t now)
{
    const SimModel &m = *m_model;
    if (type == "processes")
        return encodeMessage(m.processes(m_host, now));
    if (type == "apps") {
        AppsMessage a;
        a.ts = now;
        a.apps = m.apps(m_host, now);
        return encodeMessage(a);
    }
    if (type == "appstats")
        return encodeMessage(m.appStats(m_host, now));
    if (type == "containers")
        return containersText(now);
    if (type == "services")
        return servicesText(now);
    if (type == "checkins")
        return checkinsText(now);
    if (type == "network")
        return encodeMessage(m.network(m_host, now));
    if (type == "latency")
        return latencyText(now);
    if (type == "security")
        return encodeMessage(m.security(m_host, now));
    if (type == "system")
        return encodeMessage(m.system(m_host, now));
    if (type == "storage")
        return encodeMessage(m.storage(m_host, now));
    if (type == "alerts")
        return alertsText();
    // A feed message answers no request, so its id is left empty.
    if (type == "agent.update")
        return updateText({}, now);
    if (type == "filelogs")
        return fileLogsText(now);
    return {};
}

// Joins the model's events with those recorded by addEvent. Both use ids built from the time slot,
// so sorting by id puts them in one sequence. When more than max are left, the lowest ids are
// dropped.
std::vector<HostEvent> SimSource::events(int64_t afterId, int64_t now, size_t max)
{
    std::vector<HostEvent> out = m_model->events(m_host, afterId, now, max);
    if (m_state && !m_state->events.empty()) {
        for (const HostEvent &e : m_state->events)
            if (e.id > afterId)
                out.push_back(e);
        std::sort(out.begin(), out.end(), [](const HostEvent &a, const HostEvent &b) { return a.id < b.id; });
        if (out.size() > max)
            out.erase(out.begin(), out.end() - ptrdiff_t(max));
    }
    return out;
}

// An empty string means there were no lines in the span, so the caller has nothing to send.
std::string SimSource::tailText(int64_t fromMs, int64_t toMs)
{
    LogsTailMessage t = m_model->tail(m_host, fromMs, toMs);
    return t.lines.empty() ? std::string() : encodeMessage(t);
}

// Records an action so that events can report it. The id is the slot number times the ids per
// slot, plus a counter starting at 1; the first event in slot 7 with N ids per slot gets 7 * N +
// 1. The counter stays below N, since a higher one would run into the next slot's ids. Ids keep
// rising as long as now does not fall back to an earlier slot.
void SimSource::addEvent(int64_t now, std::string kind, std::string severity, std::string title, std::string detail)
{
    State &s = state();
    const int64_t slot = now / SimModel::kEventSlotMs;
    if (slot != s.lastEventSlot) {
        s.lastEventSlot = slot;
        s.eventsInSlot = 0;
    }
    if (s.eventsInSlot + 1 >= SimModel::kEventIdsPerSlot)
        return; // this slot's ids are spent; the action itself still happened
    ++s.eventsInSlot;
    HostEvent e;
    e.id = slot * SimModel::kEventIdsPerSlot + s.eventsInSlot;
    e.ts = now;
    e.kind = std::move(kind);
    e.severity = std::move(severity);
    e.title = std::move(title);
    e.detail = std::move(detail);
    s.events.push_back(std::move(e));
    // Only the newest 200 are kept, so a busy console cannot grow the list without end.
    if (s.events.size() > 200)
        s.events.erase(s.events.begin());
}

// ---- message builders that include this host's changes ----------------------------------------------

std::string SimSource::containersText(int64_t now)
{
    ContainersMessage m;
    m.ts = now;
    const Scenario &sc = m_model->scenario();
    // The State wins once it exists, which is right even if another request created it, because
    // state() copies the scenario's mode into it.
    const std::string mode = m_state ? m_state->dockerMode : sc.dockerMode;
    m.containers.access = DockerAccess{mode, sc.dockerCeiling, "proxy", true};
    m.containers.engine = "Docker 26.1.4";
    // With access off no list is sent at all; the access block still goes out, so the console can
    // see the mode and the ceiling.
    if (mode == "off") {
        m.containers.status = "off";
        return encodeMessage(m);
    }
    m.containers.status = "ok";
    m.containers.containers = m_model->containers(m_host, now);
    if (m_state)
        for (ContainerInfo &c : m.containers.containers) {
            const auto it = m_state->containerState.find(c.id);
            if (it == m_state->containerState.end())
                continue;
            c.state = it->second;
            // Health and the out-of-memory mark belong to the run the model describes, and no
            // longer apply once an action has changed the container.
            c.health.reset();
            c.oomKilled = false;
            const int64_t since = m_state->containerStarted[c.id];
            if (c.state == "running") {
                // At least one second is shown, so an action in the same instant reads "Up 1
                // seconds" and not 0. Five seconds after a start it reads "Up 5 seconds".
                c.status = "Up " + std::to_string(std::max<int64_t>(1, (now - since) / 1000)) + " seconds";
                c.startedAt = since;
                c.exitCode = 0;
            } else if (c.state == "paused") {
                c.status = "Up (Paused)";
                c.cpuPct = 0;
            } else {
                // An exited container uses no processor or memory, so both are zeroed here, while
                // a paused one above keeps its memory.
                c.status = "Exited (0) " + std::to_string(std::max<int64_t>(1, (now - since) / 1000)) + " seconds ago";
                c.exitCode = 0;
                c.cpuPct = 0;
                c.memBytes = 0;
            }
        }
    return encodeMessage(m);
}

// An empty result means that this agent offers no service actions, which differs from "off":
// servicesText then leaves the access field out, and handle words its refusal differently.
std::string SimSource::serviceAccess() const
{
    return m_state && m_state->serviceAccess ? *m_state->serviceAccess : m_model->scenario().serviceAccess;
}

// Nothing is broadcast from here. The new access shows in the next servicesText, and the recorded
// event in the next call of events.
Status SimSource::setServiceAccess(bool on, int64_t now)
{
    state().serviceAccess = on ? "control" : "off";
    addEvent(now, "config", "info", on ? "Service actions turned on" : "Service actions turned off", "on the server");
    return Ok{};
}

Status SimSource::checkin(const CheckinReport &report, int64_t now)
{
    // Jobs the scenario already runs keep their simulated story; a reported one of the same name
    // takes its place from then on.
    return m_checkinBook.record(report, now);
}

std::string SimSource::checkinsText(int64_t now)
{
    CheckinsMessage m = m_model->checkins(m_host, now);
    if (!m_checkinBook.empty()) {
        // Matching is by name. A reported job overwrites the simulated one in its place in the
        // list, and a name the scenario does not have is added at the end.
        for (CheckinInfo &c : m_checkinBook.list(now)) {
            const auto it = std::find_if(m.checkins.begin(), m.checkins.end(),
                                         [&](const CheckinInfo &x) { return x.name == c.name; });
            if (it != m.checkins.end())
                *it = std::move(c);
            else
                m.checkins.push_back(std::move(c));
        }
    }
    return encodeMessage(m);
}

// Takes the model's units for this moment and lays the results of console actions over them, as
// containersText does for containers.
std::string SimSource::servicesText(int64_t now)
{
    ServicesMessage m = m_model->services(m_host, now);
    if (const std::string access = serviceAccess(); access.empty())
        m.access.reset();
    else
        m.access = access;
    if (m_state)
        for (ServiceInfo &s : m.services) {
            const auto it = m_state->serviceState.find(s.unit);
            if (it == m_state->serviceState.end())
                continue;
            s.active = it->second.first;
            s.sub = it->second.second;
            s.since = m_state->serviceSince[s.unit];
            // A unit that is not active has no main process, so its process id and memory are
            // removed.
            if (s.active != "active") {
                s.mainPid.reset();
                s.memoryBytes.reset();
            } else if (!s.mainPid) {
                // A unit the model shows as stopped has no process id, so starting it needs an
                // invented one. It comes from the seed and the unit name, which keeps it steady
                // from message to message; it lies between 300 and 60299.
                s.mainPid = int64_t(300 + hashMix(m_host.seed, std::hash<std::string>{}(s.unit)) % 60000);
            }
        }
    return encodeMessage(m);
}

std::string SimSource::fileLogsText(int64_t now) { return encodeMessage(fileLogs(now)); }

// Lists two built-in sources first, then those added from a console. The built-in ones are not in
// userSources, which is why save and remove requests cannot reach them.
FileLogsMessage SimSource::fileLogs(int64_t now) const
{
    FileLogsMessage m;
    m.ts = now;
    FileLogSource access;
    access.id = "auto-nginx-access";
    access.name = "nginx access";
    access.path = "/var/log/nginx/access.log";
    access.format = "nginx";
    access.kind = "auto";
    access.app = "nginx";
    access.files = {{"/var/log/nginx/access.log", 220ll * 1024 * 1024, now - 2000, std::string("nginx"), std::nullopt}};
    m.sources.push_back(access);
    FileLogSource app;
    app.id = "config-app";
    app.name = "app logs";
    app.path = "/var/log/app/*.log";
    app.format = "json";
    app.kind = "config";
    // One file is readable and the other is not, so a console gets both cases from the same
    // source.
    app.files = {{"/var/log/app/web.log", 9ll * 1024 * 1024, now - 4000, std::string("json"), std::nullopt},
                 {"/var/log/app/jobs.log", 0, 0, std::nullopt, std::string("permission denied")}};
    m.sources.push_back(app);
    if (m_state)
        for (const FileLogSource &s : m_state->userSources) {
            FileLogSource u = s;
            // A user source gets one invented file by default, with "auto" reported as detected
            // syslog. Size and time are replaced below when the path really exists on this
            // machine.
            u.files = {{s.path, 1200 * 1024, now - 30000, s.format == "auto" ? std::optional<std::string>("syslog")
                                                                               : std::optional<std::string>(s.format),
                        std::nullopt}};
            if (isRealFile(s.path)) {
                const QFileInfo info(QString::fromStdString(s.path));
                u.files.front().sizeBytes = info.size();
                u.files.front().modified = info.lastModified().toMSecsSinceEpoch();
            }
            m.sources.push_back(u);
        }
    m.formats = formats();
    return m;
}

std::vector<std::string> SimSource::reportedMounts(int64_t now)
{
    (void)now;
    std::vector<std::string> out;
    for (const ScenarioDisk &d : m_model->scenario().disks)
        out.push_back(d.mount);
    return out;
}

// Tells whether a path appears in what this host shows to consoles, either as an app's log or as a
// file of some log source. handle uses it to refuse app log requests for other paths. Paths of
// user-added sources count, since fileLogs includes them.
bool SimSource::reportsLogFile(std::string_view path, int64_t now)
{
    for (const AppInfo &a : m_model->apps(m_host, now))
        if (a.logs)
            for (const AppLogFile &f : *a.logs)
                if (f.path == path)
                    return true;
    for (const FileLogSource &s : fileLogs(now).sources)
        for (const FileLogFile &f : s.files)
            if (f.path == path)
                return true;
    return false;
}

// A host without a State sends the message's default thresholds and no pause.
std::string SimSource::alertsText() const
{
    AlertsMessage m;
    if (m_state) {
        m.thresholds = m_state->thresholds;
        m.pausedUntil = m_state->pausedUntil;
    }
    return encodeMessage(m);
}

// Builds the update message, and is also the place where a running update ends: the first call 20
// seconds or more after the start settles it. Started at 1,000,000, it is still running at
// 1,019,999 and over at 1,020,000. The id is the request's for a check and empty for a feed or a
// broadcast.
std::string SimSource::updateText(const std::string &id, int64_t now)
{
    const Scenario &sc = m_model->scenario();
    AgentUpdateMessage m;
    m.id = id;
    if (m_state && m_state->updateRequestedAt && now - m_state->updateRequestedAt >= kUpdateTakesMs) {
        // The scenario decides how a started update ends; only "updated" changes the version.
        UpdateOutcome o;
        o.status = sc.updateResult;
        // Has to be read before the version is overwritten below, or the outcome would name the
        // new version as the previous one.
        o.previous = m_state->version;
        o.latest = sc.updateLatest;
        // The end is the planned moment and not the time of this call, so a late call reports the
        // same time as a prompt one.
        o.at = m_state->updateRequestedAt + kUpdateTakesMs;
        if (sc.updateResult == "updated") {
            m_state->version = sc.updateLatest;
        } else {
            o.error = sc.updateResult == "failed" ? "The download did not match its signature."
                                                  : "The new version did not come up; the previous one runs again.";
        }
        // Read after the branch, so it holds the new version on success and the unchanged one
        // otherwise.
        o.version = m_state->version;
        m_state->lastUpdate = o;
        // Clearing this makes the settling happen once, and keeps the message below from still
        // marking the update as requested.
        m_state->updateRequestedAt = 0;
    }
    m.current = m_state ? m_state->version : m_version;
    // The newest version and the error exclude each other: if the release check failed, no newest
    // version is given.
    if (sc.updateError.empty())
        m.latest = sc.updateLatest;
    else
        m.error = sc.updateError;
    m.trigger = sc.updateTrigger;
    if (m_state && m_state->updateRequestedAt)
        m.requested = true;
    // Before any update has ended here, the last result is a check that found the agent current,
    // three days before the story begins.
    if (m_state && m_state->lastUpdate)
        m.last = m_state->lastUpdate;
    else
        m.last = UpdateOutcome{"current", m.current, std::nullopt, sc.updateLatest, std::nullopt,
                               m_model->storyStart() - 3 * 86400000ll};
    return encodeMessage(m);
}

// Three fixed targets come first, with base times set by the scenario's latency: a value of 2 ms
// gives 2 for the gateway, 6 for the DNS resolver and 16 for the internet. Peers set from a
// console follow.
std::string SimSource::latencyText(int64_t now)
{
    const Scenario &sc = m_model->scenario();
    LatencyMessage m;
    m.ts = now;
    m.targets.push_back(m_model->latencyTarget(m_host, "gateway", "172.31.1.1", "gateway", sc.latencyMs, sc.gatewayLossPct, now));
    m.targets.push_back(m_model->latencyTarget(m_host, "DNS resolver", "185.12.64.1", "dns", sc.latencyMs * 3, 0, now));
    m.targets.push_back(m_model->latencyTarget(m_host, "internet", "1.1.1.1", "internet", sc.latencyMs * 8, sc.gatewayLossPct, now));
    if (m_state)
        for (const PeerTarget &p : m_state->peers) {
            // A peer named like a sim host with "down" in it never answers: the console's peer view
            // must cope with unreachable peers.
            const bool down = p.name.find("down") != std::string::npos;
            // The base time comes from a hash of the peer's id, so a peer keeps its level from
            // call to call. It runs from 1 to 20.5 ms in half steps: a remainder of 39 gives 1 +
            // 19.5. A loss of 100 percent makes the peer unreachable.
            LatencyTarget t = m_model->latencyTarget(m_host, p.name, p.host, "peer",
                                                     1 + double(hashMix(std::hash<std::string>{}(p.id)) % 40) / 2,
                                                     down ? 100 : 0, now);
            t.peer = p.id;
            if (p.port)
                t.port = p.port;
            m.targets.push_back(std::move(t));
        }
    return encodeMessage(m);
}

// A sliding window of one minute. Times older than that are removed first, then the action is
// refused if ten are left. Returning true also records the action, so it should be called once per
// request; a refusal is not recorded and does not lengthen the wait. An action at 0 stops counting
// at 60,000.
bool SimSource::containerActionAllowed(int64_t now)
{
    std::vector<int64_t> &times = state().containerActionTimes;
    std::erase_if(times, [now](int64_t t) { return now - t >= 60000; });
    if (times.size() >= kContainerActionsPerMinute)
        return false;
    times.push_back(now);
    return true;
}

// Returns nothing when the path is not an existing file, which tells handle to invent a preview.
// Otherwise a preview comes back even on failure, with the reason in its error field and no
// entries.
std::optional<FileLogPreviewMessage> SimSource::realFilePreview(const FileLogTestRequest &r) const
{
    if (!isRealFile(r.source.path))
        return std::nullopt;
    FileLogPreviewMessage m;
    m.id = r.id;
    const QString path = QString::fromStdString(r.source.path);
    const QFileInfo info(path);
    FileLogFile file{r.source.path, info.size(), info.lastModified().toMSecsSinceEpoch(), std::nullopt, std::nullopt};
    std::optional<std::string> error;
    std::vector<LogLine> entries =
        readRealFile(path, r.source.name, r.source.format == "custom" ? r.source.pattern : std::nullopt, &error);
    // Without a pattern the file was read as plain text above. Setting the error here keeps those
    // entries from being shown as if a custom format had parsed them.
    if (r.source.format == "custom" && !r.source.pattern)
        error = "A custom format needs a line pattern.";
    if (error) {
        m.error = error;
    } else {
        if (r.source.format == "auto") {
            // Only JSON lines are recognised here; anything else is read as plain text.
            if (!entries.empty() && !entries.back().message.empty() && entries.back().message.front() == '{')
                m.format = "json";
        } else {
            m.format = r.source.format;
        }
        // A preview shows the last five entries, still oldest first.
        if (entries.size() > 5)
            entries.erase(entries.begin(), entries.end() - 5);
        m.entries = std::move(entries);
    }
    file.format = m.format;
    m.files.push_back(std::move(file));
    return m;
}

// Takes over a log query only if it names exactly one source, that source was added from a
// console, and its path is an existing file. In the other cases the empty result sends the query
// to the model.
std::optional<LogsMessage> SimSource::realFileQuery(const LogsQueryRequest &r)
{
    if (!m_state || !r.sources || r.sources->size() != 1)
        return std::nullopt;
    const auto it = std::find_if(m_state->userSources.begin(), m_state->userSources.end(),
                                 [&](const FileLogSource &f) { return f.name == r.sources->front(); });
    if (it == m_state->userSources.end() || !isRealFile(it->path))
        return std::nullopt;
    std::optional<std::string> error;
    std::vector<LogLine> lines = readRealFile(QString::fromStdString(it->path), it->name,
                                              it->format == "custom" ? it->pattern : std::nullopt, &error);
    LogsMessage m;
    m.id = r.id;
    // Newest first, like the journal's answers, filtered as the journal's would be.
    for (auto l = lines.rbegin(); l != lines.rend(); ++l) {
        if (r.levels && std::find(r.levels->begin(), r.levels->end(), l->level) == r.levels->end())
            continue;
        if (r.q && !QString::fromStdString(l->message).contains(QString::fromStdString(*r.q), Qt::CaseInsensitive))
            continue;
        // The check comes after the filters and before the line is added, so truncated means that
        // a further match exists. With a limit of 2, two matches leave it false and a third sets
        // it.
        if (int64_t(m.lines.size()) >= r.limit) {
            m.truncated = true;
            break;
        }
        m.lines.push_back(std::move(*l));
    }
    return m;
}

// ---- requests ---------------------------------------------------------------------------------------

void SimSource::handle(const ConsoleRequest &request, const RequestContext &ctx)
{
    const SimModel &model = *m_model;
    const int64_t now = ctx.now;
    std::visit(
        [&](const auto &r) {
            using T = std::decay_t<decltype(r)>;
            if constexpr (std::is_same_v<T, HistoryGetRequest>) {
                ctx.reply(encodeMessage(model.history(m_host.variant, r.id, r.range, now)));
            } else if constexpr (std::is_same_v<T, LogsQueryRequest>) {
                // The file on disk goes first; the model would know nothing of its content.
                if (auto real = realFileQuery(r))
                    ctx.reply(encodeMessage(*real));
                else
                    ctx.reply(encodeMessage(model.logsQuery(m_host, r, now)));
            } else if constexpr (std::is_same_v<T, LogsStatsGetRequest>) {
                ctx.reply(encodeMessage(model.logStats(m_host, r.id, r.range, now)));
            } else if constexpr (std::is_same_v<T, AppLogGetRequest>) {
                if (!reportsLogFile(r.path, now)) {
                    ctx.reply(errorText("bad_request", "The agent reports no log file at this path.", r.id));
                    return;
                }
                AppLogMessage m;
                m.id = r.id;
                m.path = r.path;
                // The filter runs over up to 600 lines before the limit is applied, so the limit
                // counts matches. With 400 matches and a limit of 300, the first 100 are dropped
                // and the answer is marked as truncated.
                for (TextLine &l : model.appLog(m_host, r.path, now, 600))
                    if (!r.q || QString::fromStdString(l.text).contains(QString::fromStdString(*r.q), Qt::CaseInsensitive))
                        m.lines.push_back(std::move(l));
                if (int64_t(m.lines.size()) > r.limit) {
                    m.lines.erase(m.lines.begin(), m.lines.end() - ptrdiff_t(r.limit));
                    m.truncated = true;
                }
                ctx.reply(encodeMessage(m));
            } else if constexpr (std::is_same_v<T, ContainerLogsGetRequest>) {
                const std::string mode = m_state ? m_state->dockerMode : model.scenario().dockerMode;
                if (mode == "off") {
                    ctx.reply(errorText("forbidden", "Container access is off on this server.", r.id));
                    return;
                }
                const auto list = model.containers(m_host, now);
                // The name is checked first so that an unknown container gets an error and not an
                // invented log.
                if (std::none_of(list.begin(), list.end(), [&](const ContainerInfo &c) { return c.name == r.name; })) {
                    ctx.reply(errorText("bad_request", "No container is named " + r.name + ".", r.id));
                    return;
                }
                ContainerLogsMessage m;
                m.id = r.id;
                m.name = r.name;
                // The minimum is taken in 64 bits before the conversion to int, so a very large
                // limit becomes 500 rather than overflowing.
                for (TextLine &l : model.containerLog(m_host, r.name, now, int(std::min<int64_t>(r.limit, 500))))
                    if (!r.q || QString::fromStdString(l.text).contains(QString::fromStdString(*r.q), Qt::CaseInsensitive))
                        m.lines.push_back(std::move(l));
                m.truncated = !r.q && r.limit < 500;
                ctx.reply(encodeMessage(m));
            } else if constexpr (std::is_same_v<T, DuGetRequest>) {
                auto usage = model.diskUsage(m_host, r.path);
                // The result holds either a value or an error, so this test must come before
                // value() is taken.
                if (!usage) {
                    ctx.reply(errorText("bad_request", usage.error().toStdString(), r.id));
                    return;
                }
                DuMessage m;
                m.id = r.id;
                m.usage = std::move(usage).value();
                ctx.reply(encodeMessage(m));
            } else if constexpr (std::is_same_v<T, DockerModeSetRequest>) {
                const std::string &ceiling = model.scenario().dockerCeiling;
                // The ceiling belongs to the scenario and cannot be raised from a console; the
                // mode can move freely at or below it.
                if (modeRank(r.mode) > modeRank(ceiling)) {
                    ctx.reply(errorText("bad_request", "This server allows container access up to \"" + ceiling + "\".", r.id));
                    return;
                }
                state().dockerMode = r.mode;
                addEvent(now, "config", "info", "Container access changed", "now " + r.mode);
                ctx.reply(doneText(r.id));
                ctx.broadcast(containersText(now));
            } else if constexpr (std::is_same_v<T, ContainerActionRequest>) {
                // The checks run from general to specific: access, existence, protection, then
                // rate. The rate comes after the others because passing it uses up one of the
                // minute's ten places, which a request for an unknown or protected container
                // should not do.
                const std::string mode = m_state ? m_state->dockerMode : model.scenario().dockerMode;
                if (mode != "control") {
                    ctx.reply(errorText("forbidden", "Container control is off on this server (access: " + mode + ").", r.id));
                    return;
                }
                const auto list = model.containers(m_host, now);
                const auto it = std::find_if(list.begin(), list.end(), [&](const ContainerInfo &c) { return c.id == r.container; });
                if (it == list.end()) {
                    ctx.reply(errorText("bad_request", "No container has the id " + r.container + ".", r.id));
                    return;
                }
                // A container without this mark counts as unprotected.
                if (it->isProtected.value_or(false)) {
                    ctx.reply(errorText("forbidden", it->name + " is protected and is never changed from a console.", r.id));
                    return;
                }
                if (!containerActionAllowed(now)) {
                    ctx.reply(
                        errorText("forbidden", "At most 10 container actions a minute. Try again shortly.", r.id));
                    return;
                }
                State &s = state();
                // An earlier action overrides the model, so pausing a container that was just
                // started from a console is judged by its new state.
                const std::string current = s.containerState.count(r.container) ? s.containerState[r.container] : it->state;
                std::string next = current;
                if (r.action == "start" || r.action == "restart" || r.action == "unpause")
                    next = "running";
                else if (r.action == "stop")
                    next = "exited";
                else if (r.action == "pause")
                    next = "paused";
                // Pause needs a running container and unpause a paused one. Start, stop and
                // restart are accepted in whatever state it is in, so stopping an exited container
                // just renews its time.
                if ((r.action == "unpause" && current != "paused") || (r.action == "pause" && current != "running")) {
                    ctx.reply(errorText("bad_request", it->name + " is " + current + ".", r.id));
                    return;
                }
                s.containerState[r.container] = next;
                if (r.action != "pause" && r.action != "unpause")
                    s.containerStarted[r.container] = now;
                addEvent(now, "container", "info", "Container " + r.action + " from a console", it->name);
                ctx.reply(doneText(r.id));
                ctx.broadcast(containersText(now));
            } else if constexpr (std::is_same_v<T, ServiceActionRequest>) {
                const std::string access = serviceAccess();
                // An empty access and "off" are both refused here, but with different texts, since
                // only the second can be changed by a command on the server.
                if (access != "control") {
                    ctx.reply(errorText("forbidden",
                                        access.empty() ? "This agent offers no service actions."
                                                       : "Service actions are off on this server. Run \"sudo "
                                                         "pulseharbor-agent services on\" there to allow them.",
                                        r.id));
                    return;
                }
                const ServicesMessage list = model.services(m_host, now);
                const auto it = std::find_if(list.services.begin(), list.services.end(),
                                             [&](const ServiceInfo &s) { return s.unit == r.unit; });
                if (it == list.services.end()) {
                    ctx.reply(errorText("bad_request", "No unit is named " + r.unit + ".", r.id));
                    return;
                }
                if (it->isProtected.value_or(false)) {
                    ctx.reply(errorText("forbidden", r.unit + " is protected and is never changed from a console.", r.id));
                    return;
                }
                State &s = state();
                // As with containers, the result of an earlier action counts before the model's
                // state. A failed unit that was already reset is therefore inactive, and a second
                // reset is refused.
                const std::string active = s.serviceState.count(r.unit) ? s.serviceState[r.unit].first : it->active;
                if (r.action == "reset-failed" && active != "failed") {
                    ctx.reply(errorText("bad_request", r.unit + " has not failed.", r.id));
                    return;
                }
                // A reset only clears the failure and does not start the unit, so it ends in the
                // same state as a stop.
                if (r.action == "stop" || r.action == "reset-failed")
                    s.serviceState[r.unit] = {"inactive", "dead"};
                else
                    s.serviceState[r.unit] = {"active", "running"};
                s.serviceSince[r.unit] = now;
                addEvent(now, "service", "info", "Service " + r.action + " from a console", r.unit);
                ctx.reply(doneText(r.id));
                ctx.broadcast(servicesText(now));
            } else if constexpr (std::is_same_v<T, FileLogSaveRequest>) {
                if (!knownFormat(r.source.format)) {
                    ctx.reply(errorText("bad_request", "Unknown log format \"" + r.source.format + "\".", r.id));
                    return;
                }
                // With a sourceId the request edits a source, otherwise it adds one. An edit
                // begins from a copy of the stored entry, so the id and kind survive while name,
                // path, format, pattern and time layout are replaced.
                State &s = state();
                FileLogSource src;
                if (r.sourceId) {
                    const auto it = std::find_if(s.userSources.begin(), s.userSources.end(),
                                                 [&](const FileLogSource &f) { return f.id == *r.sourceId; });
                    if (it == s.userSources.end()) {
                        ctx.reply(errorText("bad_request", "Only sources added from a console can be changed.", r.id));
                        return;
                    }
                    src = *it;
                } else {
                    // Checked before the id is made, so a refused request does not use up a
                    // number. Edits skip this test because they do not lengthen the list.
                    if (s.userSources.size() >= kMaxUserSources) {
                        ctx.reply(errorText("bad_request", "This agent keeps at most 50 file log sources.", r.id));
                        return;
                    }
                    src.id = "user-" + std::to_string(s.nextSourceId++);
                    src.kind = "user";
                }
                src.name = r.source.name;
                src.path = r.source.path;
                src.format = r.source.format;
                src.pattern = r.source.pattern;
                src.timeLayout = r.source.timeLayout;
                // src is a copy, so an edit has to be written back. The second search finds the
                // entry again because nothing has altered the list since the first, and the source
                // keeps its position.
                if (r.sourceId)
                    *std::find_if(s.userSources.begin(), s.userSources.end(),
                                  [&](const FileLogSource &f) { return f.id == *r.sourceId; }) = src;
                else
                    s.userSources.push_back(src);
                ctx.reply(doneText(r.id));
                ctx.broadcast(fileLogsText(now));
            } else if constexpr (std::is_same_v<T, FileLogRemoveRequest>) {
                State &s = state();
                // Comparing the length before and after shows whether the id was found. The
                // built-in sources are not in this list, so their ids lead to the refusal.
                const auto before = s.userSources.size();
                std::erase_if(s.userSources, [&](const FileLogSource &f) { return f.id == r.sourceId; });
                if (s.userSources.size() == before) {
                    ctx.reply(errorText("bad_request", "Only sources added from a console can be removed.", r.id));
                    return;
                }
                ctx.reply(doneText(r.id));
                ctx.broadcast(fileLogsText(now));
            } else if constexpr (std::is_same_v<T, FileLogTestRequest>) {
                if (auto real = realFilePreview(r)) {
                    ctx.reply(encodeMessage(*real));
                    return;
                }
                FileLogPreviewMessage m;
                m.id = r.id;
                if (!knownFormat(r.source.format)) {
                    m.error = "Unknown log format \"" + r.source.format + "\".";
                    ctx.reply(encodeMessage(m));
                    return;
                }
                // A path with a star stands for several files, so two invented matches are listed;
                // a plain path lists just itself.
                const bool glob = r.source.path.find('*') != std::string::npos;
                m.files.push_back({glob ? "/var/log/app/web.log" : r.source.path, 1200 * 1024, now - 30000, std::nullopt, std::nullopt});
                if (glob)
                    m.files.push_back({"/var/log/app/jobs.log", 300 * 1024, now - 90000, std::nullopt, std::nullopt});
                m.format = r.source.format == "auto" ? "syslog" : r.source.format;
                if (r.source.format == "custom" && !r.source.pattern) {
                    m.error = "A custom format needs a line pattern.";
                } else {
                    for (int i = 0; i < 5; ++i) {
                        // Takes the five newest positions in the model's journal, oldest first. If
                        // now divided by the spacing is 100, the lines are 96 to 100. Source and
                        // file are then overwritten so that they look like lines of the tested
                        // source.
                        LogLine l = model.logLine(m_host, now / model.lineSpacingMs() - 4 + i);
                        l.source = r.source.name;
                        l.file = m.files.front().path;
                        m.entries.push_back(std::move(l));
                    }
                }
                ctx.reply(encodeMessage(m));
            } else if constexpr (std::is_same_v<T, AgentUpdateCheckRequest>) {
                ctx.reply(updateText(r.id, now));
            } else if constexpr (std::is_same_v<T, AgentUpdateStartRequest>) {
                const Scenario &sc = model.scenario();
                State &s = state();
                if (sc.updateTrigger != "ready") {
                    ctx.reply(errorText("bad_request", "Updates from a console are not enabled on this server.", r.id));
                    return;
                }
                if (!sc.updateError.empty()) {
                    ctx.reply(errorText("bad_request", "The release server can't be reached: " + sc.updateError, r.id));
                    return;
                }
                // Compared with the State's version, so after a successful update a further start
                // is refused.
                if (s.version == sc.updateLatest) {
                    ctx.reply(errorText("bad_request", "The agent is already at the newest version.", r.id));
                    return;
                }
                // A second start while one is running keeps the first time, so repeated requests
                // do not push the end back.
                if (s.updateRequestedAt == 0)
                    s.updateRequestedAt = now;
                addEvent(now, "agent", "info", "Agent update started", "to " + sc.updateLatest);
                ctx.reply(doneText(r.id));
                // Sent after the start time is set, so consoles see the update as requested.
                ctx.broadcast(updateText({}, now));
            } else if constexpr (std::is_same_v<T, AlertsThresholdsSetRequest>) {
                // Equal levels are refused too, because they would leave no range for a warning.
                // 90 and 90 fails, 89 and 90 passes.
                if (r.thresholds.diskWarnPct >= r.thresholds.diskCritPct) {
                    ctx.reply(errorText("bad_request", "The disk warning level must be below the critical level.", r.id));
                    return;
                }
                state().thresholds = r.thresholds;
                addEvent(now, "config", "info", "Alert thresholds changed", "from a console");
                ctx.reply(doneText(r.id));
                ctx.broadcast(alertsText());
            } else if constexpr (std::is_same_v<T, AlertsPauseRequest>) {
                State &s = state();
                // A time that is not in the future ends the pause, so this one request serves for
                // both pausing and resuming.
                if (r.until > now)
                    s.pausedUntil = r.until;
                else
                    s.pausedUntil.reset();
                ctx.reply(doneText(r.id));
                ctx.broadcast(alertsText());
            } else if constexpr (std::is_same_v<T, PeersSetRequest>) {
                // The new list replaces the old one completely, so an empty list removes the
                // peers. No direct reply is sent; the broadcast latency message is the visible
                // result.
                state().peers = r.peers;
                ctx.broadcast(latencyText(now));
            } else if constexpr (std::is_same_v<T, UptimeGetRequest>) {
                ctx.reply(encodeMessage(model.uptime(m_host, r.id, r.range, r.tzOffsetMin.value_or(0), now)));
            } else {
                DataSource::handle(request, ctx);
            }
        },
        request);
}

// Produces samples of the messages this host can send, by walking the feeds and then putting
// requests through handle. Peers are set at the end, so on a fresh host the latency feed above has
// the three fixed targets and the last message shows the peers. The peers stay set afterwards.
std::vector<std::string> SimSource::everyMessage(int64_t now)
{
    std::vector<std::string> out;
    out.push_back(sampleText(now));
    for (const FeedSpec &f : feeds())
        out.push_back(feedText(f.type, now));
    EventsMessage ev;
    // Ids here are not negative, so -1 asks for events from the beginning, up to 100 of them.
    ev.events = events(-1, now, 100);
    out.push_back(encodeMessage(ev));
    if (auto t = tailText(now - 60000, now); !t.empty())
        out.push_back(t);
    RequestContext ctx;
    ctx.now = now;
    // Replies and broadcasts land in the same list, in the order handle sends them. Both refer to
    // the local list, so they must not be called after this function returns.
    ctx.reply = [&out](std::string text) { out.push_back(std::move(text)); };
    ctx.broadcast = [&out](std::string text) { out.push_back(std::move(text)); };
    auto ask = [&](ConsoleRequest r) { handle(r, ctx); };
    for (const char *range : {"1h", "6h", "24h", "7d", "30d"}) {
        ask(HistoryGetRequest{"h", range});
        ask(LogsStatsGetRequest{"s", range});
    }
    ask(LogsQueryRequest{"q", "24h", std::nullopt, std::nullopt, std::nullopt, std::nullopt, 300});
    ask(LogsQueryRequest{"q2", "1h", std::vector<std::string>{"sshd"}, std::nullopt,
                         std::vector<std::string>{"warn", "err"}, std::string("fail"), 50});
    ask(AppLogGetRequest{"f", "/var/log/nginx/error.log", std::nullopt, 300});
    const auto containers = m_model->containers(m_host, now);
    // The name is taken from the model because handle refuses unknown ones. A scenario without
    // containers simply skips this message.
    if (!containers.empty())
        ask(ContainerLogsGetRequest{"c", containers.front().name, std::nullopt, 300});
    ask(DuGetRequest{"d", "/"});
    ask(DuGetRequest{"d2", "/var/lib"});
    // The star in the path keeps this on the invented preview, so the result does not depend on
    // files of the machine it runs on.
    ask(FileLogTestRequest{"t", FileLogSourceSpec{"app", "/var/log/app/*.log", "json", std::nullopt, std::nullopt}});
    for (const char *range : {"24h", "7d", "30d", "90d"})
        ask(UptimeGetRequest{"y", range, 120});
    ask(AgentUpdateCheckRequest{"u"});
    // The second peer has "down" in its name and no port, which covers an unreachable peer as well
    // as a target without a port.
    ask(PeersSetRequest{"w", {PeerTarget{"peer-key", "db-1", "10.0.0.12", 7655}, PeerTarget{"peer-down", "down-1", "10.0.0.99", std::nullopt}}});
    return out;
}

} // namespace ph::agent
