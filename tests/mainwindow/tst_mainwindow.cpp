// The main window without a conversion: form, menus, the folder choice, the
// folder prompt, cancelled dialogs and the close prompts.
#include "DefaultBrowser.h"
#include "FileDialog.h"
#include "MessageBox.h"
#include "OutputFormatChoice.h"
#include "ParseDatabase.h"
#include "Platform.h"
#include "ProgressInfo.h"
#include "ResourcePaths.h"
#include "WindowTestSupport.h"
#include "run/JobState.h"
#include "run/MessageSavingThread.h"

#include <QAction>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

// Drives the real main window with its dialogs answered in advance: a test queues the next file
// name or message box answer, clicks or triggers something, then reads the last caption, the shown
// texts and the globals the window writes. QtTest calls init and cleanup around each test and data
// row, so each one gets a fresh window. The private slots are what QtTest runs; the plain private
// methods are helpers it leaves alone.
class TestMainWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void formBelowMenuBar();
    void menus();
    void cancelledFolderDialogFallsBackToDefault();
    void folderPrompt_data();
    void folderPrompt();
    void missingFolderIsRefused_data();
    void missingFolderIsRefused();
    void cancelledSaveDialogStartsNothing();
    void closeWhenIdle_data();
    void closeWhenIdle();
    void closeRefusedWhileRunning();
    void menuEntriesReachTheirActions();
    void tabReachesEveryControl();
    void quitKeyMeetsCloseRules_data();
    void quitKeyMeetsCloseRules();
    void saveDialogOpensOnDesktop_data();
    void saveDialogOpensOnDesktop();
    void saveAsChoice();
    void saveDialogFollowsTheChoice_data();
    void saveDialogFollowsTheChoice();
    void introductionNamesTheOutput_data();
    void introductionNamesTheOutput();
    void mailFolderKeptForTheNextSession();
    void sheetLinesNeverOverlap_data();
    void sheetLinesNeverOverlap();

private:
    QAction *menuEntry(const QString &text) const;
    QList<QAction *> saveAsEntries() const;
    void chooseFolder(const QString &folder);
    QString defaultMailFolder() const;

    // Declared before the window so that it also outlives it if the fixture itself is destroyed,
    // since members go in reverse order.
    std::unique_ptr<DialogGuard> m_guard;
    // Some tests replace this window halfway to stand for a new session, so pointers to its
    // actions and widgets must be fetched again afterwards.
    std::unique_ptr<QParseDatabase> m_window;
    // Shared by the whole run and not emptied between tests. Tests therefore work in subfolders of
    // their own, such as Cancel, Keys or Saving, and "Gone" must never be created here because one
    // row relies on it being missing.
    QTemporaryDir m_dir;
};

void TestMainWindow::initTestCase()
{
    // Has to come before the first window is built, so that standard locations already point at
    // Qt's test directories when something asks for them.
    QStandardPaths::setTestModeEnabled(true);
    WindowTest::installBrowserFakes();
    // A failure here stops the run before the first test, which would otherwise report misleading
    // folder errors.
    QVERIFY(m_dir.isValid());
}

void TestMainWindow::init()
{
    // Every test starts from the first session's preferences.
    WindowPreferences()->clear();
    // Convert writes this global and it outlives the window, so a test that picked mbox would
    // otherwise hand its format to the next one. The preferences are cleared before the window is
    // built because a new window takes its format and mail folder from them.
    ConversionFormat = OutputFormat::Rge;
    MessageBox::clearHistory();
    m_guard = std::make_unique<DialogGuard>();
    m_window = std::make_unique<QParseDatabase>();
    DefaultBrowserName.clear();
    m_window->show();
}

void TestMainWindow::cleanup()
{
    // The window goes first, while the guard still exists, so a dialog that appears during its
    // destruction is also covered by the check below. A test passes only if the guard had no
    // dialog to close.
    m_window.reset();
    QVERIFY2(m_guard->closedDialogs().isEmpty(), qPrintable(m_guard->closedDialogs().join(QLatin1Char('|'))));
    m_guard.reset();
}

void TestMainWindow::chooseFolder(const QString &folder)
{
    // The answer must be waiting before the click, because the click asks for the folder at once.
    // An empty string stands for a cancelled dialog.
    FileDialog::setNextFileName(folder);
    m_window->browseEntourageButton->click();
    WindowTest::cancelMailboxChooser(m_window.get());
}

QString TestMainWindow::defaultMailFolder() const
{
    // The console user's home as the account database has it, whatever HOME says.
    return HomeFolderOf(ConsoleUserName()) + QStringLiteral("/Library/Mail");
}

