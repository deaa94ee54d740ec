/*
 * Feeds literal texts to the functions that find the default browser's name, its bundle path and
 * the system version in command output, and compares the answers. Qt Test runs a slot once for
 * each row that the slot of the same name with "_data" adds; wantsBundlePath has no rows and
 * checks directly. In the name, path and version rows an empty string or list as the expected
 * value means that nothing usable was found. The slots share no state, so they can run alone or in
 * any order.
 */
#include "BrowserTextRules.h"

#include <QSet>
#include <QTest>

namespace {

// A handler entry the way the preferences dump prints it.
QByteArray entry(const QByteArray &role, const QByteArray &scheme)
{
    // The role goes in exactly as given, so a caller that wants quotes must pass them; the "role
    // without quotes" row depends on that. The role line stands directly above the scheme line,
    // which is where the lookup expects it.
    return "        {\n"
           "            LSHandlerRoleAll = "
        + role
        + ";\n"
          "            LSHandlerURLScheme = "
        + scheme
        + ";\n"
          "        },\n";
}

QByteArray preferences(const QByteArray &entries)
{
    return "{\n    LSHandlers =     (\n" + entries + "    );\n}\n";
}

} // namespace

class TestBrowserTextRules : public QObject
{
    Q_OBJECT

private slots:
    void nameFromPreferences_data();
    void nameFromPreferences();
    void bundlePathsFromRegisterDump_data();
    void bundlePathsFromRegisterDump();
    void chooseBundlePath_data();
    void chooseBundlePath();
    void productVersion_data();
    void productVersion();
    void wantsBundlePath();
    void powerPcFlag_data();
    void powerPcFlag();
};

void TestBrowserTextRules::nameFromPreferences_data()
{
    QTest::addColumn<QByteArray>("dump");
    QTest::addColumn<QString>("name");

    // An entry for another scheme, put first so that the lookup has to skip it, and used alone in
    // "no http entry".
    const QByteArray mail = entry("\"com.apple.mail\"", "mailto");
    QTest::newRow("safari") << preferences(mail + entry("\"com.apple.safari\"", "http")) << "safari";
    // An https entry counts as much as an http one and the earlier in the dump decides, so firefox
    // wins over the safari entry below it.
    QTest::newRow("https entry first wins")
        << preferences(entry("\"org.mozilla.firefox\"", "https") + entry("\"com.apple.safari\"", "http"))
        << "firefox";
    QTest::newRow("no http entry") << preferences(mail) << "";
    QTest::newRow("empty dump") << QByteArray() << "";
    // The line just above the scheme is the viewer role, so the answer is empty although the
    // wanted role line stands two lines above with a valid identifier.
    QTest::newRow("role line not just before the scheme line") << preferences(
        "        {\n"
        "            LSHandlerRoleAll = \"com.apple.safari\";\n"
        "            LSHandlerRoleViewer = \"com.apple.safari\";\n"
        "            LSHandlerURLScheme = http;\n"
        "        },\n") << "";
    // The nested block has a role line of its own with "-". Taking the first role line of the
    // entry would return that one; the line next to the scheme gives firefox.
    QTest::newRow("preferred versions before the role line") << preferences(
        "        {\n"
        "            LSHandlerPreferredVersions =             {\n"
        "                LSHandlerRoleAll = \"-\";\n"
        "            };\n"
        "            LSHandlerRoleAll = \"org.mozilla.firefox\";\n"
        "            LSHandlerURLScheme = http;\n"
        "        },\n") << "firefox";
    // There is no line above the match here, so the lookup must not reach for the one before index
    // 0.
    QTest::newRow("scheme line is the first line") << QByteArray("LSHandlerURLScheme = http;\n") << "";
    QTest::newRow("role and scheme on one line")
        << QByteArray("{LSHandlerRoleAll = \"com.google.chrome\"; LSHandlerURLScheme = http; },\n")
        << "Google Chrome";
    // The name is the part after the identifier's last dot. The lower-case "chrome" becomes
    // "Google Chrome", while "Chrome" in the next row stays as it is, so this replacement depends
    // on case.
    QTest::newRow("lower-case chrome")
        << preferences(entry("\"com.google.chrome\"", "http")) << "Google Chrome";
    QTest::newRow("capital Chrome stays") << preferences(entry("\"com.google.Chrome\"", "http")) << "Chrome";
    QTest::newRow("explorer") << preferences(entry("\"com.microsoft.explorer\"", "http"))
                              << "Internet Explorer";
    QTest::newRow("digits dropped") << preferences(entry("\"org.mozilla.firefox3\"", "http")) << "firefox";
    // Digits go wherever they stand, not just at the end: "op3ra10" becomes "opra".
    QTest::newRow("digits inside dropped") << preferences(entry("\"org.x.op3ra10\"", "http")) << "opra";
    QTest::newRow("role without quotes") << preferences(entry("none", "http")) << "";
    QTest::newRow("empty identifier") << preferences(entry("\"...\"", "http")) << "";
}

