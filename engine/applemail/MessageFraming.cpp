/*
 * Finds where the message lies in a stored file's bytes and turns that stretch into text, working
 * on views into the caller's buffer for the most part. FindMessageFraming sets the borders, and
 * both ReadMessageLines and TrailingPropertyList start from its answer. An end of -1 leaves the
 * search for the declaration to them: the first hands it to ApplyLineRules, the second looks for
 * it itself.
 */
#include "applemail/MessageFraming.h"
#include "mime/LineRules.h"

#include <QByteArray>
#include <QList>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The first line holds the message's length in bytes.
bool parseByteCount(QByteArrayView line, qsizetype &count)
{
    line = line.trimmed();
    // Trimming has also taken the CR of a CR LF line. With at most 18 digits the value stays below
    // 10^18, which a 64-bit qsizetype holds, so the loop needs no overflow check.
    if (line.isEmpty() || line.size() > 18)
        return false;
    qsizetype value = 0;
    for (char c : line) {
        if (!isDigit(c))
            return false;
        value = value * 10 + (c - '0');
    }
    count = value;
    return true;
}

bool isWeekday(QByteArrayView word)
{
    // Dates are written both as "Mon, 5 Jan" and "Mon Jan 5"; one comma is dropped so that both
    // match.
    if (word.endsWith(','))
        word.chop(1);
    static constexpr QByteArrayView days[] = { "Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun" };
    for (QByteArrayView day : days) {
        if (word.compare(day, Qt::CaseInsensitive) == 0)
            return true;
    }
    return false;
}

// "10:00", "9:05:59": one or two digits, a colon, two digits.
bool isTimeOfDay(QByteArrayView word)
{
    const qsizetype colon = word.indexOf(':');
    // The size check keeps the loop inside the word: "9:05" has its colon at 1 and needs 4
    // characters. Whatever follows the two digits is not looked at, so "10:00:00" passes on its
    // first five.
    if (colon < 1 || colon > 2 || word.size() < colon + 3)
        return false;
    for (qsizetype i = 0; i < colon + 3; ++i) {
        if (i != colon && !isDigit(word[i]))
            return false;
    }
    return true;
}

} // namespace

bool IsHeaderFieldLine(QByteArrayView line)
{
    qsizetype at = 0;
    // Bytes above 126 end the name whether char is signed or not: as negative values they fail the
    // lower bound, otherwise the upper one. "Subject: x" stops at 7, on the colon; "From someone"
    // stops on the blank and is no field.
    while (at < line.size() && line[at] >= 33 && line[at] <= 126 && line[at] != ':')
        ++at;
    return at > 0 && at < line.size() && line[at] == ':';
}

bool IsMboxEnvelopeLine(QByteArrayView line)
{
    if (!line.startsWith("From ") || line.size() > 1000)
        return false;
    // simplified() merges runs of blanks, so the padded day in "Jan  5" leaves no empty word, and
    // it drops a final CR. "From a@b Mon Jan  5 10:00:00 2004" gives a@b, Mon, Jan, 5, 10:00:00,
    // 2004, and the time is found at index 4.
    const QList<QByteArray> words = line.sliced(5).toByteArray().simplified().split(' ');
    // The address, then a date that starts with its weekday.
    if (words.size() < 4 || words[0].isEmpty() || !isWeekday(words[1]))
        return false;
    for (qsizetype i = 2; i < words.size(); ++i) {
        if (isTimeOfDay(words[i]))
            return true;
    }
    return false;
}

MessageFraming FindMessageFraming(QByteArrayView file)
{
    const qsizetype firstLineEnd = file.indexOf('\n');
    const qsizetype afterFirstLine = firstLineEnd < 0 ? file.size() : firstLineEnd + 1;
    qsizetype count = 0;
    // The count is compared with the bytes left after its own line. For "5\nHello" followed by the
    // list, the message starts at 2 and ends at 7.
    if (firstLineEnd >= 0 && parseByteCount(file.first(firstLineEnd), count) && count > 0
        && count <= file.size() - afterFirstLine) {
        // A count followed directly by the property list: no message at all.
        if (file.sliced(afterFirstLine).startsWith("<?xml "))
            return { afterFirstLine, afterFirstLine };
        return { afterFirstLine, afterFirstLine + count };
    }
    // In a file without a line break this is the whole file; if neither test below holds, the
    // start is then the file's size and the message is empty.
    const QByteArrayView firstLine = file.first(afterFirstLine);
    if (IsHeaderFieldLine(firstLine))
        return { 0, -1 };
    // A property list alone: it starts on the first line.
    if (firstLine.contains(PropertyListDeclaration))
        return { 0, 0 };
    return { afterFirstLine, -1 };
}

MessageRules StoredLineRules(const QByteArray &path, MessageRules rules)
{
    return rules == MessageRules::Mboxrd && path.contains(".partial.emlx") ? MessageRules::AsStored : rules;
}

void ReadMessageLines(const QByteArray &file, MessagePieces &text, MessageRules rules)
{
    const MessageFraming framing = FindMessageFraming(file);
    QByteArrayView message = QByteArrayView(file).sliced(framing.start);
    if (framing.end >= 0)
        message = message.first(framing.end - framing.start);
    // The open formats write an envelope line of their own.
    if (rules != MessageRules::Archive) {
        // The envelope line comes off only after the message is cut to its length: the count runs
        // from before that line, so dropping it earlier would move the end.
        const qsizetype firstLineEnd = message.indexOf('\n');
        if (IsMboxEnvelopeLine(message.first(firstLineEnd < 0 ? message.size() : firstLineEnd)))
            message = message.sliced(firstLineEnd < 0 ? message.size() : firstLineEnd + 1);
    }
    // A counted message is taken whole, without looking for the declaration.
    ApplyLineRules(message, rules, text, framing.end < 0 ? PropertyListDeclaration : QByteArrayView());
}

QByteArray ReadMessageLines(const QByteArray &file, MessageRules rules)
{
    // The pieces point into file, which outlives them here; join() makes the result independent of
    // it.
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
    // Goes back to the start of the declaration's line. When no line break stands before it,
    // lastIndexOf gives -1 and the slice starts at 0.
    return QByteArrayView(file).sliced(file.lastIndexOf('\n', marker) + 1);
}
