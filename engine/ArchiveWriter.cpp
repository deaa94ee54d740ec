#include "ArchiveWriter.h"

#include "FileIO.h"

#include <cerrno>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <utility>

namespace {

#define PLIST_HEAD                                                                                           \
    "<?xml version=\"1.1\" encoding=\"UTF-8\"?>\n"                                                           \
    "<!DOCTYPE plist PUBLIC \"-//Apple Computer//DTD PLIST 1.1//EN\" "                                       \
    "\"http://www.apple.com/DTDs/PropertyList-1.1.dtd\">"                                                    \
    "\n<plist version=\"1.1\">"

// Drops an extension ending in "mbox" (".mbox", ".rssmbox", ...) from a folder name.
QByteArray withoutMailboxExtension(const QByteArray &name)
{
    const qsizetype dot = name.lastIndexOf('.');
    if (dot > 0 && name.mid(dot + 1).endsWith("mbox"))
        return name.left(dot);
    return name;
}

QByteArray lastName(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

QByteArray mailboxIn(const QByteArray &folder, const QByteArray &name)
{
    return folder + name + '/' + name + ".mbox";
}

// A message in no ".mbox" or ".imapmbox" folder (a feed, a bare Messages
// folder): its folder, or the parent of a "Messages" folder, is the mailbox.
QByteArray mailboxOutsideMailboxFolders(
    const QByteArray &source, const QByteArray &package, const QByteArray &mailFolder)
{
    QByteArray folder = source.left(qMax<qsizetype>(source.lastIndexOf('/'), 0));
    if (lastName(folder) == "Messages")
        folder = folder.left(qMax<qsizetype>(folder.lastIndexOf('/'), 0));
    const QByteArray mail = package + "/Mail/";
    if (folder.startsWith(mailFolder + '/')) {
        const QByteArray below = folder.mid(mailFolder.size() + 1);
        const qsizetype slash = below.lastIndexOf('/');
        return mailboxIn(mail + below.left(slash + 1), withoutMailboxExtension(below.mid(slash + 1)));
    }
    return mailboxIn(mail, withoutMailboxExtension(lastName(folder)));
}

// Every name below the package is a real name: one that would be empty, "."
// or ".." (a folder "..mbox." loses its ".mbox" and becomes "..") gets "_" in front.
QByteArray keptInside(const QByteArray &path, const QByteArray &package, bool *renamed)
{
    QList<QByteArray> names = path.mid(package.size() + 1).split('/');
    bool changed = false;
    for (QByteArray &name : names) {
        if (name.isEmpty() || name == "." || name == "..") {
            name.prepend('_');
            changed = true;
        }
    }
    if (renamed)
        *renamed = changed;
    return changed ? package + '/' + names.join('/') : path;
}

QByteArray mailboxPathFromNames(
    const QByteArray &source, const QByteArray &package, const QByteArray &mailFolder);

} // namespace

const QByteArray ArchiveWriter::PkgInfo = QByteArrayLiteral("rge OPIM");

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

QByteArray ArchiveWriter::PackagePath(const QByteArray &archivePath)
{
    return archivePath.endsWith(".rge") ? archivePath : archivePath + ".rge";
}

bool ArchiveWriter::PrepareArchivePackage(const QByteArray &archivePath)
{
    m_final = PackagePath(archivePath);
    m_package.clear();
    m_folderChange.reset();
    m_error = FileError();
    m_renamed.clear();
    m_knownFolders.clear();
    m_knownMailboxes.clear();
    // Only a Mailferry package is ever replaced; a link, a file or a folder
    // of somebody else's stays as it is.
    const QString refusal = CheckArchivePackage(m_mailFolder, m_final);
    if (!refusal.isEmpty())
        return FileError::fail(&m_error, refusal);
    FileError error;
    if (!m_staging.create(m_final, &error))
        return failed(error);
    m_package = m_staging.path();
    const QByteArray contents = m_package + "/Contents";
    if (::mkdir(contents.constData(), 0777) != 0)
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

bool ArchiveWriter::GatherMessage(const MessagePieces &message, const QByteArray &sourcePath)
{
    if (m_folderChange.changed(sourcePath))
        m_lastMailbox = MailboxFilePath(sourcePath, m_package, m_mailFolder, &m_lastRenamed);
    const QByteArray &mailbox = m_lastMailbox;
    if ((m_mailbox.path() != mailbox || !m_mailbox.isOpen())
        && !(finish() && openMailbox(mailbox, m_lastRenamed, sourcePath)))
        return false;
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
    const bool isNew = !m_knownMailboxes.contains(mailbox) && !FileIO::exists(mailbox);
    if (!m_mailbox.open(mailbox, &error))
        return failed(error);
    if (isNew)
        SetMailboxFinderInfo(mailbox);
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

bool ArchiveWriter::finish()
{
    if (!flush())
        return false;
    FileError error;
    return m_mailbox.close(&error) || failed(error);
}

bool ArchiveWriter::PutInPlace()
{
    if (!finish())
        return false;
    FileError error;
    if (!m_staging.install(&error)) {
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
    return keptInside(mailboxPathFromNames(source, package, mailFolder), package, renamed);
}

namespace {

QByteArray mailboxPathFromNames(
    const QByteArray &source, const QByteArray &package, const QByteArray &mailFolder)
{
    const qsizetype mbox = source.lastIndexOf(".mbox/");
    const qsizetype imap = source.lastIndexOf(".imapmbox/");
    if (mbox < 0 && imap < 0)
        return mailboxOutsideMailboxFolders(source, package, mailFolder);

    // The ".imapmbox/" position decides whenever there is one.
    QByteArray folder = source.left(imap >= 0 ? imap : mbox);
    const QByteArray base = lastName(folder);
    if (!folder.startsWith(mailFolder)) {
        // The chosen folder is itself a mailbox, or lies inside one.
        return mailboxIn(package + "/Mail/", base);
    }
    folder += '/';
    if (!mailFolder.isEmpty())
        folder.replace(mailFolder, QByteArray());
    folder.replace(".mbox", QByteArray());
    return package + "/Mail" + folder + base + ".mbox";
}

} // namespace

void SetMailboxFinderInfo(const QByteArray &path)
{
    char info[32] = { 'M', 'B', 'O', 'X', 'O', 'P', 'I', 'M' };
    // Not every file system keeps extended attributes; the archive is complete without it.
    ::setxattr(path.constData(), "user.com.apple.FinderInfo", info, sizeof info, 0);
}
