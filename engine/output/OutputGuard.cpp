#include "output/OutputGuard.h"

#include "FileIO.h"
#include "output/OutputFormats.h"

#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

int openFolder(int at, const char *name)
{
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool sameEntry(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Is the folder at `entry` the mail folder or one above it? Climbs from the
// mail folder through ".." to the root, so links on the way do not matter.
bool climbsTo(const struct stat &entry, const QByteArray &mailFolder)
{
    // O_PATH: a folder on the way that we may not read still counts.
    int fd = ::open(mailFolder.isEmpty() ? "/" : mailFolder.constData(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    bool holds = false;
    while (fd >= 0 && !holds) {
        struct stat here;
        if (::fstat(fd, &here) != 0)
            break;
        holds = sameEntry(here, entry);
        const int parent = ::openat(fd, "..", O_PATH | O_DIRECTORY | O_CLOEXEC);
        struct stat up;
        const bool atRoot = parent < 0 || ::fstat(parent, &up) != 0 || sameEntry(up, here);
        ::close(fd);
        fd = parent;
        if (atRoot)
            break;
    }
    if (fd >= 0)
        ::close(fd);
    return holds;
}

// Does the folder open as fd, or any folder below it, hold the mail folder
// (wanted)? Walks down without following links, so that a mail folder
// reached through a bind mount inside an earlier output is found there too,
// where climbing from the mail folder leaves the mount. Takes fd.
bool treeHolds(int fd, const struct stat &wanted)
{
    struct stat here;
    if (::fstat(fd, &here) == 0 && sameEntry(here, wanted)) {
        ::close(fd);
        return true;
    }
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        ::close(fd);
        return false;
    }
    bool holds = false;
    while (const dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        if (entry->d_type != DT_DIR && entry->d_type != DT_UNKNOWN)
            continue;
        const int child = openFolder(::dirfd(dir), name);
        // Out of descriptors in a tree this deep: what cannot be looked at is not replaced.
        if ((child < 0 && (errno == EMFILE || errno == ENFILE)) || (child >= 0 && treeHolds(child, wanted))) {
            holds = true;
            break;
        }
    }
    ::closedir(dir);
    return holds;
}

// Is the folder at outputPath the mail folder, or does it hold it, by any
// path: the folders above the mail folder, and the folders below the output.
bool holdsMailFolder(const QByteArray &outputPath, const QByteArray &mailFolder)
{
    struct stat output;
    struct stat mail;
    if (::stat(outputPath.constData(), &output) != 0 || !S_ISDIR(output.st_mode))
        return false;
    if (climbsTo(output, mailFolder))
        return true;
    if (::stat(mailFolder.isEmpty() ? "/" : mailFolder.constData(), &mail) != 0)
        return false;
    const int fd = ::open(outputPath.constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    return fd >= 0 && treeHolds(fd, mail);
}

// Does the regular file at path below the folder fd hold exactly bytes?
// Nothing on the way is followed if it is a link. Takes fd.
bool holdsExactly(int fd, QByteArrayView path, QByteArrayView bytes)
{
    qsizetype slash;
    while (fd >= 0 && (slash = path.indexOf('/')) >= 0) {
        const int inner = openFolder(fd, path.first(slash).toByteArray().constData());
        ::close(fd);
        fd = inner;
        path = path.sliced(slash + 1);
    }
    if (fd < 0)
        return false;
    const QByteArray name = path.toByteArray();
    bool matches = false;
    struct stat st;
    if (::fstatat(fd, name.constData(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
        && st.st_size == bytes.size()) {
        const int file = ::openat(fd, name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (file >= 0) {
            QByteArray read(bytes.size() + 1, Qt::Uninitialized);
            matches = FileIO::readFully(file, read.data(), read.size()) == bytes.size()
                && QByteArrayView(read).first(bytes.size()) == bytes;
            ::close(file);
        }
    }
    ::close(fd);
    return matches;
}

} // namespace

bool IsMailferryOutput(const QByteArray &path, OutputFormat format)
{
    const OutputFormatInfo &info = InfoOf(format);
    return holdsExactly(openFolder(AT_FDCWD, path.constData()), info.markerPath, info.marker);
}

bool IsReplaceableOutput(const QByteArray &path, OutputFormat format)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 && errno == ENOENT)
        return true;
    return IsMailferryOutput(path, format);
}

QString CheckOutput(const QByteArray &mailFolder, const QByteArray &outputPath, OutputFormat format)
{
    const QString shown = FileIO::displayPath(outputPath);
    struct stat st;
    if (::lstat(outputPath.constData(), &st) != 0)
        return QString(); // nothing there yet (or a parent folder is missing: the run says so)
    if (holdsMailFolder(outputPath, mailFolder))
        return QStringLiteral("The %1 \"%2\" would replace the mail folder \"%3\" or a folder that holds it. "
                              "Choose another name or place for the %1.")
            .arg(OutputKindName(format), shown, FileIO::displayPath(mailFolder));
    if (!IsReplaceableOutput(outputPath, format))
        return QStringLiteral("\"%1\" already exists and is not a Mailferry %2. Choose another name.")
            .arg(shown, OutputKindName(format));
    return QString();
}
