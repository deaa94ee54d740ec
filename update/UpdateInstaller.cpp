#include "UpdateInstaller.h"

#include "CheckedFile.h"
#include "SelfUpdate.h"
#include "TreeCopy.h"
#include "UpdateArchive.h"
#include "UpdateSignature.h"
#include "VersionCompare.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// The texts of this file, under the context lupdate files them in.
struct UpdateInstallerText
{
    Q_DECLARE_TR_FUNCTIONS(UpdateInstaller)
};

// Whoever else could write into the folder could swap the unpacked bundle
// between its check and its copy; a link could send it anywhere.
bool isPrivateFolder(const QByteArray &path)
{
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == ::geteuid()
        && (st.st_mode & 022) == 0;
}

bool exchangeUnsupported(int error)
{
    return error == EINVAL || error == ENOSYS || error == EOPNOTSUPP;
}

} // namespace

const char UpdateInstaller::StagingPrefix[] = ".Mailferry.app.new-";

UpdateInstaller::UpdateInstaller(
    const QString &updateFolder, const QString &bundlePath, const QString &runningVersion)
    : m_runningVersion(runningVersion)
    , m_updateFolder(QDir::cleanPath(updateFolder))
{
    if (!bundlePath.isEmpty())
        m_bundle = QFile::encodeName(QDir::cleanPath(bundlePath));
}

UpdateInstaller::Result UpdateInstaller::install(const QString &archivePath, const QByteArray &signature,
    const QByteArray &publicKey, const QString &offeredVersion)
{
    m_result = Result();
    FileError ignored;
    if (!checkInstalled() || !verifyAndExtract(archivePath, signature, publicKey)
        || !checkUnpacked(offeredVersion)) {
        TreeCopy::removeEntry(m_unpacked, &ignored);
        QFile::remove(archivePath);
        return m_result;
    }
    bool ok = (step(RemoveArchive) && QFile::remove(archivePath))
        || fail(FileError::withText(
            UpdateInstallerText::tr("The downloaded update %1 could not be removed.").arg(archivePath)));
    ok = ok && copyBesideInstalled() && swapIn();
    if (!ok) {
        TreeCopy::removeEntry(m_staged, &ignored);
        TreeCopy::removeEntry(m_unpacked, &ignored);
        return m_result;
    }
    m_result.newBundleInstalled = true;
    m_result.ok = removeOld() && removeUnpacked();
    return m_result;
}

// Whatever the program runs from is replaced only when it is a Mailferry
// bundle of this very build: anything else may hold the user's own files.
bool UpdateInstaller::checkInstalled()
{
    if (m_bundle.isEmpty())
        return fail(FileError::withText(UpdateInstallerText::tr(
            "Mailferry is not running from an application bundle, so there is nothing to replace.")));
    const BundleIdentity installed = ReadBundleIdentity(QFile::decodeName(m_bundle));
    if (!installed.valid)
        return fail(FileError::withText(installed.error + QLatin1Char(' ')
            + UpdateInstallerText::tr("Only a Mailferry bundle is replaced by an update.")));
    if (ParseVersion(installed.version) != ParseVersion(m_runningVersion))
        return fail(
            FileError::withText(UpdateInstallerText::tr("%1 holds version %2, not the running version %3.")
                                    .arg(QFile::decodeName(m_bundle), installed.version, m_runningVersion)));
    return true;
}

bool UpdateInstaller::verifyAndExtract(
    const QString &archivePath, const QByteArray &signature, const QByteArray &publicKey)
{
    if (!isPrivateFolder(QFile::encodeName(m_updateFolder)))
        return fail(FileError::withText(
            UpdateInstallerText::tr("The update folder %1 is missing or is open to other users.")
                .arg(m_updateFolder)));
    const QString folder = QFileInfo(m_updateFolder).canonicalFilePath();
    m_unpacked = QFile::encodeName(folder + QLatin1Char('/') + QLatin1String(UpdateArchive::BundleName));

    // One open file serves the check and the unpacking: a file renamed into
    // its place after the check is never unpacked.
    QFile archive(archivePath);
    if (!archive.open(QIODevice::ReadOnly | QIODevice::Unbuffered))
        return fail(
            FileError::withText(UpdateInstallerText::tr("The downloaded update %1 could not be read: %2")
                                    .arg(archivePath, archive.errorString())));
    FileError error;
    if (!step(VerifyArchive) || !UpdateSignature::verifyFile(archive, signature, publicKey, &error))
        return fail(error.isSet()
                ? error
                : FileError::withText(UpdateInstallerText::tr("The update could not be checked.")));

    // Leftovers of an interrupted installation must not mix into the bundle.
    if (!TreeCopy::removeEntry(m_unpacked, &error))
        return fail(error);
    if (!step(ExtractArchive) || !UpdateArchive::extractBundle(archive.handle(), folder, &error))
        return fail(FileError::withText(
            UpdateInstallerText::tr("The update could not be unpacked: %1")
                .arg(error.isSet() ? error.text() : UpdateInstallerText::tr("interrupted"))));
    if (!FileIO::isDirectory(m_unpacked))
        return fail(FileError::withText(UpdateInstallerText::tr("The update holds no %1 folder.")
                                            .arg(QLatin1String(UpdateArchive::BundleName))));
    return true;
}

