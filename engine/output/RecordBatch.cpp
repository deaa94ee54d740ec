/*
 * Gathers pieces of records for one append and starts over empty afterwards, even when the append
 * failed.
 */
#include "output/RecordBatch.h"

#include <utility>

namespace {

// Records of one mbox file are written together up to this much.
constexpr qsizetype GatheredBytes = 1024 * 1024;
constexpr size_t GatheredPieces = 1024;

} // namespace

void RecordBatch::add(const std::vector<QByteArrayView> &pieces)
{
    m_pieces.insert(m_pieces.end(), pieces.begin(), pieces.end());
    for (QByteArrayView piece : pieces)
        m_bytes += piece.size();
}

QByteArrayView RecordBatch::keep(const QByteArray &text)
{
    // The view returned is of this element, so it outlives the caller's text until writeTo()
    // clears m_kept.
    m_kept.push_back(text);
    return m_kept.back();
}

bool RecordBatch::full() const
{
    return m_bytes >= GatheredBytes || m_pieces.size() >= GatheredPieces;
}

bool RecordBatch::writeTo(FileIO::AppendFile &file, FileError *error)
{
    if (m_recordEnds.empty())
        return true;
    int complete = 0;
    const bool ok = file.appendRecords(
        m_pieces.data(), m_recordEnds.data(), int(m_recordEnds.size()), &complete, error);
    // Added before ok is returned, so a failure counts too: with 3 of 5 records complete,
    // takeWritten() gives 3 and the other 2 are gone from the batch.
    m_written += complete;
    m_pieces.clear();
    m_recordEnds.clear();
    m_kept.clear();
    m_bytes = 0;
    return ok;
}

int RecordBatch::takeWritten()
{
    return std::exchange(m_written, 0);
}
