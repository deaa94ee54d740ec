/*
 * Fetches the update archive into the update folder, then its signature, and hands both to the
 * installer, with one dialog showing progress and outcome. Construction starts the chain, and each
 * finished() signal leads to the next step. Two members steer it: m_requestAborted marks a refused
 * archive request, while a null m_targetFile means that no usable archive is on disk, with the
 * reason in m_saveError. A refused or broken download ends at once, but a saving error is reported
 * only at the installation step. Only a successful installation reveals the OK button, which
 * records the update and ends the program.
 */
#include "DownloadApp.h"

#include "DownloadProgress.h"
#include "MessageBox.h"
#include "UpdateInstaller.h"
#include "UpdateKey.h"
#include "UpdateSignature.h"
#include "UpdateState.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSettings>

namespace {

// The signature is published beside the archive under this suffix.
const char SignatureSuffix[] = ".sig";
// Anything longer than a signature is not one; a hostile server gets no
// further than this into memory.
constexpr qint64 SignatureLimit = 1024;

QString &applicationDirOverride()
{
    static QString dir;
    return dir;
}

// Holds the action that ends the program, quit() unless a test replaces it. It is shared by all
// dialogs and called unchecked, so an empty function set here would throw in OnOk().
std::function<void()> &quitHandler()
{
    static std::function<void()> handler = [] { QCoreApplication::quit(); };
    return handler;
}

QUrl archiveUrl()
{
    return QUrl(UpdateBaseUrl() + QLatin1String(UpdateArchiveName));
}

QNetworkRequest plainGet(const QUrl &url)
{
    // One plain request; a redirect answers like any other status but 200.
    QNetworkRequest request(url);
    // Qt 6 follows redirects by default; with the manual policy a 302 arrives as status 302 and is
    // handled as a failure.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    return request;
}

} // namespace

// The OK button and the result label stay hidden until InstallUpdate() has something to report.
// The download starts right here, so creating the dialog already sends the request.
QDownloadApp::QDownloadApp(QWidget *parent)
    : QDialog(parent)
    , m_httpClient(new QNetworkAccessManager(this))
{
    setupUi(this);
    OkButton->hide();
    RestartLabel->hide();
    connect(OkButton, SIGNAL(clicked()), this, SLOT(OnOk()));
    StartDownload();
}

QDownloadApp::~QDownloadApp() = default;

void QDownloadApp::setApplicationDirOverride(const QString &dir)
{
    applicationDirOverride() = dir;
}

void QDownloadApp::setQuitHandler(std::function<void()> handler)
{
    quitHandler() = std::move(handler);
}

void QDownloadApp::StartDownload()
{
    if (QFile::exists(VersionFilePath()))
        QFile::remove(VersionFilePath());
    const QUrl url = archiveUrl();
    m_targetPath = QLatin1String(UpdateFolder) + url.fileName();
    // The update folder lies in shared /var/tmp: without a private folder and
    // a freshly created file nothing is saved, and the installation refuses.
    m_targetFile = new QFile(this);
    // A failure here does not stop the request. The archive is still received but thrown away, and
    // InstallUpdate() shows m_saveError at the end.
    if (!PrepareUpdateFolder() || !OpenFreshFile(*m_targetFile, m_targetPath)) {
        m_saveError = tr("The update could not be saved to %1.").arg(m_targetPath);
        delete m_targetFile;
        m_targetFile = nullptr;
    }
    m_requestAborted = false;
    m_reply = m_httpClient->get(plainGet(url));
    connect(m_reply, SIGNAL(metaDataChanged()), this, SLOT(readResponseHeader()));
    connect(m_reply, SIGNAL(readyRead()), this, SLOT(writeArchiveData()));
    connect(m_reply, SIGNAL(downloadProgress(qint64, qint64)), this,
        SLOT(updateDataReadProgress(qint64, qint64)));
    connect(m_reply, SIGNAL(finished()), this, SLOT(httpDownloadRequestFinished()));
    InfoLabel->setText(tr("Please wait process will take few ") + tr("seconds or minutes "));
}

