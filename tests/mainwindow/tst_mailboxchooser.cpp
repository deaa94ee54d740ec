// "Choose Mailboxes…" by keyboard: the tree as the output names it, choosing
// and leaving out, renaming an account, the choice kept per mail folder and
// shown on the main window, and Convert honouring it.
#include "FileDialog.h"
#include "MailboxChooser.h"
#include "MessageBox.h"
#include "OutputFormatChoice.h"
#include "ParseDatabase.h"
#include "ProgressInfo.h"
#include "ResourcePaths.h"
#include "WindowTestSupport.h"
#include "run/MessageSavingThread.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QDirIterator>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTreeWidget>
#include <QtTest>

#include <memory>

using WindowTest::writeEmlx;

Q_DECLARE_METATYPE(OutputFormat)

namespace {

const QString Anna = QStringLiteral("V10/IMAP-anna@mail.example.com");

QByteArray message(const QByteArray &id, const QByteArray &subject)
{
    return "From: anna@example.org\nTo: ben@example.org\nMessage-ID: <" + id
        + "@example.org>\nSubject: " + subject + "\n\nBody of " + subject + "\n";
}

// Every row as "name [state] messages", depth by indentation, in tree order.
void describe(const QTreeWidgetItem *row, int depth, QStringList &rows)
{
    static const char *const states[] = { "[ ]", "[~]", "[x]" };
    rows.append(QString(depth * 2, QLatin1Char(' ')) + row->text(0) + QLatin1Char(' ')
        + QLatin1String(states[row->checkState(0)]) + QLatin1Char(' ') + row->text(1));
    for (int i = 0; i < row->childCount(); ++i)
        describe(row->child(i), depth + 1, rows);
}

QStringList rowsOf(const QTreeWidget *tree)
{
    QStringList rows;
    for (int i = 0; i < tree->topLevelItemCount(); ++i)
        describe(tree->topLevelItem(i), 0, rows);
    return rows;
}

QTreeWidgetItem *rowNamed(QTreeWidget *tree, const QString &name)
{
    const QList<QTreeWidgetItem *> found = tree->findItems(name, Qt::MatchExactly | Qt::MatchRecursive);
    return found.isEmpty() ? nullptr : found.first();
}

// True once the tree has been read again with an account of that name.
bool readWithAccount(const MailboxChooser *chooser, const QByteArray &name)
{
    const QList<OverviewAccount> &accounts = chooser->overview().accounts;
    return !chooser->isReading()
        && std::any_of(accounts.begin(), accounts.end(),
            [&name](const OverviewAccount &account) { return account.path == name; });
}

// The files below a folder, relative to it, sorted.
QStringList filesBelow(const QString &folder)
{
    QStringList files;
    QDirIterator it(folder, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(folder).relativeFilePath(it.next()));
    files.sort();
    return files;
}

} // namespace

class TestMailboxChooser : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void treeAsTheOutputNamesIt_data();
    void treeAsTheOutputNamesIt();
    void choosingByKeyboard();
    void renamingAnAccount();
    void choiceKeptPerFolder();
    void convertHonoursTheChoice();
    void reportThatCannotBeSaved();

private:
    // Browse to the store: the window opens on its own. Returns it once read.
    MailboxChooser *browse(const QString &folder);
    void accept(MailboxChooser *chooser);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<DialogGuard> m_guard;
    std::unique_ptr<QParseDatabase> m_window;
    QString m_store;
};

void TestMailboxChooser::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    WindowTest::installBrowserFakes();
}

// An account named by its folder with a nested inbox and a junk mailbox,
// and the local mailboxes.
void TestMailboxChooser::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    ResourcesPath = m_dir->filePath(QStringLiteral("Mailferry.app/Contents/Resources"));
    WindowPreferences()->clear();
    MessageBox::clearHistory();
    m_store = m_dir->filePath(QStringLiteral("Store/Mail"));
    writeEmlx(m_store + QLatin1Char('/') + Anna + QStringLiteral("/INBOX.mbox/Messages/1.emlx"),
        message("one", "Inbox one"));
    // The same message again, as a second copy of one id.
    writeEmlx(m_store + QLatin1Char('/') + Anna + QStringLiteral("/INBOX.mbox/Messages/2.emlx"),
        message("one", "Inbox one"));
    writeEmlx(m_store + QLatin1Char('/') + Anna + QStringLiteral("/INBOX.mbox/Sub.mbox/Messages/3.emlx"),
        message("three", "Sub three"));
    writeEmlx(m_store + QLatin1Char('/') + Anna + QStringLiteral("/Junk.mbox/Messages/4.emlx"),
        message("four", "Junk four"));
    writeEmlx(
        m_store + QStringLiteral("/V10/Mailboxes/Work.mbox/Messages/5.emlx"), message("five", "Work five"));
    m_guard = std::make_unique<DialogGuard>();
    m_window = std::make_unique<QParseDatabase>();
    m_window->show();
}

