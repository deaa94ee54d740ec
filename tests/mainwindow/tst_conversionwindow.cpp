// Conversions started from the main window: the progress sheet, Stop, the
// ends of a run and what the user is told, on small stores built here.
#include "DefaultBrowser.h"
#include "FileDialog.h"
#include "MessageBox.h"
#include "OutputFormatChoice.h"
#include "ParseDatabase.h"
#include "ProgressInfo.h"
#include "ResourcePaths.h"
#include "SheetWatch.h"
#include "ShowInFiles.h"
#include "WindowTestSupport.h"
#include "run/JobState.h"
#include "run/MessageSavingThread.h"

#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>
#include <unistd.h>

using WindowTest::archiveText;
using WindowTest::sampleMessage;
using WindowTest::writeEmlx;

namespace {

const QString SuccessText = QStringLiteral("\nConversion of selected Apple mail to Outlook 2011 completed "
                                           "successfully. Click 'Yes' button to view steps of "
                                           "importing converted file into Outlook 2011.");
const QString AbortText = QStringLiteral("\nSaving Process Aborted. Files Saved Partially.");
const QString StopQuestion = QStringLiteral(
    "\nProcess cannot be resumed from the current stage.\nDo you want to abort the current process?");

// The end-of-run boxes keep their texts and add what the archive holds and where.
QString successBox(const QString &written, const QString &package)
{
    return SuccessText + QStringLiteral("\nWritten: ") + written + QStringLiteral("\nRGE file: ") + package;
}

QString abortBox(const QString &kept, const QString &package)
{
    return AbortText + QStringLiteral("\nKept: ") + kept + QStringLiteral("\nRGE file: ") + package;
}

} // namespace

class TestConversionWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void convertsAndOffersImportSteps();
    void runOutcomes_data();
    void runOutcomes();
    void runningConversionKeepsGoing();
    void stopConfirmedAborts();
    void convertRightAfterAbort();
    void closeWaitsForAbortedWorker();
    void takenArchiveNameIsRefused_data();
    void takenArchiveNameIsRefused();
    void stopQuestionFollowsTheRun();
    void sheetOnThisDesktop();
    void closeDuringRunShowsTheBox_data();
    void closeDuringRunShowsTheBox();
    void foldersKeptForTheNextSession();
    void convertsIntoTheChosenFolder_data();
    void convertsIntoTheChosenFolder();
    void runKeepsItsFormat();
    void replaceQuestion_data();
    void replaceQuestion();
    void stopKeepsEarlierOutput_data();
    void stopKeepsEarlierOutput();

private:
    QString mailFolder(const QString &name, int messages);
    void chooseFolder(const QString &folder);
    SheetWatch convert(const QString &archive);
    void waitForEnd(const SheetWatch &sheet);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DialogGuard> m_guard;
    std::unique_ptr<QParseDatabase> m_window;
};

void TestConversionWindow::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    WindowTest::installBrowserFakes();
}

void TestConversionWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    ResourcesPath = m_dir->filePath(QStringLiteral("Mailferry.app/Contents/Resources"));
    WindowPreferences()->clear();
    ConversionFormat = OutputFormat::Rge;
    MessageBox::clearHistory();
    WindowTest::clearOpenedUrls();
    m_guard = std::make_unique<DialogGuard>();
    m_window = std::make_unique<QParseDatabase>();
    DefaultBrowserName.clear();
    m_window->show();
}

void TestConversionWindow::cleanup()
{
    m_window.reset();
    QVERIFY2(m_guard->closedDialogs().isEmpty(), qPrintable(m_guard->closedDialogs().join(QLatin1Char('|'))));
    m_guard.reset();
    m_dir.reset();
}

// A store "<name>/Mail" with one mailbox holding messages 1 … n.
QString TestConversionWindow::mailFolder(const QString &name, int messages)
{
    const QString folder = m_dir->filePath(name + QStringLiteral("/Mail"));
    QDir().mkpath(folder);
    for (int i = 1; i <= messages; ++i)
        writeEmlx(folder + QStringLiteral("/INBOX.mbox/Messages/%1.emlx").arg(i),
            sampleMessage("Message " + QByteArray::number(i)));
    return folder;
}

void TestConversionWindow::chooseFolder(const QString &folder)
{
    FileDialog::setNextFileName(folder);
    m_window->browseEntourageButton->click();
    WindowTest::cancelMailboxChooser(m_window.get());
}

SheetWatch TestConversionWindow::convert(const QString &archive)
{
    FileDialog::setNextFileName(archive);
    m_window->StartButton->click();
    return m_window->progressInfo();
}

