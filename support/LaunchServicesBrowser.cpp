/*
 * Settles the shared DefaultBrowserName in two steps, from the output of system tools that is
 * written to a dump file and read back. The first step takes a name from the user's preferences.
 * The second replaces that name with a bundle path, for users other than root and on system
 * versions that want one, so it must run after the first.
 */
#include "LaunchServicesBrowser.h"

#include "BrowserFiles.h"
#include "BrowserTextRules.h"
#include "DefaultBrowser.h"
#include "Platform.h"

#include <QFileInfo>

namespace {

bool isDirectory(const QString &path)
{
    return QFileInfo(path).isDir();
}

void readHandlerFromPreferences(const QString &userName)
{
    const QString home
        = (userName == u"root" ? QStringLiteral("/private/var/") : QStringLiteral("/Users/")) + userName;
    Platform::removeFile(BrowserFiles::PreferencesDump);
    const Platform::ToolResult dump = Platform::runTool(QStringLiteral("defaults"),
        { QStringLiteral("read"), home + QStringLiteral("/Library/Preferences/com.apple.LaunchServices") });
    // A dump that cannot be read back counts as empty text. If no name comes out of it,
    // DefaultBrowserName keeps its earlier value, which is still normalised below.
    const QByteArray text
        = BrowserFiles::captureAndReadBack(BrowserFiles::PreferencesDump, dump.output).value_or(QByteArray());
    const QString handler = HandlerLine(BrowserFiles::lines(text));
    if (const std::optional<QString> name = BrowserNameFromHandlerLine(handler)) {
        DefaultBrowserName = *name;
        if (!handler.isEmpty())
            Platform::removeFile(BrowserFiles::PreferencesDump);
    }
    DefaultBrowserName = NormaliseBrowserName(DefaultBrowserName);
}

// open -a on 10.6 wants the bundle's path. Returns false when the list of
// registered bundles cannot be read back, which ends the detection at once.
bool useBundlePath(const LaunchServicesPlaces &places)
{
    // The folder must end in "/", as the parts are simply joined: "/Applications/" and "Safari"
    // give "/Applications/Safari.app".
    const QString candidate = places.applicationsFolder + DefaultBrowserName + QStringLiteral(".app");
    if (isDirectory(candidate)) {
        DefaultBrowserName = candidate;
        return true;
    }
    const Platform::ToolResult dump = Platform::runTool(places.registerTool, { QStringLiteral("-dump") });
    const QStringList registered = BundlePathsFromRegisterDump(dump.output, DefaultBrowserName);
    // Each path ends in a line break, but an empty list is written as no bytes at all rather than
    // as one blank line.
    const QByteArray listed = registered.isEmpty() ? QByteArray() : (registered.join(u'\n') + u'\n').toUtf8();
    const std::optional<QByteArray> readBack
        = BrowserFiles::captureAndReadBack(BrowserFiles::BundlePaths, listed);
    if (!readBack)
        return false;
    const QString chosen = ChooseBundlePath(BrowserFiles::lines(*readBack), DefaultBrowserName, isDirectory);
    // With no suitable bundle the plain name stays, and the result is still true.
    if (!chosen.isEmpty())
        DefaultBrowserName = chosen;
    Platform::removeFile(BrowserFiles::BundlePaths);
    return true;
}

} // namespace

void DetectLaunchServicesBrowser(const QString &userName, const LaunchServicesPlaces &places)
{
    readHandlerFromPreferences(userName);
    if (userName != u"root" && !DefaultBrowserName.isEmpty() && WantsBundlePath(QueryOsVersion())) {
        if (!useBundlePath(places))
            return;
    }
    Platform::removeFile(BrowserFiles::PreferencesDump);
}
