/*
 * Finds the default browser in two tries: the desktop id that xdg-settings prints, then the ids in
 * the mimeapps lists if the first leads to no usable program. Both tries go through the same
 * chain, from id to desktop entry to command to executable. An empty string means "nothing found"
 * at each stage and passes through the later ones, so no stage needs a separate error path.
 */
#include "FreedesktopBrowser.h"

#include "BrowserFiles.h"
#include "DesktopEntryText.h"
#include "Platform.h"

#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>

namespace {

const QString HttpHandlerType = QStringLiteral("x-scheme-handler/http");

// A file that cannot be opened reads as empty text, so callers may try paths that do not exist.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Ids come from the user's settings; one that climbs out of the applications
// folders names no entry.
bool isPlainDesktopId(const QString &id)
{
    return id.endsWith(QStringLiteral(".desktop")) && !id.contains(u'/') && !id.startsWith(u'.');
}

// A bare name is looked up on the search path. Anything with a slash must be absolute, as
// "bin/browser" would depend on the working directory.
QString executableFor(const QString &program)
{
    if (program.isEmpty())
        return QString();
    if (!program.contains(u'/'))
        return QStandardPaths::findExecutable(program);
    const QFileInfo file(program);
    return file.isAbsolute() && file.isFile() && file.isExecutable() ? program : QString();
}

QString browserOfDesktopId(const QString &id)
{
    if (!isPlainDesktopId(id))
        return QString();
    const QString entry = QStandardPaths::locate(QStandardPaths::ApplicationsLocation, id);
    if (entry.isEmpty())
        return QString();
    // For example, "browser %u" splits into two arguments and yields "browser", which is then
    // looked up. "browser --new-window %u" yields nothing, because the option is neither a URL
    // code nor an ignored one.
    return executableFor(ProgramTakingUrl(DesktopEntryCommand(readFile(entry))));
}

QString idFromSettingsTool()
{
    Platform::removeFile(BrowserFiles::preferencesDump());
    const Platform::ToolResult answer = Platform::runTool(
        QStringLiteral("xdg-settings"), { QStringLiteral("get"), QStringLiteral("default-web-browser") });
    const std::optional<QByteArray> text
        = BrowserFiles::captureAndReadBack(BrowserFiles::preferencesDump(), answer.output);
    // Removed whether or not reading back worked; the text is already in memory.
    Platform::removeFile(BrowserFiles::preferencesDump());
    return text ? DesktopIdFromSettingsOutput(*text) : QString();
}

// The lists in the order the freedesktop rules consult them: the desktop's own
// list before the general one, the user's before the system's, the config
// folders before the data folders.
QStringList mimeAppsLists()
{
    QStringList names;
    const QStringList desktops = qEnvironmentVariable("XDG_CURRENT_DESKTOP").split(u':', Qt::SkipEmptyParts);
    // "Budgie:GNOME" gives budgie-mimeapps.list, gnome-mimeapps.list and, last, mimeapps.list.
    for (const QString &desktop : desktops)
        names.append(desktop.toLower() + QStringLiteral("-mimeapps.list"));
    names.append(QStringLiteral("mimeapps.list"));
    QStringList lists;
    // The folder is the outer loop, so the general list in the user's folder still comes before a
    // desktop's own list in a system folder.
    for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation)) {
        for (const QString &name : names)
            lists.append(folder + u'/' + name);
    }
    for (const QString &folder : QStandardPaths::standardLocations(QStandardPaths::ApplicationsLocation)) {
        for (const QString &name : names)
            lists.append(folder + u'/' + name);
    }
    return lists;
}

QString browserFromMimeApps()
{
    for (const QString &list : mimeAppsLists()) {
        for (const QString &id : DefaultHandlersFromMimeApps(readFile(list), HttpHandlerType)) {
            // An id that is not installed, or whose command needs more than a URL, does not end
            // the search; the next id or list gets its turn.
            const QString browser = browserOfDesktopId(id);
            if (!browser.isEmpty())
                return browser;
        }
    }
    return QString();
}

} // namespace

QString FindFreedesktopBrowser()
{
    const QString browser = browserOfDesktopId(idFromSettingsTool());
    return browser.isEmpty() ? browserFromMimeApps() : browser;
}
