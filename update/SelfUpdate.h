#pragma once

#include <QString>

// Whether this copy of Mailferry updates itself, and what makes a folder a
// Mailferry application bundle that an update may replace.

// "com.orvane.Mailferry": the CFBundleIdentifier of every Mailferry bundle.
extern const char BundleIdentifier[];

// True when the build allows self-update (the MAILFERRY_SELF_UPDATE option)
// and the program runs from a Mailferry bundle of this build's version. A
// copy installed by a package manager is updated by it instead: then there
// is no update check and no update folder.
bool SelfUpdateEnabled();

// The version that the running program's bundle carries on disk when that is
// a Mailferry bundle newer than this build: the bundle was updated after the
// program started (by this program, with its success box closed some other
// way than OK, or by another copy). The program then checks nothing more
// until it is started again. Empty otherwise, and always in a build without
// self-update.
QString UpdatedBundleVersion();

// The canonical path of the bundle whose Contents/MacOS folder holds the
// running program (a bundle reached through a symbolic link is its target);
// empty when the program does not run from a folder of that shape.
QString RunningBundlePath();

// The bundle that holds a program running from applicationDir, which must be
// the bundle's Contents/MacOS folder; empty otherwise.
QString BundlePathOf(const QString &applicationDir);

// Test seam: the folder the program runs from, in place of the real one.
// Empty restores the real one.
void SetApplicationDirOverride(const QString &dir);

// What a folder says about itself. valid holds when it is a real folder
// named "*.app" with the program Contents/MacOS/Mailferry and a
// Contents/Info.plist whose CFBundleIdentifier is BundleIdentifier and whose
// CFBundleVersion is a version (VersionCompare.h); otherwise error says why.
struct BundleIdentity
{
    bool valid = false;
    QString version;
    QString error;
};
BundleIdentity ReadBundleIdentity(const QString &bundle);

// True when folder/Contents/Info.plist is a regular file whose
// CFBundleIdentifier is BundleIdentifier, whatever the folder's name.
bool HoldsMailferryIdentity(const QString &folder);
