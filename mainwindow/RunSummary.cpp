#include "RunSummary.h"

#include "run/ProgressEstimate.h"

#include <QCoreApplication>

namespace {

// Only the first few paths are named; a box with hundreds of lines helps nobody.
constexpr int NamedPathsLimit = 5;

// The texts of this file, under the context lupdate files them in.
struct RunSummaryText
{
    Q_DECLARE_TR_FUNCTIONS(RunSummary)
};

// What the texts call each kind of output. The RGE archive keeps the
// familiar texts; the others say the same of their folders.
struct OutputTexts
{
    const char *success; // every message was converted
    const char *unfinished; // the first line when some were not
    const char *stopped; // the run ended because the output could not be written
    const char *notWritten; // the same, after Stop
    const char *where; // the line that names the output
    const char *earlierKept; // after a failed write: the earlier output is as it was
    const char *nothingLeft; // after a failed write, with no earlier output
};

const OutputTexts &textsFor(OutputFormat format)
{
    static const OutputTexts rge { QT_TRANSLATE_NOOP("RunSummary",
                                       "Conversion of selected Apple mail to Outlook 2011 "
                                       "completed successfully. "),
        QT_TRANSLATE_NOOP("RunSummary",
            "Conversion of selected Apple mail to Outlook 2011 finished, but not every message could be "
            "converted:"),
        QT_TRANSLATE_NOOP(
            "RunSummary", "The conversion stopped because the RGE file could not be written:\n%1"),
        QT_TRANSLATE_NOOP("RunSummary", "The RGE file could not be written:\n%1"),
        QT_TRANSLATE_NOOP("RunSummary", "RGE file: %1"),
        QT_TRANSLATE_NOOP("RunSummary",
            "The earlier RGE file %1 is unchanged. The unfinished new one, built beside it under a "
            "hidden name, was removed."),
        QT_TRANSLATE_NOOP("RunSummary",
            "The unfinished RGE file, built under a hidden name, was removed: nothing was put at %1.") };
    static const OutputTexts mbox {
        QT_TRANSLATE_NOOP(
            "RunSummary", "Conversion of selected Apple mail to mbox files completed successfully."),
        QT_TRANSLATE_NOOP("RunSummary",
            "Conversion of selected Apple mail to mbox files finished, but not every message could be "
            "converted:"),
        QT_TRANSLATE_NOOP(
            "RunSummary", "The conversion stopped because the mbox folder could not be written:\n%1"),
        QT_TRANSLATE_NOOP("RunSummary", "The mbox folder could not be written:\n%1"),
        QT_TRANSLATE_NOOP("RunSummary", "mbox folder: %1"),
        QT_TRANSLATE_NOOP("RunSummary",
            "The earlier mbox folder %1 is unchanged. The unfinished new one, built beside it under a "
            "hidden name, was removed."),
        QT_TRANSLATE_NOOP("RunSummary",
            "The unfinished mbox folder, built under a hidden name, was removed: nothing was put at %1.")
    };
    static const OutputTexts maildir { QT_TRANSLATE_NOOP("RunSummary",
                                           "Conversion of selected Apple mail to Maildir folders completed "
                                           "successfully."),
        QT_TRANSLATE_NOOP("RunSummary",
            "Conversion of selected Apple mail to Maildir folders finished, but not every message could be "
            "converted:"),
        QT_TRANSLATE_NOOP(
            "RunSummary", "The conversion stopped because the Maildir folder could not be written:\n%1"),
        QT_TRANSLATE_NOOP("RunSummary", "The Maildir folder could not be written:\n%1"),
        QT_TRANSLATE_NOOP("RunSummary", "Maildir folder: %1"),
        QT_TRANSLATE_NOOP("RunSummary",
            "The earlier Maildir folder %1 is unchanged. The unfinished new one, built beside it under a "
            "hidden name, was removed."),
        QT_TRANSLATE_NOOP("RunSummary",
            "The unfinished Maildir folder, built under a hidden name, was removed: nothing was put at "
            "%1.") };
    switch (format) {
    case OutputFormat::Mbox:
        return mbox;
    case OutputFormat::Maildir:
        return maildir;
    case OutputFormat::Rge:
        break;
    }
    return rge;
}

// An upload names the account where the others name a folder; a failure
// is said with the server's words, and how far it got is added by the
// upload's own functions below.
const OutputTexts &uploadTexts()
{
    static const OutputTexts upload { QT_TRANSLATE_NOOP("RunSummary",
                                          "Upload of selected Apple mail to the mail account completed "
                                          "successfully."),
        QT_TRANSLATE_NOOP("RunSummary",
            "Upload of selected Apple mail to the mail account finished, but not every message could be "
            "uploaded:"),
        QT_TRANSLATE_NOOP("RunSummary", "The upload to the mail account stopped:\n%1"),
        QT_TRANSLATE_NOOP("RunSummary", "The upload to the mail account stopped:\n%1"),
        QT_TRANSLATE_NOOP("RunSummary", "Mail account: %1"),
        QT_TRANSLATE_NOOP("RunSummary", "Mail account: %1"),
        QT_TRANSLATE_NOOP("RunSummary", "Mail account: %1") };
    return upload;
}

QString importStepsQuestion()
{
    return RunSummaryText::tr(
        "Click 'Yes' button to view steps of importing converted file into Outlook 2011.");
}

QString countLine(qsizetype count, const char *one, const char *many)
{
    return count == 1 ? RunSummaryText::tr(one) : RunSummaryText::tr(many).arg(count);
}

QString namedPaths(const QStringList &paths)
{
    QStringList named = paths.mid(0, NamedPathsLimit);
    if (paths.size() > NamedPathsLimit)
        named.append(RunSummaryText::tr("\u2026 and %1 more").arg(paths.size() - NamedPathsLimit));
    return named.join(QLatin1Char('\n'));
}

// One line for each kind of message that was not converted whole; none for
// a run without problems.
QStringList problemLines(const ConversionReport &report)
{
    QStringList lines;
    if (!report.skippedMessages.isEmpty())
        lines.append(countLine(report.skippedMessages.size(),
            QT_TRANSLATE_NOOP("RunSummary", "1 message could not be read and was left out."),
            QT_TRANSLATE_NOOP("RunSummary", "%1 messages could not be read and were left out.")));
    if (!report.emptyMessages.isEmpty())
        lines.append(countLine(report.emptyMessages.size(),
            QT_TRANSLATE_NOOP("RunSummary", "1 message file holds no message and was not written."),
            QT_TRANSLATE_NOOP("RunSummary", "%1 message files hold no message and were not written.")));
    if (!report.incompleteMessages.isEmpty())
        lines.append(countLine(report.incompleteMessages.size(),
            QT_TRANSLATE_NOOP(
                "RunSummary", "1 message was saved without an attachment that could not be found or read."),
            QT_TRANSLATE_NOOP("RunSummary",
                "%1 messages were saved without attachments that could not be found or read.")));
    return lines;
}

QStringList problemPaths(const ConversionReport &report)
{
    return report.skippedMessages + report.emptyMessages + report.incompleteMessages;
}

QString problemsText(const ConversionReport &report, const OutputTexts &texts, bool offersImportSteps)
{
    QStringList lines { RunSummaryText::tr(texts.unfinished) };
    lines += problemLines(report);
    QString text = lines.join(QLatin1Char('\n'));
    text += QStringLiteral("\n\n") + namedPaths(problemPaths(report));
    if (offersImportSteps)
        text += QStringLiteral("\n\n") + importStepsQuestion();
    return text;
}

// After a failed write: what became of the earlier output, and of the new one.
QString keptText(const ConversionReport &report, const OutputTexts &texts)
{
    return RunSummaryText::tr(report.earlierOutput ? texts.earlierKept : texts.nothingLeft)
        .arg(report.outputPath);
}

QString counted(qsizetype count, const char *one, const char *many)
{
    return count == 1 ? RunSummaryText::tr(one) : RunSummaryText::tr(many).arg(FormatCount(count));
}

// "Written: 3 messages in 2 mailboxes" and the output's path on a line of
// its own, where it can be selected and copied.
QString archiveLines(
    const ConversionReport &report, const OutputTexts &texts, const char *verb, const QString &countText = {})
{
    if (!countText.isEmpty())
        return countText + QLatin1Char('\n') + RunSummaryText::tr(texts.where).arg(report.outputPath);
    const QString messages = counted(report.written, QT_TRANSLATE_NOOP("RunSummary", "1 message"),
        QT_TRANSLATE_NOOP("RunSummary", "%1 messages"));
    const QString mailboxes = counted(report.mailboxes, QT_TRANSLATE_NOOP("RunSummary", "1 mailbox"),
        QT_TRANSLATE_NOOP("RunSummary", "%1 mailboxes"));
    QString text = report.mailboxes > 0
        ? RunSummaryText::tr("%1: %2 in %3").arg(RunSummaryText::tr(verb), messages, mailboxes)
        : RunSummaryText::tr("%1: no messages").arg(RunSummaryText::tr(verb));
    if (!report.outputPath.isEmpty())
        text += QLatin1Char('\n') + RunSummaryText::tr(texts.where).arg(report.outputPath);
    // Not a problem: the same message was converted from its whole copy.
    if (!report.passedOver.isEmpty())
        text += QLatin1Char('\n')
            + countLine(report.passedOver.size(),
                QT_TRANSLATE_NOOP(
                    "RunSummary", "Passed over: 1 partial copy of a message whose whole copy is beside it."),
                QT_TRANSLATE_NOOP("RunSummary",
                    "Passed over: %1 partial copies of messages whose whole copies are beside them."));
    return text;
}

QString listFileText(const ConversionReport &report)
{
    return RunSummaryText::tr(
        "The conversion stopped because a list file of the conversion could not be written or read "
        "back:\n%1")
        .arg(report.listFileError);
}

QString describeAborted(
    const ConversionReport &report, const OutputTexts &texts, const char *verb, const QString &countText = {})
{
    if (!report.writeError.isEmpty())
        return RunSummaryText::tr(texts.notWritten).arg(report.writeError) + QStringLiteral("\n\n")
            + keptText(report, texts);
    if (!report.listFileError.isEmpty())
        return listFileText(report);
    if (!report.refusal.isEmpty())
        return report.refusal;
    QString text = archiveLines(report, texts, verb, countText);
    if (!report.keptEarlier.isEmpty())
        text += QLatin1Char('\n')
            + RunSummaryText::tr("The earlier output stays as it was: %1").arg(report.keptEarlier);
    // What went wrong before the stop is told as after a whole run.
    const QStringList problems = problemLines(report);
    if (!problems.isEmpty())
        text += QStringLiteral("\n\n") + problems.join(QLatin1Char('\n')) + QStringLiteral("\n")
            + namedPaths(problemPaths(report));
    return text;
}

FinishNotice describeFinished(const ConversionReport &report, const OutputTexts &texts,
    bool offersImportSteps, const char *verb, const QString &countText = {})
{
    FinishNotice notice;
    if (!report.refusal.isEmpty()) {
        notice.text = report.refusal;
        return notice;
    }
    if (!report.writeError.isEmpty()) {
        notice.icon = QMessageBox::Critical;
        notice.text = RunSummaryText::tr(texts.stopped).arg(report.writeError);
        notice.informativeText = keptText(report, texts);
        return notice;
    }
    if (!report.listFileError.isEmpty()) {
        notice.icon = QMessageBox::Critical;
        notice.text = listFileText(report);
        return notice;
    }
    notice.offersImportSteps = offersImportSteps;
    notice.informativeText = archiveLines(report, texts, verb, countText);
    if (!report.oldCopyLeft.isEmpty())
        notice.informativeText += QStringLiteral("\n\n") + report.oldCopyLeft;
    if (!problemPaths(report).isEmpty()) {
        notice.text = problemsText(report, texts, notice.offersImportSteps);
        return notice;
    }
    notice.text = RunSummaryText::tr(texts.success);
    if (notice.offersImportSteps)
        notice.text += importStepsQuestion();
    else
        notice.icon = QMessageBox::Information;
    return notice;
}

// What the server asked to be shown ([ALERT]), a line each.
QString serverWords(const ConversionReport &report)
{
    QStringList lines;
    for (const QString &notice : report.notices)
        lines.append(RunSummaryText::tr("The server says: %1").arg(notice));
    return lines.join(QLatin1Char('\n'));
}

// A run that found messages on the server already (an earlier upload of the
// same store) says how many it sent itself: "In 2 mailboxes: uploaded 1,208
// messages now, 1,792 were already on the server". Empty when it found none.
QString uploadCountText(const ConversionReport &report)
{
    const uint alreadyThere = report.alreadyThere;
    if (alreadyThere == 0)
        return QString();
    const uint now = report.written > alreadyThere ? report.written - alreadyThere : 0;
    const QString sent = counted(now, QT_TRANSLATE_NOOP("RunSummary", "uploaded 1 message now"),
        QT_TRANSLATE_NOOP("RunSummary", "uploaded %1 messages now"));
    const QString found
        = counted(alreadyThere, QT_TRANSLATE_NOOP("RunSummary", "1 was already on the server"),
            QT_TRANSLATE_NOOP("RunSummary", "%1 were already on the server"));
    const QString mailboxes = counted(report.mailboxes, QT_TRANSLATE_NOOP("RunSummary", "1 mailbox"),
        QT_TRANSLATE_NOOP("RunSummary", "%1 mailboxes"));
    return RunSummaryText::tr("In %1: %2, %3").arg(mailboxes, sent, found);
}

// After a failure or Stop: how far the upload got, and that the next one
// sends only the rest.
QString uploadProgressText(const ConversionReport &report)
{
    QString text;
    if (report.total > 0)
        text = RunSummaryText::tr("%1 of %2 messages are in the account.")
                   .arg(FormatCount(report.written), FormatCount(report.total));
    if (report.written > 0)
        text += QLatin1Char(' ')
            + RunSummaryText::tr("They stay in the account; Convert again uploads only the rest.");
    return text.trimmed();
}

QString joined(const QStringList &parts)
{
    QStringList kept = parts;
    kept.removeAll(QString());
    return kept.join(QStringLiteral("\n\n"));
}

} // namespace

