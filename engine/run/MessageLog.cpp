/*
 * Turns what became of each message into one JSON line, keeps those lines in a file of the run,
 * and reads them back for a viewer or a saved report. A log has to be opened first, or entries are
 * only counted. The append helpers build a line in one shared buffer, and saving goes through the
 * same replay as viewing. Control characters are escaped, so neither the NUL that ends a stored
 * line nor the newline that ends a reported one can occur inside it.
 */
#include "run/MessageLog.h"

#include "FileIO.h"
#include "applemail/Discovery.h"

#include <QUtf8StringView>
#include <cerrno>
#include <numeric>
#include <unistd.h>

const char *StatusName(MessageStatus status)
{
    switch (status) {
    case MessageStatus::Written:
        return "written";
    case MessageStatus::Incomplete:
        return "incomplete";
    case MessageStatus::Duplicate:
        return "duplicate";
    case MessageStatus::Unreadable:
        return "unreadable";
    case MessageStatus::PassedOver:
        return "passed over";
    case MessageStatus::NotChosen:
        break;
    }
    return "not chosen";
}

QString JsonText(const QByteArray &bytes)
{
    return QUtf8StringView(bytes).isValidUtf8() ? QString::fromUtf8(bytes) : FileIO::displayPath(bytes);
}

namespace {

// A JSON string of UTF-8 text, escaped as QJsonDocument writes it, so that a
// line reads the same as one of the summary.
void appendString(QByteArray &line, QByteArrayView utf8)
{
    static constexpr char Hex[] = "0123456789abcdef";
    line.append('"');
    // Start of the bytes not yet copied. For a"b the quote at 1 copies a and sets this to 2, and
    // the append after the loop copies b.
    qsizetype plain = 0;
    for (qsizetype i = 0; i < utf8.size(); ++i) {
        // Unsigned, so that the bytes of multi-byte UTF-8 characters, 0x80 and up, pass as plain
        // text instead of comparing below 0x20.
        const auto c = uchar(utf8[i]);
        if (c >= 0x20 && c != '"' && c != '\\')
            continue;
        line.append(utf8.sliced(plain, i - plain));
        plain = i + 1;
        switch (c) {
        case '"':
            line.append("\\\"");
            break;
        case '\\':
            line.append("\\\\");
            break;
        case '\b':
            line.append("\\b");
            break;
        case '\f':
            line.append("\\f");
            break;
        case '\n':
            line.append("\\n");
            break;
        case '\r':
            line.append("\\r");
            break;
        case '\t':
            line.append("\\t");
            break;
        default:
            line.append("\\u00").append(Hex[c >> 4]).append(Hex[c & 0xf]);
        }
    }
    line.append(utf8.sliced(plain)).append('"');
}

void appendKey(QByteArray &line, const char *key)
{
    // More than the opening brace means a member stands before this one. Keys are not escaped, so
    // they must be plain literals.
    if (line.size() > 1)
        line.append(',');
    line.append('"').append(key).append("\":");
}

void appendBytes(QByteArray &line, const char *key, const QByteArray &bytes)
{
    appendKey(line, key);
    if (QUtf8StringView(bytes).isValidUtf8())
        appendString(line, bytes);
    else
        appendString(line, FileIO::displayPath(bytes).toUtf8());
}

void appendText(QByteArray &line, const char *key, const QString &text)
{
    appendKey(line, key);
    appendString(line, text.toUtf8());
}

void appendNumber(QByteArray &line, const char *key, qint64 number)
{
    appendKey(line, key);
    line.append(QByteArray::number(number));
}

} // namespace

