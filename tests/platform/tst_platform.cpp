/*
 * Exercises the platform layer: running tools, starting programs, opening URLs, writing files
 * afresh, and finding the console user, home folders and the shared temporary folder. Each test
 * gets its own temporary folder and a search path meant for fake tools, which record their
 * arguments for comparison. Some tests replace the URL opener or program starter with a lambda,
 * while others run real scripts to see what reaches a process. cleanup() takes the replacements
 * out again, so no test depends on what an earlier one set.
 */
#include "FakeTool.h"
#include "Platform.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

#include <pwd.h>
#include <unistd.h>

// Arguments that a shell would split, expand or run something for.
static QStringList hostileArguments(const QString &folder)
{
    // The three touch commands would leave ran, ran2 and ran3 in the folder, the names
    // verifyNothingRan() looks for. The empty string would vanish and the line break would split
    // an argument if the list ever went through a command line.
    return { QStringLiteral("two words"), QStringLiteral("it's"), QStringLiteral("\"quoted\""),
        QStringLiteral("$(touch %1/ran)").arg(folder), QStringLiteral("; touch %1/ran2").arg(folder),
        QStringLiteral("`touch %1/ran3`").arg(folder), QString(), QStringLiteral("line\nbreak") };
}

class TestPlatform : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void consoleUserName_data();
    void consoleUserName();
    void runToolPassesArgumentsUntouched();
    void runToolWithoutTool();
    void runToolStopsHungTool();
    void freshFileNeverFollowsLink();
    void freshFileReplacesOldEntry();
    void freshFileFailsOnFolder();
    void programStarterSeam();
    void realStarterPassesArgumentsUntouched();
    void urlOpenerSeam();
    void browserGetsUrlAsOneArgument();
    void homeFolderFromAccountDatabase();
    void openerVerdictIsSeen_data();
    void openerVerdictIsSeen();
    void missingProgramIsAFailureAtOnce();
    void sharedTempFolder_data();
    void sharedTempFolder();

private:
    // Call it after the program under test has run; before that the marker files are absent in any
    // case.
    void verifyNothingRan() const;

    QTemporaryDir *m_dir = nullptr;
    QString m_bin;
    std::optional<FakeTool::Environment> m_environment;
};

void TestPlatform::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_bin = m_dir->filePath("bin");
    m_environment.emplace().onlyFakesOnPath(m_bin);
}

void TestPlatform::cleanup()
{
    // The environment goes back before the folder with the fakes is deleted.
    m_environment.reset();
    // The test lambdas capture local variables by reference, so they must not outlive the test
    // that set them. The tests rely on this reset and do not undo the seams themselves.
    Platform::setUrlOpenerForTesting({});
    Platform::setProgramStarterForTesting({});
    delete m_dir;
    m_dir = nullptr;
}

// A failed QVERIFY here returns from this helper alone, but still marks the running test as
// failed.
void TestPlatform::verifyNothingRan() const
{
    QVERIFY(!QFileInfo::exists(m_dir->filePath("ran")));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("ran2")));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("ran3")));
}

void TestPlatform::consoleUserName_data()
{
    QTest::addColumn<bool>("haveLoginctl");
    QTest::addColumn<QByteArray>("seat");
    QTest::addColumn<QByteArray>("session");
    QTest::addColumn<QString>("expected"); // empty: the account running the test

    QTest::newRow("x11 desktop") << true << QByteArray("c2\n") << QByteArray("Name=anna\nType=x11\n")
                                 << "anna";
    QTest::newRow("wayland desktop, properties in another order")
        << true << QByteArray("3\n") << QByteArray("Type=wayland\nName=bob\n") << "bob";
    // The session has a user, but its type is tty, so carl must not be the answer.
    QTest::newRow("text console session")
        << true << QByteArray("c1\n") << QByteArray("Name=carl\nType=tty\n") << "";
    // The session fake would still name dora if it were asked. An answer of dora would mean that a
    // blank seat reply had been taken for a session.
    QTest::newRow("nobody at the seat")
        << true << QByteArray("\n") << QByteArray("Name=dora\nType=x11\n") << "";
    // Without a loginctl script the call has to fall back to the account running the test.
    QTest::newRow("no logind") << false << QByteArray() << QByteArray() << "";
}

