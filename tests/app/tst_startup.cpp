// Start-up: the resource paths, the agreement gate and its marker, the
// agreement text, the splash and the hand-over to the main window.
#include "AgreementGate.h"
#include "DefaultBrowser.h"
#include "LicenseAgreement.h"
#include "MessageBox.h"
#include "OutlookMainPage.h"
#include "ParseDatabase.h"
#include "Platform.h"
#include "ResourcePaths.h"
#include "StartUp.h"
#include "StartupSplash.h"
#include "WindowTestSupport.h"

#include <QApplication>
#include <QScrollBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <sys/stat.h>

namespace {

// A file that can't be opened gives "<missing>", which keeps it apart from an empty one in the
// comparisons.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<missing>");
}

// A failed QVERIFY returns from this helper only: the test is marked as failed, but its caller
// goes on.
void writeFile(const QString &path, const QByteArray &data)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(data);
}

// Answers the agreement dialog from inside its exec().
void answerAgreement(const QString &answer)
{
    // Must be called before the gate opens its dialog. The zero timer fires once the dialog's own
    // event loop runs, when the dialog is the active modal widget; a call made afterwards would
    // come too late, as exec() blocks.
    QTimer::singleShot(0, [answer] {
        auto *dialog = qobject_cast<QLicenseAgreement *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        if (answer == QLatin1String("agree"))
            dialog->AgreeButton->click();
        else if (answer == QLatin1String("disagree"))
            dialog->DisagreeButton->click();
        else
            dialog->reject();
    });
}

// Hidden windows are listed too, so a test can tell a main window that exists but isn't shown yet
// from one that is gone.
QList<QParseDatabase *> mainWindows()
{
    QList<QParseDatabase *> found;
    for (QWidget *widget : QApplication::topLevelWidgets())
        if (auto *window = qobject_cast<QParseDatabase *>(widget))
            found.append(window);
    return found;
}

} // namespace

// The tests share one temporary folder and the program's global paths. init() and cleanup() run
// around each data row as well as each plain test, so every row begins without a marker file and
// with an empty message history.
class TestStartUp : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void resourcesFolder_data();
    void resourcesFolder();
    void markerContents_data();
    void markerContents();
    void agreementDialog_data();
    void agreementDialog();
    void markerNeverFollowsALink();
    void agreementText();
    void agreementByKeyboard();
    void splashPaintsBeforeTheWait();
    void startsWhenAgreed();
    void endsWhenDeclined();

private:
    // Lies in the test's own folder, so an agreement the user has really given is neither read nor
    // overwritten.
    QString marker() const { return m_dir.filePath(QStringLiteral("MailferryAgreementFile")); }

    // Lives as long as the test object, so files written by one test, such as Eula.txt, are still
    // there for the next.
    QTemporaryDir m_dir;
    // Made anew by init() and questioned by cleanup() about the dialogs it had to close.
    std::unique_ptr<DialogGuard> m_guard;
};

void TestStartUp::initTestCase()
{
    // Sends QStandardPaths to its separate test locations, away from the user's own settings and
    // data.
    QStandardPaths::setTestModeEnabled(true);
    WindowTest::installBrowserFakes();
    QVERIFY(m_dir.isValid());
    // The default path has to be compared before the next line replaces it.
    QCOMPARE(AgreementMarkerPath(), Platform::SharedTempFolder() + QStringLiteral("/MailferryAgreementFile"));
    SetAgreementMarkerPathForTesting(marker());
    // Drops the splash's wait, so that start-up takes no extra time here.
    // splashPaintsBeforeTheWait() puts in its own function and then restores this one.
    QOutlookMainPage::setSplashWaitForTesting([](int) {});
}

void TestStartUp::init()
{
    // The result is ignored, as there is often no marker to remove. A link is removed itself, not
    // its target.
    QFile::remove(marker());
    MessageBox::clearHistory();
    m_guard = std::make_unique<DialogGuard>();
}

void TestStartUp::cleanup()
{
    // A dialog the test did not expect fails it here, with the closed ones listed in the message.
    QVERIFY2(m_guard->closedDialogs().isEmpty(), qPrintable(m_guard->closedDialogs().join(QLatin1Char('|'))));
    m_guard.reset();
}

