#pragma once

#include "MessageBox.h"
#include "run/ConversionReport.h"

#include <QString>

class QWidget;

// What the end-of-run box offers besides its text, from the run's account of
// every stored message file (run/MessageLog.h): "Show Details" and "Save
// Report…". Nothing for a run that ended before it could keep that account.

// The account in words: the sum of what became of the message files found,
// then each one not written as it was (and each written without some of its
// attachments), with where it was and why. Each kind lists at most
// DetailLinesPerKind files; the report names them all.
QString DescribeMessages(const ConversionReport &report);
inline constexpr int DetailLinesPerKind = 500;

// Asks where to save the report (the save dialog proposes "<output> report.jsonl"
// beside the output) and writes the same JSON Lines file as
// "mailferry-convert --report"; a file that cannot be written is said in a box.
// True once written.
bool SaveRunReport(QWidget *parent, const ConversionReport &report);

// "Show Details" and "Save Report…" for the report's box.
MessageBoxExtras RunReportExtras(const ConversionReport &report);
// The same, after a run into files, with "Show in Files" first while the
// output is there: the file manager shows it in its folder.
MessageBoxExtras FileRunExtras(const ConversionReport &report);
