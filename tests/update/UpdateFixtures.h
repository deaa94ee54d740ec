#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>

// Bundles, archives and keys built in code for the update tests.
namespace UpdateFixtures {

struct Entry
{
    enum Kind { File, Folder, Link };
    QByteArray name; // as stored in the archive, or relative to a bundle
    Kind kind = File;
    QByteArray data; // file contents or link target
    int perm = 0644;
};

// The running build's version, and one newer than it (last number + 1).
QByteArray runningVersion();
QByteArray newerVersion();

// A Contents/Info.plist with this identifier and version.
QByteArray infoPlist(const QByteArray &version, const QByteArray &identifier = "com.orvane.Mailferry");

// A small application bundle: a program with its executable bits (a script
// that answers --version as the real one does, with the bundle's version), its
// Info.plist, resources, a read-only file, an empty folder and a link inside
// the bundle. marker goes into every file so that two versions differ
// everywhere. The version is the running build's for marker "old", else the
// newer one, unless given.
QList<Entry> bundleEntries(const QByteArray &marker, const QByteArray &version = QByteArray());

// The same entries under a prefix, e.g. "Mailferry.app/", as archive entries.
QList<Entry> underFolder(const QByteArray &prefix, const QList<Entry> &entries);

// Makes a bundle of the running version at bundle and has the program
// believe that it runs from there (SetApplicationDirOverride).
void runFrom(const QString &bundle);

// Writes entries below folder, which is created.
void makeTree(const QString &folder, const QList<Entry> &entries);

// A ZIP archive of exactly these entries, names unchecked. Every entry gets
// the modification time FixtureTime.
QByteArray makeZip(const QList<Entry> &entries);
constexpr qint64 FixtureTime = 1577880000; // 2020-01-01 12:00 UTC

// What is below folder: "relative/path" -> kind, permission bits and contents
// or link target. Two trees are alike exactly when their snapshots are equal.
QMap<QString, QString> snapshot(const QString &folder);

// Every name directly in folder, sorted.
QStringList namesIn(const QString &folder);

struct KeyPair
{
    QByteArray publicKey;
    QByteArray secretKey;
};
KeyPair newKeyPair();

} // namespace UpdateFixtures