void TestStartUp::resourcesFolder_data()
{
    QTest::addColumn<QString>("program"); // the program's folder
    QTest::addColumn<QStringList>("folders"); // folders that exist besides it
    QTest::addColumn<QString>("expected");

    // Paths in these rows are relative to a temporary root. From MacOS the search goes up to
    // Contents and then into Resources; from usr/bin it goes up to usr and then into
    // share/mailferry.
    const QString macOS = QStringLiteral("Mailferry.app/Contents/MacOS");
    QTest::newRow("bundle") << macOS << QStringList { "Mailferry.app/Contents/Resources" }
                            << "Mailferry.app/Contents/Resources";
    QTest::newRow("bundle, trailing slash")
        << macOS + "/" << QStringList { "Mailferry.app/Contents/Resources" }
        << "Mailferry.app/Contents/Resources";
    // The old fall-back: the step into Resources fails and the path stays.
    QTest::newRow("bundle without Resources") << macOS << QStringList() << "Mailferry.app/Contents";
    QTest::newRow("installed") << "usr/bin" << QStringList { "usr/share/mailferry" } << "usr/share/mailferry";
    QTest::newRow("installed, other prefix")
        << "opt/mf/bin" << QStringList { "opt/mf/share/mailferry" } << "opt/mf/share/mailferry";
    // A share folder without mailferry in it is not enough: the result is the parent of the
    // program's folder, as for the bundle without Resources.
    QTest::newRow("installed without data") << "usr/bin" << QStringList { "usr/share" } << "usr";
    QTest::newRow("a bundle wins") << macOS
                                   << QStringList { "Mailferry.app/Contents/Resources",
                                          "Mailferry.app/Contents/share/mailferry" }
                                   << "Mailferry.app/Contents/Resources";
}

void TestStartUp::resourcesFolder()
{
    QFETCH(QString, program);
    QFETCH(QStringList, folders);
    QFETCH(QString, expected);

    // Each row gets a root of its own, since a folder left from an earlier row could satisfy the
    // search.
    QTemporaryDir root;
    QVERIFY(root.isValid());
    QVERIFY(QDir(root.path()).mkpath(program));
    for (const QString &folder : folders)
        QVERIFY(QDir(root.path()).mkpath(folder));
    QCOMPARE(ResourcesFolderFor(root.filePath(program)), root.filePath(expected));
}

void TestStartUp::markerContents_data()
{
    QTest::addColumn<QByteArray>("contents"); // "<missing>", "<folder>" and "<pipe>" make no file
    QTest::addColumn<bool>("agreed");

    // Only the first line counts, and it must be exactly "Agree" once its line end, CR LF or LF,
    // is taken off. Case and blanks matter.
    QTest::newRow("as written") << QByteArray("Agree\r\n") << true;
    QTest::newRow("line feed only") << QByteArray("Agree\n") << true;
    QTest::newRow("no line end") << QByteArray("Agree") << true;
    QTest::newRow("more lines") << QByteArray("Agree\r\nsomething else\n") << true;
    QTest::newRow("lower case") << QByteArray("agree\n") << false;
    QTest::newRow("trailing blank") << QByteArray("Agree \n") << false;
    QTest::newRow("leading blank") << QByteArray(" Agree\n") << false;
    QTest::newRow("second line") << QByteArray("\nAgree\n") << false;
    QTest::newRow("empty") << QByteArray() << false;
    QTest::newRow("missing") << QByteArray("<missing>") << false;
    QTest::newRow("a folder") << QByteArray("<folder>") << false;
    // Opening a pipe for reading normally blocks until a writer comes, and none does here, so a
    // plain open would hang the test.
    QTest::newRow("a pipe does not stall") << QByteArray("<pipe>") << false;
}

void TestStartUp::markerContents()
{
    QFETCH(QByteArray, contents);
    QFETCH(bool, agreed);
    // Clears a folder at the marker's name, which the QFile::remove() in init() can't do.
    QDir(marker()).removeRecursively();
    if (contents == "<folder>")
        QVERIFY(QDir().mkdir(marker()));
    else if (contents == "<pipe>")
        QCOMPARE(::mkfifo(QFile::encodeName(marker()).constData(), 0600), 0);
    else if (contents != "<missing>")
        writeFile(marker(), contents);
    QCOMPARE(UserHasAgreed(), agreed);
    QDir(marker()).removeRecursively();
}

