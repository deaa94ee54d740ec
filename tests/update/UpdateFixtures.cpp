/*
 * Builds the inputs of the update tests and describes trees on disk so that they can be compared.
 * A list of Entry values is the common form: bundleEntries() makes it, underFolder() moves it
 * below a top folder, and makeTree() writes it to disk or makeZip() packs it in memory. snapshot()
 * turns a tree on disk into a map, so an installed bundle can be checked against one written by
 * makeTree(). In a list, folders must precede the files in them, since makeTree() opens a file
 * without creating its parent.
 */
#include "UpdateFixtures.h"

#include "MailferryVersion.h"
#include "SelfUpdate.h"
#include "UpdateSignature.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include <archive.h>
#include <archive_entry.h>
#include <sys/stat.h>
#include <unistd.h>

namespace UpdateFixtures {

QByteArray runningVersion()
{
    return MAILFERRY_VERSION;
}

QByteArray newerVersion()
{
    QList<QByteArray> parts = runningVersion().split('.');
    parts.last() = QByteArray::number(parts.last().toUInt() + 1);
    return parts.join('.');
}

QByteArray infoPlist(const QByteArray &version, const QByteArray &identifier)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
           "\t<key>CFBundleIdentifier</key>\n\t<string>"
        + identifier + "</string>\n\t<key>CFBundleVersion</key>\n\t<string>" + version
        + "</string>\n</dict>\n</plist>\n";
}

QList<Entry> bundleEntries(const QByteArray &marker, const QByteArray &version)
{
    const QByteArray bundleVersion
        = !version.isEmpty() ? version : (marker == "old" ? runningVersion() : newerVersion());
    // The modes 0444, 0750 and 0700 show up in snapshot(), so an install that loses permissions is
    // noticed. The link target "help" is relative to Contents/Resources.
    return {
        { "Contents", Entry::Folder, {}, 0755 },
        { "Contents/Info.plist", Entry::File, infoPlist(bundleVersion), 0644 },
        { "Contents/MacOS", Entry::Folder, {}, 0755 },
        { "Contents/MacOS/Mailferry", Entry::File,
            "#!/bin/sh\nif [ \"$1\" = --version ]; then echo 'Mailferry " + bundleVersion
                + "'; exit 0; fi\necho " + marker + "\n",
            0755 },
        { "Contents/Resources", Entry::Folder, {}, 0755 },
        { "Contents/Resources/Eula.txt", Entry::File, "Agreement " + marker + "\n", 0444 },
        { "Contents/Resources/help", Entry::Folder, {}, 0750 },
        { "Contents/Resources/help/index.htm", Entry::File, "<p>" + marker + "</p>\n", 0644 },
        { "Contents/Resources/Current", Entry::Link, "help", 0777 },
        { "Contents/Empty", Entry::Folder, {}, 0700 },
    };
}

void runFrom(const QString &bundle)
{
    makeTree(bundle, bundleEntries("old"));
    SetApplicationDirOverride(bundle + QStringLiteral("/Contents/MacOS"));
}

QList<Entry> underFolder(const QByteArray &prefix, const QList<Entry> &entries)
{
    // prefix has to end in a slash: "Mailferry.app/" loses it here to name the folder itself,
    // while the entries below need it as their separator.
    QList<Entry> result { { prefix.chopped(1), Entry::Folder, {}, 0755 } };
    for (Entry entry : entries) {
        entry.name.prepend(prefix);
        result.append(entry);
    }
    return result;
}

void makeTree(const QString &folder, const QList<Entry> &entries)
{
    QVERIFY(QDir().mkpath(folder));
    // Permissions go on last, so that read-only folders can still be filled.
    for (const Entry &entry : entries) {
        const QString path = folder + QLatin1Char('/') + QString::fromUtf8(entry.name);
        const QByteArray name = QFile::encodeName(path);
        if (entry.kind == Entry::Folder) {
            QVERIFY(QDir().mkpath(path));
        } else if (entry.kind == Entry::Link) {
            // symlink() fails on a name that exists, so a list with links needs a folder that does
            // not hold them yet. A failed check returns from makeTree() only; the caller goes on.
            QCOMPARE(::symlink(entry.data.constData(), name.constData()), 0);
        } else {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QCOMPARE(file.write(entry.data), entry.data.size());
        }
    }
    for (const Entry &entry : entries) {
        const QByteArray name = QFile::encodeName(folder + QLatin1Char('/') + QString::fromUtf8(entry.name));
        // chmod() follows links and would change the mode of the target instead.
        if (entry.kind != Entry::Link)
            QCOMPARE(::chmod(name.constData(), mode_t(entry.perm)), 0);
    }
}

