/*
 * Copies a folder tree entry by entry, keeping permission bits and times, and removes single
 * entries or whole trees. The copy works relative to open folder descriptors: copyContents() lists
 * a folder and passes each name to copyEntry(), which picks the routine for its type and comes
 * back to copyContents() for subfolders. Paths are carried along only for error messages. The
 * first failure ends the walk and leaves what was copied so far in place. The file and link
 * routines report through errno, which copyEntry() turns into the error; the folder routines fill
 * it in themselves.
 */
#include "TreeCopy.h"

#include "CheckedFile.h"

#include <QCoreApplication>

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Passed by reference through the recursion. It only refers to the caller's callback and error, so
// it must not outlive copyFolder().
struct Copy
{
    const std::function<bool()> &beforeEntry;
    FileError *error;
};

bool copyBytes(int from, int to)
{
    char buffer[64 * 1024];
    for (;;) {
        const ssize_t n = FileIO::retryInterrupted([&] { return ::read(from, buffer, sizeof buffer); });
        // Zero is the end of the file and means success, a negative count is a read error. A file
        // of 150,000 bytes can take reads of 65,536, 65,536 and 18,928 bytes, then one of 0.
        if (n <= 0)
            return n == 0;
        if (!FileIO::writeFully(to, QByteArrayView(buffer, n)))
            return false;
    }
}

// Mode and times go on last: a read-only file or folder must still be
// filled, and writing into a folder would change its modification time.
bool finish(int fd, const struct stat &st)
{
    // st was taken before the source was read, so the access time is the one from before the copy.
    const timespec times[2] = { st.st_atim, st.st_mtim };
    return ::fchmod(fd, st.st_mode & 07777) == 0 && ::futimens(fd, times) == 0;
}

bool copyFile(int fromDir, int toDir, const char *name, const struct stat &st)
{
    // O_NOFOLLOW makes the open fail if the name has become a symbolic link since it was examined.
    const int from = ::openat(fromDir, name, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (from < 0)
        return false;
    // Created for the owner alone; finish() sets the real mode once the content is complete.
    const int to = FileIO::createFreshAt(toDir, name, O_WRONLY, 0600);
    bool ok = to >= 0 && copyBytes(from, to) && finish(to, st);
    // The close() calls below may overwrite errno, which the caller needs for its message.
    const int saved = errno;
    ::close(from);
    // A late write error can surface in close(). If everything before went well, its errno is the
    // one to report, so the saved value is not restored.
    if (to >= 0 && ::close(to) != 0 && ok)
        return false;
    errno = saved;
    return ok;
}

bool copyLink(int fromDir, int toDir, const char *name, const struct stat &st)
{
    // One byte more than the reported length shows whether the link has grown: for a length of 10
    // the buffer holds 11, and a result of 11 means the target may be cut off.
    QByteArray target(qsizetype(st.st_size) + 1, '\0');
    const ssize_t n = ::readlinkat(fromDir, name, target.data(), size_t(target.size()));
    if (n < 0 || n >= target.size()) {
        if (n >= 0)
            errno = EIO; // the link changed under us
        return false;
    }
    target.truncate(n);
    const timespec times[2] = { st.st_atim, st.st_mtim };
    return ::symlinkat(target.constData(), toDir, name) == 0
        && ::utimensat(toDir, name, times, AT_SYMLINK_NOFOLLOW) == 0;
}

bool copyContents(int fromDir, int toDir, const QByteArray &path, Copy &copy);

bool copyFolderAt(
    int fromDir, int toDir, const char *name, const struct stat &st, const QByteArray &path, Copy &copy)
{
    // Fails if the name already exists, so folders are never merged. The owner gets full access
    // for now, or a read-only folder could not be filled.
    if (::mkdirat(toDir, name, 0700) != 0)
        return FileError::failErrno(copy.error, path);
    const int from = ::openat(fromDir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int to = ::openat(toDir, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    bool ok = from >= 0 && to >= 0;
    if (!ok)
        FileError::failErrno(copy.error, path);
    ok = ok && copyContents(from, to, path, copy);
    if (ok && !finish(to, st))
        ok = FileError::failErrno(copy.error, path);
    if (from >= 0)
        ::close(from);
    if (to >= 0)
        ::close(to);
    return ok;
}

bool copyEntry(int fromDir, int toDir, const char *name, const QByteArray &path, Copy &copy)
{
    // The callback is asked before every file, link and folder below the source, so a copy can be
    // stopped between entries but not within a large file.
    if (!copy.beforeEntry())
        return FileError::fail(copy.error,
            QCoreApplication::translate("TreeCopy", "Copy stopped at %1").arg(QString::fromUtf8(path)));
    struct stat st;
    if (::fstatat(fromDir, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return FileError::failErrno(copy.error, path);
    if (S_ISDIR(st.st_mode))
        return copyFolderAt(fromDir, toDir, name, st, path, copy);
    bool ok;
    if (S_ISREG(st.st_mode)) {
        ok = copyFile(fromDir, toDir, name, st);
    } else if (S_ISLNK(st.st_mode)) {
        ok = copyLink(fromDir, toDir, name, st);
    } else {
        errno = EINVAL; // devices and pipes have no place in an application
        ok = false;
    }
    return ok || FileError::failErrno(copy.error, path);
}

bool copyContents(int fromDir, int toDir, const QByteArray &path, Copy &copy)
{
    // closedir() also closes the descriptor it was given, while fromDir is still needed by the
    // caller, so the listing works on a duplicate.
    const int listFd = ::dup(fromDir);
    DIR *dir = listFd >= 0 ? ::fdopendir(listFd) : nullptr;
    if (!dir) {
        if (listFd >= 0)
            ::close(listFd);
        return FileError::failErrno(copy.error, path);
    }
    bool ok = true;
    while (ok) {
        // readdir() returns null both at the end and on an error; only errno tells them apart, and
        // it has to be cleared before each call.
        errno = 0;
        const dirent *entry = ::readdir(dir);
        if (!entry) {
            ok = errno == 0 || FileError::failErrno(copy.error, path);
            break;
        }
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        ok = copyEntry(fromDir, toDir, entry->d_name, path + '/' + entry->d_name, copy);
    }
    ::closedir(dir);
    return ok;
}

} // namespace

namespace TreeCopy {

// The target folder must already exist. It receives the contents of source, and finally its mode
// and times.
bool copyFolder(const QByteArray &source, const QByteArray &target, const std::function<bool()> &beforeEntry,
    FileError *error)
{
    Copy copy { beforeEntry, error };
    const int from = ::open(source.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    const int to = ::open(target.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    struct stat st;
    bool ok = from >= 0 && to >= 0 && ::fstat(from, &st) == 0;
    if (!ok)
        FileError::failErrno(error, from < 0 ? source : target);
    ok = ok && copyContents(from, to, source, copy);
    if (ok && !finish(to, st))
        ok = FileError::failErrno(error, target);
    if (from >= 0)
        ::close(from);
    if (to >= 0)
        ::close(to);
    return ok;
}

bool removeEntry(const QByteArray &path, FileError *error)
{
    struct stat st;
    // lstat() does not follow links, so a link to a folder is unlinked and the folder it leads to
    // stays. A path that does not exist counts as removed.
    if (::lstat(path.constData(), &st) != 0)
        return errno == ENOENT || FileError::failErrno(error, path);
    if (!S_ISDIR(st.st_mode))
        return ::unlink(path.constData()) == 0 || FileError::failErrno(error, path);
    return FileIO::removeTree(path, error);
}

} // namespace TreeCopy
