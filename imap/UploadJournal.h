#pragma once

#include "FileError.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

#include <optional>
#include <unordered_map>

struct ImapDestination;

// What one confirmed append left on the server.
struct UploadedMessage
{
    qint64 size = 0;
    quint32 uid = 0; // the UID the server gave (APPENDUID), 0 when it gave none
    quint32 uidValidity = 0; // of the mailbox then; 0 in journals written before it was kept
};

// The record of the messages an upload has put on one destination, so that a
// run started again after a stop, a dropped connection or a crash uploads
// only what is missing. One file per destination, one line per confirmed
// append, written and flushed to the disk before the next message goes:
//
//     mailbox TAB source path TAB SHA-256 (hex) TAB size TAB uid or "-" TAB uidvalidity LF
//
// (journals written before the mailbox's UID validity was kept end after the
// uid; their entries hold for any UID validity, as far as the counts go).
// with "%", TAB, LF, CR and other control bytes in the mailbox and the path
// written as %XX. A line that ends without its line feed (the program died
// while writing it) is cut off when the journal is opened; a line that does
// not read as an entry is skipped and counted, never fatal.
//
// Only a digest of each entry is held in memory (a few dozen bytes a message).
class UploadJournal
{
public:
    UploadJournal() = default;
    ~UploadJournal();
    UploadJournal(const UploadJournal &) = delete;
    UploadJournal &operator=(const UploadJournal &) = delete;

    // $XDG_STATE_HOME/mailferry (when XDG_STATE_HOME is an absolute path),
    // else ~/.local/state/mailferry.
    static QByteArray defaultFolder();
    // The journal of a destination in folder: "<destination key>.journal".
    static QByteArray pathFor(const ImapDestination &destination, const QByteArray &folder);

    // Reads the journal at path and keeps it open for appends, locked
    // (flock) so that a second upload to the same destination is refused
    // while this one runs. The folder is created (mode 0700, its missing
    // parents too) and so is the file (0600) when there is none. False with
    // the reason when it cannot be read, written or locked.
    bool open(const QByteArray &path, FileError *error);

    struct Entry
    {
        QString mailbox;
        QByteArray source;
        QByteArray digest; // the raw SHA-256 of the bytes sent
        qint64 size = 0;
        quint32 uid = 0;
        quint32 uidValidity = 0; // of the mailbox when the server took the message
    };
    // Writes the entries and waits until they are on the disk (one wait for
    // all); only then are the messages known as uploaded. When that fails,
    // none of them is.
    bool append(const QList<Entry> &entries, FileError *error);
    bool append(const QString &mailbox, const QByteArray &source, const QByteArray &digest, qint64 size,
        quint32 uid, FileError *error);

    // The entry for this message in this mailbox with these bytes, if any.
    std::optional<UploadedMessage> find(
        const QString &mailbox, const QByteArray &source, const QByteArray &digest) const;

    // Lets the file go, and with it the lock.
    void close();

    qsizetype count() const { return qsizetype(m_entries.size()); }
    // How many messages the journal says were put into the mailbox while it
    // had this UID validity (entries of older journals, which did not keep
    // it, counted for any).
    qsizetype countIn(const QString &mailbox, quint32 uidValidity) const;
    int skippedLines() const { return m_skippedLines; } // lines that did not read as entries
    const QByteArray &path() const { return m_path; }

    // SHA-256 of a message's bytes, as find() and append() take it.
    static QByteArray digestOf(QByteArrayView bytes);

private:
    struct Key
    {
        quint64 high = 0;
        quint64 low = 0;
        bool operator==(const Key &) const = default;
    };
    struct KeyHash
    {
        size_t operator()(const Key &key) const noexcept { return size_t(key.low); }
    };
    static Key keyOf(const QString &mailbox, const QByteArray &source, const QByteArray &digest);
    bool readEntries(FileError *error);
    bool readLine(QByteArrayView line);
    void remember(const Entry &entry);

    QByteArray m_path;
    int m_fd = -1;
    std::unordered_map<Key, UploadedMessage, KeyHash> m_entries;
    QHash<QString, QHash<quint32, qsizetype>> m_counts; // mailbox -> UID validity -> messages
    int m_skippedLines = 0;
};
