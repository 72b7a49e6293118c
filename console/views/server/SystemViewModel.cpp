/*
 * Turns the latest state of one server into display rows for hardware, network and logins, and
 * handles the rename and copy actions on the same tab. Data enters through update(), which stores
 * the state and the time, feeds the nested panels and then calls rebuild(); that derives the lists
 * from the stored copy and announces them with one changed(). Renames go out through the fleet,
 * while copying has its own signal and timer. The fleet and local time must be in place before
 * update() runs, because the panels and the time texts use them there.
 */
#include "views/server/SystemViewModel.h"

#include "fleet/Fleet.h"
#include "fleet/PeerPlan.h"
#include "insights/Derivations.h"
#include "protocol/Timers.h"
#include "views/server/ServerViewModel.h"
#include "views/server/TabText.h"

#include <QClipboard>
#include <QGuiApplication>

#include <cmath>

namespace ph::views {

using fleet::formatBytes;
using fleet::formatDuration;
using fleet::formatWhen;

// Rows fill these roles by position, so the order here must match term() and the rows rebuild()
// writes out by hand. Adding or moving a role means changing those places too.
TermModel::TermModel(QObject *parent)
    : RowsModel({"term", "value", "mono", "warn", "tooltip", "copies", "after", "afterTip"}, {}, parent)
{
}

SessionModel::SessionModel(QObject *parent) : RowsModel({"user", "line", "whenText", "tooltip"}, {}, parent) {}

// ---- host texts -------------------------------------------------------------------------------------

namespace hosttext {

// An id that is not in the table is returned unchanged, so a provider unknown here still gets a
// readable Cloud row.
QString providerName(const std::string &provider)
{
    static const std::map<std::string, QString> names{
        {"aws", QStringLiteral("AWS")},
        {"gcp", QStringLiteral("Google Cloud")},
        {"azure", QStringLiteral("Azure")},
        {"digitalocean", QStringLiteral("DigitalOcean")},
        {"hetzner", QStringLiteral("Hetzner Cloud")},
        {"oracle", QStringLiteral("Oracle Cloud")},
        {"vultr", QStringLiteral("Vultr")},
        {"linode", QStringLiteral("Akamai (Linode)")},
    };
    const auto it = names.find(provider);
    return it != names.end() ? it->second : QString::fromStdString(provider);
}

// Each reading is optional and leaves no gap when absent: a name, 36.5 percent and 61.2 degrees
// give "name · 37% busy · 61 °C".
QString gpuText(const protocol::GpuReading &gpu, const QLocale &locale)
{
    (void)locale;
    QStringList parts{QString::fromStdString(gpu.name)};
    if (gpu.utilPct)
        parts << QStringLiteral("%1% busy").arg(std::lround(*gpu.utilPct));
    // The total decides whether memory is shown at all; with a total but no used figure, the used
    // part counts as 0 bytes.
    if (gpu.memTotalBytes)
        parts << QStringLiteral("%1 of %2")
                     .arg(formatBytes(double(gpu.memUsedBytes.value_or(0))), formatBytes(double(*gpu.memTotalBytes)));
    if (gpu.tempC)
        parts << QStringLiteral("%1 \u00b0C").arg(std::lround(*gpu.tempC));
    if (gpu.powerW)
        parts << QStringLiteral("%1 W").arg(std::lround(*gpu.powerW));
    return parts.join(QStringLiteral(" \u00b7 "));
}

// Takes at most n fans from the front of the list, in the order given, and returns an empty string
// for an empty list.
QString fanText(const std::vector<protocol::FanReading> &fans, int n, const QLocale &locale)
{
    QStringList parts;
    for (size_t i = 0; i < fans.size() && int(i) < n; ++i)
        parts << QStringLiteral("%1 %2 rpm")
                     .arg(QString::fromStdString(fans[i].name), locale.toString(qlonglong(fans[i].rpm)));
    return parts.join(QStringLiteral(" \u00b7 "));
}

QString cloudPlace(const protocol::CloudInfo &cloud)
{
    // Many zone names already contain their region. Region "us-east-1" with zone "us-east-1a"
    // fails this test and yields the zone alone, while "westeurope" with zone "1" gives
    // "westeurope (1)".
    if (cloud.region && cloud.zone &&
        !QString::fromStdString(*cloud.zone).startsWith(QString::fromStdString(*cloud.region)))
        return QStringLiteral("%1 (%2)").arg(QString::fromStdString(*cloud.region),
                                             QString::fromStdString(*cloud.zone));
    if (cloud.zone)
        return QString::fromStdString(*cloud.zone);
    return cloud.region ? QString::fromStdString(*cloud.region) : QString();
}

QString placeText(const protocol::PublicAddress &a, const QLocale &locale)
{
    (void)locale;
    QStringList parts;
    if (a.city)
        parts << QString::fromStdString(*a.city);
    // This compares the optionals themselves, so a region without a city counts as different and
    // is shown, while a city state with equal names appears once.
    if (a.region && a.region != a.city)
        parts << QString::fromStdString(*a.region);
    if (a.country) {
        const QString code = QString::fromStdString(*a.country);
        // Qt answers AnyTerritory for a code it does not know; the raw code is then shown instead
        // of a meaningless name.
        const QLocale::Territory t = QLocale::codeToTerritory(code);
        parts << (t == QLocale::AnyTerritory ? code : QLocale::territoryToString(t));
    }
    return parts.join(QStringLiteral(", "));
}

// Number 64500 with org "Example Net" gives "AS64500 Example Net". Either half may be missing, and
// with neither the result is empty, which the caller uses to leave the part out.
QString ownerText(const protocol::PublicAddress &a)
{
    QStringList parts;
    if (a.asn)
        parts << QStringLiteral("AS%1").arg(*a.asn);
    if (a.org)
        parts << QString::fromStdString(*a.org);
    return parts.join(QLatin1Char(' '));
}

} // namespace hosttext

// ---- view model -------------------------------------------------------------------------------------

namespace {

// The label doubles as the row's key, so two rows with the same label in one list need different
// keys set by the caller, as the GPU rows do.
RowsModel::Row term(const QString &key, const QString &value, bool mono = false, bool warn = false,
                    const QString &tooltip = {})
{
    return {key, {key, value, mono, warn, tooltip, QVariantList(), QString(), QString()}};
}

// The title has to be a full sentence, because the hint is appended after it: "eth0." becomes
// "eth0. Click to copy."
QVariantMap copyable(const QString &text, const QString &title)
{
    return {{QStringLiteral("text"), text},
            {QStringLiteral("title"),
             title.isEmpty() ? QStringLiteral("Click to copy.") : title + QStringLiteral(" Click to copy.")}};
}

// There is no default case, so a compiler can warn when a new scope is not handled; the return
// after the switch covers a value outside the enum.
QString scopeWord(fleet::AddressScope s)
{
    switch (s) {
    case fleet::AddressScope::Public: return QStringLiteral("Public");
    case fleet::AddressScope::Tailnet: return QStringLiteral("Tailnet");
    case fleet::AddressScope::Private: return QStringLiteral("Private");
    }
    return {};
}

QString q(const std::string &s) { return QString::fromStdString(s); }

} // namespace

SystemViewModel::SystemViewModel(ServerViewModel *frame) : TabViewModel(frame) {}

// The pending callback captures this, so it must not outlive the object. The cancel goes to
// whichever timers are set now, so they must not be exchanged during a hold and must still exist
// here.
SystemViewModel::~SystemViewModel()
{
    if (m_copyTimer)
        (m_timers ? *m_timers : QtTimers::instance()).cancel(m_copyTimer);
}

// Both names are read through m_live on every call and are empty until update() has brought a
// server.
QString SystemViewModel::name() const { return m_live.server ? m_live.server->name : QString(); }
QString SystemViewModel::group() const { return m_live.server ? m_live.server->group : QString(); }

QString SystemViewModel::renameTitle(const QString &label)
{
    return QStringLiteral("Rename. The %1 is only stored on this device.").arg(label.toLower());
}

std::optional<QString> SystemViewModel::renamedValue(const QString &old, const QString &typed)
{
    // Trimming comes before the cut, so leading blanks do not use up the 80 characters. The
    // comparison below sees the shortened text: typing "web-1 " over "web-1" counts as no change.
    const QString value = typed.trimmed().left(kMaxNameLength);
    if (value.isEmpty() || value == old)
        return std::nullopt;
    return value;
}

bool SystemViewModel::saveName(const QString &typed) { return save(true, typed); }
bool SystemViewModel::saveGroup(const QString &typed) { return save(false, typed); }

// Returns false without a server or fleet, when renamedValue() finds nothing to store, and when
// the fleet refuses. The last case alone sets m_renameError; the early returns leave the earlier
// error text and emit nothing.
bool SystemViewModel::save(bool isName, const QString &typed)
{
    if (!m_live.server || !m_fleet)
        return false;
    const auto value = renamedValue(isName ? name() : group(), typed);
    if (!value)
        return false;
    // Just the edited field is assigned, so a rename of the name does not carry a value for the
    // group, and the other way round.
    fleet::ServerChanges changes;
    (isName ? changes.name : changes.group) = *value;
    const Status s = m_fleet->update(m_live.server->id, changes);
    m_renameError = s ? QString() : s.error();
    // Emitted after a failure as well, since renameError is announced through this signal.
    Q_EMIT changed();
    return s.ok();
}

// Puts the value on the clipboard and marks it as copied for kCopiedMs. There is one mark for the
// whole tab, so a new copy replaces the previous one.
void SystemViewModel::copy(const QString &value)
{
    if (m_clipboard)
        m_clipboard(value);
    else if (auto *app = qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        app->clipboard()->setText(value);
    Timers &timers = m_timers ? *m_timers : QtTimers::instance();
    // Without this, the older timer would end the newer mark early: copy A at 0 ms and B at 1000
    // ms, and A's timer would clear B at 1500 instead of 2500.
    if (m_copyTimer)
        timers.cancel(m_copyTimer);
    m_copied = value;
    m_copyTimer = timers.start(kCopiedMs, [this] {
        // The timer has fired, so its id is dropped first; a later copy() or the destructor then
        // does not try to cancel it.
        m_copyTimer = 0;
        m_copied.clear();
        Q_EMIT copiedChanged();
    });
    Q_EMIT copiedChanged();
}

void SystemViewModel::update(const fleet::LiveServer &live, int64_t now)
{
    // A rename error belongs to the server it happened on. The check has to run before m_live is
    // replaced, since it needs both ids; an update for the same server keeps the error visible.
    if (m_live.server && live.server && m_live.server->id != live.server->id)
        m_renameError.clear();
    m_live = live;
    m_now = now;
    // The panels get their fleet and local time before their own update(), so that they work with
    // the current ones.
    m_panels.setFleet(m_fleet);
    m_panels.setLocalTime(m_local);
    m_panels.update(live, now);
    rebuild();
}

// Builds the three lists from nothing each time and hands each to its model whole. The raw
// pointers below stay valid because m_live holds the messages throughout. An absent message leads
// to an empty list and a text saying why.
void SystemViewModel::rebuild()
{
    const fleet::LiveServer &live = m_live;
    const protocol::HostInfo *h = live.host.get();
    const protocol::SystemMessage *sys = live.system.get();

    // ---- Hardware and OS
    std::vector<RowsModel::Row> hw;
    m_hardwareEmpty = h ? QString() : QStringLiteral("No data from this server yet.");
    // Cloud, clock and sensor rows are nested in here too, so they wait for the host message even
    // if their own data has already arrived.
    if (h) {
        if (!h->hostname.empty())
            hw.push_back(term(QStringLiteral("Hostname"), q(h->hostname), true));
        if (!h->platform.empty())
            hw.push_back(term(QStringLiteral("OS"),
                              QStringLiteral("%1 %2 (%3)").arg(q(h->platform), q(h->platformVersion), q(h->os))));
        if (!h->kernel.empty())
            hw.push_back(term(QStringLiteral("Kernel"), q(h->kernel), true));
        QStringList cpu;
        if (!h->cpuModel.empty())
            cpu << q(h->cpuModel);
        cpu << QStringLiteral("%1 cores").arg(h->cores);
        if (!h->arch.empty())
            cpu << q(h->arch);
        hw.push_back(term(QStringLiteral("CPU"), cpu.join(QStringLiteral(" \u00b7 "))));
        hw.push_back(
            term(QStringLiteral("Memory"),
                 QStringLiteral("%1 \u00b7 %2")
                     .arg(formatBytes(double(h->memTotalBytes)),
                          h->swapTotalBytes > 0 ? QStringLiteral("swap ") + formatBytes(double(h->swapTotalBytes))
                                                : QStringLiteral("swap none"))));
        // A reported "none" does not prove bare metal, so the text admits both readings; an empty
        // value means no row at all.
        if (!h->virtualization.empty())
            hw.push_back(term(QStringLiteral("Virtualization"), h->virtualization == "none"
                                                                    ? QStringLiteral("bare metal or unknown")
                                                                    : q(h->virtualization)));
        if (sys) {
            if (sys->cloud) {
                const protocol::CloudInfo &c = *sys->cloud;
                QStringList parts{hosttext::providerName(c.provider)};
                if (c.instanceType)
                    parts << q(*c.instanceType);
                if (const QString place = hosttext::cloudPlace(c); !place.isEmpty())
                    parts << place;
                hw.push_back(term(QStringLiteral("Cloud"), parts.join(QStringLiteral(" \u00b7 ")), false, false,
                                  c.instanceId ? q(*c.instanceId) : QString()));
                if (c.instanceId)
                    hw.push_back(term(QStringLiteral("Instance"), q(*c.instanceId), true));
            }
            if (sys->hardware) {
                const protocol::HardwareInfo &m = *sys->hardware;
                // A version on its own says nothing useful, so it needs a vendor or product beside
                // it to get a row.
                if (m.vendor || m.product) {
                    QStringList parts;
                    for (const auto &p : {m.vendor, m.product, m.version})
                        if (p)
                            parts << q(*p);
                    hw.push_back(term(QStringLiteral("Model"), parts.join(QLatin1Char(' '))));
                }
                if (m.biosVendor) {
                    QString bios = q(*m.biosVendor);
                    if (m.biosVersion)
                        bios += QLatin1Char(' ') + q(*m.biosVersion);
                    if (m.biosDate)
                        bios += QStringLiteral(" \u00b7 ") + q(*m.biosDate);
                    hw.push_back(term(QStringLiteral("BIOS"), bios));
                }
                if (m.chassis)
                    hw.push_back(term(QStringLiteral("Chassis"), q(*m.chassis)));
            }
            if (sys->clock) {
                const protocol::ClockInfo &c = *sys->clock;
                if (c.timezone)
                    hw.push_back(term(QStringLiteral("Time zone"), q(*c.timezone)));
                if (c.synced || c.daemon) {
                    const double u = insights::clockUncertaintyMs(c);
                    QString text;
                    bool warn = false;
                    // The sync flag has three states: false warns, true names the daemon if known,
                    // and absent falls through to naming the daemon alone.
                    if (c.synced && !*c.synced) {
                        warn = true;
                        text = QStringLiteral("Not synchronized");
                        if (u > 0)
                            text += QStringLiteral(" \u00b7 may be off by up to ") + insights::formatClockError(u);
                    } else if (c.synced) {
                        text = QStringLiteral("Synchronized");
                        if (c.daemon)
                            text += QStringLiteral(" by ") + q(*c.daemon);
                        // Here the reported maximum error decides whether the bound is shown,
                        // whereas the unsynchronized text asks for a computed value above 0.
                        if (c.maxErrorMs)
                            text += QStringLiteral(" \u00b7 within ") + insights::formatClockError(u);
                    } else {
                        // The daemon is certain to be set: the outer condition needs one of the
                        // two fields, and this branch is reached without a sync flag.
                        text = QStringLiteral("Kept by ") + q(*c.daemon);
                    }
                    hw.push_back(term(QStringLiteral("Clock"), text, false, warn));
                }
            }
        }
        // Boot time is in seconds and m_now in milliseconds. With bootTime 1000 and m_now 4600000,
        // the difference is 3600000 ms, passed on as 3600 seconds. Zero means unknown and gives no
        // row.
        if (h->bootTime > 0)
            hw.push_back(
                term(QStringLiteral("Booted"), QStringLiteral("%1 \u00b7 up %2")
                                                   .arg(formatWhen(h->bootTime * 1000, m_now, m_local),
                                                        formatDuration(double(m_now - h->bootTime * 1000) / 1000))));
        if (live.sample) {
            const protocol::Sample &s = *live.sample;
            if (s.gpus)
                for (size_t i = 0; i < s.gpus->size(); ++i) {
                    RowsModel::Row r = term(QStringLiteral("GPU"), hosttext::gpuText((*s.gpus)[i], m_local.locale));
                    // Several GPUs share the label "GPU", so the index makes the keys distinct:
                    // "GPU 0", "GPU 1".
                    r.key = QStringLiteral("GPU %1").arg(i);
                    hw.push_back(std::move(r));
                }
            if (s.fans && !s.fans->empty())
                hw.push_back(term(QStringLiteral("Fans"), hosttext::fanText(*s.fans, 4, m_local.locale)));
            if (s.temps && !s.temps->empty()) {
                // Each sensor may be hot on its own: the row carries one text and warns when any is.
                QStringList parts;
                bool hot = false;
                // At most the first four sensors are shown, and the warning covers just those, so
                // a warning always has its reading in the row.
                for (size_t i = 0; i < s.temps->size() && i < 4; ++i) {
                    const protocol::TempReading &t = (*s.temps)[i];
                    parts << QStringLiteral("%1 %2 \u00b0C").arg(q(t.name)).arg(std::lround(t.c));
                    hot = hot || insights::isHotSensor(t);
                }
                hw.push_back(term(QStringLiteral("Temperatures"), parts.join(QStringLiteral(" \u00b7 ")), false, hot));
            }
        }
    }
    m_hardware.setRows(std::move(hw));

    // ---- Network
    std::vector<RowsModel::Row> net;
    // Network data is a message of its own and is shown even when the host message has not
    // arrived.
    const protocol::NetworkMessage *n = live.network.get();
    m_networkEmpty = n ? QString() : QStringLiteral("No network data from this server yet.");
    if (n) {
        QStringList publicIps;
        QStringList ptrNames, ptrTips;
        if (n->publicAddresses)
            for (const protocol::PublicAddress &a : *n->publicAddresses) {
                const QString ip = q(a.ip);
                // The first record of an address wins; a repeat is dropped together with its
                // owner, place and reverse name.
                if (publicIps.contains(ip))
                    continue;
                publicIps << ip;
                const QString label =
                    ip.contains(QLatin1Char(':')) ? QStringLiteral("Public IPv6") : QStringLiteral("Public IPv4");
                QStringList after;
                if (const QString o = hosttext::ownerText(a); !o.isEmpty())
                    after << o;
                if (const QString p = hosttext::placeText(a, m_local.locale); !p.isEmpty())
                    after << p;
                // Kept without a leading separator because it is used twice: with " · " in front
                // as the text following the address, and bare as that text's tooltip.
                const QString afterText = after.join(QStringLiteral(" \u00b7 "));
                // Written out instead of using term(), because two public IPv4 addresses share a
                // label and need the address in their key. The value stays empty; the address is
                // in the copyable list.
                net.push_back(
                    {QStringLiteral("public:") + ip,
                     {label, QString(), true, false, QString(),
                      QVariantList{copyable(ip, a.source == "cloud" ? QStringLiteral("From the cloud's metadata.")
                                                                    : QStringLiteral("As the internet sees it."))},
                      afterText.isEmpty() ? QString() : QStringLiteral(" \u00b7 ") + afterText, afterText}});
                if (a.ptr) {
                    // Two addresses with the same reverse name show it once, but the tooltip still
                    // gets a line for each address.
                    if (!ptrNames.contains(q(*a.ptr)))
                        ptrNames << q(*a.ptr);
                    ptrTips << QStringLiteral("%1 \u2192 %2").arg(ip, q(*a.ptr));
                }
            }
        if (!ptrNames.isEmpty())
            net.push_back(term(QStringLiteral("Reverse DNS"), ptrNames.join(QStringLiteral(" \u00b7 ")), true, false,
                               ptrTips.join(QLatin1Char('\n'))));
        // The other own addresses, grouped by scope and version in order of first appearance.
        QStringList groups;
        // A QHash has no dependable order, so the groups list beside it remembers the order in
        // which the rows appear.
        QHash<QString, QVariantList> members;
        for (const fleet::ServerAddress &a : fleet::serverAddresses(live)) {
            // Addresses already listed as public above would otherwise appear a second time in a
            // scope group.
            if (publicIps.contains(a.ip))
                continue;
            // Scope and version form both the label and the key, such as "Private IPv4"; all
            // addresses of that kind gather in one row.
            const QString g = QStringLiteral("%1 IPv%2").arg(scopeWord(a.scope)).arg(a.v);
            if (!groups.contains(g))
                groups << g;
            members[g].append(copyable(a.ip, a.iface.isEmpty() ? QString() : a.iface + QLatin1Char('.')));
        }
        for (const QString &g : groups)
            net.push_back({g, {g, QString(), true, false, QString(), members.value(g), QString(), QString()}});
        // The placeholder row appears when neither loop produced an address, so the panel does not
        // silently omit them.
        if (publicIps.isEmpty() && groups.isEmpty())
            net.push_back(term(QStringLiteral("IP addresses"), fleet::kMissingValue));
        if (n->gateways && !n->gateways->empty()) {
            QStringList gws;
            for (const protocol::GatewayInfo &g : *n->gateways)
                gws << (g.iface ? QStringLiteral("%1 (%2)").arg(q(g.ip), q(*g.iface)) : q(g.ip));
            net.push_back(term(QStringLiteral("Gateway"), gws.join(QStringLiteral(" \u00b7 ")), true));
        }
        if (n->resolvers && !n->resolvers->empty()) {
            QStringList rs;
            for (const std::string &r : *n->resolvers)
                rs << q(r);
            net.push_back(term(QStringLiteral("DNS"), rs.join(QStringLiteral(" \u00b7 ")), true));
        }
    }
    m_network.setRows(std::move(net));

    // ---- Logged in
    std::vector<RowsModel::Row> sessions;
    m_sessionsCount.clear();
    // The order of these tests matters. A known host without the capability gets the update hint
    // before the missing message is looked at; without a host the capability is not judged. After
    // that, an absent session list means there is no login record, while an empty one means nobody
    // is logged in.
    if (h && !fleet::hasCapability(live, "system"))
        m_sessionsEmpty = QStringLiteral("Update the agent to see who is logged in.");
    else if (!sys)
        m_sessionsEmpty = QStringLiteral("No data from this server yet.");
    else if (!sys->sessions)
        m_sessionsEmpty = QStringLiteral("This server keeps no login record (/run/utmp), so sessions can't be listed.");
    else if (sys->sessions->empty())
        m_sessionsEmpty = QStringLiteral("No one is logged in.");
    else {
        m_sessionsEmpty.clear();
        m_sessionsCount = QString::number(sys->sessions->size());
        for (size_t i = 0; i < sys->sessions->size(); ++i) {
            const protocol::LoginSession &s = (*sys->sessions)[i];
            // The key is the position, since one user can be logged in several times. Unlike the
            // boot time, since goes in unscaled beside m_now, so it is in milliseconds.
            sessions.push_back(
                {QString::number(i),
                 {q(s.user),
                  q(s.tty) + (s.host ? QStringLiteral(" \u00b7 from ") + q(*s.host) : QStringLiteral(" \u00b7 local")),
                  QStringLiteral("%1 \u00b7 %2")
                      .arg(formatWhen(s.since, m_now, m_local), fleet::formatAgo(s.since, m_now)),
                  fullDateTime(s.since, m_local)}});
        }
    }
    m_sessions.setRows(std::move(sessions));
    Q_EMIT changed();
}

void SystemViewModel::update(const ServerInputs &in)
{
    // Without a frame, as in a preview, the values given through the setters stay in force.
    if (frame()) {
        m_panels.setThisDeviceKey(frame()->property(kThisDeviceKeyProperty).value<DeviceKeySource>());
        m_fleet = frame()->fleet();
        m_local = frame()->localTime();
    }
    // Comes last because the overload passes the fleet and local time to the panels and rebuilds
    // the rows with them.
    update(in.live, in.now);
}

} // namespace ph::views
