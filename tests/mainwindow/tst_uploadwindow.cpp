// Uploads to a mail account started from the main window, against a private
// Dovecot: what arrives, Stop and a second Convert, a certificate for another
// host and a refused password. The test's CA stands in for the system's
// trusted authorities: the process's default TLS configuration trusts it.
#include "DovecotServer.h"
#include "FakeKeyring.h"
#include "FileDialog.h"
#include "ImapAccountDialog.h"
#include "ImapClient.h"
#include "MessageBox.h"
#include "OutputFormatChoice.h"
#include "ParseDatabase.h"
#include "ProgressInfo.h"
#include "SheetWatch.h"
#include "WindowTestSupport.h"
#include "run/JobState.h"
#include "run/MessageSavingThread.h"

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QSslCertificate>
#include <QSslConfiguration>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using WindowTest::sampleMessage;
using WindowTest::writeEmlx;

#define START(server) QVERIFY2((server).start(), qPrintable((server).errorString()))

class TestUploadWindow : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void uploadsTheStore();
    void stopThenConvertAgain();
    void certificateForAnotherHost();
    void refusedPasswordIsAskedAgain();

private:
    QString store(int workMessages);
    void chooseAccount(const DovecotServer &server, const QString &keptPassword);
    QString place(const DovecotServer &server) const;
    SheetWatch convert();
    void waitForEnd(const SheetWatch &sheet);
    quint32 messagesIn(const DovecotServer &server, const QString &mailbox);

    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<FakeKeyring> m_keyring;
    std::unique_ptr<DialogGuard> m_guard;
    std::unique_ptr<QParseDatabase> m_window;
};

namespace {

const QString Root = QStringLiteral("Apple Mail");

// The server's TLS authority, trusted as the system's would be.
void trust(const DovecotServer &server)
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setCaCertificates(QSslCertificate::fromPath(server.caFile()));
    QSslConfiguration::setDefaultConfiguration(configuration);
}

QString accountKey(const DovecotServer &server)
{
    ImapDestination destination;
    destination.host = QStringLiteral("localhost");
    destination.port = server.tlsPort();
    destination.user = DovecotServer::user();
    return destination.accountKey();
}

} // namespace

void TestUploadWindow::initTestCase()
{
    QStandardPaths::setTestModeEnabled(true);
    WindowTest::installBrowserFakes();
}

