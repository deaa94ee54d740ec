/*
 * Builds windows by name for tests, each in a state worth looking at, and leaves showing them to
 * the caller. A table in windows() pairs names with factories: Names lists it, and Make runs the
 * one factory asked for, so no other window is constructed. Helper functions bring some windows to
 * a late state, such as a finished download or a store already read, and fill message boxes from
 * made-up reports with long texts. Prepare goes first, since it sets the paths and writes the
 * version file.
 */
#include "EveryWindow.h"

#include "AboutDlg.h"
#include "CertificateRefusal.h"
#include "CheckUpdate.h"
#include "DesktopLook.h"
#include "DownloadApp.h"
#include "FileDialog.h"
#include "ImapAccountDialog.h"
#include "LicenseAgreement.h"
#include "MailboxChooser.h"
#include "MessageBox.h"
#include "ParseDatabase.h"
#include "ProgressInfo.h"
#include "ResourcePaths.h"
#include "RunDetails.h"
#include "RunSummary.h"
#include "UpdateOffers.h"
#include "UpdateState.h"
#include "WindowTestSupport.h"
#include "run/MessageLog.h"

#include <QDir>
#include <QFile>
#include <QSslCertificate>
#include <QStandardPaths>
#include <QTest>

#include <functional>
#include <utility>

namespace {

std::unique_ptr<QWidget> finishedDownload()
{
    auto download = std::make_unique<QDownloadApp>();
    // What a successful installation shows; the test server is not needed
    // to see where it lies.
    for (QWidget *progress : std::initializer_list<QWidget *> { download->InfoLabel, download->DownLoadLabel,
             download->TimeElapsedLabel, download->TransferRateLabel, download->ExeDownLoadProgressBar,
             download->DownLoadProgressLabel })
        progress->hide();
    // On a child of a window that is still hidden, show only lifts the child's own hidden state;
    // it appears together with the window.
    download->RestartLabel->show();
    download->OkButton->show();
    return download;
}

// The tree of a store of the test fixtures, once read.
std::unique_ptr<QWidget> chooserOfAStore()
{
    // load is followed by a wait that runs the event loop until isReading turns false, for ten
    // seconds at most. The chooser is handed over either way.
    auto chooser = std::make_unique<MailboxChooser>();
    chooser->load(QStringLiteral(MAILFERRY_SOURCE_DIR "/tests/fixtures/real-emlx"), OutputFormat::Mbox);
    // Tests that find it still reading fail on the rows they look for.
    [[maybe_unused]] const bool read = QTest::qWaitFor([&chooser] { return !chooser->isReading(); }, 10000);
    return chooser;
}

// The longest things a box names: a path deep in a home folder with a long
// name in it, as a user's backup disk has them.
const QString DeepPath
    = QStringLiteral("/home/anna/Documents/Mail backups/Mac from the office 2011-2019/"
                     "Library/Mail/V10/8C2F1D3A-1B4E-4F6A-9D2C-7E5B3A1C0F9D/"
                     "A_mailbox_name_that_goes_on_and_on_without_a_single_blank_in_it.mbox");

std::unique_ptr<QWidget> finishedRunBox()
{
    // A run whose output could not be written, after several kinds of loss.
    ConversionReport report;
    // All 140000 messages were handled but only 139000 written, so the box has a loss of 1000 to
    // tell of, while skippedMessages lists twelve lines.
    report.total = 140000;
    report.handled = 140000;
    report.written = 139000;
    report.outputPath = DeepPath + QStringLiteral(".rge");
    report.skippedMessages
        = QStringList(12, DeepPath + QStringLiteral("/Messages/1.emlx: Permission denied"));
    report.writeError = DeepPath + QStringLiteral(".rge/mbox: No space left on device");
    // With the account of every message behind "Show Details" and "Save Report…".
    report.messages = std::make_shared<MessageLog>();
    // Nothing is appended to the log after it is opened: the box gets its details and its save
    // button from an empty account.
    report.messages->open();
    const FinishNotice notice = DescribeFinishedRun(report, OutputFormat::Mbox);
    return MessageBox::make(nullptr, notice.icon, QString(), notice.text, QMessageBox::Ok,
        QMessageBox::NoButton, notice.informativeText, RunReportExtras(report));
}

// A run stopped halfway without losses: 70000 of 140000 messages handled, and as many written.
// keptEarlier puts a second long path into the same text.
std::unique_ptr<QWidget> stoppedRunBox()
{
    ConversionReport report;
    report.aborted = true;
    report.total = 140000;
    report.handled = 70000;
    report.written = 70000;
    report.outputPath = DeepPath;
    report.keptEarlier = DeepPath + QStringLiteral(" (earlier)");
    return MessageBox::make(nullptr, QMessageBox::Information, QString(),
        QStringLiteral("Saving Process Aborted. Files Saved Partially."), QMessageBox::Ok,
        QMessageBox::NoButton, DescribeAbortedRun(report, OutputFormat::Maildir));
}

std::unique_ptr<QWidget> certificateBox()
{
    // A fingerprint is one long run of hex pairs joined by colons.
    const QList<QSslCertificate> certificate = QSslCertificate::fromPath(
        QStringLiteral(MAILFERRY_SOURCE_DIR "/tests/fixtures/mail.example.org.pem"));
    // value(0) gives a null certificate when the file yields none, where at(0) would need a filled
    // list.
    const QString details = CertificateDetails(certificate.value(0));
    return MessageBox::make(nullptr, QMessageBox::Critical, QStringLiteral("Certificate Not Trusted"),
        UntrustedCertificateText(QStringLiteral("mail.example.org"),
            QStringLiteral("The host name did not match any of the valid hosts for this certificate")),
        QMessageBox::Ok, QMessageBox::Ok, details);
}

// The table is built at the first call and holds functions, not windows, so it can be listed
// without constructing any. The lambdas return pointers to derived classes, which std::function
// converts to the QWidget pointer. Names should stay unique, because Make stops at the first
// match.
const QList<std::pair<QString, std::function<std::unique_ptr<QWidget>()>>> &windows()
{
    static const QList<std::pair<QString, std::function<std::unique_ptr<QWidget>()>>> all {
        { QStringLiteral("agreement"), [] { return std::make_unique<QLicenseAgreement>(nullptr); } },
        { QStringLiteral("main window"), [] { return std::make_unique<QParseDatabase>(); } },
        { QStringLiteral("progress sheet"), [] { return std::make_unique<QProgressInfo>(nullptr); } },
        { QStringLiteral("About"), [] { return std::make_unique<AboutDlg>(); } },
        { QStringLiteral("update check"), [] { return std::make_unique<QCheckUpdate>(); } },
        { QStringLiteral("update offer"), [] { return std::make_unique<QShowUpdate>(); } },
        { QStringLiteral("major update offer"), [] { return std::make_unique<QMajorUpdate>(); } },
        { QStringLiteral("download"), [] { return std::make_unique<QDownloadApp>(); } },
        { QStringLiteral("download finished"), finishedDownload },
        { QStringLiteral("IMAP account"), [] { return std::make_unique<ImapAccountDialog>(); } },
        { QStringLiteral("run finished box"), finishedRunBox },
        { QStringLiteral("run stopped box"), stoppedRunBox },
        { QStringLiteral("certificate box"), certificateBox },
        { QStringLiteral("choose mailboxes"), chooserOfAStore },
        // Qt's own file dialogs, as they stand in where the desktop offers none.
        { QStringLiteral("folder dialog"),
            [] {
                return FileDialog::makeFolderDialog(nullptr, QStringLiteral("Open Directory"),
                    QStringLiteral("/"), QFileDialog::ShowDirsOnly | QFileDialog::DontResolveSymlinks);
            } },
        { QStringLiteral("save dialog"),
            [] {
                return FileDialog::makeSaveDialog(nullptr, QStringLiteral("Save Converted Email"),
                    QDir::homePath() + QStringLiteral("/Main Identity"), QStringLiteral("rge (*.rge);;"));
            } },
        { QStringLiteral("folder output save dialog"),
            [] {
                // With DontConfirmOverwrite, Qt itself does not ask about a name that exists
                // already. The callback given here answers false for every path.
                return FileDialog::makeSaveDialog(nullptr, QStringLiteral("Save Converted Email"),
                    QDir::homePath() + QStringLiteral("/Apple Mail mbox"),
                    QStringLiteral("Folder of mbox files (*)"), QFileDialog::DontConfirmOverwrite,
                    [](const QString &) { return false; });
            } },
    };
    return all;
}

} // namespace

