#include "FileIO.h"

#include <QLocale>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <new>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace FileIO {

namespace {

int retryOpen(const char *path, int flags, mode_t mode = 0)
{
    int fd;
    do {
        fd = ::open(path, flags | O_CLOEXEC, mode);
    } while (fd < 0 && errno == EINTR);
    return fd;
}

bool closeChecked(int fd, const QByteArray &path, FileError *error)
{
    if (::close(fd) != 0 && errno != EINTR)
        return FileError::failErrno(error, path);
    return true;
}

// The kind of a non-regular entry, as one of our own error codes.
int notAFile(mode_t mode)
{
    if (S_ISDIR(mode))
        return EISDIR;
    if (S_ISFIFO(mode))
        return IsNamedPipe;
    if (S_ISCHR(mode) || S_ISBLK(mode))
        return IsDevice;
    return IsSocket;
}

// Decimal units with one digit after the point: "64.0 GB".
QString sizeText(qint64 bytes)
{
    return QLocale::c().formattedDataSize(bytes, 1, QLocale::DataSizeSIFormat);
}

bool readAtMost(int fd, const QByteArray &path, QByteArray &contents, qsizetype size, FileError *error)
{
    try {
        contents.resize(size);
    } catch (const std::bad_alloc &) {
        contents = QByteArray();
        return FileError::fail(error, path, ENOMEM);
    }
    qsizetype used = 0;
    while (used < size) {
        const ssize_t n = ::read(fd, contents.data() + used, size_t(size - used));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            FileError::failErrno(error, path);
            contents.resize(0);
            return false;
        }
        if (n == 0)
            break; // the file shrank meanwhile: what is there is the file
        used += n;
    }
    contents.resize(used);
    return true;
}

// Blocks this thread has read from disk, and the time.
struct ThreadIo
{
    qint64 blocksIn = 0;
    qint64 microseconds = 0;
};

ThreadIo threadIo()
{
    ThreadIo io;
    struct rusage usage;
    if (::getrusage(RUSAGE_THREAD, &usage) == 0)
        io.blocksIn = usage.ru_inblock;
    struct timespec now;
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    io.microseconds = qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
    return io;
}

// A read of what is left of a file that took longer than this (plus a
// microsecond a KB, five times what a copy out of memory takes) waited for
// the disk, or for blocks another thread asked it for. Shorter waits are
// taken for a busy processor, which would start the hints again for nothing.
constexpr qint64 SlowReadMicroseconds = 1000;

// Opens a regular file (or a link to one) for reading and describes it in st;
// -1 for anything else. Look before opening: a named pipe would block the
// open, a device would never end. With a root, a link is opened only when it
// leads below it; anything but a link is opened without following one, so
// that a name swapped for a link meanwhile is not read either.
int openRegularFile(const QByteArray &path, struct stat &st, FileError *error, const StoreRoot *root)
{
    const bool checked = root && root->isSet();
    if ((checked ? ::lstat(path.constData(), &st) : ::stat(path.constData(), &st)) != 0) {
        FileError::failErrno(error, path);
        return -1;
    }
    const bool link = checked && S_ISLNK(st.st_mode);
    if (link && ::stat(path.constData(), &st) != 0) {
        FileError::failErrno(error, path);
        return -1;
    }
    if (!S_ISREG(st.st_mode)) {
        FileError::fail(error, path, notAFile(st.st_mode));
        return -1;
    }
    // The entry may have been swapped since: O_NONBLOCK keeps a pipe from
    // holding the open, and fstat tells what was really opened.
    const int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | (checked && !link ? O_NOFOLLOW : 0);
    int fd = retryOpen(path.constData(), flags);
    if (fd < 0 && errno == EWOULDBLOCK)
        fd = retryOpen(path.constData(), flags & ~O_NONBLOCK); // a lease holder lets go in a moment
    if (fd < 0) {
        FileError::failErrno(error, path);
        return -1;
    }
    bool ok = true;
    if (::fstat(fd, &st) != 0)
        ok = FileError::failErrno(error, path);
    else if (!S_ISREG(st.st_mode))
        ok = FileError::fail(error, path, notAFile(st.st_mode));
    else if (link && !root->holds(fd))
        ok = FileError::fail(error, path, LinkLeavesStore);
    else if (st.st_size > LargestReadableFile())
        ok = failTooLarge(error, path, st.st_size);
    if (ok)
        return fd;
    ::close(fd);
    return -1;
}

} // namespace

qint64 LargestReadableFile()
{
    static const qint64 largest = [] {
        const qint64 cap = 512LL * 1000 * 1000;
        const long pages = ::sysconf(_SC_PHYS_PAGES);
        const long pageSize = ::sysconf(_SC_PAGESIZE);
        if (pages <= 0 || pageSize <= 0)
            return cap;
        return qMin(cap, qint64(pages) * pageSize / 8);
    }();
    return largest;
}

