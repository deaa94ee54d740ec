#include "DefaultBrowser.h"

#include "BrowserFiles.h"
#include "BrowserTextRules.h"
#include "FreedesktopBrowser.h"
#include "LaunchServicesBrowser.h"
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
#ifdef Q_OS_MACOS
    DetectLaunchServicesBrowser(Platform::ConsoleUserName());
#else
    DefaultBrowserName = FindFreedesktopBrowser();
#endif
}

QString QueryOsVersion()
{
    Platform::removeFile(BrowserFiles::VersionLine);
    const Platform::ToolResult versions = Platform::runTool(QStringLiteral("sw_vers"), {});
    // The lines are picked out here rather than by a second tool, so there is
    // no error output of a filter to keep, whatever PowerPCArchitecture says.
    const std::optional<QByteArray> text
        = BrowserFiles::captureAndReadBack(BrowserFiles::VersionLine, ProductVersionLines(versions.output));
    // The file stays where it is; the next query replaces it.
    return text ? VersionFromProductVersionText(*text) : QString();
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
