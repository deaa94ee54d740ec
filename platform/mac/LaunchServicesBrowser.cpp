#include "LaunchServicesBrowser.h"

#include "BrowserFiles.h"
#include "BrowserTextRules.h"
#include "Platform.h"

#include <QFileInfo>

namespace {

bool isDirectory(const QString &path)
{
    return QFileInfo(path).isDir();
}

QString readHandlerFromPreferences(const QString &userName)
{
    QString browser;
    const QString home
        = (userName == u"root" ? QStringLiteral("/private/var/") : QStringLiteral("/Users/")) + userName;
    Platform::removeFile(BrowserFiles::preferencesDump());
    const Platform::ToolResult dump = Platform::runTool(QStringLiteral("defaults"),
        { QStringLiteral("read"), home + QStringLiteral("/Library/Preferences/com.apple.LaunchServices") });
    const QByteArray text = BrowserFiles::captureAndReadBack(BrowserFiles::preferencesDump(), dump.output)
                                .value_or(QByteArray());
    const QString handler = HandlerLine(BrowserFiles::lines(text));
    if (const std::optional<QString> name = BrowserNameFromHandlerLine(handler)) {
        browser = *name;
        if (!handler.isEmpty())
            Platform::removeFile(BrowserFiles::preferencesDump());
    }
    return NormaliseBrowserName(browser);
}

// open -a on 10.6 wants the bundle's path. Returns false when the list of
// registered bundles cannot be read back, which ends the detection at once.
bool useBundlePath(QString &browser, const LaunchServicesPlaces &places)
{
    const QString candidate = places.applicationsFolder + browser + QStringLiteral(".app");
    if (isDirectory(candidate)) {
        browser = candidate;
        return true;
    }
    const Platform::ToolResult dump = Platform::runTool(places.registerTool, { QStringLiteral("-dump") });
    const QStringList registered = BundlePathsFromRegisterDump(dump.output, browser);
    const QByteArray listed = registered.isEmpty() ? QByteArray() : (registered.join(u'\n') + u'\n').toUtf8();
    const std::optional<QByteArray> readBack
        = BrowserFiles::captureAndReadBack(BrowserFiles::bundlePaths(), listed);
    if (!readBack)
        return false;
    const QString chosen = ChooseBundlePath(BrowserFiles::lines(*readBack), browser, isDirectory);
    if (!chosen.isEmpty())
        browser = chosen;
    Platform::removeFile(BrowserFiles::bundlePaths());
    return true;
}

} // namespace

QString FindLaunchServicesBrowser(const QString &userName, const LaunchServicesPlaces &places)
{
    QString browser = readHandlerFromPreferences(userName);
    if (userName != u"root" && !browser.isEmpty() && WantsBundlePath(QueryOsVersion())) {
        if (!useBundlePath(browser, places))
            return browser;
    }
    Platform::removeFile(BrowserFiles::preferencesDump());
    return browser;
}

QString QueryOsVersion()
{
    Platform::removeFile(BrowserFiles::versionLine());
    const Platform::ToolResult versions = Platform::runTool(QStringLiteral("sw_vers"), {});
    // The lines are picked out here rather than by a second tool, so there is
    // no error output of a filter to keep.
    const std::optional<QByteArray> text
        = BrowserFiles::captureAndReadBack(BrowserFiles::versionLine(), ProductVersionLines(versions.output));
    // The file stays where it is; the next query replaces it.
    return text ? VersionFromProductVersionText(*text) : QString();
}
