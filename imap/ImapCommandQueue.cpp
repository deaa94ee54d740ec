/*
 * Matches the server's responses to the commands on the wire. add() appends a record, dispatch()
 * fills it with data and then its answer, and the record leaves through its callback, take() or
 * forget(). Records stay in sending order, which decides who gets untagged data, and erasing one
 * invalidates iterators into the queue.
 */
#include "ImapCommandQueue.h"

namespace {

// Roughly what a kept response costs: its bytes and a little for each value.
qint64 costOf(const QList<ImapValue> &values)
{
    // Nested lists count in full: a list value without bytes of its own that holds two 5-byte
    // atoms costs 32 + 37 + 37 = 106.
    qint64 cost = 0;
    for (const ImapValue &value : values)
        cost += 32 + value.bytes.size() + costOf(value.items);
    return cost;
}

} // namespace

QByteArray ImapCommandQueue::add(QByteArrayList wants, Done done)
{
    QByteArray tag = QByteArray("A") + QByteArray::number(++m_tags).rightJustified(4, '0');
    m_records.push_back({ tag, std::move(wants), std::move(done), {}, 0, {}, false, false });
    return tag;
}

std::deque<ImapCommandQueue::Record>::iterator ImapCommandQueue::find(const QByteArray &tag)
{
    return std::find_if(m_records.begin(), m_records.end(), [&](const Record &r) { return r.tag == tag; });
}

bool ImapCommandQueue::dispatch(const ImapResponse &response, QString *error)
{
    if (response.kind == ImapResponse::Continuation)
        return true;
    if (response.kind == ImapResponse::Untagged) {
        if (!response.keyword.isEmpty()) {
            for (auto record = m_records.rbegin(); record != m_records.rend(); ++record) {
                // A forgotten command still collects its data until its answer comes, so that none
                // of it lands with an older command that wants the same keyword.
                if (record->answered || !record->wants.contains(response.keyword))
                    continue;
                record->keptBytes += 64 + costOf(response.data);
                if (record->keptBytes > MaxKeptBytes) {
                    *error = QStringLiteral("The server sent more than %1 bytes of %2 data for one command.")
                                 .arg(MaxKeptBytes)
                                 .arg(QString::fromLatin1(response.keyword));
                    return false;
                }
                record->data.append(response);
                return true;
            }
        }
        ++m_dropped;
        return true;
    }
    const auto record = find(response.tag);
    if (record == m_records.end() || record->answered) {
        *error = QStringLiteral("The server answered a command that was not sent (tag %1).")
                     .arg(QString::fromLatin1(response.tag.left(40)));
        return false;
    }
    if (record->forgotten) {
        m_records.erase(record);
    } else if (record->done) {
        // The callback is moved out and the record erased before the call, so the callback may add
        // or forget commands without disturbing an iterator still in use here.
        const Done done = std::move(record->done);
        m_records.erase(record);
        done(response);
    } else {
        record->answer = response;
        record->answered = true;
    }
    return true;
}

bool ImapCommandQueue::answered(const QByteArray &tag) const
{
    const auto record
        = std::find_if(m_records.cbegin(), m_records.cend(), [&](const Record &r) { return r.tag == tag; });
    // An unknown tag counts as answered, so a loop waiting on this ends after clear().
    return record == m_records.cend() || record->answered;
}

ImapResponse ImapCommandQueue::take(const QByteArray &tag, QList<ImapResponse> *data)
{
    const auto record = find(tag);
    if (record == m_records.end())
        return {};
    // Call this once answered() holds: an unanswered record would go with an empty answer, and
    // dispatch() would then reject the real one as unknown.
    ImapResponse answer = std::move(record->answer);
    if (data)
        *data = std::move(record->data);
    m_records.erase(record);
    return answer;
}

void ImapCommandQueue::forget(const QByteArray &tag)
{
    const auto record = find(tag);
    if (record == m_records.end())
        return;
    // An unanswered record is only marked, because dispatch() treats an answer without a record as
    // a protocol error.
    if (record->answered)
        m_records.erase(record);
    else
        record->forgotten = true;
}

qsizetype ImapCommandQueue::waiting() const
{
    return std::count_if(m_records.cbegin(), m_records.cend(), [](const Record &r) { return !r.answered; });
}
