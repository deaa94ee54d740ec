/*
 * Turns mailbox names, strings, flags, dates and message bytes into the forms IMAP puts on the
 * wire, and reads mailbox names back. The functions keep no state from call to call, so they can
 * be used in any order. encodeMailboxName() and decodeMailboxName() mirror each other: printable
 * ASCII stands for itself, and the rest travels as base64 of UTF-16 between "&" and "-". Input
 * that does not fit gets an answer of its own, such as std::nullopt from quotedString() or a
 * second reading as UTF-8 from decodeMailboxName().
 */
#include "ImapSyntax.h"

#include <QTimeZone>

namespace ImapSyntax {

namespace {

bool isPrintableAscii(char16_t c)
{
    return c >= 0x20 && c <= 0x7e;
}

void flushShifted(QByteArray *out, QString *run)
{
    // An empty run must write nothing: "&" and "-" with no base64 between them mean a literal "&".
    if (run->isEmpty())
        return;
    QByteArray utf16;
    // Modified UTF-7 wants each UTF-16 unit high byte first, whatever the byte order of the
    // machine. U+00C4 gives the bytes 00 C4, the base64 "AMQ", and so "&AMQ-".
    for (QChar c : std::as_const(*run)) {
        utf16.append(static_cast<char>(c.unicode() >> 8));
        utf16.append(static_cast<char>(c.unicode() & 0xff));
    }
    QByteArray base64 = utf16.toBase64(QByteArray::OmitTrailingEquals);
    base64.replace('/', ',');
    out->append('&').append(base64).append('-');
    run->clear();
}

} // namespace

QByteArray encodeMailboxName(const QString &name, bool utf8)
{
    if (utf8)
        return name.toUtf8();
    QByteArray out;
    QString run;
    for (QChar c : name) {
        // Units outside printable ASCII, control characters included, gather in run, so that
        // neighbours share one section and the two halves of a surrogate pair stay together.
        if (isPrintableAscii(c.unicode())) {
            flushShifted(&out, &run);
            out.append(c == u'&' ? QByteArray("&-") : QByteArray(1, static_cast<char>(c.unicode())));
        } else {
            run.append(c);
        }
    }
    // A name that ends in such characters still has its last section waiting here.
    flushShifted(&out, &run);
    return out;
}

QString decodeMailboxName(const QByteArray &name, bool utf8)
{
    if (utf8)
        return QString::fromUtf8(name);
    QString out;
    for (qsizetype i = 0; i < name.size(); ++i) {
        const char c = name.at(i);
        // Modified UTF-7 is pure ASCII, so one 8-bit byte means the whole name is something else;
        // what was decoded so far is dropped and the name read again from its start.
        if (static_cast<unsigned char>(c) >= 0x80)
            return QString::fromUtf8(name);
        if (c != '&') {
            out.append(QLatin1Char(c));
            continue;
        }
        const qsizetype end = name.indexOf('-', i + 1);
        if (end < 0)
            return QString::fromUtf8(name);
        if (end == i + 1) {
            out.append(u'&');
        } else {
            QByteArray base64 = name.mid(i + 1, end - i - 1);
            base64.replace(',', '/');
            const auto result
                = QByteArray::fromBase64Encoding(base64, QByteArray::AbortOnBase64DecodingErrors);
            const QByteArray &utf16 = result.decoded;
            // UTF-16 needs whole pairs of bytes, so an odd count is as wrong as broken base64.
            if (!result || utf16.isEmpty() || utf16.size() % 2 != 0)
                return QString::fromUtf8(name);
            // The casts to unsigned char keep a byte of 0x80 or more from being sign-extended and
            // spilling into the other half of the unit.
            for (qsizetype k = 0; k < utf16.size(); k += 2)
                out.append(QChar(static_cast<char16_t>((static_cast<unsigned char>(utf16.at(k)) << 8)
                    | static_cast<unsigned char>(utf16.at(k + 1)))));
        }
        i = end;
    }
    return out;
}

QString joinMailboxPath(const QStringList &names, QChar separator)
{
    QStringList checked;
    for (QString name : names) {
        name.replace(u'/', u'_');
        if (!separator.isNull())
            name.replace(separator, u'_');
        // Tested after the replacements, on the name as it will be sent. With "/" as separator
        // ".." becomes "_..", while with "." it has already become "__".
        if (name.isEmpty() || name == u"." || name == u"..")
            name.prepend(u'_');
        checked.append(name);
    }
    return checked.join(separator.isNull() ? QChar(u'/') : separator);
}

std::optional<QByteArray> quotedString(const QByteArray &bytes, bool utf8)
{
    // The limit counts the bytes before escaping, so the quoted result may be longer.
    if (bytes.size() > 1000)
        return std::nullopt;
    QByteArray out = "\"";
    for (char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (u == 0 || c == '\r' || c == '\n' || (u >= 0x80 && !utf8))
            return std::nullopt;
        if (c == '"' || c == '\\')
            out.append('\\');
        out.append(c);
    }
    return out.append('"');
}

bool isValidFlag(const QByteArray &flag)
{
    static const QByteArrayList systemFlags = { "\\Seen", "\\Answered", "\\Flagged", "\\Deleted", "\\Draft" };
    // A leading backslash is kept for the five system flags, compared with their case; any other
    // such name, "\Recent" among them, is turned down.
    if (flag.startsWith('\\'))
        return systemFlags.contains(flag);
    if (flag.isEmpty())
        return false;
    for (char c : flag) {
        const auto u = static_cast<unsigned char>(c);
        if (u <= 0x20 || u >= 0x7f || QByteArrayView("(){%*\"\\]").contains(c))
            return false;
    }
    return true;
}

// The date must be valid, because its month picks the entry in the table. The English names are
// spelled out since the format does not follow the user's locale.
QByteArray internalDate(const QDateTime &date)
{
    static const char *const months[]
        = { "Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec" };
    const int offset = date.offsetFromUtc();
    const QDateTime local = date.toOffsetFromUtc(offset);
    // The sign is written apart from the digits, so an offset of -1800 seconds gives 30 minutes
    // and "-0030"; dividing the signed value would lose the sign of the zero hours.
    const int minutes = (offset < 0 ? -offset : offset) / 60;
    const QDate day = local.date();
    const QTime time = local.time();
    return QStringLiteral("\"%1-%2-%3 %4:%5:%6 %7%8%9\"")
        .arg(day.day(), 2, 10, QLatin1Char('0'))
        .arg(QLatin1String(months[day.month() - 1]))
        .arg(day.year(), 4, 10, QLatin1Char('0'))
        .arg(time.hour(), 2, 10, QLatin1Char('0'))
        .arg(time.minute(), 2, 10, QLatin1Char('0'))
        .arg(time.second(), 2, 10, QLatin1Char('0'))
        .arg(offset < 0 ? QLatin1Char('-') : QLatin1Char('+'))
        .arg(minutes / 60, 2, 10, QLatin1Char('0'))
        .arg(minutes % 60, 2, 10, QLatin1Char('0'))
        .toLatin1();
}

QByteArray withCrLf(const QByteArray &bytes)
{
    const char *data = bytes.constData();
    const qsizetype size = bytes.size();
    // Most messages already end their lines in CR LF, or in LF alone: copy
    // the runs between line ends whole.
    QByteArray out;
    out.reserve(size + size / 32 + 2);
    qsizetype start = 0;
    for (qsizetype i = 0; i < size; ++i) {
        const char c = data[i];
        if (c != '\r' && c != '\n')
            continue;
        out.append(data + start, i - start).append("\r\n", 2);
        // A CR LF pair counts as one line end; without this step its LF would add an empty line.
        // "a\n\r\nb\r" becomes "a\r\n\r\nb\r\n".
        if (c == '\r' && i + 1 < size && data[i + 1] == '\n')
            ++i;
        start = i + 1;
    }
    // A last line without a line end is copied as it is and gets none.
    return out.append(data + start, size - start);
}

QString nameFromBytes(const QByteArray &bytes, bool *changed)
{
    QString name;
    for (qsizetype at = 0; at < bytes.size();) {
        const auto lead = uchar(bytes[at]);
        // The lead byte tells how long the sequence should be; 0 marks a continuation byte with no
        // lead before it.
        const qsizetype length = lead < 0x80 ? 1 : lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : lead >= 0xc0 ? 2 : 0;
        const QByteArray piece = length > 0 ? bytes.mid(at, length) : QByteArray();
        const QString decoded = QString::fromUtf8(piece);
        // Decoding alone does not fail on bad bytes but puts in a replacement character, so the
        // piece counts as valid only when encoding it again gives the same bytes.
        if (length > 0 && piece.size() == length && decoded.toUtf8() == piece) {
            name += decoded;
            at += length;
            continue;
        }
        name += QStringLiteral("%%1").arg(lead, 2, 16, QLatin1Char('0')).toUpper();
        if (changed)
            *changed = true;
        // Only the lead byte is escaped; the bytes after it are tried afresh, as a valid character
        // may begin there.
        ++at;
    }
    return name;
}

} // namespace ImapSyntax
