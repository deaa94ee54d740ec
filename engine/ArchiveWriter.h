#pragma once

#include "ArchivePackage.h"
#include "FileIO.h"
#include "MessageText.h"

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
class ArchiveWriter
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
    bool flush();
    // Records written in full since the last call, in the order they came.
    int takeWritten();
    int gathered() const { return int(m_recordEnds.size()); }

    // Writes what is gathered and closes the mbox file in hand. Messages of
    // one mailbox come one after another, so its file stays open from one
    // record to the next.
    bool finish();

    // Closes the mbox file in hand and puts the package in place, over an
    // earlier Mailferry package of that name.
    bool PutInPlace();

    void setMailFolder(const QByteArray &mailFolder) { m_mailFolder = mailFolder; }
    QByteArray packagePath() const { return m_final; }
    // The mbox files this package received records in.
    uint mailboxCount() const { return uint(m_knownMailboxes.size()); }
    const FileError &error() const { return m_error; }
    // Mailboxes whose folder names could not be kept as they are: "source: mbox file".
    QStringList renamedMailboxes() const { return m_renamed; }

    static const QByteArray PkgInfo;
    static const QByteArray InfoPlist;
    static const QByteArray ArchiveXml;
    static const QByteArray Separator;

private:
    bool writeDescriptor(const QByteArray &relativePath, const QByteArray &contents);
    bool openMailbox(const QByteArray &mailbox, bool renamed, const QByteArray &sourcePath);
    bool failed(const QByteArray &path, int error);

    QByteArray m_final; // where the package goes
    QByteArray m_package; // where it is built
    StagedPackage m_staging;
    QByteArray m_mailFolder;
    QStringList m_renamed;
    FileError m_error;
    QSet<QByteArray> m_knownFolders;
    QSet<QByteArray> m_knownMailboxes;
    FileIO::AppendFile m_mailbox;
    std::vector<QByteArrayView> m_batch; // the gathered records' pieces
    std::vector<int> m_recordEnds; // where each record ends in m_batch
    qsizetype m_batchBytes = 0;
    int m_written = 0;
};

// Where the records of the message at sourcePath go inside package. Mailbox
// folders (".mbox", ".imapmbox") below mailFolder map to Mail/<path>/<Name>/<Name>.mbox;
// messages outside that tree still land inside the package. A name below the
// package that would be empty, "." or ".." is written as "_" + the name, and
// *renamed says so, so that no store can steer a record out of the package.
QByteArray MailboxFilePath(const QByteArray &sourcePath, const QByteArray &package,
    const QByteArray &mailFolder, bool *renamed = nullptr);

// Marks a new mbox file with file type MBOX and creator OPIM. Best effort.
void SetMailboxFinderInfo(const QByteArray &path);