QString DescribeAbortedRun(const ConversionReport &report, OutputFormat format)
{
    return describeAborted(report, textsFor(format), QT_TRANSLATE_NOOP("RunSummary", "Kept"));
}

FinishNotice DescribeFinishedRun(const ConversionReport &report, OutputFormat format)
{
    // The import steps are those of Outlook 2011, which reads the RGE archive only.
    return describeFinished(
        report, textsFor(format), format == OutputFormat::Rge, QT_TRANSLATE_NOOP("RunSummary", "Written"));
}

FinishNotice DescribeFinishedUpload(const ConversionReport &report)
{
    FinishNotice notice = describeFinished(
        report, uploadTexts(), false, QT_TRANSLATE_NOOP("RunSummary", "Uploaded"), uploadCountText(report));
    notice.text = joined({ notice.text, serverWords(report) });
    if (report.failed() && report.refusal.isEmpty())
        notice.informativeText = joined(
            { RunSummaryText::tr(uploadTexts().where).arg(report.outputPath), uploadProgressText(report) });
    return notice;
}

QString AbortedUploadText()
{
    return RunSummaryText::tr("Upload stopped. What was uploaded stays in the mail account.");
}

QString DescribeAbortedUpload(const ConversionReport &report)
{
    QString text = describeAborted(
        report, uploadTexts(), QT_TRANSLATE_NOOP("RunSummary", "Uploaded"), uploadCountText(report));
    if (report.failed())
        text = joined({ text, uploadProgressText(report) });
    else if (report.written > 0)
        text += QLatin1Char('\n')
            + RunSummaryText::tr("They stay in the account; Convert again uploads only the rest.");
    return joined({ text, serverWords(report) });
}
