/*
 * Wraps POSIX file calls so that short transfers, interrupted calls and late write errors are
 * dealt with in one place. The low-level functions leave the reason in errno; those that take a
 * FileError turn it into a recorded failure at once, before another call can change it. Writing a
 * fresh file chains removal, exclusive creation, a full write and a checked close. Tree removal
 * works from open folder descriptors rather than from rebuilt paths.
 */
#include "CheckedFile.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace FileIO {

namespace {

// Removes the folder name inside parentFd with everything in it. On failure
// errno says why; it carries on past what it cannot remove.
bool removeTreeAt(int parentFd, const char *name, KeptFolder *keep)
{
    // O_NOFOLLOW makes the open fail if the name is a symbolic link, so the removal cannot wander
    // into the folder a link points to.
    const int fd = ::openat(parentFd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        return false;
    struct stat self;
    // Device and inode identify the folder itself, so it is recognised under another path as well.
    // The check comes before anything inside is touched.
    if (keep && keep->isSet() && ::fstat(fd, &self) == 0 && self.st_dev == keep->device
        && self.st_ino == keep->inode) {
        keep->met = true;
        ::close(fd);
        errno = EBUSY;
        return false;
    }
    // On success the stream owns fd, and closedir() closes it; only when fdopendir() fails must it
    // be closed by hand. Until then fd still serves the *at calls in the loop.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        // close() may overwrite errno, so the reason is put aside first.
        const int saved = errno;
        ::close(fd);
        errno = saved;
        return false;
    }
    bool ok = true;
    int failure = 0;
    while (dirent *entry = ::readdir(dir)) {
        const char *child = entry->d_name;
        if (std::strcmp(child, ".") == 0 || std::strcmp(child, "..") == 0)
            continue;
        struct stat st;
        bool removed;
        // Not following links makes a link to a folder count as a plain entry: the link is
        // unlinked and its target stays.
        if (::fstatat(fd, child, &st, AT_SYMLINK_NOFOLLOW) != 0)
            removed = false;
        else if (S_ISDIR(st.st_mode))
            removed = removeTreeAt(fd, child, keep);
        else
            removed = ::unlinkat(fd, child, 0) == 0;
        if (!removed) {
            ok = false;
            failure = errno;
        }
    }
    ::closedir(dir);
    if (::unlinkat(parentFd, name, AT_REMOVEDIR) != 0)
        return false;
    errno = failure;
    return ok;
}

} // namespace

qsizetype readFully(int fd, char *data, qsizetype size)
{
    qsizetype used = 0;
    while (used < size) {
        const ssize_t n = retryInterrupted([&] { return ::read(fd, data + used, size_t(size - used)); });
        if (n < 0)
            return -1;
        // End of file: the caller gets fewer bytes than it asked for, which is not an error.
        if (n == 0)
            break;
        used += n;
    }
    return used;
}

bool closeChecked(int fd)
{
    return ::close(fd) == 0 || errno == EINTR;
}

QByteArray withoutTrailingSlashes(QByteArray path)
{
    // "a//" becomes "a"; the size test keeps the last character, so "//" ends as "/" and an empty
    // path stays empty.
    while (path.size() > 1 && path.endsWith('/'))
        path.chop(1);
    return path;
}

int createFreshAt(int dirFd, const char *name, int access, mode_t mode)
{
    return retryInterrupted(
        [&] { return ::openat(dirFd, name, access | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode); });
}

int createFresh(const QByteArray &path, int access, mode_t mode, FileError *error)
{
    const int fd = createFreshAt(AT_FDCWD, path.constData(), access, mode);
    if (fd < 0)
        FileError::failErrno(error, path);
    return fd;
}

bool writeFully(int fd, QByteArrayView data)
{
    const char *next = data.data();
    qsizetype left = data.size();
    while (left > 0) {
        // A write may take only part of the data: of 100 bytes, 60 may go out, and the next turn
        // offers the remaining 40.
        const ssize_t n = retryInterrupted([&] { return ::write(fd, next, size_t(left)); });
        if (n <= 0) {
            if (n == 0)
                errno = ENOSPC;
            return false;
        }
        next += n;
        left -= n;
    }
    return true;
}

bool writeFreshFile(const QByteArray &path, const QByteArray &data, FileError *error, mode_t mode)
{
    // The old entry is unlinked, not truncated, so a symbolic link or another hard link to it
    // leaves the other file's contents alone. A missing entry is fine.
    if (::unlink(path.constData()) != 0 && errno != ENOENT) {
        // A folder of that name, for example: rmdir it when it is empty.
        if (errno != EISDIR || ::rmdir(path.constData()) != 0)
            return FileError::failErrno(error, path);
    }
    const int fd = createFresh(path, O_WRONLY, mode, error);
    if (fd < 0)
        return false;
    bool ok = writeFully(fd, data) || FileError::failErrno(error, path);
    // Closed whether or not the write succeeded, so the descriptor is not leaked; a failing close
    // also makes the file count as incomplete.
    if (!closeChecked(fd))
        ok = FileError::failErrno(error, path);
    if (ok)
        return true;
    ::unlink(path.constData()); // never leave half a file behind
    return false;
}

bool KeptFolder::set(const QByteArray &path)
{
    struct stat st;
    // An empty path stands for the root folder. On failure the fields keep their earlier values.
    if (::stat(path.isEmpty() ? "/" : path.constData(), &st) != 0 || !S_ISDIR(st.st_mode))
        return false;
    device = st.st_dev;
    inode = st.st_ino;
    met = false;
    return true;
}

bool removeTree(const QByteArray &path, FileError *error, KeptFolder *keep)
{
    return removeTreeAt(AT_FDCWD, path.constData(), keep) || FileError::failErrno(error, path);
}

bool mayPutFileAt(const QByteArray &path, FileError *error)
{
    struct stat st;
    // stat() follows links, so the target decides. ENOENT also covers a missing parent folder,
    // which then shows up only when the file is created.
    if (::stat(path.constData(), &st) != 0)
        return errno == ENOENT ? true : FileError::failErrno(error, path);
    if (S_ISREG(st.st_mode))
        return true;
    const char *kind = S_ISDIR(st.st_mode)           ? "a folder"
        : S_ISFIFO(st.st_mode)                       ? "a named pipe"
        : S_ISSOCK(st.st_mode)                       ? "a socket"
        : S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode) ? "a device"
                                                     : "not a regular file";
    return FileError::fail(error,
        QStringLiteral("%1 is %2; only a regular file is replaced, so nothing was written there")
            .arg(displayPath(path), QLatin1String(kind)));
}

bool isDirectory(const QByteArray &path)
{
    struct stat st;
    // lstat() looks at the entry itself, so a link to a folder gives false.
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode);
}

bool exists(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0;
}

} // namespace FileIO
