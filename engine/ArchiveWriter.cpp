/*
 * Builds a mail package in a hidden staging folder and fills it with mbox files. A run calls
 * PrepareArchivePackage, then WriteArchiveSkeleton, then gathers messages, and ends with
 * PutInPlace. A gathered record goes into a batch bound for the mbox file in hand, and a change of
 * mailbox writes that batch out and closes the file before the next one opens. Methods return
 * false on failure and keep the first error in m_error, so a caller can stop at once and still
 * report the original cause.
 */
#include "ArchiveWriter.h"

#include "FileIO.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <utility>

namespace {

// A macro rather than a constant, because adjacent string literals are joined at compile time and
// QByteArrayLiteral needs one literal.
#define PLIST_HEAD                                                                                           \
    "<?xml version=\"1.1\" encoding=\"UTF-8\"?>\n"                                                           \
    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.1//EN\" "                                       \
    "\"http://www.apple.com/DTDs/PropertyList-1.1.dtd\">"                                                    \
    "\n<plist version=\"1.1\">"

// The mbox file of the message at source, below the package's "Mail"
// folder: "<path>/<Name>/<Name>.mbox".
QByteArray mailboxFileBelowMail(
    OutputNames &names, const QByteArray &source, const QByteArray &mailFolder, bool *renamed)
{
    // The list must not be empty, since its last entry names the mbox file's source below.
    const QList<OutputName> wanted = MailboxNamesOf(source, mailFolder);
    bool folderRenamed = false;
    bool fileRenamed = false;
    const QByteArray folder = names.place(wanted, &folderRenamed);
    // The file takes its name from the folder as placed, not as wanted, so both agree after a
    // rename: a folder placed as "Work/Inbox" gives the name "Inbox" and, if that is free,
    // "Work/Inbox/Inbox.mbox". Without a slash, lastIndexOf returns -1 and the whole string is
    // taken.
    const QByteArray name = folder.mid(folder.lastIndexOf('/') + 1);
    QByteArray file = names.placeIn(folder, { wanted.last().source, name }, ".mbox", &fileRenamed);
    if (renamed)
        *renamed = folderRenamed || fileRenamed;
    return file;
}

} // namespace

// These are the 8 bytes by which IsMailferryPackage knows a package. If they change here alone,
// later runs refuse to replace the packages written with them.
const QByteArray ArchiveWriter::PkgInfo = QByteArrayLiteral("rge OPIM");

// Package type and signature repeat the two halves of PkgInfo, "rge " with its trailing space and
// "OPIM", so the three strings have to change together.
const QByteArray ArchiveWriter::InfoPlist
    = QByteArrayLiteral(PLIST_HEAD "\n<dict>"
                                   "\n\t<key>CFBundleDevelopmentRegion</key>"
                                   "\n\t<string>English</string>"
                                   "\n\t<key>CFBundleInfoDictionaryVersion</key>"
                                   "\n\t<string>6.0</string>"
                                   "\n\t<key>CFBundlePackageType</key>"
                                   "\n\t<string>rge </string>"
                                   "\n\t<key>CFBundleSignature</key>"
                                   "\n\t<string>OPIM</string>"
                                   "\n</dict>"
                                   "\n</plist>\n");

const QByteArray ArchiveWriter::ArchiveXml = QByteArrayLiteral(PLIST_HEAD "\n<dict>\n"
                                                                          "\t<key>Type</key>\n"
                                                                          "\t<string>All</string>\n"
                                                                          "\t<key>Version</key>\n"
                                                                          "\t<integer>1</integer>\n"
                                                                          "</dict>\n"
                                                                          "</plist>\n");

const QByteArray ArchiveWriter::Separator = QByteArrayLiteral("From - &&&&&@@@####\n");

// The comparison is case-sensitive: "Mail" gives "Mail.rge", "Mail.rge" stays, and "Mail.RGE"
// becomes "Mail.RGE.rge".
QByteArray ArchiveWriter::PackagePath(const QByteArray &archivePath)
{
    return archivePath.endsWith(".rge") ? archivePath : archivePath + ".rge";
}

bool ArchiveWriter::PrepareArchivePackage(const QByteArray &archivePath)
{
    // Set before the checks, so that packagePath() names the intended place even when the run is
    // refused.
    m_final = PackagePath(archivePath);
    m_package.clear();
    m_folderChange.reset();
    m_error = FileError();
    m_renamed.clear();
    m_knownFolders.clear();
    m_knownMailboxes.clear();
    // Names handed out for an earlier package must not count as taken in this one, or its
    // mailboxes would be renamed for no reason.
    m_names = OutputNames();
    // Only a Mailferry package is ever replaced; a link, a file or a folder
    // of somebody else's stays as it is.
    const QString refusal = CheckArchivePackage(m_mailFolder, m_final);
    if (!refusal.isEmpty())
        return FileError::fail(&m_error, refusal);
    FileError error;
    m_staging.keepFolder(m_mailFolder);
    if (!m_staging.create(m_final, &error))
        return failed(error);
    m_package = m_staging.path();
    // WriteArchiveSkeleton puts two of its files in this folder and does not create it itself.
    const QByteArray contents = m_package + "/Contents";
    if (::mkdir(contents.constData(), FileIO::OutputFolderMode) != 0)
        return failed(FileError(contents, errno));
    return true;
}

bool ArchiveWriter::WriteArchiveSkeleton()
{
    return writeDescriptor("/Contents/PkgInfo", PkgInfo) && writeDescriptor("/Contents/Info.plist", InfoPlist)
        && writeDescriptor("/Archive.xml", ArchiveXml);
}

