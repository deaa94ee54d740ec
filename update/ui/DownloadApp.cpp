#include "DownloadApp.h"

#include "CheckedFile.h"
#include "DesktopLook.h"
#include "DownloadProgress.h"
#include "MacPointSizes.h"
#include "MessageBox.h"
#include "ScreenFit.h"
#include "UpdateState.h"

#include <QCoreApplication>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTimer>

#include <cerrno>
#include <unistd.h>

namespace {

// The signature is published beside the archive under this suffix.
const char SignatureSuffix[] = ".sig";
// The network reads ahead of the disk by no more than this.
constexpr qint64 ReadBufferSize = 256 * 1024;

int stallTimeout = 60 * 1000;
qint64 archiveLimit = QDownloadApp::ArchiveLimit;

QUrl archiveUrl()
{
    return QUrl(UpdateBaseUrl() + QLatin1String(UpdateArchiveName));
}

} // namespace

QDownloadApp::QDownloadApp(QWidget *parent)
    : QDialog(parent)
    , m_httpClient(new QNetworkAccessManager(this))
    , m_stallTimer(new QTimer(this))
{
    setupUi(this);
    UseMacPointSizes(this);
    PutInReadingOrder(this);
    FitToScreen(this);
    OkButton->hide();
    RestartLabel->hide();
    connect(OkButton, &QPushButton::clicked, this, &QDownloadApp::OnOk);
    m_stallTimer->setSingleShot(true);
    connect(m_stallTimer, &QTimer::timeout, this, &QDownloadApp::giveUpStalled);
    StartDownload();
}

QDownloadApp::~QDownloadApp() = default;

void QDownloadApp::setStallTimeout(int msec)
{
    stallTimeout = msec;
}

void QDownloadApp::setArchiveLimit(qint64 bytes)
{
    archiveLimit = bytes;
}

void QDownloadApp::StartDownload()
{
    InfoLabel->setText(tr("Please wait process will take few ") + tr("seconds or minutes "));
    // Held until the update is installed or given up: a second download
    // would check this one's half-written archive.
    FileError error;
    if (!m_lock.acquire(&error)) {
        showFailure(error.text(), false);
        return;
    }
    QFile::remove(VersionFilePath());
    const QUrl url = archiveUrl();
    m_targetPath = UpdateFolder() + url.fileName();
    m_targetFile = new QFile(this);
    if (!OpenFreshFile(*m_targetFile, m_targetPath)) {
        delete m_targetFile;
        m_targetFile = nullptr;
        m_lock.release();
        showFailure(tr("The update could not be saved to %1.").arg(m_targetPath), false);
        return;
    }
    m_requestAborted = false;
    m_reply = get(url);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &QDownloadApp::readResponseHeader);
    connect(m_reply, &QNetworkReply::readyRead, this, &QDownloadApp::writeArchiveData);
    connect(m_reply, &QNetworkReply::finished, this, &QDownloadApp::httpDownloadRequestFinished);
}

QNetworkReply *QDownloadApp::get(const QUrl &url)
{
    // One plain request; a redirect answers like any other status but 200.
    QNetworkRequest request(url);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    QNetworkReply *reply = m_httpClient->get(request);
    // The body goes to disk as it comes: memory stays flat however much the
    // server sends.
    reply->setReadBufferSize(ReadBufferSize);
    m_stallTimer->start(stallTimeout);
    return reply;
}

void QDownloadApp::readResponseHeader()
{
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!status.isValid() || m_requestAborted || m_downloadTimer.isValid())
        return;
    if (status.toInt() == 200) {
        m_downloadTimer.start();
        const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
        m_expected = length.isValid() ? length.toLongLong() : -1;
        if (length.isValid() && length.toLongLong() > archiveLimit)
            stopDownload(tr("The update on the server is larger than %1 MB.").arg(archiveLimit / 1048576));
        return;
    }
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
    m_stallTimer->start(stallTimeout);
    const QByteArray data = m_reply->readAll();
    if (m_requestAborted || !m_targetFile)
        return;
    m_received += data.size();
    FileError error;
    if (m_received > archiveLimit)
        stopDownload(tr("The update on the server is larger than %1 MB.").arg(archiveLimit / 1048576));
    else if (!WriteFully(*m_targetFile, data, &error))
        stopDownload(tr("The update could not be saved: %1").arg(error.text()));
    else
        // The bar follows what is saved. The client's own progress signal
        // comes at most every 100 ms and not again until more data arrives,
        // so during a pause it would stay behind what is already here.
        updateDataReadProgress(m_received, m_expected);
}

