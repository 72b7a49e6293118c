// The pulseharbor program as real processes on the offscreen platform: one copy per profile,
// the remembered window, the start-up failure, and screenshots. Each test gets its own runtime,
// config and data folders, so nothing touches the user's own.

#include <QDir>
#include <QFile>
#include <QImage>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <memory>

// One pulseharbor process and everything it wrote (stdout and stderr together).
class ShellRun : public QObject {
    Q_OBJECT
public:
    QProcess process;
    QByteArray output;

    ShellRun()
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        connect(&process, &QProcess::readyRead, this, [this] { output += process.readAll(); });
    }
    ~ShellRun() override
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished();
        }
    }
    // Waits until the output holds text (or the process ended without it).
    bool waitFor(const QByteArray &text, int ms = 20000)
    {
        QDeadlineTimer deadline(ms);
        while (!output.contains(text) && !deadline.hasExpired() &&
               process.state() != QProcess::NotRunning)
            process.waitForReadyRead(int(qMax<qint64>(1, deadline.remainingTime())));
        output += process.readAll();
        if (!output.contains(text))
            qWarning().noquote() << "waited for" << text << "in:" << output;
        return output.contains(text);
    }
    // The shell says when its window is up.
    bool waitForShown() { return waitFor("main window shown"); }
    // Ends it as the system does at log-out; true when it left cleanly.
    bool terminate()
    {
        process.terminate();
        return process.waitForFinished(10000) && process.exitStatus() == QProcess::NormalExit &&
               process.exitCode() == 0;
    }
    bool finish(int ms = 30000)
    {
        const bool done = process.waitForFinished(ms);
        output += process.readAll();
        return done;
    }
};

class TestShellProcess : public QObject {
    Q_OBJECT

private Q_SLOTS:
    void init();
    void oneCopyPerProfile();
    void crashedCopyLeavesNoLock();
    void windowStateAcrossRuns();
    void damagedWindowStateIsReplaced();
    void startupFailure();
    void helpWithoutDisplay();
    void screenshot();
    void demoScreenshot();

private:
    std::unique_ptr<ShellRun> start(const QStringList &args,
                                    const QProcessEnvironment &extra = {});
    static QString program();
    QString profile(const QString &name) const { return m_home->filePath(name); }

    std::unique_ptr<QTemporaryDir> m_home;
};

QString TestShellProcess::program()
{
    return QDir(qEnvironmentVariable("PH_BIN_DIR")).filePath(QStringLiteral("pulseharbor"));
}

void TestShellProcess::init()
{
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    QVERIFY(QDir(m_home->path()).mkdir(QStringLiteral("run")));
    QFile::setPermissions(m_home->filePath(QStringLiteral("run")),
                          QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

std::unique_ptr<ShellRun> TestShellProcess::start(const QStringList &args,
                                                  const QProcessEnvironment &extra)
{
    auto run = std::make_unique<ShellRun>();
    QProcess *p = &run->process;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), m_home->filePath(QStringLiteral("run")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home->filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_DATA_HOME"), m_home->filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("QT_LOGGING_RULES"), QStringLiteral("ph.shell.debug=true"));
    // Never the desktop's own bus.
    env.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), QStringLiteral("unix:path=/nonexistent"));
    for (const QString &key : extra.keys())
        env.insert(key, extra.value(key));
    p->setProcessEnvironment(env);
    p->start(program(), args);
    return run;
}

void TestShellProcess::oneCopyPerProfile()
{
    const QStringList args{QStringLiteral("--profile"), profile(QStringLiteral("p"))};
    auto first = start(args);
    QVERIFY(first->waitForShown());

    // The second copy only asks the first to raise its window; its own route is not used.
    auto second = start(args + QStringList{QStringLiteral("#/s/ab12cd34ef56/metrics")});
    QVERIFY(second->finish(10000));
    QCOMPARE(second->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(second->process.exitCode(), 0);
    QVERIFY(!second->output.contains("main window shown"));
    QVERIFY(first->waitFor("raising the main window"));
    QCOMPARE(first->process.state(), QProcess::Running);

    // Another profile is another copy.
    auto other = start({QStringLiteral("--profile"), profile(QStringLiteral("q"))});
    QVERIFY(other->waitForShown());

    QVERIFY(first->terminate());
    QVERIFY(other->terminate());
}

void TestShellProcess::crashedCopyLeavesNoLock()
{
    const QStringList args{QStringLiteral("--profile"), profile(QStringLiteral("p"))};
    auto first = start(args);
    QVERIFY(first->waitForShown());
    first->process.kill(); // no chance to clean up: lock and socket files stay behind
    QVERIFY(first->finish(10000));
    QVERIFY(!QDir(m_home->filePath(QStringLiteral("run")))
                 .entryList({QStringLiteral("*.sock")}, QDir::System)
                 .isEmpty());

    auto next = start(args);
    QVERIFY(next->waitForShown());
    QVERIFY(next->terminate());
}

void TestShellProcess::windowStateAcrossRuns()
{
    const QString dir = profile(QStringLiteral("p"));
    const QString file = QDir(dir).filePath(QStringLiteral(".window-state.json"));
    const QStringList args{QStringLiteral("--profile"), dir};
    const auto readState = [&] {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? QJsonDocument::fromJson(f.readAll()).object()
                                           : QJsonObject();
    };

    // First run: 1360 × 860, written when the program ends (here: ended by the system).
    auto run = start(args);
    QVERIFY(run->waitForShown());
    QVERIFY(run->terminate());
    QJsonObject state = readState();
    QCOMPARE(state.value(QStringLiteral("width")).toInt(), 1360);
    QCOMPARE(state.value(QStringLiteral("height")).toInt(), 860);
    for (const char *key : {"x", "y", "maximised", "visible", "decorations", "fullScreen"})
        QVERIFY2(state.contains(QLatin1String(key)), key);
    QCOMPARE(state.value(QStringLiteral("visible")).toBool(), true);

    // A remembered size and place come back, and are what is written again.
    state.insert(QStringLiteral("width"), 1000);
    state.insert(QStringLiteral("height"), 700);
    state.insert(QStringLiteral("x"), 12);
    state.insert(QStringLiteral("y"), 34);
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write(QJsonDocument(state).toJson());
    }
    run = start(args);
    QVERIFY(run->waitForShown());
    QVERIFY(run->terminate());
    const QJsonObject again = readState();
    QCOMPARE(again.value(QStringLiteral("width")).toInt(), 1000);
    QCOMPARE(again.value(QStringLiteral("height")).toInt(), 700);
    QCOMPARE(again.value(QStringLiteral("x")).toInt(), 12);
    QCOMPARE(again.value(QStringLiteral("y")).toInt(), 34);

    // A forced title-bar overlay does not become the remembered look.
    run = start(args + QStringList{QStringLiteral("--title-bar"), QStringLiteral("overlay")});
    QVERIFY(run->waitForShown());
    QVERIFY(run->terminate());
    QCOMPARE(readState().value(QStringLiteral("decorations")).toBool(), true);
}

