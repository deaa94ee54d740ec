/*
 * Builds what an mbox file puts around and into a message: the envelope line, the status lines,
 * the ">" quotes and the lines spliced into the header. Quoting and splicing walk the text as a
 * list of pieces without joining them, so a piece border may cut a line: a quick scan inside one
 * piece proposes line starts, and isFromLine confirms them by reading on into the following
 * pieces. The spliced and quoted results refer to the input's bytes, which must stay alive and
 * unchanged meanwhile.
 */
#include "MboxFormat.h"

#include "Calendar.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr QByteArrayView Quote(">");
constexpr QByteArrayView FromWord("From ");

// The start of the next line at or after pos that begins with '>' or 'F':
// only those can need a quote. A line start is the byte after a '\n'.
const char *nextCandidate(const char *pos, const char *end)
{
    const char *p = pos;
#ifdef __SSE2__
    const __m128i newline = _mm_set1_epi8('\n');
    for (; end - p >= 16; p += 16) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
        unsigned mask = unsigned(_mm_movemask_epi8(_mm_cmpeq_epi8(block, newline)));
        while (mask) {
            // Bits are taken from the lowest up, so line starts come in text order. A newline in
            // byte 15 puts next just past the block, possibly at end, hence the check before the
            // read.
            const char *next = p + __builtin_ctz(mask) + 1;
            mask &= mask - 1;
            if (next < end && (*next == '>' || *next == 'F'))
                return next;
        }
    }
#endif
    // A newline as the last byte gives no candidate: the caller's lineStart carries that case over
    // to the next piece.
    for (; p < end; ++p) {
        if (*p == '\n' && p + 1 < end && (p[1] == '>' || p[1] == 'F'))
            return p + 1;
    }
    return end;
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
    // c already holds the first byte after the quotes. ">>From x" matches; ">Fro" at the end of
    // the text runs out of bytes and does not.
    for (char wanted : FromWord) {
        if (!more || c != wanted)
            return false;
        more = cursor.next(c);
    }
    return true;
}

} // namespace

QByteArray MboxFromLine(const QByteArray &sender, qint64 secondsSince1970)
{
    static const char days[] = "MonTueWedThuFriSatSun";
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    secondsSince1970 = qBound(Calendar::FirstSecond, secondsSince1970, Calendar::LastSecond);
    const qint64 day = Calendar::dayOfSecond(secondsSince1970);
    const int second = int(secondsSince1970 - day * 86400);
    const Calendar::Date date = Calendar::dateOf(day);
    // " Thu Jan  1 00:00:00 1970\n"
    char line[] = " Www Mmm dd hh:mm:ss yyyy\n";
    const auto digits = [&line](int at, int value, int count) {
        for (int i = count - 1; i >= 0; --i, value /= 10)
            line[at + i] = char('0' + value % 10);
    };
    std::memcpy(line + 1, days + 3 * Calendar::weekdayOf(day), 3);
    std::memcpy(line + 5, months + 3 * (date.month - 1), 3);
    digits(9, date.day, 2);
    // The asctime form pads the day with a blank: 5 is written as "05" and then becomes " 5".
    if (line[9] == '0')
        line[9] = ' ';
    digits(12, second / 3600, 2);
    digits(15, second / 60 % 60, 2);
    digits(18, second % 60, 2);
    digits(21, date.year, 4);
    QByteArray fromLine;
    fromLine.reserve(5 + sender.size() + qsizetype(sizeof line));
    return fromLine.append("From ").append(sender).append(line, qsizetype(sizeof line - 1));
}

QByteArray MboxStatusLines(const MessageFlags &flags)
{
    QByteArray lines = flags.read ? "Status: RO\n" : "Status: O\n";
    QByteArray letters;
    if (flags.answered)
        letters += 'A';
    if (flags.flagged)
        letters += 'F';
    if (flags.draft)
        letters += 'T';
    if (flags.deleted)
        letters += 'D';
    if (!letters.isEmpty())
        lines += "X-Status: " + letters + '\n';
    return lines;
}

// The start of the last line of a piece of base64 text when it runs on past
// the piece: the only line there that can match, across the piece's end
// (base64 has neither blanks nor '>').
const char *lastLineStart(const char *pos, const char *end)
{
    // A piece that ends in a newline gives end at once. Called again from the start it found, the
    // search meets no newline and gives end, which stops the caller's loop.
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
        // Recognised by address and length, not by content: a listed piece that was merged or
        // copied when text was built is not found here and gets the full scan, with the same
        // result.
        const bool base64 = std::any_of(base64Pieces.begin(), base64Pieces.end(),
            [&piece](QByteArrayView b) { return b.data() == piece.data() && b.size() == piece.size(); });
        const auto next = [base64, end](const char *from) {
            return base64 ? lastLineStart(from, end) : nextCandidate(from, end);
        };
        const char *copied = begin;
        // next() finds only line starts behind a newline in this piece, so the first byte is tried
        // here when the text before it ended a line.
        const char *candidate = lineStart && !piece.isEmpty() ? begin : next(begin);
        while (candidate < end) {
            if (isFromLine(pieces, i, candidate - begin)) {
                // "a\nFrom b\n" comes out as "a\n", ">" and "From b\n": the quoted line itself
                // stays in the range still to be copied.
                out.append(QByteArrayView(copied, candidate - copied));
                out.append(Quote);
                copied = candidate;
            }
            candidate = next(candidate);
        }
        out.append(QByteArrayView(copied, end - copied));
        // An empty piece has no last byte to read and leaves the state as it was.
        if (!piece.isEmpty())
            lineStart = end[-1] == '\n';
    }
}

namespace {

// Appends the bytes [from, to) of the pieces.
void appendRange(
    const std::vector<QByteArrayView> &pieces, qsizetype from, qsizetype to, std::vector<QByteArrayView> &out)
{
    qsizetype offset = 0;
    for (QByteArrayView piece : pieces) {
        const qsizetype pieceEnd = offset + piece.size();
        // For pieces of 4 and 6 bytes, the range [3, 7) gives the last byte of the first and three
        // bytes of the second. An empty range adds nothing.
        const qsizetype first = qMax(from, offset);
        const qsizetype last = qMin(to, pieceEnd);
        if (first < last)
            out.push_back(piece.sliced(first - offset, last - first));
        offset = pieceEnd;
        if (offset >= to)
            return;
    }
}

} // namespace

void AppendWithInsertion(const MessagePieces &text, qsizetype insertAt, QByteArrayView inserted,
    std::vector<QByteArrayView> &out, const TextRanges &dropped)
{
    const std::vector<QByteArrayView> &pieces = text.pieces();
    bool pending = insertAt >= 0 && insertAt <= text.size();
    qsizetype copied = 0;
    const auto keepUpTo = [&](qsizetype to) {
        // With 100 bytes, insertAt 40 and [10, 20) dropped, the output is [0, 10), [20, 40),
        // inserted, [40, 100).
        if (pending && insertAt <= to) {
            appendRange(pieces, copied, insertAt, out);
            out.push_back(inserted);
            // If a dropped range around insertAt had already been passed, this would step back
            // into it and its tail would be copied after all.
            copied = insertAt;
            pending = false;
        }
        appendRange(pieces, copied, to, out);
        copied = qMax(copied, to);
    };
    for (const auto &[first, end] : dropped) {
        keepUpTo(first);
        copied = qMax(copied, end);
    }
    keepUpTo(text.size());
}