bool failTooLarge(FileError *error, const QByteArray &path, qint64 size)
{
    return FileError::fail(error,
        QStringLiteral("%1: too large to convert (%2; the converter reads files of at most %3)")
            .arg(displayPath(path), sizeText(size), sizeText(LargestReadableFile())));
}

// At most this much a system call, as cat writes. The kernel builds a file's
// new pages from blocks of free memory as large as the write (up to 2 MB), and
// on a virtual machine large free blocks are the ones handed back to the host,
// which then has to supply each of their pages again. Writing the same records
// 1 MB at a time took two to three times as long in one run out of three or
// four; 128 KB at a time was as fast as the best of those runs, and steady.
constexpr size_t WriteChunk = 128 * 1024;

bool writePieces(int fd, const QByteArrayView *pieces, int count, qint64 *done)
{
    std::vector<iovec> vector;
    for (int i = 0; i < count; ++i) {
        if (!pieces[i].isEmpty())
            vector.push_back({ const_cast<char *>(pieces[i].data()), size_t(pieces[i].size()) });
    }
    size_t first = 0;
    while (first < vector.size()) {
        size_t end = first;
        size_t bytes = 0;
        while (end < vector.size() && end - first < size_t(IOV_MAX) && bytes < WriteChunk)
            bytes += vector[end++].iov_len;
        // The last piece of the call may reach past the chunk: only its start goes.
        iovec &last = vector[end - 1];
        const size_t lastLength = last.iov_len;
        if (bytes > WriteChunk)
            last.iov_len -= bytes - WriteChunk;
        ssize_t n = ::writev(fd, vector.data() + first, int(end - first));
        last.iov_len = lastLength;
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        if (done)
            *done += n;
        while (n > 0 && first < vector.size()) {
            const size_t taken = std::min(size_t(n), vector[first].iov_len);
            vector[first].iov_base = static_cast<char *>(vector[first].iov_base) + taken;
            vector[first].iov_len -= taken;
            n -= ssize_t(taken);
            if (vector[first].iov_len == 0)
                ++first;
        }
    }
    return true;
}

StoreRoot::StoreRoot(const QByteArray &mailFolder)
{
    char *real = ::realpath(mailFolder.isEmpty() ? "/" : mailFolder.constData(), nullptr);
    m_real = real ? QByteArray(real) : mailFolder;
    std::free(real);
    if (!m_real.endsWith('/'))
        m_real += '/';
}

bool StoreRoot::holds(int fd) const
{
    // The kernel's name of what was opened: every link on the way resolved.
    char link[32];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[PATH_MAX + 1];
    const ssize_t n = ::readlink(link, target, sizeof target - 1);
    if (n <= 0 || n >= ssize_t(sizeof target - 1))
        return false;
    const QByteArrayView opened(target, n);
    return opened.startsWith(m_real) || opened == QByteArrayView(m_real).chopped(1);
}

bool readWholeFile(const QByteArray &path, QByteArray &contents, FileError *error, const StoreRoot *root)
{
    contents.resize(0);
    struct stat st;
    const int fd = openRegularFile(path, st, error, root);
    if (fd < 0)
        return false;
    const bool ok = readAtMost(fd, path, contents, qsizetype(st.st_size), error);
    ::close(fd);
    return ok;
}

bool readOpenFile(
    const QByteArray &path, int fd, qint64 size, QByteArray &contents, FileError *error, bool *waited)
{
    if (size > LargestReadableFile()) {
        contents.resize(0);
        return failTooLarge(error, path, size);
    }
    contents.resize(qsizetype(size));
    qsizetype used = 0;
    if (waited) {
        *waited = false;
        iovec cached = { contents.data(), size_t(size) };
        ssize_t n = 0;
        if (size > 0) {
            do {
                n = ::preadv2(fd, &cached, 1, -1, RWF_NOWAIT);
            } while (n < 0 && errno == EINTR);
        }
        used = qMax<ssize_t>(n, 0);
    }
    // A read that does not wait can stop short with everything in memory (at
    // a page marked for the kernel's own read-ahead): only blocks this read
    // asked the disk for, or a long wait for blocks others asked for, say
    // that the file was not in memory.
    const bool watch = waited && used < contents.size();
    const ThreadIo before = watch ? threadIo() : ThreadIo();
    const qint64 unread = contents.size() - used;
    while (used < contents.size()) {
        const ssize_t n = ::read(fd, contents.data() + used, size_t(contents.size() - used));
        if (n < 0) {
            if (errno == EINTR)
                continue;
            FileError::failErrno(error, path);
            contents.resize(0);
            return false;
        }
        if (n == 0)
            break; // it shrank meanwhile
        used += n;
    }
    if (watch) {
        const ThreadIo after = threadIo();
        const qint64 slow = SlowReadMicroseconds + unread / 1024;
        *waited = after.blocksIn > before.blocksIn || after.microseconds - before.microseconds > slow;
    }
    contents.resize(used);
    return true;
}

