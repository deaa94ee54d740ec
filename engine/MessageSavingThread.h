#pragma once

#include "ConversionReport.h"

#include <QMutex>
#include <QThread>

// The conversion worker. One object serves every conversion of the process;
// it only reports through its three signals and the job flags, and never
// touches a widget.
class QMessageSavingThread : public QThread
{
    Q_OBJECT

public:
    explicit QMessageSavingThread(QObject *parent = nullptr);

    // Starts a run with MailFolderPath and ArchivePath at low priority. While
    // a run is still going, nothing new starts: the request only sets StopRequested.
    void StartConversion();

    // The report of the latest run.
    ConversionReport LastReport() const;

signals:
    void Setting(uint total);
    void CurrentValue();
    void OnFinishScanning();

protected:
    void run() override;

private:
    void ConvertMailFolder();
    void publish(const ConversionReport &report);

    mutable QMutex m_reportLock;
    ConversionReport m_report;
};

// Refuses a mail folder that does not exist or is not a folder: the text to
// show, or an empty string when the folder can be converted.
QString CheckMailFolder(const QString &mailFolder);
