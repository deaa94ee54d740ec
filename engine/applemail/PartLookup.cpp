/*
 * Hands out part files by keeping a stack of open folders, each with its own list of parts. Both
 * take and peek go through groupFor, which closes the folders the walk has left and loads the one
 * it has reached. Used marks travel both ways: outward when a part is taken, inward when a folder
 * is opened. Strays belong to no single folder, so their use is remembered separately until the
 * next reset.
 */
#include "applemail/PartLookup.h"

#include "applemail/PathList.h"

namespace {

bool isInside(const QByteArray &folder, const QByteArray &outer)
{
    // The slash test tells a subfolder from a longer sibling name: "/a/bc" starts with "/a/b" but
    // is not inside it.
    return folder.size() > outer.size() && folder.startsWith(outer) && folder[outer.size()] == '/';
}

QByteArray folderOf(const QByteArray &path)
{
    return path.left(qMax<qsizetype>(path.lastIndexOf('/'), 0));
}

} // namespace

void PartLookup::reset(const PathListFile *partList, const QHash<QByteArray, QPair<qint64, qint64>> *ranges,
    const QList<QByteArray> &strays, const QByteArray &mailFolder)
{
    m_list = partList;
    m_ranges = ranges;
    m_strays = strays;
    m_usedStrays.clear();
    m_mailFolder = mailFolder;
    m_open.clear();
    m_error = FileError();
}

PartLookup::Group &PartLookup::groupFor(const QByteArray &folder)
{
    while (!m_open.empty() && m_open.back().folder != folder && !isInside(folder, m_open.back().folder))
        m_open.pop_back();
    if (!m_open.empty() && m_open.back().folder == folder)
        return m_open.back();

    QList<QByteArray> parts;
    // Without ranges this is a default iterator, which the next condition never compares because
    // it tests m_ranges first.
    const auto range = m_ranges ? m_ranges->constFind(folder) : decltype(m_ranges->constFind(folder))();
    if (m_list && m_ranges && range != m_ranges->cend()) {
        FileError error;
        parts = PathListReader::readAll(*m_list, range->first, range->second, &error);
        // The parts read before the failure are still used; the error is kept for the caller to
        // ask for.
        if (error.isSet())
            m_error = error;
    }
    for (const QByteArray &stray : std::as_const(m_strays)) {
        // A stray may also lie in this folder's range, so it is added only when it is not there
        // yet.
        if (!m_usedStrays.contains(stray) && !parts.contains(stray))
            parts.append(stray);
    }
    Group group { folder, {} };
    group.parts.reset(parts, m_mailFolder);
    // What the folders around it have used is used here too.
    for (const Group &outer : m_open) {
        for (const QByteArray &part : outer.parts.usedParts())
            group.parts.markUsed(part);
    }
    m_open.push_back(std::move(group));
    // The reference holds only until m_open changes, so it must not be kept across another
    // groupFor call.
    return m_open.back();
}

QList<QByteArray> PartLookup::take(const QByteArray &messagePath)
{
    const QByteArray stem = PartStem(messagePath);
    Group &group = groupFor(folderOf(messagePath));
    QList<QByteArray> taken = group.parts.take(stem);
    for (const QByteArray &part : taken) {
        // The enclosing folders may list the same part, and their lists were loaded earlier, so
        // each must be told. The group itself is among them, already marked.
        for (Group &outer : m_open)
            outer.parts.markUsed(part);
        if (m_strays.contains(part))
            m_usedStrays.insert(part);
    }
    return taken;
}

QList<QByteArray> PartLookup::peek(const QByteArray &messagePath)
{
    // Though it marks nothing as used, this opens and closes folders just as take does, so it
    // moves the lookup's place in the walk.
    return groupFor(folderOf(messagePath)).parts.find(PartStem(messagePath));
}
