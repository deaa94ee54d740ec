/*
 * Holds what the parts of the updater share: constant names, the record of the found update, the
 * settings store, and the folder and files the update is written to. Paths and the server address
 * are worked out anew on each call, from the environment or else from defaults.
 * PrepareUpdateFolder has to succeed before OpenFreshFile creates anything in the folder, and
 * WriteFully then fills the file so opened.
 */
#include "UpdateState.h"

#include "CheckedFile.h"
#include "MailferryVersion.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSettings>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char CurrentVersion[] = MAILFERRY_VERSION;
const char CurrentInfoType[] = "Major";
const char VersionFileName[] = "Mailferry.txt";
const char UpdateArchiveName[] = "Mailferry.zip";
const char DefaultUpdateBaseUrl[] = "https://updates.orvane.com/mailferry/";

const char UpdateSettingsOrganization[] = "apple";
const char UpdateSettingsApplication[] = "Mailferry.db";
const char VInfoTypeKey[] = "VInfoType";
const char VNoKey[] = "VNo";
const char VUpdateKey[] = "VUpdate";

PendingUpdateRecord PendingUpdate = {};
bool UpdateAvailable = false;
QString UpdateCheckFailure;

QString UpdateFolder()
{
    QString folder = qEnvironmentVariable("MAILFERRY_UPDATE_DIR");
    // A relative path is ignored like a missing one, since it would depend on the current
    // directory. With effective user id 501 the default name ends in -501.
    if (folder.isEmpty() || !QDir::isAbsolutePath(folder))
        folder = QStringLiteral("/var/tmp/Orvane-%1").arg(::geteuid());
    folder = QDir::cleanPath(folder);
    // cleanPath drops a trailing slash except on the root, so one is added only where it is
    // lacking; PrepareUpdateFolder relies on there being exactly one.
    return folder.endsWith(QLatin1Char('/')) ? folder : folder + QLatin1Char('/');
}

QString VersionFilePath()
{
    return UpdateFolder() + QLatin1String(VersionFileName);
}

QString UpdateBaseUrl()
{
    QString url = qEnvironmentVariable("MAILFERRY_UPDATE_URL").trimmed();
    if (url.isEmpty())
        url = QLatin1String(DefaultUpdateBaseUrl);
    if (!url.endsWith(QLatin1Char('/')))
        url += QLatin1Char('/');
    return url;
}

namespace {

bool fitsField(const QString &text)
{
    // One of the 32 bytes is kept for the closing zero, hence 31. Each QChar up to 0xff becomes
    // one Latin-1 byte, so the character count is also the byte count that fillField copies.
    constexpr qsizetype capacity = sizeof(PendingUpdateRecord::type) - 1;
    if (text.size() > capacity)
        return false;
    for (QChar c : text) {
        if (c.unicode() > 0xff)
            return false;
    }
    return true;
}

void fillField(char (&field)[32], const QString &text)
{
    std::memset(field, 0, sizeof field);
    const QByteArray bytes = text.toLatin1();
    std::memcpy(field, bytes.constData(), size_t(bytes.size()));
}

} // namespace

bool SetPendingUpdate(const QString &type, const QString &version, const QString &title)
{
    // All three texts are checked before the first is copied, so a refusal never leaves a
    // half-filled record.
    if (!fitsField(type) || !fitsField(version) || !fitsField(title))
        return false;
    fillField(PendingUpdate.type, type);
    fillField(PendingUpdate.version, version);
    fillField(PendingUpdate.title, title);
    return true;
}

std::unique_ptr<QSettings> UpdateSettingsStore()
{
    return std::make_unique<QSettings>(
        QLatin1String(UpdateSettingsOrganization), QLatin1String(UpdateSettingsApplication));
}

QString UpdateSettingsFilePath()
{
    return UpdateSettingsStore()->fileName();
}

void InitUpdateSettings()
{
    // The values reach the file at the latest when store is destroyed at the end of this function.
    auto store = UpdateSettingsStore();
    store->setValue(QLatin1String(VInfoTypeKey), QLatin1String(CurrentInfoType));
    store->setValue(QLatin1String(VNoKey), QLatin1String(CurrentVersion));
}

void InitUpdateSettingsIfMissing()
{
    if (!QFile::exists(UpdateSettingsFilePath()))
        InitUpdateSettings();
}

QString ReadVersionLine()
{
    QFile file(VersionFilePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&file);
    return in.readLine();
}

bool PrepareUpdateFolder(FileError *error)
{
    // The slash at the end is cut off because lstat() would follow a symbolic link named with one,
    // and the check below would then see the link's target.
    const QByteArray folder = QFile::encodeName(UpdateFolder().chopped(1));
    struct stat info;
    if ((::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        || ::lstat(folder.constData(), &info) != 0)
        return FileError::failErrno(error, folder);
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return FileError::fail(error,
            QCoreApplication::translate(
                "UpdateState", "The update folder %1 is not a folder of this account.")
                .arg(QFile::decodeName(folder)));
    // /var/tmp is shared: nobody else may add or swap files in our folder.
    if ((info.st_mode & 0077) != 0 && ::chmod(folder.constData(), 0700) != 0)
        return FileError::failErrno(error, folder);
    return true;
}

bool OpenFreshFile(QFile &file, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return false;
    const int fd = FileIO::createFreshAt(AT_FDCWD, name.constData(), O_RDWR, 0600);
    if (fd < 0)
        return false;
    // Open by name so that the file object knows its path, and make sure the
    // name still leads to the very file just created.
    file.setFileName(path);
    struct stat created;
    struct stat opened;
    // ExistingOnly keeps this open from creating a file if the name has vanished. fd stays open
    // until the comparison is done, so its inode number cannot be reused meanwhile.
    const bool same = ::fstat(fd, &created) == 0 && file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)
        && ::fstat(file.handle(), &opened) == 0 && created.st_dev == opened.st_dev
        && created.st_ino == opened.st_ino;
    ::close(fd);
    if (!same)
        file.close();
    return same;
}

bool WriteFully(QFile &file, const QByteArray &data, FileError *error)
{
    // Going to the descriptor leaves nothing waiting in QFile's own buffer, so a failed write is
    // reported here; errno must still be that of the write when failErrno() runs.
    return FileIO::writeFully(file.handle(), data)
        || FileError::failErrno(error, QFile::encodeName(file.fileName()));
}
