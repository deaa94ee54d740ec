#include "CheckUpdate.h"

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
    setModal(true);
    m_deadline->setSingleShot(true);
    connect(m_deadline, SIGNAL(timeout()), this, SLOT(giveUp()));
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
    return m_reply != nullptr;
}

void QCheckUpdate::setRequestTimeout(int msec)
{
    requestTimeout = msec;
}

void QCheckUpdate::StartVersionRequest()
{
    setVisible(false);
    m_fetchOk = true;
    // An address that is not http or https turns the check off altogether:
    // nothing is fetched and the last version file stays where it is.
    const QUrl address(UpdateBaseUrl() + QLatin1String(VersionFileName));
    if (!isHttpAddress(address)) {
        m_fetchOk = false;
        return;
    }
    m_targetPath = VersionFilePath();
    QFile::remove(m_targetPath);
    if (!PrepareUpdateFolder() || !OpenFreshFile(m_targetFile, m_targetPath)) {
        m_fetchOk = false;
        return;
    }
    sendRequest(address);
}

void QCheckUpdate::sendRequest(const QUrl &address)
{
    m_requestAborted = false;
    // One plain GET: a redirect is an answer other than 200 like any other,
    // the same as for the download that may follow.
    QNetworkRequest request(address);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    m_reply = m_httpClient->get(request);
    connect(m_reply, SIGNAL(metaDataChanged()), this, SLOT(readResponseHeader()));
    connect(m_reply, SIGNAL(readyRead()), this, SLOT(writeReceivedData()));
    connect(m_reply, SIGNAL(finished()), this, SLOT(httpRequestFinished()));
    // A server that accepts the connection and then says nothing would
    // otherwise keep the request open for good.
    m_deadline->start(requestTimeout);
}

void QCheckUpdate::readResponseHeader()
{
    if (!m_reply || httpStatus(m_reply) == 200)
        return;
    m_fetchOk = false;
    m_requestAborted = true;
    // The reply is still in the middle of its own error handling here; ask it
    // to stop on the next turn of the event loop. finished() follows either way.
    QMetaObject::invokeMethod(m_reply, &QNetworkReply::abort, Qt::QueuedConnection);
    close();
}

void QCheckUpdate::writeReceivedData()
{
    if (!m_reply || m_requestAborted)
        return;
    const QByteArray data = m_reply->readAll();
    if (m_targetFile.write(data) == data.size())
        return;
    // A version file cut short on a full disk must not be read as a version.
    m_fetchOk = false;
    m_requestAborted = true;
    m_reply->abort();
}

void QCheckUpdate::giveUp()
{
    if (!m_reply)
        return;
    m_fetchOk = false;
    m_requestAborted = true;
    m_reply->abort();
}

void QCheckUpdate::httpRequestFinished()
{
    m_deadline->stop();
    writeReceivedData();
    QNetworkReply *reply = std::exchange(m_reply, nullptr);
    reply->deleteLater();
    const bool failed
        = m_requestAborted || reply->error() != QNetworkReply::NoError || httpStatus(reply) != 200;
    m_targetFile.close();

    if (failed) {
        QFile::remove(m_targetPath);
        close();
        UpdateAvailable = false;
        return;
    }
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

    if (IsVersionInstalled(line))
        return;
    if (line.compare(QLatin1String(CurrentVersion), Qt::CaseInsensitive) == 0) {
        close();
        return;
    }
    const UpdateKind kind = CompareVersions(line, QLatin1String(CurrentVersion));
    const bool major = kind == UpdateKind::Major;
    // A line too long for the record is no version this program wrote.
    if (kind == UpdateKind::None
        || !SetPendingUpdate(QLatin1String(major ? "Major" : "Minor"), line,
            QLatin1String(major ? "Major Update" : "Minor Update"))) {
        close();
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
