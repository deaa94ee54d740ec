/*
 * Checks how the default browser is worked out from three command-line tools, with each tool
 * replaced by a script that prints a prepared answer. A row of test data supplies the user, the
 * handler's identifier, the system version and the bundles on disk; detects() turns these into
 * fakes and folders, makes the call and compares the result. Before each test init() puts symbolic
 * links where the capture files go, all leading to one victim file, and the tests read that file
 * back to prove that nothing was written through a link. The system version query is also tested
 * by itself, with and without its tool.
 */
#include "BrowserFiles.h"
#include "FakeTool.h"
#include "LaunchServicesBrowser.h"

#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

namespace {

QStringList captureFiles()
{
    return { BrowserFiles::preferencesDump(), BrowserFiles::bundlePaths(), BrowserFiles::versionLine() };
}

// Lists the mailto handler ahead of the http one, and in each entry the role stands before its
// scheme. Code that took the first role it met would answer com.apple.mail, so a right answer
// shows that role and scheme were paired within one entry.
QByteArray preferencesFor(const QByteArray &identifier)
{
    return "{\n    LSHandlers =     (\n"
           "                {\n"
           "            LSHandlerRoleAll = \"com.apple.mail\";\n"
           "            LSHandlerURLScheme = mailto;\n"
           "        },\n"
           "                {\n"
           "            LSHandlerRoleAll = \""
        + identifier
        + "\";\n"
          "            LSHandlerURLScheme = http;\n"
          "        }\n"
          "    );\n}\n";
}

// The wanted line stands between two others, so a query that kept the whole output or took its
// first line would fail.
QByteArray swVers(const QByteArray &version)
{
    return "ProductName:\tMac OS X\nProductVersion:\t" + version + "\nBuildVersion:\t10K549\n";
}

} // namespace

// The Mac OS X way of finding the browser, run against fake defaults,
// sw_vers and lsregister.
class TestLaunchServicesBrowser : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void detects_data();
    void detects();
    void queryOsVersionKeepsItsFile();
    void queryOsVersionWithoutTool();

private:
    QString readVictim() const;

    QTemporaryDir *m_dir = nullptr;
    QString m_bin;
    // Optional so that cleanup() can end the changed environment at a chosen moment, before the
    // folder it points into is deleted.
    std::optional<FakeTool::Environment> m_environment;
};

void TestLaunchServicesBrowser::init()
{
    m_dir = new QTemporaryDir;
    QVERIFY(m_dir->isValid());
    m_bin = m_dir->filePath("bin");
    m_environment.emplace().onlyFakesOnPath(m_bin);
    // Somebody left links at every capture file's name: none may be written
    // through.
    QFile victim(m_dir->filePath("victim"));
    // The victim must exist with known text before the links are made: a write through any of them
    // would then change that text.
    QVERIFY(victim.open(QIODevice::WriteOnly));
    victim.write("keep me\n");
    victim.close();
    for (const QString &capture : captureFiles()) {
        // QFile::link() fails when the name is already taken, so an entry left by an earlier run
        // has to go first.
        QFile::remove(capture);
        QVERIFY(QFile::link(victim.fileName(), capture));
    }
}

void TestLaunchServicesBrowser::cleanup()
{
    m_environment.reset();
    for (const QString &capture : captureFiles())
        QFile::remove(capture);
    delete m_dir;
    m_dir = nullptr;
}

// An unreadable victim gives an empty string, which fails the comparison with "keep me" just as
// changed text does.
QString TestLaunchServicesBrowser::readVictim() const
{
    QFile victim(m_dir->filePath("victim"));
    return victim.open(QIODevice::ReadOnly) ? QString::fromUtf8(victim.readAll()) : QString();
}

