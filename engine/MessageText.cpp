#include "MessageText.h"

#include "MessageFraming.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

bool startsWith(QByteArrayView line, QByteArrayView prefix)
{
    // Most lines are base64 or text: the first byte settles nearly all of them.
    return line.size() >= prefix.size() && line.front() == prefix.front()
        && std::memcmp(line.data(), prefix.data(), size_t(prefix.size())) == 0;
}

bool endsInCrLf(QByteArrayView line)
{
    return line.size() >= 2 && line[line.size() - 1] == '\n' && line[line.size() - 2] == '\r';
}

// The start of the first line at or after pos (itself a line start) that may
// need attention: one ending in CR LF, and under the archive's rules one
// beginning with 'F' or 'R' (for "From " and "Received-Spf:"), under mbox's
// one beginning with '>' or 'F'. Everything before it passes unchanged.
// Sixteen bytes at a time, since most of a message is base64 or plain text.
template <MessageRules Rules> const char *nextLineNeedingAttention(const char *pos, const char *end)
{
    auto interesting = [](char c) {
        if constexpr (Rules == MessageRules::Archive)
            return c == 'F' || c == 'R';
        else if constexpr (Rules == MessageRules::Mboxrd)
            return c == '>' || c == 'F';
        else
            return false;
    };
    if (pos < end && interesting(*pos))
        return pos;
    const char *lineStart = pos;
    const char *p = pos;
#ifdef __SSE2__
    const __m128i newline = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, newline)));
        while (mask) {
            const char *at = p + __builtin_ctz(mask);
            mask &= mask - 1;
            if (at > lineStart && at[-1] == '\r')
                return lineStart;
            lineStart = at + 1;
            if (lineStart < end && interesting(*lineStart))
                return lineStart;
        }
    }
#endif
    for (; p < end; ++p) {
        if (*p != '\n')
            continue;
        if (p > lineStart && p[-1] == '\r')
            return lineStart;
        lineStart = p + 1;
        if (lineStart < end && interesting(*lineStart))
            return lineStart;
    }
    return end;
}

class LineReader
{
public:
    LineReader(QByteArrayView data, bool markerEnds, MessageRules rules)
        : m_end(data.data() + data.size())
        , m_pos(data.data())
        , m_markerEnds(markerEnds)
        , m_rules(rules)
    { }

    bool next(QByteArrayView &line)
    {
        if (m_pos >= m_end)
            return false;
        const void *newline = std::memchr(m_pos, '\n', size_t(m_end - m_pos));
        const char *stop = newline ? static_cast<const char *>(newline) + 1 : m_end;
        line = QByteArrayView(m_pos, stop - m_pos);
        m_pos = stop;
        return true;
    }

    // The lines from here up to the next one that may need attention. Without
    // a byte count every line is looked at, for the property list's declaration.
    QByteArrayView skipPlainLines()
    {
        const char *stop = m_pos;
        if (!m_markerEnds) {
            switch (m_rules) {
            case MessageRules::Archive:
                stop = nextLineNeedingAttention<MessageRules::Archive>(m_pos, m_end);
                break;
            case MessageRules::AsStored:
                stop = nextLineNeedingAttention<MessageRules::AsStored>(m_pos, m_end);
                break;
            case MessageRules::Mboxrd:
                stop = nextLineNeedingAttention<MessageRules::Mboxrd>(m_pos, m_end);
                break;
            }
        }
        const QByteArrayView plain(m_pos, stop - m_pos);
        m_pos = stop;
        return plain;
    }

private:
    const char *m_end;
    const char *m_pos;
    bool m_markerEnds;
    MessageRules m_rules;
};

// Collects the kept lines as pieces of the input: lines that follow each
// other unchanged stay one piece, and a changed line only adds a ">" or drops
// its CR. Nothing of the message is copied.
class MessageBuilder
{
public:
    explicit MessageBuilder(MessagePieces &text)
        : m_text(text)
    {
        m_text.clear();
    }

    void add(QByteArrayView line, bool quote)
    {
        if (quote)
            m_text.append(QByteArrayView(">"));
        if (endsInCrLf(line)) {
            m_text.append(line.first(line.size() - 2));
            m_text.append(line.last(1)); // the LF of the CR LF
        } else {
            m_text.append(line);
        }
    }

    // Lines known to need no change, as one piece.
    void addPlain(QByteArrayView lines)
    {
        if (!lines.isEmpty())
            add(lines, false);
    }

private:
    MessagePieces &m_text;
};

void processLines(QByteArrayView data, bool markerEnds, MessageRules rules, MessagePieces &text)
{
    MessageBuilder message(text);
    LineReader reader(data, markerEnds, rules);
    QByteArrayView line;
    for (;;) {
        message.addPlain(reader.skipPlainLines());
        if (!reader.next(line))
            break;
        if (markerEnds && line.contains(PropertyListDeclaration))
            break;
        if (rules != MessageRules::Archive) {
            message.add(line, rules == MessageRules::Mboxrd && IsMboxrdFromLine(line));
            continue;
        }
        if (startsWith(line, "Received-Spf:")) {
            // The header and its continuation lines (those beginning with a
            // blank) go; the next line is kept exactly as read.
            QByteArrayView following;
            bool more;
            while ((more = reader.next(following)) && following.front() == ' ') { }
            message.add(more ? following : QByteArrayView(), false);
            continue;
        }
        message.add(line, startsWith(line, "From "));
    }
}

} // namespace

MessageRules StoredLineRules(const QByteArray &path, MessageRules rules)
{
    return rules == MessageRules::Mboxrd && path.contains(".partial.emlx") ? MessageRules::AsStored : rules;
}

bool IsMboxrdFromLine(QByteArrayView line)
{
    qsizetype quotes = 0;
    while (quotes < line.size() && line[quotes] == '>')
        ++quotes;
    return startsWith(line.sliced(quotes), "From ");
}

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

void ReadMessageLines(const QByteArray &file, MessagePieces &text, MessageRules rules)
{
    const MessageFraming framing = FindMessageFraming(file);
    QByteArrayView message = QByteArrayView(file).sliced(framing.start);
    if (framing.end >= 0)
        message = message.first(framing.end - framing.start);
    // The open formats write an envelope line of their own.
    if (rules != MessageRules::Archive) {
        const qsizetype firstLineEnd = message.indexOf('\n');
        if (IsMboxEnvelopeLine(message.first(firstLineEnd < 0 ? message.size() : firstLineEnd)))
            message = message.sliced(firstLineEnd < 0 ? message.size() : firstLineEnd + 1);
    }
    // A counted message is taken whole, without looking for the declaration.
    processLines(message, framing.end < 0, rules, text);
}

QByteArray ReadMessageLines(const QByteArray &file, MessageRules rules)
{
    MessagePieces text;
    ReadMessageLines(file, text, rules);
    return text.join();
}

QByteArrayView TrailingPropertyList(const QByteArray &file)
{
    const MessageFraming framing = FindMessageFraming(file);
    if (framing.end >= 0)
        return QByteArrayView(file).sliced(framing.end);
    const qsizetype marker = file.indexOf(PropertyListDeclaration, framing.start);
    if (marker < 0)
        return QByteArrayView();
    return QByteArrayView(file).sliced(file.lastIndexOf('\n', marker) + 1);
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
