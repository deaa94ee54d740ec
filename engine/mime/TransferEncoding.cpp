/*
 * Encodes a body piece by piece as base64, quoted-printable or plain bytes, appending to the
 * caller's buffer. What the end of a piece leaves undecided, such as part of a base64 group, a
 * blank or the start of a possible "From " line, is kept in the object and settled by the next
 * piece. The call to finish must therefore come after the last piece; it writes what is still held
 * and resets the state, so that another body of the same kind can follow.
 */
#include "mime/TransferEncoding.h"

#include "mime/Base64Lines.h"

#include <cstring>

namespace {

constexpr char HexDigits[] = "0123456789ABCDEF";
// A soft line break adds "=", so a quoted-printable line holds at most 75
// characters of its own.
constexpr int QuotedLineLength = 75;
// A line that begins "From " would start a new record in the mbox file.
constexpr QByteArrayView FromLine("From ");

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

} // namespace

std::optional<TransferEncoder::Kind> TransferEncoder::kindFor(QByteArrayView value)
{
    value = value.trimmed();
    if (value.isEmpty() || equalsIgnoringCase(value, "7bit") || equalsIgnoringCase(value, "8bit")
        || equalsIgnoringCase(value, "binary"))
        return AsIs;
    if (equalsIgnoringCase(value, "base64"))
        return Base64;
    if (equalsIgnoringCase(value, "quoted-printable"))
        return QuotedPrintable;
    return std::nullopt;
}

qint64 TransferEncoder::encodedSize(Kind kind, qint64 size)
{
    switch (kind) {
    case Base64:
        // Four characters for each group of three bytes, begun or full, and a line end for every
        // 57 bytes, which fill a line of 76: 114 bytes give 152 + 2 = 154.
        return (size + 2) / 3 * 4 + size / 57;
    case QuotedPrintable:
        return size + size / 4; // text: a few escapes and soft breaks
    case AsIs:
        break;
    }
    return size;
}

void TransferEncoder::add(QByteArrayView data, QByteArray &out)
{
    switch (m_kind) {
    case Base64:
        return addBase64(data, out);
    case QuotedPrintable:
        return addQuotedPrintable(data, out);
    case AsIs:
        return addAsIs(data, out);
    }
}

// Only whole groups of three are encoded; the one or two bytes left over wait in m_held. Pieces of
// 4 and 5 bytes give one group with one byte held, then a group completed with two new bytes, then
// a last full group.
void TransferEncoder::addBase64(QByteArrayView data, QByteArray &out)
{
    const auto *in = reinterpret_cast<const unsigned char *>(data.data());
    const auto *end = in + data.size();
    if (m_heldCount > 0) {
        while (m_heldCount < 3 && in < end)
            m_held[m_heldCount++] = *in++;
        if (m_heldCount < 3)
            return; // the rest of this group comes with the next piece
        m_heldCount = 0;
        encodeGroups(m_held, 1, out);
    }
    const qsizetype groups = (end - in) / 3;
    encodeGroups(in, groups, out);
    in += groups * 3;
    while (in < end)
        m_held[m_heldCount++] = *in++;
}

// Writes straight into the output: most of an attachment passes through here.
void TransferEncoder::encodeGroups(const unsigned char *in, qsizetype groups, QByteArray &out)
{
    if (groups == 0)
        return;
    // A line end is due only before a group that no longer fits, not after a full line: from
    // column 0, 19 groups give 75 / 76 = 0 line ends and 20 groups give 79 / 76 = 1.
    const qsizetype lineEnds = (m_column + groups * 4 - 1) / Base64LineLength;
    qsizetype at = out.size();
    out.resize(at + groups * 4 + lineEnds);
    EncodeBase64Groups(in, groups, out.data() + at, m_column);
}

// Writes one character or one "=XX" escape, never splitting it over a soft break: at column 74 a
// single character still fits, while an escape would reach 77 and goes to the next line.
void TransferEncoder::putQuoted(const char *token, int size, QByteArray &out)
{
    if (m_column + size > QuotedLineLength) {
        out.append("=\n", 2);
        m_column = 0;
    }
    // This must come after the soft break, which can itself put an "F" at a line start. Any such
    // "F" is escaped, whatever follows it.
    if (size == 1 && m_column == 0 && token[0] == 'F') {
        out.append("=46", 3); // never a line "From " in the mbox file
        m_column = 3;
        return;
    }
    out.append(token, size);
    m_column += size;
}

