#pragma once
// The pulseharbor command line:
//   pulseharbor [--profile DIR] [--title-bar overlay] [--lens NAME] [--reduced-motion] [ROUTE]
//   pulseharbor --demo [--title-bar overlay] [ROUTE]
//   … --screenshot FILE [--size WxH] [--wait-ms N] [--settle-ms N]
//   pulseharbor [--profile DIR] --check-update
// ROUTE is a location fragment ("#/s/<id>/metrics") or a pairing / invite link; the console
// reads it. --demo keeps everything in a throwaway profile, so it takes no --profile.

#include "protocol/Result.h"

#include <QSize>
#include <QString>
#include <QStringList>

namespace ph::shell {

struct ShellArguments {
    QString profileDir;  // as given; empty: the per-user data folder
    QString route;       // empty: the fleet view
    int lens = -1;       // the fleet view's lens to start on, 0…5; -1: the console's own
    bool demo = false;
    bool titleBarOverlay = false;
    bool reducedMotion = false; // asked for on the command line (the desktop may ask too)
    bool help = false;
    bool version = false;
    bool checkUpdate = false; // print the release host's offer and exit, no window

    QString screenshotFile; // empty: no screenshot
    QSize screenshotSize;   // invalid: the remembered or first-run size
    int waitMs = 10000;     // longest wait for the fleet's first data before the screenshot
    int settleMs = 700;     // how long the view settles after the first data before the screenshot

    bool isScreenshot() const { return !screenshotFile.isEmpty(); }
};

// arguments as QCoreApplication::arguments() gives them (program name first).
Result<ShellArguments> parseShellArguments(const QStringList &arguments);
// The same from main()'s argv, before any application object exists: --help, --version and
// mistakes are answered without a display.
QStringList argumentsFromArgv(int argc, char **argv);
QString shellUsage();

} // namespace ph::shell
