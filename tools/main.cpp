// pulseharbor-cli: the headless console.
//   validate   read JSON lines on standard input; print "ok <type>", "drop invalid-json" or
//              "drop invalid" for each, in order.

#include "protocol/AgentMessage.h"

#include <QCoreApplication>

#include <cstdio>
#include <iostream>
#include <string>

namespace {

int runValidate()
{
    std::ios::sync_with_stdio(false);
    ph::protocol::MessageDecoder decoder;
    std::string line;
    std::string out;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        const auto d = decoder.decode(line);
        switch (d.drop) {
        case ph::protocol::DropReason::None:
            out.append("ok ").append(d.message.kind()).append("\n");
            break;
        case ph::protocol::DropReason::InvalidJson: out.append("drop invalid-json\n"); break;
        case ph::protocol::DropReason::Invalid: out.append("drop invalid\n"); break;
        }
        if (out.size() > 1 << 16) {
            std::fwrite(out.data(), 1, out.size(), stdout);
            out.clear();
        }
    }
    std::fwrite(out.data(), 1, out.size(), stdout);
    std::fflush(stdout);
    return 0;
}

void usage()
{
    std::fputs("usage: pulseharbor-cli validate < messages.jsonl\n", stderr);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() >= 2 && args.at(1) == QLatin1String("validate"))
        return runValidate();
    usage();
    return 2;
}
