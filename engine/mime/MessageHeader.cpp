#include "mime/MessageHeader.h"

#include "mime/Calendar.h"

#include <array>
#include <cstring>
#include <sys/stat.h>

namespace {

// A header longer than this is not looked at further.
constexpr qsizetype MaxHeader = 1024 * 1024;
using Calendar::FirstSecond;
using Calendar::LastSecond;

// The first "\n\n" in text, or -1.
qsizetype blankLine(QByteArrayView text)
{
    const char *begin = text.data();
    const char *end = begin + text.size();
    for (const char *p = begin; (p = static_cast<const char *>(std::memchr(p, '\n', size_t(end - p)))); ++p) {
        if (p + 1 >= end)
            break;
        if (p[1] == '\n')
            return p - begin;
    }
    return -1;
}

// Splits text at every separator into parts, as many as fit; returns how
// many parts there are in all (an empty text is one empty part).
template <size_t N>
qsizetype splitInto(QByteArrayView text, char separator, std::array<QByteArrayView, N> &parts)
{
    qsizetype count = 0;
    for (;;) {
        const qsizetype at = text.indexOf(separator);
        if (count < qsizetype(N))
            parts[size_t(count)] = at < 0 ? text : text.first(at);
        ++count;
        if (at < 0)
            return count;
        text = text.sliced(at + 1);
    }
}

bool isBlank(char c)
{
    return c == ' ' || c == '\t';
}

// White space as the C locale has it.
bool isSpace(char c)
{
    return c == ' ' || (c >= '\t' && c <= '\r');
}

// The text with comments in parentheses left out.
QByteArray withoutComments(QByteArrayView text)
{
    if (!text.contains('('))
        return text.toByteArray();
    QByteArray kept;
    int depth = 0;
    for (char c : text) {
        if (c == '(')
            ++depth;
        else if (c == ')' && depth > 0)
            --depth;
        else if (depth == 0)
            kept.append(c);
    }
    return kept;
}

// The address of an address field: the text in <> when there is some, else
// the field without its comments. Empty when it holds no usable address.
QByteArray addressOf(QByteArrayView field)
{
    QByteArray address = withoutComments(field).trimmed();
    const qsizetype open = address.indexOf('<');
    const qsizetype close = address.indexOf('>', open + 1);
    if (open >= 0 && close > open)
        address = address.mid(open + 1, close - open - 1).trimmed();
    for (char c : std::as_const(address)) {
        // One word on the "From " line, or the line cannot be read back.
        if (uchar(c) <= ' ' || c == 0x7f || c == '<' || c == '>' || c == ',')
            return QByteArray();
    }
    return address;
}

char asciiLower(char c)
{
    return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c;
}

// Whether text is name in any case; name is lower-case ASCII.
bool isNamed(QByteArrayView text, QByteArrayView name)
{
    if (text.size() != name.size())
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (asciiLower(text[i]) != name[i])
            return false;
    }
    return true;
}

int monthNumber(QByteArrayView name)
{
    static const char names[] = "janfebmaraprmayjunjulaugsepoctnovdec";
    if (name.size() < 3)
        return 0;
    for (int month = 0; month < 12; ++month) {
        if (isNamed(name.first(3), QByteArrayView(names + 3 * month, 3)))
            return month + 1;
    }
    return 0;
}

std::optional<int> number(QByteArrayView text, int maxDigits)
{
    if (text.isEmpty() || text.size() > maxDigits)
        return std::nullopt;
    int value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + (c - '0');
    }
    return value;
}

// "+0200", "-0430", or one of the zone names of RFC 822: minutes east of UTC.
std::optional<int> zoneOffset(QByteArrayView zone)
{
    if ((zone.startsWith('+') || zone.startsWith('-')) && zone.size() == 5) {
        const std::optional<int> hhmm = number(zone.sliced(1), 4);
        if (!hhmm || *hhmm % 100 >= 60)
            return std::nullopt;
        const int minutes = *hhmm / 100 * 60 + *hhmm % 100;
        return zone.startsWith('-') ? -minutes : minutes;
    }
    static constexpr struct
    {
        QByteArrayView name;
        int offset;
    } names[] = { { "ut", 0 }, { "utc", 0 }, { "gmt", 0 }, { "z", 0 }, { "est", -300 }, { "edt", -240 },
        { "cst", -360 }, { "cdt", -300 }, { "mst", -420 }, { "mdt", -360 }, { "pst", -480 },
        { "pdt", -420 } };
    for (const auto &[name, offset] : names) {
        if (isNamed(zone, name))
            return offset;
    }
    return std::nullopt;
}

} // namespace

