#include "run/MessageLog.h"

#include "FileIO.h"
#include "applemail/Discovery.h"

#include <QJsonDocument>
#include <QJsonObject>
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

QByteArray EntryJson(const MessageEntry &entry)
{
    QJsonObject line { { QStringLiteral("source"), JsonText(entry.source) },
        { QStringLiteral("mailbox"), JsonText(entry.mailbox) },
        { QStringLiteral("status"), QString::fromLatin1(StatusName(entry.status)) } };
    if (!entry.file.isEmpty())
        line.insert(QStringLiteral("file"), JsonText(entry.file));
    if (entry.offset >= 0)
        line.insert(QStringLiteral("offset"), entry.offset);
    if (!entry.reason.isEmpty())
        line.insert(QStringLiteral("reason"), entry.reason);
    if (!entry.emptyParts.isEmpty())
        line.insert(QStringLiteral("emptyParts"), entry.emptyParts);
    if (!entry.duplicateOf.isEmpty())
        line.insert(QStringLiteral("duplicateOf"), JsonText(entry.duplicateOf));
    if (!entry.messageId.isEmpty())
        line.insert(QStringLiteral("messageId"), JsonText(entry.messageId));
    if (entry.size >= 0)
        line.insert(QStringLiteral("size"), entry.size);
    if (entry.uid >= 0)
        line.insert(QStringLiteral("uid"), entry.uid);
    return QJsonDocument(line).toJson(QJsonDocument::Compact);
}

bool MessageLog::open()
{
    return m_lines.create(ListFileFolder() + "/MailferryReport");
}

void MessageLog::add(const MessageEntry &entry)
{
    ++m_counts[size_t(entry.status)];
    if (m_lines.fd() >= 0)
        m_lines.append(EntryJson(entry));
}

quint64 MessageLog::total() const
{
    return std::accumulate(m_counts.begin(), m_counts.end(), quint64(0));
}

bool MessageLog::forEach(const std::function<void(const QByteArray &line)> &line) const
{
    if (m_lines.fd() < 0 || !m_lines.finish())
        return false;
    PathListReader reader(m_lines, 0, m_lines.size());
    QByteArray text;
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
    written = ::close(fd) == 0 && written;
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
