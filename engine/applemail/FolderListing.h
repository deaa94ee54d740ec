#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QtGlobal>
#include <vector>

// Folder entries are taken in natural order: byte order, except that runs of
// ASCII digits compare by their value (2.emlx before 10.emlx).
bool NaturalLess(QByteArrayView a, QByteArrayView b);

// The entries of one folder in natural order, without "." and "..". Their
// names lie one after another in one buffer, so that a folder of a hundred
// thousand messages costs little more than its names while it is sorted.
class FolderListing
{
public:
    struct Entry
    {
        quint32 offset;
        quint32 length;
        qint64 size; // of a message or part file, when sizes were asked for; else 0
        bool folder; // a real folder, never a link to one
    };

    enum class Sizes { Leave, Read };

    // Lists folder ("" is the root). With Sizes::Read, every file whose name
    // holds ".emlx" gets the size it is read with (a link's target's; 0 for
    // anything but a regular file). False with errno's reason if the folder
    // cannot be opened.
    bool read(const QByteArray &folder, Sizes sizes, int &reason);

    const std::vector<Entry> &entries() const { return m_entries; }
    QByteArrayView name(const Entry &entry) const
    {
        return QByteArrayView(m_names).sliced(entry.offset, entry.length);
    }

    // Whether "N.partial.emlx" has its whole copy "N.emlx" beside it: Mail
    // keeps the partial copy after it has fetched the whole message.
    bool hasWholeCopy(QByteArrayView partialName) const;

private:
    QByteArray m_names;
    std::vector<Entry> m_entries;
};
