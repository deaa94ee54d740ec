#pragma once

#include "output/OutputFormats.h"

#include <QMetaType>
#include <memory>

class MessageLog;
#include <QString>
#include <QStringList>

// Why a file listed in emptyMessages was not written, and why one listed
// in passedOver was not read.
inline constexpr char EmptyMessageReason[] = "holds no message";
inline constexpr char PassedOverReason[] = "passed over: the whole message is beside it";
inline constexpr char FeedMessageReason[] = "Apple's own news feed, which is not converted";

// What the end of a run tells the user. Filled by the worker; read after the
// run has ended (or after OnFinishScanning() has been delivered).
struct ConversionReport
{
    OutputFormat format = OutputFormat::Rge;
    QString outputPath; // where the output went: the ".rge" package, or the mbox or Maildir folder
    QString keptEarlier; // after a stop: the earlier output, left in place (outputPath is beside it)
    QString oldCopyLeft; // the replaced earlier output could not be removed: why, and where it stays
    uint total = 0; // message files found
    uint handled = 0; // messages taken from the list (written, skipped or unreadable)
    uint written = 0; // records appended
    uint alreadyThere = 0; // of those, found at the destination already (an earlier upload): not sent again
    uint mailboxes = 0; // mbox files (or maildirs) those records went to
    uint feedMessages = 0; // passed over: Apple's own news feed
    uint notChosen = 0; // message files in mailboxes the choice left out: not read
    uint duplicates = 0; // copies of a message written before: not written again
    // What became of each stored message file (run/MessageLog.h); null when
    // the run ended before it could be made.
    std::shared_ptr<MessageLog> messages;
    QStringList skippedMessages; // message files (and folders) that could not be read: "path: reason"
    QStringList notices; // what the destination asked to be shown to the user (a mail server's alerts)
    // Files that hold no message once Apple Mail's framing is removed (empty,
    // only a count line or a property list): nothing written, "path: holds no message".
    QStringList emptyMessages;
    // Partial copies passed over because the whole message lies beside them
    // (not an error): "path: passed over: the whole message is beside it".
    QStringList passedOver;
    QStringList incompleteMessages; // written with parts left empty: "path: parts left empty: 2 (reason)"
    QStringList
        renamedMailboxes; // written under a changed name: to stay inside the output, or apart from another
    QString writeError; // the output could not be written: "path: reason"
    QString listFileError; // a list file of the run could not be written or read back: "path: reason"
    QString refusal; // the mail folder was refused before anything started
    bool aborted = false; // stopped before every message was handled
    // An earlier output of the name was there when the run started; a run
    // that fails leaves it as it was.
    bool earlierOutput = false;

    bool failed() const { return !writeError.isEmpty() || !listFileError.isEmpty() || !refusal.isEmpty(); }
    bool complete() const
    {
        return !failed() && !aborted && skippedMessages.isEmpty() && emptyMessages.isEmpty()
            && incompleteMessages.isEmpty();
    }
};

Q_DECLARE_METATYPE(ConversionReport)
