#pragma once

#include "output/OutputFormats.h"
#include "run/ConversionReport.h"

#include <QMessageBox>
#include <QString>

// What the user is told when a run ends without an abort.
struct FinishNotice
{
    QMessageBox::Icon icon = QMessageBox::Warning;
    QString text;
    QString informativeText; // where the output is and what it holds
    bool offersImportSteps = false; // Yes opens the page on importing the RGE file
};

// A clean run keeps the familiar success text. A run that left messages out
// or wrote some without attachments says how many; a run whose output could
// not be written says which path failed and why, never that it succeeded.
// Only the RGE archive comes with the offer of the Outlook 2011 import steps.
FinishNotice DescribeFinishedRun(const ConversionReport &report, OutputFormat format = OutputFormat::Rge);

// The informative text after Stop: what the partial output keeps, and where.
QString DescribeAbortedRun(const ConversionReport &report, OutputFormat format = OutputFormat::Rge);

// The same for an upload to a mail account, which the report's outputPath
// names ("anna@example.org on mail.example.org"): the sentences of the other
// outputs with the account in place of a path, what the server asked to be
// shown, and after a failure or Stop how far the upload got. Where the run
// found messages on the server already (report.alreadyThere: an earlier
// upload of the same store), the texts say how many this run sent and how
// many were there.
FinishNotice DescribeFinishedUpload(const ConversionReport &report);
// The box after Stop: AbortedUploadText(), with DescribeAbortedUpload() as
// its informative text.
QString AbortedUploadText();
QString DescribeAbortedUpload(const ConversionReport &report);
