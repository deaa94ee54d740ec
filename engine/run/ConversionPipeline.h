#pragma once

#include "applemail/Discovery.h"
#include "output/MailWriter.h"
#include "run/ConversionReport.h"

#include <functional>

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
void ConvertMessages(DiscoveryResult &found, const QByteArray &mailFolder, MailWriter &writer,
    ConversionReport &report, const std::function<void()> &handled);

// The queue holds at most this much besides one message.
constexpr qint64 MessageQueueBytes = 16 * 1024 * 1024;
