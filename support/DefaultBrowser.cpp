#include "DefaultBrowser.h"

#include "BrowserTextRules.h"
#include "OpenFailure.h"
#include "Platform.h"

#include <QUrl>

QString DefaultBrowserName;
bool PowerPCArchitecture = false;

void SetPowerPCArchitecture()
{
    PowerPCArchitecture = PowerPCFlagFor(Platform::SystemArchitectureCode(), PowerPCArchitecture);
}

void DetectDefaultBrowser()
{
    DefaultBrowserName = Platform::DefaultBrowser();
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
    const auto report = [url] { ReportUnopened(url); };
    if (!Platform::launchBrowserProgram(DefaultBrowserName, url, report))
        report();
}

void OpenUrlWithSystem(const QString &url)
{
    // Only a text that is already a valid URL opens; a bare path with a blank
    // in it is not one, and the user is told so.
    const auto report = [url] { ReportUnopened(url); };
    if (!Platform::openUrl(QUrl(url, QUrl::StrictMode), report))
        report();
}
