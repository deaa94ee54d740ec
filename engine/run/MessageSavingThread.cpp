#include "run/MessageSavingThread.h"

#include "FileIO.h"
#include "applemail/Discovery.h"
#include "output/OutputFormats.h"
#include "output/OutputGuard.h"
#include "output/StagedOutput.h"
#include "output/WriterFactory.h"
#include "run/ConversionPipeline.h"
#include "run/DuplicateFilter.h"
#include "run/JobState.h"
#include "run/MailboxTree.h"
#include "run/MessageLog.h"
#include "run/RunLog.h"

#include <QFile>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <new>
#include <sys/stat.h>
#include <system_error>

namespace {

// The mail folder as the prefix of the paths below it: without a trailing
// "/", and the file system root as "", so that paths below it start with "/".
QByteArray mailFolderPrefix(const QByteArray &folder)
{
    const QByteArray trimmed = FileIO::withoutTrailingSlashes(folder);
    return trimmed == "/" ? QByteArray() : trimmed;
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
    StartConversion(Destination::output(QFile::encodeName(ArchivePath), OutputFormat::Rge));
}

void QMessageSavingThread::StartConversion(const Destination &destination)
{
    StartConversion(QFile::encodeName(MailFolderPath), destination);
}

void QMessageSavingThread::StartConversion(
    const QByteArray &mailFolder, const QByteArray &archivePath, OutputFormat format)
{
    StartConversion(mailFolder, Destination::output(archivePath, format));
}

void QMessageSavingThread::StartConversion(const QByteArray &mailFolder, const Destination &destination)
{
    StopRequested = false;
    if (isRunning()) {
        StopRequested = true;
        return;
    }
    m_mailFolder = mailFolder;
    m_destination = destination;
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
    report.format = m_destination.format;
    report.upload = m_destination.isUpload();
    report.outputPath = m_destination.shown();
    publish(report);
    if (RanOutOfMemory([&] { convert(report); })) {
        // Everything the run made is gone with its objects by now: the
        // hidden output and the list files.
        report.writeError = NotEnoughMemoryText();
        report.aborted = false;
    }
    // The password is held for the run only.
    if (m_destination.account)
        m_destination.account->password.clear();
    publish(report);
}

void QMessageSavingThread::convert(ConversionReport &report)
{
    const bool upload = m_destination.isUpload();
    report.refusal = upload ? CheckMailFolder(m_mailFolder)
                            : CheckConversion(m_mailFolder, m_destination.path, m_destination.format);
    if (!report.refusal.isEmpty())
        return;

    const QByteArray mailFolder = mailFolderPrefix(m_mailFolder);
    const QByteArray outputPath = m_destination.outputPath();
    // Checked above: anything there is an earlier output this run may replace.
    struct stat earlier;
    report.earlierOutput = !upload && ::lstat(outputPath.constData(), &earlier) == 0;
    // The mailbox tree of the destination: the archive keeps the store's
    // paths, the other trees name the accounts.
    const OutputFormat treeFormat = m_destination.treeFormat();
    const bool namesAccounts = treeFormat != OutputFormat::Rge && !m_options.keepStorePaths;
    const AccountNaming accounts
        = AccountNamingFor(treeFormat, namesAccounts ? ReadStoreLayout(mailFolder) : StoreLayout(),
            m_options.keepStorePaths, m_options.accountNames);

    // What became of each message file, kept for the report: made first, so
    // that a run that cannot even begin writing still accounts for them.
    const auto log = std::make_shared<MessageLog>();
    if (!log->open()) {
        report.listFileError = log->error().text();
        return;
    }
    report.messages = log;

    // An output not put in place is removed with its writer. A Stop that
    // ends the first wait for a server is a stop, not a failure.
    const std::unique_ptr<MailWriter> writer = MakeMailWriter(m_destination, &AbortRequested);
    writer->setMailFolder(mailFolder);
    writer->setAccountNaming(accounts);
    const bool prepared = writer->prepare(outputPath);
    if (!prepared)
        endedBeforeWriting(*writer, report);

    // The choice is made by the mailbox paths the overview shows, folder by
    // folder as the walk finds them, before any message is read.
    MailboxTree tree(treeFormat, mailFolder, accounts);
    DiscoveryChoice choice;
    if (!m_options.choice.isEverything()) {
        choice.isChosen = [this, &tree](const QByteArray &folder) {
            return m_options.choice.chooses(tree.mailboxOf(folder + '/'));
        };
        choice.notChosen = [&log, &tree](const QByteArray &path) {
            MessageEntry entry;
            entry.source = path;
            entry.mailbox = tree.mailboxOf(path);
            entry.status = MessageStatus::NotChosen;
            log->add(entry);
        };
    }
    // The first copy in walk order is written; Gmail's "All Mail" comes last,
    // so that its copy is written only when there is no other.
    std::unique_ptr<DuplicateFilter> duplicates;
    if (m_options.skipDuplicates) {
        duplicates = std::make_unique<DuplicateFilter>();
        choice.walkLast = [](const QByteArray &folder) { return IsGmailAllMail(folder); };
    }
    DiscoveryResult found;
    ListMessageFiles(mailFolder, found, choice);
    report.notChosen = uint(found.notChosen);
    if (found.error.isSet()) {
        report.listFileError = found.error.text();
        return;
    }
    report.skippedMessages = found.unlistedFolders;
    for (const QByteArray &path : std::as_const(found.passedOver))
        report.passedOver.append(display(path) + QStringLiteral(": ") + QLatin1String(PassedOverReason));
    report.total = uint(found.messageList.count());
    if (prepared) {
        emit Setting(report.total);
        MailboxTree written(treeFormat, mailFolder, accounts);
        ConvertMessages(found, mailFolder, *writer, report, [this] { emit CurrentValue(); },
            { log.get(), &written, duplicates.get() });
        report.renamedMailboxes = writer->renamedMailboxes();
        report.notices += writer->takeNotices();
    }
    MailboxTree others(treeFormat, mailFolder, accounts);
    LogPassedOver(*log, found, others);
    // Stopped only when a message was left: a stop after the last one has
    // a complete output. A stopped run keeps an earlier output in place and
    // puts its own beside it.
    report.aborted = report.aborted || (!report.failed() && AbortRequested && report.handled < report.total);
    if (report.handled < report.total)
        LogNotReached(*log, found, report.handled,
            report.failed() ? QStringLiteral("the conversion ended before it: %1")
                                  .arg(report.writeError.isEmpty() ? report.listFileError : report.writeError)
                            : QStringLiteral("the conversion was stopped before it"),
            others);
    if (report.failed() || !prepared)
        return;
    if (!writer->commit(report.aborted)) {
        report.writeError = writer->error().text();
        report.writeFailure = writer->error();
        return;
    }
    if (!writer->placedBeside().isEmpty()) {
        report.keptEarlier = report.outputPath;
        report.outputPath = writer->placedBeside();
    }
    report.oldCopyLeft = writer->oldCopyLeft();
}

// The writer could not make its destination ready (for an upload: the first
// connection failed, or the login): the run ends before any message is
// written, and says why; a Stop that ended the wait only stops it.
void QMessageSavingThread::endedBeforeWriting(MailWriter &writer, ConversionReport &report)
{
    report.notices += writer.takeNotices();
    if (writer.error().kind() == WriteError::Cancelled) {
        report.aborted = true;
        return;
    }
    report.writeError = writer.error().text();
    report.writeFailure = writer.error();
}

QString NotEnoughMemoryText()
{
    return QStringLiteral("there was not enough memory to go on; the conversion was ended");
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
    const QByteArray output = OutputPathFor(archivePath, format);
    const QByteArray name = output.mid(output.lastIndexOf('/') + 1);
    if (name.size() > LongestOutputName)
        return QStringLiteral("The name \"%1\" is too long: the name of the %2 may have at most %3 bytes, "
                              "as it is built under a longer hidden name first. Choose a shorter name.")
            .arg(display(name), OutputKindName(format))
            .arg(LongestOutputName);
    return CheckOutput(mailFolderPrefix(mailFolder), OutputPathFor(archivePath, format), format);
}