void TestConversionWindow::waitForEnd(const SheetWatch &sheet)
{
    QTRY_VERIFY_WITH_TIMEOUT(!sheet.visible(), 20000);
    QTRY_VERIFY(m_window->savingThread()->isFinished());
    QCoreApplication::sendPostedEvents();
}

void TestConversionWindow::convertsAndOffersImportSteps()
{
    const QString folder = mailFolder(QStringLiteral("Store"), 2);
    writeEmlx(folder + QStringLiteral("/Work.mbox/Messages/7.emlx"), sampleMessage("Message 7"));
    chooseFolder(folder);

    MessageBox::setNextAnswer(QMessageBox::Yes);
    SheetWatch first = convert(m_dir->filePath(QStringLiteral("First")));
    QVERIFY(first);
    QCOMPARE(first->parent(), m_window.get());
    QVERIFY(first.visible());
    // The sheet takes the form's input without blocking the window, which
    // must still hear its close button (see closeDuringRunShowsTheBox).
    const QList<QWidget *> form { m_window->textEdit_FileSelected, m_window->browseEntourageButton,
        m_window->StartButton };
    QCOMPARE(first->windowModality(), Qt::NonModal);
    for (QWidget *control : form)
        QVERIFY(!control->isEnabled());
    waitForEnd(first);
    for (QWidget *control : form)
        QVERIFY(control->isEnabled());

    QCOMPARE(first.status(), QStringLiteral("Converting into RGE..."));
    QCOMPARE(first.maximum(), 3);
    QCOMPARE(first.value(), 3);
    QCOMPARE(MessageBox::shownTexts(),
        QStringList {
            successBox("3 messages in 2 mailboxes", m_dir->filePath(QStringLiteral("First.rge"))) });
    QCOMPARE(first.count(), QStringLiteral("3 of 3 messages"));
    QCOMPARE(WindowTest::openedUrls(),
        QStringList { QStringLiteral("file://") + ResourcesPath
            + QStringLiteral("/help/Steps_to_Import_RGE_File_in_MS_Outlook.htm") });
    const QByteArray text = archiveText(m_dir->filePath(QStringLiteral("First.rge")));
    for (const char *subject : { "Subject: Message 1", "Subject: Message 2", "Subject: Message 7" })
        QVERIFY2(text.contains(subject), subject);

    // The second run gets a sheet of its own; No opens nothing.
    MessageBox::clearHistory();
    WindowTest::clearOpenedUrls();
    MessageBox::setNextAnswer(QMessageBox::No);
    SheetWatch second = convert(m_dir->filePath(QStringLiteral("Second.rge")));
    QVERIFY(second && second.sheet() != first.sheet());
    // The sheet of the first run went with it: no hidden window is left.
    QVERIFY(!first);
    QVERIFY(m_window->findChildren<QProgressInfo *>() == QList<QProgressInfo *> { second.sheet() });
    waitForEnd(second);
    QCOMPARE(second.value(), 3);
    QCOMPARE(MessageBox::shownTexts(),
        QStringList {
            successBox("3 messages in 2 mailboxes", m_dir->filePath(QStringLiteral("Second.rge"))) });
    QVERIFY(WindowTest::openedUrls().isEmpty());
    QVERIFY(archiveText(m_dir->filePath(QStringLiteral("Second.rge"))).contains("Subject: Message 7"));
}

void TestConversionWindow::runOutcomes_data()
{
    QTest::addColumn<QString>("store"); // "empty", "unreadable", "stub" (no body kept), "unwritable"
    QTest::addColumn<QStringList>("says");
    QTest::addColumn<bool>("offersSteps");
    QTest::addColumn<int>("barMaximum");

    QTest::newRow("no messages") << "empty" << QStringList { SuccessText } << true << 0;
    QTest::newRow("unreadable message")
        << "unreadable" << QStringList { "1 message could not be read and was left out.", "/2.emlx" } << true
        << 3;
    QTest::newRow("attachment never downloaded")
        << "stub"
        << QStringList { "1 message was saved without an attachment that could not be found or read.",
               "/4.partial.emlx: parts left empty: 2 (nothing stored for it)" }
        << true << 4;
    QTest::newRow("archive not writable")
        << "unwritable" << QStringList { "could not be written", "blocker/Out.rge", "Not a directory" }
        << false << 100; // the form's range: the run never got as far as counting
}