void TestPlatform::consoleUserName()
{
    QFETCH(bool, haveLoginctl);
    QFETCH(QByteArray, seat);
    QFETCH(QByteArray, session);
    QFETCH(QString, expected);

    if (haveLoginctl) {
        FakeTool::writePrinting(m_bin, "seat", seat);
        FakeTool::writePrinting(m_bin, "session", session);
        // One loginctl script serves both questions: show-seat goes to the seat fake and
        // everything else to the session fake. Since exec passes all arguments on, session.args
        // begins with the subcommand.
        FakeTool::write(m_bin, "loginctl",
            "if [ \"$1\" = show-seat ]; then exec '" + m_bin.toUtf8()
                + "/seat' \"$@\"; fi\n"
                  "exec '"
                + m_bin.toUtf8() + "/session' \"$@\"\n");
    }
    if (expected.isEmpty())
        expected = QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name);
    QCOMPARE(Platform::ConsoleUserName(), expected);
    // For a seat reply of "c2\n" the second question must start with show-session and c2, without
    // the line end. Options after these two are left open.
    if (haveLoginctl && !seat.trimmed().isEmpty()) {
        const QStringList asked = FakeTool::recordedArguments(m_bin + "/session.args");
        QVERIFY2(asked.size() >= 2, qPrintable(asked.join(',')));
        QCOMPARE(asked.mid(0, 2), QStringList({ "show-session", QString(seat.trimmed()) }));
    }
}

void TestPlatform::runToolPassesArgumentsUntouched()
{
    // Ends each argument with a NUL, the one character an argument cannot contain, so the spaces
    // and line breaks inside arguments stay distinguishable. The text on stderr must not turn up
    // in the output, and exit code 3 must still count as finished.
    FakeTool::write(m_bin, "echoargs", "printf '%s\\0' \"$@\"\nprintf 'noise' >&2\nexit 3\n");
    const QStringList arguments = hostileArguments(m_dir->path());

    const Platform::ToolResult result = Platform::runTool("echoargs", arguments);

    QVERIFY(result.finished);
    QCOMPARE(result.exitCode, 3);
    // join() puts NULs between the arguments only; the last one is added by hand to match the
    // script, which writes one after each argument.
    QCOMPARE(result.output, arguments.join(QChar(0)).toUtf8() + '\0');
    verifyNothingRan();
}

void TestPlatform::runToolWithoutTool()
{
    const Platform::ToolResult result = Platform::runTool("no-such-tool", { "x" });
    QVERIFY(!result.finished);
    QVERIFY(result.output.isEmpty());
}

void TestPlatform::runToolStopsHungTool()
{
    // exec turns the shell into sleep, so there is a single process to stop. Its full path is
    // needed because the search path is limited to the fakes.
    FakeTool::write(m_bin, "hangs", "printf 'partial'\nexec /bin/sleep 60\n");
    const Platform::ToolResult result = Platform::runTool("hangs", {}, 300);
    QVERIFY(!result.finished);
    // What a stopped tool had already printed is dropped, so a caller cannot mistake "partial" for
    // a complete answer.
    QVERIFY(result.output.isEmpty());
}

void TestPlatform::freshFileNeverFollowsLink()
{
    const QString victim = m_dir->filePath("victim");
    QFile file(victim);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("keep me");
    file.close();
    const QString name = m_dir->filePath("capture");
    QVERIFY(QFile::link(victim, name));

    QVERIFY(Platform::writeFreshFile(name, "new output\n"));

    QVERIFY(!QFileInfo(name).isSymLink());
    // The file object still names the victim, so this reads the link's old target and not the new
    // file.
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me"));
    QFile written(name);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("new output\n"));
}

