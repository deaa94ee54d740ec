#pragma once

#include "FileError.h"
#include "mime/LineRules.h"
#include "mime/MessagePieces.h"
#include "mime/StoredProperties.h"

class AccountNaming;

#include <QByteArray>
#include <QString>
#include <QStringList>

// What a writer works out about a message before it is written. It is done
// on the reading thread (MailWriter::describe), so that the writing thread,
// which a warm run waits for, only writes.
struct MessageFacts
{
    StoredProperties properties; // from its property list, when the writer wants them
    QByteArray fromLine; // mbox: the "From " line before the message
    QByteArray statusLines; // mbox: read and flag state to add at statusAt
    qsizetype statusAt = -1; // -1: nothing is added
    TextRanges droppedLines; // mbox: stored lines left out, [first, end)
    qint64 time = 0; // Maildir: the message's date, for its name and file time
};

// Where the last message gather() took goes, relative to the output: the
// mbox file (the archive's or the folder's) and the offset its record starts
// at, the maildir file, or the server's mailbox.
struct MessagePlace
{
    QByteArray file;
    qint64 offset = -1;
};

// What the destination said of a message once it was done with it: a server
// may refuse one (then it is not written, and refusal holds its words) or
// name the number it keeps it under.
struct MessageOutcome
{
    QString refusal; // empty: the destination took it
    qint64 uid = -1; // the server's UID of the message; -1 when none was given
    bool alreadyThere = false; // the destination held it before: not sent again
};

// Where a conversion writes its messages: the RGE archive, a folder of mbox
// files, a folder of maildirs, or any other destination. The run prepares the
// destination, reads every message with the writer's rules, has it described
// on the reading thread and written on the writing thread, and commits at the
// end. The first failure is kept in error(); the run then ends, and a writer
// dropped before commit() leaves no trace of what it began.
class MailWriter
{
public:
    virtual ~MailWriter() = default;

    void setMailFolder(const QByteArray &mailFolder) { m_mailFolder = mailFolder; }
    // How the tree names the store's accounts; the RGE archive keeps the
    // store's paths and ignores it. Set before prepare().
    virtual void setAccountNaming(const AccountNaming &) { }

    // Refuses a destination this writer may not write to, then makes it
    // ready: a folder under a hidden name with what it holds from the start.
    virtual bool prepare(const QByteArray &destination) = 0;

    // What the reader does to the lines of each message before handing it over.
    virtual MessageRules rules() const = 0;
    // Whether the writer needs the state in the property list of each message.
    virtual bool wantsProperties() const { return false; }

    // Works out what gather() needs to know of a message besides its text.
    // Called on the reading thread: it must use nothing that gather() changes.
    virtual void describe(const MessagePieces &, const QByteArray &, MessageFacts &) const { }
    // Adds one message read from sourcePath, described by describe(). The text
    // must stay valid until takeWritten() has counted it. False when a write failed.
    virtual bool gather(const MessagePieces &text, const QByteArray &sourcePath, const MessageFacts &facts)
        = 0;
    // Where the message of the last successful gather() goes.
    const MessagePlace &lastPlace() const { return m_place; }
    // Writes what has gathered.
    virtual bool flush() = 0;
    // Messages done since the last call (written in full, or refused by the
    // destination), in the order they came.
    virtual int takeWritten() = 0;
    // What became of the next message takeWritten() counted, in the same
    // order; a writer that never refuses one says nothing.
    virtual MessageOutcome takeOutcome() { return {}; }
    // Writes what has gathered and closes what is in hand.
    virtual bool finish() = 0;
    // Finishes and makes the output final: a folder goes in place, over an
    // earlier output of the same kind, or, with keepEarlier (a stopped run),
    // beside it (see placedBeside()).
    virtual bool commit(bool keepEarlier) = 0;

    // The destination, as the user reads it.
    virtual QString destination() const = 0;
    // After commit(): where the output went when an earlier one was kept in
    // its place, else empty; and an earlier output that was replaced but
    // could not be removed (why, and where it stays).
    virtual QString placedBeside() const { return QString(); }
    virtual QString oldCopyLeft() const { return QString(); }
    // Mailboxes that received messages.
    virtual uint mailboxCount() const = 0;
    // Mailboxes written under a changed name: "source: where".
    virtual QStringList renamedMailboxes() const = 0;
    const FileError &error() const { return m_error; }
    // What the destination asked to be shown to the user since the last call.
    virtual QStringList takeNotices() { return {}; }

protected:
    // Keeps the first failure; false.
    bool failed(const FileError &error)
    {
        if (!m_error.isSet())
            m_error = error;
        return false;
    }

    QByteArray m_mailFolder;
    MessagePlace m_place;
    FileError m_error;
};
