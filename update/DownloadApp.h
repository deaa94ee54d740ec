#pragma once

#include "ui_DownloadUpdate.h"

#include <QDialog>
#include <QElapsedTimer>

#include <functional>

class QFile;
class QNetworkAccessManager;
class QNetworkReply;

// Downloads the update archive with its signature, shows the progress and
// installs the new application in place of the running one.
class QDownloadApp : public QDialog, public Ui_DownloadUpdate
{
    Q_OBJECT

public:
    explicit QDownloadApp(QWidget *parent = nullptr);
    ~QDownloadApp() override;

    // Test seam: the folder the program runs from (its bundle's Contents/MacOS),
    // in place of the real one. Empty restores the real one.
    static void setApplicationDirOverride(const QString &dir);
    // Test seam: what OnOk() does to end the program.
    static void setQuitHandler(std::function<void()> handler);

private slots:
    void httpDownloadRequestFinished();
    void readResponseHeader();
    void updateDataReadProgress(qint64 done, qint64 total);
    void OnOk();
    void writeArchiveData();
    void signatureRequestFinished();

private:
    void StartDownload();
    void fetchSignature();
    void InstallUpdate(const QByteArray &signature);
    void RecordInstalledUpdate();
    void blankLabels();
    void closeTargetFile();
    void discardTargetFile();
    void showFailure(const QString &reason, bool newBundleInstalled);

    QNetworkAccessManager *m_httpClient;
    QNetworkReply *m_reply = nullptr;
    QNetworkReply *m_signatureReply = nullptr;
    bool m_requestAborted = false;
    QElapsedTimer m_downloadTimer;
    QFile *m_targetFile = nullptr;
    QString m_targetPath;
    QString m_saveError;
    QString m_bundlePath;
    QString m_installFolder;
};