namespace {

// libarchive takes the result as the number of bytes consumed, so the full length says that
// nothing is left over.
la_ssize_t appendTo(archive *, void *client, const void *data, size_t length)
{
    static_cast<QByteArray *>(client)->append(static_cast<const char *>(data), qsizetype(length));
    return la_ssize_t(length);
}

} // namespace

QByteArray makeZip(const QList<Entry> &entries)
{
    QByteArray zip;
    archive *writer = archive_write_new();
    archive_write_set_format_zip(writer);
    // With a last block size of 1 the archive ends at its last byte instead of being padded to a
    // full block.
    archive_write_set_bytes_in_last_block(writer, 1);
    archive_write_open(writer, &zip, nullptr, appendTo, nullptr);
    for (const Entry &item : entries) {
        archive_entry *entry = archive_entry_new();
        archive_entry_copy_pathname(entry, item.name.constData());
        archive_entry_set_perm(entry, mode_t(item.perm));
        archive_entry_set_mtime(entry, FixtureTime, 0);
        const unsigned type = item.kind == Entry::Folder ? AE_IFDIR
            : item.kind == Entry::Link                   ? AE_IFLNK
                                                         : AE_IFREG;
        archive_entry_set_filetype(entry, type);
        if (item.kind == Entry::Link)
            archive_entry_copy_symlink(entry, item.data.constData());
        // The size belongs to the entry's header, so it is set before the header is written.
        if (item.kind == Entry::File)
            archive_entry_set_size(entry, item.data.size());
        archive_write_header(writer, entry);
        if (item.kind == Entry::File)
            archive_write_data(writer, item.data.constData(), size_t(item.data.size()));
        archive_entry_free(entry);
    }
    archive_write_close(writer);
    archive_write_free(writer);
    return zip;
}

QMap<QString, QString> snapshot(const QString &folder)
{
    QMap<QString, QString> result;
    // System includes links whose target is missing. Links to folders are listed but not entered,
    // because FollowSymlinks is not set.
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        struct stat st;
        // lstat() describes a link itself, not what it points to.
        if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
            continue;
        // Taken before the mode is touched below. A file of mode 0444 holding "Agreement old"
        // becomes "444 Agreement old", a folder of mode 0750 becomes "folder 750".
        QString description = QString::number(st.st_mode & 07777, 8);
        if (S_ISLNK(st.st_mode)) {
            char target[4096];
            // readlink() writes no terminating zero, so n is the length; on failure it is -1 and
            // the target is shown as empty.
            const ssize_t n = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
            description = QStringLiteral("link -> ") + QString::fromUtf8(target, n > 0 ? n : 0);
        } else if (S_ISDIR(st.st_mode)) {
            description.prepend(QStringLiteral("folder "));
        } else {
            // A file that its owner may not read could not be opened, so 0400 is added for the
            // time of reading and the old mode is put back afterwards.
            QFile file(path);
            ::chmod(QFile::encodeName(path).constData(), st.st_mode | 0400);
            file.open(QIODevice::ReadOnly);
            const QByteArray contents = file.readAll();
            // Big files by their digest, so that a failed comparison stays readable.
            description += QLatin1Char(' ')
                + QString::fromUtf8(contents.size() <= 1024
                        ? contents
                        : QCryptographicHash::hash(contents, QCryptographicHash::Sha256).toHex());
            ::chmod(QFile::encodeName(path).constData(), st.st_mode);
        }
        // folder must come without a trailing slash: "/tmp/t" and "/tmp/t/Contents/Empty" give
        // "Contents/Empty".
        result.insert(path.mid(folder.size() + 1), description);
    }
    return result;
}

QStringList namesIn(const QString &folder)
{
    return QDir(folder).entryList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Name);
}

KeyPair newKeyPair()
{
    KeyPair pair;
    UpdateSignature::generateKeyPair(&pair.publicKey, &pair.secretKey);
    return pair;
}

} // namespace UpdateFixtures
