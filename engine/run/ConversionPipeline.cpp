#include "run/ConversionPipeline.h"

#include "BufferMemory.h"
#include "FileIO.h"
#include "applemail/PartLookup.h"
#include "applemail/PropertyList.h"
#include "applemail/ReadAhead.h"
#include "mime/LineRules.h"
#include "run/JobState.h"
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

QString describeIncomplete(const QByteArray &path, const QList<EmptyPart> &emptyParts)
{
    QStringList parts;
    for (const EmptyPart &part : emptyParts)
        parts.append(QStringLiteral("%1 (%2)").arg(QString::fromLatin1(part.section), part.reason));
    return FileIO::displayPath(path) + QStringLiteral(": parts left empty: ")
        + parts.join(QStringLiteral(", "));
}

class Reader
{
public:
    Reader(
        DiscoveryResult &found, const QByteArray &mailFolder, MessageQueue &queue, const MailWriter &writer)
        : m_found(found)
        , m_queue(queue)
        , m_writer(writer)
        , m_rules(writer.rules())
        , m_wantsProperties(writer.wantsProperties())
        , m_root(mailFolder)
    {
        m_parts.reset(&found.partList, &found.partRanges, found.strayParts, mailFolder);
        m_partsAhead.reset(&found.partList, &found.partRanges, found.strayParts, mailFolder);
    }

    void run()
    {
        UseHugePagesForThreadBuffers(); // the messages built here
        PathListReader list(m_found.messageList, 0, m_found.messageList.size());
        try {
            ReadAhead ahead(list, &m_partsAhead, m_root, m_rules);
            m_ahead = &ahead;
            ReadAhead::File file;
            // The only place where a stop takes effect: what was read is written.
            while (!AbortRequested && ahead.next(file)) {
                if (!m_queue.push(read(file)))
                    break;
            }
            m_outOfMemory = ahead.outOfMemory();
        } catch (const std::bad_alloc &) {
            m_outOfMemory = true;
        } catch (const std::system_error &) { // no thread for the read-ahead: no memory for its stack
            m_outOfMemory = true;
        }
        m_ahead = nullptr;
        if (list.error().isSet())
            m_error = list.error();
        else if (m_parts.error().isSet())
            m_error = m_parts.error();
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
        MessageAssembler &message = queued->message;
        if (IsSkippedFeedMessage(file.path)) {
            queued->kind = QueuedMessage::Feed;
        } else {
            message.start();
            message.setRules(m_rules);
            message.setStoreRoot(&m_root);
            bool read = true;
            MessagePieces *linesRead = nullptr;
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
                if (!read)
                    message.setError(error);
            } else {
                read = message.read(file.path);
            }
            if (read) {
                const bool partial = file.path.contains(".partial.emlx");
                message.build(file.path, partial ? m_parts.take(file.path) : QList<QByteArray>(), linesRead);
                // Nothing is written for it, in any format: no blank record.
                if (message.text().size() == 0)
                    queued->kind = QueuedMessage::Empty;
                else if (m_wantsProperties)
                    queued->facts.properties = ReadStoredProperties(message.propertyList());
                if (queued->kind == QueuedMessage::Record)
                    m_writer.describe(message.text(), file.path, queued->facts);
            } else {
                queued->kind = QueuedMessage::Unreadable;
            }
        }
        queued->cost = MessageOverhead + file.path.size() + message.heldBytes();
        return queued;
    }

    DiscoveryResult &m_found;
    MessageQueue &m_queue;
    PartLookup m_parts;
    PartLookup m_partsAhead;
    ReadAhead *m_ahead = nullptr;
    FileError m_error;
    bool m_outOfMemory = false;
    const MailWriter &m_writer; // only describe() is called here
    const MessageRules m_rules;
    const bool m_wantsProperties;
    const FileIO::StoreRoot m_root; // every file read lies below it
};

class Writer
{
public:
    Writer(MailWriter &writer, MessageQueue &queue, ConversionReport &report,
        const std::function<void()> &handled)
        : m_writer(writer)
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
        return settleAfter(m_writer.finish());
    }

private:
    bool handle(std::unique_ptr<QueuedMessage> message)
    {
        if (message->kind != QueuedMessage::Record && m_inHand.empty()) {
            done(*message);
            return true;
        }
        m_inHand.push_back(std::move(message));
        const QueuedMessage &last = *m_inHand.back();
        return last.kind != QueuedMessage::Record
            || settleAfter(m_writer.gather(last.message.text(), last.path, last.facts));
    }

    // Counts the records written in full, in order, and the messages between them.
    bool settleAfter(bool ok)
    {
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
        // Room for the reader as soon as records are out, not only when all
        // it handed over is.
        if (m_released)
            m_queue.release(std::exchange(m_released, 0));
        return ok;
    }

    void done(const QueuedMessage &message)
    {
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
        case QueuedMessage::Record:
            ++m_report.written;
            m_report.mailboxes = m_writer.mailboxCount();
            if (!message.message.emptyParts().isEmpty())
                m_report.incompleteMessages.append(
                    describeIncomplete(message.path, message.message.emptyParts()));
            break;
        }
        ++m_report.handled;
        m_released += message.cost;
        m_handled();
    }

    MailWriter &m_writer;
    MessageQueue &m_queue;
    ConversionReport &m_report;
    const std::function<void()> &m_handled;
    QueuedMessages m_inHand; // gathered, not yet written
    qint64 m_released = 0; // bytes of messages done, to give back to the queue
};

} // namespace

void ConvertMessages(DiscoveryResult &found, const QByteArray &mailFolder, MailWriter &writer,
    ConversionReport &report, const std::function<void()> &handled)
{
    KeepFreedBuffersForReuse();
    MessageQueue queue(MessageQueueBytes);
    Reader reader(found, mailFolder, queue, writer);
    std::thread reading([&reader] { reader.run(); });
    bool written = false;
    try {
        written = Writer(writer, queue, report, handled).run();
        if (!written)
            report.writeError = writer.error().text();
    } catch (const std::bad_alloc &) {
        report.writeError = NotEnoughMemoryText();
    }
    if (!written)
        queue.cancel();
    reading.join();
    if (written && reader.outOfMemory())
        report.writeError = NotEnoughMemoryText();
    else if (written && reader.error().isSet())
        report.listFileError = reader.error().text();
}