void TestPlatform::freshFileReplacesOldEntry()
{
    const QString name = m_dir->filePath("capture");
    // Writing through this link would create "nowhere", which the last check rules out.
    QVERIFY(QFile::link(m_dir->filePath("nowhere"), name)); // a dangling link
    QVERIFY(Platform::writeFreshFile(name, "first, and much longer\n"));
    // The second text is shorter, 7 bytes against 23, so writing over the old content without
    // cutting it off would leave a tail behind.
    QVERIFY(Platform::writeFreshFile(name, "second\n"));
    QFile written(name);
    QVERIFY(written.open(QIODevice::ReadOnly));
    QCOMPARE(written.readAll(), QByteArray("second\n"));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("nowhere")));
}

void TestPlatform::freshFileFailsOnFolder()
{
    const QString name = m_dir->filePath("capture");
    // The folder has something in it, so it cannot be removed as an empty one could. The write
    // must report failure and leave the content alone.
    QVERIFY(QDir().mkpath(name + "/inside"));
    QVERIFY(!Platform::writeFreshFile(name, "output"));
    QVERIFY(QFileInfo(name + "/inside").isDir());
}

void TestPlatform::programStarterSeam()
{
    QStringList calls;
    Platform::setProgramStarterForTesting([&calls](const QString &program, const QStringList &arguments) {
        calls.append(program + '|' + arguments.join('|'));
        return true;
    });
    QVERIFY(Platform::startProgram("/opt/browser", { "a b", "c" }));
    // An empty program name is refused before the starter is reached; otherwise calls would hold a
    // second entry.
    QVERIFY(!Platform::startProgram(QString(), { "x" }));
    QCOMPARE(calls, QStringList({ "/opt/browser|a b|c" }));
}

void TestPlatform::realStarterPassesArgumentsUntouched()
{
    const QString record = m_dir->filePath("started.args");
    // The folder and the program name contain a space, quotes, $( ) and a semicolon, so the
    // program's path is tested as hard as its arguments.
    const QString program = FakeTool::write(
        m_dir->filePath("my apps"), "fake 'browser' $(x);", FakeTool::recordingBody(record));
    const QStringList arguments = hostileArguments(m_dir->path());

    QVERIFY(Platform::startProgram(program, arguments));

    // startProgram() does not wait for the program to end, so the record may appear a little
    // later; the check is repeated until it matches or time runs out.
    QTRY_COMPARE(FakeTool::recordedArguments(record), arguments);
    verifyNothingRan();
}

void TestPlatform::urlOpenerSeam()
{
    QList<QUrl> opened;
    Platform::setUrlOpenerForTesting([&opened](const QUrl &url) {
        opened.append(url);
        return true;
    });
    QVERIFY(Platform::openUrl(QUrl("mailto:support@example.com")));
    // An invalid or empty URL must be turned down before the opener sees it, which the single
    // entry in opened confirms.
    QVERIFY(!Platform::openUrl(QUrl("http://[not-an-address")));
    QVERIFY(!Platform::openUrl(QUrl()));
    QCOMPARE(opened, QList<QUrl>({ QUrl("mailto:support@example.com") }));
}

void TestPlatform::browserGetsUrlAsOneArgument()
{
    QStringList calls;
    Platform::setProgramStarterForTesting([&calls](const QString &program, const QStringList &arguments) {
        calls.append(program + '|' + arguments.join('|'));
        return true;
    });
    QVERIFY(Platform::launchBrowserProgram("/usr/bin/browser", "file:///a b/help.htm"));
    // Would reach the browser as an option.
    QVERIFY(!Platform::launchBrowserProgram("/usr/bin/browser", "--remote-debugging-port=9222"));
    QCOMPARE(calls, QStringList({ "/usr/bin/browser|file:///a b/help.htm" }));
}

void TestPlatform::homeFolderFromAccountDatabase()
{
    const passwd *self = ::getpwuid(::getuid());
    QVERIFY(self && self->pw_name && self->pw_dir);
    QCOMPARE(
        Platform::HomeFolderOf(QString::fromLocal8Bit(self->pw_name)), QString::fromLocal8Bit(self->pw_dir));
    // Asks for an account other than the tester's, unless the test runs as root, so an answer
    // taken from the HOME variable would be wrong.
    QCOMPARE(
        Platform::HomeFolderOf(QStringLiteral("root")), QString::fromLocal8Bit(::getpwnam("root")->pw_dir));
    // Unknown and empty names give an empty string, not the current user's folder.
    QCOMPARE(Platform::HomeFolderOf(QStringLiteral("no-such-account-here")), QString());
    QCOMPARE(Platform::HomeFolderOf(QString()), QString());
}

