/*
 * Takes the messages of a store from reading to writing on two threads. The reading thread builds
 * each message, looks for duplicates and lets the output describe it; a queue limited by bytes
 * carries it to the calling thread, which gathers it into the output, counts it and logs it. List
 * order is kept throughout, and each message carries a cost that is given back to the queue once
 * it is counted. The reading side closes the queue at its end, the writing side cancels it on
 * failure, and the threads are joined before the reader's errors are looked at.
 */
#include "run/ConversionPipeline.h"

#include "BufferMemory.h"
#include "FileIO.h"
#include "applemail/PartFileList.h"
#include "applemail/PartLookup.h"
#include "applemail/PropertyList.h"
#include "applemail/ReadAhead.h"
#include "mime/LineRules.h"
#include "mime/MessageHeader.h"
#include "run/DuplicateFilter.h"
#include "run/JobState.h"
#include "run/MailboxTree.h"
#include "run/MessageLog.h"
#include "run/MessageQueue.h"
#include "run/MessageSavingThread.h"

#include <new>
#include <system_error>
#include <thread>
#include <unistd.h>
#include <utility>

namespace {

// What a message costs beside its buffers: the queue's count of small
// messages then stays near their real memory.
constexpr qint64 MessageOverhead = 512;

QString emptyPartsText(const QList<EmptyPart> &emptyParts)
{
    QStringList parts;
    for (const EmptyPart &part : emptyParts)
        parts.append(QStringLiteral("%1 (%2)").arg(QString::fromLatin1(part.section), part.reason));
    return parts.join(QStringLiteral(", "));
}

QString describeIncomplete(const QByteArray &path, const QList<EmptyPart> &emptyParts)
{
    return FileIO::displayPath(path) + QStringLiteral(": parts left empty: ") + emptyPartsText(emptyParts);
}

// The reason in an error's text, without the path it names first.
QString reasonOf(const FileError &error, const QByteArray &path)
{
    // The log names the path in a field of its own, so it is cut off here; a text that does not
    // start with it is returned whole.
    const QString text = error.text();
    const QString prefix = FileIO::displayPath(path) + QStringLiteral(": ");
    return text.startsWith(prefix) ? text.mid(prefix.size()) : text;
}

// The reading half. It queues a message for every path it takes from the list, even one with
// nothing to write, so that the writing half can count them all. error() and outOfMemory() are
// plain fields without a lock: read them only after the thread is joined.
class Reader
{
public:
    Reader(DiscoveryResult &found, const QByteArray &mailFolder, MessageQueue &queue,
        const MailWriter &writer, const RunRecords &records)
        : m_found(found)
        , m_records(records)
        , m_queue(queue)
        , m_writer(writer)
        , m_rules(writer.rules())
        , m_wantsProperties(writer.wantsProperties())
        , m_root(mailFolder)
    {
        // Two lookups over the same lists, because ReadAhead works on paths ahead of the one
        // read() is building; each keeps its own state.
        m_parts.reset(&found.partList, &found.partRanges, found.strayParts, mailFolder);
        m_partsAhead.reset(&found.partList, &found.partRanges, found.strayParts, mailFolder);
    }

    void run()
    {
        UseHugePagesForThreadBuffers(); // the messages built here
        PathListReader list(m_found.messageList, 0, m_found.messageList.size());
        // An exception that left the thread's function would end the process, so a lack of memory
        // is turned into a flag here.
        if (RanOutOfMemory([&] {
                ReadAhead ahead(list, &m_partsAhead, m_root, m_rules);
                m_ahead = &ahead;
                ReadAhead::File file;
                // The only place where a stop takes effect: what was read is written.
                while (!AbortRequested && ahead.next(file)) {
                    // Fails once the queue is cancelled, which ConvertMessages() does after a
                    // failed write.
                    if (!m_queue.push(read(file)))
                        break;
                }
                m_outOfMemory = ahead.outOfMemory();
            }))
            m_outOfMemory = true;
        // The object it pointed to was local to the block above and is gone.
        m_ahead = nullptr;
        if (list.error().isSet())
            m_error = list.error();
        else if (m_parts.error().isSet())
            m_error = m_parts.error();
        // Reached after a stop, an error or a lack of memory as well: without it the writing half
        // would wait for more messages forever. The error fields are set before it.
        m_queue.close();
    }