// A validly signed old release must not take a user back: the bundle has to
// be the version that was offered, and newer than the running one.
bool UpdateInstaller::checkUnpacked(const QString &offeredVersion)
{
    const BundleIdentity update = ReadBundleIdentity(QFile::decodeName(m_unpacked));
    if (!update.valid)
        return fail(FileError::withText(
            UpdateInstallerText::tr("The update is not a Mailferry application: %1").arg(update.error)));
    if (ParseVersion(update.version) != ParseVersion(offeredVersion))
        return fail(FileError::withText(
            UpdateInstallerText::tr("The update holds version %1, not the offered version %2.")
                .arg(update.version, offeredVersion)));
    if (CompareVersions(update.version, m_runningVersion) == UpdateKind::None)
        return fail(FileError::withText(UpdateInstallerText::tr(
            "The update holds version %1, which is not newer than the installed version %2.")
                                            .arg(update.version, m_runningVersion)));
    return true;
}

// Copies that an interrupted installation left beside the bundle go, but
// only those that are Mailferry bundles under the installer's own names.
void UpdateInstaller::removeLeftovers()
{
    const QByteArray folder = QFile::encodeName(QFileInfo(QFile::decodeName(m_bundle)).path());
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return;
    QList<QByteArray> leftovers;
    const QByteArray prefix(StagingPrefix);
    while (const dirent *entry = ::readdir(dir)) {
        const QByteArray name(entry->d_name);
        const qsizetype tail = name.size() - prefix.size();
        if (name.startsWith(prefix) && (tail == 6 || (tail == 10 && name.endsWith("-old"))))
            leftovers.append(folder + '/' + name);
    }
    ::closedir(dir);
    FileError ignored;
    for (const QByteArray &path : std::as_const(leftovers)) {
        if (FileIO::isDirectory(path) && HoldsMailferryIdentity(QFile::decodeName(path)))
            TreeCopy::removeEntry(path, &ignored);
    }
}

bool UpdateInstaller::copyBesideInstalled()
{
    removeLeftovers();
    // A hidden, unique name in the same folder, so that renaming it into
    // place later is a single step on one file system.
    QByteArray name
        = QFile::encodeName(QFileInfo(QFile::decodeName(m_bundle)).path()) + '/' + StagingPrefix + "XXXXXX";
    if (!::mkdtemp(name.data()))
        return fail(FileError(name, errno));
    m_staged = name;
    FileError error;
    if (!TreeCopy::copyFolder(
            m_unpacked, m_staged, [this] { return step(CopyEntry); }, &error))
        return fail(FileError::withText(
            UpdateInstallerText::tr("The new version could not be copied beside the installed one: %1")
                .arg(error.text())));
    return true;
}

bool UpdateInstaller::swapIn()
{
    if (!step(SwapBundles))
        return fail(FileError(m_bundle, errno));
    if (m_exchange
        && ::renameat2(AT_FDCWD, m_staged.constData(), AT_FDCWD, m_bundle.constData(), RENAME_EXCHANGE)
            == 0) {
        m_displaced = m_staged;
        m_staged.clear();
        return true;
    }
    if (m_exchange && !exchangeUnsupported(errno))
        return fail(FileError(m_bundle, errno));
    return swapByTwoRenames();
}

// Between the two renames the old bundle waits complete under its temporary
// name, and goes back when the second rename fails.
bool UpdateInstaller::swapByTwoRenames()
{
    const QByteArray aside = m_staged + "-old";
    if (::rename(m_bundle.constData(), aside.constData()) != 0)
        return fail(FileError(m_bundle, errno));
    if (step(MoveNewBundleIn) && ::rename(m_staged.constData(), m_bundle.constData()) == 0) {
        m_displaced = aside;
        m_staged.clear();
        return true;
    }
    const int saved = errno;
    if (::rename(aside.constData(), m_bundle.constData()) != 0)
        return fail(
            FileError::withText(UpdateInstallerText::tr(
                "The new version could not be moved into place (%1), and the installed one "
                "is now at %2.")
                                    .arg(FileError(m_bundle, saved).text(), QFile::decodeName(aside))));
    errno = saved;
    return fail(FileError(m_bundle, errno));
}

bool UpdateInstaller::removeOld()
{
    FileError error;
    bool ok = step(RemoveOldBundle);
    if (!ok)
        error = FileError(m_bundle, errno);
    ok = ok && (m_displaced.isEmpty() || TreeCopy::removeEntry(m_displaced, &error));
    return ok
        || fail(FileError::withText(
            UpdateInstallerText::tr("The new version is installed, but the old one could not be removed: %1")
                .arg(error.text())));
}

bool UpdateInstaller::removeUnpacked()
{
    FileError error;
    if (!step(RemoveUnpackedBundle))
        error = FileError(m_unpacked, errno);
    else if (TreeCopy::removeEntry(m_unpacked, &error))
        return true;
    return fail(FileError::withText(UpdateInstallerText::tr(
        "The new version is installed, but its unpacked copy could not be removed: %1")
                                        .arg(error.text())));
}

bool UpdateInstaller::step(Step step)
{
    if (!m_hook || m_hook(step))
        return true;
    errno = EIO; // as a lost volume would report it
    return false;
}

bool UpdateInstaller::fail(const FileError &error)
{
    m_result.ok = false;
    m_result.error = error;
    return false;
}
