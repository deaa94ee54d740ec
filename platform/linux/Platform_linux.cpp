#include "Platform.h"
#include "PlatformText.h"

#include <QDesktopServices>
#include <QFile>
#include <QGuiApplication>
#include <QStandardPaths>
#include <QSysInfo>

#include <pwd.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <vector>

// The Linux answers. The console user comes from logind, the rest from the
// kernel and /etc/os-release.

namespace Platform {

namespace {

// The user of the session that is active on the first seat, when that
// session belongs to a graphical desktop.
QString activeGraphicalSessionUser()
{
    const ToolResult seat = runTool(QStringLiteral("loginctl"),
        { QStringLiteral("show-seat"), QStringLiteral("seat0"), QStringLiteral("--property=ActiveSession"),
            QStringLiteral("--value") },
        5000);
    const QString session = QString::fromUtf8(seat.output).trimmed();
    if (!seat.finished || seat.exitCode != 0 || session.isEmpty())
        return QString();
    const ToolResult details = runTool(QStringLiteral("loginctl"),
        { QStringLiteral("show-session"), session, QStringLiteral("--property=Name"),
            QStringLiteral("--property=Type") },
        5000);
    if (!details.finished || details.exitCode != 0)
        return QString();
    const QHash<QString, QString> values = keyValueLines(details.output);
    if (!isGraphicalSessionType(values.value(QStringLiteral("Type"))))
        return QString();
    return values.value(QStringLiteral("Name"));
}

QString accountRunningProgram()
{
    const passwd *entry = ::getpwuid(::getuid());
    return entry && entry->pw_name ? QString::fromLocal8Bit(entry->pw_name) : QString();
}

QByteArray osRelease()
{
    for (const char *path : { "/etc/os-release", "/usr/lib/os-release" }) {
        QFile file(QString::fromLatin1(path));
        if (file.open(QIODevice::ReadOnly))
            return file.readAll();
    }
    return QByteArray();
}

} // namespace

QString ConsoleUserName()
{
    const QString desktopUser = activeGraphicalSessionUser();
    return desktopUser.isEmpty() ? accountRunningProgram() : desktopUser;
}

QString HomeFolderOf(const QString &user)
{
    if (user.isEmpty())
        return QString();
    passwd entry;
    passwd *found = nullptr;
    std::vector<char> buffer(16384);
    if (::getpwnam_r(user.toLocal8Bit().constData(), &entry, buffer.data(), buffer.size(), &found) != 0
        || !found || !found->pw_dir)
        return QString();
    return QFile::decodeName(found->pw_dir);
}

std::optional<QString> LocalHostName()
{
    const QString name = QSysInfo::machineHostName();
    if (name.isEmpty())
        return std::nullopt;
    return name;
}

std::optional<int> SystemArchitectureCode()
{
    utsname system;
    if (::uname(&system) != 0)
        return std::nullopt;
    return architectureCodeForMachine(QString::fromLatin1(system.machine));
}

QString OperatingSystemName()
{
    const QString name = osReleaseValue(osRelease(), QStringLiteral("NAME"));
    return name.isEmpty() ? QStringLiteral("Linux") : name;
}

QString OperatingSystemVersion()
{
    const QByteArray release = osRelease();
    QString version = osReleaseValue(release, QStringLiteral("VERSION_ID"));
    if (version.isEmpty())
        version = osReleaseValue(release, QStringLiteral("VERSION"));
    return version.isEmpty() ? QSysInfo::kernelVersion() : version;
}

bool ControlsNeedTabFocus()
{
    return true;
}

bool launchBrowserProgram(const QString &browser, const QString &url, FailureNotice onFailure)
{
    // No URL begins with "-"; a text that does would reach the browser as an
    // option instead of a page.
    if (url.startsWith(u'-'))
        return false;
    return startProgram(browser, { url }, std::move(onFailure));
}

// xdg-open itself, so that its verdict is seen: it exits with 3 when it finds
// no program for the URL, and Qt's own call of it reports nothing of that.
// Without it, whatever else Qt knows how to use.
bool openWithSystemHandler(const QUrl &url, FailureNotice onFailure)
{
    const QString opener = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    if (!opener.isEmpty())
        return startWatched(opener, { url.toString(QUrl::FullyEncoded) }, std::move(onFailure));
    if (!qobject_cast<QGuiApplication *>(QCoreApplication::instance()))
        return false;
    return QDesktopServices::openUrl(url);
}

} // namespace Platform