void TestShellProcess::damagedWindowStateIsReplaced()
{
    const QString dir = profile(QStringLiteral("p"));
    QVERIFY(QDir().mkpath(dir));
    const QString file = QDir(dir).filePath(QStringLiteral(".window-state.json"));
    {
        QFile f(file);
        QVERIFY(f.open(QIODevice::WriteOnly));
        f.write("{\"width\": \"wide\", \"height\": [");
    }
    auto run = start({QStringLiteral("--profile"), dir});
    QVERIFY(run->waitForShown());
    QVERIFY(run->terminate());
    QFile f(file);
    QVERIFY(f.open(QIODevice::ReadOnly));
    const QJsonObject state = QJsonDocument::fromJson(f.readAll()).object();
    QCOMPARE(state.value(QStringLiteral("width")).toInt(), 1360);
}

void TestShellProcess::startupFailure()
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    auto run = start({QStringLiteral("--profile"), profile(QStringLiteral("p"))}, env);
    QVERIFY(run->finish(20000));
    QCOMPARE(run->process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(run->process.exitCode(), 1);
    QVERIFY(run->output.contains("error while running Pulseharbor"));
}

// The command line is answered before any display is needed.
void TestShellProcess::helpWithoutDisplay()
{
    QProcessEnvironment env;
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
    for (const char *arg : {"--help", "--version"}) {
        auto run = start({QString::fromLatin1(arg)}, env);
        QVERIFY(run->finish(20000));
        QCOMPARE(run->process.exitCode(), 0);
        QVERIFY(!run->output.contains("error while running Pulseharbor"));
    }
    auto bad = start({QStringLiteral("--frobnicate")}, env);
    QVERIFY(bad->finish(20000));
    QCOMPARE(bad->process.exitCode(), 2);
    QVERIFY(bad->output.contains("unknown option"));
}

void TestShellProcess::screenshot()
{
    const QString png = m_home->filePath(QStringLiteral("shot.png"));
    auto run = start({QStringLiteral("--profile"), profile(QStringLiteral("p")),
                      QStringLiteral("--screenshot"), png, QStringLiteral("--size"),
                      QStringLiteral("900x600"), QStringLiteral("--wait-ms"),
                      QStringLiteral("3000")});
    QVERIFY(run->finish(30000));
    QVERIFY2(run->process.exitCode() == 0, run->output.constData());

    QImage image(png);
    QVERIFY2(!image.isNull(), run->output.constData());
    QCOMPARE(image.size(), QSize(900, 600));
    // The background is the shell's from the first frame, and something is drawn on it.
    QCOMPARE(image.pixelColor(2, image.height() - 3), QColor(11, 11, 13));
    const QRgb background = image.pixel(2, image.height() - 3);
    int other = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            other += image.pixel(x, y) != background;
    QVERIFY2(other > 20, "the window is blank");
    // Screenshots leave the remembered window alone.
    QVERIFY(!QFile::exists(
        QDir(profile(QStringLiteral("p"))).filePath(QStringLiteral(".window-state.json"))));
}

// --demo starts the simulated fleet, trusts this profile's device and shows every server: the
// screenshot waits for their data, and the shell counts the cards it drew.
void TestShellProcess::demoScreenshot()
{
    const QString png = m_home->filePath(QStringLiteral("demo.png"));
    auto run = start({QStringLiteral("--demo"), QStringLiteral("--lens"), QStringLiteral("security"),
                      QStringLiteral("--screenshot"), png, QStringLiteral("--size"),
                      QStringLiteral("1280x800"), QStringLiteral("--wait-ms"), QStringLiteral("30000")});
    QVERIFY(run->finish(90000));
    QVERIFY2(run->process.exitCode() == 0, run->output.constData());
    QVERIFY2(run->output.contains(", 12 cards"), run->output.constData());

    QImage image(png);
    QVERIFY2(!image.isNull(), run->output.constData());
    QCOMPARE(image.size(), QSize(1280, 800));
    // Cards cover much of the window: well over a tenth of it is not background.
    const QRgb background = image.pixel(2, image.height() - 3);
    qsizetype other = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            other += image.pixel(x, y) != background;
    QVERIFY2(other > image.width() * image.height() / 10, "the demo fleet is not drawn");
}

QTEST_GUILESS_MAIN(TestShellProcess)
#include "tst_shellprocess.moc"
