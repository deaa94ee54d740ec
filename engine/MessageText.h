#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <vector>

// The text of a message as pieces of the buffers it was read into: a message
// is written out piece by piece and never copied as a whole.
class MessagePieces
{
public:
    void clear()
    {
        m_pieces.clear();
        m_size = 0;
    }
    // Joins the piece to the last one when it follows it directly in memory.
    void append(QByteArrayView piece);
    const std::vector<QByteArrayView> &pieces() const { return m_pieces; }
    qsizetype size() const { return m_size; }
    void appendTo(QByteArray &out) const;
    QByteArray join() const;

private:
    std::vector<QByteArrayView> m_pieces;
    qsizetype m_size = 0;
};

// The text of one stored message: the byte count line and the trailing
// property list dropped, "From " lines quoted, "Received-Spf:" headers removed
// and line-final CR LF turned into LF. The pieces point into fileContents
// (and at static text) and stay valid while it does.
void ReadMessageLines(const QByteArray &fileContents, MessagePieces &text);

// The same, as a copy of its own.
QByteArray ReadMessageLines(const QByteArray &fileContents);

// Appends data to out with every CR LF at a line end turned into LF.
void AppendWithLineEnds(MessagePieces &out, QByteArrayView data);