void QDownloadApp::readResponseHeader()
{
    // metaDataChanged() can come more than once. A running timer means that a 200 was already
    // accepted, and a set flag that the reply was already refused, so either one ends the slot
    // early.
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || m_requestAborted || m_downloadTimer.isValid())
        return;
    if (status.toInt() == 200) {
        // Timing starts with the accepted header, so the wait for the connection does not lower
        // the transfer rate.
        m_downloadTimer.start();
        return;
    }
    // Must be set before the message box opens: the box runs its own event loop, in which the
    // data, progress and finished slots can run and have to see the refusal.
    m_requestAborted = true;
    blankLabels();
    ExeDownLoadProgressBar->hide();
    const QString text
        = tr("Failed: ") + m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString();
    DownLoadProgressLabel->setText(text);
    MessageBox::information(nullptr, QString(), text);
    // The client fails an error status (400 and up) by itself once the short
    // error page is in; aborting as well would report the reply failed twice.
    if (status.toInt() < 400 && !m_reply->isFinished())
        m_reply->abort();
}

void QDownloadApp::writeArchiveData()
{
    // The data is read before the checks, so that unwanted bytes leave the reply's buffer instead
    // of piling up in memory.
    const QByteArray data = m_reply->readAll();
    if (m_requestAborted || !m_targetFile)
        return;
    // A short write counts as a failure. The discarded file leaves m_targetFile null, so later
    // chunks are dropped and the message of the first error is kept.
    if (m_targetFile->write(data) != data.size()) {
        m_saveError
            = tr("The update could not be saved to %1: %2").arg(m_targetPath, m_targetFile->errorString());
        discardTargetFile();
    }
}

void QDownloadApp::updateDataReadProgress(qint64 done, qint64 total)
{
    if (m_requestAborted)
        return;
    const qint64 elapsed = m_downloadTimer.isValid() ? m_downloadTimer.elapsed() : 0;
    // Qt reports a total of -1 when the length is unknown; it is passed on as 0. The elapsed time
    // is 0 as well until a 200 has started the timer.
    const DownloadProgress progress = DownloadProgress::describe(done, qMax<qint64>(total, 0), elapsed);
    ExeDownLoadProgressBar->reset();
    ExeDownLoadProgressBar->setMaximum(progress.barMaximum);
    ExeDownLoadProgressBar->setValue(progress.barValue);
    TimeElapsedLabel->setText(progress.timeElapsed);
    // An empty rate leaves the last shown one in place.
    if (!progress.transferRate.isEmpty())
        TransferRateLabel->setText(progress.transferRate);
}

void QDownloadApp::httpDownloadRequestFinished()
{
    // Replies stay children of the client until the dialog goes: this slot
    // may run inside the failure box's event loop, while readResponseHeader()
    // still holds the reply.
    const bool failed = m_requestAborted || m_reply->error() != QNetworkReply::NoError;
    // Picks up bytes that arrived after the last readyRead(), before the file is closed.
    if (!failed)
        writeArchiveData();
    closeTargetFile();
    if (failed) {
        discardTargetFile();
        blankLabels();
        ExeDownLoadProgressBar->hide();
        return;
    }
    // Also reached when saving failed, even if only at the flush just above; InstallUpdate() then
    // finds no file and reports m_saveError.
    fetchSignature();
}

void QDownloadApp::fetchSignature()
{
    // The suffix is added to the path and not to the whole address, so a query part would stay
    // behind it: "/a.zip?x=1" becomes "/a.zip.sig?x=1".
    QUrl url = archiveUrl();
    url.setPath(url.path() + QLatin1String(SignatureSuffix));
    m_signatureReply = m_httpClient->get(plainGet(url));
    // Aborting makes the reply finish with an error, so an answer of more than 1024 bytes ends as
    // an empty signature.
    connect(m_signatureReply, &QNetworkReply::downloadProgress, this, [this](qint64 done, qint64) {
        if (done > SignatureLimit)
            m_signatureReply->abort();
    });
    connect(m_signatureReply, SIGNAL(finished()), this, SLOT(signatureRequestFinished()));
}