void QDownloadApp::stopDownload(const QString &reason)
{
    if (m_requestAborted)
        return;
    m_requestAborted = true;
    m_failure = reason;
    QNetworkReply *active = m_signatureReply ? m_signatureReply : m_reply;
    // The reply may be inside its own signal here; it stops on the next turn
    // of the event loop and then reports itself finished.
    QMetaObject::invokeMethod(active, &QNetworkReply::abort, Qt::QueuedConnection);
}

void QDownloadApp::giveUpStalled()
{
    stopDownload(tr("The server sent nothing for %1 seconds.").arg(stallTimeout / 1000));
}

void QDownloadApp::updateDataReadProgress(qint64 done, qint64 total)
{
    if (m_requestAborted)
        return;
    const qint64 elapsed = m_downloadTimer.isValid() ? m_downloadTimer.elapsed() : 0;
    const DownloadProgress progress = DownloadProgress::describe(done, qMax<qint64>(total, 0), elapsed);
    ExeDownLoadProgressBar->reset();
    ExeDownLoadProgressBar->setMaximum(progress.barMaximum);
    ExeDownLoadProgressBar->setValue(progress.barValue);
    TimeElapsedLabel->setText(progress.timeElapsed);
    if (!progress.transferRate.isEmpty())
        TransferRateLabel->setText(progress.transferRate);
}

void QDownloadApp::httpDownloadRequestFinished()
{
    // Replies stay children of the client until the dialog goes: this slot
    // may run inside the failure box's event loop, while readResponseHeader()
    // still holds the reply.
    m_stallTimer->stop();
    if (!m_requestAborted && m_reply->error() == QNetworkReply::NoError)
        writeArchiveData();
    if (!m_requestAborted && m_reply->error() != QNetworkReply::NoError)
        m_failure = m_reply->errorString();
    const bool failed = m_requestAborted || m_reply->error() != QNetworkReply::NoError || !closeTargetFile();
    if (!failed) {
        fetchSignature();
        return;
    }
    discardTargetFile();
    m_lock.release();
    blankLabels();
    ExeDownLoadProgressBar->hide();
    if (!m_failure.isEmpty())
        showFailure(m_failure, false);
}

void QDownloadApp::fetchSignature()
{
    QUrl url = archiveUrl();
    url.setPath(url.path() + QLatin1String(SignatureSuffix));
    m_signatureReply = get(url);
    connect(m_signatureReply, &QNetworkReply::readyRead, this, &QDownloadApp::readSignatureData);
    connect(m_signatureReply, &QNetworkReply::finished, this, &QDownloadApp::signatureRequestFinished);
}

void QDownloadApp::readSignatureData()
{
    m_stallTimer->start(stallTimeout);
    // Anything longer than a signature is not one; a hostile server gets no
    // further than this into memory.
    m_signature += m_signatureReply->read(SignatureLimit + 1 - m_signature.size());
    m_signatureReply->readAll();
    if (m_signature.size() > SignatureLimit)
        stopDownload(tr("The signature on the server is longer than %1 bytes.").arg(SignatureLimit));
}

void QDownloadApp::signatureRequestFinished()
{
    m_stallTimer->stop();
    readSignatureData();
    m_stallTimer->stop();
    const int status = m_signatureReply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (m_signatureReply->error() != QNetworkReply::NoError || status != 200)
        m_signature.clear();
    if (m_requestAborted) {
        discardTargetFile();
        showFailure(m_failure, false);
    } else {
        InstallUpdate();
    }
    m_lock.release();
    delete m_targetFile;
    m_targetFile = nullptr;
}

void QDownloadApp::blankLabels()
{
    for (QLabel *label : { InfoLabel, DownLoadLabel, TimeElapsedLabel, TransferRateLabel })
        label->setText(QStringLiteral(" "));
}

// A full disk may show only when the data reaches it.
bool QDownloadApp::closeTargetFile()
{
    if (!m_targetFile)
        return false;
    if (::fsync(m_targetFile->handle()) != 0) {
        m_failure = tr("The update could not be saved: %1")
                        .arg(FileError(QFile::encodeName(m_targetPath), errno).text());
        return false;
    }
    m_targetFile->close();
    return true;
}

void QDownloadApp::discardTargetFile()
{
    if (!m_targetFile)
        return;
    m_targetFile->close();
    QFile::remove(m_targetPath);
    delete m_targetFile;
    m_targetFile = nullptr;
}
