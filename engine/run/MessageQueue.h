#pragma once

#include "applemail/MessageAssembler.h"
#include "output/MailWriter.h"

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

// One message on its way from the reader to the writer.
struct QueuedMessage
{
    // Empty: the file holds no message once Apple Mail's framing is removed.
    // Duplicate: a copy of a message written before, not written again.
    enum Kind { Record, Feed, Unreadable, Empty, Duplicate };

    QByteArray path;
    Kind kind = Record;
    qint64 storedSize = -1; // of the message file
    QByteArray messageId; // when the run keeps a report of each message
    qint64 duplicateOf = -1; // where the copy written is named in the message list
    MessagePlace place; // where the writer put it
    MessageAssembler message; // the text, for a record; the reason, when unreadable
    MessageFacts facts; // what the writer worked out of it on the reading thread
    qint64 cost = 0; // bytes it holds, as the queue counts them
};

using QueuedMessages = std::deque<std::unique_ptr<QueuedMessage>>;

// Joins the reading thread to the writing one. Bounded by the bytes of the
// messages in it and in the writer's hands, but it always admits one
// message, however large: memory stays within the bound plus the largest
// message or two. The writer takes what has gathered in one go and is woken
// only when a good share has, so that small messages do not cost a thread
// switch each.
class MessageQueue
{
public:
    explicit MessageQueue(qint64 budget)
        : m_budget(budget)
    { }

    // Waits for room; false when the writer has given up.
    bool push(std::unique_ptr<QueuedMessage> message);
    // No more messages will come.
    void close();

    // Moves every waiting message to messages, waiting for some; false at the
    // end. It also comes back with none when the reader waits for room that
    // only the writer's messages hold: the writer must write (or give up)
    // what it holds before it takes more.
    bool take(QueuedMessages &messages);
    // The writer is done with messages of this many bytes (written or given up).
    void release(qint64 cost);
    // The writer stops: the reader gives up at its next push.
    void cancel();

    static constexpr size_t WakeCount = 64;

private:
    bool worthWaking() const;

    std::mutex m_lock;
    std::condition_variable m_forWriter;
    std::condition_variable m_forReader;
    QueuedMessages m_messages;
    const qint64 m_budget;
    qint64 m_held = 0; // in the queue and not yet released by the writer
    bool m_closed = false;
    bool m_cancelled = false;
    bool m_writerWaiting = false;
    bool m_readerWaiting = false;
};
