// "IMAP account…": the dialog by keyboard, what it keeps where (never the
// password outside the keyring), its refusals, the Save As entry, and the
// box of a certificate that cannot be verified.
#include "CertificateRefusal.h"
#include "FakeKeyring.h"
#include "ImapAccountDialog.h"
#include "MessageBox.h"
#include "OutputFormatChoice.h"
#include "ParseDatabase.h"
#include "WindowTestSupport.h"

#include <QAction>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QtTest>

namespace {

// Drives the account dialog, the main window's Save As menu and the certificate box the way a user
// would, and checks what ends up on screen, in the preferences and in a fake keyring. Each test
// starts from cleared preferences and a new keyring, so its dialogs must be built after its data
// is set, because they fill their fields on construction. The keyring answers through the event
// loop: checks that depend on it wait with the QTRY macros, the others compare at once. Message
// boxes are answered from a queue filled beforehand, and their texts are read back afterwards.
template <typename Field> Field *field(QWidget *dialog, const char *name)
{
    auto *found = dialog->findChild<Field *>(QLatin1String(name));
    if (!found)
        qFatal("no field %s", name);
    return found;
}

// Gives an empty string when nothing has the focus, so a comparison fails with a readable value
// and no null widget is dereferenced.
QString focused()
{
    return QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : QString();
}

// The text goes to whichever widget has the focus, so callers check focused() first. Tab goes to
// the dialog, which moves the focus on from the current field. An empty text only moves on.
void typeAndTab(QWidget *dialog, const QString &text)
{
    if (!text.isEmpty())
        QTest::keyClicks(QApplication::focusWidget(), text);
    QTest::keyClick(dialog, Qt::Key_Tab);
}

// The preferences file as written, for what must never be in it.
QByteArray preferencesText()
{
    const std::unique_ptr<QSettings> preferences = WindowPreferences();
    // Brings the file on disk up to date, since it is read below as raw bytes and not through
    // QSettings.
    preferences->sync();
    QFile file(preferences->fileName());
    // A file that cannot be opened gives empty bytes, in which nothing is found. A check that
    // something is absent therefore means more next to one that something else is present.
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

// Qt Test runs the private slots as tests, with init() before and cleanup() after each test and
// each data row; refusals_data() supplies the rows of refusals().
class TestImapAccount : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void byKeyboardRemembersAllButThePassword();
    void forgetsThePasswordWhenAsked();
    void keyringThatFailsIsReported();
    void refusals_data();
    void refusals();
    void saveAsEntry();
    void untrustedCertificate();

private:
    // Lives for one test. Tests fill entries, set failWith or count reads on it directly to play
    // the desktop's keyring.
    std::unique_ptr<FakeKeyring> m_keyring;
    // Its closedDialogs() must still be empty when cleanup() looks.
    std::unique_ptr<DialogGuard> m_guard;
};

void TestImapAccount::initTestCase()
{
    // Applies to the whole process and must come before the first path is looked up, or that path
    // would lie outside the test directories.
    QStandardPaths::setTestModeEnabled(true);
    WindowTest::installBrowserFakes();
}

void TestImapAccount::init()
{
    WindowPreferences()->clear();
    // The recorded texts are shared by the whole program; without this, a test that expects
    // exactly one box would also count those of earlier tests.
    MessageBox::clearHistory();
    m_keyring = std::make_unique<FakeKeyring>();
    m_guard = std::make_unique<DialogGuard>();
}

void TestImapAccount::cleanup()
{
    m_keyring.reset();
    // The names of the closed dialogs, joined by "|", become the failure message.
    QVERIFY2(m_guard->closedDialogs().isEmpty(), qPrintable(m_guard->closedDialogs().join(QLatin1Char('|'))));
    m_guard.reset();
}

// Every field in the order it is seen, reached with Tab and filled from the
// keyboard; Return accepts. The next time the fields are filled in again and
// the password comes back from the keyring, and from nowhere else.
void TestImapAccount::byKeyboardRemembersAllButThePassword()
{
    {
        // The inner block destroys this dialog before the preferences are read and the second
        // dialog is built, so nothing can be carried over in memory.
        ImapAccountDialog dialog;
        dialog.show();
        QApplication::setActiveWindow(&dialog);
        // QApplication::focusWidget() is null until a window is active, so the key presses below
        // need this wait.
        QVERIFY(QTest::qWaitForWindowActive(&dialog));
        QCOMPARE(focused(), "serverEdit");
        typeAndTab(&dialog, "mail.example.org");
        QCOMPARE(focused(), "securityBox");
        // 993 is the port before the security box is touched; the Down key then has to change it
        // to 143 without a visit to the port box.
        QCOMPARE(field<QSpinBox>(&dialog, "portBox")->value(), 993);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Down); // STARTTLS
        QCOMPARE(field<QSpinBox>(&dialog, "portBox")->value(), 143); // the port follows
        QTest::keyClick(&dialog, Qt::Key_Tab);
        QCOMPARE(focused(), "portBox");
        QTest::keyClick(&dialog, Qt::Key_Tab);
        QCOMPARE(focused(), "userEdit");
        typeAndTab(&dialog, "anna@example.org");
        QCOMPARE(focused(), "passwordEdit");
        typeAndTab(&dialog, "correct horse");
        QCOMPARE(focused(), "folderEdit");
        typeAndTab(&dialog, "Archive/Apple Mail");
        QCOMPARE(focused(), "rememberBox");
        // Space toggles the box. With cleared preferences it starts unchecked, so one press turns
        // it on.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Space);
        // A label's mnemonic reaches its field.
        QTest::keyClick(&dialog, Qt::Key_W, Qt::AltModifier);
        QCOMPARE(focused(), "passwordEdit");
        // Return sent to the dialog presses its default button, OK.
        QTest::keyClick(&dialog, Qt::Key_Return);

        // It closes once the keyring has kept the password.
        QTRY_COMPARE(dialog.result(), int(QDialog::Accepted));
        QCOMPARE(MessageBox::shownTexts(), QStringList());
        // The "@" in the user name becomes %40 so that it cannot be taken for the one before the
        // host, and the blank in the folder becomes %20. STARTTLS gives the scheme imap, and its
        // usual port 143 is left out.
        QCOMPARE(dialog.destination().toString(),
            "imap://anna%40example.org@mail.example.org/Archive/Apple%20Mail");
        QCOMPARE(dialog.password(), "correct horse");
        QTRY_COMPARE(m_keyring->entries.value(dialog.destination().accountKey()), "correct horse");
    }
    const QByteArray kept = preferencesText();
    // Finding the server and the folder first shows that the right file was read, which gives the
    // search for the password below its meaning.
    QVERIFY2(kept.contains("mail.example.org") && kept.contains("Archive/Apple Mail"), kept.constData());
    QVERIFY2(!kept.contains("correct horse"), kept.constData());

