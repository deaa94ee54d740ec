#include "applemail/ReadAhead.h"

#include "BufferMemory.h"
#include "applemail/Discovery.h"
#include "applemail/MessageFraming.h"
#include "applemail/PartLookup.h"
#include "applemail/StoredAttachments.h"
#include "mime/LineRules.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <new>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

int OpenRegularFile(int folderFd, const char *name, qint64 *size, const FileIO::StoreRoot &root)
{
    struct stat st;
    if (::fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
        return -1;
    const bool link = S_ISLNK(st.st_mode);
    if (link && ::fstatat(folderFd, name, &st, 0) != 0)
        return -1;
    if (!S_ISREG(st.st_mode)) {
        errno = EINVAL;
        return -1;
    }
    int fd;
    do {
        fd = ::openat(folderFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (link ? 0 : O_NOFOLLOW));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0)
        return -1;
    struct stat opened;
    if (::fstat(fd, &opened) != 0 || !S_ISREG(opened.st_mode) || opened.st_ino != st.st_ino
        || opened.st_dev != st.st_dev || (link && !root.holds(fd))) {
        ::close(fd);
        errno = EINVAL; // it was replaced between the two looks, or leads out of the store
        return -1;
    }
    *size = opened.st_size;
    return fd;
}

ReadAhead::ReadAhead(
    PathListReader &list, PartLookup *partsAhead, const FileIO::StoreRoot &root, MessageRules rules)
    : m_list(list)
    , m_root(root)
    , m_partsAhead(partsAhead)
    , m_rules(rules)
    , m_opener([this] { run(); })
{ }

ReadAhead::~ReadAhead()
{
    {
        std::lock_guard lock(m_lock);
        m_stop = true;
        m_forOpener.notify_one();
    }
    m_opener.join();
    for (const File &file : m_window) {
        if (file.fd >= 0)
            ::close(file.fd);
    }
    if (m_folderFd >= 0)
        ::close(m_folderFd);
}

bool ReadAhead::next(File &file)
{
    std::unique_lock lock(m_lock);
    m_readerWaiting = true;
    m_forReader.wait(lock, [this] { return !m_window.empty() || m_listDone; });
    m_readerWaiting = false;
    if (m_window.empty())
        return false;
    const bool wasFull = full();
    file = std::move(m_window.front());
    m_window.pop_front();
    m_windowBytes -= file.advised;
    m_readBytes -= file.contents.size();
    // Wake the opener when a good part of the window is free, not for every file.
    if (m_openerWaiting && (int(m_window.size()) <= WindowFiles * 3 / 4 || (wasFull && m_window.empty()))
        && m_readBytes <= ReadBytes / 2)
        m_forOpener.notify_one();
    return true;
}

void ReadAhead::run()
{
    try {
        openAhead();
    } catch (const std::bad_alloc &) {
        // The reader takes what is in the window, then sees the end.
        std::lock_guard lock(m_lock);
        m_outOfMemory = true;
        m_listDone = true;
        m_forReader.notify_one();
    }
}

void ReadAhead::openAhead()
{
    UseHugePagesForThreadBuffers(); // the files read here
    for (;;) {
        {
            std::unique_lock lock(m_lock);
            m_openerWaiting = true;
            m_forOpener.wait(lock, [this] { return m_stop || !full(); });
            m_openerWaiting = false;
            if (m_stop)
                return;
        }
        File file;
        const bool more = m_list.next(file.path);
        if (more && !IsSkippedFeedMessage(file.path))
            open(file);
        // Also after a hint: the file may be in memory all the same, when
        // only some files of the store are not.
        if (file.fd >= 0)
            readCached(file);
        std::lock_guard lock(m_lock);
        if (!more) {
            m_listDone = true;
            m_forReader.notify_one();
            return;
        }
        m_windowBytes += file.advised;
        m_readBytes += file.contents.size();
        m_window.push_back(std::move(file));
        // A reader that ran out of files gets a few at once, not one wake-up
        // per file.
        if (m_readerWaiting && (int(m_window.size()) >= WakeFiles || full()))
            m_forReader.notify_one();
    }
}

void ReadAhead::open(File &file)
{
    const qsizetype slash = file.path.lastIndexOf('/');
    const int folder = folderFd(file.path.left(qMax<qsizetype>(slash, 0)));
    if (folder < 0)
        return;
    file.fd = OpenRegularFile(folder, file.path.constData() + slash + 1, &file.size, m_root);
    if (file.fd < 0)
        return; // the reader reads it by its path and reports what it finds
    file.advised = qMin(file.size, WindowBytes);
    if (m_readFromMemory.load(std::memory_order_relaxed) < WarmAfter)
        hint(file);
}

void ReadAhead::hint(File &file)
{
    ::posix_fadvise(file.fd, 0, off_t(file.advised), POSIX_FADV_WILLNEED);
    file.hinted = true;
    if (m_partsAhead && file.path.contains(".partial.emlx")) {
        adviseParts(file.path);
        adviseAttachments(file.path);
    }
}

// Reads the whole file when the page cache holds all of it; what cannot be
// read at once, and a file larger than the read window, is left to the reader.
void ReadAhead::readCached(File &file)
{
    if (file.size > ReadBytes)
        return;
    try {
        file.contents.resize(qsizetype(file.size));
    } catch (const std::bad_alloc &) {
        file.contents = QByteArray();
        return;
    }
    iovec cached = { file.contents.data(), size_t(file.size) };
    ssize_t n;
    do {
        n = file.size > 0 ? ::preadv2(file.fd, &cached, 1, 0, RWF_NOWAIT) : 0;
    } while (n < 0 && errno == EINTR);
    if (n != file.size) {
        file.contents = QByteArray(); // not all in memory, or an error: the reader's turn
        return;
    }
    ::close(file.fd);
    file.fd = -1;
    file.read = true;
    // Only while the reader has work of its own: one waiting for files gets
    // them as they are, and reads their lines itself.
    if (!m_readerWaiting.load(std::memory_order_relaxed)) {
        ReadMessageLines(file.contents, file.lines, StoredLineRules(file.path, m_rules));
        file.linesRead = true;
    }
}

void ReadAhead::noteRead(bool waited)
{
    if (!waited) {
        m_readFromMemory.fetch_add(1, std::memory_order_relaxed);
        return;
    }
    if (m_readFromMemory.exchange(0, std::memory_order_relaxed) < WarmAfter)
        return; // still asking ahead
    // Cold again: ask for what is already open, too.
    std::lock_guard lock(m_lock);
    for (File &file : m_window) {
        if (file.fd >= 0 && !file.hinted)
            ::posix_fadvise(file.fd, 0, off_t(file.advised), POSIX_FADV_WILLNEED);
        file.hinted = true;
    }
}

void ReadAhead::adviseParts(const QByteArray &messagePath)
{
    for (const QByteArray &part : m_partsAhead->peek(messagePath)) {
        qint64 size = 0;
        const int fd = OpenRegularFile(AT_FDCWD, part.constData(), &size, m_root);
        if (fd < 0)
            continue;
        ::posix_fadvise(fd, 0, off_t(qMin(size, WindowBytes)), POSIX_FADV_WILLNEED);
        ::close(fd);
    }
}

namespace {

// Asks for every regular file in the folder; anything else is left alone.
void adviseFilesIn(int folderFd, const FileIO::StoreRoot &root)
{
    DIR *dir = ::fdopendir(folderFd);
    if (!dir) {
        ::close(folderFd);
        return;
    }
    while (const dirent *entry = ::readdir(dir)) {
        qint64 size = 0;
        const int fd
            = entry->d_name[0] == '.' ? -1 : OpenRegularFile(::dirfd(dir), entry->d_name, &size, root);
        if (fd < 0)
            continue;
        ::posix_fadvise(fd, 0, off_t(qMin(size, ReadAhead::WindowBytes)), POSIX_FADV_WILLNEED);
        ::close(fd);
    }
    ::closedir(dir);
}

} // namespace

// The files Mail kept decoded for the message, Attachments/<N>/<part>/<file>:
// which of them the message will take is known only once it is read, and
// there is rarely more than one a part.
void ReadAhead::adviseAttachments(const QByteArray &messagePath)
{
    const QByteArray folder = AttachmentFolderOf(messagePath);
    if (folder.isEmpty())
        return;
    DIR *parts = ::opendir(folder.constData());
    if (!parts)
        return; // nothing kept for it: the usual case
    while (const dirent *entry = ::readdir(parts)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        const int part
            = ::openat(::dirfd(parts), entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (part >= 0 && m_root.holds(part))
            adviseFilesIn(part, m_root);
        else if (part >= 0)
            ::close(part);
    }
    ::closedir(parts);
}

int ReadAhead::folderFd(const QByteArray &folder)
{
    if (m_folderFd >= 0 && folder == m_folder)
        return m_folderFd;
    if (m_folderFd >= 0)
        ::close(m_folderFd);
    m_folder = folder;
    m_folderFd = ::open(folder.isEmpty() ? "/" : folder.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return m_folderFd;
}
