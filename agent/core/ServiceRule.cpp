/*
 * Builds, places and removes a polkit rule that lets one user run a few systemd verbs on services.
 * ruleDirFor comes first: it picks the folder, refuses when a precondition is not met, and returns
 * the RulePlace that installServiceRule and removeServiceRule work on. Both join it with the same
 * file name, so removal looks where installation wrote. The file is the only state; nothing is
 * remembered between calls.
 */
#include "ServiceRule.h"

#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>

#include <unistd.h>

namespace ph::agent {

bool isSystemUserName(const QString &name)
{
    // One leading character plus up to 31 more gives the limit of 32.
    static const QRegularExpression re(QStringLiteral("^[a-z_][a-z0-9_-]{0,31}$"));
    return re.match(name).hasMatch();
}

QByteArray serviceRuleText(const QString &agentUser)
{
    // The user name is checked by the caller; it is the only value put into the script.
    Q_ASSERT(isSystemUserName(agentUser));
    // Each refusal returns NOT_HANDLED, which leaves the decision to later rules and polkit's
    // defaults instead of denying outright. So "restart" on nginx.service reaches YES, while
    // "stop" on ssh.service matches the kept list and falls through to the defaults.
    QByteArray text = R"js(// Written by "pulseharbor-agent services on"; removed by "pulseharbor-agent services off".
// Lets the Pulseharbor agent start, stop, restart and reset failed .service units, and nothing else.
polkit.addRule(function(action, subject) {
    if (action.id != "org.freedesktop.systemd1.manage-units" || subject.user != "@USER@")
        return polkit.Result.NOT_HANDLED;
    var verb = action.lookup("verb");
    var unit = action.lookup("unit");
    if (["start", "stop", "restart", "reset-failed"].indexOf(verb) < 0)
        return polkit.Result.NOT_HANDLED;
    if (!unit || !/^[A-Za-z0-9@._:-]+\.service$/.test(unit))
        return polkit.Result.NOT_HANDLED;
    // The agent, remote access, the bus, polkit, systemd's own units, consoles, networking and
    // user sessions are never changed from a console.
    var kept = /^(pulseharbor-agent|ssh|sshd|dbus|dbus-broker|polkit|polkitd|systemd-.*|getty@.*|serial-getty@.*|autovt@.*|console-.*|networking|NetworkManager|NetworkManager-.*|wpa_supplicant|ifup@.*|user@.*|user-runtime-dir@.*|session-.*)\.service$/;
    if (kept.test(unit))
        return polkit.Result.NOT_HANDLED;
    return polkit.Result.YES;
});
)js";
    text.replace("@USER@", agentUser.toUtf8());
    return text;
}

Result<RulePlace> ruleDirFor(const QString &explicitDir, const QString &systemRoot)
{
    if (!explicitDir.isEmpty()) {
        if (!QDir(explicitDir).exists())
            return fail(QStringLiteral("the folder %1 does not exist").arg(explicitDir));
        return RulePlace{explicitDir, false};
    }
    // Either folder counts as polkit being installed. This is tested before root, so a server
    // without polkit gets the advice to install it and not first a request for sudo.
    const bool polkit = QDir(systemRoot + QStringLiteral("/etc/polkit-1")).exists() ||
                        QDir(systemRoot + QStringLiteral("/usr/share/polkit-1")).exists();
    if (!polkit)
        return fail(QStringLiteral("polkit is not installed on this server, so service actions cannot be allowed. "
                                   "Install it (for example: sudo apt install polkitd) and run this again."));
    if (::geteuid() != 0)
        return fail(QStringLiteral("changing polkit's rules needs root: run it with sudo."));
    // The rules folder itself may still be absent here; system = true tells installServiceRule to
    // create it, whereas an explicit folder must already exist.
    return RulePlace{systemRoot + kPolkitRulesDir, true};
}

Result<QString> installServiceRule(const RulePlace &place, const QString &agentUser)
{
    // The name is checked here because the assertion in serviceRuleText is compiled out of builds
    // without assertions.
    if (!isSystemUserName(agentUser))
        return fail(QStringLiteral("\"%1\" is not a user name").arg(agentUser));
    if (place.system && !QDir().mkpath(place.dir))
        return fail(QStringLiteral("cannot create %1").arg(place.dir));
    const QString path = QDir(place.dir).filePath(QLatin1String(kServiceRuleFile));
    QSaveFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    // The result of write needs no check of its own: QSaveFile remembers a write error and then
    // makes commit fail, leaving an earlier rule file untouched.
    f.write(serviceRuleText(agentUser));
    if (!f.commit())
        return fail(QStringLiteral("cannot write %1: %2").arg(path, f.errorString()));
    // polkitd reads the rules as its own unprivileged user.
    QFile::setPermissions(path, QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ReadGroup |
                                    QFileDevice::ReadOther);
    return path;
}

Result<bool> removeServiceRule(const RulePlace &place)
{
    const QString path = QDir(place.dir).filePath(QLatin1String(kServiceRuleFile));
    // A missing file is a successful result holding false, so switching the rule off twice is not
    // an error.
    if (!QFile::exists(path))
        return false;
    QFile f(path);
    if (!f.remove())
        return fail(QStringLiteral("cannot remove %1: %2").arg(path, f.errorString()));
    return true;
}

} // namespace ph::agent