    // Never shown: the constructor alone has to fill the fields. Only the password comes later,
    // from the keyring, hence the QTRY_COMPARE for it.
    ImapAccountDialog again;
    QCOMPARE(field<QLineEdit>(&again, "serverEdit")->text(), "mail.example.org");
    QCOMPARE(field<QComboBox>(&again, "securityBox")->currentText(), "STARTTLS");
    QCOMPARE(field<QSpinBox>(&again, "portBox")->value(), 143);
    QCOMPARE(field<QLineEdit>(&again, "userEdit")->text(), "anna@example.org");
    QCOMPARE(field<QLineEdit>(&again, "folderEdit")->text(), "Archive/Apple Mail");
    QVERIFY(field<QCheckBox>(&again, "rememberBox")->isChecked());
    QTRY_COMPARE(field<QLineEdit>(&again, "passwordEdit")->text(), "correct horse");
    QCOMPARE(field<QLineEdit>(&again, "passwordEdit")->echoMode(), QLineEdit::Password);

    // Every field has a name a screen reader can say.
    for (const char *name :
        { "serverEdit", "securityBox", "portBox", "userEdit", "passwordEdit", "folderEdit", "rememberBox" })
        QVERIFY2(!field<QWidget>(&again, name)->accessibleName().isEmpty(), name);
}