void TestConversionWindow::runOutcomes()
{
    QFETCH(QString, store);
    QFETCH(QStringList, says);
    QFETCH(bool, offersSteps);
    QFETCH(int, barMaximum);

    const QString folder = mailFolder(QStringLiteral("Store"), store == QLatin1String("empty") ? 0 : 3);
    QString archive = m_dir->filePath(QStringLiteral("Out"));
    if (store == QLatin1String("unreadable")) {
        // A link to nothing: it cannot be read, whoever runs the test.
        const QString message = folder + QStringLiteral("/INBOX.mbox/Messages/2.emlx");
        QFile::remove(message);
        QVERIFY(QFile::link(m_dir->filePath(QStringLiteral("nothing")), message));
    } else if (store == QLatin1String("stub")) {
        writeEmlx(folder + QStringLiteral("/INBOX.mbox/Messages/4.partial.emlx"),
            "Subject: Message 4\nContent-Type: multipart/mixed; boundary=b\n\n--b\n\nText\n--b\n"
            "Content-Transfer-Encoding: base64\nX-Apple-Content-Length: 8\n\n\n--b--\n");
    } else if (store == QLatin1String("unwritable")) {
        QFile blocker(m_dir->filePath(QStringLiteral("blocker")));
        QVERIFY(blocker.open(QIODevice::WriteOnly));
        archive = blocker.fileName() + QStringLiteral("/Out");
    }
    chooseFolder(folder);
    MessageBox::setNextAnswer(offersSteps ? QMessageBox::No : QMessageBox::Ok);
    SheetWatch sheet = convert(archive);
    QVERIFY(sheet);
    waitForEnd(sheet);

    const QStringList shown = MessageBox::shownTexts();
    QCOMPARE(shown.size(), 1);
    for (const QString &part : says)
        QVERIFY2(shown[0].contains(part), qPrintable(shown[0]));
    QCOMPARE(shown[0].contains(QLatin1String("Click 'Yes'")), offersSteps);
    if (store != QLatin1String("empty"))
        QVERIFY(!shown[0].contains(QLatin1String("successfully")));
    QCOMPARE(sheet.maximum(), barMaximum);
    if (store == QLatin1String("unreadable")) {
        const QByteArray text = archiveText(m_dir->filePath(QStringLiteral("Out.rge")));
        QVERIFY(text.contains("Message 1") && text.contains("Message 3") && !text.contains("Message 2"));
    }
}

// While a run goes on: a close is refused and brings the sheet back, and Stop
// answered No changes nothing. Released, the run ends as a success.
void TestConversionWindow::runningConversionKeepsGoing()
{
    const QString folder = mailFolder(QStringLiteral("Store"), 3);
    QFile::remove(folder + QStringLiteral("/INBOX.mbox/Messages/2.emlx"));
    BlockingMessage held(folder + QStringLiteral("/INBOX.mbox/Messages/2.emlx"), sampleMessage("Message 2"));
    chooseFolder(folder);
    SheetWatch sheet = convert(m_dir->filePath(QStringLiteral("Out")));
    QTRY_VERIFY_WITH_TIMEOUT(held.readerWaiting(), 30000);
    QTRY_COMPARE(sheet.value(), 1);
    QVERIFY(ConversionRunning);

    sheet->hide();
    MessageBox::setNextAnswer(QMessageBox::Ok);
    QVERIFY(!m_window->close());
    QVERIFY(m_window->isVisible());
    QVERIFY(sheet.visible());

    MessageBox::setNextAnswer(QMessageBox::No);
    sheet->stopButton->click();
    QVERIFY(sheet.visible());
    QVERIFY(ConversionRunning && !StopRequested && !AbortRequested);

    MessageBox::setNextAnswer(QMessageBox::No);
    held.release();
    waitForEnd(sheet);
    QCOMPARE(sheet.value(), 3);
    QCOMPARE(MessageBox::shownTexts(),
        (QStringList { QStringLiteral("Mailferry\nApplication Running !!\nPlease halt the current process to "
                                      "Exit."),
            StopQuestion,
            successBox("3 messages in 1 mailbox", m_dir->filePath(QStringLiteral("Out.rge"))) }));
    const QByteArray text = archiveText(m_dir->filePath(QStringLiteral("Out.rge")));
    QVERIFY(text.contains("Message 1") && text.contains("Message 2") && text.contains("Message 3"));
}

