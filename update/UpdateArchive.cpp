/*
 * Unpacks one top-level folder of a ZIP archive to disk through libarchive, entry by entry.
 * extractBundle reads a header, entryComponents splits its name, checkEntry judges its type and
 * link target, and only then does extractEntry write it. Entries outside the bundle pass the same
 * checks before they are skipped, so a bad one fails the whole call. Since checking and writing
 * alternate, a failure can come after earlier entries are already on disk.
 */
#include "UpdateArchive.h"

#include <QCoreApplication>
#include <QFile>

#include <archive.h>
#include <archive_entry.h>
#include <memory>

namespace {

using ReadArchive = std::unique_ptr<archive, decltype(&archive_read_free)>;
using DiskWriter = std::unique_ptr<archive, decltype(&archive_write_free)>;

// Our own checks come first; libarchive's secure flags guard the same ground
// once more and also refuse to write through a link unpacked earlier.
constexpr int ExtractFlags = ARCHIVE_EXTRACT_PERM | ARCHIVE_EXTRACT_TIME | ARCHIVE_EXTRACT_SECURE_NODOTDOT
    | ARCHIVE_EXTRACT_SECURE_SYMLINKS;

// The texts of this file, under the context lupdate files them in.
struct UpdateArchiveText
{
    Q_DECLARE_TR_FUNCTIONS(UpdateArchive)
};

QString archiveError(archive *a)
{
    const char *text = archive_error_string(a);
    return text ? QString::fromLocal8Bit(text) : UpdateArchiveText::tr("unknown error");
}

// Checks one entry; *install tells whether it belongs to the bundle.
bool checkEntry(archive_entry *entry, const QList<QByteArray> &parts, bool *install, FileError *error)
{
    const QString name = QString::fromLocal8Bit(archive_entry_pathname(entry));
    *install = !parts.isEmpty() && parts.first() == UpdateArchive::BundleName;
    if (archive_entry_hardlink(entry))
        return FileError::fail(
            error, UpdateArchiveText::tr("The update holds a hard link, which is not allowed: %1").arg(name));
    const auto type = archive_entry_filetype(entry);
    if (type != AE_IFREG && type != AE_IFDIR && type != AE_IFLNK)
        return FileError::fail(error,
            UpdateArchiveText::tr("The update holds a special file, which is not allowed: %1").arg(name));
    if (type == AE_IFLNK) {
        const char *target = archive_entry_symlink(entry);
        if (!target || !UpdateArchive::linkStaysInside(parts, target))
            return FileError::fail(error,
                UpdateArchiveText::tr("The update holds a link that leads out of the application: %1")
                    .arg(name));
    }
    // The bare bundle name must be a folder because everything else is unpacked beneath it. A link
    // of that name has already failed above, as linkStaysInside wants at least two components.
    if (*install && parts.size() == 1 && type != AE_IFDIR)
        return FileError::fail(error,
            UpdateArchiveText::tr("%1 in the update is not a folder.")
                .arg(QLatin1String(UpdateArchive::BundleName)));
    return true;
}

bool copyData(archive *in, archive *out, FileError *error)
{
    const void *block;
    size_t size;
    la_int64_t offset;
    for (;;) {
        const int r = archive_read_data_block(in, &block, &size, &offset);
        if (r == ARCHIVE_EOF)
            return true;
        // libarchive's codes fall from ARCHIVE_OK through ARCHIVE_WARN to the failures, so "below
        // ARCHIVE_WARN" lets warnings pass and stops on real errors.
        if (r < ARCHIVE_WARN)
            return FileError::fail(error, archiveError(in));
        if (archive_write_data_block(out, block, size, offset) < ARCHIVE_WARN)
            return FileError::fail(error, archiveError(out));
    }
}

bool extractEntry(archive *in, archive *out, archive_entry *entry, const QByteArray &path, FileError *error)
{
    // The path rebuilt from the checked components replaces the archive's own name, so what is
    // written is exactly what was checked, and it lands under the target folder rather than the
    // current one.
    archive_entry_set_pathname(entry, path.constData());
    if (archive_write_header(out, entry) < ARCHIVE_WARN)
        return FileError::fail(error, archiveError(out));
    if (archive_entry_filetype(entry) == AE_IFREG && !copyData(in, out, error))
        return false;
    if (archive_write_finish_entry(out) < ARCHIVE_WARN)
        return FileError::fail(error, archiveError(out));
    return true;
}

} // namespace

namespace UpdateArchive {

const char BundleName[] = "Mailferry.app";

bool entryComponents(const QByteArray &name, QList<QByteArray> *components)
{
    components->clear();
    // "a//./b" yields a and b. A name such as "./" succeeds with an empty list, which checkEntry
    // then counts as outside the bundle.
    if (name.isEmpty() || name.startsWith('/'))
        return false;
    for (const QByteArray &part : name.split('/')) {
        if (part == "..")
            return false;
        if (!part.isEmpty() && part != ".")
            components->append(part);
    }
    return true;
}

bool linkStaysInside(const QList<QByteArray> &entry, const QByteArray &target)
{
    if (entry.size() < 2 || target.isEmpty() || target.startsWith('/'))
        return false;
    // For Mailferry.app/Contents/Current the depth starts at 2. The target "../x" lowers it to 1,
    // still inside the bundle; "../../x" reaches 0 and is refused. "x/../y" fails too, because
    // climbing ended at x.
    qsizetype depth = entry.size() - 1; // the link's folder, counted from above the bundle
    bool climbing = true;
    for (const QByteArray &part : target.split('/')) {
        if (part.isEmpty() || part == ".")
            continue;
        if (part != "..") {
            climbing = false;
            continue;
        }
        if (!climbing || --depth < 1)
            return false;
    }
    return true;
}

bool extractBundle(int fd, const QString &folder, FileError *error)
{
    ReadArchive in(archive_read_new(), archive_read_free);
    DiskWriter out(archive_write_disk_new(), archive_write_free);
    archive_read_support_format_zip(in.get());
    archive_write_disk_set_options(out.get(), ExtractFlags);
    // Reading through the descriptor leaves it open afterwards; closing it remains the caller's
    // task.
    if (archive_read_open_fd(in.get(), fd, 64 * 1024) != ARCHIVE_OK)
        return FileError::fail(error, archiveError(in.get()));
    const QByteArray base = QFile::encodeName(folder);
    for (;;) {
        archive_entry *entry;
        const int r = archive_read_next_header(in.get(), &entry);
        if (r == ARCHIVE_EOF)
            break;
        // An entry without a readable name is refused here, because the code below uses the name
        // without testing it for null.
        if (r < ARCHIVE_WARN || !archive_entry_pathname(entry))
            return FileError::fail(error, archiveError(in.get()));
        QList<QByteArray> parts;
        if (!entryComponents(archive_entry_pathname(entry), &parts))
            return FileError::fail(error,
                UpdateArchiveText::tr("The update holds an entry outside its own folder: %1")
                    .arg(QString::fromLocal8Bit(archive_entry_pathname(entry))));
        bool install = false;
        if (!checkEntry(entry, parts, &install, error))
            return false;
        if (!install)
            continue; // the reader skips the unread data of this entry
        if (!extractEntry(in.get(), out.get(), entry, base + '/' + parts.join('/'), error))
            return false;
    }
    // Closing explicitly matters: libarchive puts off some folder permissions and times until now,
    // and an error from the deleter would go unnoticed.
    if (archive_write_close(out.get()) < ARCHIVE_WARN)
        return FileError::fail(error, archiveError(out.get()));
    return true;
}

} // namespace UpdateArchive