void QDownloadApp::signatureRequestFinished()
{
    const int status = m_signatureReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    QByteArray signature;
    if (m_signatureReply->error() == QNetworkReply::NoError && status == 200)
        signature = m_signatureReply->read(SignatureLimit);
    // The signature stays empty unless the request ended with status 200 and no error. The file
    // object is deleted only afterwards, because InstallUpdate() takes its presence as the sign
    // that the archive was saved.
    InstallUpdate(signature);
    delete m_targetFile;
    m_targetFile = nullptr;
}

void QDownloadApp::InstallUpdate(const QByteArray &signature)
{
    const QList<QWidget *> progressWidgets { InfoLabel, DownLoadLabel, TimeElapsedLabel, TransferRateLabel,
        ExeDownLoadProgressBar, DownLoadProgressLabel };
    for (QWidget *widget : progressWidgets)
        widget->hide();
    const QString dir = applicationDirOverride().isEmpty() ? QCoreApplication::applicationDirPath()
                                                           : applicationDirOverride();
    m_bundlePath = BundlePathOf(dir);
    m_installFolder = m_bundlePath.isEmpty() ? QString() : QFileInfo(m_bundlePath).path();
    if (!m_targetFile) {
        showFailure(m_saveError, false);
        return;
    }
    UpdateInstaller installer(QLatin1String(UpdateFolder), m_bundlePath);
    const UpdateInstaller::Result result = installer.install(m_targetPath, signature, UpdatePublicKey());
    if (!result.ok) {
        showFailure(result.error, result.newBundleInstalled);
        return;
    }
    OkButton->show();
    RestartLabel->show();
}

// OkButton stays hidden on this path, so a failed installation cannot be recorded through OnOk().
// The reason is escaped because the label shows HTML and the text can contain paths or system
// messages.
void QDownloadApp::showFailure(const QString &reason, bool newBundleInstalled)
{
    const QString outcome = newBundleInstalled
        ? tr("The new version of Mailferry is in place; start it again to use it.")
        : tr("Your installed Mailferry has not been changed.");
    RestartLabel->setText(QLatin1String("<p><b>") + tr("The update was not installed.")
        + QLatin1String("</b></p><p>") + reason.toHtmlEscaped() + QLatin1String("</p><p>") + outcome
        + QLatin1String("</p>"));
    RestartLabel->show();
}

void QDownloadApp::OnOk()
{
    // Recording comes first, since the quit handler may end the program.
    RecordInstalledUpdate();
    quitHandler()();
}

void QDownloadApp::RecordInstalledUpdate()
{
    // The store holds only what the installation wrote.
    QFile::remove(UpdateSettingsFilePath());
    // A field may fill all 32 bytes without a terminator, so the length is bounded: "Minor" gives
    // 5 characters, a full field 32.
    const auto field
        = [](const char(&text)[32]) { return QString::fromLatin1(text, qstrnlen(text, sizeof text)); };
    auto store = UpdateSettingsStore();
    store->clear();
    store->setValue(QLatin1String(VInfoTypeKey), field(PendingUpdate.type));
    store->setValue(QLatin1String(VNoKey), field(PendingUpdate.version));
    store->setValue(QLatin1String(VUpdateKey), field(PendingUpdate.title));
}

void QDownloadApp::blankLabels()
{
    for (QLabel *label : { InfoLabel, DownLoadLabel, TimeElapsedLabel, TransferRateLabel })
        label->setText(QStringLiteral(" "));
}

// The buffered end of the archive can meet a full disk only now.
void QDownloadApp::closeTargetFile()
{
    // QFile buffers writes, so the last bytes may reach the disk only in flush(), after every
    // write() has reported success.
    if (m_targetFile && !m_targetFile->flush()) {
        m_saveError
            = tr("The update could not be saved to %1: %2").arg(m_targetPath, m_targetFile->errorString());
        discardTargetFile();
    }
    if (m_targetFile)
        m_targetFile->close();
}

void QDownloadApp::discardTargetFile()
{
    // Makes a second call harmless: on a failed request closeTargetFile() may already have
    // discarded the file.
    if (!m_targetFile)
        return;
    // Opened by descriptor, the file object knows no name of its own.
    m_targetFile->close();
    QFile::remove(m_targetPath);
    delete m_targetFile;
    m_targetFile = nullptr;
}
