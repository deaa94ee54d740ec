#include "mime/MessagePieces.h"

#include <cstring>

// Pieces shorter than this are copied (see MessagePieces): a piece then
// stands for at least this many bytes, or is followed by a copy that is.
constexpr qsizetype CopiedPiece = 64;
// The blocks the copies go to grow from the first to the last size, so that
// a message with few copies holds little.
constexpr qsizetype FirstBlock = 512;
constexpr qsizetype LargestBlock = 64 * 1024;

void MessagePieces::clear()
{
    m_pieces.clear();
    m_size = 0;
    m_blocks.clear();
    m_blockBytes = 0;
    m_free = nullptr;
    m_freeLeft = 0;
}

void MessagePieces::append(QByteArrayView piece)
{
    if (piece.isEmpty())
        return;
    m_size += piece.size();
    if (!m_pieces.empty()) {
        QByteArrayView &last = m_pieces.back();
        if (last.data() + last.size() == piece.data()) {
            last = QByteArrayView(last.data(), last.size() + piece.size());
            return;
        }
    }
    if (piece.size() < CopiedPiece)
        return appendCopy(piece);
    m_pieces.push_back(piece);
}

void MessagePieces::appendCopy(QByteArrayView piece)
{
    if (m_freeLeft < piece.size()) {
        const qsizetype size
            = m_blocks.empty() ? FirstBlock : qMin(LargestBlock, qsizetype(m_blocks.size()) * 2 * FirstBlock);
        m_blocks.push_back(std::make_unique<char[]>(size_t(size)));
        m_blockBytes += size;
        m_free = m_blocks.back().get();
        m_freeLeft = size;
    }
    char *copy = m_free;
    std::memcpy(copy, piece.data(), size_t(piece.size()));
    m_free += piece.size();
    m_freeLeft -= piece.size();
    if (!m_pieces.empty()) {
        QByteArrayView &last = m_pieces.back();
        if (last.data() + last.size() == copy) {
            last = QByteArrayView(last.data(), last.size() + piece.size());
            return;
        }
    }
    m_pieces.push_back(QByteArrayView(copy, piece.size()));
}

qint64 MessagePieces::heldBytes() const
{
    return qint64(m_pieces.capacity() * sizeof(QByteArrayView)) + m_blockBytes;
}

void MessagePieces::appendTo(QByteArray &out) const
{
    out.reserve(out.size() + m_size);
    for (QByteArrayView piece : m_pieces)
        out.append(piece);
}

QByteArray MessagePieces::join() const
{
    QByteArray text;
    appendTo(text);
    return text;
}

void AppendWithLineEnds(MessagePieces &out, QByteArrayView data)
{
    const char *pos = data.data();
    const char *end = pos + data.size();
    while (pos < end) {
        const void *cr = std::memchr(pos, '\r', size_t(end - pos));
        if (!cr) {
            out.append(QByteArrayView(pos, end - pos));
            return;
        }
        const char *at = static_cast<const char *>(cr);
        out.append(QByteArrayView(pos, at - pos));
        // A CR LF keeps only its LF; a lone CR stays.
        pos = at + 1 < end && at[1] == '\n' ? at + 1 : at;
        out.append(QByteArrayView(pos, 1));
        ++pos;
    }
}

namespace {

// The bytes of a text's pieces taken in ranges that never go back: each
// range continues from the piece the last one ended in, so that a message
// with many ranges costs one walk over its pieces.
class RangeCopier
{
public:
    explicit RangeCopier(const std::vector<QByteArrayView> &pieces)
        : m_pieces(pieces)
    { }

    // Appends the bytes [from, to) to out; from is never before the end of
    // the range asked for last.
    void append(qsizetype from, qsizetype to, std::vector<QByteArrayView> &out)
    {
        for (; m_piece < m_pieces.size(); ++m_piece) {
            const QByteArrayView piece = m_pieces[m_piece];
            const qsizetype pieceEnd = m_offset + piece.size();
            const qsizetype first = qMax(from, m_offset);
            const qsizetype last = qMin(to, pieceEnd);
            if (first < last)
                out.push_back(piece.sliced(first - m_offset, last - first));
            if (pieceEnd > to)
                return; // the next range may start inside this piece
            m_offset = pieceEnd;
        }
    }

private:
    const std::vector<QByteArrayView> &m_pieces;
    size_t m_piece = 0;
    qsizetype m_offset = 0; // of the piece m_piece
};

} // namespace

void AppendWithInsertion(const MessagePieces &text, qsizetype insertAt, QByteArrayView inserted,
    std::vector<QByteArrayView> &out, const TextRanges &dropped)
{
    RangeCopier copier(text.pieces());
    bool pending = insertAt >= 0 && insertAt <= text.size();
    qsizetype copied = 0;
    const auto keepUpTo = [&](qsizetype to) {
        if (pending && insertAt <= to) {
            copier.append(copied, insertAt, out);
            out.push_back(inserted);
            copied = insertAt;
            pending = false;
        }
        copier.append(copied, to, out);
        copied = qMax(copied, to);
    };
    for (const auto &[first, end] : dropped) {
        keepUpTo(first);
        copied = qMax(copied, end);
    }
    keepUpTo(text.size());
}