MessageHeader::MessageHeader(const MessagePieces &text)
{
    findHeader(text);
    indexFields();
}

// Where the header is: most often all in the message's first piece, where
// it is looked at as it is; else a copy of it is made from the pieces.
void MessageHeader::findHeader(const MessagePieces &text)
{
    if (!text.pieces().empty()) {
        const QByteArrayView first = text.pieces().front();
        const QByteArrayView looked = first.first(qMin(first.size(), MaxHeader));
        const qsizetype blank = looked.startsWith('\n') ? -1 : blankLine(looked);
        if (looked.startsWith('\n') || blank >= 0) {
            m_header = looked.first(blank + 1);
            m_end = m_header.size();
            return;
        }
    }
    copyHeader(text);
    m_header = m_copy;
}

// The header gathered from the pieces of the text.
void MessageHeader::copyHeader(const MessagePieces &text)
{
    for (QByteArrayView piece : text.pieces()) {
        piece = piece.first(qMin(piece.size(), MaxHeader - m_copy.size()));
        if (piece.isEmpty())
            return;
        if (piece.front() == '\n' && (m_copy.isEmpty() || m_copy.back() == '\n')) {
            m_end = m_copy.size(); // 0: no header at all
            return;
        }
        const qsizetype blank = blankLine(piece);
        if (blank >= 0) {
            m_copy.append(piece.first(blank + 1));
            m_end = m_copy.size();
            return;
        }
        m_copy.append(piece);
        if (m_copy.size() >= MaxHeader)
            return;
    }
    // A message of header lines only.
    if (m_copy.endsWith('\n'))
        m_end = m_copy.size();
}

// Where each line with a colon has it, so that looking up a field does not
// read the header again. A folded line (one that starts with a blank) is not
// a field of its own.
void MessageHeader::indexFields()
{
    const char *begin = m_header.data();
    const char *end = begin + m_header.size();
    for (const char *line = begin; line < end;) {
        const char *newline = static_cast<const char *>(std::memchr(line, '\n', size_t(end - line)));
        const char *lineEnd = newline ? newline : end;
        if (!isBlank(*line)) {
            if (const void *colon = std::memchr(line, ':', size_t(lineEnd - line)))
                m_fields.push_back(
                    { line - begin, static_cast<const char *>(colon) - line, lineEnd - begin });
        }
        line = lineEnd + 1;
    }
}

const MessageHeader::Field *MessageHeader::field(QByteArrayView name) const
{
    for (const Field &field : m_fields) {
        if (field.nameSize == name.size()
            && m_header.sliced(field.start, field.nameSize).compare(name, Qt::CaseInsensitive) == 0)
            return &field;
    }
    return nullptr;
}

std::vector<std::pair<qsizetype, qsizetype>> MessageHeader::lines(QByteArrayView name) const
{
    std::vector<std::pair<qsizetype, qsizetype>> found;
    const QByteArrayView header = m_header;
    for (const Field &field : m_fields) {
        if (field.nameSize != name.size()
            || header.sliced(field.start, field.nameSize).compare(name, Qt::CaseInsensitive) != 0)
            continue;
        qsizetype end = field.end;
        while (end + 1 < header.size() && isBlank(header[end + 1])) {
            const qsizetype next = header.indexOf('\n', end + 1);
            end = next < 0 ? header.size() : next;
        }
        found.emplace_back(field.start, qMin(end + 1, header.size()));
    }
    return found;
}