void TestMainWindow::formBelowMenuBar()
{
    QCOMPARE(m_window->windowTitle(), QStringLiteral("Mailferry"));
    // The menu bar's height depends on the style and font, so it is measured and the expected
    // positions are worked out from it.
    const int bar = m_window->menuBar()->height();
    QVERIFY(bar > 0);
    QCOMPARE(m_window->menuBar()->geometry(), QRect(0, 0, 576, bar));
    QCOMPARE(m_window->minimumSize(), QSize(576, 386 + bar));
    // Equal minimum and maximum sizes are what make the window impossible to resize.
    QCOMPARE(m_window->maximumSize(), m_window->minimumSize());

    // The rectangles are written as if the form began at the top of the window. They are moved
    // down by the bar's height when compared: with a bar of 22, the Browse button's 303 becomes
    // 325.
    const QList<QPair<QWidget *, QRect>> form {
        { m_window->labelImage, QRect(0, 0, 570, 340) },
        { m_window->labelText, QRect(5, 202, 560, 72) },
        { m_window->label, QRect(24, 279, 230, 22) },
        { m_window->textEdit_FileSelected, QRect(24, 306, 450, 24) },
        { m_window->browseEntourageButton, QRect(480, 303, 87, 32) },
        { m_window->StartButton, QRect(480, 340, 87, 32) },
        { m_window->label_2, QRect(24, 346, 230, 17) },
    };
    for (const auto &[widget, rect] : form)
        QCOMPARE(widget->geometry(), rect.translated(0, bar));

    QCOMPARE(m_window->labelText->text(),
        QStringLiteral(
            "    Convert your Apple Mail to RGE file using Mailferry . RGE\n"
            "    file can directly be imported to Outlook 2011. If your 'Mail' folder is saved at a location "
            "other\n"
            "    than the default location then click 'Browse' button to specify path.\n"
            "    This application converts all messages and attachments keeping folder organization "
            "intact."));
    QCOMPARE(m_window->labelText->font().pixelSize(), 12);
    // Read-only, and it looks so: no field colour behind the path.
    QLineEdit *field = m_window->textEdit_FileSelected;
    QVERIFY(field->isReadOnly());
    // Both groups are compared, as a field that blends in only while the window is active would
    // show its colour again when another window comes to the front.
    for (const QPalette::ColorGroup group : { QPalette::Active, QPalette::Inactive })
        QCOMPARE(field->palette().color(group, QPalette::Base),
            m_window->palette().color(group, QPalette::Window));
    QCOMPARE(m_window->textEdit_FileSelected->text(), defaultMailFolder());
    // The global the conversion works with has to agree with the path on display from the start,
    // before Browse has been used.
    QCOMPARE(MailFolderPath, defaultMailFolder());
    QVERIFY(m_window->StartButton->isEnabled());
}

void TestMainWindow::menus()
{
    struct Entry
    {
        // The text includes the mnemonic ampersand and the exact form of the dots: some entries
        // end in three full stops, others in the single ellipsis character.
        QString text;
        // The role decides where macOS puts an entry. TextHeuristicRole is Qt's default, so in
        // this table it marks entries that were given no role of their own.
        QAction::MenuRole role;
    };
    const QList<QPair<QString, QList<Entry>>> expected {
        { QStringLiteral("&Mailferry"),
            { { QStringLiteral("&About Mailferry"), QAction::AboutRole },
                { QStringLiteral("&License Agreement"), QAction::ApplicationSpecificRole },
                { QStringLiteral("Check for &Updates..."), QAction::ApplicationSpecificRole },
                { QString(), QAction::TextHeuristicRole }, // separator
                { QStringLiteral("&Save As"), QAction::TextHeuristicRole }, // a submenu
                { QStringLiteral("Choose &Mailboxes\u2026"), QAction::ApplicationSpecificRole },
                { QString(), QAction::TextHeuristicRole }, // separator
                { QStringLiteral("&Quit Mailferry"), QAction::QuitRole } } },
        { QStringLiteral("&Help"),
            { { QStringLiteral("&Help Topics..."), QAction::TextHeuristicRole },
                { QStringLiteral("&Email to Orvane Support"), QAction::TextHeuristicRole },
                { QStringLiteral("View &Support Section"), QAction::TextHeuristicRole },
                { QStringLiteral("&Generate Enquiry"), QAction::TextHeuristicRole },
                { QStringLiteral("View &Knowledge Base Articles"), QAction::TextHeuristicRole } } },
    };
    const QList<QAction *> menus = m_window->menuBar()->actions();
    // A failed QCOMPARE leaves the function, so the size checks here and below also keep the loops
    // from indexing past the end of the expected lists.
    QCOMPARE(menus.size(), expected.size());
    for (qsizetype m = 0; m < menus.size(); ++m) {
        QCOMPARE(menus[m]->text(), expected[m].first);
        const QList<QAction *> entries = menus[m]->menu()->actions();
        QCOMPARE(entries.size(), expected[m].second.size());
        for (qsizetype e = 0; e < entries.size(); ++e) {
            QCOMPARE(entries[e]->text(), expected[m].second[e].text);
            // A separator's empty text has been compared by now, which fixes its position; its
            // role and parent don't matter.
            if (entries[e]->isSeparator())
                continue;
            QCOMPARE(entries[e]->menuRole(), expected[m].second[e].role);
            // An entry that opens a submenu is exempt, since the action of a QMenu belongs to that
            // menu and not to the window.
            if (!entries[e]->menu())
                QCOMPARE(entries[e]->parent(), m_window.get());
        }
    }
}

