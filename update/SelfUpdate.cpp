/*
 * Decides from the folder the program runs from, and from what that folder's bundle says on disk,
 * whether the program may update itself and whether its bundle has already been replaced by a
 * newer one. Both questions take the same path: find the running bundle, read its identity,
 * compare its version with the one compiled in. The identity is read afresh on each call, so a
 * bundle exchanged while the program runs is noticed.
 */
#include "SelfUpdate.h"

#include "Links.h"
#include "MailferryVersion.h"
#include "UpdateState.h"
#include "VersionCompare.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>

#ifndef MAILFERRY_SELF_UPDATE
// A build that does not set the option gets self-update.
#define MAILFERRY_SELF_UPDATE 1
#endif

const char BundleIdentifier[] = MAILFERRY_BUNDLE_IDENTIFIER;

namespace {

QString &applicationDirOverride()
{
    static QString dir;
    return dir;
}

QString tr(const char *text)
{
    return QCoreApplication::translate("SelfUpdate", text);
}

// Uses lstat(), so a symbolic link counts as a link and never as the folder or file it leads to. A
// path that cannot be examined is of no kind.
bool isKind(const QString &path, mode_t kind)
{
    struct stat st;
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && (st.st_mode & S_IFMT) == kind;
}

} // namespace

bool SelfUpdateEnabled()
{
    if (!MAILFERRY_SELF_UPDATE)
        return false;
    const QString bundle = RunningBundlePath();
    if (bundle.isEmpty())
        return false;
    const BundleIdentity identity = ReadBundleIdentity(bundle);
    // The version must match exactly. Once the bundle on disk has been replaced by another
    // version, the old program still running gets false here.
    return identity.valid && identity.version == QLatin1String(CurrentVersion);
}

QString UpdatedBundleVersion()
{
    if (!MAILFERRY_SELF_UPDATE)
        return QString();
    const QString bundle = RunningBundlePath();
    if (bundle.isEmpty())
        return QString();
    const BundleIdentity identity = ReadBundleIdentity(bundle);
    const bool newer = identity.valid
        && CompareVersions(identity.version, QLatin1String(CurrentVersion)) != UpdateKind::None;
    return newer ? identity.version : QString();
}

QString BundlePathOf(const QString &applicationDir)
{
    const QString dir = QDir::cleanPath(applicationDir);
    if (!dir.endsWith(QLatin1String("/Contents/MacOS")))
        return QString();
    // "/opt/Mailferry.app/Contents/MacOS" gives "/opt/Mailferry.app", while "/Contents/MacOS"
    // would give the root folder, which is refused as a bundle.
    const QString bundle = QDir::cleanPath(dir + QLatin1String("/../.."));
    return bundle == QLatin1String("/") ? QString() : bundle;
}

QString RunningBundlePath()
{
    const QString dir = applicationDirOverride().isEmpty() ? QCoreApplication::applicationDirPath()
                                                           : applicationDirOverride();
    const QString bundle = BundlePathOf(dir);
    // Replacing the link itself would leave the folder it leads to behind
    // and break whatever else points there: the update goes to the target.
    return bundle.isEmpty() ? QString() : QFileInfo(bundle).canonicalFilePath();
}

void SetApplicationDirOverride(const QString &dir)
{
    applicationDirOverride() = dir;
}

BundleIdentity ReadBundleIdentity(const QString &bundle)
{
    BundleIdentity identity;
    const QString plist = bundle + QLatin1String("/Contents/Info.plist");
    // The checks run from the outside in and the first failure supplies the error. The version is
    // read only when all of them pass.
    if (!bundle.endsWith(QLatin1String(".app")) || !isKind(bundle, S_IFDIR))
        identity.error = tr("%1 is not an application bundle (a folder named *.app).").arg(bundle);
    else if (!isKind(bundle + QLatin1String("/Contents/MacOS/Mailferry"), S_IFREG))
        identity.error = tr("%1 holds no program Contents/MacOS/Mailferry.").arg(bundle);
    else if (!HoldsMailferryIdentity(bundle))
        identity.error = tr("%1 is not a Mailferry bundle: its Contents/Info.plist does not name %2.")
                             .arg(bundle, QLatin1String(BundleIdentifier));
    else
        identity.version = ReadLinkFrom(plist, QStringLiteral("CFBundleVersion"));
    // A version text that does not parse stays in identity.version, so callers have to look at
    // valid first.
    if (identity.error.isEmpty() && !ParseVersion(identity.version))
        identity.error = tr("%1 carries no valid version in its Contents/Info.plist.").arg(bundle);
    identity.valid = identity.error.isEmpty();
    return identity;
}

bool HoldsMailferryIdentity(const QString &folder)
{
    const QString plist = folder + QLatin1String("/Contents/Info.plist");
    return isKind(plist, S_IFREG)
        && ReadLinkFrom(plist, QStringLiteral("CFBundleIdentifier")) == QLatin1String(BundleIdentifier);
}
