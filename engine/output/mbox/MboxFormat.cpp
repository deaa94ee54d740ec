/*
 * Builds the two pieces of text that mbox output adds to a message: the separator line in front of
 * it and the state lines for its header. Both results depend on the arguments alone and end with a
 * line feed, so they can be joined to a message as they are.
 */
#include "output/mbox/MboxFormat.h"

#include "mime/Calendar.h"

#include <cstring>

QByteArray MboxFromLine(const QByteArray &sender, qint64 secondsSince1970)
{
    // The names stand three letters apart with no gaps: month 3 starts at 3 * 2 = 6, "Mar".
    static const char days[] = "MonTueWedThuFriSatSun";
    static const char months[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
    secondsSince1970 = qBound(Calendar::FirstSecond, secondsSince1970, Calendar::LastSecond);
    const qint64 day = Calendar::dayOfSecond(secondsSince1970);
    // The day has to be rounded down for this to stay within 0 to 86399: second -1 lies in day -1
    // and gives 86399, which is 23:59:59.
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
    // asctime pads the day with a space: 1 is written as "01" first and then turned into " 1".
    digits(9, date.day, 2);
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
