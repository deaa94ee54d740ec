#include "StartUp.h"

#include "AgreementGate.h"
#include "DesktopLook.h"
#include "OutlookMainPage.h"
#include "ResourcePaths.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QLoggingCategory>

namespace {

// Off unless asked for (QT_LOGGING_RULES="mailferry.startup.debug=true"):
// says where the program looks for its files, for packagers and support.
Q_LOGGING_CATEGORY(lcStartUp, "mailferry.startup", QtInfoMsg)

// The name of the desktop entry, the AppStream component and the icon.
const char ApplicationId[] = "com.orvane.Mailferry";

void describeResources()
{
    if (!lcStartUp().isDebugEnabled())
        return;
    qCDebug(lcStartUp).noquote() << "resources folder" << ResourcesPath;
    const char *files[] = { "Eula.txt", "Eula.pdf", "MailferryLink.plist", "help/Apple_Mail_converter.htm",
        "help/Steps_to_Import_RGE_File_in_MS_Outlook.htm" };
    for (const char *name : files) {
        const QString path = ResourcesPath + QLatin1Char('/') + QLatin1String(name);
        qCDebug(lcStartUp).noquote() << (QFileInfo(path).isFile() ? "found" : "missing") << path;
    }
}

} // namespace

QString ResourcesFolderFor(const QString &executableFolder)
{
    QDir folder(executableFolder);
    folder.cdUp();
    // A bundle keeps its files in Contents/Resources; an install to a prefix
    // (bin/mailferry) in share/mailferry. Both are found relative to the
    // program, so an install can move to another prefix.
    if (!folder.cd(QStringLiteral("Resources")))
        folder.cd(QStringLiteral("share/mailferry"));
    return folder.absolutePath();
}

void ComputeResourcePaths()
{
    LinksFilePath
        = ResourcesFolderFor(QCoreApplication::applicationDirPath()) + QStringLiteral("/MailferryLink.plist");
    ResourcesPath = ResourcesFolderFor(QCoreApplication::applicationDirPath());
}

int StartMailferry(QApplication &app)
{
    // The window class and (on Wayland) the app id match the desktop entry,
    // so the desktop shows the entry's name and icon for the window.
    QApplication::setApplicationName(QStringLiteral("Mailferry"));
    QGuiApplication::setDesktopFileName(QLatin1String(ApplicationId));
    app.setWindowIcon(
        QIcon::fromTheme(QLatin1String(ApplicationId), QIcon(QStringLiteral(":/images/img_AppIcon.png"))));
    ComputeResourcePaths();
    describeResources();
    ApplyDesktopLook();
    if (!PassAgreementGate())
        return 0;
    QOutlookMainPage startPage;
    return app.exec();
}
