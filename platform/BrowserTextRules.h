#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// How the default browser is read out of the Launch Services preferences,
// the registration dump and sw_vers. Pure functions over the tools' text.

// The line that names the http handler: the first line mentioning the http
// scheme when it carries the role itself, else the line just before it.
// Empty when no line mentions the scheme. An https entry also matches, so
// whichever of the two comes first wins.
QString HandlerLine(const QStringList &lines);

// The browser named by a handler line: the last dot-separated piece of the
// quoted bundle identifier (empty when nothing is quoted). nullopt when the
// line is not a role line, so the name found so far stays.
std::optional<QString> BrowserNameFromHandlerLine(const QString &handlerLine);

// Drops digits and dots; names that contain "explorer" or "chrome" become the
// application names that open -a knows.
QString NormaliseBrowserName(const QString &name);

// From the registration dump: the paths of the browser's bundles, taken from
// each "bundle" line and the line that follows it.
QStringList BundlePathsFromRegisterDump(const QByteArray &dump, const QString &browserName);

// The first listed bundle of the browser that still exists as a folder,
// never a copy in a Trash folder. Empty when none qualifies.
QString ChooseBundlePath(const QStringList &paths, const QString &browserName,
    const std::function<bool(const QString &)> &isDirectory);

// The lines of sw_vers output that hold the product version.
QByteArray ProductVersionLines(const QByteArray &swVersOutput);

// "ProductVersion:\t10.6.8" gives "10.6.8"; only the first line counts, and a
// line without a value after its colon gives an empty version.
QString VersionFromProductVersionText(const QByteArray &text);

// Whether the version is one that wants the bundle path instead of the name.
bool WantsBundlePath(const QString &osVersion);

// The architecture flag after an architecture answer: PowerPC and 68k set
// it, Intel clears it, anything else leaves it as it was.
bool PowerPCFlagFor(std::optional<int> architectureCode, bool current);
