#pragma once

#include "FileError.h"

#include <QByteArray>
#include <QList>
#include <QString>

// A list file: each path ends in a NUL byte, the one byte no file name can
// hold, so names come back whole. It is written while the folders are walked
// and read back as a stream, so that a run never holds the paths of all its
// messages in memory. Its name is removed as soon as it is created and only
// its descriptor is used, so that no run, however it ends (a kill included),
// leaves a list file behind.
class PathListFile
{
public:
    PathListFile() = default;
    PathListFile(const PathListFile &) = delete;
    PathListFile &operator=(const PathListFile &) = delete;
    ~PathListFile() { remove(); }

    // Creates a file of this run's own: prefix + "." + six random characters,
    // created exclusively (never through a link someone left there), and
    // removes its name at once.
    bool create(const QByteArray &prefix);
    void append(const QByteArray &path);
    // Writes what is still buffered; false (with error()) when any write failed.
    bool finish();
    void remove();

    int fd() const { return m_fd; }
    // The name it was created under, for messages; no file of that name is left.
    QByteArray path() const { return m_path; }
    // The name the list goes by in messages: the prefix it was created with.
    QByteArray name() const { return m_prefix; }
    qint64 size() const { return m_written + m_buffer.size(); }
    quint64 count() const { return m_count; }
    const FileError &error() const { return m_error; }

private:
    bool flushBuffer();

    QByteArray m_prefix;
    QByteArray m_path;
    QByteArray m_buffer;
    int m_fd = -1;
    qint64 m_written = 0;
    quint64 m_count = 0;
    FileError m_error;
};

// Reads the paths between two offsets of a list file back, a chunk at a time.
class PathListReader
{
public:
    PathListReader(const PathListFile &list, qint64 begin, qint64 end)
        : m_fd(list.fd())
        , m_name(list.name())
        , m_offset(begin)
        , m_end(end)
    { }

    // The next path; false at the end or when the file cannot be read (error() says).
    bool next(QByteArray &path);
    const FileError &error() const { return m_error; }

    static QList<QByteArray> readAll(const PathListFile &list, qint64 begin, qint64 end, FileError *error);

private:
    bool fill();

    int m_fd;
    QByteArray m_name;
    qint64 m_offset;
    qint64 m_end;
    QByteArray m_chunk;
    qsizetype m_pos = 0;
    FileError m_error;
};
