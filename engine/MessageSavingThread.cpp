#include "MessageSavingThread.h"

#include "ArchiveWriter.h"
#include "ConversionPipeline.h"
#include "JobState.h"
#include "Discovery.h"

#include <QFile>
#include <QFileInfo>

namespace {

QByteArray mailFolderBytes()
{
    QByteArray folder = QFile::encodeName(MailFolderPath);
    while (folder.endsWith('/'))
        folder.chop(1);   // the file system root becomes "", so that paths below it start with "/"
    return folder;
}

QString display(const QByteArray &path)
{
    return QString::fromUtf8(path);
}

} // namespace

QMessageSavingThread::QMessageSavingThread(QObject *parent) : QThread(parent)
{
    qRegisterMetaType<ConversionReport>();
    StopRequested = false;
}

void QMessageSavingThread::StartConversion()
{
    StopRequested = false;
    if (isRunning()) {
        StopRequested = true;
        return;
    }
    start(QThread::LowPriority);
}

ConversionReport QMessageSavingThread::LastReport() const
{
    QMutexLocker lock(&m_reportLock);
    return m_report;
}

void QMessageSavingThread::publish(const ConversionReport &report)
{
    QMutexLocker lock(&m_reportLock);
    m_report = report;
    m_report.aborted = AbortRequested;
}

void QMessageSavingThread::run()
{
    const bool stopped = StopRequested;
    ConversionRunning = true;
    AbortRequested = false;
    if (!stopped)
        ConvertMailFolder();
    if (!AbortRequested)
        emit OnFinishScanning();
    StopRequested = false;
    ConversionRunning = false;
}

void QMessageSavingThread::ConvertMailFolder()
{
    if (StopRequested)
        return;
    ConversionReport report;
    publish(report);

    report.refusal = CheckMailFolder(MailFolderPath);
    if (!report.refusal.isEmpty())
        return publish(report);

    const QByteArray mailFolder = mailFolderBytes();
    ArchiveWriter writer;
    writer.setMailFolder(mailFolder);
    const bool packageReady = writer.PrepareArchivePackage(QFile::encodeName(ArchivePath))
                              && writer.WriteArchiveSkeleton();
    report.packagePath = display(writer.packagePath());
    if (!packageReady) {
        report.writeError = writer.error();
        return publish(report);
    }

    DiscoveryResult found;
    ListMessageFiles(mailFolder, found);
    if (!found.error.isEmpty()) {
        report.writeError = found.error;
        return publish(report);
    }
    report.total = uint(found.messageList.count());
    emit Setting(report.total);

    ConvertMessages(found, mailFolder, writer, report, [this] { emit CurrentValue(); });
    publish(report);
}

QString CheckMailFolder(const QString &mailFolder)
{
    const QFileInfo info(mailFolder);
    if (mailFolder.isEmpty() || !info.exists())
        return QStringLiteral("The mail folder \"%1\" does not exist. Choose the folder that holds your Apple Mail "
                              "mailboxes (usually Library/Mail in your home folder).")
            .arg(mailFolder);
    if (!info.isDir())
        return QStringLiteral("\"%1\" is not a folder. Choose the folder that holds your Apple Mail mailboxes.")
            .arg(mailFolder);
    return QString();
}