// The message in hand is finished, the next one never started, and no
// success box follows the abort box.
void TestConversionWindow::stopConfirmedAborts()
{
    const QString folder = mailFolder(QStringLiteral("Store"), 3);
    QFile::remove(folder + QStringLiteral("/INBOX.mbox/Messages/2.emlx"));
    BlockingMessage held(folder + QStringLiteral("/INBOX.mbox/Messages/2.emlx"), sampleMessage("Message 2"));
    chooseFolder(folder);
    SheetWatch sheet = convert(m_dir->filePath(QStringLiteral("Out")));
    QTRY_VERIFY_WITH_TIMEOUT(held.readerWaiting(), 30000);

    MessageBox::setNextAnswer(QMessageBox::Yes);
    MessageBox::setNextAnswer(QMessageBox::Ok);
    sheet->stopButton->click();
    QVERIFY(!sheet.visible());
    QVERIFY(!ConversionRunning && !StopRequested && AbortRequested);
    // The abort box waits until the message in hand is written.
    QCOMPARE(MessageBox::shownTexts(), QStringList { StopQuestion });

    held.release();
    QTRY_VERIFY(m_window->savingThread()->isFinished());
    QCoreApplication::sendPostedEvents();
    QCOMPARE(MessageBox::shownTexts(),
        (QStringList {
            StopQuestion, abortBox("2 messages in 1 mailbox", m_dir->filePath(QStringLiteral("Out.rge"))) }));
    QCOMPARE(sheet.value(), 2);
    const QByteArray text = archiveText(m_dir->filePath(QStringLiteral("Out.rge")));
    QVERIFY(text.contains("Message 1") && text.contains("Message 2") && !text.contains("Message 3"));
}

// Convert at once after an abort, while the worker still holds its last
// message: the new run must really start, not leave an idle sheet behind.
void TestConversionWindow::convertRightAfterAbort()
{
    const QString folder = mailFolder(QStringLiteral("Store"), 3);
    QFile::remove(folder + QStringLiteral("/INBOX.mbox/Messages/2.emlx"));
    BlockingMessage held(folder + QStringLiteral("/INBOX.mbox/Messages/2.emlx"), sampleMessage("Message 2"));
    chooseFolder(folder);
    SheetWatch first = convert(m_dir->filePath(QStringLiteral("First")));
    QTRY_VERIFY_WITH_TIMEOUT(held.readerWaiting(), 30000);
    MessageBox::setNextAnswer(QMessageBox::Yes);
    MessageBox::setNextAnswer(QMessageBox::Ok);
    first->stopButton->click();
    QVERIFY(!first.visible());

    held.releaseAfter(300);
    MessageBox::setNextAnswer(QMessageBox::No);
    SheetWatch second = convert(m_dir->filePath(QStringLiteral("Second")));
    QVERIFY(second && second.sheet() != first.sheet());
    QCOMPARE(ArchivePath, m_dir->filePath(QStringLiteral("Second")));
    QCOMPARE(second.value(), 0);
    waitForEnd(second);

    // Both runs read the held message (the second one may find it free already).
    QVERIFY(held.served() >= 1);
    QVERIFY(archiveText(m_dir->filePath(QStringLiteral("First.rge"))).contains("Body of Message 2"));
    QVERIFY(archiveText(m_dir->filePath(QStringLiteral("Second.rge"))).contains("Body of Message 2"));
    QCOMPARE(first.value(), 2);
    QCOMPARE(second.value(), 3);
    QCOMPARE(MessageBox::shownTexts(),
        (QStringList { StopQuestion,
            abortBox("2 messages in 1 mailbox", m_dir->filePath(QStringLiteral("First.rge"))),
            successBox("3 messages in 1 mailbox", m_dir->filePath(QStringLiteral("Second.rge"))) }));
    QVERIFY(!archiveText(m_dir->filePath(QStringLiteral("First.rge"))).contains("Message 3"));
    QVERIFY(archiveText(m_dir->filePath(QStringLiteral("Second.rge"))).contains("Message 3"));
}

// Quitting after an abort waits until the worker has finished the message in
// hand, so no record is cut off.
void TestConversionWindow::closeWaitsForAbortedWorker()
{
    const QString folder = mailFolder(QStringLiteral("Store"), 3);
    QFile::remove(folder + QStringLiteral("/INBOX.mbox/Messages/2.emlx"));
    BlockingMessage held(folder + QStringLiteral("/INBOX.mbox/Messages/2.emlx"), sampleMessage("Message 2"));
    chooseFolder(folder);
    SheetWatch sheet = convert(m_dir->filePath(QStringLiteral("Out")));
    QTRY_VERIFY_WITH_TIMEOUT(held.readerWaiting(), 30000);
    MessageBox::setNextAnswer(QMessageBox::Yes);
    sheet->stopButton->click();

    // The close question first; the abort box once the worker is done.
    held.releaseAfter(300);
    MessageBox::setNextAnswer(QMessageBox::Yes);
    MessageBox::setNextAnswer(QMessageBox::Ok);
    QVERIFY(m_window->close());
    QVERIFY(m_window->savingThread()->isFinished());
    const QByteArray text = archiveText(m_dir->filePath(QStringLiteral("Out.rge")));
    QVERIFY(text.contains("Body of Message 2") && !text.contains("Message 3"));
}

