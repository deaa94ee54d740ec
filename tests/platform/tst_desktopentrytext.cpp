/*
 * Checks the text rules that lead from a desktop setting to a program: the desktop id in a
 * settings tool's output, the handlers in a MIME list, the command in a desktop entry, and the
 * program of a command that takes one URL. The commands given to ProgramTakingUrl have the form
 * DesktopEntryCommand returns, with field codes such as %u still in place. An empty string or list
 * is the expected answer wherever the input gives nothing usable.
 */
#include "DesktopEntryText.h"

#include <QTest>

class TestDesktopEntryText : public QObject
{
    Q_OBJECT

private slots:
    void desktopIdFromSettingsOutput_data();
    void desktopIdFromSettingsOutput();
    void defaultHandlersFromMimeApps();
    void desktopEntryCommand_data();
    void desktopEntryCommand();
    void programTakingUrl_data();
    void programTakingUrl();
};

void TestDesktopEntryText::desktopIdFromSettingsOutput_data()
{
    QTest::addColumn<QByteArray>("output");
    QTest::addColumn<QString>("id");

    QTest::newRow("plain") << QByteArray("firefox-esr.desktop\n") << "firefox-esr.desktop";
    QTest::newRow("blanks around") << QByteArray("  chromium.desktop \n") << "chromium.desktop";
    QTest::newRow("nothing set") << QByteArray("\n") << "";
    // A message instead of an id must not pass as one; it lacks the ".desktop" ending.
    QTest::newRow("not a desktop id") << QByteArray("xdg-settings: unknown desktop environment\n") << "";
    QTest::newRow("first line only") << QByteArray("\nfirefox.desktop\n") << "";
}

void TestDesktopEntryText::desktopIdFromSettingsOutput()
{
    QFETCH(QByteArray, output);
    QFETCH(QString, id);
    QCOMPARE(DesktopIdFromSettingsOutput(output), id);
}

void TestDesktopEntryText::defaultHandlersFromMimeApps()
{
    // The http key appears three times. The one under Added Associations is in the wrong group,
    // and the last comes after a match and is ignored. The middle one counts despite the blanks
    // around "=", and its empty items between semicolons are dropped.
    const QByteArray list = "[Added Associations]\n"
                            "x-scheme-handler/http=added.desktop;\n"
                            "\n"
                            "[Default Applications]\n"
                            "text/html=viewer.desktop\n"
                            "x-scheme-handler/https=other.desktop\n"
                            "x-scheme-handler/http = gone.desktop;firefox-esr.desktop;;\n"
                            "x-scheme-handler/http=later.desktop\n";
    QCOMPARE(DefaultHandlersFromMimeApps(list, "x-scheme-handler/http"),
        QStringList({ "gone.desktop", "firefox-esr.desktop" }));
    QCOMPARE(DefaultHandlersFromMimeApps(list, "x-scheme-handler/ftp"), QStringList());
    // A key above any group header belongs to no group, so it is not found.
    QCOMPARE(DefaultHandlersFromMimeApps("x-scheme-handler/http=nogroup.desktop\n", "x-scheme-handler/http"),
        QStringList());
}

void TestDesktopEntryText::desktopEntryCommand_data()
{
    QTest::addColumn<QByteArray>("entry");
    QTest::addColumn<QStringList>("command");

    QTest::newRow("debian firefox") << QByteArray(
        "[Desktop Entry]\nName=Firefox ESR\nExec=/usr/lib/firefox-esr/firefox-esr %u\n")
                                    << QStringList({ "/usr/lib/firefox-esr/firefox-esr", "%u" });
    // Exec lines of action groups stand both before and after the main one, so neither the first
    // nor the last Exec in the text is the right answer.
    QTest::newRow("action groups do not count")
        << QByteArray("[Desktop Action new-window]\nExec=action --new-window %U\n"
                      "[Desktop Entry]\nExec=/usr/bin/chromium %U\n"
                      "[Desktop Action incognito]\nExec=/usr/bin/chromium --incognito\n")
        << QStringList({ "/usr/bin/chromium", "%U" });
    QTest::newRow("quoted program with blanks")
        << QByteArray("[Desktop Entry]\nExec=\"/opt/My Browser/run\"   %u\n")
        << QStringList({ "/opt/My Browser/run", "%u" });
    // Two rounds of unescaping are needed. The entry holds \\"b\\" \\$c; the string round halves
    // the backslashes to \"b\" \$c, and the quoting round then leaves "b" $c.
    QTest::newRow("escapes inside quotes")
        << QByteArray("[Desktop Entry]\nExec=\"/opt/a \\\\\"b\\\\\" \\\\$c\" %u\n")
        << QStringList({ "/opt/a \"b\" $c", "%u" });
    // The \s turns into a blank before the command is split, and outside quotes that blank
    // separates arguments: /opt/a and b.
    QTest::newRow("string escapes") << QByteArray("[Desktop Entry]\nExec=/opt/a\\sb %u\n")
                                    << QStringList({ "/opt/a", "b", "%u" });
    // A command that can't be split properly gives an empty list, not the part read so far.
    QTest::newRow("unclosed quote") << QByteArray("[Desktop Entry]\nExec=\"/opt/a %u\n") << QStringList();
    QTest::newRow("no Exec") << QByteArray("[Desktop Entry]\nDBusActivatable=true\n") << QStringList();
}

void TestDesktopEntryText::desktopEntryCommand()
{
    QFETCH(QByteArray, entry);
    QFETCH(QStringList, command);
    QCOMPARE(DesktopEntryCommand(entry), command);
}

void TestDesktopEntryText::programTakingUrl_data()
{
    QTest::addColumn<QStringList>("command");
    QTest::addColumn<QString>("program");

    QTest::newRow("one url") << QStringList({ "/usr/bin/chromium", "%U" }) << "/usr/bin/chromium";
    // %i and %c carry no URL and may be left out, so the program still qualifies with %u as its
    // one remaining argument.
    QTest::newRow("icon and name codes left out")
        << QStringList({ "epiphany", "%i", "%c", "%u" }) << "epiphany";
    // The answer is a program name alone, which would lose "run" and the application id, so a
    // command with fixed arguments is refused.
    QTest::newRow("fixed arguments") << QStringList({ "/usr/bin/flatpak", "run", "org.mozilla.firefox",
        "%u" }) << "";
    QTest::newRow("takes no url") << QStringList({ "/usr/bin/browser" }) << "";
    QTest::newRow("takes a file path, not a url") << QStringList({ "/usr/bin/viewer", "%f" }) << "";
    // Exactly one URL code is required: none, as in "takes no url", and two are both refused.
    QTest::newRow("two urls") << QStringList({ "/usr/bin/browser", "%u", "%u" }) << "";
    QTest::newRow("nothing") << QStringList() << "";
}

void TestDesktopEntryText::programTakingUrl()
{
    QFETCH(QStringList, command);
    QFETCH(QString, program);
    QCOMPARE(ProgramTakingUrl(command), program);
}

QTEST_GUILESS_MAIN(TestDesktopEntryText)
#include "tst_desktopentrytext.moc"
