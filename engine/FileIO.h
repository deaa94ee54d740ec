#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>

// Thin wrappers around the POSIX calls the engine uses. Paths are byte
// strings exactly as the file system knows them, so a name that is not valid
// UTF-8 still names the very file that was found.
namespace FileIO {

// Errors of our own, beside the errno values: an entry that is not a regular
// file is never opened as one.
enum NotAFile : int { IsNamedPipe = -1, IsDevice = -2, IsSocket = -3 };

// "path: reason" for an errno value or one of the codes above, for the
// messages a run reports. The path is shown as displayPath() shows it.
QString describeError(const QByteArray &path, int error);

// A path for the user to read: UTF-8 as such, every byte that is not part of
// valid UTF-8 written as \xNN, so that no two names look the same.
QString displayPath(const QByteArray &path);

// Reads a whole regular file into contents, reusing its memory. Only a regular
// file (or a link to one) is opened, without blocking, and no more than its
// size is read, so a named pipe or a device can neither hold nor flood a run.
// Fails with the reason in *error otherwise, or when the file cannot be read.
bool readWholeFile(const QByteArray &path, QByteArray &contents, int *error);

// Reads a regular file that is already open, no further than size bytes (the
// size fstat gave when it was opened), reusing the memory of contents. With
// waited, it first takes what the page cache holds without waiting, and
// *waited says whether the rest had to come from the disk.
bool readOpenFile(int fd, qint64 size, QByteArray &contents, int *error, bool *waited = nullptr);

// Removes whatever entry has this name, then creates the file exclusively
// (never through a symbolic link someone left there) and writes data to it.
// A file that cannot be written in full is removed again.
bool writeFreshFile(const QByteArray &path, const QByteArray &data, int *error);

// Creates the file exclusively (never through a link), writes the pieces in
// full, gives it the modification time (seconds since 1970) and closes it.
// A file that cannot be written in full is removed again.
bool writeNewFile(
    const QByteArray &path, const QByteArrayView *pieces, int count, qint64 modified, int *error);

// Creates a new, empty file named prefix + "." + six random characters
// exclusively and keeps it open for reading and writing: the file
// descriptor, or -1. Its name goes to *path.
int createUniqueFile(const QByteArray &prefix, QByteArray *path, int *error);

// Writes all of data, retrying after a signal.
bool writeAll(int fd, const char *data, qsizetype size, int *error);

// Opens for appending with creation, writes the pieces in full and closes.
// A failed write is cut back, so the file keeps its previous length.
bool appendToFile(const QByteArray &path, const QByteArrayView *pieces, int count, int *error);

// A file kept open for appending whole records: a record that cannot be
// written in full is cut back, so the file keeps only whole records.
class AppendFile
{
public:
    AppendFile() = default;
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;
    ~AppendFile() { close(nullptr); }

    bool open(const QByteArray &path, int *error); // creates the file when missing
    bool append(const QByteArrayView *pieces, int count, int *error);
    // Several records in one write; recordEnds[i] is the number of pieces up
    // to the end of record i. A failed write is cut back to the end of the
    // last record written in full; *complete says how many were.
    bool appendRecords(
        const QByteArrayView *pieces, const int *recordEnds, int records, int *complete, int *error);
    bool close(int *error);

    bool isOpen() const { return m_fd >= 0; }
    const QByteArray &path() const { return m_path; }

private:
    int m_fd = -1;
    qint64 m_length = 0;
    QByteArray m_path;
};

// Creates a folder and every missing folder above it.
bool makePath(const QByteArray &path, int *error);

// Removes a folder with everything in it. Symbolic links inside are removed,
// never followed.
bool removeTree(const QByteArray &path, int *error);

// Reads a regular file (or a link to one) piece by piece, each piece at most
// buffer's capacity, and no further than the size it had when it was opened.
// Anything else (a FIFO, a device) is refused before it is opened for reading.
bool readInChunks(const QByteArray &path, QByteArray &buffer,
    const std::function<void(QByteArrayView)> &consume, int *error);

bool isDirectory(const QByteArray &path); // without following a link
bool exists(const QByteArray &path); // any kind of entry, even a dangling link

} // namespace FileIO