void TestConversionWindow::takenArchiveNameIsRefused_data()
{
    QTest::addColumn<QString>("archive"); // relative to the test folder
    QTest::addColumn<QString>("says");
    QTest::newRow("a folder of the user's") << "Thesis"
                                            << "Thesis.rge\" already exists and is not a Mailferry archive";
    QTest::newRow("the folder holding the mail folder") << "Store.rge"
                                                        << "would replace the mail folder";
}

// The save dialog's question about an existing name is the conversion's own
// check: no sheet opens, and nothing of the user's is touched.
void TestConversionWindow::takenArchiveNameIsRefused()
{
    QFETCH(QString, archive);
    QFETCH(QString, says);
    const QString folder = mailFolder(QStringLiteral("Store.rge"), 1);
    QDir().mkpath(m_dir->filePath(QStringLiteral("Thesis.rge")));
    QFile work(m_dir->filePath(QStringLiteral("Thesis.rge/chapter1.txt")));
    QVERIFY(work.open(QIODevice::WriteOnly) && work.write("years of work") == 13);
    work.close();
    chooseFolder(folder);
    MessageBox::setNextAnswer(QMessageBox::Ok);
    QVERIFY(!convert(m_dir->filePath(archive)));
    const QStringList shown = MessageBox::shownTexts();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].contains(says), qPrintable(shown[0]));
    QVERIFY(!m_window->savingThread()->isRunning());
    QVERIFY(work.open(QIODevice::ReadOnly));
    QCOMPARE(work.readAll(), QByteArray("years of work"));
    QVERIFY(QFileInfo::exists(folder + QStringLiteral("/INBOX.mbox/Messages/1.emlx")));
}

// The run ends while the Stop question is open: the question closes as "No"
// before the success box appears, and nothing is aborted.
void TestConversionWindow::stopQuestionFollowsTheRun()
{
    const QString folder = mailFolder(QStringLiteral("Store"), 3);
    QFile::remove(folder + QStringLiteral("/INBOX.mbox/Messages/2.emlx"));
    BlockingMessage held(folder + QStringLiteral("/INBOX.mbox/Messages/2.emlx"), sampleMessage("Message 2"));
    chooseFolder(folder);
    SheetWatch sheet = convert(m_dir->filePath(QStringLiteral("Out")));
    QTRY_VERIFY_WITH_TIMEOUT(held.readerWaiting(), 30000);

    // A real question this time; the guard would answer it, so it rests.
    m_guard.reset();
    bool questionShown = false;
    QTimer::singleShot(0, this, [&] {
        questionShown = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()) != nullptr;
        MessageBox::setNextAnswer(QMessageBox::No); // for the success box
        held.release();
    });
    QTimer safety;
    connect(&safety, &QTimer::timeout, this, [] {
        if (auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget()))
            box->done(QMessageBox::Yes);
    });
    safety.start(15000);
    sheet->stopButton->click(); // returns once the question has closed
    m_guard = std::make_unique<DialogGuard>();
    QVERIFY(questionShown);

    QTRY_VERIFY(m_window->savingThread()->isFinished());
    QCoreApplication::sendPostedEvents();
    QVERIFY(!AbortRequested && !StopRequested);
    QCOMPARE(MessageBox::shownTexts(),
        (QStringList { StopQuestion,
            successBox("3 messages in 1 mailbox", m_dir->filePath(QStringLiteral("Out.rge"))) }));
    QVERIFY(archiveText(m_dir->filePath(QStringLiteral("Out.rge"))).contains("Message 3"));
    // The sheet, and the question it asked, went once the question had returned.
    QTRY_VERIFY(!sheet);
}

// The sheet has a title bar here, so it says what it is; the line under the
// bar counts messages while the worker is held; Stop takes the keyboard.
void TestConversionWindow::sheetOnThisDesktop()
{
    const QString folder = mailFolder(QStringLiteral("Store"), 4);
    QFile::remove(folder + QStringLiteral("/INBOX.mbox/Messages/3.emlx"));
    BlockingMessage held(folder + QStringLiteral("/INBOX.mbox/Messages/3.emlx"), sampleMessage("Message 3"));
    chooseFolder(folder);
    SheetWatch sheet = convert(m_dir->filePath(QStringLiteral("Out")));
    QCOMPARE(sheet->windowTitle(), QStringLiteral("Converting"));
    QCOMPARE(sheet->stopButton->focusPolicy(), Qt::StrongFocus);
    QTRY_VERIFY_WITH_TIMEOUT(held.readerWaiting(), 30000);
    // The time left may follow, once the rate is known.
    QTRY_VERIFY2(sheet.count().startsWith(QStringLiteral("2 of 4 messages")), qPrintable(sheet.count()));
    QCOMPARE(sheet.value(), 2);

    MessageBox::setNextAnswer(QMessageBox::No);
    held.release();
    waitForEnd(sheet);
    QCOMPARE(sheet.count(), QStringLiteral("4 of 4 messages"));
}

