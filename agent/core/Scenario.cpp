/*
 * Turns scenario JSON, from the built-in table or a file, into a Scenario. parseScenario wraps
 * each JSON object in a Section, whose getters check a value and write it over the default already
 * in the struct; an absent key leaves the default. All sections share one error string that keeps
 * the first problem. A Section reports unknown keys when it is destroyed, so the string may be
 * judged only after every section has gone out of scope. Rules that span several settings are
 * applied once those settings have been read.
 */
#include "Scenario.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

#include <cmath>
#include <map>

namespace ph::agent {

// Generated from agent/scenarios/*.json: pairs of name and JSON text, ending with nulls.
extern const char *const kBuiltInScenarios[];

namespace {

// Reads one JSON object section, remembering the first problem with a dotted path.
class Section {
public:
    // `error` is shared by all sections of one parse and must outlive them, because the destructor
    // still writes to it.
    Section(QJsonObject obj, QString path, QString *error) : m_obj(std::move(obj)), m_path(std::move(path)), m_error(error)
    {
    }
    // Every key the section knows must have been asked for by now. For {"load":{"cpuPc":5}} no
    // getter asked for cpuPc, so the error is "load.cpuPc is not a known setting". A bad value in
    // the same section was reported earlier and wins.
    ~Section()
    {
        for (auto it = m_obj.begin(); it != m_obj.end(); ++it)
            if (!m_used.contains(it.key()))
                setError(QStringLiteral("%1 is not a known setting").arg(where(it.key())));
    }

    // Both limits are inclusive. On an absent key or an error `out` keeps its value.
    void number(const char *key, double &out, double min, double max)
    {
        const QJsonValue v = take(key);
        if (v.isUndefined())
            return;
        if (!v.isDouble() || !std::isfinite(v.toDouble()) || v.toDouble() < min || v.toDouble() > max)
            return setError(QStringLiteral("%1 must be a number from %2 to %3").arg(where(key)).arg(min).arg(max));
        out = v.toDouble();
    }
    void integer(const char *key, int &out, int min, int max)
    {
        // Starts from the current value, so an absent or refused key passes the whole-number test
        // and writes the same value back. For cores, 2.5 is within 1 to 1024 but differs from its
        // truncation 2 and is refused, while 2.0 is accepted. The limits are ints, so the cast
        // cannot overflow.
        double d = out;
        number(key, d, min, max);
        if (d != std::trunc(d))
            return setError(QStringLiteral("%1 must be a whole number").arg(where(key)));
        out = int(d);
    }
    void flag(const char *key, bool &out)
    {
        const QJsonValue v = take(key);
        if (v.isUndefined())
            return;
        // Only JSON true and false count; 0, 1 and "true" are errors.
        if (!v.isBool())
            return setError(QStringLiteral("%1 must be true or false").arg(where(key)));
        out = v.toBool();
    }
    void text(const char *key, std::string &out, int maxLen = 200, QStringList allowed = {})
    {
        const QJsonValue v = take(key);
        if (v.isUndefined())
            return;
        // The length is counted in UTF-16 units, so the UTF-8 text stored in `out` can take more
        // bytes than maxLen.
        if (!v.isString() || v.toString().size() > maxLen)
            return setError(QStringLiteral("%1 must be text of at most %2 characters").arg(where(key)).arg(maxLen));
        // An empty list means any text will do; otherwise the match is exact, including case.
        if (!allowed.isEmpty() && !allowed.contains(v.toString()))
            return setError(QStringLiteral("%1 must be one of %2").arg(where(key), allowed.join(QStringLiteral(", "))));
        out = v.toString().toStdString();
    }
    void texts(const char *key, std::vector<std::string> &out, bool (*check)(const QString &), const char *what)
    {
        const QJsonValue v = take(key);
        if (v.isUndefined())
            return;
        if (!v.isArray())
            return setError(QStringLiteral("%1 must be a list").arg(where(key)));
        // A given list replaces the default instead of adding to it. If an entry is refused, `out`
        // is left partly filled, which does not get out because parseScenario then fails as a
        // whole.
        out.clear();
        for (const QJsonValue &e : v.toArray()) {
            if (!e.isString() || !check(e.toString()))
                return setError(QStringLiteral("%1 must hold %2").arg(where(key), QString::fromLatin1(what)));
            out.push_back(e.toString().toStdString());
        }
    }
    // A nested object, or an empty one when absent.
    QJsonObject object(const char *key)
    {
        const QJsonValue v = take(key);
        if (v.isUndefined())
            return {};
        if (!v.isObject()) {
            setError(QStringLiteral("%1 must be an object").arg(where(key)));
            // The empty object lets the caller build its Section as usual without causing further
            // errors.
            return {};
        }
        return v.toObject();
    }
    QJsonArray array(const char *key)
    {
        const QJsonValue v = take(key);
        if (v.isUndefined())
            return {};
        if (!v.isArray()) {
            setError(QStringLiteral("%1 must be a list").arg(where(key)));
            return {};
        }
        return v.toArray();
    }
    bool has(const char *key) const { return m_obj.contains(QLatin1String(key)); }
    // The top section has an empty path, so its keys stand alone ("name"); nested ones are joined
    // by a dot ("host.cores").
    QString where(const QString &key) const { return m_path.isEmpty() ? key : m_path + QLatin1Char('.') + key; }
    QString where(const char *key) const { return where(QString::fromLatin1(key)); }
    void setError(const QString &e)
    {
        // Later problems are often results of the first, so only the first is kept.
        if (m_error->isEmpty())
            *m_error = e;
    }

private:
    QJsonValue take(const char *key)
    {
        const QString k = QString::fromLatin1(key);
        // Recorded even when the key is absent or its value is bad, so the destructor does not
        // call it unknown. An explicit null is a present value, not undefined, and fails the type
        // check of the getter.
        m_used << k;
        return m_obj.value(k);
    }