    // A list file that could not be read back, when that ended the reading.
    const FileError &error() const { return m_error; }
    // Memory ran out: the reading ended early.
    bool outOfMemory() const { return m_outOfMemory; }

private:
    std::unique_ptr<QueuedMessage> read(ReadAhead::File &file)
    {
        auto queued = std::make_unique<QueuedMessage>();
        queued->path = file.path;
        // Where this path is in the message list: a copy names the first by it.
        const qint64 listOffset = m_listOffset;
        // The list holds each path followed by one separator byte: after a first path of 40 bytes,
        // the second starts at 41. This has to advance for every path, including those passed over
        // below, or later duplicates would name the wrong message.
        m_listOffset += file.path.size() + 1;
        MessageAssembler &message = queued->message;
        if (IsSkippedFeedMessage(file.path)) {
            queued->kind = QueuedMessage::Feed;
        } else {
            message.start();
            message.setRules(m_rules);
            message.setStoreRoot(&m_root);
            bool read = true;
            MessagePieces *linesRead = nullptr;
            // The file comes in one of three states: its contents already read, only opened, or
            // just a path. In the first two, noteRead() tells ReadAhead whether this thread had to
            // wait for the data.
            if (file.read) {
                if (file.linesRead)
                    linesRead = &file.lines;
                message.fileBuffer() = std::move(file.contents);
                m_ahead->noteRead(false);
            } else if (file.fd >= 0) {
                FileError error;
                bool waited = false;
                read = FileIO::readOpenFile(
                    file.path, file.fd, file.size, message.fileBuffer(), &error, &waited);
                ::close(file.fd);
                m_ahead->noteRead(waited);
                // done() and log() take the reason for an unreadable file from the message, so the
                // local error has to be handed over.
                if (!read)
                    message.setError(error);
            } else {
                read = message.read(file.path);
            }
            if (read) {
                // Taken before build(), so that the log shows the size of the file and not that of
                // the text made from it.
                queued->storedSize = message.fileBuffer().size();
                const bool partial = IsPartialMessage(file.path);
                message.build(file.path, partial ? m_parts.take(file.path) : QList<QByteArray>(), linesRead);
                // Nothing is written for it, in any format: no blank record.
                if (message.text().size() == 0)
                    queued->kind = QueuedMessage::Empty;
                else
                    record(message.text(), listOffset, *queued);
                // record() may just have turned the message into a duplicate, which needs no
                // facts. The properties come first because describe() reads them from the facts.
                if (queued->kind == QueuedMessage::Record && m_wantsProperties)
                    queued->facts.properties = ReadStoredProperties(message.propertyList());
                if (queued->kind == QueuedMessage::Record)
                    m_writer.describe(message.text(), file.path, queued->facts);
            } else {
                queued->kind = QueuedMessage::Unreadable;
            }
        }
        // Computed last, when the message holds all it will hold: 4000 bytes held and a path of 60
        // cost 512 + 60 + 4000 = 4572. done() gives back this stored figure, so the two sides
        // agree.
        queued->cost = MessageOverhead + file.path.size() + message.heldBytes();
        return queued;
    }

    // What the report and the duplicates need of a message with a text.
    void record(const MessagePieces &text, qint64 listOffset, QueuedMessage &queued)
    {
        if (m_records.log)
            queued.messageId = MessageHeader(text).value("Message-ID");
        if (!m_records.duplicates)
            return;
        // The result is the list offset of the first copy, or negative if there is none; 0 is a
        // valid answer, the first path of the list.
        const qint64 first = m_records.duplicates->check(DuplicateFilter::keyOf(text), listOffset);
        if (first >= 0) {
            queued.kind = QueuedMessage::Duplicate;
            queued.duplicateOf = first;
        }
    }

