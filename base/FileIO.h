#pragma once

#include "CheckedFile.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <functional>

// The engine's own file work beside the shared checked operations of
// CheckedFile.h: reading messages safely and appending whole records.
namespace FileIO {

// Outputs are private to the account that writes them, as mail programs keep
// mailboxes, whatever the umask: a store copied from someone else may hold
// mail the others on the machine must not read.
constexpr mode_t OutputFolderMode = 0700;
constexpr mode_t OutputFileMode = 0600;

// The real path of the mail folder, below which every stored file a
// conversion reads must lie. A message, part or attachment file whose name
// is a link is read only when the file it leads to, as opened, lies below it;
// any other fails with LinkLeavesStore. Without a mail folder, links are
// followed anywhere.
class StoreRoot
{
public:
    StoreRoot() = default;
    explicit StoreRoot(const QByteArray &mailFolder);

    // Whether the open file or folder fd lies below the mail folder.
    bool holds(int fd) const;
    bool isSet() const { return !m_real.isEmpty(); }

private:
    QByteArray m_real; // ends in "/"
};

// The largest message, part or attachment file a run reads: 512 MB, or an
// eighth of the machine's memory where that is less, so that a run holds
// every file it accepts (a few times its size) and never runs out of memory
// on one. Larger files are refused by every read below, as too large.
qint64 LargestReadableFile();
// The refusal of a file of size bytes above that bound, with its size.
bool failTooLarge(FileError *error, const QByteArray &path, qint64 size);

// Reads a whole regular file into contents, reusing its memory. Only a regular
// file (or a link to one) is opened, without blocking, and no more than its
// size is read, so a named pipe or a device can neither hold nor flood a run.
// Fails with the reason in *error otherwise, or when the file cannot be read.
// With a root, a link is read only when it leads below it (StoreRoot).
bool readWholeFile(
    const QByteArray &path, QByteArray &contents, FileError *error, const StoreRoot *root = nullptr);

// Reads a regular file that is already open, no further than size bytes (the
// size fstat gave when it was opened), reusing the memory of contents; path
// is the name it was opened by, for the error. With waited, it first takes
// what the page cache holds without waiting, and *waited says whether the
// rest had to come from the disk.
bool readOpenFile(const QByteArray &path, int fd, qint64 size, QByteArray &contents, FileError *error,
    bool *waited = nullptr);

// Creates a new, empty file named prefix + "." + six random characters
// exclusively and keeps it open for reading and writing: the file
// descriptor, or -1 (the error names the prefix). Its name goes to *path.
int createUniqueFile(const QByteArray &prefix, QByteArray *path, FileError *error);

// Writes all the pieces, in calls of at most 128 KB; errno says why not.
// *done counts the bytes written, also when the write fails part-way.
bool writePieces(int fd, const QByteArrayView *pieces, int count, qint64 *done = nullptr);

// Opens for appending with creation, writes the pieces in full and closes.
// A failed write is cut back, so the file keeps its previous length.
bool appendToFile(const QByteArray &path, const QByteArrayView *pieces, int count, FileError *error);

// A file kept open for appending whole records: a record that cannot be
// written in full is cut back, so the file keeps only whole records.
class AppendFile
{
public:
    AppendFile() = default;
    AppendFile(const AppendFile &) = delete;
    AppendFile &operator=(const AppendFile &) = delete;
    ~AppendFile() { close(nullptr); }

    bool open(const QByteArray &path, FileError *error); // creates the file when missing
    bool append(const QByteArrayView *pieces, int count, FileError *error);
    // Several records in one write; recordEnds[i] is the number of pieces up
    // to the end of record i. A failed write is cut back to the end of the
    // last record written in full; *complete says how many were.
    bool appendRecords(
        const QByteArrayView *pieces, const int *recordEnds, int records, int *complete, FileError *error);
    bool close(FileError *error);

    bool isOpen() const { return m_fd >= 0; }
    // Bytes in the file: where the next append begins.
    qint64 length() const { return m_length; }
    const QByteArray &path() const { return m_path; }

private:
    int m_fd = -1;
    qint64 m_length = 0;
    QByteArray m_path;
};

// Creates a folder and every missing folder above it; the error names path.
bool makePath(const QByteArray &path, FileError *error);

// Reads a regular file (or a link to one) piece by piece, each piece at most
// buffer's capacity, and no further than the size it had when it was opened.
// Anything else (a FIFO, a device) is refused before it is opened for reading.
bool readInChunks(const QByteArray &path, QByteArray &buffer,
    const std::function<void(QByteArrayView)> &consume, FileError *error, const StoreRoot *root = nullptr);

} // namespace FileIO
