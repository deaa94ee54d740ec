// The real "Save Converted Email" dialog: an earlier output of the chosen
// folder format whose name is accepted there is the answer, and the run
// replaces it; any other folder opens, as in every save dialog.
#include "FileDialog.h"
#include "MessageBox.h"
#include "OutputFormatChoice.h"
#include "ParseDatabase.h"
#include "ProgressInfo.h"
#include "ResourcePaths.h"
#include "SaveDialogDriver.h"
#include "SheetWatch.h"
#include "WindowTestSupport.h"
#include "run/JobState.h"
#include "run/MessageSavingThread.h"

#include <QMenu>
#include <QMenuBar>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Puts a folder of a known kind into a temporary directory, types its name in the window's real
// save dialog and checks whether the dialog takes it as the answer or just opens it. Before each
// row init builds a new directory, mail store and window, and cleanup removes them. The test must
// choose the format and queue the message box answers before it clicks Start, because the dialog
// and boxes come up from that click on. When the name is accepted, it waits for the run to end and
// then looks at the files on disk.
QByteArray fileText(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Creates the parent folders first, then writes the file anew. A failure ends the program through
// qFatal, because QVERIFY in a helper would only return from the helper and let the test go on
// with a missing file.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// A folder with a mailbox file in it; "mbox" and "maildir" make it an earlier
// Mailferry output of that format, "rge" an earlier archive, "plain" neither.
void makeEarlierFolder(const QString &path, const QByteArray &kind)
{
    // Written for each kind of folder, so that its presence afterwards tells whether the folder
    // was left alone or replaced.
    writeFile(path + QStringLiteral("/Mailboxes/Old.mbox"), "From - old\n\nkept until replaced\n\n");
    // The marker holds the kind and a newline, for example "mbox\n". The same bytes are expected
    // in the output that replaces this one.
    if (kind == "mbox" || kind == "maildir")
        writeFile(path + QStringLiteral("/.mailferry-output"), kind + '\n');
    else if (kind == "rge")
        writeFile(path + QStringLiteral("/Contents/PkgInfo"), "rge OPIM");
}

} // namespace

// Holds the directory and window of the current row. Both are made anew each time, so no row sees
// what another left on disk.
class TestSaveDialog : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void nameOfAFolder_data();
    void nameOfAFolder();

private:
    // Declared before the window so that it is destroyed after it, in case cleanup has not already
    // released both.
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QParseDatabase> m_window;
};

void TestSaveDialog::initTestCase()
{
    // Sends QStandardPaths to its test locations before a window exists, which keeps the user's
    // own files out of these tests.
    QStandardPaths::setTestModeEnabled(true);
    WindowTest::installBrowserFakes();
}

// Runs before each row of the table, not just once per slot.
void TestSaveDialog::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // A global that outlives the row, so it has to be pointed into the new directory each time;
    // the previous one has been deleted.
    ResourcesPath = m_dir->filePath(QStringLiteral("Mailferry.app/Contents/Resources"));
    // Preferences and recorded boxes would otherwise carry over from the row before. The later
    // check for exactly two boxes depends on the cleared history.
    WindowPreferences()->clear();
    MessageBox::clearHistory();
    m_window = std::make_unique<QParseDatabase>();
    m_window->show();

    // A store with a single message in INBOX, enough for a run to complete and to leave one
    // mailbox to look for in the output.
    const QString store = m_dir->filePath(QStringLiteral("Store/Mail"));
    WindowTest::writeEmlx(
        store + QStringLiteral("/INBOX.mbox/Messages/1.emlx"), WindowTest::sampleMessage("Message 1"));
    // Must be set before the click, which is what asks for the folder.
    FileDialog::setNextFileName(store);
    m_window->browseEntourageButton->click();
    WindowTest::cancelMailboxChooser(m_window.get());
}

void TestSaveDialog::cleanup()
{
    // The window goes first, as deleting the directory removes the files it was working with.
    m_window.reset();
    m_dir.reset();
}

// A name is the answer only in the two rows where the folder's marker matches the chosen folder
// format. In the others the dialog must open the folder.
void TestSaveDialog::nameOfAFolder_data()
{
    QTest::addColumn<QString>("entry"); // under Save As
    QTest::addColumn<int>("format");
    QTest::addColumn<QByteArray>("earlier"); // what the folder is, see makeEarlierFolder
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("answered");

    // The labels include the ampersand of the menu shortcut, as they are handed to chooseSaveAs to
    // pick the entry.
    const QString rge = QStringLiteral("&RGE archive for Outlook 2011");
    const QString mbox = QStringLiteral("&mbox folder");
    const QString maildir = QStringLiteral("Mail&dir folder");
    const int Rge = int(OutputFormat::Rge), Mbox = int(OutputFormat::Mbox),
              Maildir = int(OutputFormat::Maildir);
    QTest::newRow("mbox output, mbox chosen") << mbox << Mbox << QByteArray("mbox") << "Earlier" << true;
    QTest::newRow("Maildir output, Maildir chosen")
        << maildir << Maildir << QByteArray("maildir") << "Earlier" << true;
    QTest::newRow("Maildir output, mbox chosen")
        << mbox << Mbox << QByteArray("maildir") << "Earlier" << false;
    QTest::newRow("mbox output, Maildir chosen")
        << maildir << Maildir << QByteArray("mbox") << "Earlier" << false;
    QTest::newRow("plain folder, mbox chosen") << mbox << Mbox << QByteArray("plain") << "Earlier" << false;
    QTest::newRow("mbox output, RGE chosen") << rge << Rge << QByteArray("mbox") << "Earlier" << false;
    // Here the kind does match the choice, yet the folder is still opened: naming an earlier
    // output counts as the answer for the mbox and Maildir formats, not for an RGE folder.
    QTest::newRow("archive, RGE chosen") << rge << Rge << QByteArray("rge") << "Earlier.rge" << false;
}