bool ArchiveWriter::writeDescriptor(const QByteArray &relativePath, const QByteArray &contents)
{
    const QByteArray path = m_package + relativePath;
    FileError error;
    const QByteArrayView piece = contents;
    if (!FileIO::appendToFile(path, &piece, 1, &error))
        return failed(error);
    return true;
}

bool ArchiveWriter::AppendMessageToMailbox(QByteArrayView message, const QByteArray &sourcePath)
{
    MessagePieces text;
    text.append(message);
    return AppendMessageToMailbox(text, sourcePath);
}

bool ArchiveWriter::AppendMessageToMailbox(const MessagePieces &message, const QByteArray &sourcePath)
{
    return GatherMessage(message, sourcePath) && flush();
}

// Returns true as soon as the record is in the batch, which may be well before it is on disk;
// takeWritten() tells when it was written.
bool ArchiveWriter::GatherMessage(const MessagePieces &message, const QByteArray &sourcePath)
{
    // Messages from the same folder reuse the path and rename flag of the one before, so names are
    // worked out once per change of folder.
    if (m_folderChange.changed(sourcePath))
        m_lastMailbox
            = m_package + "/Mail/" + mailboxFileBelowMail(m_names, sourcePath, m_mailFolder, &m_lastRenamed);
    const QByteArray &mailbox = m_lastMailbox;
    // The order matters: finish() writes the batch to the old mailbox before openMailbox() points
    // m_mailbox at the new one. The other way round, gathered records would land in the wrong mbox
    // file.
    if ((m_mailbox.path() != mailbox || !m_mailbox.isOpen())
        && !(finish() && openMailbox(mailbox, m_lastRenamed, sourcePath)))
        return false;
    // The record starts after what the file holds and what is still waiting: with 1000 bytes in
    // the file and 200 in the batch, it begins at 1200. This must be taken before the separator is
    // added. The path is kept relative to the package, which will be renamed.
    m_place = { mailbox.mid(m_package.size() + 1), m_mailbox.length() + m_batch.bytes() };
    m_batch.add(Separator);
    m_batch.add(message.pieces());
    m_batch.add("\n");
    m_batch.endRecord();
    return !m_batch.full() || flush();
}

bool ArchiveWriter::openMailbox(const QByteArray &mailbox, bool renamed, const QByteArray &sourcePath)
{
    FileError error;
    const QByteArray folder = mailbox.left(mailbox.lastIndexOf('/'));
    if (!m_knownFolders.contains(folder)) {
        if (!FileIO::makePath(folder, &error))
            return failed(error);
        m_knownFolders.insert(folder);
    }
    // Has to be asked before open(), which creates the file. A mailbox seen earlier in the run
    // needs no look at the disk.
    const bool isNew = !m_knownMailboxes.contains(mailbox) && !FileIO::exists(mailbox);
    if (!m_mailbox.open(mailbox, &error))
        return failed(error);
    if (isNew)
        SetMailboxFinderInfo(mailbox);
    // A mailbox can be opened several times when source folders alternate, but its rename is
    // reported at the first opening only, which is why it joins m_knownMailboxes after this test.
    if (renamed && !m_knownMailboxes.contains(mailbox))
        m_renamed.append(QStringLiteral("%1: written to %2")
                             .arg(FileIO::displayPath(sourcePath.left(sourcePath.lastIndexOf('/'))),
                                 FileIO::displayPath(m_staging.shownPath(mailbox))));
    m_knownMailboxes.insert(mailbox);
    return true;
}

bool ArchiveWriter::flush()
{
    FileError error;
    return m_batch.writeTo(m_mailbox, &error) || failed(error);
}

int ArchiveWriter::takeWritten()
{
    return m_batch.takeWritten();
}

// Also runs before the first mailbox is opened, when there is nothing to write or close, and has
// to succeed then.
bool ArchiveWriter::finish()
{
    if (!flush())
        return false;
    FileError error;
    return m_mailbox.close(&error) || failed(error);
}

bool ArchiveWriter::PutInPlace(bool keepEarlier)
{
    // A failed last write returns here, before install(), so the earlier package stays in place.
    if (!finish())
        return false;
    FileError error;
    if (!m_staging.install(&error, keepEarlier)) {
        if (!m_error.isSet())
            m_error = error;
        return false;
    }
    return true;
}

bool ArchiveWriter::failed(const FileError &error)
{
    // The path that failed is the hidden one the new output is built under,
    // never one inside an earlier output, which stays as it was.
    if (!m_error.isSet())
        m_error = error;
    return false;
}

QByteArray MailboxFilePath(
    const QByteArray &source, const QByteArray &package, const QByteArray &mailFolder, bool *renamed)
{
    // Starts with no names taken, so the answer can differ from the path a running writer uses,
    // where m_names remembers the other mailboxes.
    OutputNames names;
    return package + "/Mail/" + mailboxFileBelowMail(names, source, mailFolder, renamed);
}

void SetMailboxFinderInfo(const QByteArray &path)
{
    // The first four bytes are the file type, the next four the creator; the language sets the
    // remaining 24 to zero.
    char info[32] = { 'M', 'B', 'O', 'X', 'O', 'P', 'I', 'M' };
    // Not every file system keeps extended attributes; the archive is complete without it.
    ::setxattr(path.constData(), "user.com.apple.FinderInfo", info, sizeof info, 0);
}
