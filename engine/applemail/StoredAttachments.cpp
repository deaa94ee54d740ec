/*
 * Locates the attachments kept beside a partial message and appends them, encoded, to a message
 * being rebuilt. AttachmentFolderOf() derives the folder from the message's path, find() picks the
 * one file in a section's folder below it, and appendEncoded() streams that file through a
 * TransferEncoder. m_root, when set, bounds both the lookup and the read, and m_buffer is kept
 * between calls.
 */
#include "applemail/StoredAttachments.h"

#include "FileIO.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>

namespace {

constexpr qsizetype ReadPiece = 256 * 1024;

// What the Finder leaves in a folder it has shown, or writes beside every
// file on a disk without extended attributes: never an attachment.
bool isFinderFile(const char *name)
{
    return std::strcmp(name, ".DS_Store") == 0 || std::strncmp(name, "._", 2) == 0;
}

} // namespace

QByteArray AttachmentFolderOf(const QByteArray &messagePath)
{
    const qsizetype slash = messagePath.lastIndexOf('/');
    if (slash < 0)
        return QByteArray();
    const QByteArrayView folder = QByteArrayView(messagePath).first(slash);
    const QByteArrayView name = QByteArrayView(messagePath).sliced(slash + 1);
    const qsizetype dot = name.indexOf('.');
    if (!folder.endsWith("/Messages") || dot <= 0)
        return QByteArray();
    // Cuts the eight letters of "Messages" but keeps the slash: ".../Messages/12.partial.emlx"
    // gives ".../Attachments/12/". find() relies on the closing slash, as it appends the section
    // directly.
    return folder.chopped(8).toByteArray() + "Attachments/" + name.first(dot).toByteArray() + '/';
}

QByteArray StoredAttachments::find(const QByteArray &folder, const QByteArray &section, QString &reason) const
{
    const QByteArray partFolder = folder + section;
    DIR *dir = ::opendir(partFolder.constData());
    if (!dir) {
        // A folder that is simply not there leaves reason untouched, so the caller can tell it
        // from a real failure.
        if (errno != ENOENT && errno != ENOTDIR)
            reason = FileError(partFolder, errno).text();
        return QByteArray();
    }
    // Attachments/, <N>/ or the part's folder may be links themselves.
    if (m_root && m_root->isSet() && !m_root->holds(::dirfd(dir))) {
        ::closedir(dir);
        reason = FileError(partFolder, FileIO::LinkLeavesStore).text();
        return QByteArray();
    }
    QByteArray found;
    int files = 0;
    while (dirent *entry = ::readdir(dir)) {
        struct stat st;
        // Flags of 0 make fstatat() follow links, so a link to a regular file counts as a file.
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0
            || isFinderFile(entry->d_name) || ::fstatat(::dirfd(dir), entry->d_name, &st, 0) != 0
            || !S_ISREG(st.st_mode))
            continue;
        if (++files == 1)
            found = partFolder + '/' + entry->d_name;
    }
    ::closedir(dir);
    if (files == 1)
        return found;
    reason = files == 0
        ? QStringLiteral("%1 holds no file").arg(FileIO::displayPath(partFolder))
        : QStringLiteral("%1 holds %2 files, not one").arg(FileIO::displayPath(partFolder)).arg(files);
    return QByteArray();
}

bool StoredAttachments::appendEncoded(const QByteArray &file, TransferEncoder::Kind kind, bool quoteFromLines,
    QByteArray &out, FileError *error)
{
    struct stat st;
    // The size only serves to reserve room once; if stat() fails, out grows as pieces arrive.
    if (::stat(file.constData(), &st) == 0 && st.st_size <= FileIO::LargestReadableFile())
        out.reserve(out.size() + qsizetype(TransferEncoder::encodedSize(kind, st.st_size)));
    if (m_buffer.capacity() < ReadPiece)
        m_buffer.reserve(ReadPiece);
    const qsizetype start = out.size();
    TransferEncoder encoder(kind, quoteFromLines);
    if (!FileIO::readInChunks(
            file, m_buffer, [&](QByteArrayView piece) { encoder.add(piece, out); }, error, m_root)) {
        // Pieces may already have been appended, so out is cut back to what the caller passed in.
        out.resize(start);
        return false;
    }
    encoder.finish(out);
    return true;
}