void TestMainWindow::cancelledFolderDialogFallsBackToDefault()
{
    // This folder is never created. Browse takes the path as it is, and whether it exists is
    // checked only when Convert is clicked.
    const QString custom = m_dir.filePath(QStringLiteral("Elsewhere/Mail"));
    chooseFolder(custom);
    QCOMPARE(FileDialog::lastCaption(), QStringLiteral("Open Directory"));
    QCOMPARE(MailFolderPath, custom);
    QCOMPARE(m_window->textEdit_FileSelected->text(), custom);

    // The second, cancelled dialog must replace the custom path with the default one in both the
    // global and the field, instead of leaving the earlier choice standing.
    chooseFolder(QString());
    QCOMPARE(MailFolderPath, defaultMailFolder());
    QCOMPARE(m_window->textEdit_FileSelected->text(), defaultMailFolder());
    QVERIFY(m_window->StartButton->isEnabled());
}

void TestMainWindow::folderPrompt_data()
{
    // The prompt depends on how the path ends and not on whether it is the default folder:
    // "Volumes/Backup/Mail" passes in silence, while "Library/Mail/" with its slash and "mail" in
    // lower case both bring it up. An answer of 0 in the rows without a prompt is a filler that is
    // not used.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<bool>("prompted");
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("saveDialogAsked");

    QTest::newRow("Library/Mail") << "Users/anna/Library/Mail" << false << 0 << true;
    QTest::newRow("only the ending counts") << "Volumes/Backup/Mail" << false << 0 << true;
    QTest::newRow("trailing slash, No")
        << "Users/anna/Library/Mail/" << true << int(QMessageBox::No) << false;
    QTest::newRow("other folder, No") << "Users/anna/Documents" << true << int(QMessageBox::No) << false;
    QTest::newRow("other folder, box closed")
        << "Users/anna/Documents" << true << int(QMessageBox::NoButton) << false;
    QTest::newRow("case counts, Yes") << "Users/anna/mail" << true << int(QMessageBox::Yes) << true;
}

void TestMainWindow::folderPrompt()
{
    QFETCH(QString, folder);
    QFETCH(bool, prompted);
    QFETCH(int, answer);
    QFETCH(bool, saveDialogAsked);

    const QString path = m_dir.filePath(folder);
    // The folder has to exist, or Convert would refuse it with a different message box and the row
    // would not test the prompt.
    QVERIFY(QDir().mkpath(path));
    chooseFolder(path);
    // A marker that shows how far Convert got. A cancelled save dialog leaves the path empty,
    // while stopping at the prompt leaves the marker as it was.
    ArchivePath = QStringLiteral("untouched");
    // An answer is queued only for rows that expect the box, so a prompt in the other rows is not
    // quietly given a Yes or No.
    if (prompted)
        MessageBox::setNextAnswer(QMessageBox::StandardButton(answer));
    if (saveDialogAsked)
        FileDialog::setNextFileName(QString()); // cancel: these rows are about the prompt

    m_window->StartButton->click();

    const QString prompt
        = QStringLiteral("\nYou have changed the default path of mail folder.\nAre you sure to proceed?");
    QCOMPARE(MessageBox::shownTexts(), prompted ? QStringList { prompt } : QStringList());
    // Without a save dialog, the last caption is still the one chooseFolder caused, so "Open
    // Directory" here means that nothing was asked after Browse.
    QCOMPARE(FileDialog::lastCaption(),
        saveDialogAsked ? QStringLiteral("Save Converted Email") : QStringLiteral("Open Directory"));
    QCOMPARE(ArchivePath, saveDialogAsked ? QString() : QStringLiteral("untouched"));
    // No row gets as far as a conversion: each ends at the prompt or at the cancelled save dialog,
    // so there is no progress sheet and no running thread.
    QCOMPARE(m_window->progressInfo(), nullptr);
    QVERIFY(!m_window->savingThread()->isRunning());
}

