/*
 * Builds the mailbox tree of an mbox or Maildir conversion in a staging folder and recognises an
 * earlier output by its marker file. create() has to come first, since it sets up the names and
 * the staging folder the later calls build on. Each message's source path is then turned into a
 * mailbox path below that folder, and install() puts the finished tree in place. The steps share
 * one stored error, which keeps the first failure.
 */
#include "OutputFolder.h"

#include "FileIO.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

// One names object has to serve a whole tree, because it is what keeps the mailboxes apart. For
// mbox the levels above the last are placed as folders and the last as a file in them: the levels
// Mailboxes, Work and Sub give Mailboxes/Work/Sub.mbox. That branch takes the last name off the
// list, so the list must not be empty.
QByteArray MailboxPathBelow(OutputNames &names, OutputFormat format, const QByteArray &sourcePath,
    const QByteArray &mailFolder, bool *renamed, const AccountNaming *accounts)
{
    QList<OutputName> wanted = MailboxNamesOf(sourcePath, mailFolder);
    if (accounts)
        wanted = accounts->apply(wanted);
    // The archive keeps an IMAP mailbox's folder name whole where other
    // mailboxes lie inside it ("INBOX.imapmbox/Sub"); in the tree of folders
    // the mailbox and its children go by one name ("INBOX", "INBOX/Sub").
    for (qsizetype i = 0; i + 1 < wanted.size(); ++i) {
        // The suffix is 9 characters long. The loop stops before the last level, so only the
        // levels a mailbox lies inside are shortened, not its own name.
        if (wanted[i].name.endsWith(".imapmbox"))
            wanted[i].name.chop(9);
    }
    if (format != OutputFormat::Mbox)
        return names.place(wanted, renamed);
    // "Work.mbox", and the folder "Work" only for the mailboxes inside it.
    const OutputName file = wanted.takeLast();
    bool folderRenamed = false;
    bool fileRenamed = false;
    QByteArray path = names.placeIn(names.place(wanted, &folderRenamed), file, ".mbox", &fileRenamed);
    if (renamed)
        *renamed = folderRenamed || fileRenamed;
    return path;
}

OutputNames OutputTreeNames(OutputFormat format)
{
    OutputNames names;
    // Names a maildir keeps for itself: a mailbox of that name would be mixed
    // with the messages of the maildir above it.
    if (format == OutputFormat::Maildir)
        names.setReservedNames({ "cur", "new", "tmp" });
    names.holdForOutput(QByteArray(), OutputMarkerName);
    return names;
}

QByteArray OutputMarker(OutputFormat format)
{
    return format == OutputFormat::Maildir ? QByteArrayLiteral("maildir\n") : QByteArrayLiteral("mbox\n");
}

bool IsMailferryOutput(const QByteArray &path, OutputFormat format)
{
    if (format == OutputFormat::Rge)
        return false;
    // Both looks at the marker go through this descriptor, so they concern the same folder even if
    // the path is renamed in between.
    const int folder = ::open(path.constData(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0)
        return false;
    const QByteArray wanted = OutputMarker(format);
    bool matches = false;
    struct stat st;
    if (::fstatat(folder, OutputMarkerName, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
        && st.st_size == wanted.size()) {
        // O_NONBLOCK keeps the open from waiting if the name has become a pipe since the check
        // above.
        const int fd = ::openat(folder, OutputMarkerName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            // The longest marker takes 8 bytes. The spare room lets a file that has grown since
            // its size was taken return a larger count, which does not match.
            char bytes[16];
            matches = ::read(fd, bytes, sizeof bytes) == wanted.size()
                && QByteArrayView(bytes, wanted.size()) == wanted;
            ::close(fd);
        }
    }
    ::close(folder);
    return matches;
}

bool OutputFolder::create(const QByteArray &path, const QByteArray &mailFolder)
{
    m_final = path;
    m_folderChange.reset();
    m_error = FileError();
    m_names = OutputTreeNames(m_format);
    const QString refusal = CheckArchivePackage(mailFolder, path, m_format);
    if (!refusal.isEmpty())
        return FileError::fail(&m_error, refusal);
    FileError error;
    m_staging.keepFolder(mailFolder);
    if (!m_staging.create(path, &error, m_format))
        return failed(error);
    // The staging folder exists by now, so makeFolder() has nothing to do for it.
    m_folders.insert(m_staging.path());
    const QByteArray marker = m_staging.path() + '/' + OutputMarkerName;
    if (!FileIO::writeFreshFile(marker, OutputMarker(m_format), &error, FileIO::OutputFileMode))
        return failed(error);
    return true;
}

QByteArray OutputFolder::mailboxPath(const QByteArray &sourcePath, const QByteArray &mailFolder)
{
    // Messages that follow each other from one folder share the path worked out for the first of
    // them.
    if (m_folderChange.changed(sourcePath))
        m_lastMailbox = mailboxPathOf(sourcePath, mailFolder);
    return m_lastMailbox;
}

QByteArray OutputFolder::mailboxPathOf(const QByteArray &sourcePath, const QByteArray &mailFolder)
{
    bool renamed = false;
    QByteArray mailbox = MailboxPathBelow(m_names, m_format, sourcePath, mailFolder, &renamed, &m_accounts);
    mailbox.prepend(m_staging.path() + '/');
    // The same mailbox can come up again after another folder; the set keeps it to one line in the
    // list.
    if (renamed && !m_renamedMailboxes.contains(mailbox)) {
        m_renamedMailboxes.insert(mailbox);
        const QByteArray shownPath = m_staging.shownPath(mailbox);
        m_renamed.append(QStringLiteral("%1: written to %2")
                             .arg(FileIO::displayPath(sourcePath.left(sourcePath.lastIndexOf('/'))),
                                 FileIO::displayPath(shownPath)));
    }
    return mailbox;
}

bool OutputFolder::addMailbox(const QByteArray &mailbox)
{
    if (m_mailboxes.contains(mailbox))
        return false;
    m_mailboxes.insert(mailbox);
    return true;
}

bool OutputFolder::makeFolder(const QByteArray &path)
{
    if (m_folders.contains(path))
        return true;
    FileError error;
    if (!FileIO::makePath(path, &error))
        return failed(error);
    // Noted only after success, so a folder that could not be made is tried again on the next
    // call.
    m_folders.insert(path);
    return true;
}

bool OutputFolder::install(bool keepEarlier)
{
    FileError error;
    if (!m_staging.install(&error, keepEarlier)) {
        if (!m_error.isSet())
            m_error = error;
        return false;
    }
    return true;
}

bool OutputFolder::failed(const FileError &error)
{
    // The path that failed is the hidden one the new output is built under,
    // never one inside an earlier output, which stays as it was.
    if (!m_error.isSet())
        m_error = error;
    return false;
}
