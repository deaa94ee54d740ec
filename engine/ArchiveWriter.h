#pragma once

#include "ArchivePackage.h"
#include "FileIO.h"
#include "FolderChange.h"
#include "MailWriter.h"
#include "MessageText.h"
#include "OutputNames.h"
#include "RecordBatch.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <QStringList>
#include <vector>

// Writes the RGE package: the folder "<name>.rge" with Contents/PkgInfo,
// Contents/Info.plist, Archive.xml and one mbox file per source mailbox below
// "Mail". Every write is checked; the first failure is kept in error() and the
// caller ends the run, so a package never claims more than it holds. The
// package is built under a hidden name and appears in its place only through
// PutInPlace(); a writer dropped before that removes what it built.
class ArchiveWriter : public MailWriter
{
public:
    // The ".rge" package path for a destination: the name gets ".rge" unless
    // it already ends in exactly that.
    static QByteArray PackagePath(const QByteArray &archivePath);

    // Forms the package path and refuses anything of that name that is not a
    // Mailferry package; creates the hidden package and its Contents folder.
    bool PrepareArchivePackage(const QByteArray &archivePath);
    bool WriteArchiveSkeleton();

    // Appends one mbox record for the message read from sourcePath, creating
    // the mailbox folders and file as needed.
    bool AppendMessageToMailbox(const MessagePieces &message, const QByteArray &sourcePath);
    bool AppendMessageToMailbox(QByteArrayView message, const QByteArray &sourcePath);

    // The same, gathered: consecutive records of one mailbox go out together
    // in one write, when enough have gathered, the mailbox changes or flush()
    // is called. The message text must stay valid until takeWritten() has
    // counted its record. False when a write failed; error() says why.
    bool GatherMessage(const MessagePieces &message, const QByteArray &sourcePath);
    bool flush() override;
    // Records written in full since the last call, in the order they came.
    int takeWritten() override;
    int gathered() const { return m_batch.records(); }

    // Writes what is gathered and closes the mbox file in hand. Messages of
    // one mailbox come one after another, so its file stays open from one
    // record to the next.
    bool finish() override;

    // Closes the mbox file in hand and puts the package in place, over an
    // earlier Mailferry package of that name.
    bool PutInPlace(bool keepEarlier = false);

    QByteArray packagePath() const { return m_final; }
    // The mbox files this package received records in.
    uint mailboxCount() const override { return uint(m_knownMailboxes.size()); }
    const FileError &error() const override { return m_error; }
    // Mailboxes whose folder names could not be kept as they are: "source: mbox file".
    QStringList renamedMailboxes() const override { return m_renamed; }

    // As a writer of a conversion: the lines of a message get the archive's
    // rules ("From " quoted, "Received-Spf:" headers dropped) as it is read.
    bool prepare(const QByteArray &outputPath) override
    {
        return PrepareArchivePackage(outputPath) && WriteArchiveSkeleton();
    }
    MessageRules rules() const override { return MessageRules::Archive; }
    bool gather(const MessagePieces &text, const QByteArray &sourcePath, const MessageFacts &) override
    {
        return GatherMessage(text, sourcePath);
    }
    bool putInPlace(bool keepEarlier) override { return PutInPlace(keepEarlier); }
    const StagedPackage &staging() const override { return m_staging; }
    QByteArray outputPath() const override { return m_final; }

    static const QByteArray PkgInfo;
    static const QByteArray InfoPlist;
    static const QByteArray ArchiveXml;
    static const QByteArray Separator;

private:
    bool writeDescriptor(const QByteArray &relativePath, const QByteArray &contents);
    bool openMailbox(const QByteArray &mailbox, bool renamed, const QByteArray &sourcePath);
    bool failed(const FileError &error);

    QByteArray m_final; // where the package goes
    QByteArray m_package; // where it is built
    StagedPackage m_staging;
    QStringList m_renamed;
    FileError m_error;
    QSet<QByteArray> m_knownFolders;
    QSet<QByteArray> m_knownMailboxes;
    FolderChange m_folderChange;
    OutputNames m_names; // below "Mail"
    QByteArray m_lastMailbox; // of the last message's folder, and whether it was renamed
    bool m_lastRenamed = false;
    FileIO::AppendFile m_mailbox;
    RecordBatch m_batch;
};

// Where the records of the message at sourcePath go inside package, when it
// is the only message. Mailbox folders (".mbox", ".imapmbox") below mailFolder
// map to Mail/<path>/<Name>/<Name>.mbox; messages outside that tree still land
// inside the package. Every name is a checked one (CheckedName), and
// *renamed says whether one was changed, so that no store can steer a record
// out of the package.
QByteArray MailboxFilePath(const QByteArray &sourcePath, const QByteArray &package,
    const QByteArray &mailFolder, bool *renamed = nullptr);

// Marks a new mbox file with file type MBOX and creator OPIM. Best effort.
void SetMailboxFinderInfo(const QByteArray &path);
