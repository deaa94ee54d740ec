#pragma once

#include <QByteArray>
#include <QList>
#include <vector>

// The part files not yet used by a partial message, looked up by the stem of
// the message file ("…/Messages/123."): the result is the same as searching
// the whole list for every path that contains the stem, at a fraction of the cost.
class PartFileList
{
public:
    void reset(const QList<QByteArray> &parts, const QByteArray &mailFolder);
    // Every unused part whose path contains stem, in list order; they are used up.
    QList<QByteArray> take(const QByteArray &stem);
    // The same without using them up.
    QList<QByteArray> find(const QByteArray &stem) const;
    void markUsed(const QByteArray &path);
    QList<QByteArray> usedParts() const;
    qsizetype size() const { return m_parts.size(); }

private:
    std::vector<int> matching(const QByteArray &stem) const;

    QList<QByteArray> m_parts;
    std::vector<int> m_sorted; // indexes into m_parts, in byte order of the paths
    std::vector<int> m_odd; // paths holding the mail folder again further in
    std::vector<bool> m_used;
};

// "…/Messages/123." for "…/Messages/123.partial.emlx".
QByteArray PartStem(const QByteArray &messagePath);

// Part files in the order their bodies go into the message: by part number,
// a number written with leading zeros matching none.
QList<QByteArray> OrderParts(const QList<QByteArray> &parts);