    DiscoveryResult &m_found;
    const RunRecords m_records;
    qint64 m_listOffset = 0;
    MessageQueue &m_queue;
    PartLookup m_parts;
    PartLookup m_partsAhead;
    // Set only while run() is reading; read() relies on it.
    ReadAhead *m_ahead = nullptr;
    FileError m_error;
    bool m_outOfMemory = false;
    const MailWriter &m_writer; // only describe() is called here
    const MessageRules m_rules;
    const bool m_wantsProperties;
    const FileIO::StoreRoot m_root; // every file read lies below it
};

// The writing half, on the calling thread. A record is counted only when the output reports it
// done, which may be several calls after it was gathered; messages behind it wait in m_inHand, so
// report and log keep the order of the list.
class Writer
{
public:
    Writer(MailWriter &writer, MessageQueue &queue, ConversionReport &report,
        const std::function<void()> &handled, const PathListFile &list, const RunRecords &records)
        : m_list(list)
        , m_records(records)
        , m_writer(writer)
        , m_queue(queue)
        , m_report(report)
        , m_handled(handled)
    { }

    // False when a write failed.
    bool run()
    {
        QueuedMessages batch;
        while (m_queue.take(batch)) {
            for (; !batch.empty(); batch.pop_front()) {
                if (!handle(std::move(batch.front())))
                    return false;
            }
            // Write what is gathered before waiting for more.
            if (!settleAfter(m_writer.flush()))
                return false;
        }
        // Records the output never confirms, as when a stop ended an upload, stay in m_inHand and
        // are not counted.
        return settleAfter(m_writer.finish());
    }

private:
    bool handle(std::unique_ptr<QueuedMessage> message)
    {
        // With no record waiting, a message that needs no writing is counted at once. Its cost is
        // given back at the next settleAfter(), at the latest after the flush that follows the
        // batch.
        if (message->kind != QueuedMessage::Record && m_inHand.empty()) {
            done(*message);
            return true;
        }
        m_inHand.push_back(std::move(message));
        QueuedMessage &last = *m_inHand.back();
        if (last.kind != QueuedMessage::Record)
            return true;
        // The message stays in m_inHand, and its text alive, until it is counted. Its place has to
        // be fetched right away, since the next gather() sets another.
        const bool gathered = m_writer.gather(last.message.text(), last.path, last.facts);
        if (gathered)
            last.place = m_writer.lastPlace();
        // Called after a failure too, so that records finished before it are still counted.
        return settleAfter(gathered);
    }

    // Counts the records written in full, in order, and the messages between them.
    bool settleAfter(bool ok)
    {
        // With record A, duplicate B and record C in hand and 1 written, A and B are counted and
        // the loop stops at C.
        int written = m_writer.takeWritten();
        while (!m_inHand.empty()) {
            QueuedMessage &message = *m_inHand.front();
            MessageOutcome outcome;
            if (message.kind == QueuedMessage::Record) {
                if (written == 0)
                    break;
                --written;
                // Taken exactly once for each record counted, in the same order, or outcomes would
                // go to the wrong messages.
                outcome = m_writer.takeOutcome();
            }
            done(message, outcome);
            // Frees the message before its cost is given back below, so the reader gets room only
            // for memory that is really free.
            m_inHand.pop_front();
        }
        // Room for the reader as soon as records are out, not only when all
        // it handed over is.
        if (m_released)
            m_queue.release(std::exchange(m_released, 0));
        return ok;
    }

    // A record the destination refused counts as unreadable, with its words.
    void done(const QueuedMessage &message, const MessageOutcome &outcome = {})
    {
        const bool refused = !outcome.refusal.isEmpty();
        switch (message.kind) {
        case QueuedMessage::Feed:
            ++m_report.feedMessages;
            break;
        case QueuedMessage::Unreadable:
            m_report.skippedMessages.append(message.message.error().text());
            break;
        case QueuedMessage::Empty:
            m_report.emptyMessages.append(
                FileIO::displayPath(message.path) + QStringLiteral(": ") + QLatin1String(EmptyMessageReason));
            break;
        case QueuedMessage::Duplicate:
            ++m_report.duplicates;
            break;
        case QueuedMessage::Record:
            if (refused) {
                m_report.skippedMessages.append(
                    FileIO::displayPath(message.path) + QStringLiteral(": ") + outcome.refusal);
                break;
            }
            ++m_report.written;
            // These are part of the written count as well, not an addition to it.
            m_report.alreadyThere += outcome.alreadyThere ? 1 : 0;
            m_report.mailboxes = m_writer.mailboxCount();
            if (!message.message.emptyParts().isEmpty())
                m_report.incompleteMessages.append(
                    describeIncomplete(message.path, message.message.emptyParts()));
            break;
        }
        if (m_records.log)
            log(message, outcome);
        // Counts every kind, refused records included, once per message.
        ++m_report.handled;
        m_released += message.cost;
        // Comes after the counters, so the callback finds this message already in the report.
        m_handled();
    }

