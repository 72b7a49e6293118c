// pulseharbor: the desktop shell around the console.

#include "shell/ShellApp.h"
#include "shell/ShellArguments.h"
#include "shell/ShellConfig.h"
#include "shell/ShellUpdater.h"

#include <QGuiApplication>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

QtMessageHandler previousHandler = nullptr;

// Qt ends the process on a fatal message (no display, no platform plugin, no graphics); during
// start-up that is our start-up failure: same message, exit code 1, no core dump.
void startupMessageHandler(QtMsgType type, const QMessageLogContext &context, const QString &msg)
{
    if (previousHandler)
        previousHandler(type, context, msg);
    if (type == QtFatalMsg) {
        std::fprintf(stderr, "%s\n", qPrintable(ph::shell::kStartupFailure));
        std::fflush(stderr);
        std::_Exit(1);
    }
}

// --check-update runs without a window, so it must work where no display is.
bool wantsCheckUpdate(int argc, char **argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--check-update") == 0)
            return true;
    return false;
}

int checkUpdate(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    auto args = ph::shell::parseShellArguments(QCoreApplication::arguments());
    if (!args) {
        std::fprintf(stderr, "pulseharbor: %s\n", qPrintable(args.error()));
        return 2;
    }
    return ph::shell::runCheckUpdate(args.value());
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication::setApplicationName(ph::shell::kProductName);
    QCoreApplication::setApplicationVersion(ph::shell::kVersion);
    QCoreApplication::setOrganizationDomain(QStringLiteral("pulseharbor.com"));
    if (wantsCheckUpdate(argc, argv))
        return checkUpdate(argc, argv);
    // The command line is read before any GUI exists: --help, --version and mistakes need no
    // display.
    auto args = ph::shell::parseShellArguments(ph::shell::argumentsFromArgv(argc, argv));
    if (!args) {
        std::fprintf(stderr, "pulseharbor: %s\n\n%s", qPrintable(args.error()), qPrintable(ph::shell::shellUsage()));
        return 2;
    }
    if (args->help) {
        std::fputs(qPrintable(ph::shell::shellUsage()), stdout);
        return 0;
    }
    if (args->version) {
        std::fputs(qPrintable(ph::shell::kProductName + u' ' + ph::shell::kVersion + u'\n'), stdout);
        return 0;
    }

    previousHandler = qInstallMessageHandler(startupMessageHandler);

    QGuiApplication::setApplicationName(ph::shell::kProductName);
    QGuiApplication::setApplicationVersion(ph::shell::kVersion);
    QGuiApplication::setOrganizationDomain(QStringLiteral("pulseharbor.com"));
    QGuiApplication::setDesktopFileName(ph::shell::kBundleIdentifier);
    QGuiApplication app(argc, argv);
    ph::shell::ShellApp shell(std::move(args).value());
    return shell.run();
}
