#include "DefaultBrowser.h"

#include "Platform.h"

#include <QUrl>

QString DefaultBrowserName;
bool PowerPCArchitecture = false;

void SetPowerPCArchitecture()
{
    const std::optional<int> code = Platform::SystemArchitectureCode();
    if (code == 1 || code == 2)
        PowerPCArchitecture = true;
    else if (code == 10)
        PowerPCArchitecture = false;
}

void DetectDefaultBrowser()
{
}

QString QueryOsVersion()
{
    return QString();
}

void OpenInDefaultBrowser(const QString &url)
{
    if (!DefaultBrowserName.isEmpty())
        LaunchBrowser(url);
    else
        OpenUrlWithSystem(url);
}

void LaunchBrowser(const QString &url)
{
    Platform::launchBrowserProgram(DefaultBrowserName, url);
}

void OpenUrlWithSystem(const QString &url)
{
    Platform::openUrl(QUrl(url, QUrl::StrictMode));
}
