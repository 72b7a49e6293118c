/*
 * Replaces the agent's own program with a newer release, split between two processes. The running
 * agent answers checks and, on a start request, launches its own binary with `update`; that
 * process runs runAgentUpdate from download to restart. They communicate through the state folder,
 * where one file marks a requested update and another records the last outcome. The trigger is
 * worked out again for each answer and each start, so a console's earlier view of it is not relied
 * on.
 */
#include "AgentUpdate.h"

#include "protocol/AgentMessage.h"
#include "updates/ReleaseHost.h"
#include "updates/TarArchive.h"
#include "updates/UpdateClient.h"
#include "updates/Version.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QSaveFile>
#include <QTemporaryDir>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <unistd.h>

namespace ph::agent {

namespace {

const QString kOutcomeFile = QStringLiteral("update-last.json");
// Only the presence of this file is looked at here; the time written into it is not read back.
const QString kRequestedFile = QStringLiteral("update-requested");
const QString kConsoleUpdatesOff = QStringLiteral("console-updates-off");

int64_t nowMs() { return QDateTime::currentMSecsSinceEpoch(); }

void say(std::FILE *to, const QString &line)
{
    // Flushed line by line so progress shows at once even when the output is a pipe or a log.
    std::fprintf(to, "%s\n", line.toLocal8Bit().constData());
    std::fflush(to);
}

// Asks about the folder, not the program: rename(2) changes a directory entry, so write permission
// on the folder is what counts.
bool isWritableFolder(const QString &path) { return ::access(QFile::encodeName(path).constData(), W_OK) == 0; }

// systemctl with a deadline; true when it exits 0.
bool systemctl(const QStringList &args, int timeoutMs = 60000)
{
    QProcess p;
    p.start(QStringLiteral("systemctl"), args);
    // Also false when systemctl could not be started at all, so a missing command counts as a
    // failure like any other. The second wait collects the killed process.
    if (!p.waitForFinished(timeoutMs)) {
        p.kill();
        p.waitForFinished(2000);
        return false;
    }
    return p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0;
}

// Waits up to 30 s for the service to be active, polling once a second.
bool serviceComesUp()
{
    // The 30 s are the pauses alone; the time each is-active call takes comes on top.
    for (int i = 0; i < 30; ++i) {
        if (systemctl({QStringLiteral("is-active"), QStringLiteral("--quiet"), kAgentServiceUnit}, 5000)) {
            // Still active a moment later: it did not start and crash at once.
            ::sleep(3);
            return systemctl({QStringLiteral("is-active"), QStringLiteral("--quiet"), kAgentServiceUnit}, 5000);
        }
        ::sleep(1);
    }
    return false;
}

updates::UpdateClient::Options clientOptions(const AgentUpdateConfig &config)
{
    updates::UpdateClient::Options o;
    o.releaseHost = config.releaseHost;
    o.key = config.key;
    o.runningVersion = config.version;
    o.product = QStringLiteral("agent");
    return o;
}

} // namespace

// The test sd_booted() makes: the directory exists only when systemd is the running init, not
// merely installed.
bool hasSystemd() { return QFileInfo(QStringLiteral("/run/systemd/system")).isDir(); }

AgentUpdateConfig defaultAgentUpdateConfig(const QString &stateDir, const QString &version)
{
    AgentUpdateConfig c;
    // Either the host or the error text is filled in, and users of the configuration tell which by
    // releaseHost.isValid().
    if (const auto host = updates::resolveReleaseHost({}))
        c.releaseHost = *host;
    else
        c.releaseHostError = host.error();
    // Without a key the configuration is still usable for reporting, but runAgentUpdate refuses to
    // go on.
    if (const auto key = updates::builtInUpdateKey())
        c.key = *key;
    c.binaryPath = QCoreApplication::applicationFilePath();
    c.stateDir = stateDir;
    c.version = version;
    // Read once, when the configuration is built: adding or removing the file has no effect on a
    // configuration already in use.
    c.consoleUpdates = !QFileInfo::exists(QDir(stateDir).filePath(kConsoleUpdatesOff));
    return c;
}

std::string agentUpdateTrigger(const AgentUpdateConfig &config)
{
    // Tested first, so a server with updates turned off reports "masked" even if it could not
    // replace its program either.
    if (!config.consoleUpdates)
        return "masked";
    if (!hasSystemd() || !isWritableFolder(QFileInfo(config.binaryPath).absolutePath()))
        return "missing";
    return "ready";
}

std::optional<protocol::UpdateOutcome> readUpdateOutcome(const QString &stateDir)
{
    QFile f(QDir(stateDir).filePath(kOutcomeFile));
    // A record over 16 KB is treated as no record, which bounds what is read into memory.
    if (!f.open(QIODevice::ReadOnly) || f.size() > 16384)
        return std::nullopt;
    // Broken JSON yields an empty object. Status and version then come out empty and the time as
    // -1, and the check at the end turns that into no record.
    const QJsonObject o = QJsonDocument::fromJson(f.readAll()).object();
    protocol::UpdateOutcome out;
    out.status = o.value(QStringLiteral("status")).toString().toStdString();
    out.version = o.value(QStringLiteral("version")).toString().toStdString();
    out.at = o.value(QStringLiteral("at")).toInteger(-1);
    // A missing field, or one that is not a string, stays unset instead of becoming an empty
    // string.
    const auto optional = [&](const char *key) -> std::optional<std::string> {
        const QJsonValue v = o.value(QLatin1String(key));
        return v.isString() ? std::optional<std::string>(v.toString().toStdString()) : std::nullopt;
    };
    out.previous = optional("previous");
    out.latest = optional("latest");
    out.error = optional("error");
    const bool known = std::find(protocol::kUpdateStatuses.begin(), protocol::kUpdateStatuses.end(), out.status)
        != protocol::kUpdateStatuses.end();
    if (!known || out.version.empty() || out.at < 0)
        return std::nullopt; // a damaged record is not reported
    return out;
}

void writeUpdateOutcome(const QString &stateDir, const protocol::UpdateOutcome &outcome)
{
    QJsonObject o{{QStringLiteral("status"), QString::fromStdString(outcome.status)},
                  {QStringLiteral("version"), QString::fromStdString(outcome.version)},
                  {QStringLiteral("at"), qint64(outcome.at)}};
    if (outcome.previous)
        o.insert(QStringLiteral("previous"), QString::fromStdString(*outcome.previous));
    if (outcome.latest)
        o.insert(QStringLiteral("latest"), QString::fromStdString(*outcome.latest));
    if (outcome.error)
        o.insert(QStringLiteral("error"), QString::fromStdString(*outcome.error));
    // QSaveFile writes to a temporary file and renames it on commit, so the agent, reading from
    // another process, sees the old record or the new one but not half of one.
    QSaveFile f(QDir(stateDir).filePath(kOutcomeFile));
    if (f.open(QIODevice::WriteOnly)) {
        f.write(QJsonDocument(o).toJson(QJsonDocument::Compact));
        f.commit();
    }
}

// ---- the console's requests ----

AgentUpdateService::AgentUpdateService(AgentUpdateConfig config, QObject *parent)
    : QObject(parent), m_config(std::move(config))
{
    // With no usable host there is no client, and check() answers with the host error instead of
    // going to the network.
    if (m_config.releaseHost.isValid())
        m_client = new updates::UpdateClient(clientOptions(m_config), this);
}

AgentUpdateService::~AgentUpdateService() = default;

bool AgentUpdateService::handle(const ConsoleRequest &request, const RequestContext &ctx)
{
    if (const auto *c = std::get_if<protocol::AgentUpdateCheckRequest>(&request)) {
        check(c->id, ctx);
        return true;
    }
    const auto *start = std::get_if<protocol::AgentUpdateStartRequest>(&request);
    // False tells WithAgentUpdates to pass the request on to the wrapped source.
    if (!start)
        return false;
    const std::string trigger = agentUpdateTrigger(m_config);
    if (trigger != "ready") {
        ctx.reply(errorText("bad_request", trigger == "masked" ? "Updates from a console are turned off on this server."
                                                               : "This server can't take updates from a console yet.",
                            start->id));
        return true;
    }
    // The update runs as its own process: it restarts this one.
    QFile marker(QDir(m_config.stateDir).filePath(kRequestedFile));
    if (marker.open(QIODevice::WriteOnly))
        marker.write(QByteArray::number(ctx.now));
    // The marker must be complete before the process starts, because that process removes it when
    // it ends. Written later, it could outlive a quick run and report a request that is already
    // over.
    marker.close();
    if (!QProcess::startDetached(m_config.binaryPath, {QStringLiteral("update"), QStringLiteral("--state"), m_config.stateDir})) {
        // No update process exists to clear the marker, so it is removed here.
        QFile::remove(marker.fileName());
        ctx.reply(errorText("internal", "The update could not be started.", start->id));
        return true;
    }
    ctx.reply(doneText(start->id));
    // The empty id turns the answer into a broadcast, so consoles other than the one that asked
    // also learn that an update was requested.
    check({}, ctx);
    return true;
}

void AgentUpdateService::check(const std::string &id, const RequestContext &ctx)
{
    // The manifest arrives after this call has returned, so the lambda holds its own copies of the
    // configuration, id and context. Trigger, marker and last outcome are read when the answer is
    // built, not when the question came.
    auto answer = [config = m_config, id, ctx](std::optional<std::string> latest, std::optional<std::string> error) {
        protocol::AgentUpdateMessage m;
        m.id = id;
        m.current = config.version.toStdString();
        m.latest = std::move(latest);
        m.error = std::move(error);
        m.trigger = agentUpdateTrigger(config);
        if (QFileInfo::exists(QDir(config.stateDir).filePath(kRequestedFile)))
            m.requested = true;
        m.last = readUpdateOutcome(config.stateDir);
        const std::string text = protocol::encodeMessage(m);
        if (id.empty())
            ctx.broadcast(text);
        else
            ctx.reply(text);
    };
    if (!m_client)
        return answer(std::nullopt, m_config.releaseHostError.toStdString());
    m_client->fetchManifest([answer](Result<updates::ReleaseManifest> manifest) {
        if (!manifest)
            answer(std::nullopt, manifest.error().toStdString());
        else
            answer(manifest->version.toStdString(), std::nullopt);
    });
}

WithAgentUpdates::WithAgentUpdates(std::shared_ptr<DataSource> inner, AgentUpdateConfig config)
    : m_inner(std::move(inner)), m_updates(std::make_unique<AgentUpdateService>(std::move(config)))
{
}

WithAgentUpdates::~WithAgentUpdates() = default;

protocol::HostInfo WithAgentUpdates::hostInfo(int64_t now)
{
    protocol::HostInfo h = m_inner->hostInfo(now);
    std::vector<std::string> caps = h.capabilities.value_or(std::vector<std::string>{});
    // Added only when absent, so a wrapped source that already announces it does not produce a
    // duplicate.
    if (std::find(caps.begin(), caps.end(), "update") == caps.end())
        caps.push_back("update");
    h.capabilities = std::move(caps);
    return h;
}

void WithAgentUpdates::handle(const ConsoleRequest &request, const RequestContext &ctx)
{
    if (!m_updates->handle(request, ctx))
        m_inner->handle(request, ctx);
}

// ---- pulseharbor-agent update ----

int runAgentUpdate(const AgentUpdateRun &run)
{
    const AgentUpdateConfig &c = run.config;
    const QString requested = QDir(c.stateDir).filePath(kRequestedFile);
    // Removes the marker on every return below, early refusals included. A run started from a
    // shell clears it as well, and removing a file that does not exist does no harm.
    struct ClearRequested {
        QString path;
        ~ClearRequested() { QFile::remove(path); }
    } clearRequested{requested};

    // Prints and gives exit code 1 without writing an outcome. The checks made before a newer
    // release is found use it directly, so they leave the last recorded outcome as it was.
    const auto failNow = [](const QString &why) {
        say(stderr, QStringLiteral("pulseharbor-agent: ") + why);
        return 1;
    };
    if (!c.releaseHost.isValid())
        return failNow(c.releaseHostError);
    if (!c.key)
        return failNow(QStringLiteral("this build has no release key, so it can't verify updates"));
    if (run.restartService && !hasSystemd())
        return failNow(QStringLiteral("this machine does not run systemd, so the agent's service can't be restarted. "
                                      "Nothing was changed. To replace the program only and restart the agent "
                                      "yourself, run: pulseharbor-agent update --no-restart"));
    const QString folder = QFileInfo(c.binaryPath).absolutePath();
    if (!isWritableFolder(folder))
        return failNow(QStringLiteral("%1 is not writable (run as root: sudo pulseharbor-agent update). Nothing was changed.")
                           .arg(folder));

    updates::UpdateClient client(clientOptions(c));
    QEventLoop loop;
    std::optional<Result<updates::ReleaseManifest>> manifest;
    // The callback has to come from the event loop, since quit() has no effect before exec() runs.
    // Until then the optional is empty, which is why it wraps the Result.
    client.fetchManifest([&](Result<updates::ReleaseManifest> m) {
        manifest = std::move(m);
        loop.quit();
    });
    loop.exec();
    if (!*manifest)
        return failNow(manifest->error());
    const updates::ReleaseManifest release = manifest->value();
    // An equal or older release is a success with nothing to do: exit code 0, and no outcome is
    // written.
    if (!updates::isNewerVersion(release.version, c.version)) {
        say(stdout, QStringLiteral("pulseharbor-agent %1 is up to date").arg(c.version));
        return 0;
    }

    protocol::UpdateOutcome outcome;
    outcome.previous = c.version.toStdString();
    outcome.latest = release.version.toStdString();
    // Here `version` names the program that stays installed and `latest` the one that was tried.
    // Going from 1.4.0 to 1.5.0, a failure records version 1.4.0 and latest 1.5.0; a success
    // records version 1.5.0 and previous 1.4.0.
    const auto failed = [&](const QString &why) {
        outcome.status = "failed";
        outcome.version = c.version.toStdString();
        outcome.error = why.toStdString();
        outcome.at = nowMs();
        writeUpdateOutcome(c.stateDir, outcome);
        return failNow(why);
    };

    // Made beside the program because rename(2) works only within one filesystem, and the system's
    // temporary folder may be on another. It is deleted with its contents on return.
    QTemporaryDir work(folder + QStringLiteral("/.pulseharbor-agent-update-XXXXXX"));
    if (!work.isValid())
        return failed(QStringLiteral("couldn't make a work folder in %1").arg(folder));
    say(stdout, QStringLiteral("downloading pulseharbor-agent %1").arg(release.version));
    std::optional<Result<QString>> archive;
    client.downloadVerified(release, work.path(), [](std::optional<qint64>) {}, [](qint64) {},
                            [&](Result<QString> a) {
                                archive = std::move(a);
                                loop.quit();
                            });
    loop.exec();
    if (!*archive)
        return failed(archive->error());
    const QString unpacked = work.filePath(QStringLiteral("unpacked"));
    QDir().mkpath(unpacked);
    if (auto s = updates::unpackTarGz(**archive, unpacked); !s)
        return failed(s.error());
    const QString fresh = unpacked + QStringLiteral("/bin/pulseharbor-agent");
    const QFileInfo freshInfo(fresh);
    // isFile() follows links, so a link has to be refused separately: rename(2) would install the
    // link itself, and its target could vanish with the work folder.
    if (!freshInfo.isFile() || freshInfo.isSymLink() || !freshInfo.isExecutable())
        return failed(QStringLiteral("the release archive has no bin/pulseharbor-agent"));

    // Keep the running program as .previous (a hard link: same bytes, no copy), then put the new
    // one in place with one rename(2).
    const QByteArray binary = QFile::encodeName(c.binaryPath);
    // An earlier .previous has to be unlinked first, because link(2) fails when the name exists
    // and QFile::copy does not overwrite.
    const QByteArray previous = QFile::encodeName(c.binaryPath + QStringLiteral(".previous"));
    ::unlink(previous.constData());
    // The copy serves filesystems without hard links. If both fail, the installed program has not
    // been touched yet.
    if (::link(binary.constData(), previous.constData()) != 0
        && !QFile::copy(c.binaryPath, QString::fromLocal8Bit(previous)))
        return failed(QStringLiteral("couldn't keep the running program to go back to"));
    // The path names a complete program at every moment, and the running process keeps its old
    // file open under no name or the .previous one. Writing into the running binary instead would
    // fail with ETXTBSY.
    if (::rename(QFile::encodeName(fresh).constData(), binary.constData()) != 0)
        return failed(QStringLiteral("couldn't replace %1: %2").arg(c.binaryPath, QString::fromLocal8Bit(std::strerror(errno))));

    if (run.restartService) {
        say(stdout, QStringLiteral("restarting %1").arg(kAgentServiceUnit));
        // A restart that exits 0 is not enough, so the service is also watched for a while. Going
        // back renames .previous over the new program, which uses it up: after that no .previous
        // remains.
        if (!systemctl({QStringLiteral("restart"), kAgentServiceUnit}) || !serviceComesUp()) {
            ::rename(previous.constData(), binary.constData());
            systemctl({QStringLiteral("restart"), kAgentServiceUnit});
            outcome.status = "rolled-back";
            outcome.version = c.version.toStdString();
            outcome.error = "The new version did not come up; the previous one runs again.";
            outcome.at = nowMs();
            writeUpdateOutcome(c.stateDir, outcome);
            return failNow(QString::fromStdString(*outcome.error));
        }
    }
    // Written after the restart, so a check the new agent answers before this point still shows
    // the earlier outcome. With --no-restart the same status is recorded while the old program is
    // still the one in memory.
    outcome.status = "updated";
    outcome.version = release.version.toStdString();
    outcome.at = nowMs();
    writeUpdateOutcome(c.stateDir, outcome);
    say(stdout, run.restartService
                    ? QStringLiteral("pulseharbor-agent updated from %1 to %2").arg(c.version, release.version)
                    : QStringLiteral("pulseharbor-agent updated from %1 to %2; restart the agent to run it")
                          .arg(c.version, release.version));
    return 0;
}

} // namespace ph::agent
