#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <memory>
#include <utility>
#include <vector>

// The text of a message as pieces of the buffers it was read into: a message
// is written out piece by piece and never copied as a whole. Short pieces
// (a line end, a ">", a short changed line) are copied into blocks of the
// object's own and joined there, so that the pieces cost at most a fraction
// of the text's size whatever its lines are: a message of blank CR LF lines
// or of quoted "From " lines would otherwise cost 16 bytes a line.
class MessagePieces
{
public:
    MessagePieces() = default;
    // A copy would point into the blocks of the original.
    MessagePieces(const MessagePieces &) = delete;
    MessagePieces &operator=(const MessagePieces &) = delete;
    MessagePieces(MessagePieces &&) = default;
    MessagePieces &operator=(MessagePieces &&) = default;

    void clear();
    // Joins the piece to the last one when it follows it directly in memory.
    void append(QByteArrayView piece);
    const std::vector<QByteArrayView> &pieces() const { return m_pieces; }
    qsizetype size() const { return m_size; }
    void appendTo(QByteArray &out) const;
    QByteArray join() const;
    // The memory the pieces and the copies hold.
    qint64 heldBytes() const;

private:
    void appendCopy(QByteArrayView piece);

    std::vector<QByteArrayView> m_pieces;
    qsizetype m_size = 0;
    std::vector<std::unique_ptr<char[]>> m_blocks; // the copies of short pieces
    qint64 m_blockBytes = 0; // their sizes together
    char *m_free = nullptr; // the free end of the last block
    qsizetype m_freeLeft = 0;
};

// Appends data to out with every CR LF at a line end turned into LF.
void AppendWithLineEnds(MessagePieces &out, QByteArrayView data);

// Byte ranges of a text, [first, end).
using TextRanges = std::vector<std::pair<qsizetype, qsizetype>>;

// Appends the pieces of text to out with `inserted` put in at offset insertAt
// (nothing when it is -1 or past the end) and without the ranges in dropped
// (in order, apart, none around insertAt).
void AppendWithInsertion(const MessagePieces &text, qsizetype insertAt, QByteArrayView inserted,
    std::vector<QByteArrayView> &out, const TextRanges &dropped = {});