// The user browses to a folder in "Save Converted Email", types the name of
// a folder there and presses Enter.
void TestSaveDialog::nameOfAFolder()
{
    QFETCH(QString, entry);
    QFETCH(int, format);
    QFETCH(QByteArray, earlier);
    QFETCH(QString, name);
    QFETCH(bool, answered);

    // The folder has to be on disk before the dialog opens, since the outcome depends on what the
    // dialog finds there.
    const QString folder = m_dir->filePath(name);
    makeEarlierFolder(folder, earlier);
    WindowTest::chooseSaveAs(m_window->menuBar(), entry);
    // The answers are used in this order: first the question whether to replace the folder, then
    // the box at the end of the run. Rows that merely open the folder queue none, as no box is
    // expected.
    if (answered) {
        MessageBox::setNextAnswer(QMessageBox::Yes); // replace it
        MessageBox::setNextAnswer(QMessageBox::Ok);
    }
    // Made before the click because the dialog is worked while click() is still running. What it
    // saw is read afterwards through visit().
    SaveDialogDriver driver(m_dir->path(), name);
    m_window->StartButton->click();
    const SaveDialogDriver::Visit visit = driver.visit();

    // The dialog is the one the window always showed.
    QVERIFY(visit.shown);
    QCOMPARE(visit.title, QStringLiteral("Save Converted Email"));
    QCOMPARE(visit.openedIn, QFileInfo(FileDialog::lastStartPath()).path());
    // The proposed name and the filter depend on the format, so they show that the menu choice
    // reached the dialog. The filters are joined with ";;", the separator QFileDialog uses.
    QCOMPARE(visit.openedName, ProposedOutputName(OutputFormat(format)));
    QCOMPARE(visit.filters.join(QLatin1String(";;")), SaveDialogFilter(OutputFormat(format)));

    if (!answered) {
        // Opened like any folder; nothing starts, nothing changes.
        QCOMPARE(visit.acceptLabel, QStringLiteral("&Open"));
        QVERIFY(visit.stayedOpen);
        QCOMPARE(visit.directoryAfter, folder);
        // No progress sheet means that no run was started by opening the folder.
        QVERIFY(!m_window->progressInfo());
        QVERIFY2(driver.strays().isEmpty(), qPrintable(driver.strays().join(QLatin1Char('|'))));
        QVERIFY(QFile::exists(folder + QStringLiteral("/Mailboxes/Old.mbox")));
        return;
    }

    QCOMPARE(visit.acceptLabel, QStringLiteral("&Save"));
    QVERIFY(!visit.stayedOpen);
    SheetWatch sheet = m_window->progressInfo();
    QVERIFY(sheet);
    // The run goes on after the click has returned, so the test waits up to 20 seconds for the
    // sheet to go and then separately for the thread to finish.
    QTRY_VERIFY_WITH_TIMEOUT(!sheet.visible(), 20000);
    QTRY_VERIFY(m_window->savingThread()->isFinished());
    // Delivers events still queued when the thread ended, before the boxes and files are checked.
    QCoreApplication::sendPostedEvents();
    QVERIFY2(driver.strays().isEmpty(), qPrintable(driver.strays().join(QLatin1Char('|'))));

    // The earlier output is replaced by the new one, under its own name.
    QCOMPARE(ArchivePath, folder);
    // Both the global path and the thread's report must name the typed folder itself, with no
    // suffix added and no second folder beside it.
    QCOMPARE(m_window->savingThread()->LastReport().outputPath, folder);
    // One box for each queued answer: the replace question first, the closing notice last.
    QCOMPARE(MessageBox::shownTexts().size(), 2);
    QCOMPARE(MessageBox::shownTexts().first(),
        QStringLiteral("\n\u201cEarlier\u201d already exists. Replace it?"));
    QVERIFY2(MessageBox::shownTexts().last().contains(QStringLiteral("completed successfully")),
        qPrintable(MessageBox::shownTexts().last()));
    QVERIFY(!QFile::exists(folder + QStringLiteral("/Mailboxes/Old.mbox")));
    // In both answered rows the earlier kind equals the chosen format, so the same value serves as
    // the expected marker of the new output.
    QCOMPARE(fileText(folder + QStringLiteral("/.mailferry-output")), earlier + '\n');
    const QString inbox = folder + QStringLiteral("/INBOX");
    // The layouts differ: mbox gives one file, INBOX.mbox, while Maildir gives a folder INBOX with
    // a cur folder inside.
    QVERIFY(format == int(OutputFormat::Mbox) ? QFileInfo(inbox + QStringLiteral(".mbox")).isFile()
                                              : QFileInfo(inbox + QStringLiteral("/cur")).isDir());
}

QTEST_MAIN(TestSaveDialog)
#include "tst_savedialog.moc"
