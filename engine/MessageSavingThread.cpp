/*
 * Runs one conversion at a time on a worker thread. StartConversion stores the request and starts
 * the thread, run() sets the job flags around the work, and ConvertMailFolder checks the folders,
 * lists the messages, has them written and puts the output in place. Refusals and errors end up in
 * the report, which is shared with other threads under m_reportLock. The free functions at the end
 * make the checks that come before any writing.
 */
#include "MessageSavingThread.h"

#include "ArchiveWriter.h"
#include "ConversionPipeline.h"
#include "Discovery.h"
#include "FileIO.h"
#include "JobState.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

QByteArray withoutTrailingSlash(QByteArray folder)
{
    while (folder.endsWith('/'))
        folder.chop(1); // the file system root becomes "", so that paths below it start with "/"
    return folder;
}

QString display(const QByteArray &path)
{
    return FileIO::displayPath(path);
}

} // namespace

QMessageSavingThread::QMessageSavingThread(QObject *parent)
    : QThread(parent)
{
    qRegisterMetaType<ConversionReport>();
    StopRequested = false;
}

void QMessageSavingThread::StartConversion()
{
    StartConversion(QFile::encodeName(MailFolderPath), QFile::encodeName(ArchivePath), ConversionFormat);
}

void QMessageSavingThread::StartConversion(
    const QByteArray &mailFolder, const QByteArray &archivePath, OutputFormat format)
{
    StopRequested = false;
    // The running thread reads the members below without a lock, so they change only when no run
    // is going, and start() comes after them.
    if (isRunning()) {
        StopRequested = true;
        return;
    }
    m_mailFolder = mailFolder;
    m_archivePath = archivePath;
    m_format = format;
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
    // The flag is read at each publish, so the caller's own value of aborted does not count.
    m_report.aborted = AbortRequested;
}

void QMessageSavingThread::run()
{
    const bool stopped = StopRequested;
    ConversionRunning = true;
    AbortRequested = false;
    if (!stopped)
        ConvertMailFolder();
    // Sent after a stop, a refusal or an error too, but not after an abort; the receiver learns
    // the outcome from LastReport(). ConversionRunning is still set at this point.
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
    report.format = m_format;
    report.packagePath = display(OutputPathFor(m_archivePath, m_format));
    // Published before the checks, so that LastReport() already describes this run and not the one
    // before.
    publish(report);

    report.refusal = CheckConversion(m_mailFolder, m_archivePath, m_format);
    if (!report.refusal.isEmpty())
        return publish(report);

    const QByteArray mailFolder = withoutTrailingSlash(m_mailFolder);
    // Checked above: anything there is an earlier output this run may replace.
    struct stat earlier;
    // lstat() also counts a symbolic link whose target is gone. It has to run before the writer
    // puts the new output at this path.
    report.earlierOutput = ::lstat(OutputPathFor(m_archivePath, m_format).constData(), &earlier) == 0;
    // An output not put in place is removed with its writer.
    const std::unique_ptr<MailWriter> writer = MakeMailWriter(m_format);
    writer->setMailFolder(mailFolder);
    if (!writer->prepare(OutputPathFor(m_archivePath, m_format))) {
        report.writeError = writer->error().text();
        return publish(report);
    }

    DiscoveryResult found;
    ListMessageFiles(mailFolder, found);
    if (found.error.isSet()) {
        report.writeError = found.error.text();
        return publish(report);
    }
    report.skippedMessages = found.unlistedFolders;
    for (const QByteArray &path : std::as_const(found.passedOver))
        report.passedOver.append(display(path) + QStringLiteral(": ") + QLatin1String(PassedOverReason));
    report.total = uint(found.messageList.count());
    emit Setting(report.total);

    // If this leaves a writeError, putInPlace() is skipped and the new output is not put in place.
    ConvertMessages(found, mailFolder, *writer, report, [this] { emit CurrentValue(); });
    // Also after a Stop: the output then holds every message handled so far.
    if (report.writeError.isEmpty() && !writer->putInPlace())
        report.writeError = writer->error().text();
    report.renamedMailboxes = writer->renamedMailboxes();
    publish(report);
}

QString CheckMailFolder(const QString &mailFolder)
{
    return CheckMailFolder(QFile::encodeName(mailFolder));
}

QString CheckMailFolder(const QByteArray &mailFolder)
{
    const QString shown = display(mailFolder);
    struct stat st;
    const bool found = !mailFolder.isEmpty() && ::stat(mailFolder.constData(), &st) == 0;
    // ENOENT and ENOTDIR mean that nothing is there, which the next message covers; another error,
    // such as EACCES, is shown with its reason. For an empty path stat() did not run, so errno
    // says nothing about it.
    if (!found && !mailFolder.isEmpty() && errno != ENOENT && errno != ENOTDIR)
        return QStringLiteral("The mail folder \"%1\" cannot be read: %2.")
            .arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
    if (!found)
        return QStringLiteral(
            "The mail folder \"%1\" does not exist. Choose the folder that holds your Apple Mail "
            "mailboxes (usually Library/Mail in your home folder).")
            .arg(shown);
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral(
            "\"%1\" is not a folder. Choose the folder that holds your Apple Mail mailboxes.")
            .arg(shown);
    // stat() can succeed on a folder whose entries may not be read; opening it finds that out
    // before the run starts.
    DIR *dir = ::opendir(mailFolder.constData());
    if (!dir)
        return QStringLiteral("The mail folder \"%1\" cannot be read: %2.")
            .arg(shown, QString::fromLocal8Bit(std::strerror(errno)));
    ::closedir(dir);
    return QString();
}

QString CheckConversion(const QByteArray &mailFolder, const QByteArray &archivePath, OutputFormat format)
{
    QString refusal = CheckMailFolder(mailFolder);
    if (!refusal.isEmpty())
        return refusal;
    // Reached only when the mail folder can be opened. It is passed without trailing slashes, the
    // same form the run gives to the writer.
    return CheckArchivePackage(withoutTrailingSlash(mailFolder), OutputPathFor(archivePath, format), format);
}
