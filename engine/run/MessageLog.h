#pragma once

#include "FileError.h"
#include "applemail/PathList.h"

#include <QByteArray>
#include <QString>
#include <array>
#include <functional>

// What became of each stored message file of a run, one JSON line each, and
// the counts of each outcome. The lines go into a nameless file of the run
// (in ListFileFolder(), like the list files), so memory does not grow with
// the number of messages; saveTo() writes them, and a summary line, to the
// report file the user names ("mailferry-convert --report", "Save Report…"),
// and forEach() reads them back for a list in words ("Show Details").
//
// Every line: "source" (the stored file), "mailbox" (as the store overview
// names it), "status" (StatusName), and where they apply "file" (where it
// went, relative to the output: the mbox file, the maildir file or the
// archive's mbox file), "offset" (of its record in that mbox file),
// "reason", "emptyParts", "duplicateOf", "messageId", "size" (of the stored
// file), "uid" (of an uploaded message: the server's number for it in the
// mailbox "file" names), "alreadyThere" (true for a message the server held
// before the run, which was not sent again).

enum class MessageStatus { Written, Incomplete, Duplicate, Unreadable, PassedOver, NotChosen };
constexpr int MessageStatusCount = 6;

// "written", "incomplete", "duplicate", "unreadable", "passed over", "not chosen".
const char *StatusName(MessageStatus status);

struct MessageEntry
{
    QByteArray source;
    QByteArray mailbox;
    MessageStatus status = MessageStatus::Written;
    QByteArray file;
    qint64 offset = -1;
    QString reason;
    QString emptyParts; // incomplete: "2 (nothing stored for it), 3 (…)"
    QByteArray duplicateOf;
    QByteArray messageId;
    qint64 size = -1;
    qint64 uid = -1; // the server's UID of an uploaded message, where it gave one
    bool alreadyThere = false; // written: the server held it before this run, it was not sent again
};

class MessageLog
{
public:
    // Makes the file; false (with error()) when it cannot be made.
    bool open();
    // One more line. A line that cannot be written is still counted, and
    // error() says so.
    void add(const MessageEntry &entry);

    quint64 count(MessageStatus status) const { return m_counts[size_t(status)]; }
    // Every line added: the stored message files accounted for.
    quint64 total() const;
    const FileError &error() const { return m_lines.error(); }

    // Each line, without its line end, in the order added.
    bool forEach(const std::function<void(const QByteArray &line)> &line) const;
    // The lines, then summary, into a new file at path (replacing one there).
    bool saveTo(const QByteArray &path, const QByteArray &summary, FileError *error) const;

private:
    mutable PathListFile m_lines; // each JSON line ends in NUL there
    std::array<quint64, MessageStatusCount> m_counts {};
};

// The JSON of an entry, as one line without its line end.
QByteArray EntryJson(const MessageEntry &entry);
// A path or name as JSON text: as it is when it is UTF-8, else as
// FileIO::displayPath shows it (\xNN for each byte that is not).
QString JsonText(const QByteArray &bytes);
