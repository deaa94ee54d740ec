#pragma once

#include "ConversionReport.h"

#include <QMessageBox>
#include <QString>

// What the user is told when a run ends without an abort.
struct FinishNotice
{
    QMessageBox::Icon icon = QMessageBox::Warning;
    QString text;
    bool offersImportSteps = false; // Yes opens the page on importing the RGE file
};

// A clean run keeps the familiar success text. A run that left messages out
// or wrote some without attachments says how many; a run whose archive could
// not be written says which path failed and why, never that it succeeded.
FinishNotice DescribeFinishedRun(const ConversionReport &report);
