/*
 * Turns a fault given as words into a FaultCommand, or into an error text that names what was
 * wrong. It only parses and checks ranges; carrying out the fault is left to the caller.
 */
#include "Faults.h"

#include <QStringList>

namespace ph::agent {

// The gaps are 1004 to 1006 and 1012 to 2999, so 1006 is refused and 4000 passes.
bool isSendableCloseCode(int code)
{
    // What RFC 6455 lets an endpoint send and WebSocket stacks pass on as such; others turn into 1002.
    return (code >= 1000 && code <= 1003) || (code >= 1007 && code <= 1011) || (code >= 3000 && code <= 4999);
}

std::optional<FaultCommand> parseFault(const QString &words, QString *error)
{
    // Runs of spaces count as one, so a close reason is rebuilt with single spaces: "close 4000
    // going   down" gives the reason "going down".
    const QStringList parts = words.trimmed().split(QLatin1Char(' '), Qt::SkipEmptyParts);
    auto bad = [&](const QString &why) -> std::optional<FaultCommand> {
        if (error)
            *error = why;
        return std::nullopt;
    };
    if (parts.isEmpty())
        return bad(QStringLiteral("no fault given"));
    const QString name = parts.first();
    FaultCommand c;
    using K = FaultCommand::Kind;
    if (name == QLatin1String("silent"))
        c.kind = K::Silent;
    else if (name == QLatin1String("wrong-key"))
        c.kind = K::WrongKey;
    else if (name == QLatin1String("not-json"))
        c.kind = K::NotJson;
    else if (name == QLatin1String("bad-limit"))
        c.kind = K::BadLimit;
    else if (name == QLatin1String("restart"))
        c.kind = K::Restart;
    else if (name == QLatin1String("clear"))
        c.kind = K::Clear;
    else if (name == QLatin1String("slow")) {
        c.kind = K::Slow;
        bool ok = false;
        // value(1) is an empty string when the number is missing, which toInt() reports through
        // ok.
        c.number = parts.value(1).toInt(&ok);
        if (!ok || c.number < 0 || c.number > 600000)
            return bad(QStringLiteral("slow needs a delay in ms (0–600000)"));
    } else if (name == QLatin1String("close")) {
        c.kind = K::Close;
        bool ok = false;
        c.number = parts.value(1).toInt(&ok);
        if (!ok || !isSendableCloseCode(c.number))
            return bad(QStringLiteral("close needs a close code a peer may send (1000–1003, 1007–1011, 3000–4999)"));
        c.reason = parts.mid(2).join(QLatin1Char(' '));
        // A WebSocket control frame carries at most 125 bytes and the code takes 2. The size is
        // measured in UTF-8, so 62 two-byte letters (124 bytes) are too long.
        if (c.reason.toUtf8().size() > 123)
            return bad(QStringLiteral("a close reason has at most 123 bytes"));
    } else {
        return bad(QStringLiteral("unknown fault: %1 (silent, wrong-key, slow MS, not-json, bad-limit, "
                                  "close CODE [REASON], restart, clear)")
                       .arg(name));
    }
    return c;
}

} // namespace ph::agent