    QJsonObject m_obj;
    QString m_path;
    QString *m_error;
    QStringList m_used;
};

bool isUnitName(const QString &s)
{
    if (!s.endsWith(QLatin1String(".service")) || s.size() > 256)
        return false;
    // isLetterOrNumber also accepts letters outside ASCII, hence the extra limit of 128.
    for (QChar c : s)
        if (!(c.isLetterOrNumber() && c.unicode() < 128) && !QStringLiteral("@._:-").contains(c))
            return false;
    return true;
}

} // namespace

Result<Scenario> parseScenario(const QByteArray &json)
{
    QJsonParseError perr{};
    const QJsonDocument doc = QJsonDocument::fromJson(json, &perr);
    if (perr.error != QJsonParseError::NoError)
        return fail(QStringLiteral("not JSON: %1 at offset %2").arg(perr.errorString()).arg(perr.offset));
    if (!doc.isObject())
        return fail(QStringLiteral("a scenario is a JSON object"));
    Scenario s;
    QString error;
    {
        // This block exists for the destructors: `top` must be gone before `error` is tested
        // below. Inner sections end before it, so their unknown keys are reported ahead of those
        // at the top level.
        Section top(doc.object(), {}, &error);
        top.text("name", s.name, 64);
        top.text("description", s.description, 500);
        {
            Section h(top.object("host"), QStringLiteral("host"), &error);
            h.text("hostnamePrefix", s.hostnamePrefix, 40);
            h.text("platform", s.platform);
            h.text("platformVersion", s.platformVersion);
            h.text("kernel", s.kernel);
            h.text("arch", s.arch);
            h.text("cpuModel", s.cpuModel);
            h.text("virtualization", s.virtualization);
            h.integer("cores", s.cores, 1, 1024);
            h.number("memGiB", s.memGiB, 0.25, 65536);
            h.number("swapGiB", s.swapGiB, 0, 65536);
            h.number("uptimeDays", s.uptimeDays, 0, 5000);
            h.text("cloud", s.cloudProvider, 40);
            h.flag("gpu", s.gpu);
        }
        {
            Section l(top.object("load"), QStringLiteral("load"), &error);
            l.number("cpuPct", s.cpuPct, 0, 100);
            l.number("cpuSwingPct", s.cpuSwingPct, 0, 100);
            l.number("iowaitPct", s.iowaitPct, 0, 100);
            l.number("stealPct", s.stealPct, 0, 100);
            l.number("memPct", s.memPct, 0, 100);
            l.number("memLeakPctPerHour", s.memLeakPctPerHour, 0, 100);
            l.number("netMbps", s.netMbps, 0, 100000);
            l.number("diskMBps", s.diskMBps, 0, 100000);
        }
        const QJsonArray disks = top.array("disks");
        for (qsizetype i = 0; i < disks.size(); ++i) {
            ScenarioDisk d;
            Section ds(disks.at(i).toObject(), QStringLiteral("disks[%1]").arg(i), &error);
            // toObject() turns any other type into an empty object, which would look like a disk
            // with no settings, so the type is checked separately.
            if (!disks.at(i).isObject())
                ds.setError(QStringLiteral("disks[%1] must be an object").arg(i));
            ds.text("mount", d.mount, 256);
            ds.text("fs", d.fs, 32);
            ds.text("device", d.device, 256);
            ds.number("sizeGiB", d.sizeGiB, 0.01, 1e6);
            ds.number("usedPct", d.usedPct, 0, 100);
            ds.number("growPctPerHour", d.growPctPerHour, -100, 100);
            ds.number("inodesPct", d.inodesPct, 0, 100);
            // The default mount is empty, so leaving the key out fails here too: mount is the one
            // setting a disk must give.
            if (!d.mount.starts_with('/'))
                ds.setError(QStringLiteral("disks[%1].mount must begin with /").arg(i));
            // Named by position in the list: the first disk gets /dev/vda1, the second /dev/vda2,
            // whether or not the others name their own device.
            if (d.device.empty())
                d.device = "/dev/vda" + std::to_string(i + 1);
            s.disks.push_back(d);
        }
        {
            Section sv(top.object("services"), QStringLiteral("services"), &error);
            sv.texts("failed", s.failedServices, isUnitName, "unit names ending in .service");
            sv.text("access", s.serviceAccess, 16, {QStringLiteral("control"), QStringLiteral("off"), QString()});
            sv.integer("extra", s.extraServices, 0, 20000);
        }
        {
            Section net(top.object("network"), QStringLiteral("network"), &error);
            net.integer("extraListening", s.extraListening, 0, 50000);
        }
        {
            Section ssh(top.object("ssh"), QStringLiteral("ssh"), &error);
            ssh.integer("failedPerHour", s.sshFailedPerHour, 0, 1000000);
            ssh.integer("attackers", s.sshAttackers, 0, 200);
            ssh.flag("passwordAuth", s.sshPasswordAuth);
        }
        {
            Section st(top.object("storage"), QStringLiteral("storage"), &error);
            st.flag("raid", s.raid);
            st.flag("raidDegraded", s.raidDegraded);
            st.flag("zfs", s.zfs);
            st.flag("btrfs", s.btrfs);
            // A degraded array needs an array, so this overrides even an explicit "raid": false.
            // It has to follow both reads.
            if (s.raidDegraded)
                s.raid = true;
        }
        {
            Section c(top.object("clock"), QStringLiteral("clock"), &error);
            c.number("offsetMs", s.clockOffsetMs, -1e7, 1e7);
            c.flag("synced", s.clockSynced);
        }
        {
            Section c(top.object("containers"), QStringLiteral("containers"), &error);
            c.integer("count", s.containers, 0, 200);
            c.integer("troubled", s.troubledContainers, 0, 200);
            c.flag("risky", s.riskyContainers);
            const QStringList modes{QStringLiteral("off"), QStringLiteral("read"), QStringLiteral("control")};
            c.text("mode", s.dockerMode, 10, modes);
            c.text("ceiling", s.dockerCeiling, 10, modes);
            // Clamped, not refused. The default count applies too: "troubled": 8 without a count
            // gives 5, since there are 5 containers by default.
            s.troubledContainers = std::min(s.troubledContainers, s.containers);
        }
        {
            Section c(top.object("certs"), QStringLiteral("certs"), &error);
            c.integer("expiresDays", s.certExpiresDays, -3650, 3650);
            c.integer("domainExpiresDays", s.domainExpiresDays, -3650, 3650);
        }
        {
            Section c(top.object("checkins"), QStringLiteral("checkins"), &error);
            c.integer("late", s.lateCheckins, 0, 3);
            c.integer("failed", s.failedCheckins, 0, 3);
        }
        {
            Section u(top.object("updates"), QStringLiteral("updates"), &error);
            u.integer("pending", s.updatesPending, 0, 100000);
            u.integer("security", s.updatesSecurity, 0, 100000);
            u.flag("rebootRequired", s.rebootRequired);
            u.integer("plugins", s.pluginUpdates, 0, 100);
            // Security updates are part of the pending ones. With "security": 5 alone, pending
            // stays at its default 3 and security becomes 3.
            s.updatesSecurity = std::min(s.updatesSecurity, s.updatesPending);
        }
        {
            Section l(top.object("latency"), QStringLiteral("latency"), &error);
            l.number("ms", s.latencyMs, 0, 100000);
            l.number("gatewayLossPct", s.gatewayLossPct, 0, 100);
        }
        {
            Section l(top.object("logs"), QStringLiteral("logs"), &error);
            // The lower limit is above zero, so a rate of 0 is refused.
            l.number("linesPerMin", s.logLinesPerMin, 0.1, 600);
            l.number("errorShare", s.logErrorShare, 0, 1);
        }
        const QJsonArray outages = top.array("outages");
        for (qsizetype i = 0; i < outages.size(); ++i) {
            ScenarioOutage o;
            Section os(outages.at(i).toObject(), QStringLiteral("outages[%1]").arg(i), &error);
            // Both limits come to 90 days: 2160 hours here and 129600 minutes below.
            os.number("agoHours", o.agoHours, 0, 24 * 90);
            os.number("minutes", o.minutes, 0, 60 * 24 * 90);
            s.outages.push_back(o);
        }
        {
            Section a(top.object("agentUpdate"), QStringLiteral("agentUpdate"), &error);
            a.text("latest", s.updateLatest, 40);
            a.text("trigger", s.updateTrigger, 10,
                   {QStringLiteral("ready"), QStringLiteral("missing"), QStringLiteral("disabled"), QStringLiteral("masked")});
            a.text("error", s.updateError, 200);
            a.text("result", s.updateResult, 12,
                   {QStringLiteral("updated"), QStringLiteral("failed"), QStringLiteral("rolled-back")});
        }
    }
    // Checked only now that every Section has been destroyed and has reported its unknown keys.
    if (!error.isEmpty())
        return fail(error);
    // Filled in here and not as a default in the struct, so that listed disks replace these two
    // instead of joining them. An empty "disks" list gets them as well.
    if (s.disks.empty()) {
        // The values follow the field order of ScenarioDisk: 80 GiB, 38 % used, no growth, 9 % of
        // inodes.
        s.disks.push_back({"/", "ext4", "/dev/vda1", 80, 38, 0, 9});
        s.disks.push_back({"/boot", "ext4", "/dev/vda2", 1, 24, 0, 1});
    }
    return s;
}

QStringList builtInScenarioNames()
{
    QStringList names;
    // Names sit at even positions with their JSON right after, so the step is 2 and a null name
    // ends the table.
    for (int i = 0; kBuiltInScenarios[i]; i += 2)
        names << QString::fromLatin1(kBuiltInScenarios[i]);
    return names;
}

// Tries the built-in names first, by exact match, so a file with the same name is reached only
// through a path such as ./disk-filling. Errors are prefixed with the name or path, because
// parseScenario knows only the text.
Result<Scenario> loadScenario(const QString &nameOrPath)
{
    for (int i = 0; kBuiltInScenarios[i]; i += 2)
        if (nameOrPath == QLatin1String(kBuiltInScenarios[i])) {
            auto s = parseScenario(QByteArray(kBuiltInScenarios[i + 1]));
            if (!s)
                return fail(QStringLiteral("built-in scenario %1: %2").arg(nameOrPath, s.error()));
            return s;
        }
    QFile f(nameOrPath);
    if (!f.open(QIODevice::ReadOnly))
        return fail(QStringLiteral("%1: not a built-in scenario (%2) and not a readable file: %3")
                        .arg(nameOrPath, builtInScenarioNames().join(QStringLiteral(", ")), f.errorString()));
    // Checked before reading, so a large file is not loaded into memory first; exactly 1 MiB still
    // passes.
    if (f.size() > 1024 * 1024)
        return fail(QStringLiteral("%1: a scenario file has at most 1 MiB").arg(nameOrPath));
    auto s = parseScenario(f.readAll());
    if (!s)
        return fail(QStringLiteral("%1: %2").arg(nameOrPath, s.error()));
    return s;
}

} // namespace ph::agent