// Built by hand, in the keys' sorted order as a JSON object prints them: a
// run writes one line per message, and the generic JSON objects cost as
// much as the rest of the conversion of a short message.
QByteArray EntryJson(const MessageEntry &entry)
{
    QByteArray line;
    line.reserve(128 + entry.source.size() + entry.mailbox.size() + entry.file.size());
    line.append('{');
    if (entry.alreadyThere) {
        appendKey(line, "alreadyThere");
        line.append("true");
    }
    if (!entry.duplicateOf.isEmpty())
        appendBytes(line, "duplicateOf", entry.duplicateOf);
    if (!entry.emptyParts.isEmpty())
        appendText(line, "emptyParts", entry.emptyParts);
    if (!entry.file.isEmpty())
        appendBytes(line, "file", entry.file);
    appendBytes(line, "mailbox", entry.mailbox);
    if (!entry.messageId.isEmpty())
        appendBytes(line, "messageId", entry.messageId);
    // Zero is a real offset, that of a record at the very start; a negative one leaves the key
    // out.
    if (entry.offset >= 0)
        appendNumber(line, "offset", entry.offset);
    if (!entry.reason.isEmpty())
        appendText(line, "reason", entry.reason);
    if (entry.size >= 0)
        appendNumber(line, "size", entry.size);
    appendBytes(line, "source", entry.source);
    appendKey(line, "status");
    appendString(line, StatusName(entry.status));
    if (entry.uid >= 0)
        appendNumber(line, "uid", entry.uid);
    return line.append('}');
}

bool MessageLog::open()
{
    return m_lines.create(ListFileFolder() + "/MailferryReport");
}

void MessageLog::add(const MessageEntry &entry)
{
    // The status is the array index, so MessageStatusCount must grow with the enum.
    ++m_counts[size_t(entry.status)];
    if (m_lines.fd() >= 0)
        m_lines.append(EntryJson(entry));
}

quint64 MessageLog::total() const
{
    // The type of the start value is the type of the sum; a plain 0 would add up in int.
    return std::accumulate(m_counts.begin(), m_counts.end(), quint64(0));
}

bool MessageLog::forEach(const std::function<void(const QByteArray &line)> &line) const
{
    if (m_lines.fd() < 0 || !m_lines.finish())
        return false;
    PathListReader reader(m_lines, 0, m_lines.size());
    QByteArray text;
    // One buffer serves every line, so a callback that keeps a line must copy it. On a read error
    // the lines before it have already been handed over.
    while (reader.next(text))
        line(text);
    return !reader.error().isSet();
}

bool MessageLog::saveTo(const QByteArray &path, const QByteArray &summary, FileError *error) const
{
    // Written beside its place and renamed there, so that a report is
    // never left half written over an earlier one.
    QByteArray hidden;
    const int fd = FileIO::createUniqueFile(path, &hidden, nullptr);
    if (fd < 0)
        return FileError::failErrno(error, path);
    QByteArray chunk;
    bool written = true;
    const auto writeOut = [&chunk, &written, fd] {
        const QByteArrayView piece = chunk;
        // After one failed write the rest are skipped, yet the chunk is still emptied, so the
        // remaining lines do not pile up in memory.
        written = written && FileIO::writePieces(fd, &piece, 1);
        chunk.clear();
    };
    const bool read = forEach([&](const QByteArray &line) {
        chunk.append(line).append('\n');
        if (chunk.size() >= 1024 * 1024)
            writeOut();
    });
    chunk.append(summary).append('\n');
    writeOut();
    const int reason = written ? 0 : errno;
    // close() stands first so that the descriptor is closed even after a failed write; its own
    // failure counts as one too.
    written = ::close(fd) == 0 && written;
    // rename() is reached only when reading, writing and closing all went well, so an earlier
    // report at path outlives a failure.
    if (!read || !written || ::rename(hidden.constData(), path.constData()) != 0) {
        const int failure = reason ? reason : errno;
        ::unlink(hidden.constData());
        if (!read)
            return FileError::fail(error,
                QStringLiteral("%1: the report's lines could not be read back")
                    .arg(FileIO::displayPath(path)));
        return FileError::fail(error, path, failure);
    }
    return true;
}
