#include "ArchivePackage.h"

#include "FileIO.h"
#include "MailWriter.h"
#include "OutputFolder.h"

#include <QDateTime>
#include <QList>
#include <QRandomGenerator>
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr QByteArrayView PkgInfoBytes("rge OPIM");
constexpr QByteArrayView StagingTag(".mailferry-");

int openFolder(int at, const char *name)
{
    return ::openat(at, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool sameEntry(const struct stat &a, const struct stat &b)
{
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// The folder a path lies in ("" for a bare name) and the path's last name.
QByteArray folderOf(const QByteArray &path)
{
    return path.left(path.lastIndexOf('/') + 1);
}

QByteArray nameOf(const QByteArray &path)
{
    return path.mid(path.lastIndexOf('/') + 1);
}

// ".<name>.mailferry-": every hidden folder of a package path starts so.
QByteArray stagingPrefix(const QByteArray &packagePath)
{
    return '.' + nameOf(packagePath) + StagingTag.toByteArray();
}

// prefix + eight letters or digits (+ "-old" for one moved aside): the
// package of another name that starts alike is no business of ours.
bool isStagingName(QByteArrayView name, QByteArrayView prefix)
{
    if (!name.startsWith(prefix))
        return false;
    QByteArrayView ending = name.sliced(prefix.size());
    if (ending.endsWith("-old"))
        ending.chop(4);
    const auto letterOrDigit
        = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); };
    return ending.size() == 8 && std::all_of(ending.begin(), ending.end(), letterOrDigit);
}

QByteArray randomEnding()
{
    static const char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    QByteArray ending(8, 'x');
    for (char &c : ending)
        c = letters[QRandomGenerator::system()->bounded(int(sizeof letters - 1))];
    return ending;
}

// Opens and locks the folder at path, when nobody else holds it and it is
// still the folder of that name once locked. -1 otherwise.
int lockFolder(const QByteArray &path)
{
    const int fd = openFolder(AT_FDCWD, path.constData());
    if (fd < 0)
        return -1;
    struct stat held, named;
    if (::flock(fd, LOCK_EX | LOCK_NB) == 0 && ::fstat(fd, &held) == 0
        && ::lstat(path.constData(), &named) == 0 && sameEntry(held, named))
        return fd;
    ::close(fd);
    return -1;
}

// Every hidden folder of the package's pattern beside it.
QList<QByteArray> stagingFolders(const QByteArray &packagePath)
{
    const QByteArray folder = folderOf(packagePath);
    const QByteArray prefix = stagingPrefix(packagePath);
    DIR *dir = ::opendir(folder.isEmpty() ? "." : folder.constData());
    if (!dir)
        return {};
    QList<QByteArray> found;
    while (dirent *entry = ::readdir(dir)) {
        if (isStagingName(QByteArrayView(entry->d_name), prefix))
            found.append(folder + entry->d_name);
    }
    ::closedir(dir);
    return found;
}

// Renames without replacing anything; where the file system knows no
// RENAME_NOREPLACE, by looking first.
bool renameNoReplace(const QByteArray &from, const QByteArray &to)
{
    if (::renameat2(AT_FDCWD, from.constData(), AT_FDCWD, to.constData(), RENAME_NOREPLACE) == 0)
        return true;
    if (errno != EINVAL)
        return false;
    if (FileIO::exists(to)) {
        errno = EEXIST;
        return false;
    }
    return ::rename(from.constData(), to.constData()) == 0;
}

// A run killed between the two renames of the fallback left nothing at the
// package's name and the earlier package aside as "<hidden>-old": it goes
// back first, so that it is never taken for a leftover.
void restoreSteppedAside(const QByteArray &packagePath, OutputFormat format)
{
    if (FileIO::exists(packagePath))
        return;
    for (const QByteArray &path : stagingFolders(packagePath)) {
        if (!path.endsWith("-old") || !IsReplaceableOutput(path, format) || !FileIO::exists(path))
            continue;
        const int fd = lockFolder(path);
        if (fd < 0)
            continue;
        const bool restored = renameNoReplace(path, packagePath);
        ::close(fd);
        if (restored || FileIO::exists(packagePath))
            return;
    }
}

// What a killed run left beside the package: every hidden folder of that
// package's pattern that no running conversion holds. An earlier package
// moved aside is kept while nothing is in place.
void removeLeftovers(const QByteArray &packagePath, FileIO::KeptFolder *keep)
{
    const bool outputInPlace = FileIO::exists(packagePath);
    for (const QByteArray &path : stagingFolders(packagePath)) {
        if (!outputInPlace && path.endsWith("-old"))
            continue;
        const int fd = lockFolder(path);
        if (fd < 0)
            continue;
        FileIO::removeTree(path, nullptr, keep);
        ::close(fd);
    }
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

} // namespace

namespace StagingForTesting {
bool noExchange = false;
void (*betweenRenames)() = nullptr;
} // namespace StagingForTesting

QByteArray StoppedOutputPath(
    const QByteArray &outputPath, OutputFormat format, const QByteArray &stamp, int attempt)
{
    const bool archive = format == OutputFormat::Rge && outputPath.endsWith(".rge");
    QByteArray path = archive ? outputPath.chopped(4) : outputPath;
    path += " (stopped " + stamp + ')';
    if (attempt > 1)
        path += ' ' + QByteArray::number(attempt);
    if (archive)
        path += ".rge";
    return path;
}

bool IsReplaceableOutput(const QByteArray &path, OutputFormat format)
{
    struct stat st;
    if (::lstat(path.constData(), &st) != 0 && errno == ENOENT)
        return true;
    return format == OutputFormat::Rge ? IsMailferryPackage(path) : IsMailferryOutput(path, format);
}

bool IsMailferryPackage(const QByteArray &packagePath)
{
    const int package = openFolder(AT_FDCWD, packagePath.constData());
    if (package < 0)
        return false;
    const int contents = openFolder(package, "Contents");
    ::close(package);
    if (contents < 0)
        return false;
    struct stat st;
    char bytes[PkgInfoBytes.size() + 1];
    bool matches = false;
    if (::fstatat(contents, "PkgInfo", &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode)
        && st.st_size == PkgInfoBytes.size()) {
        const int fd = ::openat(contents, "PkgInfo", O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        if (fd >= 0) {
            matches = ::read(fd, bytes, sizeof bytes) == PkgInfoBytes.size()
                && QByteArrayView(bytes, PkgInfoBytes.size()) == PkgInfoBytes;
            ::close(fd);
        }
    }
    ::close(contents);
    return matches;
}

QString CheckArchivePackage(const QByteArray &mailFolder, const QByteArray &packagePath, OutputFormat format)
{
    const QString shown = FileIO::displayPath(packagePath);
    struct stat st;
    if (::lstat(packagePath.constData(), &st) != 0)
        return QString(); // nothing there yet (or a parent folder is missing: the run says so)
    if (holdsMailFolder(packagePath, mailFolder))
        return QStringLiteral("The %1 \"%2\" would replace the mail folder \"%3\" or a folder that holds it. "
                              "Choose another name or place for the %1.")
            .arg(OutputKindName(format), shown, FileIO::displayPath(mailFolder));
    if (!IsReplaceableOutput(packagePath, format))
        return QStringLiteral("\"%1\" already exists and is not a Mailferry %2. Choose another name.")
            .arg(shown, OutputKindName(format));
    return QString();
}

bool StagedPackage::create(const QByteArray &packagePath, FileError *error, OutputFormat format)
{
    discard();
    m_final = packagePath;
    m_format = format;
    m_installed.clear();
    m_oldCopyLeft.clear();
    restoreSteppedAside(packagePath, format);
    removeLeftovers(packagePath, &m_keep);
    const QByteArray stem = folderOf(packagePath) + stagingPrefix(packagePath);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const QByteArray path = stem + randomEnding();
        if (::mkdir(path.constData(), FileIO::OutputFolderMode) != 0) {
            if (errno == EEXIST)
                continue;
            return FileError::failErrno(error, path);
        }
        // Another run's clean-up may take a folder before it is locked: then
        // it is gone, and the next name is tried.
        m_lock = lockFolder(path);
        if (m_lock >= 0) {
            m_staging = path;
            return true;
        }
    }
    return FileError::fail(error, packagePath, EEXIST);
}

bool StagedPackage::install(FileError *error, bool keepEarlier)
{
    if (m_staging.isEmpty())
        return false;
    if (keepEarlier && FileIO::exists(m_final))
        return installBeside(error);
    if (!IsReplaceableOutput(m_final, m_format))
        return FileError::fail(error,
            QStringLiteral("%1: something else was put there during the conversion; it was left as it "
                           "was")
                .arg(FileIO::displayPath(m_final)));
    if (::renameat2(AT_FDCWD, m_staging.constData(), AT_FDCWD, m_final.constData(), RENAME_NOREPLACE) == 0) {
        finishInstall(m_final);
        return true;
    }
    if (errno != EEXIST && errno != EINVAL)
        return FileError::failErrno(error, m_final);
    // An earlier package: swap the two names, so that one complete package
    // is in place at every moment, then remove the old one.
    QByteArray old = m_staging;
    const bool exchanged = !StagingForTesting::noExchange
        && ::renameat2(AT_FDCWD, m_staging.constData(), AT_FDCWD, m_final.constData(), RENAME_EXCHANGE) == 0;
    if (!exchanged) {
        if (!StagingForTesting::noExchange && errno != EINVAL)
            return FileError::failErrno(error, m_final);
        // A file system that cannot exchange names: the old package steps
        // aside under a hidden name of the same pattern first. Should the run
        // die before the second rename, the next run puts it back.
        old = m_staging + "-old";
        const bool hadOne = ::rename(m_final.constData(), old.constData()) == 0;
        if (!hadOne && errno != ENOENT)
            return FileError::failErrno(error, m_final);
        if (hadOne && StagingForTesting::betweenRenames)
            StagingForTesting::betweenRenames();
        if (::rename(m_staging.constData(), m_final.constData()) != 0) {
            const int saved = errno;
            if (hadOne)
                ::rename(old.constData(), m_final.constData());
            return FileError::fail(error, m_final, saved);
        }
    }
    finishInstall(m_final);
    removeOld(old);
    return true;
}

bool StagedPackage::installBeside(FileError *error)
{
    const QByteArray stamp
        = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd HH.mm")).toLatin1();
    for (int attempt = 1; attempt < 100; ++attempt) {
        const QByteArray path = StoppedOutputPath(m_final, m_format, stamp, attempt);
        if (renameNoReplace(m_staging, path)) {
            finishInstall(path);
            return true;
        }
        if (errno != EEXIST && errno != ENOTEMPTY)
            return FileError::failErrno(error, path);
    }
    return FileError::fail(error, StoppedOutputPath(m_final, m_format, stamp), EEXIST);
}

void StagedPackage::finishInstall(const QByteArray &where)
{
    m_installed = where;
    m_staging.clear();
    unlock();
}

// The replaced output goes; one that cannot be removed (a read-only folder
// in it) is named, with where its copy stays. The next run tries again. The
// mail folder, should the earlier output hold it by a path the checks did
// not see, stays where it is, and so does the copy that holds it.
void StagedPackage::removeOld(const QByteArray &old)
{
    FileError error;
    m_keep.met = false;
    if (FileIO::removeTree(old, &error, &m_keep) || !FileIO::exists(old))
        return;
    if (m_keep.met) {
        m_oldCopyLeft
            = QStringLiteral("The earlier %1 held the mail folder (reached by another path), which "
                             "was left as it was; the earlier %1 stays in %2 with it. Move the mail "
                             "folder out of it before removing it.")
                  .arg(OutputKindName(m_format), FileIO::displayPath(old));
        return;
    }
    const QString reason
        = error.code() > 0 ? QString::fromLocal8Bit(std::strerror(error.code())).toLower() : error.text();
    m_oldCopyLeft
        = QStringLiteral("The earlier %1 was replaced but could not be removed entirely (%2); what is "
                         "left of it stays in %3.")
              .arg(OutputKindName(m_format), reason, FileIO::displayPath(old));
}

void StagedPackage::keepFolder(const QByteArray &folder)
{
    m_keep = FileIO::KeptFolder();
    m_keep.set(folder);
}

QByteArray StagedPackage::shownPath(const QByteArray &path) const
{
    if (m_staging.isEmpty() || !path.startsWith(m_staging))
        return path;
    return m_final + path.mid(m_staging.size());
}

void StagedPackage::discard()
{
    if (!m_staging.isEmpty())
        FileIO::removeTree(m_staging, nullptr, &m_keep);
    m_staging.clear();
    unlock();
}

void StagedPackage::unlock()
{
    if (m_lock >= 0)
        ::close(m_lock);
    m_lock = -1;
}
