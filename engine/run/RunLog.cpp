/*
 * Accounts for the message files of a run: it adds log entries for files passed over or not
 * reached, and puts the closing sums into JSON and into words. The found number is built from the
 * report's fields, the counts per status from its message log. Entries meant to show in the sums
 * must therefore be logged before the sums are made.
 */
#include "run/RunLog.h"

#include "output/OutputFormats.h"
#include "run/MailboxTree.h"
#include "run/MessageLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

namespace {

QString endOf(const ConversionReport &report)
{
    // Failure is tested first, so a run that was both aborted and failed is called failed.
    if (report.failed())
        return QStringLiteral("failed");
    return report.aborted ? QStringLiteral("stopped") : QStringLiteral("finished");
}

} // namespace

void LogPassedOver(MessageLog &log, const DiscoveryResult &found, MailboxTree &mailboxes)
{
    for (const QByteArray &path : found.passedOver) {
        MessageEntry entry;
        entry.source = path;
        entry.mailbox = mailboxes.mailboxOf(path);
        entry.status = MessageStatus::PassedOver;
        entry.reason = QLatin1String(PassedOverReason);
        log.add(entry);
    }
}

void LogNotReached(MessageLog &log, const DiscoveryResult &found, quint64 handled, const QString &why,
    MailboxTree &mailboxes)
{
    PathListReader reader(found.messageList, 0, found.messageList.size());
    QByteArray path;
    // handled counts paths, not bytes, so the list is read from its start and that many are
    // dropped. This holds only if messages were handled in list order. With 5 paths and 3 handled,
    // the fourth and fifth get entries.
    for (quint64 skipped = 0; reader.next(path);) {
        if (skipped < handled) {
            ++skipped;
            continue;
        }
        MessageEntry entry;
        entry.source = path;
        entry.mailbox = mailboxes.mailboxOf(path);
        // The same status as for partial copies; only the reason tells the two apart.
        entry.status = MessageStatus::PassedOver;
        entry.reason = why;
        log.add(entry);
    }
}

quint64 FilesFound(const ConversionReport &report)
{
    // Widened before adding, so that the sum is made in 64 bits.
    return quint64(report.total) + quint64(report.passedOver.size()) + report.notChosen;
}

QByteArray ReportSummary(const ConversionReport &report)
{
    QJsonObject summary { { QStringLiteral("summary"), true },
        { QStringLiteral("output"), report.outputPath },
        { QStringLiteral("format"),
            report.upload ? QStringLiteral("imap") : OutputFormatName(report.format) },
        { QStringLiteral("end"), endOf(report) }, { QStringLiteral("found"), qint64(FilesFound(report)) } };
    // May be null when the run kept no log; every status then counts 0.
    const MessageLog *log = report.messages.get();
    for (int i = 0; i < MessageStatusCount; ++i) {
        const auto status = MessageStatus(i);
        // Indexed by the number of the status, so the keys must stand in the order of
        // MessageStatus, and a new status needs a key here.
        static const char *const keys[]
            = { "written", "incomplete", "duplicates", "unreadable", "passedOver", "notChosen" };
        summary.insert(QLatin1String(keys[i]), qint64(log ? log->count(status) : 0));
    }
    // Of those written, what this run sent and what the server held already.
    if (report.upload) {
        // written includes what the server held already: 10 written with 4 already there give 6
        // uploaded.
        summary.insert(QStringLiteral("uploaded"), qint64(report.written - report.alreadyThere));
        summary.insert(QStringLiteral("alreadyThere"), qint64(report.alreadyThere));
    }
    // One error at most is reported: a refusal comes before a list file error, and that before a
    // write error.
    const QString error = !report.refusal.isEmpty() ? report.refusal
        : !report.listFileError.isEmpty()           ? report.listFileError
                                                    : report.writeError;
    if (!error.isEmpty())
        summary.insert(QStringLiteral("error"), error);
    if (!report.keptEarlier.isEmpty())
        summary.insert(QStringLiteral("earlierOutputKept"), report.keptEarlier);
    QJsonArray unlisted;
    // The list may hold other texts too. Folders are told by these words alone, so the place that
    // makes the text must keep them.
    for (const QString &folder : report.skippedMessages) {
        if (folder.contains(QLatin1String("(a folder that could not be listed")))
            unlisted.append(folder);
    }
    if (!unlisted.isEmpty())
        summary.insert(QStringLiteral("foldersNotListed"), unlisted);
    return QJsonDocument(summary).toJson(QJsonDocument::Compact);
}

QString ReportSum(const ConversionReport &report)
{
    const MessageLog *log = report.messages.get();
    const auto count = [log](MessageStatus status) { return log ? log->count(status) : 0; };
    // Each arg() fills the lowest marker left, so the calls must follow the order of the words.
    const QString sum = QStringLiteral(
        "%1 message files found = %2 written + %3 incomplete + %4 duplicates + %5 unreadable "
        "+ %6 passed over + %7 not chosen")
                            .arg(FilesFound(report))
                            .arg(count(MessageStatus::Written))
                            .arg(count(MessageStatus::Incomplete))
                            .arg(count(MessageStatus::Duplicate))
                            .arg(count(MessageStatus::Unreadable))
                            .arg(count(MessageStatus::PassedOver))
                            .arg(count(MessageStatus::NotChosen));
    if (!report.upload)
        return sum;
    return sum
        + QStringLiteral("; of those written, %1 uploaded and %2 already on the server")
              .arg(report.written - report.alreadyThere)
              .arg(report.alreadyThere);
}