void TestUploadWindow::init()
{
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    // The upload journal of each test in a folder of its own.
    qputenv("XDG_STATE_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("state"))));
    WindowPreferences()->clear();
    MessageBox::clearHistory();
    m_keyring = std::make_unique<FakeKeyring>();
    m_guard = std::make_unique<DialogGuard>();
}

void TestUploadWindow::cleanup()
{
    m_window.reset();
    m_keyring.reset();
    QVERIFY2(m_guard->closedDialogs().isEmpty(), qPrintable(m_guard->closedDialogs().join(QLatin1Char('|'))));
    m_guard.reset();
    m_dir.reset();
}

// "<dir>/Mail": Work with workMessages messages, Work/Old with two.
QString TestUploadWindow::store(int workMessages)
{
    const QString mail = m_dir->filePath(QStringLiteral("Mail"));
    for (int n = 1; n <= workMessages; ++n)
        writeEmlx(mail + QStringLiteral("/Mailboxes/Work.mbox/Messages/%1.emlx").arg(n),
            sampleMessage("Work " + QByteArray::number(n)));
    writeEmlx(mail + QStringLiteral("/Mailboxes/Work.mbox/Old.mbox/Messages/1.emlx"), sampleMessage("Old 1"));
    return mail;
}

// The account of an earlier session, its password remembered in the keyring;
// the window then starts with "IMAP account…" chosen and the mail folder set.
void TestUploadWindow::chooseAccount(const DovecotServer &server, const QString &keptPassword)
{
    {
        const std::unique_ptr<QSettings> preferences = WindowPreferences();
        preferences->setValue(QStringLiteral("ImapAccount/Server"), QStringLiteral("localhost"));
        preferences->setValue(QStringLiteral("ImapAccount/Port"), server.tlsPort());
        preferences->setValue(QStringLiteral("ImapAccount/Security"), QStringLiteral("tls"));
        preferences->setValue(QStringLiteral("ImapAccount/User"), DovecotServer::user());
        preferences->setValue(QStringLiteral("ImapAccount/Folder"), Root);
        preferences->setValue(QStringLiteral("ImapAccount/RememberPassword"), true);
    }
    SaveImapChoice();
    m_keyring->entries.insert(accountKey(server), keptPassword);
    m_window = std::make_unique<QParseDatabase>();
    m_window->show();
    QVERIFY(m_window->imapChosen());
    FileDialog::setNextFileName(m_dir->filePath(QStringLiteral("Mail")));
    m_window->browseEntourageButton->click();
}

QString TestUploadWindow::place(const DovecotServer &server) const
{
    return QStringLiteral("alice on localhost:%1, in the folder \u201c%2\u201d")
        .arg(server.tlsPort())
        .arg(Root);
}

SheetWatch TestUploadWindow::convert()
{
    QProgressInfo *before = m_window->progressInfo();
    m_window->StartButton->click();
    // The password comes from the keyring, which answers later.
    [[maybe_unused]] const bool started = QTest::qWaitFor([&] { return m_window->progressInfo() != before; });
    return m_window->progressInfo() != before ? m_window->progressInfo() : nullptr;
}

void TestUploadWindow::waitForEnd(const SheetWatch &sheet)
{
    QTRY_VERIFY_WITH_TIMEOUT(!sheet.visible(), 60000);
    QTRY_VERIFY(m_window->savingThread()->isFinished());
    QCoreApplication::sendPostedEvents();
}

quint32 TestUploadWindow::messagesIn(const DovecotServer &server, const QString &mailbox)
{
    ImapClient client;
    ImapEndpoint endpoint;
    endpoint.host = QStringLiteral("localhost");
    endpoint.port = server.tlsPort();
    ImapError error;
    quint32 count = 0;
    if (!client.connectToServer(endpoint, &error)
        || !client.login(DovecotServer::user(), DovecotServer::password(), &error)
        || !client.select(mailbox, true, nullptr, &error, &count))
        qWarning("%s: %s", qPrintable(mailbox), qPrintable(error.text));
    client.logout();
    return count;
}

// The tree arrives; the sheet and the end box name the account where the
// other formats name a path.
void TestUploadWindow::uploadsTheStore()
{
    DovecotServer server;
    START(server);
    trust(server);
    store(2);
    chooseAccount(server, DovecotServer::password());
    MessageBox::setNextAnswer(QMessageBox::Ok);
    SheetWatch sheet = convert();
    QVERIFY(sheet);
    QCOMPARE(sheet.status(), QStringLiteral("Connecting to %1\u2026").arg(place(server)));
    waitForEnd(sheet);

    QCOMPARE(sheet.status(), QStringLiteral("Uploading to %1\u2026").arg(place(server)));
    QCOMPARE(sheet.count(), QStringLiteral("3 of 3 messages"));
    QCOMPARE(MessageBox::shownTexts(),
        QStringList { QStringLiteral("\nUpload of selected Apple mail to the mail account completed "
                                     "successfully.\nUploaded: 3 messages in 2 mailboxes\nMail account: ")
            + place(server) });
    QCOMPARE(messagesIn(server, Root + QStringLiteral(".Mailboxes.Work")), 2u);
    QCOMPARE(messagesIn(server, Root + QStringLiteral(".Mailboxes.Work.Old")), 1u);
    // The password went to the server and nowhere else.
    const std::unique_ptr<QSettings> preferences = WindowPreferences();
    for (const QString &key : preferences->allKeys())
        QVERIFY(!preferences->value(key).toString().contains(DovecotServer::password()));
}

// Stop while the upload goes on keeps what the server confirmed; Convert
// again sends only the rest.
void TestUploadWindow::stopThenConvertAgain()
{
    DovecotServer server;
    START(server);
    trust(server);
    const QString mail = store(3);
    // The second message of Old holds the run until Stop has been given.
    BlockingMessage held(
        mail + QStringLiteral("/Mailboxes/Work.mbox/Old.mbox/Messages/2.emlx"), sampleMessage("Old 2"));
    chooseAccount(server, DovecotServer::password());
    SheetWatch sheet = convert();
    QVERIFY(sheet);
    // Work's three messages are on the server before the run is held.
    QTRY_VERIFY_WITH_TIMEOUT(held.readerWaiting(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(messagesIn(server, Root + QStringLiteral(".Mailboxes.Work")), 3u, 30000);
    MessageBox::setNextAnswer(QMessageBox::Yes);
    MessageBox::setNextAnswer(QMessageBox::Ok);
    sheet->stopButton->click();
    QVERIFY(!sheet.visible());
    held.release();
    QTRY_VERIFY(m_window->savingThread()->isFinished());
    QTRY_COMPARE(MessageBox::shownTexts().size(), 2);
    const QString stopped = MessageBox::shownTexts().at(1);
    QVERIFY2(stopped.startsWith(QStringLiteral(
                 "\nUpload stopped. What was uploaded stays in the mail account.\nUploaded: ")),
        qPrintable(stopped));
    QVERIFY2(stopped.contains(QStringLiteral("Mail account: ") + place(server)), qPrintable(stopped));
    QVERIFY2(stopped.contains(QStringLiteral("Convert again uploads only the rest.")), qPrintable(stopped));
    QVERIFY(m_window->savingThread()->LastReport().aborted);

    MessageBox::clearHistory();
    MessageBox::setNextAnswer(QMessageBox::Ok);
    SheetWatch again = convert();
    QVERIFY(again && again.sheet() != sheet.sheet());
    waitForEnd(again);
    QCOMPARE(MessageBox::shownTexts().size(), 1);
    QVERIFY2(MessageBox::shownTexts().at(0).contains(QStringLiteral("completed successfully")),
        qPrintable(MessageBox::shownTexts().at(0)));
    // It says how many it sent itself, not the whole store as uploaded now.
    QVERIFY2(MessageBox::shownTexts().at(0).contains(QStringLiteral("were already on the server")),
        qPrintable(MessageBox::shownTexts().at(0)));
    QCOMPARE(messagesIn(server, Root + QStringLiteral(".Mailboxes.Work")), 3u);
    QCOMPARE(messagesIn(server, Root + QStringLiteral(".Mailboxes.Work.Old")), 2u);
}

// The refusal box with the certificate's fingerprint and OK only; the run
// failed and the password was never sent.
void TestUploadWindow::certificateForAnotherHost()
{
    DovecotServer::Options options;
    options.certificateHost = QStringLiteral("mail.example.org");
    DovecotServer server(options);
    START(server);
    trust(server);
    store(1);
    chooseAccount(server, DovecotServer::password());
    MessageBox::setNextAnswer(QMessageBox::Ok);
    SheetWatch sheet = convert();
    QVERIFY(sheet);
    waitForEnd(sheet);

    const QString fingerprint = server.certificateFingerprint();
    QVERIFY(!fingerprint.isEmpty());
    const QStringList shown = MessageBox::shownTexts();
    QCOMPARE(shown.size(), 1);
    QVERIFY2(
        shown[0].startsWith(QStringLiteral("Certificate Not Trusted\nThe certificate of localhost:%1 could "
                                           "not be verified: ")
                                .arg(server.tlsPort())),
        qPrintable(shown[0]));
    // The box breaks the fingerprint in two lines.
    QVERIFY2(QString(shown[0]).replace(QLatin1Char('\n'), QLatin1Char(':')).contains(fingerprint),
        qPrintable(shown[0]));
    QCOMPARE(MessageBox::lastButtons(), QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(m_window->savingThread()->LastReport().failed());
    QVERIFY(!server.log().contains(QStringLiteral("Login:")));
}

// A refused password is reported with the server's words after one attempt
// and asked for again; the new one uploads and is what the keyring keeps.
void TestUploadWindow::refusedPasswordIsAskedAgain()
{
    DovecotServer server;
    START(server);
    trust(server);
    store(1);
    chooseAccount(server, QStringLiteral("an old password"));
    MessageBox::setNextAnswer(QMessageBox::Yes);
    SheetWatch sheet = convert();
    QVERIFY(sheet);
    waitForEnd(sheet);

    QTRY_COMPARE(MessageBox::shownTexts().size(), 1);
    const QString refused = MessageBox::shownTexts().at(0);
    QVERIFY2(
        refused.contains(QStringLiteral("refused the user name or password for alice")), qPrintable(refused));
    QVERIFY2(
        refused.contains(QStringLiteral("Do you want to enter the password again?")), qPrintable(refused));
    QVERIFY(!refused.contains(QStringLiteral("an old password")));
    QCOMPARE(MessageBox::lastDefaultButton(), QMessageBox::Yes);
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains(QStringLiteral("auth failed")), 10000);
    QCOMPARE(server.log().count(QStringLiteral("auth failed")), 1);
    QVERIFY2(server.log().contains(QStringLiteral("auth failed, 1 attempts")), qPrintable(server.log()));

    ImapAccountDialog *dialog = m_window->imapAccountDialog();
    QTRY_VERIFY(dialog && dialog->isVisible());
    auto *password = dialog->findChild<QLineEdit *>(QStringLiteral("passwordEdit"));
    QVERIFY(password->text().isEmpty());
    QCOMPARE(dialog->focusWidget(), password);
    QTest::keyClicks(password, DovecotServer::password());
    MessageBox::clearHistory();
    MessageBox::setNextAnswer(QMessageBox::Ok);
    QTest::keyClick(password, Qt::Key_Return);
    QTRY_VERIFY(m_window->progressInfo() && m_window->progressInfo() != sheet.sheet());
    waitForEnd(m_window->progressInfo());
    QCOMPARE(MessageBox::shownTexts().size(), 1);
    QVERIFY2(MessageBox::shownTexts().at(0).contains(QStringLiteral("completed successfully")),
        qPrintable(MessageBox::shownTexts().at(0)));
    QCOMPARE(messagesIn(server, Root + QStringLiteral(".Mailboxes.Work")), 1u);
    QTRY_COMPARE(m_keyring->entries.value(accountKey(server)), DovecotServer::password());
}

QTEST_MAIN(TestUploadWindow)
#include "tst_uploadwindow.moc"
