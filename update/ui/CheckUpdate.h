#pragma once

#include "UpdateLock.h"

#include <QDialog>
#include <QFile>
#include <QString>

#include "ui_CheckUpdate.h"

class QNetworkAccessManager;
class QNetworkReply;
class QTimer;
class QUrl;

// One silent look at the update server. The dialog is never shown: building
// it sends the request for the version file, and the answer arrives through
// the event loop, so the window stays usable however slow the server is.
// When the server has a newer build, the matching offer dialog is shown as
// a child of this one. The check itself shows no failure: it records the
// reason in UpdateCheckFailure and tells whoever listens.
class QCheckUpdate : public QDialog, private Ui_CheckUpdate
{
    Q_OBJECT

public:
    explicit QCheckUpdate(QWidget *parent = nullptr);
    ~QCheckUpdate() override;

    // True while the request is in flight.
    bool isRunning() const;

    // How long a check may take in all before it is given up (30 seconds).
    static void setRequestTimeout(int msec);
    // The most a version file may hold; a longer one fails the check.
    static constexpr qint64 VersionFileLimit = 4096;

signals:
    void checkFailed(const QString &reason);
    void noUpdateFound();

private slots:
    void readResponseHeader();
    void writeReceivedData();
    void httpRequestFinished();
    void giveUp();

private:
    void StartVersionRequest();
    void sendRequest(const QUrl &address);
    void stopRequest(const QString &reason);
    void failBeforeRequest(const QString &reason);
    void evaluateVersionFile();
    void offerUpdate(bool major);

    QNetworkAccessManager *m_httpClient;
    QNetworkReply *m_reply = nullptr;
    QTimer *m_deadline;
    UpdateLock m_lock;
    QFile m_targetFile;
    QString m_targetPath;
    QString m_failure;
    qint64 m_received = 0;
    bool m_requestAborted = false;
    bool m_fetchOk = true;
};
