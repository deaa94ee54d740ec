/*
 * Collects the bytes from a server and cuts them into whole responses. feed() appends to the
 * buffer; next() has completeLength() measure the first response, copies it out and hands it to
 * parseImapResponse(). m_start is where the unread response begins and m_scanned the line still to
 * be checked, so lines and literals already passed are not examined again when more bytes arrive.
 * One feed may hold several responses, so next() is to be called until it says NeedMore. A failure
 * is remembered in m_failed and repeated from then on.
 */
#include "ImapResponse.h"

#include <cstring>

bool ImapValue::isAtom(const char *word) const
{
    return kind == Atom && bytes.compare(word, Qt::CaseInsensitive) == 0;
}

namespace {

// The literal a line ends with ("... {12}" or "{12+}"): its length, or -1
// when the line ends otherwise, or -2 when the length is past the limit.
qint64 literalAtEnd(const char *line, qsizetype length)
{
    if (length < 3 || line[length - 1] != '}')
        return -1;
    qsizetype i = length - 2;
    if (line[i] == '+')
        --i;
    const qsizetype lastDigit = i;
    while (i >= 0 && line[i] >= '0' && line[i] <= '9')
        --i;
    if (i < 0 || line[i] != '{' || i == lastDigit)
        return -1;
    // lastDigit - i is the number of digits. Ten at most keep the sum below far inside a qint64.
    if (lastDigit - i > 10)
        return -2;
    qint64 value = 0;
    for (qsizetype d = i + 1; d <= lastDigit; ++d)
        value = value * 10 + (line[d] - '0');
    return value > ImapResponseReader::MaxLiteralLength ? -2 : value;
}

} // namespace

void ImapResponseReader::feed(const QByteArray &bytes)
{
    if (m_start > 0 && m_start == m_buffer.size()) {
        m_buffer.clear();
        m_scanned -= m_start;
        m_start = 0;
    } else if (m_start > (1 << 16) && m_start > m_buffer.size() / 2) {
        // Moving the rest to the front is put off until more than 64 KiB and over half of the
        // buffer are used up, so small responses do not each cost a move. Both positions shift by
        // the same amount.
        m_buffer.remove(0, m_start);
        m_scanned -= m_start;
        m_start = 0;
    }
    m_buffer.append(bytes);
}

qsizetype ImapResponseReader::completeLength(QString *error)
{
    const char *data = m_buffer.constData();
    for (;;) {
        const qsizetype lineStart = qMax(m_scanned, m_start);
        const char *newline = static_cast<const char *>(
            std::memchr(data + lineStart, '\n', static_cast<size_t>(m_buffer.size() - lineStart)));
        if (!newline) {
            if (m_buffer.size() - lineStart > MaxLineLength) {
                *error = QStringLiteral("The server sent a line longer than %1 bytes.").arg(MaxLineLength);
                return -1;
            }
            return 0;
        }
        const qsizetype end = newline - data;
        qsizetype lineLength = end - lineStart;
        if (lineLength > MaxLineLength) {
            *error = QStringLiteral("The server sent a line longer than %1 bytes.").arg(MaxLineLength);
            return -1;
        }
        if (lineLength > 0 && data[end - 1] == '\r')
            --lineLength;
        const qint64 literal = literalAtEnd(data + lineStart, lineLength);
        if (literal == -2) {
            *error
                = QStringLiteral("The server announced a string longer than %1 bytes.").arg(MaxLiteralLength);
            return -1;
        }
        if (literal < 0)
            return end + 1 - m_start;
        // Judged from the announced length, before the literal's bytes are waited for.
        if (end + 1 + literal - m_start > MaxResponseLength) {
            *error
                = QStringLiteral("The server sent a response longer than %1 bytes.").arg(MaxResponseLength);
            return -1;
        }
        if (end + 1 + literal > m_buffer.size())
            return 0; // m_scanned stays at this line: its literal is not all here
        // Jumps over the literal, whose own newlines end no line. For "* X {3}" CR LF the newline
        // is at 8, so the next line starts at 8 + 1 + 3 = 12.
        m_scanned = end + 1 + literal;
    }
}

ImapResponseReader::Result ImapResponseReader::next(ImapResponse *response, QString *error)
{
    if (m_failed) {
        *error = QStringLiteral("The connection is unusable after an earlier malformed response.");
        return Result::Malformed;
    }
    const qsizetype length = completeLength(error);
    if (length == 0)
        return Result::NeedMore;
    if (length < 0) {
        m_failed = true;
        return Result::Malformed;
    }
    const QByteArray raw = m_buffer.mid(m_start, length);
    m_start += length;
    m_scanned = m_start;
    *response = ImapResponse();
    if (!parseImapResponse(raw, response, error)) {
        m_failed = true;
        return Result::Malformed;
    }
    return Result::Response;
}
