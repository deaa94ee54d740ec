/*
 * Keeps two folder paths in the window's preferences store. Nothing is checked when a path is
 * stored; on reading, one that is empty, relative or no longer a directory comes back as an empty
 * string, and the stored value stays.
 */
#include "RememberedFolders.h"

#include "OutputFormatChoice.h"

#include <QDir>
#include <QFileInfo>
#include <QSettings>

const char MailFolderKey[] = "MailFolder";
const char SaveFolderKey[] = "SaveFolder";

namespace {

QString rememberedFolder(const char *key)
{
    const QString folder = WindowPreferences()->value(QLatin1String(key)).toString();
    return !folder.isEmpty() && QDir::isAbsolutePath(folder) && QFileInfo(folder).isDir() ? folder
                                                                                          : QString();
}

} // namespace

QString RememberedMailFolder()
{
    return rememberedFolder(MailFolderKey);
}

void RememberMailFolder(const QString &folder)
{
    WindowPreferences()->setValue(QLatin1String(MailFolderKey), folder);
}

QString RememberedSaveFolder()
{
    return rememberedFolder(SaveFolderKey);
}

void RememberSaveFolderOf(const QString &output)
{
    // Stores the parent: for /home/u/Mail.rge that is /home/u.
    WindowPreferences()->setValue(QLatin1String(SaveFolderKey), QFileInfo(output).absolutePath());
}
