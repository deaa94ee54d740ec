/*
 * Builds an output folder in a staging place and installs it at the end. prepare() checks the
 * destination, creates the staging folder and writes the marker. A message's folder is then turned
 * into a mailbox path, and records collect in one batch that flush() appends to the one open
 * mailbox file. Failing steps end in failed(), which keeps the first error and returns false, so
 * calls chain with && and ||.
 */
#include "output/FolderWriter.h"

#include "output/OutputGuard.h"

bool FolderWriter::prepare(const QByteArray &outputPath)
{
    m_final = outputPath;
    m_error = WriteError();
    m_folderChange.reset();
    m_names = OutputTreeNames(m_format);
    const OutputFormatInfo &format = InfoOf(m_format);
    const QString refusal = CheckOutput(m_mailFolder, outputPath, m_format);
    if (!refusal.isEmpty())
        return failed(FileError::withText(refusal));
    FileError error;
    m_staging.keepFolder(m_mailFolder);
    if (!m_staging.create(outputPath, &error, m_format))
        return failed(error);
    m_folders.insert(m_staging.path());
    return writeFile(format.markerPath, format.marker.toByteArray()) && begin();
}

bool FolderWriter::writeFile(const QByteArray &relativePath, const QByteArray &contents)
{
    const QByteArray path = m_staging.path() + '/' + relativePath;
    FileError error;
    // The path holds at least the slash added above, so the cut gives a folder: for
    // "Contents/PkgInfo" it is "Contents" in the staging folder.
    return (makeFolder(path.left(path.lastIndexOf('/')))
               && FileIO::writeFreshFile(path, contents, &error, FileIO::OutputFileMode))
        || failed(error);
}

QByteArray FolderWriter::mailboxPath(const QByteArray &sourcePath)
{
    if (!m_folderChange.changed(sourcePath))
        return m_lastMailbox;
    bool renamed = false;
    m_lastMailbox = m_staging.path() + '/'
        + MailboxPathBelow(m_names, m_format, sourcePath, m_mailFolder, &renamed, &m_accounts);
    // Once addMailbox() has noted the mailbox, this is skipped; until then the text comparison
    // below keeps a folder met again from being listed twice.
    if (renamed && !m_mailboxes.contains(m_lastMailbox)) {
        const QString listed = QStringLiteral("%1: written to %2")
                                   .arg(FileIO::displayPath(sourcePath.left(sourcePath.lastIndexOf('/'))),
                                       FileIO::displayPath(m_staging.shownPath(m_lastMailbox)));
        if (!m_renamed.contains(listed))
            m_renamed.append(listed);
    }
    return m_lastMailbox;
}

bool FolderWriter::addMailbox(const QByteArray &mailbox)
{
    if (m_mailboxes.contains(mailbox))
        return false;
    m_mailboxes.insert(mailbox);
    return true;
}

bool FolderWriter::makeFolder(const QByteArray &path)
{
    if (m_folders.contains(path))
        return true;
    FileError error;
    if (!FileIO::makePath(path, &error))
        return failed(error);
    // Noted only after success, so a folder that failed is tried again on the next call.
    m_folders.insert(path);
    return true;
}

bool FolderWriter::useMailboxFile(const QByteArray &path, bool *created)
{
    if (m_mailboxFile.isOpen() && m_mailboxFile.path() == path)
        return true;
    // The batch holds records for the file still open, so they must be written before another file
    // is opened, or they would land in the wrong mailbox.
    if (!finish() || !makeFolder(path.left(path.lastIndexOf('/'))))
        return false;
    // Must be worked out before addMailbox() below, which would make every mailbox look known.
    const bool isNew = !m_mailboxes.contains(path) && !FileIO::exists(path);
    FileError error;
    if (!m_mailboxFile.open(path, &error))
        return failed(error);
    addMailbox(path);
    if (created)
        *created = isNew;
    return true;
}

bool FolderWriter::flush()
{
    FileError error;
    return m_batch.writeTo(m_mailboxFile, &error) || failed(error);
}

bool FolderWriter::finish()
{
    if (!flush())
        return false;
    FileError error;
    return m_mailboxFile.close(&error) || failed(error);
}

bool FolderWriter::commit(bool keepEarlier)
{
    // Records still in the batch must reach their file before the folder is installed.
    if (!finish())
        return false;
    FileError error;
    return m_staging.install(&error, keepEarlier) || failed(error);
}

QString FolderWriter::placedBeside() const
{
    const QByteArray placed = m_staging.installedPath();
    return placed.isEmpty() || placed == m_final ? QString() : FileIO::displayPath(placed);
}