void TestMainWindow::missingFolderIsRefused_data()
{
    // Both paths end in "/Mail", which keeps the changed-folder prompt out of the way and leaves
    // the refusal as the only box.
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("says");
    QTest::newRow("missing") << "Gone/Mail"
                             << "does not exist";
    QTest::newRow("a file") << "file/Mail"
                            << "is not a folder";
}

void TestMainWindow::missingFolderIsRefused()
{
    QFETCH(QString, folder);
    QFETCH(QString, says);
    QDir().mkpath(m_dir.filePath(QStringLiteral("file")));
    // An ordinary file named Mail, so that the path exists but can't be read as a folder. It is
    // made for both rows, though only the second one points at it.
    QFile file(m_dir.filePath(QStringLiteral("file/Mail")));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    const QString path = m_dir.filePath(folder);
    chooseFolder(path);
    MessageBox::setNextAnswer(QMessageBox::Ok);
    m_window->StartButton->click();

    const QStringList shown = MessageBox::shownTexts();
    // Exactly one box means that the refusal came without the changed-folder prompt. The check
    // must also stand before shown[0] is read.
    QCOMPARE(shown.size(), 1);
    QVERIFY2(shown[0].contains(path) && shown[0].contains(says), qPrintable(shown[0]));
    // The refusal comes before the save dialog, so the user isn't asked for a destination when
    // there is nothing to convert.
    QCOMPARE(FileDialog::lastCaption(), QStringLiteral("Open Directory"));
    QCOMPARE(m_window->progressInfo(), nullptr);
    QVERIFY(!m_window->savingThread()->isRunning());
}

void TestMainWindow::cancelledSaveDialogStartsNothing()
{
    const QString path = m_dir.filePath(QStringLiteral("Cancel/Mail"));
    QVERIFY(QDir().mkpath(path));
    chooseFolder(path);
    // The empty name is the cancel. The folder exists and ends in "/Mail", so this is the only
    // thing that can stop the conversion, and it has to do so without a message box.
    FileDialog::setNextFileName(QString());
    m_window->StartButton->click();
    QCOMPARE(FileDialog::lastCaption(), QStringLiteral("Save Converted Email"));
    QCOMPARE(m_window->progressInfo(), nullptr);
    QVERIFY(!m_window->savingThread()->isRunning());
    QVERIFY(MessageBox::shownTexts().isEmpty());
}

void TestMainWindow::closeWhenIdle_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("No") << int(QMessageBox::No) << false;
    // Closing the box without picking a button gives NoButton, which must count as No and keep the
    // window open.
    QTest::newRow("box closed") << int(QMessageBox::NoButton) << false;
}

void TestMainWindow::closeWhenIdle()
{
    QFETCH(int, answer);
    QFETCH(bool, closes);
    MessageBox::setNextAnswer(QMessageBox::StandardButton(answer));
    // The return value and the visibility are both checked: close() reports whether the close
    // event was accepted, and an accepted one hides the window.
    QCOMPARE(m_window->close(), closes);
    QCOMPARE(m_window->isVisible(), !closes);
    QCOMPARE(MessageBox::shownTexts(),
        QStringList { QStringLiteral("Mailferry\nDo you want to close Mailferry? ") });
}

// The flag alone decides; a real running conversion is in the conversion tests.
void TestMainWindow::closeRefusedWhileRunning()
{
    ConversionRunning = true;
    MessageBox::setNextAnswer(QMessageBox::Ok);
    const bool closed = m_window->close();
    // Put back before the checks, because a failed QVERIFY returns at once and would leave the
    // flag set for the tests that follow.
    ConversionRunning = false;
    QVERIFY(!closed);
    QVERIFY(m_window->isVisible());
    QCOMPARE(MessageBox::shownTexts(),
        QStringList {
            QStringLiteral("Mailferry\nApplication Running !!\nPlease halt the current process to Exit.") });
}

void TestMainWindow::sheetLinesNeverOverlap_data()
{
    QTest::addColumn<QString>("status");
    QTest::newRow("short") << QStringLiteral("Converting into RGE...");
    QTest::newRow("long account and folder")
        << QStringLiteral("Uploading to anna.maria.lindqvist@imap.mail.example.com on imap.mail.example.com, "
                          "in the folder \u201cArchive/From Mac/Everything before 2019\u201d\u2026");
}

