/*
 * Keeps updates apart by holding an exclusive flock on a file in the update folder. The descriptor
 * is the whole state: acquire stores it only after every step has succeeded, so a failed call
 * leaves it at -1.
 */
#include "UpdateLock.h"

#include "CheckedFile.h"
#include "UpdateState.h"

#include <QCoreApplication>
#include <QFile>

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

const char LockFileName[] = "update.lock";

} // namespace

bool UpdateLock::acquire(FileError *error)
{
    // flock belongs to the open file, so a lock this object still held would refuse its own second
    // attempt. A failed acquire therefore also loses the earlier lock.
    release();
    if (!PrepareUpdateFolder(error))
        return false;
    const QByteArray path = QFile::encodeName(UpdateFolder() + QLatin1String(LockFileName));
    const int fd = ::open(path.constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600);
    struct stat st;
    if (fd < 0 || ::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int saved = fd < 0 ? errno : EINVAL;
        if (fd >= 0)
            ::close(fd);
        return FileError::fail(error, path, saved);
    }
    const int result = FileIO::retryInterrupted([&] { return ::flock(fd, LOCK_EX | LOCK_NB); });
    if (result != 0) {
        // Saved first, since close may overwrite errno.
        const int saved = errno;
        ::close(fd);
        if (saved == EWOULDBLOCK)
            return FileError::fail(error,
                QCoreApplication::translate("UpdateLock", "An update of Mailferry is already in progress."));
        return FileError::fail(error, path, saved);
    }
    m_fd = fd;
    return true;
}

void UpdateLock::release()
{
    if (m_fd < 0)
        return;
    ::close(m_fd); // closing the only descriptor drops the lock
    m_fd = -1;
}
