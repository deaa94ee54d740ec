#pragma once

#include "ArchivePackage.h"
#include "FileError.h"
#include "MessageText.h"
#include "OutputFormat.h"
#include "StoredProperties.h"
#include "output/AccountNaming.h"

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <memory>
#include <utility>
#include <vector>

// What a writer works out about a message before it is written. It is done
// on the reading thread (MailWriter::describe), so that the writing thread,
// which a warm run waits for, only writes.
struct MessageFacts
{
    StoredProperties properties; // from its property list, when the writer wants them
    QByteArray fromLine; // mbox: the "From " line before the message
    QByteArray statusLines; // mbox: read and flag state to add at statusAt
    qsizetype statusAt = -1; // -1: nothing is added
    std::vector<std::pair<qsizetype, qsizetype>> droppedLines; // mbox: stored lines left out, [first, end)
    qint64 time = 0; // Maildir: the message's date, for its name and file time
};

// Where the last message gather() took goes, relative to the output: the
// mbox file (the archive's or the folder's) and the offset its record starts
// at, or the maildir file.
struct MessagePlace
{
    QByteArray file;
    qint64 offset = -1;
};

// What a conversion writes its messages into: the RGE archive, a folder of
// mbox files or a folder of maildirs. Every writer builds its output under a
// hidden name beside its place and puts it there in putInPlace(); a writer
// dropped before that removes what it built. The first failure is kept in
// error() and the caller ends the run.
class MailWriter
{
public:
    virtual ~MailWriter() = default;

    void setMailFolder(const QByteArray &mailFolder) { m_mailFolder = mailFolder; }
    // How the tree names the store's accounts; the RGE archive keeps the
    // store's paths and ignores it. Set before prepare().
    virtual void setAccountNaming(const AccountNaming &) { }

    // Refuses anything of the output's name that this writer may not
    // replace, then creates the hidden output with what it holds from the start.
    virtual bool prepare(const QByteArray &outputPath) = 0;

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
    // Messages written in full since the last call, in the order they came.
    virtual int takeWritten() = 0;
    // Writes what has gathered and closes the files in hand.
    virtual bool finish() = 0;
    // Finishes and puts the output in place, over an earlier output of the
    // same kind; with keepEarlier (a stopped run) an earlier output stays and
    // this one goes beside it (StagedPackage::install).
    virtual bool putInPlace(bool keepEarlier) = 0;
    // The hidden output and, once put in place, where it went.
    virtual const StagedPackage &staging() const = 0;

    // Where the output goes: the ".rge" package, or the folder.
    virtual QByteArray outputPath() const = 0;
    // Mailboxes (mbox files or maildirs) that received messages.
    virtual uint mailboxCount() const = 0;
    // Mailboxes written under a changed name: "source: where".
    virtual QStringList renamedMailboxes() const = 0;
    virtual const FileError &error() const = 0;
    // Messages the destination refused while the run went on: "path: reason".
    virtual QStringList refusedMessages() const { return {}; }
    // What the destination asked to be shown to the user since the last call.
    virtual QStringList takeNotices() { return {}; }

protected:
    QByteArray m_mailFolder;
    MessagePlace m_place;
};

std::unique_ptr<MailWriter> MakeMailWriter(OutputFormat format);

// The path the output of a destination gets: ".rge" added for the archive
// (unless the name ends in it), the folder as it is for the other formats.
QByteArray OutputPathFor(const QByteArray &destination, OutputFormat format);

// "RGE archive", "mbox folder", "Maildir folder": how messages name the output.
QString OutputKindName(OutputFormat format);
