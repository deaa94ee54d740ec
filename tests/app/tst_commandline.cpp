// The application's command line, run as the built program: --help and
// --version answer without any window system, anything unknown is refused.
#include <QProcess>
#include <QtTest>

namespace {

// The literals are joined at compile time, so MAILFERRY_BIN_DIR must itself be defined as a quoted
// string.
const QString Program = QStringLiteral(MAILFERRY_BIN_DIR "/Mailferry");

struct Run
{
    // Stays outside the range of real exit codes, so a crashed or killed run matches neither the 0
    // nor the 2 the tests expect.
    int status = -1;
    QString out;
    QString err;
};

// With windowSystem false the program sees no display at all and asks for
// the X11 platform, so creating the application object would abort it.
Run run(const QStringList &arguments, bool windowSystem)
{
    // Starts from the test's own environment and changes only what concerns the display, so the
    // child keeps settings such as its library paths.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(QStringLiteral("DISPLAY"));
    environment.remove(QStringLiteral("WAYLAND_DISPLAY"));
    environment.insert(QStringLiteral("QT_QPA_PLATFORM"), windowSystem ? "offscreen" : "xcb");
    QProcess process;
    process.setProcessEnvironment(environment);
    process.start(Program, arguments);
    if (!process.waitForFinished(60000)) {
        // Ends a program that hangs. The second wait lets QProcess take note of the death, after
        // which the exit status is no longer NormalExit and the result becomes -1.
        process.kill();
        process.waitForFinished();
    }
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromLocal8Bit(process.readAllStandardOutput()),
        QString::fromLocal8Bit(process.readAllStandardError()) };
}

} // namespace

class TestCommandLine : public QObject
{
    Q_OBJECT

private slots:
    void answersWithoutADisplay_data();
    void answersWithoutADisplay();
    void refusesUnknownArguments_data();
    void refusesUnknownArguments();
};

void TestCommandLine::answersWithoutADisplay_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("expected"); // the start of standard output

    const QString version = QStringLiteral("Mailferry " MAILFERRY_VERSION "\n");
    QTest::newRow("--help") << QStringList { "--help" } << "Usage: Mailferry [OPTION]\n";
    QTest::newRow("-h") << QStringList { "-h" } << "Usage: Mailferry [OPTION]\n";
    QTest::newRow("--version") << QStringList { "--version" } << version;
    QTest::newRow("-v") << QStringList { "-v" } << version;
    // Qt's own options are not known before the application object exists.
    QTest::newRow("with a Qt option") << QStringList { "-platform", "xcb", "--version" } << version;
    // With both options given, the usage text has to come out; the version line would fail the
    // prefix check.
    QTest::newRow("help before version") << QStringList { "--help", "--version" } << "Usage: ";
}

void TestCommandLine::answersWithoutADisplay()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, expected);

    const Run result = run(arguments, false);
    QCOMPARE(result.status, 0);
    QVERIFY2(result.out.startsWith(expected), qPrintable(result.out));
    // A complaint about the display would show that the program had tried to open one before
    // answering.
    QVERIFY2(!result.err.contains(QLatin1String("display")), qPrintable(result.err));
    // The help text is checked only by its start and its pointer to the manual page, so its
    // options may change. The version must be the whole output: one extra line fails.
    if (expected.startsWith(QLatin1String("Usage")))
        QVERIFY(result.out.contains(QLatin1String("mailferry-convert(1)")));
    else
        QCOMPARE(result.out, expected);
}

void TestCommandLine::refusesUnknownArguments_data()
{
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("message");

    QTest::newRow("unknown option") << QStringList { "--bogus" } << "Unknown option 'bogus'.";
    QTest::newRow("a file name") << QStringList { "Mail" } << "Unexpected argument 'Mail'.";
    // The value "fusion" must be consumed together with -style, so that the refusal names "Mail"
    // and not the style.
    QTest::newRow("after a Qt option")
        << QStringList { "-style", "fusion", "Mail" } << "Unexpected argument 'Mail'.";
}

void TestCommandLine::refusesUnknownArguments()
{
    QFETCH(QStringList, arguments);
    QFETCH(QString, message);

    // Here the offscreen platform is set, so an application object can be created and a refusal
    // after that point is reached too.
    const Run result = run(arguments, true);
    QCOMPARE(result.status, 2);
    QVERIFY2(result.err.contains(QStringLiteral("Mailferry: ") + message), qPrintable(result.err));
    QVERIFY(result.err.contains(QLatin1String("Try 'Mailferry --help'")));
    // Refusals go to standard error alone, which keeps them out of a pipe reading the output.
    QVERIFY(result.out.isEmpty());
}

// The test needs no GUI application of its own, since the windows, if any, belong to the child
// process.
QTEST_GUILESS_MAIN(TestCommandLine)
#include "tst_commandline.moc"
