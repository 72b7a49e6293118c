/*
 * Turns the command line into a ShellArguments value, or into an error message meant for the user.
 * argumentsFromArgv drops the options that belong to Qt and yields a list in the form
 * parseShellArguments reads, which walks it once; an option stands alone or takes a value, either
 * inline or from the next argument. Rules that involve more than one option are checked after the
 * walk, so they hold in whatever order the options came. Nothing here prints or exits: the caller
 * acts on the flags, the error or the usage text.
 */
#include "shell/ShellArguments.h"

#include "insights/Health.h"
#include "shell/ShellConfig.h"

#include <QRegularExpression>

namespace ph::shell {

namespace {
// 600000 ms, or ten minutes, for --wait-ms and --settle-ms alike. The error text in
// parseShellArguments spells the number out, so the two must change together.
constexpr int kMaxWaitMs = 10 * 60 * 1000;
// Largest width or height --size accepts, itself included; its error text repeats this number too.
constexpr int kMaxExtent = 16384;

// A lens by its key in the lens table ("mem") or by its label in any case ("Memory", "memory"):
// its position in the table, or -1.
int lensNamed(const QString &name)
{
    // The key goes first, so a name that were one lens's key and another's label would pick the
    // lens with that key.
    if (const auto lens = insights::fromKey<insights::Lens>(name))
        return int(*lens);
    for (const auto &term : insights::termsOf<insights::Lens>())
        if (name.compare(insights::labelText(term.value), Qt::CaseInsensitive) == 0)
            return int(term.value);
    // ShellArguments also uses -1 for "no lens asked for", so the caller must turn this result
    // into an error and not pass it on.
    return -1;
}

// "health, cpu, memory, disk, network or security": the labels as a user types them.
QString lensNames()
{
    QStringList names;
    for (const auto &term : insights::termsOf<insights::Lens>())
        names.append(insights::labelText(term.value).toLower());
    // The last label comes off so that it can follow "or" while the others are joined by commas.
    // takeLast needs a list that is not empty, so the lens table must have at least one entry.
    const QString last = names.takeLast();
    return names.join(QStringLiteral(", ")) + QStringLiteral(" or ") + last;
}
} // namespace

// The lens names, the 720x480 minimum and the defaults 10000 and 700 are typed by hand here. They
// have to follow the lens table, kMinimumWindowSize and the initial values in ShellArguments when
// those change.
QString shellUsage()
{
    return QStringLiteral("usage: pulseharbor [--profile DIR] [--demo] [--title-bar overlay] [--lens NAME]\n"
                          "                   [--reduced-motion] [ROUTE]\n"
                          "                   [--screenshot FILE [--size WxH] [--wait-ms N] [--settle-ms N]]\n"
                          "\n"
                          "  --profile DIR        keep device stores, identity and window state in DIR\n"
                          "  --demo               show a simulated local fleet (throwaway profile)\n"
                          "  --title-bar overlay  no window decorations; the console draws under a drag strip\n"
                          "  --lens NAME          start the fleet view on health, cpu, memory, disk, network or\n"
                          "                       security\n"
                          "  --reduced-motion     every transition takes 1 ms (also when the desktop asks for it)\n"
                          "  --screenshot FILE    render the window once the fleet has data, save a PNG, exit\n"
                          "  --size WxH           window size for the screenshot (at least 720x480)\n"
                          "  --wait-ms N          longest wait for fleet data before the screenshot (10000)\n"
                          "  --settle-ms N        time the view settles after the first data (700)\n"
                          "  ROUTE                where to open, e.g. '#/s/ab12cd34ef56/metrics' or a\n"
                          "                       '#/pair?…' or '#/invite?d=…' link\n"
                          "  --version            print the version\n"
                          "  --check-update       ask the release host for a newer version, print\n"
                          "                       '<version> available' or 'up to date', exit\n"
                          "  --help               print this text\n"
                          "\n"
                          "A pairing or invite link given while Pulseharbor runs opens in the running window.\n");
}

Result<ShellArguments> parseShellArguments(const QStringList &arguments)
{
    ShellArguments out;
    bool sizeGiven = false;
    bool waitGiven = false;
    bool profileGiven = false;

    // Index 0 is the program name. The value lambda below moves i as well, so an option and its
    // separate value are used up in one turn.
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        QString arg = arguments[i];
        QString inlineValue;
        bool hasInline = false;
        // The cut is at the first '=', so "--profile=/a=b" gives "--profile" and "/a=b". Only
        // arguments with two dashes are cut, which keeps a route such as "#/invite?d=x" whole.
        if (arg.startsWith(QLatin1String("--")) && arg.contains(u'=')) {
            const qsizetype eq = arg.indexOf(u'=');
            inlineValue = arg.mid(eq + 1);
            arg = arg.left(eq);
            hasInline = true;
        }
        // The value of an option: "--name=value" or the next argument.
        const auto value = [&](const QString &name) -> Result<QString> {
            if (hasInline) {
                // "--lens=" is a mistake of its own; it does not fall through to the next
                // argument.
                if (inlineValue.isEmpty())
                    return fail(QStringLiteral("%1 needs a value").arg(name));
                return inlineValue;
            }
            if (i + 1 >= arguments.size() || arguments[i + 1].isEmpty())
                return fail(QStringLiteral("%1 needs a value").arg(name));
            // Stepping i here keeps the loop from reading the value again as a route or an option.
            return arguments[++i];
        };
        // Turns "--demo=1" into an error, where ignoring the "=1" would leave the user thinking it
        // counted.
        const auto noValue = [&]() -> Status {
            if (hasInline)
                return fail(QStringLiteral("%1 takes no value").arg(arg));
            return Ok{};
        };

        if (arg == QLatin1String("--profile")) {
            auto v = value(arg);
            if (!v)
                return fail(v.error());
            out.profileDir = v.value();
            profileGiven = true;
        } else if (arg == QLatin1String("--demo")) {
            if (auto s = noValue(); !s)
                return fail(s.error());
            out.demo = true;
        } else if (arg == QLatin1String("--reduced-motion")) {
            if (auto s = noValue(); !s)
                return fail(s.error());
            out.reducedMotion = true;
        } else if (arg == QLatin1String("--title-bar")) {
            auto v = value(arg);
            if (!v)
                return fail(v.error());
            if (v.value() != QLatin1String("overlay"))
                return fail(QStringLiteral("--title-bar takes only 'overlay'"));
            out.titleBarOverlay = true;
        } else if (arg == QLatin1String("--lens")) {
            auto v = value(arg);
            if (!v)
                return fail(v.error());
            out.lens = lensNamed(v.value());
            if (out.lens < 0)
                return fail(QStringLiteral("--lens takes %1").arg(lensNames()));
        } else if (arg == QLatin1String("--screenshot")) {
            auto v = value(arg);
            if (!v)
                return fail(v.error());
            out.screenshotFile = v.value();
        } else if (arg == QLatin1String("--size")) {
            auto v = value(arg);
            if (!v)
                return fail(v.error());
            // At most five digits a side keeps toInt far from overflow. "1360x860" gives w = 1360
            // and h = 860; signs, spaces and a capital X do not match.
            static const QRegularExpression re(QStringLiteral("^(\\d{1,5})x(\\d{1,5})$"));
            const auto m = re.match(v.value());
            const int w = m.hasMatch() ? m.captured(1).toInt() : 0;
            const int h = m.hasMatch() ? m.captured(2).toInt() : 0;
            // Both ends are allowed: 720x480 passes, 719x480 fails on its width. Without a match w
            // and h are 0, but the message is the same.
            if (!m.hasMatch() || w < kMinimumWindowSize.width() ||
                h < kMinimumWindowSize.height() || w > kMaxExtent || h > kMaxExtent)
                return fail(QStringLiteral("--size must be WxH, from 720x480 to 16384x16384"));
            out.screenshotSize = QSize(w, h);
            sizeGiven = true;
        } else if (arg == QLatin1String("--wait-ms") || arg == QLatin1String("--settle-ms")) {
            auto v = value(arg);
            if (!v)
                return fail(v.error());
            bool ok = false;
            const int ms = v.value().toInt(&ok);
            // ok is false for text, for fractions and for numbers too big for an int. 0 and 600000
            // pass, -1 and 600001 do not.
            if (!ok || ms < 0 || ms > kMaxWaitMs)
                return fail(QStringLiteral("%1 must be a whole number from 0 to 600000").arg(arg));
            (arg == QLatin1String("--wait-ms") ? out.waitMs : out.settleMs) = ms;
            // Shared by both options, since they obey the same rule at the end. The flag is needed
            // because the values alone cannot tell "--wait-ms 10000" from the default.
            waitGiven = true;
        } else if (arg == QLatin1String("--help") || arg == QLatin1String("-h")) {
            // Only the flag is set and the walk goes on, so a mistake elsewhere on the line still
            // comes back as an error.
            out.help = true;
        } else if (arg == QLatin1String("--version")) {
            out.version = true;
        } else if (arg == QLatin1String("--check-update")) {
            if (auto s = noValue(); !s)
                return fail(s.error());
            out.checkUpdate = true;
        } else if (arg.startsWith(u'-')) {
            // Whatever still begins with a dash ends here, so a route can never start with one.
            // The message names the option without its "=value", which was cut off above.
            return fail(QStringLiteral("unknown option %1").arg(arg));
        } else {
            // An empty route means none was given, so an empty argument does not use up the one
            // allowed.
            if (!out.route.isEmpty())
                return fail(QStringLiteral("only one route may be given"));
            out.route = arguments[i];
        }
    }