// The status and the count keep to one line each, whatever their length:
// a long status is cut in the middle and said whole in its tool tip and to
// a screen reader. The sheet is a dialog that cannot be maximised.
void TestMainWindow::sheetLinesNeverOverlap()
{
    QFETCH(QString, status);
    // Lives on the stack with the window as parent. It is destroyed at the end of this function,
    // before cleanup deletes the window, so it is not deleted twice.
    QProgressInfo sheet(m_window.get());
    sheet.showStatus(status);
    sheet.showCount(QStringLiteral("238 of 3,000 messages \u00b7 about 2 min left"));
    sheet.show();
    // The geometry is only worth measuring once the sheet is on screen and its layout has been
    // applied.
    QVERIFY(QTest::qWaitForWindowExposed(&sheet));
    for (QLabel *line : { sheet.SearchLabel, sheet.FileFolderLabel }) {
        // With word wrap on, a long text could pass by growing downwards; with it off, the width
        // check below really means one line.
        QVERIFY(!line->wordWrap());
        QVERIFY(line->fontMetrics().horizontalAdvance(line->text()) <= line->contentsRect().width());
        QVERIFY(line->fontMetrics().height() <= line->height());
    }
    // bottom() is the last row inside the label, so the count may start on the very next row but
    // not on the same one.
    QVERIFY(sheet.SearchLabel->geometry().bottom() < sheet.FileFolderLabel->y());
    QCOMPARE(sheet.statusText(), status);
    QCOMPARE(sheet.SearchLabel->accessibleName(), status);
    const bool cut = sheet.SearchLabel->text() != status;
    // The 40 only separates the two data rows: the short status has 22 characters and must be
    // shown whole, the long one has well over 100 and must be cut. A new row needs a length that
    // clearly belongs to one side.
    QCOMPARE(cut, status.size() > 40);
    if (cut) {
        QVERIFY(sheet.SearchLabel->text().contains(QChar(0x2026)));
        // The cut is in the middle, so the start, which says what is going on, has to survive.
        QVERIFY(sheet.SearchLabel->text().startsWith(QStringLiteral("Uploading to")));
        QCOMPARE(sheet.SearchLabel->toolTip(), status);
    }
    QVERIFY(!(sheet.windowFlags() & Qt::WindowMaximizeButtonHint));
    QVERIFY(sheet.windowFlags() & Qt::WindowCloseButtonHint);
}

// Makes the QApplication that widgets need and runs the slots in the order the class declares
// them, so the helpers and tests defined below this line are included as well.
QTEST_MAIN(TestMainWindow)

QAction *TestMainWindow::menuEntry(const QString &text) const
{
    // Looks one level below the menu bar and compares the whole text, ampersand and dots included.
    // Entries inside a submenu are not found, and the result is null when nothing matches, so a
    // renamed entry must be renamed in the callers too.
    for (QAction *menu : m_window->menuBar()->actions()) {
        for (QAction *entry : menu->menu()->actions()) {
            if (entry->text() == text)
                return entry;
        }
    }
    return nullptr;
}

void TestMainWindow::menuEntriesReachTheirActions()
{
    // The resources path is a global, so it is kept and put back after the made-up bundle path has
    // served its purpose. The URLs are built from it when an entry is triggered, not when the
    // window is created.
    const QString resources = ResourcesPath;
    ResourcesPath = QStringLiteral("/opt/Mailferry.app/Contents/Resources");
    WindowTest::clearOpenedUrls();
    menuEntry(QStringLiteral("&Help Topics..."))->trigger();
    menuEntry(QStringLiteral("&License Agreement"))->trigger();
    // The recorded URLs are compared in order, so they must follow the two triggers above: help
    // first, then the licence.
    QCOMPARE(WindowTest::openedUrls(),
        QStringList({ "file:///opt/Mailferry.app/Contents/Resources/help/Apple_Mail_converter.htm",
            "file:///opt/Mailferry.app/Contents/Resources/Eula.pdf" }));
    ResourcesPath = resources;

    // No update check while a conversion runs.
    ConversionRunning = true;
    menuEntry(QStringLiteral("Check for &Updates..."))->trigger();
    ConversionRunning = false;
    QVERIFY(MessageBox::shownTexts().isEmpty());
}

