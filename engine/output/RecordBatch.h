#pragma once

#include "FileIO.h"

#include <QByteArray>
#include <QByteArrayView>
#include <deque>
#include <vector>

// Records of one mbox file gathered for one write, so that small messages do
// not cost a system call each. The pieces must stay valid until the batch is
// written; text made for a record (a "From " line) is kept by the batch.
class RecordBatch
{
public:
    void add(QByteArrayView piece)
    {
        m_pieces.push_back(piece);
        m_bytes += piece.size();
    }
    void add(const std::vector<QByteArrayView> &pieces);
    // Keeps a copy of the text until the batch is written.
    QByteArrayView keep(const QByteArray &text);
    void addKept(const QByteArray &text) { add(keep(text)); }
    void endRecord() { m_recordEnds.push_back(int(m_pieces.size())); }

    // Enough has gathered for one write.
    bool full() const;
    bool empty() const { return m_recordEnds.empty(); }
    int records() const { return int(m_recordEnds.size()); }
    // Bytes gathered and not yet written.
    qsizetype bytes() const { return m_bytes; }

    // Appends the whole records to file and empties the batch. A failed
    // write is cut back to the last record written in full.
    bool writeTo(FileIO::AppendFile &file, FileError *error);
    // Records written in full since the last call, in the order they came.
    int takeWritten();

private:
    std::vector<QByteArrayView> m_pieces;
    std::vector<int> m_recordEnds; // where each record ends in m_pieces
    std::deque<QByteArray> m_kept;
    qsizetype m_bytes = 0;
    int m_written = 0;
};