void TestBrowserTextRules::nameFromPreferences()
{
    QFETCH(QByteArray, dump);
    QFETCH(QString, name);
    // The steps run as a chain: pick the handler's line, take the name from it, then normalise
    // that. A missing name becomes an empty string before the last step, so the rows can't tell
    // "no name" from "empty name".
    const QString handler = HandlerLine(QString::fromUtf8(dump).split(u'\n'));
    const QString found = NormaliseBrowserName(BrowserNameFromHandlerLine(handler).value_or(QString()));
    QCOMPARE(found, name);
}

void TestBrowserTextRules::bundlePathsFromRegisterDump_data()
{
    QTest::addColumn<QByteArray>("dump");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QStringList>("paths");

    // Two paths here must stay out of the result: the one on the "other:" line and the one after
    // the dashes, which follows no bundle line. The copy in the trash is still listed, since
    // dropping it is left to ChooseBundlePath.
    const QByteArray dump = "bundle\tid:            1204\n"
                            "\tpath:          /Applications/Firefox.app\n"
                            "\tname:          Firefox\n"
                            "\tother:         /Volumes/Old/Firefox.app\n"
                            "bundle\tid:            1330\n"
                            "\tpath:          /Users/anna/.Trash/Firefox.app\n"
                            "bundle\tid:            1331\n"
                            "\tpath:          /Applications/Google Chrome.app\n"
                            "--------------------------------------------------------\n"
                            "\tpath:          /Volumes/Stray/Firefox.app\n";
    QTest::newRow("lines after bundle lines only")
        << dump << "Firefox"
        << QStringList({ "/Applications/Firefox.app", "/Users/anna/.Trash/Firefox.app" });
    QTest::newRow("name with a blank")
        << dump << "Google Chrome" << QStringList({ "/Applications/Google Chrome.app" });
    QTest::newRow("case matters") << dump << "firefox" << QStringList();
    // The path runs to the last "Firefox.app" in the line, not the first, and the " (helper)"
    // after it is cut off.
    QTest::newRow("up to the last mention")
        << QByteArray("bundle\n\tpath: /Applications/Firefox.app/Contents/Helpers/Firefox.app (helper)\n")
        << "Firefox" << QStringList({ "/Applications/Firefox.app/Contents/Helpers/Firefox.app" });
    QTest::newRow("any character before app") << QByteArray("bundle\n\tpath: /Applications/Firefox-app\n")
                                              << "Firefox" << QStringList({ "/Applications/Firefox-app" });
    // Were the name used as a pattern unescaped, "(fox)" would be a group, and the second path,
    // Firefox.app, would match instead of the first.
    QTest::newRow("regex characters in the name are literal")
        << QByteArray(
               "bundle\n\tpath: /Applications/Fire(fox).app\nbundle\n\tpath: /Applications/Firefox.app\n")
        << "Fire(fox)" << QStringList({ "/Applications/Fire(fox).app" });
    QTest::newRow("bundle line holding the path itself")
        << QByteArray("bundle /Applications/Firefox.app\n") << "Firefox"
        << QStringList({ "/Applications/Firefox.app" });
    QTest::newRow("empty dump") << QByteArray() << "Firefox" << QStringList();
}

void TestBrowserTextRules::bundlePathsFromRegisterDump()
{
    QFETCH(QByteArray, dump);
    QFETCH(QString, name);
    QFETCH(QStringList, paths);
    QCOMPARE(BundlePathsFromRegisterDump(dump, name), paths);
}