// Tab walks the folder field and both buttons, round and back; focus shows.
void TestMainWindow::tabReachesEveryControl()
{
    m_window->activateWindow();
    // A widget only gets keyboard focus in an active window; without this wait focusWidget() could
    // still be null at the first key press.
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    m_window->textEdit_FileSelected->setFocus();
    // The expected stops after the field, which has the focus to begin with. The third Tab returns
    // to it, and that proves the chain is closed.
    const QList<QWidget *> order
        = { m_window->browseEntourageButton, m_window->StartButton, m_window->textEdit_FileSelected };
    for (QWidget *next : order) {
        // The key goes to whatever has the focus now, as it would from a real keyboard, so each
        // step starts where the one before ended.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), next);
    }
    // From the field, going back must wrap round to the Convert button, the last stop of the
    // forward walk.
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab);
    QCOMPARE(QApplication::focusWidget(), m_window->StartButton);

    // Space on the focused button clicks it: here the save dialog is asked for.
    const QString path = m_dir.filePath(QStringLiteral("Keys/Mail"));
    QVERIFY(QDir().mkpath(path));
    chooseFolder(path);
    // Choosing a folder clicks Browse and goes through a dialog, so the focus is set again and not
    // assumed to have stayed.
    m_window->StartButton->setFocus();
    FileDialog::setNextFileName(QString());
    QTest::keyClick(m_window->StartButton, Qt::Key_Space);
    QCOMPARE(FileDialog::lastCaption(), QStringLiteral("Save Converted Email"));
}

void TestMainWindow::quitKeyMeetsCloseRules_data()
{
    QTest::addColumn<int>("answer");
    QTest::addColumn<bool>("closes");
    QTest::newRow("Yes") << int(QMessageBox::Yes) << true;
    QTest::newRow("No") << int(QMessageBox::No) << false;
}