namespace EveryWindow {

bool Prepare()
{
    // Comes before anything that asks for a writable location, so that QStandardPaths answers with
    // its test folders and not with the user's own.
    QStandardPaths::setTestModeEnabled(true);
    WindowTest::installBrowserFakes();
    ApplyDesktopLook();
    // The agreement text and the contact rows as shipped.
    ResourcesPath = QStringLiteral(MAILFERRY_SOURCE_DIR "/resources/bundle");
    // Built from ResourcesPath, so it has to follow the line that sets it.
    LinksFilePath = ResourcesPath + QStringLiteral("/MailferryLink.plist");
    const QByteArray line = "1.0.0.1\n";
    QFile version;
    // The steps run left to right and stop at the first failure: without the folder no file is
    // opened, and without the file nothing is written. write has to report all 8 bytes of the
    // line. The file is closed when version goes out of scope, before a caller can build a window
    // that reads it.
    return PrepareUpdateFolder() && OpenFreshFile(version, VersionFilePath())
        && version.write(line) == line.size();
}

QStringList Names()
{
    QStringList names;
    for (const auto &window : windows())
        names.append(window.first);
    return names;
}

// Each call constructs a new window that the caller owns. The name is compared exactly, case
// included.
std::unique_ptr<QWidget> Make(const QString &name)
{
    for (const auto &[windowName, make] : windows()) {
        if (windowName == name)
            return make();
    }
    // An unknown name gives null, so a misspelt name in a test shows up as a null pointer, not as
    // an empty window.
    return nullptr;
}

// Searches the whole tree below the window, not just its direct children, and gives null when no
// widget has that name.
QWidget *Find(QWidget *window, const QString &objectName)
{
    return objectName.isEmpty() ? window : window->findChild<QWidget *>(objectName);
}

} // namespace EveryWindow
