#pragma once

#include "applemail/FolderListing.h"
#include "applemail/PathList.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>
#include <QPair>
#include <QString>
#include <QStringList>
#include <functional>

// Finding the stored message and part files below the mail folder.

// The list files through which discovery hands its results on: each run
// makes its own, named after these with a random ending, in ListFileFolder().
// Paths in them end in a NUL byte, the one byte no file name can hold.
extern const char MessageListName[]; // "TarnwellEmlx"
extern const char PartListName[]; // "TarnwellEmlxPart"

// "/var/tmp", or the absolute folder in MAILFERRY_TMP_DIR (which gives each
// test a folder of its own), without a trailing "/".
QByteArray ListFileFolder();

// What discovery found: the two list files, still open, to be read back as
// streams, and where in the part list the part files of each folder lie.
struct DiscoveryResult
{
    PathListFile messageList; // ".emlx" and ".partial.emlx", in walk order
    PathListFile partList; // ".emlxpart", in walk order
    // Byte range of the part list that holds the part files below a folder
    // (a folder's subtree is one stretch of a depth-first walk); only
    // folders with part files below them are named.
    QHash<QByteArray, QPair<qint64, qint64>> partRanges;
    // Part files whose path holds the mail folder a second time further in:
    // the stem of a message elsewhere can stand inside them.
    QList<QByteArray> strayParts;
    FileError error; // a list file could not be written
    QStringList unlistedFolders; // folders that could not be listed: "path: reason"
    // "N.partial.emlx" files with "N.emlx" in the same folder: Mail keeps the
    // partial copy after it has fetched the whole message. Not listed.
    QList<QByteArray> passedOver;
    quint64 notChosen = 0; // message files in folders the choice leaves out; not listed
};

// What a walk leaves out or puts last. Empty, it lists everything in walk order.
struct DiscoveryChoice
{
    // Whether the message files of a folder are converted, asked once per
    // folder that holds any. Those that are not go to notChosen, not into a list.
    std::function<bool(const QByteArray &folder)> isChosen;
    std::function<void(const QByteArray &path)> notChosen;
    // Folders walked after all others (with all below them), so that their
    // messages come last.
    std::function<bool(const QByteArray &folder)> walkLast;
};

// Walks the tree below mailFolder depth first in natural order and writes the
// paths into the two list files as it finds them. A partial copy of a message
// whose whole copy lies beside it is passed over, so every message is written once.
void ListMessageFiles(
    const QByteArray &mailFolder, DiscoveryResult &result, const DiscoveryChoice &choice = DiscoveryChoice());

// Messages of Apple's own news feed are counted but not converted.
bool IsSkippedFeedMessage(const QByteArray &path);
