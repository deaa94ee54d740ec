/*
 * Writes paths to a temporary file through a buffer and reads stretches of it back by offset. The
 * reader borrows the list's descriptor and uses pread with an offset of its own, so several
 * readers do not disturb each other. finish must come before reading, since buffered paths are not
 * yet in the file, and the list must stay open while a reader is in use.
 */
#include "applemail/PathList.h"

#include "FileIO.h"

#include <cerrno>
#include <unistd.h>

namespace {

constexpr qsizetype ChunkSize = 256 * 1024;

} // namespace

bool PathListFile::create(const QByteArray &prefix)
{
    remove();
    m_error = FileError();
    m_fd = FileIO::createUniqueFile(prefix, &m_path, &m_error);
    if (m_fd < 0)
        return false;
    ::unlink(m_path.constData()); // only the descriptor is used from here on
    m_prefix = prefix;
    m_written = 0;
    m_count = 0;
    m_buffer.reserve(ChunkSize);
    return true;
}

void PathListFile::append(const QByteArray &path)
{
    m_buffer += path;
    // The NUL counts towards the offsets: "/a/b" takes 5 bytes, so the next path starts 5 further
    // on.
    m_buffer += '\0';
    ++m_count;
    if (m_buffer.size() >= ChunkSize)
        flushBuffer();
}

bool PathListFile::flushBuffer()
{
    // After a first failure nothing more is written, but the buffer is still emptied, so it does
    // not grow and the first error is kept.
    if (!m_error.isSet() && !FileIO::writeFully(m_fd, m_buffer))
        FileError::failErrno(&m_error, m_path);
    m_written += m_buffer.size();
    // resize(0) keeps the reserved memory for the next chunk.
    m_buffer.resize(0);
    return !m_error.isSet();
}

bool PathListFile::finish()
{
    const bool ok = m_fd >= 0 && flushBuffer();
    m_buffer = QByteArray();
    return ok;
}

void PathListFile::remove()
{
    if (m_fd < 0)
        return;
    ::close(m_fd);
    // Makes a second call, or the destructor after it, return early instead of closing a
    // descriptor number that may by then belong to another file.
    m_fd = -1;
    m_path.clear();
}

bool PathListReader::fill()
{
    // Keep the unfinished line, then read the next chunk after it.
    m_chunk.remove(0, m_pos);
    m_pos = 0;
    const qsizetype kept = m_chunk.size();
    // Stops at m_end, so that paths of the stretch behind it are not read as part of this one.
    const qsizetype wanted = qsizetype(qMin<qint64>(ChunkSize, m_end - m_offset));
    if (wanted <= 0)
        return false;
    m_chunk.resize(kept + wanted);
    ssize_t n;
    do {
        n = ::pread(m_fd, m_chunk.data() + kept, size_t(wanted), off_t(m_offset));
    } while (n < 0 && errno == EINTR);
    if (n <= 0) {
        // EIO: the file is shorter than what was written to it.
        FileError::fail(&m_error, m_name, n < 0 ? errno : EIO);
        m_chunk.resize(kept);
        return false;
    }
    // pread may return less than asked; moving on by n lets the next call continue from there.
    m_offset += n;
    m_chunk.resize(kept + n);
    return true;
}

bool PathListReader::next(QByteArray &path)
{
    for (;;) {
        const qsizetype end = m_chunk.indexOf('\0', m_pos);
        if (end < 0) {
            if (fill())
                continue;
            // After a read error the unfinished rest is not returned, as it may be half a path. At
            // a regular end it is taken as the last path.
            if (m_error.isSet() || m_pos >= m_chunk.size())
                return false;
            path = m_chunk.sliced(m_pos); // a last path without its NUL
            m_pos = m_chunk.size();
        } else {
            path = m_chunk.sliced(m_pos, end - m_pos);
            m_pos = end + 1;
        }
        if (!path.isEmpty())
            return true;
    }
}

QList<QByteArray> PathListReader::readAll(
    const PathListFile &list, qint64 begin, qint64 end, FileError *error)
{
    PathListReader reader(list, begin, end);
    QList<QByteArray> paths;
    QByteArray path;
    while (reader.next(path))
        paths.append(path);
    // Set on success too, which clears an earlier error; after a failure the paths read so far are
    // still returned.
    if (error)
        *error = reader.error();
    return paths;
}
