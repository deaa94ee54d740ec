#pragma once

#include "UpdateLock.h"
#include "ui_DownloadUpdate.h"

#include <QDialog>
#include <QElapsedTimer>

#include <functional>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;
class QTimer;

// Downloads the update archive with its signature, shows the progress and
// installs the new application in place of the running one. Only one
// download runs at a time on the machine for an account (UpdateLock.h).
class QDownloadApp : public QDialog, public Ui_DownloadUpdate
{
    Q_OBJECT

public:
    explicit QDownloadApp(QWidget *parent = nullptr);
    ~QDownloadApp() override;

    // The largest archive accepted; a bigger one is refused unread.
    static constexpr qint64 ArchiveLimit = 512 * 1024 * 1024;
    // The most of a signature file read; a longer file is no signature.
    static constexpr qint64 SignatureLimit = 1024;

    // Test seam: what OnOk() does to end the program.
    static void setQuitHandler(std::function<void()> handler);
    // Test seam: how long the server may send nothing before the download
    // is given up (60 seconds); and the archive limit.
    static void setStallTimeout(int msec);
    static void setArchiveLimit(qint64 bytes);

private slots:
    void httpDownloadRequestFinished();
    void readResponseHeader();
    void updateDataReadProgress(qint64 done, qint64 total);
    void OnOk();
    void writeArchiveData();
    void readSignatureData();
    void signatureRequestFinished();
    void giveUpStalled();

private:
    void StartDownload();
    QNetworkReply *get(const QUrl &url);
    void fetchSignature();
    void InstallUpdate();
    void RecordInstalledUpdate();
    void blankLabels();
    bool closeTargetFile();
    void discardTargetFile();
    void stopDownload(const QString &reason);
    void showFailure(const QString &reason, bool newBundleInstalled);

    QNetworkAccessManager *m_httpClient;
    QNetworkReply *m_reply = nullptr;
    QNetworkReply *m_signatureReply = nullptr;
    QTimer *m_stallTimer;
    UpdateLock m_lock;
    bool m_requestAborted = false;
    QElapsedTimer m_downloadTimer;
    QFile *m_targetFile = nullptr;
    QString m_targetPath;
    QString m_failure;
    QByteArray m_signature;
    qint64 m_received = 0;
    qint64 m_expected = -1; // the length the server announced, -1 when it did not
    QString m_bundlePath;
    QString m_installFolder;
};
