/*
 * Checks how the default browser is found and how pages are then handed either to it or to the
 * system. Detection leaves its result in the global DefaultBrowserName, which the opening
 * functions read, so a test either runs DetectDefaultBrowser() first or sets the name itself.
 * init() builds a private folder of fake programs and desktop entries before each test and points
 * the environment at it. Openings and program starts land in m_opened and m_started instead of
 * happening, except where a test takes the program starter away to run a fake browser. cleanup()
 * undoes the globals and removes the folder.
 */
#include "BrowserFiles.h"
#include "DefaultBrowser.h"
#include "FakeTool.h"
#include "MessageBox.h"
#include "Platform.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

// A path as an Exec line quotes it: inside double quotes " ` $ and \ take a
// backslash, and the key file doubles every backslash once more.
QByteArray quotedForExec(const QString &path)
{
    // First pass, one backslash before each special character: a$b becomes a\$b. The second pass
    // below doubles what is there, giving a\\$b, so a single backslash in the path ends up as
    // four. The order matters, because doubling first would leave the backslashes added here
    // single.
    QString quoted;
    for (const QChar c : path) {
        if (c == u'"' || c == u'`' || c == u'$' || c == u'\\')
            quoted.append(u'\\');
        quoted.append(c);
    }
    return '"' + quoted.replace(u'\\', QStringLiteral("\\\\")).toUtf8() + '"';
}

} // namespace

class TestDefaultBrowser : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void detects_data();
    void detects();
    void captureNeverWritesThroughLink();
    void detectedBrowserGetsUrlAsOneArgument();
    void opensThroughSystemWithoutBrowser();
    void opensInBrowserWhenKnown();
    void openUrlWithSystem_data();
    void openUrlWithSystem();

private:
    void writeEntry(const QString &id, const QByteArray &exec);
    void writeFile(const QString &path, const QByteArray &contents);

    QTemporaryDir *m_dir = nullptr;
    QString m_bin;
    QString m_browser;
    // What the replaced openers received in the current test. A start is kept as the program and
    // its arguments joined by bars, so one argument means one bar.
    QList<QUrl> m_opened;
    QStringList m_started;
    std::optional<FakeTool::Environment> m_environment;
};

// Runs before every test function and every data row, so no row sees another's entries, fake tools
// or recorded requests.
void TestDefaultBrowser::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_bin = m_dir->filePath("bin");
    // Only the fakes can be found, and only the test's own freedesktop folders
    // are read: no real tool, browser or user setting takes part.
    FakeTool::Environment &environment = m_environment.emplace();
    environment.onlyFakesOnPath(m_bin);
    environment.set("XDG_DATA_HOME", m_dir->filePath("home/share"));
    environment.set("XDG_CONFIG_HOME", m_dir->filePath("home/config"));
    environment.set("XDG_DATA_DIRS", m_dir->filePath("share"));
    environment.set("XDG_CONFIG_DIRS", m_dir->filePath("config"));
    environment.set("XDG_CURRENT_DESKTOP", QString());
    // The fake writes the arguments it gets to browser.args. The blank in its file name makes each
    // entry that uses it depend on correct quoting.
    m_browser = FakeTool::write(
        m_dir->filePath("apps"), "fake browser", FakeTool::recordingBody(m_dir->filePath("browser.args")));
    m_opened.clear();
    m_started.clear();
    // Returning true tells the caller that the opening worked, so no failure is reported in these
    // tests.
    Platform::setUrlOpenerForTesting([this](const QUrl &url) {
        m_opened.append(url);
        return true;
    });
    Platform::setProgramStarterForTesting([this](const QString &program, const QStringList &arguments) {
        m_started.append(program + '|' + arguments.join('|'));
        return true;
    });
    DefaultBrowserName.clear();
    QFile::remove(BrowserFiles::preferencesDump());
}

void TestDefaultBrowser::cleanup()
{
    // The environment refers to folders inside m_dir, so it goes before the folder does. The
    // openers hold this object and are replaced by empty ones for the same reason: nothing may
    // call into a finished test.
    m_environment.reset();
    Platform::setUrlOpenerForTesting({});
    Platform::setProgramStarterForTesting({});
    DefaultBrowserName.clear();
    QFile::remove(BrowserFiles::preferencesDump());
    delete m_dir;
    m_dir = nullptr;
}

// The file is closed, and its contents flushed, when this returns, so the code under test can read
// it at once. Missing parent folders are made first.
void TestDefaultBrowser::writeFile(const QString &path, const QByteArray &contents)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(contents);
}