    // profileGiven records that the option was present, whatever folder it named.
    if (out.demo && profileGiven)
        return fail(QStringLiteral("--demo uses a throwaway profile and takes no --profile"));
    if (out.checkUpdate && (out.demo || out.isScreenshot() || !out.route.isEmpty()))
        return fail(QStringLiteral("--check-update takes only --profile"));
    if ((sizeGiven || waitGiven) && !out.isScreenshot())
        return fail(QStringLiteral("--size, --wait-ms and --settle-ms go with --screenshot"));
    return out;
}

QStringList argumentsFromArgv(int argc, char **argv)
{
    // Qt's own options are left for QGuiApplication, which takes them out later.
    static const QStringList withValue{QStringLiteral("-platform"),        QStringLiteral("-platformpluginpath"),
                                       QStringLiteral("-platformtheme"),   QStringLiteral("-display"),
                                       QStringLiteral("-qwindowgeometry"), QStringLiteral("-qwindowtitle"),
                                       QStringLiteral("-qwindowicon"),     QStringLiteral("-geometry"),
                                       QStringLiteral("-title"),           QStringLiteral("-name"),
                                       QStringLiteral("-plugin"),          QStringLiteral("-session"),
                                       QStringLiteral("-style"),           QStringLiteral("-stylesheet")};
    static const QStringList alone{QStringLiteral("-reverse"), QStringLiteral("-nograb"), QStringLiteral("-dograb")};
    QStringList out;
    for (int i = 0; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        // The option and its value both go: "-platform offscreen --demo" leaves "--demo". If the
        // option comes last, i moves past argc and the loop simply ends. Entry 0 is kept whatever
        // it says, because the parser skips it unread.
        if (i > 0 && withValue.contains(arg)) {
            ++i;
            continue;
        }
        // These are single entries, the debugger option carrying its value after the '=', so the
        // next argument must stay.
        if (i > 0 && (alone.contains(arg) || arg.startsWith(QLatin1String("-qmljsdebugger="))))
            continue;
        out.append(arg);
    }
    return out;
}

} // namespace ph::shell