void TestMailboxChooser::cleanup()
{
    m_window.reset();
    QVERIFY2(m_guard->closedDialogs().isEmpty(), qPrintable(m_guard->closedDialogs().join(QLatin1Char('|'))));
    m_guard.reset();
    m_dir.reset();
}

MailboxChooser *TestMailboxChooser::browse(const QString &folder)
{
    FileDialog::setNextFileName(folder);
    m_window->browseEntourageButton->click();
    MailboxChooser *chooser = m_window->mailboxChooser();
    if (!chooser || !chooser->isVisible())
        return nullptr;
    chooser->activateWindow();
    if (!QTest::qWaitForWindowActive(chooser))
        return nullptr;
    if (!QTest::qWaitFor([chooser] { return !chooser->isReading(); }, 10000))
        return nullptr;
    return chooser;
}

void TestMailboxChooser::accept(MailboxChooser *chooser)
{
    // Enter in the tree goes to the window's default button, OK.
    QTest::keyClick(chooser->tree(), Qt::Key_Return);
    QTRY_VERIFY(!chooser->isVisible());
}

void TestMailboxChooser::treeAsTheOutputNamesIt_data()
{
    QTest::addColumn<OutputFormat>("saveAs");
    QTest::addColumn<QStringList>("rows");
    QTest::addColumn<bool>("renamable");
    QTest::newRow("mbox") << OutputFormat::Mbox
                          << QStringList { "anna@mail.example.com [x] 4", "  INBOX [x] 2", "    Sub [x] 1",
                                 "  Junk [x] 1", "Mailboxes [x] 1", "  Work [x] 1" }
                          << true;
    // The archive keeps the store's folders.
    QTest::newRow("rge") << OutputFormat::Rge
                         << QStringList { "V10/IMAP-anna@mail.example.com [x] 4", "  INBOX [x] 2",
                                "    Sub [x] 1", "  Junk [x] 1", "V10/Mailboxes [x] 1", "  Work [x] 1" }
                         << false;
}

void TestMailboxChooser::treeAsTheOutputNamesIt()
{
    QFETCH(OutputFormat, saveAs);
    QFETCH(QStringList, rows);
    QFETCH(bool, renamable);
    WindowTest::chooseSaveAs(m_window->menuBar(), OutputFormatMenuText(saveAs));
    QVERIFY(!m_window->mailboxChooser());
    MailboxChooser *chooser = browse(m_store);
    QVERIFY(chooser);
    QCOMPARE(chooser->windowModality(), Qt::WindowModal);
    QCOMPARE(rowsOf(chooser->tree()), rows);
    QVERIFY(!chooser->tree()->topLevelItem(0)->text(2).isEmpty());
    QCOMPARE(bool(chooser->tree()->topLevelItem(0)->flags() & Qt::ItemIsEditable), renamable);
    QCOMPARE(chooser->findChild<QLabel *>(QStringLiteral("summaryLabel"))->text().left(25),
        QStringLiteral("4 of 4 mailboxes checked:"));
    // The menu entry opens the same window again.
    chooser->reject();
    m_window->chooseMailboxesAction()->trigger();
    QVERIFY(chooser->isVisible());
    chooser->reject();
}

