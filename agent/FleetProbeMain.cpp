// pulseharbor-fleet-probe: a load console for the fleet simulator. It holds one device key made
// from a seed (so the simulator can trust it up front), connects to every agent listed in a
// --codes-out file, answers each hello and counts what arrives. Used to measure the simulator.
//
//   pulseharbor-fleet-probe key --seed N
//   pulseharbor-fleet-probe connect --codes FILE --seed N [--seconds S]
//
// Measuring the simulator with a console on every agent:
//   KEY=$(pulseharbor-fleet-probe key --seed 7)
//   /usr/bin/time -v pulseharbor-fleet-sim --count 1000 --interval-ms 1000
//       --trust-device $KEY --codes-out /tmp/codes.jsonl &      (one line)
//   pulseharbor-fleet-probe connect --codes /tmp/codes.jsonl --seed 7 --seconds 110
// and read the simulator's CPU from /proc/<pid>/stat (utime+stime) over a steady minute.

#include "protocol/MessageDecoder.h"
#include "security/Crypto.h"
#include "security/DeviceIdentity.h"
#include "security/DirectAuth.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimer>
#include <QWebSocket>

#include <cstdio>
#include <sys/resource.h>

using namespace ph;

namespace {

security::DeviceIdentity identityFor(const QString &seed)
{
    const QByteArray bytes = security::sha256(QByteArrayLiteral("pulseharbor-fleet-probe\n") + seed.toUtf8());
    return security::DeviceIdentity(*security::SigningKey::fromSeed(bytes), QStringLiteral("Fleet probe"));
}

struct Counters {
    int ready = 0;
    int closed = 0;
    qint64 messages = 0;
    qint64 bytes = 0;
};

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    QString seed = QStringLiteral("1"), codes;
    int seconds = 60;
    for (qsizetype i = 2; i + 1 < args.size(); i += 2) {
        if (args[i] == QLatin1String("--seed"))
            seed = args[i + 1];
        else if (args[i] == QLatin1String("--codes"))
            codes = args[i + 1];
        else if (args[i] == QLatin1String("--seconds"))
            seconds = args[i + 1].toInt();
    }
    const QString cmd = args.value(1);
    const security::DeviceIdentity identity = identityFor(seed);
    if (cmd == QLatin1String("key")) {
        std::printf("%s\n", identity.publicKey().c_str());
        return 0;
    }
    if (cmd != QLatin1String("connect") || codes.isEmpty()) {
        std::fputs("usage: pulseharbor-fleet-probe key --seed N\n"
                   "       pulseharbor-fleet-probe connect --codes FILE --seed N [--seconds S]\n", stderr);
        return 2;
    }
    rlimit rl{};
    if (getrlimit(RLIMIT_NOFILE, &rl) == 0) {
        rl.rlim_cur = rl.rlim_max;
        setrlimit(RLIMIT_NOFILE, &rl);
    }
    QFile f(codes);
    if (!f.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "pulseharbor-fleet-probe: %s\n", qPrintable(f.errorString()));
        return 1;
    }
    Counters counters;
    std::vector<QWebSocket *> sockets;
    protocol::MessageDecoder decoder;
    for (const QByteArray &line : f.readAll().split('\n')) {
        const QJsonObject o = QJsonDocument::fromJson(line).object();
        const QString address = o.value(QLatin1String("address")).toString();
        if (!address.startsWith(QLatin1String("ws://")))
            continue;
        const std::string agentKey = o.value(QLatin1String("agentKey")).toString().toStdString();
        auto *ws = new QWebSocket(QString(), QWebSocketProtocol::VersionLatest, &app);
        ws->setMaxAllowedIncomingMessageSize(16 * 1024 * 1024);
        sockets.push_back(ws);
        auto authed = std::make_shared<bool>(false);
        QObject::connect(ws, &QWebSocket::textMessageReceived, ws, [&, ws, agentKey, authed](const QString &text) {
            ++counters.messages;
            counters.bytes += text.size();
            if (*authed)
                return;
            const QByteArray utf8 = text.toUtf8();
            const auto d = decoder.decode(std::string_view(utf8.constData(), size_t(utf8.size())));
            if (const auto *hello = d ? d.message.as<protocol::HelloMessage>() : nullptr) {
                const auto answer = security::answerHello(*hello, agentKey, identity);
                if (answer.auth)
                    ws->sendTextMessage(QString::fromStdString(protocol::encodeMessage(*answer.auth)));
            } else if (d && d.message.as<protocol::ReadyMessage>()) {
                *authed = true;
                ++counters.ready;
            }
        });
        QObject::connect(ws, &QWebSocket::disconnected, ws, [&] { ++counters.closed; });
        ws->open(QUrl(address + QStringLiteral("/v1/ws")));
    }
    QElapsedTimer clock;
    clock.start();
    QTimer report;
    qint64 lastMessages = 0;
    QObject::connect(&report, &QTimer::timeout, [&] {
        std::printf("t=%llds links=%zu ready=%d closed=%d messages/s=%lld\n", static_cast<long long>(clock.elapsed() / 1000),
                    sockets.size(), counters.ready, counters.closed, static_cast<long long>((counters.messages - lastMessages) / 10));
        std::fflush(stdout);
        lastMessages = counters.messages;
    });
    report.start(10000);
    QTimer::singleShot(seconds * 1000, &app, &QCoreApplication::quit);
    const int rc = QCoreApplication::exec();
    std::printf("done: %d of %zu ready, %lld messages, %lld characters\n", counters.ready, sockets.size(),
                static_cast<long long>(counters.messages), static_cast<long long>(counters.bytes));
    return rc;
}