void TestImapAccount::forgetsThePasswordWhenAsked()
{
    // The key has to be the one the dialog builds from the preferences below. They name no
    // security or port, so the dialog uses its defaults, which match imaps.
    const ImapDestination account = *ImapDestination::parse("imaps://anna@mail.example.org", nullptr);
    m_keyring->entries.insert(account.accountKey(), "old");
    {
        // The block closes the settings, and so writes them, before the dialog reads them.
        const std::unique_ptr<QSettings> preferences = WindowPreferences();
        preferences->setValue("ImapAccount/Server", "mail.example.org");
        preferences->setValue("ImapAccount/User", "anna");
        preferences->setValue("ImapAccount/RememberPassword", true);
    }
    ImapAccountDialog dialog;
    QLineEdit *password = field<QLineEdit>(&dialog, "passwordEdit");
    // Waits for the old password to arrive before typing the new one, so that a late answer from
    // the keyring cannot replace it.
    QTRY_COMPARE(password->text(), "old");
    password->setText("new");
    field<QCheckBox>(&dialog, "rememberBox")->setChecked(false);
    dialog.accept();
    // With the box off there is no password to keep, so the dialog closes within accept(); the
    // removal from the keyring may finish later and is waited for.
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.password(), "new");
    QTRY_VERIFY(m_keyring->entries.isEmpty());
    QCOMPARE(WindowPreferences()->value("ImapAccount/RememberPassword").toBool(), false);

    // Not remembered: the keyring is not even asked the next time.
    const int reads = m_keyring->reads;
    ImapAccountDialog again;
    // Lets the event loop run, so that a read the dialog had started would have been counted.
    QTest::qWait(10);
    QCOMPARE(m_keyring->reads, reads);
    QVERIFY(field<QLineEdit>(&again, "passwordEdit")->text().isEmpty());
}

void TestImapAccount::keyringThatFailsIsReported()
{
    m_keyring->failWith = QStringLiteral("No keyring of the desktop is available to keep the password.");
    ImapAccountDialog dialog;
    dialog.show();
    field<QLineEdit>(&dialog, "serverEdit")->setText("127.0.0.1");
    field<QLineEdit>(&dialog, "userEdit")->setText("test");
    field<QLineEdit>(&dialog, "passwordEdit")->setText("pw");
    field<QCheckBox>(&dialog, "rememberBox")->setChecked(true);
    // Returns with the dialog still open: with the box checked, closing depends on the keyring,
    // whose failure arrives through the event loop.
    dialog.accept();
    // Said once, in the dialog under the box it concerns, never in a box of its own.
    auto *failure = field<QLabel>(&dialog, "keyringFailure");
    QTRY_VERIFY(failure->isVisibleTo(&dialog));
    QCOMPARE(failure->text(),
        "The password could not be kept in the keyring: No keyring of the desktop is available to keep the "
        "password.");
    QVERIFY(dialog.isVisible());
    // The cleared box is what lets the second OK through, as the keyring is then not asked to keep
    // anything.
    QVERIFY(!field<QCheckBox>(&dialog, "rememberBox")->isChecked());
    // The dialog's own focusWidget() works without an active window, unlike focused().
    QCOMPARE(dialog.focusWidget(), dialog.findChild<QDialogButtonBox *>()->button(QDialogButtonBox::Ok));
    QVERIFY(MessageBox::shownTexts().isEmpty());
    // Two letters could turn up inside other text, so the search is for a value that ends its
    // line.
    QVERIFY(!preferencesText().contains("pw\n"));

    // OK again: the password serves this upload only.
    dialog.accept();
    QCOMPARE(dialog.result(), int(QDialog::Accepted));
    QCOMPARE(dialog.password(), "pw");
    QTest::qWait(10);
    QVERIFY(MessageBox::shownTexts().isEmpty());
    // A missing key would also read as false here.
    QCOMPARE(WindowPreferences()->value("ImapAccount/RememberPassword").toBool(), false);

    // A remembered password that cannot be read is said in the dialog.
    WindowPreferences()->setValue("ImapAccount/RememberPassword", true);
    // The fake still has failWith set, so this time it is the reading that fails.
    ImapAccountDialog again;
    QTRY_VERIFY(field<QLabel>(&again, "keyringNote")->isVisibleTo(&again));
    QVERIFY(field<QLabel>(&again, "keyringNote")->text().contains("could not be read"));
}