void TestMailboxChooser::choosingByKeyboard()
{
    WindowTest::chooseSaveAs(m_window->menuBar(), OutputFormatMenuText(OutputFormat::Mbox));
    MailboxChooser *chooser = browse(m_store);
    QVERIFY(chooser);
    QTreeWidget *tree = chooser->tree();
    QCOMPARE(QApplication::focusWidget(), tree);
    QPushButton *ok = chooser->findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok);

    // Down three rows to Junk; Space leaves it out, and its account is partly chosen.
    for (int i = 0; i < 3; ++i)
        QTest::keyClick(tree, Qt::Key_Down);
    QCOMPARE(tree->currentItem()->text(0), QStringLiteral("Junk"));
    QTest::keyClick(tree, Qt::Key_Space);
    QCOMPARE(rowsOf(tree),
        (QStringList { "anna@mail.example.com [~] 4", "  INBOX [x] 2", "    Sub [x] 1", "  Junk [ ] 1",
            "Mailboxes [x] 1", "  Work [x] 1" }));

    // The inbox alone, without its Sub: a parent shows the part.
    tree->setCurrentItem(rowNamed(tree, QStringLiteral("INBOX")));
    QTest::keyClick(tree, Qt::Key_Space);
    QCOMPARE(rowNamed(tree, QStringLiteral("Sub"))->checkState(0), Qt::Unchecked);
    tree->setCurrentItem(rowNamed(tree, QStringLiteral("Sub")));
    QTest::keyClick(tree, Qt::Key_Space);
    QCOMPARE(rowNamed(tree, QStringLiteral("INBOX"))->checkState(0), Qt::PartiallyChecked);

    // A partly chosen account checks everything below it.
    tree->setCurrentItem(tree->topLevelItem(0));
    QTest::keyClick(tree, Qt::Key_Space);
    QCOMPARE(rowsOf(tree).filter(QStringLiteral("[x]")).size(), 6);

    // Select None by its letter: nothing to convert, OK refused.
    QTest::keyClick(chooser, Qt::Key_N, Qt::AltModifier);
    QTRY_COMPARE(rowsOf(tree).filter(QStringLiteral("[ ]")).size(), 6);
    QVERIFY(!ok->isEnabled());
    QCOMPARE(chooser->findChild<QLabel *>(QStringLiteral("summaryLabel"))->text(),
        QStringLiteral("No mailbox is checked: check at least one to convert."));
    QTest::keyClick(tree, Qt::Key_Return);
    QVERIFY(chooser->isVisible());
    QTest::keyClick(chooser, Qt::Key_A, Qt::AltModifier);
    QTRY_COMPARE(rowsOf(tree).filter(QStringLiteral("[x]")).size(), 6);
    QVERIFY(ok->isEnabled());

    // Escape keeps the choice made before: everything.
    tree->setCurrentItem(rowNamed(tree, QStringLiteral("Work")));
    QTest::keyClick(tree, Qt::Key_Space);
    QTest::keyClick(chooser, Qt::Key_Escape);
    QVERIFY(!chooser->isVisible());
    QVERIFY(m_window->mailboxChoiceLabel()->isHidden());
    QVERIFY(LoadMailboxChoice(m_store, OutputFormat::Mbox) == KeptMailboxChoice());
}

void TestMailboxChooser::renamingAnAccount()
{
    WindowTest::chooseSaveAs(m_window->menuBar(), OutputFormatMenuText(OutputFormat::Mbox));
    MailboxChooser *chooser = browse(m_store);
    QVERIFY(chooser);
    QTreeWidget *tree = chooser->tree();
    // Room for twenty rows; the window keeps its size from now on.
    const QSize size = chooser->size();
    QVERIFY2(tree->viewport()->height() >= 20 * tree->visualItemRect(tree->topLevelItem(0)).height(),
        qPrintable(QString::number(tree->viewport()->height())));
    QVERIFY(chooser->findChild<QLabel *>(QStringLiteral("namingNote"))->isHidden());
    tree->setCurrentItem(rowNamed(tree, QStringLiteral("Junk")));
    QTest::keyClick(tree, Qt::Key_Space);

    // F2 on the account, a new name, Enter; the tree is read again with it.
    tree->setCurrentItem(tree->topLevelItem(0));
    QTest::keyClick(tree, Qt::Key_F2);
    QTRY_VERIFY(QApplication::focusWidget() != tree);
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(QApplication::focusWidget(), QStringLiteral("Anna Work"));
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    QTRY_VERIFY(readWithAccount(chooser, "Anna Work"));
    QCOMPARE(rowsOf(tree),
        (QStringList { "Anna Work [~] 4", "  INBOX [x] 2", "    Sub [x] 1", "  Junk [ ] 1", "Mailboxes [x] 1",
            "  Work [x] 1" }));

    // A name that would be two folders is refused and the old one stays.
    tree->setCurrentItem(tree->topLevelItem(0));
    tree->topLevelItem(0)->setText(0, QStringLiteral("Anna/Work"));
    QTRY_COMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("Anna Work"));
    QCOMPARE(chooser->findChild<QLabel *>(QStringLiteral("statusLabel"))->text(),
        QStringLiteral("An account's name cannot hold “/”: it is one folder."));
    QCOMPARE(chooser->size(), size);

    accept(chooser);
    KeptMailboxChoice expected;
    expected.leftOut = { "Anna Work/Junk" };
    expected.accountNames = { { QFile::encodeName(Anna), "Anna Work" } };
    QVERIFY(LoadMailboxChoice(m_store, OutputFormat::Mbox) == expected);
    QCOMPARE(m_window->mailboxChoiceLabel()->text(), QStringLiteral("3 of 4 mailboxes"));

    // The archive keeps the store's names: no account row can be edited there.
    WindowTest::chooseSaveAs(m_window->menuBar(), OutputFormatMenuText(OutputFormat::Rge));
    m_window->chooseMailboxesAction()->trigger();
    QTRY_VERIFY(!chooser->isReading());
    QCOMPARE(tree->topLevelItem(0)->text(0), QStringLiteral("V10/IMAP-anna@mail.example.com"));
    // The choice made for mbox is not this one, and the window says so.
    auto *note = chooser->findChild<QLabel *>(QStringLiteral("namingNote"));
    QVERIFY(note->isVisible());
    QVERIFY2(
        note->text().contains(QLatin1String("chosen for mbox, Maildir and the upload are kept for them")),
        qPrintable(note->text()));
    tree->setCurrentItem(tree->topLevelItem(0));
    QTest::keyClick(tree, Qt::Key_F2);
    QCOMPARE(QApplication::focusWidget(), tree);
    chooser->reject();
}

