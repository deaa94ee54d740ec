/*
 * Moves the discovered messages into the archive on two sides of a bounded queue: a reading thread
 * loads and assembles them, while the calling thread writes them and keeps the report. Each
 * message carries a cost that is charged to the queue until the message is settled, which limits
 * the memory in use. Messages are settled in the order they were read, records only once they are
 * written in full. Closing the queue ends the writer normally; cancelling it ends the reader after
 * a failed write.
 */
#include "ConversionPipeline.h"

#include "FileIO.h"
#include "JobState.h"
#include "MessageQueue.h"
#include "PartLookup.h"
#include "ReadAhead.h"

#include <deque>
#include <thread>
#include <unistd.h>

namespace {

// What a message costs beside its buffers: the queue's count of small
// messages then stays near their real memory.
constexpr qint64 MessageOverhead = 512;

QString describeIncomplete(const QByteArray &path, const QList<QByteArray> &missingParts)
{
    QStringList parts;
    for (const QByteArray &part : missingParts)
        parts.append(QString::fromUtf8(part));
    return QString::fromUtf8(path) + QStringLiteral(" (part files that could not be read: ")
        + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

class Reader
{
public:
    Reader(DiscoveryResult &found, const QByteArray &mailFolder, MessageQueue &queue)
        : m_found(found)
        , m_queue(queue)
    {
        // Two lookups over the same part list, one for ReadAhead and one for building messages, so
        // that looking ahead does not disturb the state of the other.
        m_parts.reset(found.partList.fd(), &found.partRanges, found.strayParts, mailFolder);
        m_partsAhead.reset(found.partList.fd(), &found.partRanges, found.strayParts, mailFolder);
    }

    void run()
    {
        PathListReader list(m_found.messageList.fd(), 0, m_found.messageList.size());
        {
            // The inner block ends the read-ahead before the list it draws from is asked for its
            // error.
            ReadAhead ahead(list, &m_partsAhead);
            ReadAhead::File file;
            // The only place where a stop takes effect: what was read is written.
            while (!AbortRequested && ahead.next(file)) {
                // The push fails once the writer has cancelled the queue, and nothing more needs
                // reading then.
                if (!m_queue.push(read(file)))
                    break;
            }
        }
        if (list.error())
            m_error = FileIO::describeError(MessageListFile, list.error());
        else if (m_parts.error())
            m_error = FileIO::describeError(PartListFile, m_parts.error());
        // Reached after errors and stops too: without it the writer would wait in pop() for a
        // message that never comes.
        m_queue.close();
    }

    // A list file that could not be read back, when that ended the reading.
    QString error() const { return m_error; }

private:
    std::unique_ptr<QueuedMessage> read(ReadAhead::File &file)
    {
        auto queued = std::make_unique<QueuedMessage>();
        queued->path = file.path;
        MessageAssembler &message = queued->message;
        if (IsSkippedFeedMessage(file.path)) {
            queued->kind = QueuedMessage::Feed;
        } else {
            message.start();
            bool read;
            // A descriptor of 0 or more is a file already opened ahead, and it is closed here
            // after reading. Otherwise the message is opened by its path.
            if (file.fd >= 0) {
                int error = 0;
                read = FileIO::readOpenFile(file.fd, file.size, message.fileBuffer(), &error);
                ::close(file.fd);
                if (!read)
                    message.setError(FileIO::describeError(file.path, error));
            } else {
                read = message.read(file.path);
            }
            if (read) {
                // Part files are looked up just for messages whose path marks them as partial; the
                // others are built with an empty list.
                const bool partial = file.path.contains(".partial.emlx");
                message.build(file.path, partial ? m_parts.take(file.path) : QList<QByteArray>());
            } else {
                queued->kind = QueuedMessage::Unreadable;
            }
        }
        // Taken after building, when the buffers have their final size. With a path of 100 bytes
        // and 4000 held, the cost is 512 + 100 + 4000 = 4612, and done() gives the same number
        // back.
        queued->cost = MessageOverhead + file.path.size() + message.heldBytes();
        return queued;
    }

    DiscoveryResult &m_found;
    MessageQueue &m_queue;
    PartLookup m_parts;
    PartLookup m_partsAhead;
    QString m_error;
};

class Writer
{
public:
    Writer(ArchiveWriter &writer, MessageQueue &queue, ConversionReport &report,
        const std::function<void()> &handled)
        : m_writer(writer)
        , m_queue(queue)
        , m_report(report)
        , m_handled(handled)
    { }

    // False when a write failed.
    bool run()
    {
        for (;;) {
            std::unique_ptr<QueuedMessage> message = m_queue.tryPop();
            // The gathered messages stay charged to the queue until done() releases them, so
            // writing them before a wait gives the reader that room back.
            if (!message) {
                // Nothing waiting: write what is gathered before waiting.
                if (!settleAfter(m_writer.flush()))
                    return false;
                message = m_queue.pop();
                if (!message)
                    break;
            }
            // With nothing in hand, a skipped message can be settled at once. Otherwise it queues
            // behind the records before it, which keeps the report in reading order.
            if (message->kind != QueuedMessage::Record && m_inHand.empty()) {
                done(*message);
                continue;
            }
            // Must come before GatherMessage, which may write at once: settleAfter then has to
            // find the record here. It also keeps the text alive while the batch refers to it.
            m_inHand.push_back(std::move(message));
            const QueuedMessage &last = *m_inHand.back();
            if (last.kind == QueuedMessage::Record
                && !settleAfter(m_writer.GatherMessage(last.message.text(), last.path)))
                return false;
        }
        return settleAfter(m_writer.finish());
    }

private:
    // Counts the records written in full, in order, and the messages between them.
    bool settleAfter(bool ok)
    {
        // Runs after failed writes as well, so records that did get out are counted. With record
        // A, a feed message and record B in hand and one record written, A and the feed message
        // are settled and B stays.
        int written = m_writer.takeWritten();
        while (!m_inHand.empty()) {
            QueuedMessage &message = *m_inHand.front();
            if (message.kind == QueuedMessage::Record) {
                if (written == 0)
                    break;
                --written;
            }
            done(message);
            m_inHand.pop_front();
        }
        return ok;
    }

    void done(const QueuedMessage &message)
    {
        switch (message.kind) {
        case QueuedMessage::Feed:
            ++m_report.feedMessages;
            break;
        case QueuedMessage::Unreadable:
            m_report.skippedMessages.append(message.message.error());
            break;
        case QueuedMessage::Record:
            ++m_report.written;
            if (!message.message.missingParts().isEmpty())
                m_report.incompleteMessages.append(
                    describeIncomplete(message.path, message.message.missingParts()));
            break;
        }
        ++m_report.handled;
        m_queue.release(message.cost);
        m_handled();
    }

    ArchiveWriter &m_writer;
    MessageQueue &m_queue;
    ConversionReport &m_report;
    const std::function<void()> &m_handled;
    std::deque<std::unique_ptr<QueuedMessage>> m_inHand; // gathered, not yet written
};

} // namespace

// Returns when both sides have ended. The report is touched by the calling thread alone, and the
// reader's error is read after the join, so neither needs a lock.
void ConvertMessages(DiscoveryResult &found, const QByteArray &mailFolder, ArchiveWriter &writer,
    ConversionReport &report, const std::function<void()> &handled)
{
    MessageQueue queue(MessageQueueBytes);
    Reader reader(found, mailFolder, queue);
    std::thread reading([&reader] { reader.run(); });
    const bool written = Writer(writer, queue, report, handled).run();
    if (!written) {
        // Must come before the join, or a reader waiting for room in the queue would never end.
        queue.cancel();
        report.writeError = writer.error();
    }
    reading.join();
    // A write error takes precedence; the reader's error is reported when all that it delivered
    // was written.
    if (written && !reader.error().isEmpty())
        report.writeError = reader.error();
}
