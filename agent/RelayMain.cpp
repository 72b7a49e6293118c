// pulseharbor-relay: forwards binary frames between consoles and agents that have no open port.

#include "core/Cli.h"
#include "core/EventDispatcher.h"
#include "core/Relay.h"

#include <QCoreApplication>

#include <cstdio>

using namespace ph::agent;

// Accepts --listen and nothing else: a stray word or a --listen with no value prints the usage and
// returns 2, while a port that can't be opened returns 1.
int main(int argc, char **argv)
{
    // Has to run before the application object, which sets up the event dispatcher.
    preferQtEventDispatcher();
    QCoreApplication app(argc, argv);
    QString listenText = QStringLiteral("127.0.0.1:7700");
    const QStringList args = app.arguments();
    for (qsizetype i = 1; i < args.size(); ++i) {
        if (args.at(i) == QLatin1String("--listen") && i + 1 < args.size()) {
            listenText = args.at(++i);
        } else {
            std::fputs("usage: pulseharbor-relay [--listen HOST:PORT]   (default 127.0.0.1:7700)\n", stderr);
            return 2;
        }
    }
    auto listen = parseHostPort(listenText);
    if (!listen) {
        std::fprintf(stderr, "pulseharbor-relay: %s\n", listen.error().toLocal8Bit().constData());
        return 2;
    }
    Relay relay;
    auto port = relay.listen(listen->host, listen->port);
    if (!port) {
        std::fprintf(stderr, "pulseharbor-relay: %s\n", port.error().toLocal8Bit().constData());
        return 1;
    }
    // Prints the port that listen() returned, not the one asked for, so port 0 shows the number
    // the system picked.
    std::printf("listening on ws://%s:%u\n", listen->urlHost().toLocal8Bit().constData(), unsigned(port.value()));
    std::fflush(stdout);
    quitOnSignals();
    return QCoreApplication::exec();
}