void TestConversionWindow::closeDuringRunShowsTheBox_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("close button") << QStringLiteral("button");
    QTest::newRow("Ctrl+Q in the window") << QStringLiteral("window key");
    QTest::newRow("Ctrl+Q in the sheet") << QStringLiteral("sheet key");
}

// However the user asks to close during a run, the box says why not; the
// window, the sheet and the run stay.
void TestConversionWindow::closeDuringRunShowsTheBox()
{
    QFETCH(QString, how);
    const QString folder = mailFolder(QStringLiteral("Store"), 3);
    QFile::remove(folder + QStringLiteral("/INBOX.mbox/Messages/2.emlx"));
    BlockingMessage held(folder + QStringLiteral("/INBOX.mbox/Messages/2.emlx"), sampleMessage("Message 2"));
    chooseFolder(folder);
    SheetWatch sheet = convert(m_dir->filePath(QStringLiteral("Out")));
    QTRY_VERIFY_WITH_TIMEOUT(held.readerWaiting(), 30000);

    MessageBox::setNextAnswer(QMessageBox::Ok);
    if (how == QLatin1String("button")) {
        WindowTest::closeFromWindowManager(m_window.get());
    } else {
        QWidget *target
            = how == QLatin1String("sheet key") ? static_cast<QWidget *>(sheet.sheet()) : m_window.get();
        target->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(target));
        QTest::keyClick(target, Qt::Key_Q, Qt::ControlModifier);
    }
    QCOMPARE(MessageBox::shownTexts(),
        QStringList {
            QStringLiteral("Mailferry\nApplication Running !!\nPlease halt the current process to Exit.") });
    QVERIFY(m_window->isVisible() && sheet.visible());
    QVERIFY(ConversionRunning);

    MessageBox::setNextAnswer(QMessageBox::No);
    held.release();
    waitForEnd(sheet);
}

// The mail folder and the folder of the output are proposed in the next
// session, while they are still there.
void TestConversionWindow::foldersKeptForTheNextSession()
{
    const QString store = mailFolder(QStringLiteral("Store"), 1);
    const QString saved = m_dir->filePath(QStringLiteral("Saved Here"));
    QVERIFY(QDir().mkpath(saved));
    chooseFolder(store);
    MessageBox::setNextAnswer(QMessageBox::No);
    waitForEnd(convert(saved + QStringLiteral("/Out")));

    m_window = std::make_unique<QParseDatabase>();
    QCOMPARE(m_window->textEdit_FileSelected->text(), store);
    FileDialog::setNextFileName(QString());
    m_window->StartButton->click();
    QCOMPARE(FileDialog::lastStartPath(), saved + QStringLiteral("/Main Identity"));

    QVERIFY(QDir(saved).removeRecursively());
    m_window = std::make_unique<QParseDatabase>();
    FileDialog::setNextFileName(QString());
    m_window->StartButton->click();
    const QString desktop = QStandardPaths::writableLocation(QStandardPaths::DesktopLocation);
    QCOMPARE(QFileInfo(FileDialog::lastStartPath()).path(),
        QFileInfo(desktop).isDir() ? desktop : QDir::homePath());
}

void TestConversionWindow::convertsIntoTheChosenFolder_data()
{
    QTest::addColumn<QString>("entry");
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("converting");
    QTest::addColumn<QString>("success");
    QTest::addColumn<QString>("folder"); // how the box names the output
    QTest::newRow("mbox") << "&mbox folder" << int(OutputFormat::Mbox) << "Converting into mbox\u2026"
                          << "Conversion of selected Apple mail to mbox files completed successfully."
                          << "mbox folder";
    QTest::newRow("Maildir") << "Mail&dir folder" << int(OutputFormat::Maildir)
                             << "Converting into Maildir\u2026"
                             << "Conversion of selected Apple mail to Maildir folders completed successfully."
                             << "Maildir folder";
}