void TestStartUp::agreementDialog_data()
{
    QTest::addColumn<QString>("answer");
    QTest::addColumn<QString>("markerPath");
    QTest::addColumn<bool>("passes");
    QTest::addColumn<QByteArray>("markerAfter");

    QTest::newRow("I Agree") << "agree"
                             << "" << true << QByteArray("Agree\r\n");
    // The suffix "-old" puts a marker with "agree" in lower case in place first. That doesn't
    // count as agreement, so the dialog still appears, and agreeing must replace the file.
    QTest::newRow("I Agree over an old marker") << "agree-old"
                                                << "" << true << QByteArray("Agree\r\n");
    QTest::newRow("Disagree") << "disagree"
                              << "" << false << QByteArray("<missing>");
    QTest::newRow("Disagree keeps an old marker") << "disagree-old"
                                                  << "" << false << QByteArray("agree\n");
    QTest::newRow("closed") << "close"
                            << "" << false << QByteArray("<missing>");
    // The folder doesn't exist, so the marker can't be written. The user who agreed is let in all
    // the same.
    QTest::newRow("I Agree, marker not writable")
        << "agree"
        << "no-such-folder/MailferryAgreementFile" << true << QByteArray("<missing>");
}

void TestStartUp::agreementDialog()
{
    QFETCH(QString, answer);
    QFETCH(QString, markerPath);
    QFETCH(bool, passes);
    QFETCH(QByteArray, markerAfter);

    const QString path = markerPath.isEmpty() ? marker() : m_dir.filePath(markerPath);
    SetAgreementMarkerPathForTesting(path);
    if (answer.endsWith(QLatin1String("-old"))) {
        writeFile(path, "agree\n");
        // Takes off "-old", four characters: "disagree-old" becomes "disagree", which
        // answerAgreement() knows.
        answer.chop(4);
    }
    // Queued first, because PassAgreementGate() doesn't return until the dialog has been answered.
    answerAgreement(answer);
    QCOMPARE(PassAgreementGate(), passes);
    QCOMPARE(readFile(path), markerAfter);
    // A marker that could not be written asks again next time.
    QCOMPARE(UserHasAgreed(), markerAfter == "Agree\r\n");
    SetAgreementMarkerPathForTesting(marker());

    if (passes && markerAfter == "Agree\r\n")
        QVERIFY(PassAgreementGate()); // no dialog the second time: nobody would answer it
}

void TestStartUp::markerNeverFollowsALink()
{
    // Opening the marker for writing through the link would overwrite this file. RecordAgreement()
    // must put a regular file in the link's place instead.
    const QString victim = m_dir.filePath(QStringLiteral("victim"));
    writeFile(victim, "keep me\n");
    QVERIFY(QFile::link(victim, marker()));
    QVERIFY(RecordAgreement());
    QCOMPARE(readFile(victim), QByteArray("keep me\n"));
    QVERIFY(!QFileInfo(marker()).isSymLink());
    QCOMPARE(readFile(marker()), QByteArray("Agree\r\n"));
}

void TestStartUp::agreementText()
{
    const QString resources = m_dir.filePath(QStringLiteral("Resources"));
    QVERIFY(QDir().mkpath(resources));
    // Set before the dialog is made: the text is already there after construction, without the
    // dialog being shown.
    ResourcesPath = resources;
    {
        // Eula.txt isn't written yet, so this dialog must come up with an empty text rather than
        // fail.
        QLicenseAgreement dialog(nullptr);
        QVERIFY(dialog.AgreementTextEdit->toPlainText().isEmpty());
        QVERIFY(dialog.AgreementTextEdit->isReadOnly());
        QCOMPARE(dialog.AgreementTextEdit->textInteractionFlags(), Qt::NoTextInteraction);
        QCOMPARE(dialog.size(), QSize(621, 421));
        QCOMPARE(dialog.windowTitle(), QStringLiteral("License Agreement"));
    }
    writeFile(resources + QStringLiteral("/Eula.txt"), "END-USER AGREEMENT\n\n\xc2\xa9 Mailferry\n");
    QLicenseAgreement dialog(nullptr);
    QCOMPARE(
        dialog.AgreementTextEdit->toPlainText(), QStringLiteral("END-USER AGREEMENT\n\n\u00a9 Mailferry\n"));
    // Answers, not switches: a screen reader announces them as push buttons.
    QVERIFY(!dialog.AgreeButton->isCheckable());
    QVERIFY(!dialog.DisagreeButton->isCheckable());
}

