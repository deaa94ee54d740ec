#include "run/MessageQueue.h"

#include <chrono>

namespace {

// How long a message may wait for others before the writer takes it anyway.
constexpr std::chrono::milliseconds Gathering(20);

} // namespace

// The bytes held count those still in the writer's hands: an empty queue
// is never worth waking for, or a writer that holds many would spin.
bool MessageQueue::worthWaking() const
{
    return m_closed || m_messages.size() >= WakeCount || (!m_messages.empty() && m_held >= m_budget / 4);
}

bool MessageQueue::push(std::unique_ptr<QueuedMessage> message)
{
    std::unique_lock lock(m_lock);
    m_readerWaiting = true;
    m_forReader.wait(lock, [&] { return m_cancelled || m_held == 0 || m_held + message->cost <= m_budget; });
    m_readerWaiting = false;
    if (m_cancelled)
        return false;
    m_held += message->cost;
    m_messages.push_back(std::move(message));
    if (m_writerWaiting && worthWaking())
        m_forWriter.notify_one();
    return true;
}

void MessageQueue::close()
{
    std::lock_guard lock(m_lock);
    m_closed = true;
    m_forWriter.notify_one();
}

// A reader that waits for room while the queue is empty waits for messages
// the writer holds: the writer is sent back to write them (or, stopped, to
// give them up) rather than wait for a message that cannot come.
bool MessageQueue::take(QueuedMessages &messages)
{
    std::unique_lock lock(m_lock);
    m_writerWaiting = true;
    m_forWriter.wait_for(lock, Gathering, [&] { return worthWaking(); });
    while (m_messages.empty() && !m_closed && !m_readerWaiting)
        m_forWriter.wait_for(lock, Gathering, [&] { return worthWaking() || m_readerWaiting; });
    m_writerWaiting = false;
    if (m_messages.empty())
        return !m_closed;
    for (auto &message : m_messages)
        messages.push_back(std::move(message));
    m_messages.clear();
    return true;
}

void MessageQueue::release(qint64 cost)
{
    std::lock_guard lock(m_lock);
    m_held -= cost;
    // The reader waits for room: wake it once there is plenty, not for
    // every small message.
    if (m_readerWaiting && (m_held <= m_budget / 2 || m_held == 0))
        m_forReader.notify_one();
}

void MessageQueue::cancel()
{
    std::lock_guard lock(m_lock);
    m_cancelled = true;
    m_forReader.notify_one();
}