void TestLaunchServicesBrowser::detects_data()
{
    QTest::addColumn<QString>("user");
    QTest::addColumn<QByteArray>("identifier");
    QTest::addColumn<QByteArray>("version");
    QTest::addColumn<QStringList>("bundles"); // folders below the test's root
    QTest::addColumn<QByteArray>("registerDump"); // %1: the test's root
    QTest::addColumn<QString>("expected"); // %1: the test's root
    QTest::addColumn<QString>("preferences");

    const QString annasPreferences = "/Users/anna/Library/Preferences/com.apple.LaunchServices";
    // The bundle does exist in Applications, yet 10.5.8 must give the identifier's last part,
    // "firefox", and not a path.
    QTest::newRow("short name before 10.6")
        << "anna" << QByteArray("org.mozilla.firefox") << QByteArray("10.5.8")
        << QStringList({ "Applications/firefox.app" }) << QByteArray() << "firefox" << annasPreferences;
    QTest::newRow("root keeps the short name on 10.6")
        << "root" << QByteArray("org.mozilla.firefox") << QByteArray("10.6.8")
        << QStringList({ "Applications/firefox.app" }) << QByteArray() << "firefox"
        << "/private/var/root/Library/Preferences/com.apple.LaunchServices";
    QTest::newRow("bundle in Applications on 10.6")
        << "anna" << QByteArray("com.google.chrome") << QByteArray("10.6.8")
        << QStringList({ "Applications/Google Chrome.app" }) << QByteArray()
        << "%1/Applications/Google Chrome.app" << annasPreferences;
    // Compared as text, "10.10.6" sorts before "10.6" and would give the short name; expecting a
    // path proves that the parts are compared as numbers. Both bundles exist and the one in the
    // trash is listed first, so neither existence nor order is enough to choose the right one.
    QTest::newRow("registered bundle, never the one in the trash, on 10.10.6")
        << "anna" << QByteArray("org.mozilla.firefox") << QByteArray("10.10.6")
        << QStringList({ "Users/anna/.Trash/firefox.app", "Volumes/Disk/firefox.app" })
        << QByteArray("bundle\tid: 1\n\tpath: %1/Users/anna/.Trash/firefox.app\n"
                      "bundle\tid: 2\n\tpath: %1/Volumes/Disk/firefox.app\n")
        << "%1/Volumes/Disk/firefox.app" << annasPreferences;
    // The dump names a bundle that is not created on disk, so the answer falls back to "firefox".
    QTest::newRow("registered bundles all gone")
        << "anna" << QByteArray("org.mozilla.firefox") << QByteArray("10.6.8") << QStringList()
        << QByteArray("bundle\tid: 2\n\tpath: %1/Volumes/Gone/firefox.app\n") << "firefox"
        << annasPreferences;
    // The folder ".app" is there to catch a search made with an empty name, which would find it
    // and return a path instead of nothing.
    QTest::newRow("no http handler") << "anna" << QByteArray() << QByteArray("10.6.8")
                                     << QStringList({ "Applications/.app" }) << QByteArray() << ""
                                     << annasPreferences;
}

void TestLaunchServicesBrowser::detects()
{
    QFETCH(QString, user);
    QFETCH(QByteArray, identifier);
    QFETCH(QByteArray, version);
    QFETCH(QStringList, bundles);
    QFETCH(QByteArray, registerDump);
    QFETCH(QString, expected);
    QFETCH(QString, preferences);

    const QString root = m_dir->path();
    // An empty identifier stands for preferences without a handler list, not for a handler whose
    // name is empty.
    const QByteArray dump = identifier.isEmpty() ? QByteArray("{\n}\n") : preferencesFor(identifier);
    FakeTool::writePrinting(m_bin, "defaults", dump);
    FakeTool::writePrinting(m_bin, "sw_vers", swVers(version));
    LaunchServicesPlaces places;
    places.applicationsFolder = root + "/Applications/";
    // One arg() call replaces every %1 in the dump, so a row with two bundles gets the root in
    // both paths. The tool's own path is handed over in places, while the other two fakes are
    // found by name.
    places.registerTool
        = FakeTool::writePrinting(m_bin, "lsregister", QString::fromUtf8(registerDump).arg(root).toUtf8());
    for (const QString &bundle : bundles)
        QVERIFY(QDir().mkpath(root + '/' + bundle));

    // arg() is called just for rows that hold %1, because Qt prints a warning when there is no
    // marker to replace.
    QCOMPARE(
        FindLaunchServicesBrowser(user, places), expected.contains("%1") ? expected.arg(root) : expected);
    QCOMPARE(FakeTool::recordedArguments(m_bin + "/defaults.args"), QStringList({ "read", preferences }));
    QCOMPARE(readVictim(), QString("keep me\n"));
    // exists() follows links and the victim exists, so a planted link that was left alone fails
    // here; isSymLink() also catches a link whose target is gone.
    QVERIFY(!QFileInfo::exists(BrowserFiles::preferencesDump()));
    QVERIFY(!QFileInfo(BrowserFiles::preferencesDump()).isSymLink());
    // Rows without a dump make no claim about whether lsregister was run.
    if (!registerDump.isEmpty()) {
        QCOMPARE(FakeTool::recordedArguments(m_bin + "/lsregister.args"), QStringList({ "-dump" }));
        QVERIFY(!QFileInfo(BrowserFiles::bundlePaths()).isSymLink());
        QVERIFY(!QFileInfo::exists(BrowserFiles::bundlePaths()));
    }
}

// Unlike the other two capture files, this one stays after the call. It must be a regular file in
// place of the planted link and hold the ProductVersion line alone, with its tab and line end.
void TestLaunchServicesBrowser::queryOsVersionKeepsItsFile()
{
    FakeTool::writePrinting(m_bin, "sw_vers", swVers("10.6.8"));

    QCOMPARE(QueryOsVersion(), QString("10.6.8"));

    QCOMPARE(readVictim(), QString("keep me\n"));
    const QFileInfo kept(BrowserFiles::versionLine());
    QVERIFY(kept.isFile() && !kept.isSymLink());
    QFile file(kept.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.readAll(), QByteArray("ProductVersion:\t10.6.8\n"));
}

// No sw_vers is written to the fake folder here, so the query must give an empty string and leave
// the victim as it was.
void TestLaunchServicesBrowser::queryOsVersionWithoutTool()
{
    QCOMPARE(QueryOsVersion(), QString());
    QCOMPARE(readVictim(), QString("keep me\n"));
}

QTEST_GUILESS_MAIN(TestLaunchServicesBrowser)
#include "tst_launchservicesbrowser.moc"
