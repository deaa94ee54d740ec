#pragma once

#include "output/OutputFormats.h"
#include "output/OutputGuard.h"
#include "run/ConversionOptions.h"
#include "run/ConversionReport.h"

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

    // Starts a run with MailFolderPath, ArchivePath and ConversionFormat at low priority. While
    // a run is still going, nothing new starts: the request only sets StopRequested.
    void StartConversion();
    // The same with the two paths as the file system's bytes.
    void StartConversion(
        const QByteArray &mailFolder, const QByteArray &archivePath, OutputFormat format = OutputFormat::Rge);

    // What the next runs are asked to do besides their paths; set only while
    // no run is going.
    void setOptions(const ConversionOptions &options) { m_options = options; }
    const ConversionOptions &options() const { return m_options; }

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
    void convert(ConversionReport &report);
    void publish(const ConversionReport &report);

    mutable QMutex m_reportLock;
    ConversionReport m_report;
    QByteArray m_mailFolder;
    QByteArray m_archivePath;
    OutputFormat m_format = OutputFormat::Rge;
    ConversionOptions m_options;
};

// Refuses a mail folder that does not exist, is not a folder or cannot be
// listed: the text to show, or an empty string when it can be converted.
QString CheckMailFolder(const QString &mailFolder);
QString CheckMailFolder(const QByteArray &mailFolder);

// The reason a run gives when memory ran out: it ends as a failed write does.
QString NotEnoughMemoryText();

// Everything refused before a run starts, so that a refusal touches nothing:
// the mail folder as above, and an output whose place holds anything but a
// Mailferry output of that format, or the mail folder itself (see
// CheckOutput), and an output name longer than LongestOutputName.
QString CheckConversion(
    const QByteArray &mailFolder, const QByteArray &archivePath, OutputFormat format = OutputFormat::Rge);
