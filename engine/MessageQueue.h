#pragma once

#include "MessageAssembler.h"

#include <QByteArray>
#include <QString>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

// One message on its way from the reader to the writer.
struct QueuedMessage
{
    enum Kind { Record, Feed, Unreadable };

    QByteArray path;
    Kind kind = Record;
    MessageAssembler message; // the text, for a record; the reason, when unreadable
    qint64 cost = 0; // bytes it holds, as the queue counts them
};

// Joins the reading thread to the writing one. Bounded by the bytes of the
// messages in it and in the writer's hands, but it always admits one
// message, however large: memory stays within the bound plus the largest
// message or two.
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

    // The next message, waiting for it; null at the end.
    std::unique_ptr<QueuedMessage> pop();
    // The next message if one is waiting.
    std::unique_ptr<QueuedMessage> tryPop();
    // The writer is done with a message (written or given up).
    void release(qint64 cost);
    // The writer stops: the reader gives up at its next push.
    void cancel();

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    std::deque<std::unique_ptr<QueuedMessage>> m_messages;
    const qint64 m_budget;
    qint64 m_held = 0; // in the queue and not yet released by the writer
    bool m_closed = false;
    bool m_cancelled = false;
};
