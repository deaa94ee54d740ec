#include "output/StagedOutput.h"

#include "FileIO.h"
#include "output/OutputFormats.h"
#include "output/OutputGuard.h"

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

// ".<name>.mailferry-": every hidden folder of an output path starts so.
QByteArray stagingPrefix(const QByteArray &outputPath)
{
    return '.' + nameOf(outputPath) + StagingTag.toByteArray();
}

// prefix + eight letters or digits (+ "-old" for one moved aside): the
// output of another name that starts alike is no business of ours.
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

// Every hidden folder of the output's pattern beside it.
QList<QByteArray> stagingFolders(const QByteArray &outputPath)
{
    const QByteArray folder = folderOf(outputPath);
    const QByteArray prefix = stagingPrefix(outputPath);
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
// output's name and the earlier output aside as "<hidden>-old": it goes
// back first, so that it is never taken for a leftover.
void restoreSteppedAside(const QByteArray &outputPath, OutputFormat format)
{
    if (FileIO::exists(outputPath))
        return;
    for (const QByteArray &path : stagingFolders(outputPath)) {
        if (!path.endsWith("-old") || !IsReplaceableOutput(path, format) || !FileIO::exists(path))
            continue;
        const int fd = lockFolder(path);
        if (fd < 0)
            continue;
        const bool restored = renameNoReplace(path, outputPath);
        ::close(fd);
        if (restored || FileIO::exists(outputPath))
            return;
    }
}

// What a killed run left beside the output: every hidden folder of that
// output's pattern that no running conversion holds. An earlier output
// moved aside is kept while nothing is in place.
void removeLeftovers(const QByteArray &outputPath, FileIO::KeptFolder *keep)
{
    const bool outputInPlace = FileIO::exists(outputPath);
    for (const QByteArray &path : stagingFolders(outputPath)) {
        if (!outputInPlace && path.endsWith("-old"))
            continue;
        const int fd = lockFolder(path);
        if (fd < 0)
            continue;
        FileIO::removeTree(path, nullptr, keep);
        ::close(fd);
    }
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

bool StagedOutput::create(const QByteArray &outputPath, FileError *error, OutputFormat format)
{
    discard();
    m_final = outputPath;
    m_format = format;
    m_installed.clear();
    m_oldCopyLeft.clear();
    restoreSteppedAside(outputPath, format);
    removeLeftovers(outputPath, &m_keep);
    const QByteArray stem = folderOf(outputPath) + stagingPrefix(outputPath);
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
    return FileError::fail(error, outputPath, EEXIST);
}

bool StagedOutput::install(FileError *error, bool keepEarlier)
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
    // An earlier output: swap the two names, so that one complete output
    // is in place at every moment, then remove the old one.
    QByteArray old = m_staging;
    const bool exchanged = !StagingForTesting::noExchange
        && ::renameat2(AT_FDCWD, m_staging.constData(), AT_FDCWD, m_final.constData(), RENAME_EXCHANGE) == 0;
    if (!exchanged) {
        if (!StagingForTesting::noExchange && errno != EINVAL)
            return FileError::failErrno(error, m_final);
        // A file system that cannot exchange names: the old output steps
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

bool StagedOutput::installBeside(FileError *error)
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

void StagedOutput::finishInstall(const QByteArray &where)
{
    m_installed = where;
    m_staging.clear();
    unlock();
}

// The replaced output goes; one that cannot be removed (a read-only folder
// in it) is named, with where its copy stays. The next run tries again. The
// mail folder, should the earlier output hold it by a path the checks did
// not see, stays where it is, and so does the copy that holds it.
void StagedOutput::removeOld(const QByteArray &old)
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

void StagedOutput::keepFolder(const QByteArray &folder)
{
    m_keep = FileIO::KeptFolder();
    m_keep.set(folder);
}

QByteArray StagedOutput::shownPath(const QByteArray &path) const
{
    if (m_staging.isEmpty() || !path.startsWith(m_staging))
        return path;
    return m_final + path.mid(m_staging.size());
}

void StagedOutput::discard()
{
    if (!m_staging.isEmpty())
        FileIO::removeTree(m_staging, nullptr, &m_keep);
    m_staging.clear();
    unlock();
}

void StagedOutput::unlock()
{
    if (m_lock >= 0)
        ::close(m_lock);
    m_lock = -1;
}
