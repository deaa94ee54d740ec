/*
 * Walks a bundle folder and writes each folder, file and link through libarchive into a ZIP held
 * in memory. PackBundle opens the archive and enters the top folder under its fixed name;
 * packFolder then goes down the tree, handing each child to writeEntry before entering it. A small
 * struct carries the archive and the error target through the recursion. The first failure ends
 * the walk, and the buffer is a whole archive only once PackBundle has returned true.
 */
#include "ZipPacker.h"

#include "FileIO.h"
#include "UpdateArchive.h"

#include <QDir>
#include <QFile>

#include <algorithm>
#include <archive.h>
#include <archive_entry.h>
#include <cerrno>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace {

using Writer = std::unique_ptr<archive, decltype(&archive_write_free)>;
using Entry = std::unique_ptr<archive_entry, decltype(&archive_entry_free)>;

// Both pointers are borrowed: PackBundle's Writer owns the archive, and the error belongs to its
// caller.
struct Packer
{
    archive *zip;
    FileError *error;
};

// libarchive calls this with each finished block, and client is the QByteArray given to
// archive_write_open. Returning the full length says that all of it was taken.
la_ssize_t appendToBuffer(archive *, void *client, const void *data, size_t length)
{
    static_cast<QByteArray *>(client)->append(static_cast<const char *>(data), qsizetype(length));
    return la_ssize_t(length);
}

QByteArray readLink(const QByteArray &path, const struct stat &st)
{
    // One byte more than lstat reported shows whether the link has grown since. With a size of 10
    // the buffer holds 11: a result of 10 is the whole target, while 11 may be cut short and gives
    // an empty array, as a failed readlink does.
    QByteArray target(qsizetype(st.st_size) + 1, '\0');
    const ssize_t n = ::readlink(path.constData(), target.data(), size_t(target.size()));
    return n >= 0 && n < target.size() ? target.left(n) : QByteArray();
}

bool writeEntry(Packer &packer, const QByteArray &path, const QByteArray &name, const struct stat &st)
{
    Entry entry(archive_entry_new(), archive_entry_free);
    archive_entry_copy_pathname(entry.get(), name.constData());
    archive_entry_set_perm(entry.get(), st.st_mode & 07777);
    archive_entry_set_mtime(entry.get(), st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
    QByteArray data;
    if (S_ISDIR(st.st_mode)) {
        archive_entry_set_filetype(entry.get(), AE_IFDIR);
    } else if (S_ISLNK(st.st_mode)) {
        const QByteArray target = readLink(path, st);
        QList<QByteArray> parts;
        // The link is judged from its place inside the archive, not on disk, so its entry name is
        // split into parts for the check.
        UpdateArchive::entryComponents(name, &parts);
        if (!UpdateArchive::linkStaysInside(parts, target))
            return FileError::fail(packer.error,
                QStringLiteral("%1: the link leads out of the bundle").arg(QFile::decodeName(path)));
        archive_entry_set_filetype(entry.get(), AE_IFLNK);
        archive_entry_copy_symlink(entry.get(), target.constData());
    } else if (S_ISREG(st.st_mode)) {
        if (!FileIO::readWholeFile(path, data, packer.error))
            return false;
        archive_entry_set_filetype(entry.get(), AE_IFREG);
        // The size comes from the bytes just read, not from st, so header and data agree even if
        // the file changed after lstat.
        archive_entry_set_size(entry.get(), data.size());
    } else {
        return FileError::fail(
            packer.error, QStringLiteral("%1: not a file, folder or link").arg(QFile::decodeName(path)));
    }
    // The header must come before the data. Folders, links and empty files have no data and end
    // with the header. Even a libarchive warning counts as failure here, as only ARCHIVE_OK
    // passes.
    if (archive_write_header(packer.zip, entry.get()) != ARCHIVE_OK
        || (!data.isEmpty()
            && archive_write_data(packer.zip, data.constData(), size_t(data.size())) != data.size()))
        return FileError::fail(packer.error, QString::fromLocal8Bit(archive_error_string(packer.zip)));
    return true;
}

// Entries in name order, so that the same bundle always packs the same way.
bool packFolder(Packer &packer, const QByteArray &path, const QByteArray &name)
{
    QDir dir(QFile::decodeName(path));
    // Hidden and System make the listing include dot files, broken links and special files, so
    // that writeEntry can refuse what it cannot pack instead of it being left out silently.
    QStringList children
        = dir.entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    if (!dir.exists())
        return FileError::failErrno(packer.error, path);
    // QDir sorts by its own rules, which ignore case; this plain comparison of code units does not
    // depend on the locale.
    std::sort(children.begin(), children.end());
    for (const QString &child : children) {
        const QByteArray childPath = path + '/' + QFile::encodeName(child);
        const QByteArray childName = name + '/' + QFile::encodeName(child);
        struct stat st;
        // lstat describes a link itself, not its target. A link to a folder is therefore packed as
        // a link and never entered, which also rules out endless loops.
        if (::lstat(childPath.constData(), &st) != 0)
            return FileError::failErrno(packer.error, childPath);
        if (!writeEntry(packer, childPath, childName, st))
            return false;
        if (S_ISDIR(st.st_mode) && !packFolder(packer, childPath, childName))
            return false;
    }
    return true;
}

} // namespace

bool PackBundle(const QString &bundleFolder, QByteArray *zip, FileError *error)
{
    const QByteArray path = QFile::encodeName(QDir::cleanPath(bundleFolder));
    struct stat st;
    // stat follows a link here, unlike in packFolder, so the bundle may itself be named through a
    // link and is still packed as a folder.
    if (::stat(path.constData(), &st) != 0)
        return FileError::failErrno(error, path);
    if (!S_ISDIR(st.st_mode))
        return FileError::fail(error, QStringLiteral("%1: not a folder").arg(bundleFolder));
    zip->clear();
    Writer writer(archive_write_new(), archive_write_free);
    Packer packer { writer.get(), error };
    archive_write_set_format_zip(packer.zip);
    // Keeps libarchive from padding the last block, so the buffer ends where the archive does.
    archive_write_set_bytes_in_last_block(packer.zip, 1);
    if (archive_write_open(packer.zip, zip, nullptr, appendToBuffer, nullptr) != ARCHIVE_OK)
        return FileError::fail(error, QString::fromLocal8Bit(archive_error_string(packer.zip)));
    const QByteArray top = UpdateArchive::BundleName;
    if (!writeEntry(packer, path, top, st) || !packFolder(packer, path, top))
        return false;
    // Closing writes the ZIP's central directory, without which the archive cannot be read. It is
    // done here, not left to the Writer's destructor, so that a failure is reported and the buffer
    // is complete on return.
    if (archive_write_close(packer.zip) != ARCHIVE_OK)
        return FileError::fail(error, QString::fromLocal8Bit(archive_error_string(packer.zip)));
    return true;
}
