#include "Faults.h"

#include <QStringList>

namespace ph::agent {

std::optional<FaultCommand> parseFault(const QString &words, QString *error)
{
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
        c.number = parts.value(1).toInt(&ok);
        if (!ok || c.number < 0 || c.number > 600000)
            return bad(QStringLiteral("slow needs a delay in ms (0–600000)"));
    } else if (name == QLatin1String("close")) {
        c.kind = K::Close;
        bool ok = false;
        c.number = parts.value(1).toInt(&ok);
        // 1000–4999 minus the codes a peer may not send (1004–1006, 1015).
        if (!ok || c.number < 1000 || c.number > 4999 || (c.number >= 1004 && c.number <= 1006) || c.number == 1015)
            return bad(QStringLiteral("close needs a close code a peer may send (1000–4999)"));
        c.reason = parts.mid(2).join(QLatin1Char(' '));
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
