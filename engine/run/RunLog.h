#pragma once

#include "applemail/Discovery.h"
#include "run/ConversionReport.h"

#include <QByteArray>
#include <QString>

class MailboxTree;
class MessageLog;

// The entries of the message log that the message loop does not make:
// partial copies passed over because their whole message lies beside them,
// and, after a run that ended early, the messages it did not reach (passed
// over, with why), so that every stored message file found has its line.
void LogPassedOver(MessageLog &log, const DiscoveryResult &found, MailboxTree &mailboxes);
void LogNotReached(MessageLog &log, const DiscoveryResult &found, quint64 handled, const QString &why,
    MailboxTree &mailboxes);

// The stored message files a run found: those in the list, the partial
// copies passed over and those in mailboxes not chosen.
quint64 FilesFound(const ConversionReport &report);

// The last line of a report: the output, how the run ended, and found =
// written + incomplete + duplicates + unreadable + passed over + not chosen.
QByteArray ReportSummary(const ConversionReport &report);
// The same sum in words: "12 message files found = 9 written + 1 incomplete + …".
QString ReportSum(const ConversionReport &report);