// Entries go below share, which init() names in XDG_DATA_DIRS, so they count as installed
// system-wide and not in the user's own data folder.
void TestDefaultBrowser::writeEntry(const QString &id, const QByteArray &exec)
{
    writeFile(m_dir->filePath("share/applications/") + id,
        "[Desktop Entry]\nType=Application\nName=Browser\nExec=" + exec + "\n");
}

void TestDefaultBrowser::detects_data()
{
    QTest::addColumn<QByteArray>("settingsAnswer"); // empty: no xdg-settings
    QTest::addColumn<QByteArray>("mimeApps");
    QTest::addColumn<QString>("expected"); // "browser", "on path" or empty

    // gone.desktop is never written, so a lookup in this list has to pass over its first id and go
    // on to fake.desktop.
    const QByteArray listed = "[Default Applications]\nx-scheme-handler/http=gone.desktop;fake.desktop;\n";
    QTest::newRow("xdg-settings names the browser")
        << QByteArray("fake.desktop\n") << QByteArray() << "browser";
    QTest::newRow("program found on the path") << QByteArray("onpath.desktop\n") << QByteArray() << "on path";
    QTest::newRow("named entry not installed, list has it")
        << QByteArray("gone.desktop\n") << listed << "browser";
    QTest::newRow("no xdg-settings, list has it") << QByteArray() << listed << "browser";
    // DefaultBrowserName holds a program and nothing else. An entry that needs "run --sandbox"
    // before the page cannot be expressed that way, so no browser is expected.
    QTest::newRow("entry needs fixed arguments") << QByteArray("sandboxed.desktop\n") << QByteArray() << "";
    QTest::newRow("entry's program missing") << QByteArray("missing.desktop\n") << QByteArray() << "";
    QTest::newRow("id outside the applications folders")
        << QByteArray("../share/applications/fake.desktop\n") << QByteArray() << "";
    QTest::newRow("nothing anywhere") << QByteArray() << QByteArray() << "";
}

void TestDefaultBrowser::detects()
{
    QFETCH(QByteArray, settingsAnswer);
    QFETCH(QByteArray, mimeApps);
    QFETCH(QString, expected);

    // All four entries exist in every row; only the answer of xdg-settings and the mimeapps list
    // decide which one is looked up.
    writeEntry("fake.desktop", quotedForExec(m_browser) + " %u");
    writeEntry("sandboxed.desktop", quotedForExec(m_browser) + " run --sandbox %u");
    writeEntry("missing.desktop", "/nonexistent/browser %U");
    writeEntry("onpath.desktop", "onpath-browser %U");
    const QString onPath = FakeTool::write(m_bin, "onpath-browser", "exit 0\n");
    // With an empty answer the tool is not created at all. As only fakes are on the path,
    // detection then finds no xdg-settings to ask.
    if (!settingsAnswer.isEmpty())
        FakeTool::writePrinting(m_bin, "xdg-settings", settingsAnswer);
    if (!mimeApps.isEmpty())
        writeFile(m_dir->filePath("home/config/mimeapps.list"), mimeApps);

    DetectDefaultBrowser();

    // The real paths are known only once the fakes are written, so the rows carry a label that is
    // turned into a path here.
    const QString browser = expected == "browser" ? m_browser : expected == "on path" ? onPath : QString();
    QCOMPARE(DefaultBrowserName, browser);
    if (!settingsAnswer.isEmpty()) {
        QCOMPARE(FakeTool::recordedArguments(m_bin + "/xdg-settings.args"),
            QStringList({ "get", "default-web-browser" }));
    }
    // Detection may only ask: it leaves no dump file behind, starts no browser through the program
    // starter and opens no page.
    QVERIFY(!QFileInfo::exists(BrowserFiles::preferencesDump()));
    QVERIFY(m_started.isEmpty());
    QVERIFY(m_opened.isEmpty());
}

// Puts a link to another file where the preferences dump belongs. Detection must still find the
// browser, leave the linked file's contents alone and have removed the link afterwards.
void TestDefaultBrowser::captureNeverWritesThroughLink()
{
    const QString victim = m_dir->filePath("victim");
    writeFile(victim, "keep me\n");
    QVERIFY(QFile::link(victim, BrowserFiles::preferencesDump()));
    writeEntry("fake.desktop", quotedForExec(m_browser) + " %u");
    FakeTool::writePrinting(m_bin, "xdg-settings", "fake.desktop\n");

    DetectDefaultBrowser();

    QCOMPARE(DefaultBrowserName, m_browser);
    QFile file(victim);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("keep me\n"));
    QVERIFY(!QFileInfo::exists(BrowserFiles::preferencesDump()));
    // exists() follows a link and is false when the target is missing, so the link itself is
    // checked as well.
    QVERIFY(!QFileInfo(BrowserFiles::preferencesDump()).isSymLink());
}

