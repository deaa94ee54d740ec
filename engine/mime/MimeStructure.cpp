/*
 * Breaks a message text into the leaves of its MIME tree, working with offsets into one view so
 * that no body is copied. The walk is recursive: an entity's header is read first, and its media
 * type decides whether the entity is split at its boundary lines, entered as an attached message,
 * or recorded as a leaf. Section numbers grow on the way down, and leaves are added in text order.
 * The reading of Content-Type parameters, needed here for the boundary, is also offered on its
 * own.
 */
#include "mime/MimeStructure.h"

namespace {

// Deeper nesting than this is not followed: no real message comes near it,
// and a crafted one must not exhaust the stack.
constexpr int MaxDepth = 32;

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

bool equalsIgnoringCase(QByteArrayView a, QByteArrayView b)
{
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

// An empty section stands for the outermost message, whose parts are "1" and "2" with no dot in
// front; below section "2" they become "2.1" and "2.2".
QByteArray joinSection(const QByteArray &section, int number)
{
    return section.isEmpty() ? QByteArray::number(number) : section + '.' + QByteArray::number(number);
}

struct PartHeader
{
    // Both values are unfolded but otherwise as written, case and comments included; they stay
    // empty when the field is missing.
    QByteArray contentType;
    QByteArray transferEncoding;
    bool stub = false;
    qsizetype bodyStart = 0;
};

// The fields this reader needs from the header that begins at start; the
// first of each counts. The header ends at the first empty line.
PartHeader readHeader(QByteArrayView text, qsizetype start, qsizetype end)
{
    PartHeader header;
    // Without an empty line the whole range is header and the body is empty.
    header.bodyStart = end;
    bool haveType = false;
    bool haveEncoding = false;
    QByteArray *value = nullptr; // the field whose continuation lines follow
    for (qsizetype pos = start; pos < end;) {
        qsizetype lineEnd = text.indexOf('\n', pos);
        // A line end found past end belongs to the text after this part.
        if (lineEnd < 0 || lineEnd > end)
            lineEnd = end;
        QByteArrayView line = text.sliced(pos, lineEnd - pos);
        pos = lineEnd < end ? lineEnd + 1 : end;
        // With the CR gone, an empty CR LF line ends the header just as a bare LF does.
        if (line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty()) {
            header.bodyStart = pos;
            break;
        }
        if (isBlank(line.front())) {
            // "multipart/mixed;" and an indented "boundary=x" join to "multipart/mixed;
            // boundary=x". After a field that is not wanted, value is null and the folded line is
            // dropped.
            if (value)
                value->append(' ').append(line.trimmed());
            continue;
        }
        value = nullptr;
        const qsizetype colon = line.indexOf(':');
        if (colon <= 0)
            continue;
        const QByteArrayView name = line.first(colon).trimmed();
        // A second Content-Type fails this test and leaves value null, so its folded lines cannot
        // end up in the first one's value.
        if (!haveType && equalsIgnoringCase(name, "Content-Type")) {
            haveType = true;
            value = &header.contentType;
        } else if (!haveEncoding && equalsIgnoringCase(name, "Content-Transfer-Encoding")) {
            haveEncoding = true;
            value = &header.transferEncoding;
        } else if (equalsIgnoringCase(name, "X-Apple-Content-Length")) {
            header.stub = true;
        }
        if (value)
            value->append(line.sliced(colon + 1).trimmed());
    }
    return header;
}

// Moves pos from a "(" past the ")" that matches it. Comments nest: in "(a(b)c)" the depth goes 1,
// 2, 1, 0. A backslash hides the next character from the count.
void skipComment(QByteArrayView value, qsizetype &pos)
{
    int depth = 0;
    for (; pos < value.size(); ++pos) {
        const char c = value[pos];
        if (c == '\\')
            ++pos;
        else if (c == '(')
            ++depth;
        else if (c == ')' && --depth == 0) {
            ++pos;
            return;
        }
    }
}

void skipSpaceAndComments(QByteArrayView value, qsizetype &pos)
{
    while (pos < value.size() && (isBlank(value[pos]) || value[pos] == '(')) {
        if (value[pos] == '(')
            skipComment(value, pos);
        else
            ++pos;
    }
}

// Expects pos at the opening quote and leaves it behind the closing one. A backslash is dropped
// and the character after it kept, even a quote. Without a closing quote the text runs to the end
// of the value.
QByteArray readQuoted(QByteArrayView value, qsizetype &pos)
{
    QByteArray text;
    for (++pos; pos < value.size() && value[pos] != '"'; ++pos) {
        if (value[pos] == '\\' && pos + 1 < value.size())
            ++pos;
        text.append(value[pos]);
    }
    ++pos;
    return text;
}

// "multipart/mixed" from "Multipart/Mixed; boundary=…".
QByteArray mediaType(QByteArrayView contentType)
{
    // A missing Content-Type gives an empty type, which ends up as a leaf.
    qsizetype end = 0;
    while (end < contentType.size() && !isBlank(contentType[end]) && contentType[end] != ';'
        && contentType[end] != '(')
        ++end;
    return contentType.first(end).toByteArray().toLower();
}

class TreeReader
{
public:
    explicit TreeReader(QByteArrayView text)
        : m_text(text)
    { }

    // A message (isMessage) or a body part between start and end.
    void read(qsizetype start, qsizetype end, const QByteArray &section, bool isMessage, int depth);
    QList<MimeLeaf> leaves;

private:
    void readParts(
        qsizetype start, qsizetype end, const QByteArray &delimiter, const QByteArray &section, int depth);
    qsizetype findDelimiter(
        qsizetype from, qsizetype end, const QByteArray &delimiter, bool &closing, qsizetype &lineEnd) const;

    QByteArrayView m_text;
};

// The section is the entity's own number. A multipart hands it on unchanged as the prefix for its
// parts; depth grows by one with each multipart or attached message entered, and at MaxDepth
// either becomes a leaf.
void TreeReader::read(qsizetype start, qsizetype end, const QByteArray &section, bool isMessage, int depth)
{
    const PartHeader header = readHeader(m_text, start, end);
    const QByteArray type = mediaType(header.contentType);
    if (type.startsWith("multipart/") && depth < MaxDepth) {
        const QByteArray boundary = ContentTypeParameter(header.contentType, "boundary");
        if (!boundary.isEmpty())
            return readParts(header.bodyStart, end, "--" + boundary, section, depth + 1);
    }
    // A message that is not multipart has its content numbered 1 below it: "1" for the outermost,
    // "3.1" for one attached in section 3. A body part already has its number.
    const QByteArray leafSection = isMessage ? joinSection(section, 1) : section;
    // A stub has no body to enter, so it stays a leaf.
    if (type == "message/rfc822" && !header.stub && depth < MaxDepth)
        return read(header.bodyStart, end, leafSection, true, depth + 1);
    leaves.append({ leafSection, start, end, header.transferEncoding, header.stub });
}

// Each delimiter line opens a part that runs to the next one. Text before the first and after the
// closing one yields no leaf; if the closing one is missing, the last part runs to end.
void TreeReader::readParts(
    qsizetype start, qsizetype end, const QByteArray &delimiter, const QByteArray &section, int depth)
{
    bool closing = false;
    qsizetype lineEnd = 0;
    qsizetype at = findDelimiter(start, end, delimiter, closing, lineEnd);
    for (int number = 1; at >= 0 && !closing; ++number) {
        const qsizetype partStart = lineEnd < end ? lineEnd + 1 : end;
        // This overwrites closing and lineEnd with those of the next delimiter, so partStart has
        // to be taken before it.
        const qsizetype next = findDelimiter(partStart, end, delimiter, closing, lineEnd);
        // The line end before a boundary belongs to the boundary.
        const qsizetype partEnd = next < 0 ? end : qMax(partStart, next - 1);
        // When two delimiter lines follow each other, next equals partStart and the qMax above
        // makes the part empty instead of ending it before its start.
        read(partStart, partEnd, joinSection(section, number), false, depth);
        at = next;
    }
}

// The next line, at or after from (a line start), that is the delimiter: the
// line's start, whether it closes the multipart, and where the line ends.
qsizetype TreeReader::findDelimiter(
    qsizetype from, qsizetype end, const QByteArray &delimiter, bool &closing, qsizetype &lineEnd) const
{
    for (qsizetype at = m_text.indexOf(delimiter, from); at >= 0 && at + delimiter.size() <= end;
         at = m_text.indexOf(delimiter, at + 1)) {
        // A delimiter counts only at a line start; from is one by contract, so no LF is looked for
        // before it.
        if (at > from && m_text[at - 1] != '\n')
            continue;
        qsizetype pos = at + delimiter.size();
        closing = m_text.sliced(pos, end - pos).startsWith("--");
        if (closing)
            pos += 2;
        while (pos < end && (isBlank(m_text[pos]) || m_text[pos] == '\r'))
            ++pos;
        if (pos < end && m_text[pos] != '\n')
            continue; // a longer boundary that merely begins with this one
        lineEnd = pos;
        return at;
    }
    return -1;
}

} // namespace

QList<MimeLeaf> MimeLeaves(QByteArrayView text)
{
    TreeReader reader(text);
    reader.read(0, text.size(), QByteArray(), true, 0);
    return reader.leaves;
}

// Goes from ";" to ";" and returns the first parameter whose whole name matches. Quoted strings
// and comments are skipped as units, so in 'text/plain; name="a;b"; charset=utf-8' the ";" inside
// the quotes does not start a parameter.
QByteArray ContentTypeParameter(QByteArrayView contentType, QByteArrayView name)
{
    qsizetype pos = 0;
    for (;;) {
        // On to the next ";" that is not inside a quoted string or a comment.
        while (pos < contentType.size() && contentType[pos] != ';') {
            if (contentType[pos] == '"')
                readQuoted(contentType, pos);
            else if (contentType[pos] == '(')
                skipComment(contentType, pos);
            else
                ++pos;
        }
        if (pos >= contentType.size())
            return QByteArray();
        ++pos;
        skipSpaceAndComments(contentType, pos);
        const qsizetype nameStart = pos;
        while (pos < contentType.size() && contentType[pos] != '=' && contentType[pos] != ';'
            && !isBlank(contentType[pos]))
            ++pos;
        const QByteArrayView parameter = contentType.sliced(nameStart, pos - nameStart);
        skipSpaceAndComments(contentType, pos);
        // A name without "=" is passed over; pos stays put, so a ";" found here starts the next
        // parameter.
        if (pos >= contentType.size() || contentType[pos] != '=')
            continue;
        ++pos;
        skipSpaceAndComments(contentType, pos);
        QByteArray value;
        if (pos < contentType.size() && contentType[pos] == '"') {
            value = readQuoted(contentType, pos);
        } else {
            const qsizetype valueStart = pos;
            while (pos < contentType.size() && contentType[pos] != ';' && !isBlank(contentType[pos])
                && contentType[pos] != '(')
                ++pos;
            value = contentType.sliced(valueStart, pos - valueStart).toByteArray();
        }
        if (equalsIgnoringCase(parameter, name))
            return value;
    }
}
