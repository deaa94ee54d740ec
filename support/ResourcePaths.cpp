#include "ResourcePaths.h"

#include <QCoreApplication>
#include <QDir>

QString ResourcesPath;
QString LinksFilePath;

void InitResourcePaths()
{
    const QString programFolder = QCoreApplication::applicationDirPath();
    ResourcesPath = QDir::cleanPath(programFolder + QStringLiteral("/../Resources"));
    LinksFilePath = ResourcesPath + QStringLiteral("/MailferryLink.plist");
}