void TestDefaultBrowser::detectedBrowserGetsUrlAsOneArgument()
{
    // A browser whose path and a page whose URL a shell would take apart.
    const QString folder = m_dir->filePath("odd apps");
    const QString browser = FakeTool::write(folder, QStringLiteral("it's \"fake\" $(id) `id`; y"),
        FakeTool::recordingBody(m_dir->filePath("odd.args")));
    writeEntry("odd.desktop", quotedForExec(browser) + " %u");
    FakeTool::writePrinting(m_bin, "xdg-settings", "odd.desktop\n");
    // All three %1 become the path of "ran". Should a shell ever read this text, one of the touch
    // commands would create that file, which the last checks look for.
    const QString url = QStringLiteral("file:///a b/it's \"q\" $(touch %1); touch %1 `touch %1`.htm")
                            .arg(m_dir->filePath("ran"));

    DetectDefaultBrowser();
    QCOMPARE(DefaultBrowserName, browser);
    Platform::setProgramStarterForTesting({}); // start the fake for real
    OpenInDefaultBrowser(url);

    // The fake runs as a separate process and writes its arguments some time after the start,
    // hence the repeated comparison. One list item equal to the whole URL shows that nothing was
    // split or changed.
    QTRY_COMPARE(FakeTool::recordedArguments(m_dir->filePath("odd.args")), QStringList({ url }));
    QVERIFY(!QFileInfo::exists(m_dir->filePath("ran")));
    QVERIFY(m_opened.isEmpty());
}

void TestDefaultBrowser::opensThroughSystemWithoutBrowser()
{
    DetectDefaultBrowser(); // no xdg-settings, no list: nothing found
    QVERIFY(DefaultBrowserName.isEmpty());

    const QString help
        = QStringLiteral("file:///opt/Mailferry.app/Contents/Resources/help/Apple_Mail_converter.htm");
    OpenInDefaultBrowser(help);

    QCOMPARE(m_opened, QList<QUrl>({ QUrl(help) }));
    QVERIFY(m_started.isEmpty());
}

void TestDefaultBrowser::opensInBrowserWhenKnown()
{
    DefaultBrowserName = m_browser;
    OpenInDefaultBrowser("https://support.example.com/ticket?id=1&x=2");
    // The answer has to be in place before the call that shows the box, since nobody is there to
    // press a button.
    MessageBox::setNextAnswer(QMessageBox::Ok);
    LaunchBrowser("--new-instance"); // an option, not a page: never passed on, and said so

    QCOMPARE(m_started, QStringList({ m_browser + "|https://support.example.com/ticket?id=1&x=2" }));
    QVERIFY(m_opened.isEmpty());
    QCOMPARE(MessageBox::shownTexts().size(), 1);
    QVERIFY(MessageBox::shownTexts().at(0).endsWith("\n--new-instance"));
}

void TestDefaultBrowser::openUrlWithSystem_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<bool>("opens");

    QTest::newRow("help page") << "file:///opt/Mailferry.app/Contents/Resources/Eula.pdf" << true;
    QTest::newRow("mail address") << "mailto:support@example.com" << true;
    QTest::newRow("web page") << "http://www.example.com/kb" << true;
    // A blank keeps the text from opening by this route. A browser is given such text unchanged,
    // as detectedBrowserGetsUrlAsOneArgument() shows.
    QTest::newRow("path with a blank")
        << "file:///Volumes/My Disk/Mailferry.app/Contents/Resources/Eula.pdf" << false;
    QTest::newRow("not a url") << "see the help" << false;
    QTest::newRow("empty") << "" << false;
}

void TestDefaultBrowser::openUrlWithSystem()
{
    QFETCH(QString, text);
    QFETCH(bool, opens);
    DefaultBrowserName = m_browser; // never used for this
    // The count at the end must cover this row alone, so boxes shown by earlier rows are dropped
    // first.
    MessageBox::clearHistory();
    if (!opens)
        MessageBox::setNextAnswer(QMessageBox::Ok);

    OpenUrlWithSystem(text);

    QCOMPARE(m_opened, opens ? QList<QUrl>({ QUrl(text) }) : QList<QUrl>());
    QVERIFY(m_started.isEmpty());
    // What does not open is reported, with the text to open by hand.
    QCOMPARE(MessageBox::shownTexts().size(), opens ? 0 : 1);
}

// The class is declared in this source and not in a header, so the moc output has to be included
// after it.
QTEST_MAIN(TestDefaultBrowser)
#include "tst_defaultbrowser.moc"
