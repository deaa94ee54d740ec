#include "EveryWindow.h"

#include "AboutDlg.h"
#include "CheckUpdate.h"
#include "DesktopLook.h"
#include "DownloadApp.h"
#include "ImapAccountDialog.h"
#include "LicenseAgreement.h"
#include "MailboxChooser.h"
#include "ParseDatabase.h"
#include "ProgressInfo.h"
#include "ResourcePaths.h"
#include "UpdateOffers.h"
#include "UpdateState.h"
#include "WindowTestSupport.h"

#include <QFile>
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
    download->RestartLabel->show();
    download->OkButton->show();
    return download;
}

// The tree of a store of the test fixtures, once read.
std::unique_ptr<QWidget> chooserOfAStore()
{
    auto chooser = std::make_unique<MailboxChooser>();
    chooser->load(QStringLiteral(MAILFERRY_SOURCE_DIR "/tests/fixtures/real-emlx"), OutputFormat::Mbox);
    // Tests that find it still reading fail on the rows they look for.
    [[maybe_unused]] const bool read = QTest::qWaitFor([&chooser] { return !chooser->isReading(); }, 10000);
    return chooser;
}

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
        { QStringLiteral("choose mailboxes"), chooserOfAStore },
    };
    return all;
}

} // namespace

namespace EveryWindow {

bool Prepare()
{
    QStandardPaths::setTestModeEnabled(true);
    WindowTest::installBrowserFakes();
    ApplyDesktopLook();
    // The agreement text and the contact rows as shipped.
    ResourcesPath = QStringLiteral(MAILFERRY_SOURCE_DIR "/resources/bundle");
    LinksFilePath = ResourcesPath + QStringLiteral("/MailferryLink.plist");
    const QByteArray line = "1.0.0.1\n";
    QFile version;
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

std::unique_ptr<QWidget> Make(const QString &name)
{
    for (const auto &[windowName, make] : windows()) {
        if (windowName == name)
            return make();
    }
    return nullptr;
}

QWidget *Find(QWidget *window, const QString &objectName)
{
    return objectName.isEmpty() ? window : window->findChild<QWidget *>(objectName);
}

} // namespace EveryWindow
