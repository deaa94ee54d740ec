#include "mime/LineRules.h"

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

// The one scan over the line ends of a text, sixteen bytes at a time, since
// most of a message is base64 or plain text: the start of the first line
// after the '\n' at or after p whose first byte interesting() accepts, or,
// with StopAtCrLf, of the first line that ends in CR LF (lineStart is where
// the line holding p begins); end when there is none.
template <bool StopAtCrLf, typename Interesting>
const char *nextLineOfInterest(const char *lineStart, const char *p, const char *end, Interesting interesting)
{
#ifdef __SSE2__
    const __m128i newline = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, newline)));
        while (mask) {
            const char *at = p + __builtin_ctz(mask);
            mask &= mask - 1;
            if (StopAtCrLf && at > lineStart && at[-1] == '\r')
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
        if (StopAtCrLf && p > lineStart && p[-1] == '\r')
            return lineStart;
        lineStart = p + 1;
        if (lineStart < end && interesting(*lineStart))
            return lineStart;
    }
    return end;
}

// The start of the first line at or after pos (itself a line start) that may
// need attention: one ending in CR LF, and under the archive's rules one
// beginning with 'F' or 'R' (for "From " and "Received-Spf:"), under mbox's
// one beginning with '>' or 'F'. Everything before it passes unchanged.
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
    return nextLineOfInterest<true>(pos, pos, end, interesting);
}

// Does the line match ">*From "? Such a line gets a ">" in an mbox file.
bool isMboxrdFromLine(QByteArrayView line)
{
    qsizetype quotes = 0;
    while (quotes < line.size() && line[quotes] == '>')
        ++quotes;
    return startsWith(line.sliced(quotes), "From ");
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

    // The lines from here up to the next one that may need attention. With an
    // end marker every line is looked at, for the marker.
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

void processLines(QByteArrayView data, QByteArrayView endMarker, MessageRules rules, MessagePieces &text)
{
    const bool markerEnds = !endMarker.isEmpty();
    MessageBuilder message(text);
    LineReader reader(data, markerEnds, rules);
    QByteArrayView line;
    for (;;) {
        message.addPlain(reader.skipPlainLines());
        if (!reader.next(line))
            break;
        if (markerEnds && line.contains(endMarker))
            break;
        if (rules != MessageRules::Archive) {
            message.add(line, rules == MessageRules::Mboxrd && isMboxrdFromLine(line));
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

// The start of the next line after pos that begins with '>' or 'F': only
// those can need a quote. A line start is the byte after a '\n'.
const char *nextCandidate(const char *pos, const char *end)
{
    return nextLineOfInterest<false>(pos, pos, end, [](char c) { return c == '>' || c == 'F'; });
}

// The bytes of a sequence of pieces, read across their borders.
class Cursor
{
public:
    Cursor(const std::vector<QByteArrayView> &pieces, size_t piece, qsizetype at)
        : m_pieces(pieces)
        , m_piece(piece)
        , m_at(at)
    { }

    bool next(char &c)
    {
        while (m_piece < m_pieces.size() && m_at >= m_pieces[m_piece].size()) {
            ++m_piece;
            m_at = 0;
        }
        if (m_piece >= m_pieces.size())
            return false;
        c = m_pieces[m_piece][m_at++];
        return true;
    }

private:
    const std::vector<QByteArrayView> &m_pieces;
    size_t m_piece;
    qsizetype m_at;
};

// Does the line starting here match ">*From "?
bool isFromLine(const std::vector<QByteArrayView> &pieces, size_t piece, qsizetype at)
{
    Cursor cursor(pieces, piece, at);
    char c;
    bool more = cursor.next(c);
    while (more && c == '>')
        more = cursor.next(c);
    for (char wanted : QByteArrayView("From ")) {
        if (!more || c != wanted)
            return false;
        more = cursor.next(c);
    }
    return true;
}

} // namespace

void ApplyLineRules(QByteArrayView data, MessageRules rules, MessagePieces &text, QByteArrayView endMarker)
{
    processLines(data, endMarker, rules, text);
}

// The start of the last line of a piece of base64 text when it runs on past
// the piece: the only line there that can match, across the piece's end
// (base64 has neither blanks nor '>').
static const char *lastLineStart(const char *pos, const char *end)
{
    for (const char *p = end; p > pos; --p) {
        if (p[-1] == '\n')
            return p;
    }
    return end;
}

void AppendMboxrdQuoted(
    const MessagePieces &text, MessagePieces &out, const std::vector<QByteArrayView> &base64Pieces)
{
    const std::vector<QByteArrayView> &pieces = text.pieces();
    bool lineStart = true;
    for (size_t i = 0; i < pieces.size(); ++i) {
        const QByteArrayView piece = pieces[i];
        const char *begin = piece.data();
        const char *end = begin + piece.size();
        const bool base64 = std::any_of(base64Pieces.begin(), base64Pieces.end(),
            [&piece](QByteArrayView b) { return b.data() == piece.data() && b.size() == piece.size(); });
        const auto next = [base64, end](const char *from) {
            return base64 ? lastLineStart(from, end) : nextCandidate(from, end);
        };
        const char *copied = begin;
        const char *candidate = lineStart && !piece.isEmpty() ? begin : next(begin);
        while (candidate < end) {
            if (isFromLine(pieces, i, candidate - begin)) {
                out.append(QByteArrayView(copied, candidate - copied));
                out.append(QByteArrayView(">"));
                copied = candidate;
            }
            candidate = next(candidate);
        }
        out.append(QByteArrayView(copied, end - copied));
        if (!piece.isEmpty())
            lineStart = end[-1] == '\n';
    }
}