QByteArray MessageHeader::value(QByteArrayView name) const
{
    const Field *found = field(name);
    if (!found)
        return QByteArray();
    const QByteArrayView header = m_header;
    qsizetype end = found->end;
    QByteArray value
        = header.sliced(found->start + found->nameSize + 1, end - found->start - found->nameSize - 1)
              .toByteArray();
    // Folded lines belong to the field.
    while (end + 1 < header.size() && isBlank(header[end + 1])) {
        const qsizetype next = header.indexOf('\n', end + 1);
        const qsizetype stop = next < 0 ? header.size() : next;
        value += header.sliced(end + 1, stop - end - 1);
        end = stop;
    }
    value = value.trimmed();
    return value.isNull() ? QByteArray("") : value;
}

QByteArray EnvelopeSender(const MessageHeader &header)
{
    for (QByteArrayView field : { QByteArrayView("Return-Path"), QByteArrayView("From") }) {
        QByteArray address = addressOf(header.value(field));
        if (!address.isEmpty())
            return address;
    }
    return QByteArrayLiteral("MAILER-DAEMON");
}

std::optional<qint64> ParseMailDate(QByteArrayView date)
{
    QByteArray withoutThem;
    QByteArrayView text = date;
    if (date.contains('(')) {
        withoutThem = withoutComments(date);
        text = withoutThem;
    }
    const qsizetype comma = text.indexOf(',');
    if (comma >= 0)
        text = text.sliced(comma + 1); // the day of the week adds nothing
    // The first five words, and how many there are.
    std::array<QByteArrayView, 5> words;
    qsizetype wordCount = 0;
    for (qsizetype at = 0;; ++wordCount) {
        while (at < text.size() && isSpace(text[at]))
            ++at;
        if (at == text.size())
            break;
        const qsizetype start = at;
        while (at < text.size() && !isSpace(text[at]))
            ++at;
        if (wordCount < qsizetype(words.size()))
            words[size_t(wordCount)] = text.sliced(start, at - start);
    }
    if (wordCount < 4)
        return std::nullopt;
    const std::optional<int> day = number(words[0], 2);
    const int month = monthNumber(words[1]);
    std::optional<int> year = number(words[2], 4);
    std::array<QByteArrayView, 3> clock;
    const qsizetype clockParts = splitInto(words[3], ':', clock);
    if (!day || month == 0 || !year || words[2].size() < 2 || clockParts < 2 || clockParts > 3)
        return std::nullopt;
    if (words[2].size() == 2)
        *year += *year < 50 ? 2000 : 1900;
    else if (words[2].size() == 3)
        *year += 1900;
    const std::optional<int> hour = number(clock[0], 2);
    const std::optional<int> minute = number(clock[1], 2);
    const std::optional<int> second = clockParts == 3 ? number(clock[2], 2) : 0;
    // No zone at all: taken as UTC. A zone that cannot be read: as RFC 5322
    // says of unknown zones, also UTC.
    const int offset = wordCount > 4 ? zoneOffset(words[4]).value_or(0) : 0;
    if (!hour || !minute || !second || !Calendar::isValid(*year, month, *day) || *hour > 23 || *minute > 59
        || *second > 60)
        return std::nullopt;
    // A leap second is taken as the second before it.
    const qint64 seconds = Calendar::daysSince1970({ *year, month, *day }) * 86400 + *hour * 3600
        + *minute * 60 + qMin(*second, 59) - qint64(offset) * 60;
    if (seconds < FirstSecond || seconds > LastSecond)
        return std::nullopt;
    return seconds;
}

qint64 MessageTime(const MessageHeader &header, const StoredProperties &properties, const QByteArray &path)
{
    const QByteArray date = header.value("Date");
    if (!date.isNull()) {
        if (const std::optional<qint64> seconds = ParseMailDate(date))
            return *seconds;
    }
    if (properties.dateReceived && *properties.dateReceived >= FirstSecond
        && *properties.dateReceived <= LastSecond)
        return *properties.dateReceived;
    struct stat st;
    if (::stat(path.constData(), &st) == 0 && st.st_mtime >= FirstSecond && st.st_mtime <= LastSecond)
        return st.st_mtime;
    return 0;
}
