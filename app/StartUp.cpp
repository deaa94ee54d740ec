#include "StartUp.h"

#include "AgreementGate.h"
#include "DesktopLook.h"
#include "OutlookMainPage.h"
#include "ResourcePaths.h"

#include <QApplication>
#include <QDir>
#include <QIcon>

QString ResourcesFolderFor(const QString &executableFolder)
{
    QDir folder(executableFolder);
    folder.cdUp();
    folder.cd(QStringLiteral("Resources"));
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
    app.setWindowIcon(QIcon(QStringLiteral(":/images/img_AppIcon.png")));
    ComputeResourcePaths();
    ApplyDesktopLook();
    if (!PassAgreementGate())
        return 0;
    QOutlookMainPage startPage;
    return app.exec();
}
