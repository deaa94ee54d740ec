#include "UpdateState.h"

#include <QFile>
#include <QSettings>
#include <QTextStream>

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

const char CurrentVersion[] = "1.0.0.0";
const char CurrentInfoType[] = "Major";
const char UpdateFolder[] = "/var/tmp/Orvane/";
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

QString VersionFilePath()
{
    return QLatin1String(UpdateFolder) + QLatin1String(VersionFileName);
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
    auto store = UpdateSettingsStore();
    store->setValue(QLatin1String(VInfoTypeKey), QLatin1String(CurrentInfoType));
    store->setValue(QLatin1String(VNoKey), QLatin1String(CurrentVersion));
}

void InitUpdateSettingsIfMissing()
{
    if (!QFile::exists(UpdateSettingsFilePath()))
        InitUpdateSettings();
}

bool IsVersionInstalled(const QString &line)
{
    const QString installed = UpdateSettingsStore()->value(QLatin1String(VNoKey)).toString();
    return !installed.isEmpty() && line.contains(installed, Qt::CaseSensitive);
}

QString ReadVersionLine()
{
    QFile file(VersionFilePath());
    if (!file.open(QIODevice::ReadOnly | QIODevice::Text))
        return QString();
    QTextStream in(&file);
    return in.readLine();
}

bool PrepareUpdateFolder()
{
    const QByteArray folder = QByteArray(UpdateFolder).chopped(1);
    if (::mkdir(folder.constData(), 0700) != 0 && errno != EEXIST)
        return false;
    struct stat info;
    if (::lstat(folder.constData(), &info) != 0)
        return false;
    if (!S_ISDIR(info.st_mode) || info.st_uid != ::geteuid())
        return false;
    // /var/tmp is shared: nobody else may add or swap files in our folder.
    if ((info.st_mode & 0077) != 0 && ::chmod(folder.constData(), 0700) != 0)
        return false;
    return true;
}

bool OpenFreshFile(QFile &file, const QString &path)
{
    const QByteArray name = QFile::encodeName(path);
    if (::unlink(name.constData()) != 0 && errno != ENOENT)
        return false;
    const int fd = ::open(name.constData(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    // Open by name so that the file object knows its path, and make sure the
    // name still leads to the very file just created.
    file.setFileName(path);
    struct stat created;
    struct stat opened;
    const bool same = ::fstat(fd, &created) == 0 && file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly)
        && ::fstat(file.handle(), &opened) == 0 && created.st_dev == opened.st_dev
        && created.st_ino == opened.st_ino;
    ::close(fd);
    if (!same)
        file.close();
    return same;
}
