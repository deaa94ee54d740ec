/*
 * Turns the message log of a run into the details text and the extra buttons of its closing
 * message box. DescribeMessages goes through the log's JSON lines once, sorts them by status and
 * lists a limited number of each kind. RunReportExtras joins that text with a button that saves
 * the full log, and FileRunExtras puts a button for the output in front of it.
 */
#include "RunDetails.h"

#include "FileDialog.h"
#include "FileError.h"
#include "ShowInFiles.h"
#include "run/MessageLog.h"
#include "run/RunLog.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>

#include <array>

namespace {

struct DetailsText
{
    // The context must stay the one given to QT_TRANSLATE_NOOP in Kinds, or the headings would not
    // find their translations.
    Q_DECLARE_TR_FUNCTIONS(RunDetails)
};

// The kinds in the order they are told, with their headings.
struct Kind
{
    const char *status;
    const char *heading;
};

// An entry's position here is also its index into lines and counts in DescribeMessages. A message
// whose status matches none of these is left out of the details.
constexpr std::array<Kind, 5> Kinds { {
    { "unreadable", QT_TRANSLATE_NOOP("RunDetails", "Not written, as they could not be read (%1):") },
    { "incomplete",
        QT_TRANSLATE_NOOP(
            "RunDetails", "Written without attachments that could not be found or read (%1):") },
    { "duplicate", QT_TRANSLATE_NOOP("RunDetails", "Not written, as copies of messages written (%1):") },
    { "passed over", QT_TRANSLATE_NOOP("RunDetails", "Passed over (%1):") },
    { "not chosen", QT_TRANSLATE_NOOP("RunDetails", "In mailboxes that were not chosen (%1):") },
} };

QString text(const QJsonObject &entry, const char *key)
{
    return entry.value(QLatin1String(key)).toString();
}

// "path (mailbox): why".
QString lineOf(const QJsonObject &entry)
{
    QString line = QStringLiteral("  %1 (%2)").arg(text(entry, "source"), text(entry, "mailbox"));
    const QString status = text(entry, "status");
    if (status == QLatin1String("duplicate"))
        return line + DetailsText::tr(": a copy of %1").arg(text(entry, "duplicateOf"));
    if (status == QLatin1String("incomplete"))
        return line + DetailsText::tr(": parts left empty: %1").arg(text(entry, "emptyParts"));
    const QString reason = text(entry, "reason");
    return reason.isEmpty() ? line : line + QStringLiteral(": ") + reason;
}

// The name the report is proposed under, beside the output.
QString proposedReport(const ConversionReport &report)
{
    const QFileInfo output(report.outputPath);
    QString name = output.fileName();
    if (name.endsWith(QLatin1String(".rge")))
        name.chop(4);
    // Output /home/u/Mail.rge proposes "/home/u/Mail report.jsonl"; any other ending stays in the
    // name. The home folder stands in when the output's folder is gone.
    const QString folder = output.absoluteDir().exists() ? output.absolutePath() : QDir::homePath();
    return folder + QLatin1Char('/') + DetailsText::tr("%1 report.jsonl").arg(name);
}

} // namespace

QString DescribeMessages(const ConversionReport &report)
{
    if (!report.messages)
        return QString();
    std::array<QStringList, Kinds.size()> lines;
    std::array<quint64, Kinds.size()> counts {};
    const bool read = report.messages->forEach([&](const QByteArray &line) {
        // Written messages are most of a run, and need no word here.
        if (line.contains(R"("status":"written")"))
            return;
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        const QString status = text(entry, "status");
        for (size_t i = 0; i < Kinds.size(); ++i) {
            if (status != QLatin1String(Kinds[i].status))
                continue;
            // Counting goes on past the limit while the list stops, so the heading gives the true
            // total: with a limit of 20, 25 duplicates show 20 lines and "5 more".
            if (++counts[i] <= DetailLinesPerKind)
                lines[i].append(lineOf(entry));
        }
    });
    QString details = ReportSum(report) + QLatin1Char('\n');
    for (size_t i = 0; i < Kinds.size(); ++i) {
        if (counts[i] == 0)
            continue;
        details += QLatin1Char('\n') + DetailsText::tr(Kinds[i].heading).arg(counts[i]) + QLatin1Char('\n')
            + lines[i].join(QLatin1Char('\n')) + QLatin1Char('\n');
        if (counts[i] > DetailLinesPerKind)
            details += DetailsText::tr("  \u2026 and %1 more: Save Report\u2026 names every one.\n")
                           .arg(counts[i] - DetailLinesPerKind);
    }
    // Lines gathered before the reading failed are still shown above this note.
    if (!read)
        details += QLatin1Char('\n') + DetailsText::tr("The list of messages could not be read back.\n");
    return details;
}

bool SaveRunReport(QWidget *parent, const ConversionReport &report)
{
    if (!report.messages)
        return false;
    const QString path = FileDialog::getSaveFileName(parent, DetailsText::tr("Save Report"),
        proposedReport(report), DetailsText::tr("JSON Lines (*.jsonl)"));
    // A cancelled dialog returns false without a word; a failed save shows its error first.
    if (path.isEmpty())
        return false;
    FileError error;
    if (report.messages->saveTo(QFile::encodeName(path), ReportSummary(report), &error))
        return true;
    MessageBox::show(parent, QMessageBox::Warning, QString(),
        DetailsText::tr("The report could not be saved."), QMessageBox::Ok, QMessageBox::NoButton,
        error.text());
    return false;
}

MessageBoxExtras FileRunExtras(const ConversionReport &report)
{
    MessageBoxExtras extras = RunReportExtras(report);
    if (report.outputPath.isEmpty() || !QFileInfo::exists(report.outputPath))
        return extras;
    // A copy for the button's action, which runs after this function has returned. An output that
    // does not exist gets no button.
    const QString output = report.outputPath;
    extras.actions.prepend(
        { DetailsText::tr("Show in Files"), [output](QWidget *) { ShowInFiles(output); } });
    return extras;
}

MessageBoxExtras RunReportExtras(const ConversionReport &report)
{
    if (!report.messages)
        return {};
    // The report is captured by value for the same reason.
    return { DescribeMessages(report), { { DetailsText::tr("Save Report\u2026"), [report](QWidget *box) {
                                              SaveRunReport(box, report);
                                          } } } };
}
