#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Thin wrappers around the POSIX calls the engine uses. Paths are byte
// strings exactly as the file system knows them, so a name that is not valid
// UTF-8 still names the very file that was found.
namespace FileIO {

// "path: reason" for the current errno, for the messages a run reports.
QString describeError(const QByteArray &path, int error);

// Reads a whole regular file into contents, reusing its memory. Fails (with
// errno kept in *error) when the path cannot be opened or read, or names a folder.
bool readWholeFile(const QByteArray &path, QByteArray &contents, int *error);

// Reads a regular file that is already open, no further than size bytes (the
// size fstat gave when it was opened), reusing the memory of contents. With
// waited, it first takes what the page cache holds without waiting, and
// *waited says whether the rest had to come from the disk.
bool readOpenFile(int fd, qint64 size, QByteArray &contents, int *error, bool *waited = nullptr);

// Removes whatever entry has this name, then creates the file exclusively
// (never through a symbolic link someone left there) and writes data to it.
bool writeFreshFile(const QByteArray &path, const QByteArray &data, int *error);

// The same, kept open for reading and writing: the file descriptor, or -1.
int createFreshFile(const QByteArray &path, int *error);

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

    bool open(const QByteArray &path, int *error);   // creates the file when missing
    bool append(const QByteArrayView *pieces, int count, int *error);
    // Several records in one write; recordEnds[i] is the number of pieces up
    // to the end of record i. A failed write is cut back to the end of the
    // last record written in full; *complete says how many were.
    bool appendRecords(const QByteArrayView *pieces, const int *recordEnds, int records, int *complete,
                       int *error);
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

bool isDirectory(const QByteArray &path);   // without following a link
bool exists(const QByteArray &path);        // any kind of entry, even a dangling link

} // namespace FileIO
