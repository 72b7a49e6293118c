/*
 * Sets up an update client for one profile and runs the command-line check with it.
 * makeUpdateClient gathers the release host, key, version and install root; runCheckUpdate waits
 * for the client's answer in a local event loop and turns it into a line of text and an exit code.
 */
#include "shell/ShellUpdater.h"

#include "shell/ShellArguments.h"
#include "shell/ShellConfig.h"

#include "updates/Installer.h"
#include "updates/ReleaseHost.h"

#include <QCoreApplication>
#include <QDir>
#include <QEventLoop>
#include <QStandardPaths>

#include <cstdio>

namespace ph::shell {

QString profileFolder(const ShellArguments &args)
{
    if (!args.profileDir.isEmpty())
        return QDir(args.profileDir).absolutePath();
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
}

QString installRootOfThisProgram()
{
    const auto root = updates::Installer::findRoot(QCoreApplication::applicationFilePath());
    return root ? root.value() : QString();
}

std::unique_ptr<updates::UpdateClient> makeUpdateClient(const QString &profileDir, QString *error,
                                                        QObject *parent)
{
    // The host is the one setting that must resolve; without it there is no client.
    const auto host = updates::resolveReleaseHost(profileDir);
    if (!host) {
        *error = host.error();
        return nullptr;
    }
    updates::UpdateClient::Options o;
    o.releaseHost = *host;
    if (auto key = updates::builtInUpdateKey())
        o.key = *key;
    o.runningVersion = kVersion;
    // A copy running outside an install root still gets a client, which carries the reason in
    // installRootError.
    if (const auto root = updates::Installer::findRoot(QCoreApplication::applicationFilePath()))
        o.installRoot = *root;
    else
        o.installRootError = root.error();
    return std::make_unique<updates::UpdateClient>(std::move(o), parent);
}

int runCheckUpdate(const ShellArguments &args)
{
    const auto say = [](std::FILE *to, const QString &line) {
        std::fputs(qPrintable(line + u'\n'), to);
        std::fflush(to);
    };
    QString error;
    const auto client = makeUpdateClient(profileFolder(args), &error);
    if (!client) {
        say(stderr, QStringLiteral("pulseharbor: ") + error);
        return 1;
    }
    // Starts as failure, so only an answered check returns 0.
    int code = 1;
    QEventLoop loop;
    // The callback writes to locals of this function by reference, so the function must not return
    // before loop.exec() has.
    client->check([&](Result<std::optional<updates::ReleaseManifest>> result) {
        if (!result) {
            say(stderr, QStringLiteral("pulseharbor: ") + result.error());
        } else {
            say(stdout, *result ? QStringLiteral("%1 available").arg((*result)->version)
                                : QStringLiteral("up to date"));
            code = 0;
        }
        loop.quit();
    });
    loop.exec();
    return code;
}

} // namespace ph::shell
