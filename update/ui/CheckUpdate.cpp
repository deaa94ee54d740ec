#include "CheckUpdate.h"

#include "MacPointSizes.h"
#include "ScreenFit.h"
#include "SelfUpdate.h"
#include "UpdateOffers.h"
#include "UpdateState.h"
#include "VersionCompare.h"

#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QTextStream>
#include <QTimer>
#include <QUrl>

#include <utility>

namespace {

int requestTimeout = 30 * 1000;

int httpStatus(const QNetworkReply *reply)
{
    return reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
}

bool isHttpAddress(const QUrl &address)
{
    return address.isValid()
        && (address.scheme() == QLatin1String("http") || address.scheme() == QLatin1String("https"));
}

} // namespace

QCheckUpdate::QCheckUpdate(QWidget *parent)
    : QDialog(parent)
    , m_httpClient(new QNetworkAccessManager(this))
    , m_deadline(new QTimer(this))
{
    setupUi(this);
    UseMacPointSizes(this);
    FitToScreen(this);
    setModal(true);
    m_deadline->setSingleShot(true);
    connect(m_deadline, &QTimer::timeout, this, &QCheckUpdate::giveUp);
    StartVersionRequest();
}

QCheckUpdate::~QCheckUpdate()
{
    // A request still in flight must not call back into a half-destroyed dialog.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
}

bool QCheckUpdate::isRunning() const
{
    return m_reply != nullptr || !m_failure.isNull();
}

void QCheckUpdate::setRequestTimeout(int msec)
{
    requestTimeout = msec;
}

void QCheckUpdate::StartVersionRequest()
{
    setVisible(false);
    m_fetchOk = true;
    // A copy that its package manager updates, and an address that is not
    // http or https, turn the check off altogether: nothing is fetched and
    // the update folder is left alone.
    const QUrl address(UpdateBaseUrl() + QLatin1String(VersionFileName));
    if (!SelfUpdateEnabled() || !isHttpAddress(address)) {
        m_fetchOk = false;
        return;
    }
    // The folder is checked, and held, before anything in it changes.
    FileError error;
    if (!m_lock.acquire(&error)) {
        failBeforeRequest(error.text());
        return;
    }
    m_targetPath = VersionFilePath();
    if (!OpenFreshFile(m_targetFile, m_targetPath)) {
        failBeforeRequest(tr("The version file could not be saved to %1.").arg(m_targetPath));
        return;
    }
    sendRequest(address);
}

void QCheckUpdate::failBeforeRequest(const QString &reason)
{
    m_fetchOk = false;
    m_lock.release();
    // Nothing was asked, so what an earlier check found still holds.
    UpdateCheckFailure = reason;
    // Whoever started the check connects to it once it is built.
    m_failure = reason;
    QTimer::singleShot(0, this, [this] { emit checkFailed(std::exchange(m_failure, QString())); });
}

void QCheckUpdate::sendRequest(const QUrl &address)
{
    m_requestAborted = false;
    m_received = 0;
    // One plain GET: a redirect is an answer other than 200 like any other,
    // the same as for the download that may follow.
    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_reply = m_httpClient->get(request);
    // However much the server sends, no more than this is held in memory.
    m_reply->setReadBufferSize(VersionFileLimit + 1);
    connect(m_reply, &QNetworkReply::metaDataChanged, this, &QCheckUpdate::readResponseHeader);
    connect(m_reply, &QNetworkReply::readyRead, this, &QCheckUpdate::writeReceivedData);
    connect(m_reply, &QNetworkReply::finished, this, &QCheckUpdate::httpRequestFinished);
    // A server that accepts the connection and then says nothing would
    // otherwise keep the request open for good.
    m_deadline->start(requestTimeout);
}

void QCheckUpdate::stopRequest(const QString &reason)
{
    if (m_requestAborted)
        return;
    m_fetchOk = false;
    m_requestAborted = true;
    m_failure = reason;
    // The reply may be in the middle of its own signal handling here; ask it
    // to stop on the next turn of the event loop. finished() follows either way.
    QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
}

void QCheckUpdate::readResponseHeader()
{
    if (!m_reply || m_requestAborted)
        return;
    const QVariant status = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (status.isValid() && status.toInt() != 200) {
        stopRequest(tr("The server answered %1 %2.")
                        .arg(status.toInt())
                        .arg(m_reply->attribute(QNetworkRequest::HttpReasonPhraseAttribute).toString()));
        close();
        return;
    }
    const QVariant length = m_reply->header(QNetworkRequest::ContentLengthHeader);
    if (length.isValid() && length.toLongLong() > VersionFileLimit)
        stopRequest(tr("The version file on the server is larger than %1 bytes.").arg(VersionFileLimit));
}

void QCheckUpdate::writeReceivedData()
{
    if (!m_reply || m_requestAborted)
        return;
    const QByteArray data = m_reply->readAll();
    m_received += data.size();
    if (m_received > VersionFileLimit) {
        stopRequest(tr("The version file on the server is larger than %1 bytes.").arg(VersionFileLimit));
        return;
    }
    // A version file cut short on a full disk must not be read as a version.
    FileError error;
    if (!WriteFully(m_targetFile, data, &error))
        stopRequest(error.text());
}

void QCheckUpdate::giveUp()
{
    if (m_reply)
        stopRequest(tr("The server did not answer within %1 seconds.").arg(requestTimeout / 1000));
}

void QCheckUpdate::httpRequestFinished()
{
    m_deadline->stop();
    writeReceivedData();
    QNetworkReply *reply = std::exchange(m_reply, nullptr);
    reply->deleteLater();
    m_targetFile.close();
    m_lock.release();
    if (!m_requestAborted && reply->error() != QNetworkReply::NoError)
        m_failure = reply->errorString();
    else if (!m_requestAborted && httpStatus(reply) != 200)
        m_failure = tr("The server gave no version file.");

    if (!m_failure.isNull()) {
        QFile::remove(m_targetPath);
        close();
        UpdateAvailable = false;
        UpdateCheckFailure = m_failure;
        emit checkFailed(std::exchange(m_failure, QString()));
        return;
    }
    UpdateCheckFailure.clear();
    if (m_fetchOk)
        evaluateVersionFile();
}

void QCheckUpdate::evaluateVersionFile()
{
    QFile file(m_targetPath);
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return;
    const QString line = QTextStream(&file).readLine().trimmed();
    file.close();

    // Only a version newer than this build is an update, so a changed
    // version file can never lead back to an older one.
    const UpdateKind kind = CompareVersions(line, QLatin1String(CurrentVersion));
    const bool major = kind == UpdateKind::Major;
    // A line too long for the record is no version this program can install.
    if (kind == UpdateKind::None
        || !SetPendingUpdate(QLatin1String(major ? "Major" : "Minor"), line,
            QLatin1String(major ? "Major Update" : "Minor Update"))) {
        close();
        emit noUpdateFound();
        return;
    }
    UpdateAvailable = true;
    offerUpdate(major);
}

void QCheckUpdate::offerUpdate(bool major)
{
    QDialog *offer = nullptr;
    if (major)
        offer = new QMajorUpdate(this);
    else
        offer = new QShowUpdate(this);
    close();
    offer->setVisible(true);
}