// The values of each row must follow the order of these columns, and refusals() fetches them by
// the same names and types. "said" is only a part of the expected message; "focus" is the object
// name of the field to correct.
void TestImapAccount::refusals_data()
{
    QTest::addColumn<QString>("server");
    QTest::addColumn<QString>("user");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("said");
    QTest::addColumn<QString>("focus");

    // A server of blanks counts as missing, not as a malformed name: it gets another message than
    // "my host" below.
    QTest::newRow("no server") << " "
                               << "anna"
                               << "pw"
                               << ""
                               << "name of the mail server"
                               << "serverEdit";
    QTest::newRow("no user") << "host"
                             << ""
                             << "pw"
                             << ""
                             << "user name"
                             << "userEdit";
    QTest::newRow("no password") << "host"
                                 << "anna"
                                 << ""
                                 << ""
                                 << "password"
                                 << "passwordEdit";
    QTest::newRow("server with a blank") << "my host"
                                         << "anna"
                                         << "pw"
                                         << ""
                                         << "not a server name"
                                         << "serverEdit";
    QTest::newRow("address as server") << "anna@host"
                                       << "anna"
                                       << "pw"
                                       << ""
                                       << "not a server name"
                                       << "serverEdit";
    // IMAP ends a command at a line break, so a folder name cannot carry one.
    QTest::newRow("line end in folder") << "host"
                                        << "anna"
                                        << "pw"
                                        << "A\nB"
                                        << "folder"
                                        << "folderEdit";
}

void TestImapAccount::refusals()
{
    QFETCH(QString, server);
    QFETCH(QString, user);
    QFETCH(QString, password);
    QFETCH(QString, folder);
    QFETCH(QString, said);
    QFETCH(QString, focus);

    ImapAccountDialog dialog;
    dialog.show();
    QApplication::setActiveWindow(&dialog);
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Set directly and not typed, because a line end in the folder could not be entered by key:
    // Return would press OK.
    field<QLineEdit>(&dialog, "serverEdit")->setText(server);
    field<QLineEdit>(&dialog, "userEdit")->setText(user);
    field<QLineEdit>(&dialog, "passwordEdit")->setText(password);
    field<QLineEdit>(&dialog, "folderEdit")->setText(folder);
    // Must be queued before Return, as the box opens and is answered while that key press is still
    // being handled.
    MessageBox::setNextAnswer(QMessageBox::Ok);
    QTest::keyClick(&dialog, Qt::Key_Return);
    QVERIFY(dialog.isVisible());
    QCOMPARE(MessageBox::shownTexts().size(), 1);
    QVERIFY2(MessageBox::shownTexts().constFirst().contains(said),
        qPrintable(MessageBox::shownTexts().constFirst()));
    QCOMPARE(focused(), focus);
    QVERIFY(m_keyring->entries.isEmpty());
    // isNull() asks for a key that was never written; an empty server stored there would not pass.
    QVERIFY(WindowPreferences()->value("ImapAccount/Server").isNull()); // nothing kept from a refused form
}

// "IMAP account…" asks for the account at once; Cancel goes back to the
// format chosen before, OK keeps the account as the choice of this session and
// the next (Convert then uploads: tst_uploadwindow).
void TestImapAccount::saveAsEntry()
{
    auto window = std::make_unique<QParseDatabase>();
    window->show();
    // Gives Cancel a known format to return to.
    WindowTest::chooseSaveAs(window->menuBar(), QStringLiteral("&mbox folder"));

    // Queued before the menu entry is chosen, because that call does not return until the modal
    // dialog is closed; the timer fires inside the dialog's own event loop.
    QTimer::singleShot(0, this, [] {
        QWidget *modal = QApplication::activeModalWidget();
        if (auto *dialog = qobject_cast<ImapAccountDialog *>(modal))
            dialog->reject();
    });
    WindowTest::chooseSaveAs(window->menuBar(), QStringLiteral("&IMAP account\u2026"));
    QVERIFY(!window->imapChosen());
    QCOMPARE(window->chosenFormat(), OutputFormat::Mbox);
    QVERIFY(!window->labelText->text().contains("mail account"));
    // The main window says where the next Convert goes.
    QCOMPARE(window->destinationLabel()->text(), "Save As: mbox folder");

    QTimer::singleShot(0, this, [] {
        auto *dialog = qobject_cast<ImapAccountDialog *>(QApplication::activeModalWidget());
        // Without the dialog nothing is filled in, and the checks after the menu call fail.
        if (!dialog)
            return;
        field<QLineEdit>(dialog, "serverEdit")->setText("imap.example.com");
        field<QLineEdit>(dialog, "userEdit")->setText("anna@imap.example.com");
        field<QLineEdit>(dialog, "passwordEdit")->setText("pw");
        field<QLineEdit>(dialog, "folderEdit")->setText("Archive");
        dialog->accept();
    });
    WindowTest::chooseSaveAs(window->menuBar(), QStringLiteral("&IMAP account\u2026"));
    QVERIFY(window->imapChosen());
    QVERIFY(window->labelText->text().contains("mail account"));
    // The user name is shown whole, with its own "@", so the server appears twice.
    QCOMPARE(window->destinationText(), "Save As: anna@imap.example.com on imap.example.com, folder Archive");
    QCOMPARE(window->destinationLabel()->accessibleName(), window->destinationText());

    // Stands for the next session. The new window is built before the assignment destroys the old
    // one, so what its constructor reads must have been stored when the choice was made, not on
    // closing.
    window = std::make_unique<QParseDatabase>();
    QVERIFY(window->imapChosen());
    // Read from the preferences; the keyring is not asked for it.
    QCOMPARE(window->destinationText(), "Save As: anna@imap.example.com on imap.example.com, folder Archive");
    // Cancelled while it is the choice already: it stays the choice.
    QTimer::singleShot(0, this, [] {
        if (auto *dialog = qobject_cast<ImapAccountDialog *>(QApplication::activeModalWidget()))
            dialog->reject();
    });
    WindowTest::chooseSaveAs(window->menuBar(), QStringLiteral("&IMAP account\u2026"));
    QVERIFY(window->imapChosen());
}