// Without a mouse: "I Agree" has the focus, Tab reaches the text, which
// scrolls with PageDown, and then "Disagree", which Space presses.
void TestStartUp::agreementByKeyboard()
{
    const QString resources = m_dir.filePath(QStringLiteral("Resources"));
    QVERIFY(QDir().mkpath(resources));
    ResourcesPath = resources;
    // Two hundred lines are far more than the dialog can show at once; with a short text PageDown
    // would leave the scroll bar at 0.
    writeFile(
        resources + QStringLiteral("/Eula.txt"), QByteArray("A clause of the agreement.\n").repeated(200));
    QStringList seen;
    int scrolled = 0;
    QTimer::singleShot(0, [&] {
        auto *dialog = qobject_cast<QLicenseAgreement *>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        // Until the window is active there may be no focus widget to send the keys to.
        dialog->activateWindow();
        if (!QTest::qWaitForWindowActive(dialog))
            return;
        // No focus is recorded as an empty name, so it shows up in the comparison of the whole Tab
        // order.
        const auto focus = [&] {
            seen.append(QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString());
        };
        focus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        focus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_PageDown);
        // keyClick() delivers the key before it returns, so the scroll bar has already moved.
        scrolled = dialog->AgreementTextEdit->verticalScrollBar()->value();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        focus();
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        // If Space did not close the dialog, this does, as the gate would otherwise wait forever.
        if (dialog->isVisible())
            dialog->reject();
    });
    QVERIFY(!PassAgreementGate());
    QCOMPARE(seen, (QStringList { "AgreeButton", "AgreementTextEdit", "DisagreeButton" }));
    QVERIFY(scrolled > 0);
    QVERIFY(!QFileInfo::exists(marker()));
}

// The wait blocks the event loop, so the splash must be on screen before it
// begins; the main window comes only after it.
void TestStartUp::splashPaintsBeforeTheWait()
{
    bool waited = false;
    // Runs in place of the wait, inside the constructor of the page below. A failed check leaves
    // only this function, so the test body checks by itself that it was called.
    QOutlookMainPage::setSplashWaitForTesting([&waited](int milliseconds) {
        waited = true;
        QVERIFY(milliseconds > 0 && milliseconds <= 2000);
        const auto windows = mainWindows();
        QCOMPARE(windows.size(), 1);
        // The main window has been created by now but must stay hidden until the wait is over.
        QVERIFY(!windows[0]->isVisible());
        StartupSplash *splash = nullptr;
        for (QWidget *widget : QApplication::topLevelWidgets())
            if (auto *candidate = qobject_cast<StartupSplash *>(widget))
                splash = candidate;
        QVERIFY(splash && splash->isVisible() && splash->hasPainted());
    });
    {
        // The constructor does the whole sequence: splash, wait, then main window. Everything can
        // therefore be checked as soon as it returns.
        QOutlookMainPage page;
        QVERIFY(waited);
        QVERIFY(!page.isVisible());
        QVERIFY(!page.splash()->isVisible());
        QVERIFY(page.mainWindow()->isVisible());
        page.mainWindow()->hide();
    }
    // The function above refers to the local "waited", so it must not stay installed after this
    // test.
    QOutlookMainPage::setSplashWaitForTesting([](int) {});
}

void TestStartUp::startsWhenAgreed()
{
    // With a valid marker the gate opens no dialog, which nothing here would answer.
    writeFile(marker(), "Agree\r\n");
    // The splash handles timers while it paints, so look until the main window is up.
    QTimer closer;
    connect(&closer, &QTimer::timeout, [&closer] {
        const auto windows = mainWindows();
        if (windows.size() != 1 || !windows[0]->isVisible())
            return;
        // Stopped before close(), so that the timer can't fire again while the window is closing.
        // The answer is set first because closing asks for confirmation.
        closer.stop();
        MessageBox::setNextAnswer(QMessageBox::Yes);
        windows[0]->close();
    });
    closer.start(10);
    // Returns only after the timer has closed the main window.
    QCOMPARE(StartMailferry(*qApp), 0);
    // StartMailferry() sets the paths itself, replacing the folder that the agreement tests had
    // put in ResourcesPath.
    QCOMPARE(ResourcesPath, ResourcesFolderFor(QCoreApplication::applicationDirPath()));
    QCOMPARE(LinksFilePath, ResourcesPath + QStringLiteral("/MailferryLink.plist"));
    // init() cleared the history, so this also proves that no other message was shown from start
    // to end.
    QCOMPARE(MessageBox::shownTexts(),
        QStringList { QStringLiteral("Mailferry\nDo you want to close Mailferry? ") });
    // The window must be destroyed, not just hidden, by the time the program ends.
    QVERIFY(mainWindows().isEmpty());
}

void TestStartUp::endsWhenDeclined()
{
    answerAgreement(QStringLiteral("disagree"));
    // Declining is an ordinary end and not an error, hence 0 here as well.
    QCOMPARE(StartMailferry(*qApp), 0);
    QVERIFY(mainWindows().isEmpty());
    QCOMPARE(readFile(marker()), QByteArray("<missing>"));
}

// Creates the QApplication that the widgets need and that StartMailferry() receives through qApp.
QTEST_MAIN(TestStartUp)
#include "tst_startup.moc"