void TestMailboxChooser::choiceKeptPerFolder()
{
    WindowTest::chooseSaveAs(m_window->menuBar(), OutputFormatMenuText(OutputFormat::Maildir));
    MailboxChooser *chooser = browse(m_store);
    QVERIFY(chooser);
    chooser->tree()->setCurrentItem(rowNamed(chooser->tree(), QStringLiteral("Junk")));
    QTest::keyClick(chooser->tree(), Qt::Key_Space);
    accept(chooser);
    QCOMPARE(m_window->mailboxChoiceLabel()->text(), QStringLiteral("3 of 4 mailboxes"));
    QVERIFY(m_window->mailboxChoiceLabel()->isVisible());

    // Another folder has a choice of its own: everything, said by nothing.
    const QString other = m_dir->filePath(QStringLiteral("Other/Mail"));
    writeEmlx(other + QStringLiteral("/INBOX.mbox/Messages/1.emlx"), message("x", "Other"));
    QVERIFY(browse(other));
    m_window->mailboxChooser()->reject();
    QVERIFY(m_window->mailboxChoiceLabel()->isHidden());

    // The next session: the folder and its choice come back, read afresh
    // from the store. A new mailbox is chosen; one that has gone is dropped.
    QVERIFY(browse(m_store));
    m_window->mailboxChooser()->reject();
    writeEmlx(m_store + QStringLiteral("/V10/Mailboxes/New.mbox/Messages/1.emlx"), message("n", "New"));
    m_window = std::make_unique<QParseDatabase>();
    QTRY_COMPARE(m_window->mailboxChoiceLabel()->text(), QStringLiteral("4 of 5 mailboxes"));
    QVERIFY(QDir(m_store + QLatin1Char('/') + Anna + QStringLiteral("/Junk.mbox")).removeRecursively());
    m_window = std::make_unique<QParseDatabase>();
    QTest::qWait(300);
    QVERIFY(m_window->mailboxChoiceLabel()->text().isEmpty());
    QTRY_VERIFY(LoadMailboxChoice(m_store, OutputFormat::Maildir).leftOut.isEmpty());
}