int createUniqueFile(const QByteArray &prefix, QByteArray *path, FileError *error)
{
    QByteArray name = prefix + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0) {
        FileError::failErrno(error, prefix);
        return -1;
    }
    *path = name;
    return fd;
}

bool AppendFile::open(const QByteArray &path, FileError *error)
{
    close(nullptr);
    m_fd = retryOpen(path.constData(), O_WRONLY | O_APPEND | O_CREAT, OutputFileMode);
    if (m_fd < 0)
        return FileError::failErrno(error, path);
    struct stat st;
    if (::fstat(m_fd, &st) != 0) {
        FileError::failErrno(error, path);
        close(nullptr);
        return false;
    }
    m_length = st.st_size;
    m_path = path;
    return true;
}

bool AppendFile::append(const QByteArrayView *pieces, int count, FileError *error)
{
    if (!writePieces(m_fd, pieces, count)) {
        FileError::failErrno(error, m_path);
        // Never leave half a record behind.
        if (::ftruncate(m_fd, off_t(m_length)) != 0) { }
        return false;
    }
    for (int i = 0; i < count; ++i)
        m_length += pieces[i].size();
    return true;
}

bool AppendFile::appendRecords(
    const QByteArrayView *pieces, const int *recordEnds, int records, int *complete, FileError *error)
{
    const int count = records > 0 ? recordEnds[records - 1] : 0;
    qint64 done = 0;
    if (writePieces(m_fd, pieces, count, &done)) {
        for (int i = 0; i < count; ++i)
            m_length += pieces[i].size();
        *complete = records;
        return true;
    }
    FileError::failErrno(error, m_path);
    // Keep the records that went out whole, never half of one.
    qint64 kept = 0;
    int whole = 0;
    for (int piece = 0; whole < records; ++whole) {
        qint64 size = 0;
        for (; piece < recordEnds[whole]; ++piece)
            size += pieces[piece].size();
        if (kept + size > done)
            break;
        kept += size;
    }
    m_length += kept;
    if (::ftruncate(m_fd, off_t(m_length)) != 0) { }
    *complete = whole;
    return false;
}

bool AppendFile::close(FileError *error)
{
    if (m_fd < 0)
        return true;
    const int fd = std::exchange(m_fd, -1);
    return closeChecked(fd, std::exchange(m_path, QByteArray()), error);
}

bool appendToFile(const QByteArray &path, const QByteArrayView *pieces, int count, FileError *error)
{
    AppendFile file;
    return file.open(path, error) && file.append(pieces, count, error) && file.close(error);
}

bool makePath(const QByteArray &path, FileError *error)
{
    if (isDirectory(path))
        return true;
    for (qsizetype slash = path.indexOf('/', 1);; slash = path.indexOf('/', slash + 1)) {
        const QByteArray prefix = slash < 0 ? path : path.left(slash);
        if (!prefix.isEmpty() && ::mkdir(prefix.constData(), OutputFolderMode) != 0 && errno != EEXIST)
            return FileError::failErrno(error, path);
        if (slash < 0)
            break;
    }
    struct stat st;
    if (::stat(path.constData(), &st) != 0)
        return FileError::failErrno(error, path);
    if (!S_ISDIR(st.st_mode))
        return FileError::fail(error, path, ENOTDIR);
    return true;
}

bool readInChunks(const QByteArray &path, QByteArray &buffer,
    const std::function<void(QByteArrayView)> &consume, FileError *error, const StoreRoot *root)
{
    struct stat st;
    const int fd = openRegularFile(path, st, error, root);
    if (fd < 0)
        return false;
    const qsizetype chunk = qMax<qsizetype>(buffer.capacity(), 64 * 1024);
    buffer.resize(chunk);
    for (qint64 left = st.st_size; left > 0;) {
        const ssize_t n = ::read(fd, buffer.data(), size_t(qMin<qint64>(left, chunk)));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            FileError::failErrno(error, path);
            ::close(fd);
            return false;
        }
        if (n == 0)
            break; // the file shrank meanwhile
        left -= n;
        consume(QByteArrayView(buffer.constData(), n));
    }
    ::close(fd);
    return true;
}

} // namespace FileIO