// The opener (xdg-open) and a started browser are watched: a failure right
// after the start is reported, success and a late failure are not.
void TestPlatform::openerVerdictIsSeen_data()
{
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<bool>("reported");
    QTest::newRow("no method available") << QByteArray("exit 3\n") << true;
    // The shell kills itself, so it ends by a signal and not with an exit code; this must count as
    // a failure as well.
    QTest::newRow("killed") << QByteArray("kill -9 $$\n") << true;
    QTest::newRow("opened") << QByteArray("exit 0\n") << false;
}

void TestPlatform::openerVerdictIsSeen()
{
    QFETCH(QByteArray, body);
    QFETCH(bool, reported);
    const QString record = m_dir->filePath("xdg-open.args");
    // The arguments are recorded before the body runs, so the record is there even when the script
    // then fails or is killed.
    FakeTool::write(m_bin, "xdg-open", "printf '%s\\0' \"$@\" > '" + record.toUtf8() + "'\n" + body);
    const QString browser = FakeTool::write(m_dir->filePath("apps"), "browser", body);

    int failures = 0;
    // Both calls return true because the start itself works; a failure that follows arrives only
    // through the callback.
    QVERIFY(Platform::openUrl(QUrl("file:///opt/a b/help.htm"), [&failures] { ++failures; }));
    QVERIFY(Platform::launchBrowserProgram(browser, "https://example.org/", [&failures] { ++failures; }));
    QTRY_COMPARE(FakeTool::recordedArguments(record), QStringList { "file:///opt/a%20b/help.htm" });
    if (reported) {
        // Both the opener and the browser run the same body, so each reports once and the count is
        // 2.
        QTRY_COMPARE(failures, 2);
    } else {
        // Leaves time, with events being handled, for a wrongly sent report to arrive before the
        // count is checked.
        QTest::qWait(500);
        QCOMPARE(failures, 0);
    }
}

// A program that cannot be started is reported by the return value alone. The callback must stay
// silent, or the caller would handle one failure twice.
void TestPlatform::missingProgramIsAFailureAtOnce()
{
    bool late = false;
    QVERIFY(!Platform::startProgram(m_dir->filePath("nothing-here"), {}, [&late] { late = true; }));
    // No xdg-open on the path and no window system to ask instead.
    QVERIFY(!Platform::openUrl(QUrl("https://example.org/"), [&late] { late = true; }));
    QTest::qWait(200);
    QVERIFY(!late);
}

void TestPlatform::sharedTempFolder_data()
{
    QTest::addColumn<std::optional<QString>>("setting");
    QTest::addColumn<QString>("folder");
    QTest::newRow("not set") << std::optional<QString>() << "/var/tmp";
    // The optional keeps a variable that is set but empty apart from one that is not set; both
    // must give the default.
    QTest::newRow("empty") << std::optional<QString>("") << "/var/tmp";
    QTest::newRow("relative") << std::optional<QString>("tmp") << "/var/tmp";
    QTest::newRow("absolute") << std::optional<QString>("/srv/run/") << "/srv/run";
    // The doubled slash and the "." disappear and "x/.." cancels out, which leaves /srv/run.
    QTest::newRow("uncleaned") << std::optional<QString>("/srv//run/./x/..") << "/srv/run";
}

// The fixed-name files lie in /var/tmp unless a test gives them a folder.
void TestPlatform::sharedTempFolder()
{
    QFETCH(std::optional<QString>, setting);
    QFETCH(QString, folder);
    FakeTool::Environment environment;
    if (setting)
        environment.set("MAILFERRY_TMP_DIR", *setting);
    else
        environment.unset("MAILFERRY_TMP_DIR");
    QCOMPARE(Platform::SharedTempFolder(), folder);
}

// No GUI application is needed, but the core application's event loop is: the waiting checks
// depend on it.
QTEST_GUILESS_MAIN(TestPlatform)
#include "tst_platform.moc"
