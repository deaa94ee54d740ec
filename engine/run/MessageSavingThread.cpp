#include "run/MessageSavingThread.h"

#include "FileIO.h"
#include "applemail/AccountList.h"
#include "applemail/Discovery.h"
#include "applemail/MailIndex.h"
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
    StartConversion(QFile::encodeName(MailFolderPath), QFile::encodeName(ArchivePath), ConversionFormat);
}

void QMessageSavingThread::StartConversion(
    const QByteArray &mailFolder, const QByteArray &archivePath, OutputFormat format)
{
    StopRequested = false;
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
    report.format = m_format;
    report.outputPath = display(OutputPathFor(m_archivePath, m_format));
    publish(report);
    if (RanOutOfMemory([&] { convert(report); })) {
        // Everything the run made is gone with its objects by now: the
        // hidden output and the list files.
        report.writeError = NotEnoughMemoryText();
        report.aborted = false;
    }
    publish(report);
}

void QMessageSavingThread::convert(ConversionReport &report)
{
    const bool ownWriter = bool(m_options.makeWriter);
    report.refusal
        = ownWriter ? CheckMailFolder(m_mailFolder) : CheckConversion(m_mailFolder, m_archivePath, m_format);
    if (!report.refusal.isEmpty())
        return;

    const QByteArray mailFolder = mailFolderPrefix(m_mailFolder);
    // Checked above: anything there is an earlier output this run may replace.
    struct stat earlier;
    report.earlierOutput
        = !ownWriter && ::lstat(OutputPathFor(m_archivePath, m_format).constData(), &earlier) == 0;
    // An output not put in place is removed with its writer.
    const std::unique_ptr<MailWriter> writer = ownWriter ? m_options.makeWriter() : MakeMailWriter(m_format);
    writer->setMailFolder(mailFolder);
    // The archive keeps the store's paths: only the other trees name accounts.
    const bool namesAccounts = m_format != OutputFormat::Rge && !m_options.keepStorePaths;
    QString listWarning;
    const AccountNaming accounts = AccountNamingFor(m_format,
        namesAccounts ? ReadStoreLayout(
            mailFolder, AccountList::addressesFor(mailFolder, m_options.accountsFile, &listWarning))
                      : StoreLayout(),
        m_options.keepStorePaths, m_options.accountNames);
    if (!listWarning.isEmpty())
        report.warnings.append(listWarning);
    // The state Mail shows, for the formats that carry state.
    MailIndex index;
    if (writer->wantsProperties() && !index.read(mailFolder))
        report.warnings.append(index.warning());
    writer->setAccountNaming(accounts);
    if (!writer->prepare(OutputPathFor(m_archivePath, m_format))) {
        report.writeError = writer->error().text();
        report.notices = writer->takeNotices();
        return;
    }

    // What became of each message file, kept for the report.
    const auto log = std::make_shared<MessageLog>();
    if (!log->open()) {
        report.listFileError = log->error().text();
        return;
    }
    report.messages = log;

    // The choice is made by the mailbox paths the overview shows, folder by
    // folder as the walk finds them, before any message is read.
    MailboxTree tree(m_format, mailFolder, accounts);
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
    emit Setting(report.total);

    MailboxTree written(m_format, mailFolder, accounts);
    ConvertMessages(found, mailFolder, *writer, report, [this] { emit CurrentValue(); },
        { log.get(), &written, duplicates.get(), index.isEmpty() ? nullptr : &index });
    report.renamedMailboxes = writer->renamedMailboxes();
    report.notices += writer->takeNotices();
    MailboxTree others(m_format, mailFolder, accounts);
    LogPassedOver(*log, found, others);
    // Stopped only when a message was left: a stop after the last one has
    // a complete output. A stopped run keeps an earlier output in place and
    // puts its own beside it.
    report.aborted = !report.failed() && AbortRequested && report.handled < report.total;
    if (report.handled < report.total)
        LogNotReached(*log, found, report.handled,
            report.failed() ? QStringLiteral("the conversion ended before it: %1")
                                  .arg(report.writeError.isEmpty() ? report.listFileError : report.writeError)
                            : QStringLiteral("the conversion was stopped before it"),
            others);
    if (report.failed())
        return;
    if (!writer->commit(report.aborted)) {
        report.writeError = writer->error().text();
        return;
    }
    if (!writer->placedBeside().isEmpty()) {
        report.keptEarlier = report.outputPath;
        report.outputPath = writer->placedBeside();
    }
    report.oldCopyLeft = writer->oldCopyLeft();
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
