#include "output/maildir/MaildirWriter.h"

#include "CheckedFile.h"
#include "FileIO.h"
#include "mime/MessageHeader.h"

#include <QSysInfo>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Writes the new file in full, with the message's time, and closes it; a file
// not written in full is removed again.
bool writeMessageFile(const QByteArray &path, const MessagePieces &text, qint64 modified, FileError *error)
{
    const int fd = FileIO::createFresh(path, O_WRONLY, FileIO::OutputFileMode, error);
    if (fd < 0)
        return false;
    const struct timespec times[2] = { { 0, UTIME_OMIT }, { time_t(modified), 0 } };
    const std::vector<QByteArrayView> &pieces = text.pieces();
    bool written = FileIO::writePieces(fd, pieces.data(), int(pieces.size())) && ::futimens(fd, times) == 0;
    if (!written)
        FileError::failErrno(error, path);
    if (!FileIO::closeChecked(fd) && written)
        written = FileError::failErrno(error, path);
    if (!written)
        ::unlink(path.constData());
    return written;
}

// Moves the message from tmp/ to cur/; never over a file of that name.
bool moveInto(const QByteArray &from, const QByteArray &to, FileError *error)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno == EINVAL && ::link(from.constData(), to.constData()) == 0) {
        ::unlink(from.constData()); // a file system without RENAME_NOREPLACE
        return true;
    }
    FileError::failErrno(error, to);
    ::unlink(from.constData());
    return false;
}

// The host name as a maildir name holds it: "/" and ":" written as \057 and \072.
QByteArray maildirHostName(const QByteArray &host)
{
    QByteArray name;
    for (char c : host) {
        if (c == '/')
            name += "\\057";
        else if (c == ':')
            name += "\\072";
        else
            name += c;
    }
    return name;
}

} // namespace

MaildirWriter::MaildirWriter()
    : FolderWriter(OutputFormat::Maildir)
{
    // Names unique to this run: its start in microseconds and the process,
    // then the message's place in the walk. Two runs never share them, and
    // they do not depend on the order a folder is listed in.
    const auto sinceEpoch = std::chrono::system_clock::now().time_since_epoch();
    const qint64 started = std::chrono::duration_cast<std::chrono::microseconds>(sinceEpoch).count();
    m_uniquePart = ".M" + QByteArray::number(started) + 'P' + QByteArray::number(::getpid()) + 'Q';
    QByteArray host = QSysInfo::machineHostName().toUtf8();
    m_host = maildirHostName(host.isEmpty() ? QByteArrayLiteral("localhost") : host);
}

void MaildirWriter::describe(
    const MessagePieces &text, const QByteArray &sourcePath, MessageFacts &facts) const
{
    facts.time = MessageTime(MessageHeader(text), facts.properties, sourcePath);
}

bool MaildirWriter::gather(const MessagePieces &text, const QByteArray &sourcePath, const MessageFacts &facts)
{
    const QByteArray mailbox = mailboxPath(sourcePath);
    if (addMailbox(mailbox)) {
        for (const char *part : { "/cur", "/new", "/tmp" }) {
            if (!makeFolder(mailbox + part))
                return false;
        }
    }
    const qint64 time = facts.time;
    // The file keeps a date before 1970 as its time; the name, which only
    // has to be unique, starts at 0 then rather than with a "-".
    const QByteArray name = QByteArray::number(qMax<qint64>(time, 0)) + m_uniquePart
        + QByteArray::number(++m_sequence) + '.' + m_host;
    const QByteArray temporary = mailbox + "/tmp/" + name;
    const QByteArray final = mailbox + "/cur/" + name + MaildirInfo(facts.properties.decodedFlags());
    FileError error;
    const bool ok = writeMessageFile(temporary, text, time, &error);
    if (!ok || !moveInto(temporary, final, &error))
        return failed(error);
    m_place = { final.mid(stagingPath().size() + 1), -1 };
    ++m_written;
    return true;
}

int MaildirWriter::takeWritten()
{
    return std::exchange(m_written, 0);
}

QByteArray MaildirInfo(const MessageFlags &flags)
{
    QByteArray info = ":2,";
    if (flags.draft)
        info += 'D';
    if (flags.flagged)
        info += 'F';
    if (flags.forwarded)
        info += 'P';
    if (flags.answered)
        info += 'R';
    if (flags.read)
        info += 'S';
    if (flags.deleted)
        info += 'T';
    return info;
}