// mbox and the archive: the chosen mailboxes only, the account by its new
// name, one copy of the duplicate; with everything chosen, everything.
void TestMailboxChooser::convertHonoursTheChoice()
{
    WindowTest::chooseSaveAs(m_window->menuBar(), OutputFormatMenuText(OutputFormat::Mbox));
    MailboxChooser *chooser = browse(m_store);
    QVERIFY(chooser);
    QTreeWidget *tree = chooser->tree();
    tree->setCurrentItem(rowNamed(tree, QStringLiteral("Junk")));
    QTest::keyClick(tree, Qt::Key_Space);
    tree->topLevelItem(0)->setText(0, QStringLiteral("Anna"));
    QTRY_VERIFY(readWithAccount(chooser, "Anna"));
    QTest::keyClick(chooser, Qt::Key_D, Qt::AltModifier);
    QTRY_VERIFY(chooser->findChild<QCheckBox *>(QStringLiteral("skipDuplicatesBox"))->isChecked());
    accept(chooser);

    // The end-of-run box's "Save Report…" is pressed before its OK.
    const QString out = m_dir->filePath(QStringLiteral("Out"));
    const QString saved = m_dir->filePath(QStringLiteral("Out report.jsonl"));
    MessageBox::setNextAnswer(QMessageBox::Ok);
    MessageBox::pressNextAction(QStringLiteral("Save Report\u2026"));
    FileDialog::setNextFileNames({ out, saved });
    m_window->StartButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->savingThread()->isFinished() && !m_window->progressInfo(), 20000);
    QCOMPARE(
        filesBelow(out), (QStringList { "Anna/INBOX.mbox", "Anna/INBOX/Sub.mbox", "Mailboxes/Work.mbox" }));
    QFile inbox(out + QStringLiteral("/Anna/INBOX.mbox"));
    QVERIFY(inbox.open(QIODevice::ReadOnly));
    QCOMPARE(inbox.readAll().count("Subject: Inbox one"), 1);
    const ConversionReport report = m_window->savingThread()->LastReport();
    QCOMPARE(report.notChosen, 1u);
    QCOMPARE(report.duplicates, 1u);

    // "Show Details": the sum, then each message not written, where and why.
    const QString junk = m_store + QLatin1Char('/') + Anna + QStringLiteral("/Junk.mbox/Messages/4.emlx");
    const QString copy = m_store + QLatin1Char('/') + Anna + QStringLiteral("/INBOX.mbox/Messages/2.emlx");
    const QString first = m_store + QLatin1Char('/') + Anna + QStringLiteral("/INBOX.mbox/Messages/1.emlx");
    QCOMPARE(MessageBox::lastDetailedText(),
        QStringLiteral("5 message files found = 3 written + 0 incomplete + 1 duplicates + 0 unreadable + 0 "
                       "passed over + 1 not chosen\n\n"
                       "Not written, as copies of messages written (1):\n  %1 (Anna/INBOX): a copy of %2\n\n"
                       "In mailboxes that were not chosen (1):\n  %3 (Anna/Junk)\n")
            .arg(copy, first, junk));

    // The report file: a line for each message file found, and a summary that adds up.
    QCOMPARE(FileDialog::lastCaption(), QStringLiteral("Save Report"));
    QFile file(saved);
    QVERIFY(file.open(QIODevice::ReadOnly));
    QCOMPARE(file.permissions() & (QFile::ReadGroup | QFile::ReadOther), QFile::Permissions());
    const QList<QByteArray> lines = file.readAll().trimmed().split('\n');
    QCOMPARE(lines.size(), 6);
    const QJsonObject summary = QJsonDocument::fromJson(lines.last()).object();
    QCOMPARE(summary.value("found").toInt(), 5);
    int sum = 0;
    for (const char *kind :
        { "written", "incomplete", "duplicates", "unreadable", "passedOver", "notChosen" })
        sum += summary.value(QLatin1String(kind)).toInt();
    QCOMPARE(sum, 5);
    QCOMPARE(summary.value("notChosen").toInt(), 1);
    QStringList statuses;
    for (const QByteArray &line : lines.mid(0, 5))
        statuses.append(QJsonDocument::fromJson(line).object().value("status").toString());
    statuses.sort();
    QCOMPARE(statuses, (QStringList { "duplicate", "not chosen", "written", "written", "written" }));
}

// A report that cannot be written is said, with why; the box stays the run's.
void TestMailboxChooser::reportThatCannotBeSaved()
{
    WindowTest::chooseSaveAs(m_window->menuBar(), OutputFormatMenuText(OutputFormat::Mbox));
    QVERIFY(browse(m_store));
    m_window->mailboxChooser()->reject();
    const QString nowhere = m_dir->filePath(QStringLiteral("Missing/report.jsonl"));
    MessageBox::setNextAnswer(QMessageBox::Ok);
    MessageBox::pressNextAction(QStringLiteral("Save Report\u2026"));
    MessageBox::setNextAnswer(QMessageBox::Ok);
    FileDialog::setNextFileNames({ m_dir->filePath(QStringLiteral("Out")), nowhere });
    m_window->StartButton->click();
    QTRY_VERIFY_WITH_TIMEOUT(m_window->savingThread()->isFinished() && !m_window->progressInfo(), 20000);
    QTRY_COMPARE(MessageBox::shownTexts().size(), 2);
    QVERIFY(MessageBox::shownTexts()[0].contains(QStringLiteral("completed successfully")));
    const QString said = MessageBox::shownTexts()[1];
    QVERIFY2(said.startsWith(QStringLiteral("\nThe report could not be saved.\n"))
            && said.contains(QStringLiteral("Missing"))
            && said.contains(QStringLiteral("No such file or directory")),
        qPrintable(said));
    QVERIFY(!QFile::exists(nowhere));
}

QTEST_MAIN(TestMailboxChooser)
#include "tst_mailboxchooser.moc"
