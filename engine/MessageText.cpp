#include "MessageText.h"

#include <algorithm>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

constexpr QByteArrayView PlistMarker("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");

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

// The first line of a stored message holds its length in bytes.
bool parseByteCount(QByteArrayView line, qsizetype &count)
{
    line = line.trimmed();
    if (line.isEmpty() || line.size() > 18)
        return false;
    qsizetype value = 0;
    for (char c : line) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + (c - '0');
    }
    count = value;
    return true;
}

// The start of the first line at or after pos (itself a line start) that may
// need attention: one beginning with 'F' or 'R' (for "From " and
// "Received-Spf:") or ending in CR LF. Everything before it passes unchanged.
// Sixteen bytes at a time, since most of a message is base64 or plain text.
const char *nextLineNeedingAttention(const char *pos, const char *end)
{
    auto interesting = [](char c) { return c == 'F' || c == 'R'; };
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
    LineReader(QByteArrayView data, bool markerEnds)
        : m_end(data.data() + data.size()), m_pos(data.data()), m_markerEnds(markerEnds)
    {
    }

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
        const char *stop = m_markerEnds ? m_pos : nextLineNeedingAttention(m_pos, m_end);
        const QByteArrayView plain(m_pos, stop - m_pos);
        m_pos = stop;
        return plain;
    }

private:
    const char *m_end;
    const char *m_pos;
    bool m_markerEnds;
};

// Collects the kept lines. Lines that follow each other unchanged stay one
// run of the input; only when a line changes is anything copied.
class MessageBuilder
{
public:
    MessageBuilder(QByteArray &scratch, bool dropFirstLine) : m_text(scratch), m_dropFirst(dropFirstLine)
    {
        m_text.resize(0);
    }

    void add(QByteArrayView line, bool quote)
    {
        if (m_dropFirst) {
            m_dropFirst = false;
            return;
        }
        const bool crlf = endsInCrLf(line);
        if (!quote && !crlf) {
            if (m_run.isNull() || line.isEmpty()) {
                if (m_run.isNull())
                    m_run = line;
            } else if (m_run.data() + m_run.size() == line.data()) {
                m_run = QByteArrayView(m_run.data(), m_run.size() + line.size());
            } else {
                flush();   // lines were dropped in between
                m_run = line;
            }
            return;
        }
        flush();
        if (quote)
            m_text += '>';
        if (crlf) {
            m_text.append(line.data(), line.size() - 2);
            m_text += '\n';
        } else {
            m_text.append(line.data(), line.size());
        }
    }

    // Lines known to need no change, as one piece.
    void addPlain(QByteArrayView lines)
    {
        if (!lines.isEmpty())
            add(lines, false);
    }

    QByteArrayView take()
    {
        if (!m_copied)
            return m_run.isNull() ? QByteArrayView("") : m_run;
        flush();
        return m_text;
    }

private:
    void flush()
    {
        if (!m_run.isEmpty()) {
            if (!m_copied && m_text.capacity() < m_run.size())
                m_text.reserve(m_run.size() + m_run.size() / 8);
            m_text.append(m_run.data(), m_run.size());
        }
        m_run = QByteArrayView();
        m_copied = true;
    }

    QByteArray &m_text;
    QByteArrayView m_run;
    bool m_dropFirst;
    bool m_copied = false;
};

QByteArrayView processLines(QByteArrayView data, bool markerEnds, bool dropFirstLine, QByteArray &scratch)
{
    MessageBuilder message(scratch, dropFirstLine);
    LineReader reader(data, markerEnds);
    QByteArrayView line;
    for (;;) {
        message.addPlain(reader.skipPlainLines());
        if (!reader.next(line))
            break;
        if (markerEnds && line.contains(PlistMarker))
            break;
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
    return message.take();
}

} // namespace

QByteArrayView ReadMessageLines(const QByteArray &file, QByteArray &scratch)
{
    const qsizetype firstLineEnd = file.indexOf('\n');
    qsizetype count = 0;
    if (firstLineEnd >= 0 && parseByteCount(QByteArrayView(file).first(firstLineEnd), count)
        && count <= file.size() - firstLineEnd - 1) {
        // The count Apple Mail wrote delimits the message exactly.
        return processLines(QByteArrayView(file).sliced(firstLineEnd + 1, count), false, false, scratch);
    }
    return processLines(file, true, true, scratch);
}

QByteArray ReadMessageLines(const QByteArray &file)
{
    QByteArray scratch;
    return ReadMessageLines(file, scratch).toByteArray();
}

void AppendWithLineEnds(QByteArray &out, QByteArrayView data)
{
    const char *pos = data.data();
    const char *end = pos + data.size();
    while (pos < end) {
        const void *cr = std::memchr(pos, '\r', size_t(end - pos));
        if (!cr) {
            out.append(pos, end - pos);
            return;
        }
        const char *at = static_cast<const char *>(cr);
        out.append(pos, at - pos);
        if (at + 1 < end && at[1] == '\n') {
            out += '\n';
            pos = at + 2;
        } else {
            out += '\r';
            pos = at + 1;
        }
    }
}
