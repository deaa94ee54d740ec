#pragma once

#include "FileError.h"

#include <QByteArray>
#include <QByteArrayView>
#include <cerrno>
#include <sys/types.h>

// The checked file operations every part of the program shares, as thin
// wrappers around the POSIX calls.
namespace FileIO {

// Makes a system call again while a signal interrupts it (-1 with EINTR) and
// returns what it returned last.
template <typename Call> auto retryInterrupted(Call call)
{
    decltype(call()) result;
    do {
        result = call();
    } while (result == -1 && errno == EINTR);
    return result;
}

// Reads until size bytes are in or the file ends: the bytes read, or -1 with
// errno set.
qsizetype readFully(int fd, char *data, qsizetype size);

// Closes fd; false with errno set when the close reports a failure (a failed
// write can show only here). EINTR is no failure: the descriptor is gone.
bool closeChecked(int fd);

// The path without the '/' at its end; "/" stays "/".
QByteArray withoutTrailingSlashes(QByteArray path);

// Creates a new file exclusively, never through a symbolic link someone left
// at that name, and opens it with access (O_WRONLY or O_RDWR) and
// close-on-exec; mode as for open(2). The file descriptor, or -1 with errno
// set. name is taken relative to the folder dirFd (or AT_FDCWD).
int createFreshAt(int dirFd, const char *name, int access, mode_t mode);
// The same for a path, with the reason in *error.
int createFresh(const QByteArray &path, int access, mode_t mode, FileError *error);

// Writes all of data, through short writes and signals. On failure errno
// says why; a write that takes nothing without an error counts as a full
// disk (ENOSPC).
bool writeFully(int fd, QByteArrayView data);

// Removes whatever entry has this name, then creates the file exclusively
// (with mode, less the umask) and writes data to it. A file that cannot be
// written in full is removed again.
bool writeFreshFile(const QByteArray &path, const QByteArray &data, FileError *error, mode_t mode = 0644);

// A folder that a removal must leave where it is, whatever path leads to it
// (the mail folder, reached through a bind mount inside an old output), and
// whether the removal met it.
struct KeptFolder
{
    dev_t device = 0;
    ino_t inode = 0;
    bool met = false;

    // The folder at path, links followed; false when there is none.
    bool set(const QByteArray &path);
    bool isSet() const { return inode != 0; }
};

// Removes a folder with everything in it. Symbolic links inside are removed,
// never followed, and so is nothing of keep (with the folders that hold it).
// It goes on past an entry it cannot remove; *error then names the folder
// with the reason of the last failure.
bool removeTree(const QByteArray &path, FileError *error, KeptFolder *keep = nullptr);

// Whether a file the user named (a report) may be put at path, over what is
// there: only nothing yet (a link that leads nowhere included) or a regular
// file, reached through links or not. A device, a named pipe, a socket or a
// folder, or a link to one, is refused with the reason in *error, also for
// root, who could otherwise rename a file over /dev/null; so is a path that
// cannot be looked at.
bool mayPutFileAt(const QByteArray &path, FileError *error);

bool isDirectory(const QByteArray &path); // without following a link
bool exists(const QByteArray &path); // any kind of entry, even a dangling link

} // namespace FileIO