void TestBrowserTextRules::chooseBundlePath_data()
{
    QTest::addColumn<QStringList>("paths");
    QTest::addColumn<QString>("chosen");

    // This trash copy is in the test's folder set, so it is passed over for where it lies, not for
    // being absent.
    QTest::newRow("trash copy listed first")
        << QStringList({ "/Users/anna/.Trash/Firefox.app", "/Applications/Firefox.app" })
        << "/Applications/Firefox.app";
    QTest::newRow("trash on another volume, any case")
        << QStringList({ "/Volumes/Disk/.trashes/501/Firefox.app" }) << "";
    // The first path is not in the folder set and is skipped. The second exists and matches
    // "Firefox" despite its different case, so the third is not chosen.
    QTest::newRow("first existing copy") << QStringList(
        { "/Volumes/Gone/Firefox.app", "/Users/anna/Applications/firefox.APP", "/Applications/Firefox.app" })
                                         << "/Users/anna/Applications/firefox.APP";
    QTest::newRow("another browser") << QStringList({ "/Applications/Safari.app" }) << "";
    QTest::newRow("nothing listed") << QStringList() << "";
}

void TestBrowserTextRules::chooseBundlePath()
{
    QFETCH(QStringList, paths);
    QFETCH(QString, chosen);
    // Stands in for the disk. The lookup is case-sensitive, so ChooseBundlePath must ask about a
    // path exactly as it was listed.
    const QSet<QString> folders = { "/Users/anna/.Trash/Firefox.app", "/Applications/Firefox.app",
        "/Volumes/Disk/.trashes/501/Firefox.app", "/Users/anna/Applications/firefox.APP",
        "/Applications/Safari.app" };
    const auto isDirectory = [&folders](const QString &path) { return folders.contains(path); };
    QCOMPARE(ChooseBundlePath(paths, "Firefox", isDirectory), chosen);
}

void TestBrowserTextRules::productVersion_data()
{
    QTest::addColumn<QByteArray>("swVers");
    QTest::addColumn<QString>("version");

    QTest::newRow("10.6.8") << QByteArray(
        "ProductName:\tMac OS X\nProductVersion:\t10.6.8\nBuildVersion:\t10K549\n")
                            << "10.6.8";
    QTest::newRow("blanks around") << QByteArray("ProductVersion:   10.10.6  \n") << "10.10.6";
    QTest::newRow("no line end") << QByteArray("ProductVersion:\t10.5") << "10.5";
    QTest::newRow("no colon") << QByteArray("ProductVersion 10.6.8\n") << "";
    QTest::newRow("nothing after the colon") << QByteArray("ProductVersion:\n") << "";
    // The first ProductVersion line decides even when it is empty; the 10.6.8 below it is not a
    // fallback.
    QTest::newRow("first line only") << QByteArray("ProductVersion:\nProductVersion:\t10.6.8\n") << "";
    QTest::newRow("no output") << QByteArray() << "";
}

void TestBrowserTextRules::productVersion()
{
    QFETCH(QByteArray, swVers);
    QFETCH(QString, version);
    QCOMPARE(VersionFromProductVersionText(ProductVersionLines(swVers)), version);
}

void TestBrowserTextRules::wantsBundlePath()
{
    QVERIFY(WantsBundlePath("10.6.8"));
    QVERIFY(WantsBundlePath("10.6"));
    // This is no "10.6 or later" test, since 10.7.5 below is turned down. 10.10.6 contains the
    // text "10.6" at its end; 10.7.5 and 10.5.8 do not.
    QVERIFY(WantsBundlePath("10.10.6"));
    QVERIFY(!WantsBundlePath("10.7.5"));
    QVERIFY(!WantsBundlePath("10.5.8"));
    QVERIFY(!WantsBundlePath(""));
}

void TestBrowserTextRules::powerPcFlag_data()
{
    QTest::addColumn<int>("answer"); // -1: the query failed
    QTest::addColumn<bool>("before");
    QTest::addColumn<bool>("after");

    // In the first three rows the flag has to change, so returning the old value would fail. In
    // the last three it has to survive an answer that decides nothing.
    QTest::newRow("PowerPC") << 2 << false << true;
    QTest::newRow("68k") << 1 << false << true;
    QTest::newRow("Intel clears") << 10 << true << false;
    QTest::newRow("other answer keeps set") << 3 << true << true;
    QTest::newRow("other answer keeps clear") << 0 << false << false;
    QTest::newRow("failed query keeps") << -1 << true << true;
}

void TestBrowserTextRules::powerPcFlag()
{
    QFETCH(int, answer);
    QFETCH(bool, before);
    QFETCH(bool, after);
    // A negative number in the row becomes an empty optional, which lets the column stay a plain
    // int.
    const std::optional<int> code = answer < 0 ? std::nullopt : std::optional<int>(answer);
    QCOMPARE(PowerPCFlagFor(code, before), after);
}

QTEST_GUILESS_MAIN(TestBrowserTextRules)
#include "tst_browsertextrules.moc"
