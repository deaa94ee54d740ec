/*
 * Hands messages from one thread to another in order, and counts their bytes until release(), not
 * just until they are popped. Both sides wait on one condition variable under one lock: push() for
 * room, pop() for a message or the close.
 */
#include "MessageQueue.h"

bool MessageQueue::push(std::unique_ptr<QueuedMessage> message)
{
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return m_cancelled || m_held == 0 || m_held + message->cost <= m_budget; });
    if (m_cancelled)
        return false;
    m_held += message->cost;
    const bool wasEmpty = m_messages.empty();
    m_messages.push_back(std::move(message));
    if (wasEmpty)
        m_changed.notify_all();
    return true;
}

void MessageQueue::close()
{
    std::lock_guard lock(m_lock);
    m_closed = true;
    m_changed.notify_all();
}

std::unique_ptr<QueuedMessage> MessageQueue::pop()
{
    std::unique_lock lock(m_lock);
    m_changed.wait(lock, [&] { return m_closed || !m_messages.empty(); });
    // Empty here means closed: messages queued before close() are still handed out first.
    if (m_messages.empty())
        return nullptr;
    std::unique_ptr<QueuedMessage> message = std::move(m_messages.front());
    m_messages.pop_front();
    return message;
}

std::unique_ptr<QueuedMessage> MessageQueue::tryPop()
{
    std::lock_guard lock(m_lock);
    if (m_messages.empty())
        return nullptr;
    std::unique_ptr<QueuedMessage> message = std::move(m_messages.front());
    m_messages.pop_front();
    return message;
}

void MessageQueue::release(qint64 cost)
{
    std::lock_guard lock(m_lock);
    // With a budget of 100, going from 80 to 60 wakes nobody, from 60 to 40 does. A message
    // costing more than half the budget may wait below that mark; reaching 0 wakes it.
    const bool waiting = m_held > m_budget / 2;
    m_held -= cost;
    // Wake the reader only when it may be waiting and enough room is free,
    // so that it is not woken for every small message.
    if (waiting && m_held <= m_budget / 2)
        m_changed.notify_all();
    else if (m_held == 0)
        m_changed.notify_all();
}

void MessageQueue::cancel()
{
    std::lock_guard lock(m_lock);
    m_cancelled = true;
    m_changed.notify_all();
}
