#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <vector>

// Reading an Apple Mail store: finding the message and part files below the
// mail folder, and turning one stored message into the text of an mbox record.

// The list files through which discovery hands its results on.
extern const char MessageListFile[];   // "/var/tmp/TarnwellEmlx"
extern const char PartListFile[];      // "/var/tmp/TarnwellEmlxPart"

// Folder entries are taken in natural order: byte order, except that runs of
// ASCII digits compare by their value (2.emlx before 10.emlx).
bool NaturalLess(const QByteArray &a, const QByteArray &b);

struct DiscoveryResult
{
    QList<QByteArray> messageFiles;   // ".emlx" and ".partial.emlx", in walk order
    QList<QByteArray> partFiles;      // ".emlxpart", in walk order
    QString error;                    // a list file could not be written or read back
};

// Walks the tree below mailFolder depth first in natural order, passes the
// paths through the two list files and removes them again.
DiscoveryResult ListMessageFiles(const QByteArray &mailFolder);

// Messages of Apple's own news feed are counted but not converted.
bool IsSkippedFeedMessage(const QByteArray &path);

// The message text of a stored message file: the byte count line and the
// trailing property list dropped, "From " lines quoted, "Received-Spf:"
// headers removed and line-final CR LF turned into LF.
QByteArray ReadMessageLines(const QByteArray &fileContents);

// The part files not yet used by a partial message, looked up by the stem of
// the message file ("…/Messages/123."): the result is the same as searching
// the whole list for every path that contains the stem, at a fraction of the cost.
class PartFileList
{
public:
    void reset(const QList<QByteArray> &parts, const QByteArray &mailFolder);
    // Every unused part whose path contains stem, in list order; they are used up.
    QList<QByteArray> take(const QByteArray &stem);
    qsizetype size() const { return m_parts.size(); }

private:
    QList<QByteArray> m_parts;
    std::vector<int> m_sorted;   // indexes into m_parts, in byte order of the paths
    std::vector<int> m_odd;      // paths holding the mail folder again further in
    std::vector<bool> m_used;
};

struct AssembledMessage
{
    bool readable = false;            // false: the message file itself could not be read
    QString error;                    // why, when it could not be read
    QByteArray text;
    QList<QByteArray> missingParts;   // part files that could not be read
};

// Reads and rebuilds one message; a partial message gets its stored part
// bodies back (the k-th "X-Apple-Content-Length: " header receives the part
// with the k-th smallest part number).
AssembledMessage AssembleMessage(const QByteArray &path, PartFileList &parts);

// Helpers of the partial-message assembly, exposed for tests.
QByteArray PartStem(const QByteArray &messagePath);
QList<QByteArray> OrderParts(const QList<QByteArray> &parts);
QByteArray NormalizeLineEnds(const QByteArray &data);