// A whole run into a folder format: the sheet and the end box say which, the
// box has OK only and offers no Outlook 2011 steps, and it names the output
// the run reports and counts its messages.
void TestConversionWindow::convertsIntoTheChosenFolder()
{
    QFETCH(QString, entry);
    QFETCH(int, format);
    QFETCH(QString, converting);
    QFETCH(QString, success);
    QFETCH(QString, folder);

    const QString store = mailFolder(QStringLiteral("Store"), 2);
    writeEmlx(store + QStringLiteral("/Work.mbox/Messages/7.emlx"), sampleMessage("Message 7"));
    chooseFolder(store);
    WindowTest::chooseSaveAs(m_window->menuBar(), entry);
    MessageBox::setNextAnswer(QMessageBox::Ok);
    // "Show in Files" hands the output to the file manager; the box stays.
    QStringList shownInFiles;
    SetShowInFilesForTests([&shownInFiles](const QString &path) { shownInFiles.append(path); });
    MessageBox::pressNextAction(QStringLiteral("Show in Files"));
    SheetWatch sheet = convert(m_dir->filePath(QStringLiteral("Out")));
    QVERIFY(sheet);
    QCOMPARE(ConversionFormat, OutputFormat(format));
    waitForEnd(sheet);
    SetShowInFilesForTests({});

    QCOMPARE(sheet.status(), converting);
    QCOMPARE(sheet.value(), 3);
    const QString output = m_window->savingThread()->LastReport().outputPath;
    QVERIFY2(output.startsWith(m_dir->filePath(QStringLiteral("Out"))), qPrintable(output));
    QCOMPARE(MessageBox::shownTexts(),
        QStringList { QLatin1Char('\n') + success + QStringLiteral("\nWritten: 3 messages in 2 mailboxes\n")
            + folder + QStringLiteral(": ") + output });
    QCOMPARE(MessageBox::lastButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QCOMPARE(MessageBox::lastActions(), (QStringList { "Show in Files", "Save Report\u2026" }));
    QCOMPARE(shownInFiles, QStringList { output });
    QVERIFY(WindowTest::openedUrls().isEmpty());
    // The sheet of the run is gone with it: no hidden window is left behind.
    QTRY_VERIFY(m_window->findChildren<QProgressInfo *>().isEmpty());
}

// The menu stays usable while a run goes on: a new choice is for the next
// Convert, and the run and its end box keep the format it was started with.
void TestConversionWindow::runKeepsItsFormat()
{
    const QString store = mailFolder(QStringLiteral("Store"), 3);
    QFile::remove(store + QStringLiteral("/INBOX.mbox/Messages/2.emlx"));
    BlockingMessage held(store + QStringLiteral("/INBOX.mbox/Messages/2.emlx"), sampleMessage("Message 2"));
    chooseFolder(store);
    WindowTest::chooseSaveAs(m_window->menuBar(), QStringLiteral("&mbox folder"));
    SheetWatch sheet = convert(m_dir->filePath(QStringLiteral("Out")));
    QTRY_VERIFY_WITH_TIMEOUT(held.readerWaiting(), 30000);
    WindowTest::chooseSaveAs(m_window->menuBar(), QStringLiteral("Mail&dir folder"));
    QTRY_COMPARE(sheet.status(), QStringLiteral("Converting into mbox\u2026"));

    MessageBox::setNextAnswer(QMessageBox::Yes);
    MessageBox::setNextAnswer(QMessageBox::Ok);
    sheet->stopButton->click();
    held.release();
    QTRY_VERIFY(m_window->savingThread()->isFinished());
    QCoreApplication::sendPostedEvents();
    const QString output = m_window->savingThread()->LastReport().outputPath;
    QCOMPARE(MessageBox::shownTexts(),
        (QStringList { StopQuestion,
            AbortText + QStringLiteral("\nKept: 2 messages in 1 mailbox\nmbox folder: ") + output }));

    FileDialog::setNextFileName(QString());
    m_window->StartButton->click();
    QVERIFY(FileDialog::lastStartPath().endsWith(QStringLiteral("/Apple Mail Maildir")));
    QCOMPARE(ConversionFormat, OutputFormat::Maildir);
}

void TestConversionWindow::replaceQuestion_data()
{
    QTest::addColumn<bool>("replace");
    QTest::newRow("Yes replaces") << true;
    QTest::newRow("No keeps it and returns to the dialog") << false;
}

// Convert into the name of an earlier archive asks first, naming it, with No
// as the default; No goes back to the save dialog at that name.
void TestConversionWindow::replaceQuestion()
{
    QFETCH(bool, replace);
    const QString earlier = m_dir->filePath(QStringLiteral("Main Identity.rge"));
    QDir().mkpath(earlier + QStringLiteral("/Contents"));
    QFile pkgInfo(earlier + QStringLiteral("/Contents/PkgInfo"));
    QVERIFY(pkgInfo.open(QIODevice::WriteOnly) && pkgInfo.write("rge OPIM") == 8);
    pkgInfo.close();
    chooseFolder(mailFolder(QStringLiteral("Store"), 1));

    const QString chosen = m_dir->filePath(QStringLiteral("Main Identity"));
    const QString other = m_dir->filePath(QStringLiteral("Other"));
    FileDialog::setNextFileNames({ chosen, other });
    MessageBox::setNextAnswer(replace ? QMessageBox::Yes : QMessageBox::No);
    MessageBox::setNextAnswer(QMessageBox::No); // no import steps
    m_window->StartButton->click();
    QCOMPARE(MessageBox::lastDefaultButton(), QMessageBox::No); // of the question
    SheetWatch sheet = m_window->progressInfo();
    QVERIFY(sheet);
    waitForEnd(sheet);

    const QString question = QStringLiteral("\n\u201cMain Identity.rge\u201d already exists. Replace it?");
    const QString written = replace ? earlier : other + QStringLiteral(".rge");
    QCOMPARE(
        MessageBox::shownTexts(), (QStringList { question, successBox("1 message in 1 mailbox", written) }));
    QCOMPARE(ArchivePath, replace ? chosen : other);
    QVERIFY(archiveText(written).contains("Subject: Message 1"));
    // After No the dialog opened again at the chosen name; the earlier archive is as it was.
    if (replace)
        QVERIFY(FileDialog::lastStartPath() != chosen);
    else
        QCOMPARE(FileDialog::lastStartPath(), chosen);
    QCOMPARE(QDir(earlier).entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        replace ? QStringList({ "Archive.xml", "Contents", "Mail" }) : QStringList({ "Contents" }));
}

// Stop over an earlier output: the earlier one stays in place, the partial
// one goes beside it, and the box names both.
void TestConversionWindow::stopKeepsEarlierOutput_data()
{
    QTest::addColumn<QString>("entry"); // the Save As entry; none for the archive
    QTest::addColumn<QString>("output");
    QTest::addColumn<QString>("marker"); // what makes it an earlier Mailferry output: "file|content"
    QTest::addColumn<QString>("folder"); // how the box names the output
    QTest::newRow("rge") << QString() << "Out.rge"
                         << "Contents/PkgInfo|rge OPIM"
                         << "RGE file";
    QTest::newRow("mbox") << "&mbox folder"
                          << "Out"
                          << ".mailferry-output|mbox\n"
                          << "mbox folder";
    QTest::newRow("Maildir") << "Mail&dir folder"
                             << "Out"
                             << ".mailferry-output|maildir\n"
                             << "Maildir folder";
}

void TestConversionWindow::stopKeepsEarlierOutput()
{
    QFETCH(QString, entry);
    QFETCH(QString, output);
    QFETCH(QString, marker);
    QFETCH(QString, folder);
    const QString earlier = m_dir->filePath(output);
    QVERIFY(QDir().mkpath(earlier + QStringLiteral("/Contents")));
    for (const QString &file : { marker, QStringLiteral("Earlier|kept\n") }) {
        QFile written(earlier + QLatin1Char('/') + file.section(QLatin1Char('|'), 0, 0));
        QVERIFY(written.open(QIODevice::WriteOnly));
        written.write(file.section(QLatin1Char('|'), 1).toUtf8());
    }
    const QString store = mailFolder(QStringLiteral("Store"), 3);
    QFile::remove(store + QStringLiteral("/INBOX.mbox/Messages/2.emlx"));
    BlockingMessage held(store + QStringLiteral("/INBOX.mbox/Messages/2.emlx"), sampleMessage("Message 2"));
    chooseFolder(store);
    if (!entry.isEmpty())
        WindowTest::chooseSaveAs(m_window->menuBar(), entry);
    MessageBox::setNextAnswer(QMessageBox::Yes); // replace it
    SheetWatch sheet = convert(m_dir->filePath(QStringLiteral("Out")));
    QTRY_VERIFY_WITH_TIMEOUT(held.readerWaiting(), 30000);
    MessageBox::setNextAnswer(QMessageBox::Yes);
    MessageBox::setNextAnswer(QMessageBox::Ok);
    sheet->stopButton->click();
    held.release();
    QTRY_VERIFY(m_window->savingThread()->isFinished());
    QCoreApplication::sendPostedEvents();

    const QString partial = m_window->savingThread()->LastReport().outputPath;
    QVERIFY2(partial.startsWith(m_dir->filePath(QStringLiteral("Out (stopped "))), qPrintable(partial));
    QCOMPARE(MessageBox::shownTexts(),
        (QStringList { QStringLiteral("\n\u201c") + QFileInfo(earlier).fileName()
                + QStringLiteral("\u201d already exists. Replace it?"),
            StopQuestion,
            AbortText + QStringLiteral("\nKept: 2 messages in 1 mailbox\n") + folder + QStringLiteral(": ")
                + partial + QStringLiteral("\nThe earlier output stays as it was: ") + earlier }));
    QVERIFY(QFileInfo::exists(earlier + QStringLiteral("/Earlier")));
    QVERIFY(!QFileInfo::exists(partial + QStringLiteral("/Earlier")));
}

QTEST_MAIN(TestConversionWindow)
#include "tst_conversionwindow.moc"
