#pragma once
// Small pieces the three programs share: HOST:PORT arguments and a clean stop on SIGINT/SIGTERM.

#include "protocol/Result.h"

#include <QHostAddress>
#include <QString>

namespace ph::agent {

struct HostPort {
    QHostAddress host;
    quint16 port = 0;
    // "127.0.0.1" or "[::1]" as it goes into a URL.
    QString urlHost() const;
};

// "127.0.0.1:7655", "[::1]:0", "localhost:80"; the host must be an address or "localhost".
Result<HostPort> parseHostPort(const QString &text);

// SIGINT and SIGTERM quit the application's event loop (through a pipe, so the handler stays
// async-signal-safe).
void quitOnSignals();

} // namespace ph::agent