void TransferEncoder::addQuotedPrintable(QByteArrayView data, QByteArray &out)
{
    for (const char c : data) {
        const auto byte = static_cast<unsigned char>(c);
        // The blank of the previous step, perhaps from an earlier piece, is written now that its
        // successor is known.
        if (m_blank >= 0) {
            // A blank stays as it is unless it would end a line.
            const char blank[3] = { '=', m_blank == '\t' ? '0' : '2', m_blank == '\t' ? '9' : '0' };
            if (byte == '\n')
                putQuoted(blank, 3, out);
            else
                putQuoted(m_blank == '\t' ? "\t" : " ", 1, out);
            m_blank = -1;
        }
        if (byte == '\n') {
            out.append('\n');
            m_column = 0;
        } else if (byte == ' ' || byte == '\t') {
            m_blank = byte;
        } else if (byte >= 33 && byte <= 126 && byte != '=') {
            // Everything else is escaped, "=" as "=3D" and a CR as "=0D".
            putQuoted(&c, 1, out);
        } else {
            const char escaped[3] = { '=', HexDigits[byte >> 4], HexDigits[byte & 15] };
            putQuoted(escaped, 3, out);
        }
    }
}

void TransferEncoder::addAsIs(QByteArrayView data, QByteArray &out)
{
    if (!m_quoteFromLines)
        return out.append(data), void();
    qsizetype pos = 0;
    while (pos < data.size()) {
        if (m_lineStart) {
            // Hold a line start back until it is known whether it reads "From ".
            const qsizetype wanted = FromLine.size() - m_heldCount;
            const qsizetype seen = qMin(wanted, data.size() - pos);
            // With "Fr" held from the last piece, "om " completes the match. At most four bytes
            // are ever held, since the fifth decides.
            if (data.sliced(pos, seen) == FromLine.sliced(m_heldCount, seen)) {
                if (seen < wanted) {
                    std::memcpy(m_held + m_heldCount, data.data() + pos, size_t(seen));
                    m_heldCount += int(seen);
                    return;
                }
                out.append('>');
                out.append(FromLine);
                pos += seen;
            } else {
                // No match: the held bytes go out unchanged, and pos stays so that the loop copies
                // the new bytes as ordinary text.
                out.append(reinterpret_cast<const char *>(m_held), m_heldCount);
            }
            m_heldCount = 0;
            m_lineStart = false;
            continue;
        }
        // Past the line start nothing needs checking, so the rest of the line is copied in one go.
        const void *newline = std::memchr(data.data() + pos, '\n', size_t(data.size() - pos));
        const qsizetype stop = newline ? static_cast<const char *>(newline) - data.data() + 1 : data.size();
        out.append(data.sliced(pos, stop - pos));
        pos = stop;
        m_lineStart = newline != nullptr;
    }
}

void TransferEncoder::finish(QByteArray &out)
{
    if (m_kind == Base64 && m_heldCount > 0) {
        // The last line may be exactly full, with its line end still owed.
        if (m_column == Base64LineLength)
            out.append('\n');
        // Missing bytes count as zero bits and show as "=": the single byte 0x4D gives the indices
        // 19 and 16, then "==".
        const unsigned group = unsigned(m_held[0]) << 16 | (m_heldCount > 1 ? unsigned(m_held[1]) << 8 : 0u);
        const char encoded[4] = { Base64Alphabet[group >> 18], Base64Alphabet[(group >> 12) & 63],
            m_heldCount > 1 ? Base64Alphabet[(group >> 6) & 63] : '=', '=' };
        out.append(encoded, 4);
    } else if (m_kind == QuotedPrintable && m_blank >= 0) {
        const char blank[3] = { '=', m_blank == '\t' ? '0' : '2', m_blank == '\t' ? '9' : '0' };
        putQuoted(blank, 3, out); // the last byte of the data: it must survive
    } else if (m_kind == AsIs) {
        // The data ended within a possible "From ", so it needs no ">".
        out.append(reinterpret_cast<const char *>(m_held), m_heldCount);
    }
    m_heldCount = 0;
    m_column = 0;
    m_blank = -1;
    m_lineStart = true;
}