    void log(const QueuedMessage &message, const MessageOutcome &outcome)
    {
        MessageEntry entry;
        entry.source = message.path;
        if (m_records.mailboxes)
            entry.mailbox = m_records.mailboxes->mailboxOf(message.path);
        entry.size = message.storedSize;
        entry.messageId = message.messageId;
        switch (message.kind) {
        case QueuedMessage::Feed:
            entry.status = MessageStatus::PassedOver;
            entry.reason = QLatin1String(FeedMessageReason);
            break;
        case QueuedMessage::Unreadable:
            entry.status = MessageStatus::Unreadable;
            entry.reason = reasonOf(message.message.error(), message.path);
            break;
        case QueuedMessage::Empty:
            entry.status = MessageStatus::Unreadable;
            entry.reason = QLatin1String(EmptyMessageReason);
            break;
        // The message carries only an offset into the list; reading one entry from there gives the
        // path of the first copy.
        case QueuedMessage::Duplicate: {
            entry.status = MessageStatus::Duplicate;
            PathListReader reader(m_list, message.duplicateOf, m_list.size());
            reader.next(entry.duplicateOf);
            break;
        }
        case QueuedMessage::Record:
            if (!outcome.refusal.isEmpty()) {
                entry.status = MessageStatus::Unreadable;
                entry.reason = outcome.refusal;
                break;
            }
            // An incomplete message has been written too, with some parts left empty, so it still
            // gets its place and UID.
            entry.status
                = message.message.emptyParts().isEmpty() ? MessageStatus::Written : MessageStatus::Incomplete;
            entry.emptyParts = emptyPartsText(message.message.emptyParts());
            entry.file = message.place.file;
            entry.offset = message.place.offset;
            entry.uid = outcome.uid;
            break;
        }
        m_records.log->add(entry);
    }

    const PathListFile &m_list;
    const RunRecords m_records;
    MailWriter &m_writer;
    MessageQueue &m_queue;
    ConversionReport &m_report;
    const std::function<void()> &m_handled;
    QueuedMessages m_inHand; // gathered, not yet written
    qint64 m_released = 0; // bytes of messages done, to give back to the queue
};

} // namespace

void ConvertMessages(DiscoveryResult &found, const QByteArray &mailFolder, MailWriter &writer,
    ConversionReport &report, const std::function<void()> &handled, const RunRecords &records)
{
    KeepFreedBuffersForReuse();
    // Queue and reader are used by the thread through references, so both have to outlive the join
    // below.
    MessageQueue queue(MessageQueueBytes);
    Reader reader(found, mailFolder, queue, writer, records);
    std::thread reading([&reader] { reader.run(); });
    bool written = false;
    // A lack of memory must not skip the join: destroying a thread that is still joinable ends the
    // process.
    if (RanOutOfMemory([&] {
            written = Writer(writer, queue, report, handled, found.messageList, records).run();
            if (!written)
                report.writeError = writer.error().text();
        }))
        report.writeError = NotEnoughMemoryText();
    // The reader may be waiting in push() for room that nobody will give back now; without this
    // the join would never return.
    if (!written)
        queue.cancel();
    reading.join();
    // Errors of the reading half are reported only when writing succeeded, so they do not replace
    // a write error already in the report. Lack of memory goes before a list that could not be
    // read.
    if (written && reader.outOfMemory())
        report.writeError = NotEnoughMemoryText();
    else if (written && reader.error().isSet())
        report.listFileError = reader.error().text();
}
