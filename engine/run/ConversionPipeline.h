#pragma once

#include "applemail/Discovery.h"
#include "output/MailWriter.h"
#include "run/ConversionReport.h"

#include <functional>
#include <new>
#include <system_error>

class DuplicateFilter;
class MailIndex;
class MailboxTree;
class MessageLog;

// What a run keeps beside its output; each may be null.
struct RunRecords
{
    MessageLog *log = nullptr; // an entry for every message taken from the list
    MailboxTree *mailboxes = nullptr; // names each entry's mailbox
    DuplicateFilter *duplicates = nullptr; // the copies of a message after the first are not written
    // The state Mail shows, over the property list's, for the messages it knows.
    const MailIndex *index = nullptr;
};

// The message loop of a conversion on two threads: one reads the messages in
// walk order (reading ahead, rebuilding each text as the writer's rules say)
// and hands them over in a queue bounded in bytes; the calling thread writes
// them, and calls handled() once for every message done (written, passed over
// or unreadable), in order.
//
// Stop (AbortRequested): the reader stops before its next message, and every
// message it has read is still written. A write that fails ends the loop with
// report.writeError set (report.listFileError for a list file that cannot be
// read back); only records written in full count.
//
// With records.duplicates, the reader decides in walk order which message
// is a copy of one before it; copies are counted in report.duplicates and
// handled like the others, never written.
void ConvertMessages(DiscoveryResult &found, const QByteArray &mailFolder, MailWriter &writer,
    ConversionReport &report, const std::function<void()> &handled, const RunRecords &records = {});

// The queue holds at most this much besides one message.
constexpr qint64 MessageQueueBytes = 16 * 1024 * 1024;

// Runs work; true when it ended for want of memory: an allocation that
// failed, or a thread that could not be started (no memory for its stack).
template <typename Work> bool RanOutOfMemory(Work &&work)
{
    try {
        work();
        return false;
    } catch (const std::bad_alloc &) {
        return true;
    } catch (const std::system_error &) {
        return true;
    }
}
