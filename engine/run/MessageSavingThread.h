#pragma once

#include "output/Destination.h"
#include "output/MailWriter.h"
#include "output/OutputFormats.h"
#include "output/OutputGuard.h"
#include "run/ConversionOptions.h"
#include "run/ConversionReport.h"
#include "run/JobState.h"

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

    // Starts a run that converts MailFolderPath into the RGE archive
    // ArchivePath, at low priority. While a run is still going, nothing new
    // starts: the request only sets StopRequested.
    void StartConversion();
    // The same into the destination given (MailFolderPath, or the mail
    // folder given as the file system's bytes). The destination travels with
    // the run: an upload's password is held until the run ends, then dropped.
    void StartConversion(const Destination &destination);
    void StartConversion(const QByteArray &mailFolder, const Destination &destination);
    // The same into a file output of the format at archivePath.
    void StartConversion(
        const QByteArray &mailFolder, const QByteArray &archivePath, OutputFormat format = OutputFormat::Rge);

    // Whether a run is going (ConversionRunning), for those that must not
    // start or end something meanwhile: the update check and installation.
    static bool conversionRunning() { return ConversionRunning; }

    // The destination of the latest run started; read it while no run is going.
    const Destination &destination() const { return m_destination; }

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
    void endedBeforeWriting(MailWriter &writer, ConversionReport &report);
    void publish(const ConversionReport &report);

    mutable QMutex m_reportLock;
    ConversionReport m_report;
    QByteArray m_mailFolder;
    Destination m_destination;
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
