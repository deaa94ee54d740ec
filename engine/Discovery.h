#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

// Finding the stored message and part files below the mail folder.

// The list files through which discovery hands its results on: each run
// makes its own, named after these with a random ending, and removes them.
// Paths in them end in a NUL byte, the one byte no file name can hold.
extern const char MessageListFile[];   // "/var/tmp/TarnwellEmlx"
extern const char PartListFile[];      // "/var/tmp/TarnwellEmlxPart"

// Folder entries are taken in natural order: byte order, except that runs of
// ASCII digits compare by their value (2.emlx before 10.emlx).
bool NaturalLess(const QByteArray &a, const QByteArray &b);

struct DiscoveryResult
{
    QList<QByteArray> messageFiles;   // ".emlx" and ".partial.emlx", in walk order
    QList<QByteArray> partFiles;      // ".emlxpart", in walk order
    QStringList unlistedFolders;      // folders that could not be listed: "path: reason"
    QString error;                    // a list file could not be written or read back
    QList<QByteArray> listFiles;      // the list files this run used (removed again)
};

// Walks the tree below mailFolder depth first in natural order, passes the
// paths through the two list files and removes them again.
DiscoveryResult ListMessageFiles(const QByteArray &mailFolder);

// Messages of Apple's own news feed are counted but not converted.
bool IsSkippedFeedMessage(const QByteArray &path);
