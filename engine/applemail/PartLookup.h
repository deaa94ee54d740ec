#pragma once

#include "FileError.h"
#include "applemail/PartFileList.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QPair>
#include <QSet>
#include <vector>

class PathListFile;

// The part files of partial messages, looked up folder by folder: only the
// part files below the folders of the message in hand are held, read back
// from the part list when the walk reaches them. A message's stem
// ("…/Messages/123.") starts with its folder, so every part path that starts
// with the stem lies below that folder; the stray part files (those that hold
// the mail folder a second time) are added to every folder.
class PartLookup
{
public:
    void reset(const PathListFile *partList, const QHash<QByteArray, QPair<qint64, qint64>> *ranges,
        const QList<QByteArray> &strays, const QByteArray &mailFolder);

    // Every unused part whose path contains the stem of messagePath, in walk
    // order; they are used up, so that no other message can take them.
    QList<QByteArray> take(const QByteArray &messagePath);
    // The same without using them up, for reading ahead.
    QList<QByteArray> peek(const QByteArray &messagePath);

    // The part list could not be read back (the last such failure).
    const FileError &error() const { return m_error; }

private:
    struct Group
    {
        QByteArray folder;
        PartFileList parts;
    };
    Group &groupFor(const QByteArray &folder);

    const PathListFile *m_list = nullptr;
    const QHash<QByteArray, QPair<qint64, qint64>> *m_ranges = nullptr;
    QList<QByteArray> m_strays;
    QSet<QByteArray> m_usedStrays;
    QByteArray m_mailFolder;
    // The folders being walked, outermost first: a depth-first walk comes
    // back to a folder only from one inside it, so a folder's parts (and
    // which of them are used) are kept while the walk is below it.
    std::vector<Group> m_open;
    FileError m_error;
};
