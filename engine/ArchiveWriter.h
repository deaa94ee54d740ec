#pragma once

#include "FileIO.h"
#include "MessageText.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QSet>
#include <QString>
#include <vector>

// Writes the RGE package: the folder "<name>.rge" with Contents/PkgInfo,
// Contents/Info.plist, Archive.xml and one mbox file per source mailbox below
// "Mail". Every write is checked; the first failure is kept in error() and the
// caller ends the run, so a package never claims more than it holds.
class ArchiveWriter
{
public:
    // The ".rge" package path for a destination: the name gets ".rge" unless
    // it already ends in exactly that.
    static QByteArray PackagePath(const QByteArray &archivePath);

    // Forms the package path, removes an old package of that name (only a real
    // folder counts), creates the package and its Contents folder.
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

    void setMailFolder(const QByteArray &mailFolder) { m_mailFolder = mailFolder; }
    QByteArray packagePath() const { return m_package; }
    QString error() const { return m_error; }

    static const QByteArray PkgInfo;
    static const QByteArray InfoPlist;
    static const QByteArray ArchiveXml;
    static const QByteArray Separator;

private:
    bool writeDescriptor(const QByteArray &relativePath, const QByteArray &contents);
    bool openMailbox(const QByteArray &mailbox);
    bool failed(const QByteArray &path, int error);

    QByteArray m_package;
    QByteArray m_mailFolder;
    QString m_error;
    QSet<QByteArray> m_knownFolders;
    QSet<QByteArray> m_knownMailboxes;
    FileIO::AppendFile m_mailbox;
    std::vector<QByteArrayView> m_batch;   // the gathered records' pieces
    std::vector<int> m_recordEnds;         // where each record ends in m_batch
    qsizetype m_batchBytes = 0;
    int m_written = 0;
};

// Where the records of the message at sourcePath go inside package. Mailbox
// folders (".mbox", ".imapmbox") below mailFolder map to Mail/<path>/<Name>/<Name>.mbox;
// messages outside that tree still land inside the package.
QByteArray MailboxFilePath(const QByteArray &sourcePath, const QByteArray &package, const QByteArray &mailFolder);

// Marks a new mbox file with file type MBOX and creator OPIM. Best effort.
void SetMailboxFinderInfo(const QByteArray &path);