void TestMainWindow::quitKeyMeetsCloseRules()
{
    QFETCH(int, answer);
    QFETCH(bool, closes);
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    MessageBox::setNextAnswer(QMessageBox::StandardButton(answer));
    // On macOS, Qt reports the Command key as ControlModifier, so this stands for Command-Q there
    // and Ctrl-Q elsewhere. It must ask the same question as closing the window does.
    QTest::keyClick(m_window.get(), Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(MessageBox::shownTexts(),
        QStringList { QStringLiteral("Mailferry\nDo you want to close Mailferry? ") });
    QCOMPARE(m_window->isVisible(), !closes);
    // Closing the window is what ends the program's event loop.
    QVERIFY(m_window->testAttribute(Qt::WA_QuitOnClose));
}

void TestMainWindow::saveDialogOpensOnDesktop_data()
{
    QTest::addColumn<bool>("hasDesktop");
    QTest::newRow("desktop folder") << true;
    QTest::newRow("no desktop folder: home") << false;
}

void TestMainWindow::saveDialogOpensOnDesktop()
{
    QFETCH(bool, hasDesktop);
    // An empty home of its own for each row, so the presence of a Desktop folder depends on the
    // row and not on the machine running the test.
    QTemporaryDir home;
    if (hasDesktop)
        QVERIFY(QDir(home.path()).mkdir(QStringLiteral("Desktop")));
    const QByteArray savedHome = qgetenv("HOME");
    // Set after the window was built, so the test also shows that the start folder is looked up
    // when Convert is clicked.
    qputenv("HOME", home.path().toUtf8());
    const QString path = m_dir.filePath(QStringLiteral("Saving/Mail"));
    QVERIFY(QDir().mkpath(path));
    chooseFolder(path);
    FileDialog::setNextFileName(QString());
    m_window->StartButton->click();
    // Restored before the comparisons, because a failing one returns at once and the rest of the
    // run would keep a home that has been deleted.
    qputenv("HOME", savedHome);

    QCOMPARE(FileDialog::lastCaption(), QStringLiteral("Save Converted Email"));
    // With a home of /tmp/h, the dialog must open at /tmp/h/Desktop/Main Identity, or at
    // /tmp/h/Main Identity when there is no Desktop. The file name is the one proposed for RGE,
    // the choice a cleared store gives.
    QCOMPARE(FileDialog::lastStartPath(),
        home.path() + (hasDesktop ? QStringLiteral("/Desktop") : QString())
            + QStringLiteral("/Main Identity"));
}

QList<QAction *> TestMainWindow::saveAsEntries() const
{
    // A missing entry or one without a submenu gives an empty list, so a caller that checks the
    // size fails cleanly and doesn't follow a null pointer. The list belongs to the current window
    // and must be fetched again after that is replaced.
    QAction *saveAs = menuEntry(QStringLiteral("&Save As"));
    return saveAs && saveAs->menu() ? saveAs->menu()->actions() : QList<QAction *>();
}

// Three outputs and the mail account, one of them checked: the RGE archive until the user chooses
// another, and from then on that one, in this session and the next.
void TestMainWindow::saveAsChoice()
{
    const QList<QAction *> entries = saveAsEntries();
    QCOMPARE(entries.size(), 4);
    const QStringList texts { QStringLiteral("&RGE archive for Outlook 2011"), QStringLiteral("&mbox folder"),
        QStringLiteral("Mail&dir folder"), QStringLiteral("&IMAP account\u2026") };
    // Reads the marks anew at each call, so comparing the whole list shows both that the right
    // entry is checked and that the previous one was unchecked.
    const auto checked = [&entries] {
        QList<bool> marks;
        for (QAction *entry : entries)
            marks.append(entry->isChecked());
        return marks;
    };
    for (qsizetype e = 0; e < entries.size(); ++e) {
        QCOMPARE(entries[e]->text(), texts[e]);
        QVERIFY(entries[e]->isCheckable());
    }
    QCOMPARE(checked(), (QList<bool> { true, false, false, false }));
    QCOMPARE(m_window->chosenFormat(), OutputFormat::Rge);

    // Entries are addressed by position, in the order of the texts above: 2 is Maildir and 1 is
    // mbox.
    entries[2]->trigger();
    QCOMPARE(checked(), (QList<bool> { false, false, true, false }));
    QCOMPARE(m_window->chosenFormat(), OutputFormat::Maildir);
    // Choosing the checked entry again keeps it checked.
    entries[2]->trigger();
    QCOMPARE(checked(), (QList<bool> { false, false, true, false }));
    entries[1]->trigger();
    QCOMPARE(checked(), (QList<bool> { false, true, false, false }));
    QCOMPARE(m_window->chosenFormat(), OutputFormat::Mbox);
    // Only Convert hands the choice to the conversion.
    QCOMPARE(ConversionFormat, OutputFormat::Rge);

    // The next session starts with the last choice.
    m_window = std::make_unique<QParseDatabase>();
    // The new window was built while the old one still existed, as the assignment destroys the old
    // one last. The choice must therefore have been stored when the entry was triggered, not when
    // the window closed.
    QCOMPARE(m_window->chosenFormat(), OutputFormat::Mbox);
    QVERIFY(saveAsEntries().at(1)->isChecked());

    // A store written by something else, or by a later version, means the archive.
    WindowPreferences()->setValue(QLatin1String(OutputFormatKey), QStringLiteral("pst"));
    // Built after the unknown value was stored, since a window reads the store while it is being
    // constructed.
    m_window = std::make_unique<QParseDatabase>();
    QCOMPARE(m_window->chosenFormat(), OutputFormat::Rge);
    QVERIFY(saveAsEntries().at(0)->isChecked());
}

void TestMainWindow::saveDialogFollowsTheChoice_data()
{
    // The entry is a position in the submenu and the format is the enum value that position must
    // lead to, carried as an int and cast back for the comparison. The mail account at position 3
    // has no row here.
    QTest::addColumn<int>("entry"); // in "Save As"
    QTest::addColumn<int>("format");
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("filter");
    QTest::newRow("RGE archive") << 0 << int(OutputFormat::Rge) << "Main Identity"
                                 << "rge (*.rge);;";
    QTest::newRow("mbox folder") << 1 << int(OutputFormat::Mbox) << "Apple Mail mbox"
                                 << "Folder of mbox files (*)";
    QTest::newRow("Maildir folder") << 2 << int(OutputFormat::Maildir) << "Apple Mail Maildir"
                                    << "Folder of maildirs (*)";
}

// The proposed name and the filter follow the choice; the folders get no
// suffix. The conversion's format is set with the destination.
void TestMainWindow::saveDialogFollowsTheChoice()
{
    QFETCH(int, entry);
    QFETCH(int, format);
    QFETCH(QString, name);
    QFETCH(QString, filter);
    if (entry != 0)
        saveAsEntries().at(1)->trigger(); // a choice made before the one that counts
    saveAsEntries().at(entry)->trigger();
    const QString path = m_dir.filePath(QStringLiteral("Formats/Mail"));
    QVERIFY(QDir().mkpath(path));
    chooseFolder(path);
    FileDialog::setNextFileName(QString());
    m_window->StartButton->click();
    QCOMPARE(FileDialog::lastCaption(), QStringLiteral("Save Converted Email"));
    // Only the last part of the path is compared, since the folder before it depends on the home
    // of whoever runs the test. The slash makes sure that the whole name matches and not just its
    // ending.
    QVERIFY2(FileDialog::lastStartPath().endsWith(QLatin1Char('/') + name),
        qPrintable(FileDialog::lastStartPath()));
    QCOMPARE(FileDialog::lastFilter(), filter);
    // init set this global to Rge, so in the mbox and Maildir rows the new value can only come
    // from the click on Convert. It is set even though the dialog was cancelled, and no conversion
    // starts.
    QCOMPARE(ConversionFormat, OutputFormat(format));
    QCOMPARE(m_window->progressInfo(), nullptr);
}

void TestMainWindow::introductionNamesTheOutput_data()
{
    // Each opening stops right after "If your", where the wording shared by the three outputs
    // begins; the test joins the two halves.
    QTest::addColumn<int>("entry"); // in "Save As"
    QTest::addColumn<QString>("opening");
    QTest::addColumn<QString>("destination"); // the line beside the folder
    QTest::newRow("RGE archive") << 0
                                 << "    Convert your Apple Mail to RGE file using Mailferry . RGE\n"
                                    "    file can directly be imported to Outlook 2011. If your"
                                 << "Save As: RGE archive for Outlook 2011";
    QTest::newRow("mbox folder") << 1
                                 << "    Convert your Apple Mail to mbox files using Mailferry. mbox\n"
                                    "    files can directly be read by most mail programs. If your"
                                 << "Save As: mbox folder";
    QTest::newRow("Maildir folder")
        << 2
        << "    Convert your Apple Mail to Maildir folders using Mailferry. Maildir\n"
           "    folders can directly be read by mutt and Dovecot. If your"
        << "Save As: Maildir folder";
}

// The introduction names what Convert writes as soon as the choice changes,
// and in the next session too; the rest of it is the same for every output.
void TestMainWindow::introductionNamesTheOutput()
{
    QFETCH(int, entry);
    QFETCH(QString, opening);
    QFETCH(QString, destination);
    const QString rest = QStringLiteral(
        " 'Mail' folder is saved at a location other\n"
        "    than the default location then click 'Browse' button to specify path.\n"
        "    This application converts all messages and attachments keeping folder organization intact.");
    // Maildir goes first for entries 0 and 1, mbox for entry 2, so the choice under test is always
    // a real change. Without this the RGE row would only check the text the window started with.
    saveAsEntries().at(entry == 2 ? 1 : 2)->trigger(); // another choice first
    saveAsEntries().at(entry)->trigger();
    QCOMPARE(m_window->labelText->text(), opening + rest);
    QCOMPARE(m_window->destinationLabel()->text(), destination);
    // Below the instruction, inside the window, clear of the buttons.
    const QRect line = m_window->destinationLabel()->geometry();
    // The label has to fit in a window that can't be resized, so a position outside it or over a
    // button could not be put right by the user.
    QVERIFY(m_window->rect().contains(line));
    QVERIFY(!line.intersects(m_window->StartButton->geometry()));
    QVERIFY(!line.intersects(m_window->label_2->geometry()));

    // Nothing is triggered in this window, so its texts must come from the stored choice alone.
    m_window = std::make_unique<QParseDatabase>();
    QCOMPARE(m_window->labelText->text(), opening + rest);
    QCOMPARE(m_window->destinationLabel()->text(), destination);
}

// The folder chosen with Browse is proposed in the next session while it is
// still there; a cancelled Browse shows the default folder and forgets nothing.
void TestMainWindow::mailFolderKeptForTheNextSession()
{
    const QString kept = m_dir.filePath(QStringLiteral("Backup Disk/Mail"));
    QVERIFY(QDir().mkpath(kept));
    chooseFolder(kept);
    // The cancelled Browse shows the default path but must not store it, or the next window would
    // open with the default and not with the kept folder.
    chooseFolder(QString());
    QCOMPARE(m_window->textEdit_FileSelected->text(), defaultMailFolder());

    m_window = std::make_unique<QParseDatabase>();
    // Field and global are both checked, because a window that showed the kept folder while the
    // global held the default would convert the wrong mail.
    QCOMPARE(m_window->textEdit_FileSelected->text(), kept);
    QCOMPARE(MailFolderPath, kept);

    // The stored path now points nowhere. A new window must notice this and fall back to the
    // default, as it would with an external disk that is no longer connected.
    QVERIFY(QDir(kept).removeRecursively());
    m_window = std::make_unique<QParseDatabase>();
    QCOMPARE(m_window->textEdit_FileSelected->text(), defaultMailFolder());
    QCOMPARE(MailFolderPath, defaultMailFolder());
}

#include "tst_mainwindow.moc"