void TestImapAccount::untrustedCertificate()
{
    // A self-signed certificate for mail.example.org.
    const QList<QSslCertificate> certificates = QSslCertificate::fromPath(
        QStringLiteral(MAILFERRY_SOURCE_DIR "/tests/fixtures/mail.example.org.pem"));
    // fromPath() gives an empty list for a file it cannot find, and constFirst() must not be
    // called on that.
    QCOMPARE(certificates.size(), 1);
    const QSslCertificate &certificate = certificates.constFirst();
    // SHA-256 over the DER form, as pairs of capital hex digits with colons: 32 bytes give 95
    // characters. The box puts a line break in place of one colon, so the check below turns line
    // breaks back into colons before it searches.
    const QString fingerprint = QString::fromLatin1(
        QCryptographicHash::hash(certificate.toDer(), QCryptographicHash::Sha256).toHex(':'))
                                    .toUpper();

    MessageBox::setNextAnswer(QMessageBox::Ok);
    // No connection is made: the reason is passed in as text and has to appear in the box after
    // the host name.
    RefuseUntrustedCertificate(nullptr, "mail.example.org", "The host name did not match", certificate);
    QCOMPARE(MessageBox::shownTexts().size(), 1);
    const QString shown = MessageBox::shownTexts().constFirst();
    QVERIFY2(shown.contains("mail.example.org could not be verified: The host name did not match"),
        qPrintable(shown));
    QVERIFY2(shown.contains("did not send the password"), qPrintable(shown));
    // The box breaks the fingerprint in two lines.
    QVERIFY2(
        QString(shown).replace(QLatin1Char('\n'), QLatin1Char(':')).contains(fingerprint), qPrintable(shown));
    QVERIFY2(shown.contains("Issued to: mail.example.org"), qPrintable(shown));
    QCOMPARE(MessageBox::lastButtons(), QMessageBox::StandardButtons(QMessageBox::Ok)); // no "accept anyway"
    QVERIFY2(shown.contains("uploaded nothing"), qPrintable(shown));

    // A certificate that changed on a reconnect: what had arrived is not denied.
    MessageBox::clearHistory();
    MessageBox::setNextAnswer(QMessageBox::Ok);
    // The last argument is the number of messages already uploaded. The call above leaves it out
    // and gets "uploaded nothing"; with 1200 the box has to state that number instead.
    RefuseUntrustedCertificate(nullptr, "mail.example.org", "The host name did not match", certificate, 1200);
    // value(0) gives an empty string if no box was shown, so the checks below fail with a message
    // instead of reading past the end of the list.
    const QString later = MessageBox::shownTexts().value(0);
    QVERIFY2(later.contains("did not send the password to it. 1200 messages had been uploaded before; they "
                            "stay in the account."),
        qPrintable(later));
    QVERIFY2(!later.contains("uploaded nothing"), qPrintable(later));
}

// Supplies main() with a QApplication, which the widgets need. The moc file is included after it
// because the Q_OBJECT class is declared in this source file and not in a header.
QTEST_MAIN(TestImapAccount)
#include "tst_imapaccount.moc"
