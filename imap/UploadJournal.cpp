#include "UploadJournal.h"

#include "CheckedFile.h"
#include "ImapDestination.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QtEndian>

#include <cerrno>
#include <fcntl.h>
#include <openssl/sha.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr qsizetype DigestSize = 32;

// "%", control bytes and DEL as %XX; the separators TAB and LF are among them.
QByteArray escaped(QByteArrayView bytes)
{
    QByteArray result;
    result.reserve(bytes.size());
    for (const char c : bytes) {
        const auto byte = uchar(c);
        if (byte < 0x20 || byte == 0x7f || byte == '%')
            result += '%' + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
        else
            result += c;
    }
    return result;
}

bool isHexDigest(QByteArrayView text)
{
    return text.size() == DigestSize * 2 && std::all_of(text.begin(), text.end(), [](char c) {
        return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f');
    });
}

std::optional<quint64> number(QByteArrayView text)
{
    if (text.isEmpty() || text.size() > 18
        || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return text.toULongLong();
}

// Creates the folder and any missing parent, each private to the user.
bool makeFolders(const QByteArray &folder, FileError *error)
{
    QByteArray path;
    for (const QByteArray &name : folder.split('/')) {
        if (name.isEmpty())
            continue;
        path += '/' + name;
        if (::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
            return FileError::failErrno(error, path);
    }
    struct stat info;
    if (::stat(folder.constData(), &info) != 0)
        return FileError::failErrno(error, folder);
    if (!S_ISDIR(info.st_mode))
        return FileError::fail(error, folder, ENOTDIR);
    // An older folder with looser rights is made private; one of another
    // user's is left alone (and the file in it is refused below if it is
    // not ours).
    if ((info.st_mode & 077) != 0 && info.st_uid == ::geteuid() && ::chmod(folder.constData(), 0700) != 0)
        return FileError::failErrno(error, folder);
    return true;
}

} // namespace

UploadJournal::~UploadJournal()
{
    close();
}

void UploadJournal::close()
{
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

QByteArray UploadJournal::defaultFolder()
{
    const QByteArray state = qgetenv("XDG_STATE_HOME");
    if (state.startsWith('/'))
        return state + "/mailferry";
    return QFile::encodeName(QDir::homePath()) + "/.local/state/mailferry";
}

QByteArray UploadJournal::pathFor(const ImapDestination &destination, const QByteArray &folder)
{
    return folder + '/' + destination.key().toUtf8() + ".journal";
}

// OpenSSL's SHA-256 uses the processor's SHA instructions where it has them:
// about six times as fast as Qt's own here, and every byte uploaded passes
// through it.
QByteArray UploadJournal::digestOf(QByteArrayView bytes)
{
    QByteArray digest(SHA256_DIGEST_LENGTH, Qt::Uninitialized);
    SHA256(reinterpret_cast<const unsigned char *>(bytes.data()), size_t(bytes.size()),
        reinterpret_cast<unsigned char *>(digest.data()));
    return digest;
}

UploadJournal::Key UploadJournal::keyOf(
    const QString &mailbox, const QByteArray &source, const QByteArray &digest)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(mailbox.toUtf8());
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(source);
    hash.addData(QByteArrayView("\0", 1));
    hash.addData(digest);
    const QByteArray sum = hash.result();
    return { qFromBigEndian<quint64>(sum.constData()), qFromBigEndian<quint64>(sum.constData() + 8) };
}

bool UploadJournal::open(const QByteArray &path, FileError *error)
{
    close();
    m_entries.clear();
    m_counts.clear();
    m_skippedLines = 0;
    m_path = path;
    const qsizetype slash = path.lastIndexOf('/');
    if (slash > 0 && !makeFolders(path.left(slash), error))
        return false;
    m_fd = ::open(path.constData(), O_RDWR | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (m_fd < 0)
        return FileError::failErrno(error, path);
    struct stat info;
    if (::fstat(m_fd, &info) != 0)
        return FileError::failErrno(error, path);
    if (!S_ISREG(info.st_mode) || info.st_uid != ::geteuid()) {
        close();
        return FileError::fail(error,
            QStringLiteral("%1: the upload journal is not a file of this user")
                .arg(FileIO::displayPath(path)));
    }
    if ((info.st_mode & 077) != 0 && ::fchmod(m_fd, 0600) != 0)
        return FileError::failErrno(error, path);
    // One upload at a time per destination: two would each miss what the
    // other is sending and store it twice.
    if (::flock(m_fd, LOCK_EX | LOCK_NB) != 0) {
        const int reason = errno;
        close();
        if (reason == EWOULDBLOCK)
            return FileError::fail(error,
                QStringLiteral("Another upload to this destination is running (its journal %1 is in use); "
                               "wait until it has ended, then start this one again.")
                    .arg(FileIO::displayPath(path)));
        return FileError::fail(error, path, reason);
    }
    return readEntries(error);
}

bool UploadJournal::readEntries(FileError *error)
{
    // Read in blocks, so that a long journal never sits in memory whole.
    QByteArray pending;
    off_t offset = 0;
    off_t wholeLines = 0;
    char block[1 << 16];
    for (;;) {
        const ssize_t got = ::pread(m_fd, block, sizeof block, offset);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return FileError::failErrno(error, m_path);
        if (got == 0)
            break;
        offset += got;
        pending.append(block, got);
        qsizetype start = 0;
        for (qsizetype end; (end = pending.indexOf('\n', start)) >= 0; start = end + 1) {
            if (!readLine(QByteArrayView(pending).sliced(start, end - start)))
                ++m_skippedLines;
        }
        wholeLines += start;
        pending.remove(0, start);
    }
    // A line the program did not finish writing is cut off, so that the next
    // entry starts on a line of its own.
    if (!pending.isEmpty() && ::ftruncate(m_fd, wholeLines) != 0)
        return FileError::failErrno(error, m_path);
    return true;
}

bool UploadJournal::readLine(QByteArrayView line)
{
    const QList<QByteArrayView> fields = [line] {
        QList<QByteArrayView> parts;
        qsizetype start = 0;
        for (qsizetype tab; (tab = line.indexOf('\t', start)) >= 0; start = tab + 1)
            parts.append(line.sliced(start, tab - start));
        parts.append(line.sliced(start));
        return parts;
    }();
    if ((fields.size() != 5 && fields.size() != 6) || !isHexDigest(fields[2]))
        return false;
    // Journals written before the UID validity was recorded have five fields.
    const std::optional<quint64> uidValidity
        = fields.size() == 6 ? number(fields[5]) : std::optional<quint64>(0);
    if (!uidValidity || *uidValidity > 0xffffffffu)
        return false;
    const std::optional<quint64> size = number(fields[3]);
    const std::optional<quint64> uid = fields[4] == "-" ? std::optional<quint64>(0) : number(fields[4]);
    if (!size || !uid || *uid > 0xffffffffu)
        return false;
    const QByteArray mailboxBytes = QByteArray::fromPercentEncoding(fields[0].toByteArray());
    const QString mailbox = QString::fromUtf8(mailboxBytes);
    if (mailbox.isEmpty() || mailbox.toUtf8() != mailboxBytes || fields[1].isEmpty())
        return false;
    const QByteArray source = QByteArray::fromPercentEncoding(fields[1].toByteArray());
    const QByteArray digest = QByteArray::fromHex(fields[2].toByteArray());
    remember({ mailbox, source, digest, qint64(*size), quint32(*uid), quint32(*uidValidity) });
    return true;
}

void UploadJournal::remember(const Entry &entry)
{
    const auto [known, added] = m_entries.try_emplace(keyOf(entry.mailbox, entry.source, entry.digest));
    QHash<quint32, qsizetype> &counts = m_counts[entry.mailbox];
    if (!added)
        --counts[known->second.uidValidity]; // the same message again: counted once
    known->second = { entry.size, entry.uid, entry.uidValidity };
    ++counts[entry.uidValidity];
}

qsizetype UploadJournal::countIn(const QString &mailbox, quint32 uidValidity) const
{
    const auto counts = m_counts.constFind(mailbox);
    if (counts == m_counts.cend())
        return 0;
    return counts->value(uidValidity) + (uidValidity ? counts->value(0) : 0);
}

bool UploadJournal::append(const QString &mailbox, const QByteArray &source, const QByteArray &digest,
    qint64 size, quint32 uid, FileError *error)
{
    return append({ { mailbox, source, digest, size, uid, 0 } }, error);
}

bool UploadJournal::append(const QList<Entry> &entries, FileError *error)
{
    if (m_fd < 0)
        return FileError::fail(error, m_path, EBADF);
    QByteArray lines;
    for (const Entry &entry : entries)
        lines += escaped(entry.mailbox.toUtf8()) + '\t' + escaped(entry.source) + '\t' + entry.digest.toHex()
            + '\t' + QByteArray::number(entry.size) + '\t'
            + (entry.uid ? QByteArray::number(entry.uid) : QByteArray("-")) + '\t'
            + QByteArray::number(entry.uidValidity) + '\n';
    struct stat before;
    if (::fstat(m_fd, &before) != 0)
        return FileError::failErrno(error, m_path);
    if (!FileIO::writeFully(m_fd, lines) || ::fdatasync(m_fd) != 0) {
        const int reason = errno;
        // Never half a line: the next entry would be glued to it. When even
        // that fails, no further entry is written; the next open cuts it off.
        if (::ftruncate(m_fd, before.st_size) != 0)
            close();
        return FileError::fail(error, m_path, reason);
    }
    for (const Entry &entry : entries)
        remember(entry);
    return true;
}

std::optional<UploadedMessage> UploadJournal::find(
    const QString &mailbox, const QByteArray &source, const QByteArray &digest) const
{
    const auto found = m_entries.find(keyOf(mailbox, source, digest));
    if (found == m_entries.end())
        return std::nullopt;
    return found->second;
}
