#pragma once

#include "FileIO.h"
#include "applemail/MessageFraming.h"
#include "applemail/PathList.h"
#include "mime/LineRules.h"
#include "mime/MessagePieces.h"

#include <QByteArray>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

class PartLookup;

// The message files the reader wants next, opened ahead (relative to their
// folder) and handed to the kernel to read (POSIX_FADV_WILLNEED), with the
// part files and the kept attachments of partial messages, so that a
// cold disk works on many requests at once instead of waiting for each file
// in turn. A thread of its own does the opening, so that the reader does not
// wait for the folders and inodes of a cold disk either. Only regular files
// are opened ahead; anything else is left for the reader to deal with in its
// turn. While the files come from memory (a warm page cache), the thread
// reads the next few MB of them too, without ever waiting for the disk, so
// that the reader only rebuilds them: the copying out of the page cache then
// runs beside the reader's work instead of before it.
class ReadAhead
{
public:
    struct File
    {
        QByteArray path;
        int fd = -1; // open for reading, or -1: read it by its path
        qint64 size = 0; // when open: its size as it was opened
        qint64 advised = 0; // bytes it counts in the window
        bool hinted = false; // the kernel was asked to read it
        bool read = false; // contents holds the file, as far as its size; fd is closed
        QByteArray contents;
        bool linesRead = false; // lines holds its lines, pieces of contents
        MessagePieces lines;
    };

    // partsAhead, when given, names the part files of partial messages, which
    // are asked for too. Both are used on the thread of the read-ahead until
    // the object is gone. While the reader is busy, the files read here also
    // get their lines read with rules (as StoredLineRules() gives them), while
    // they are still in this thread's cache.
    // Links are opened ahead only when they lead below root.
    ReadAhead(PathListReader &list, PartLookup *partsAhead, const FileIO::StoreRoot &root,
        MessageRules rules = MessageRules::Archive);
    ~ReadAhead();
    ReadAhead(const ReadAhead &) = delete;
    ReadAhead &operator=(const ReadAhead &) = delete;

    // The next file of the list; the caller closes its descriptor.
    bool next(File &file);
    // How reading a file went: while files come from memory, asking the
    // kernel to read them ahead only costs time, so that stops until one
    // has to wait for the disk again.
    void noteRead(bool waited);
    // Memory ran out on the read-ahead's thread: next() ended early.
    bool outOfMemory()
    {
        std::lock_guard lock(m_lock);
        return m_outOfMemory;
    }

    static constexpr int WindowFiles = 64;
    static constexpr qint64 WindowBytes = 32 * 1024 * 1024;
    static constexpr int WarmAfter = 256; // files read from memory in a row
    static constexpr int WakeFiles = 8; // files that wake a waiting reader
    // Read here and not yet taken: about this much, plus one file at most as large.
    static constexpr qint64 ReadBytes = 4 * 1024 * 1024;

private:
    void run();
    void openAhead();
    void open(File &file);
    void hint(File &file);
    void readCached(File &file);
    void adviseParts(const QByteArray &messagePath);
    void adviseAttachments(const QByteArray &messagePath);
    int folderFd(const QByteArray &folder);
    bool full() const
    {
        return int(m_window.size()) >= WindowFiles || m_windowBytes >= WindowBytes
            || m_readBytes >= ReadBytes;
    }

    PathListReader &m_list;
    const FileIO::StoreRoot &m_root;
    PartLookup *m_partsAhead;
    const MessageRules m_rules;
    QByteArray m_folder;
    int m_folderFd = -1;

    std::mutex m_lock;
    std::condition_variable m_forReader;
    std::condition_variable m_forOpener;
    std::deque<File> m_window;
    qint64 m_windowBytes = 0;
    qint64 m_readBytes = 0; // of the files read here, still in the window
    bool m_listDone = false;
    bool m_stop = false;
    bool m_outOfMemory = false;
    std::atomic<bool> m_readerWaiting { false };
    bool m_openerWaiting = false;
    std::atomic<int> m_readFromMemory { 0 };
    std::thread m_opener;
};

// Opens a regular file for reading without waiting on anything else: the
// entry is looked at first (a FIFO or device is never opened), and checked
// again once open; a link only when it leads below root (StoreRoot), any
// other name without following one. -1 with errno set otherwise (EINVAL: not
// a regular file, or a link that leads elsewhere).
int OpenRegularFile(int folderFd, const char *name, qint64 *size, const FileIO::StoreRoot &root);
