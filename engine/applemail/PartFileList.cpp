/*
 * Answers stem lookups over a fixed list of part paths by binary search in a sorted index, plus a
 * scan of the few paths where the stem may stand further in. Paths are referred to by their
 * position in the list, which also indexes the used flags, so the list must not change between two
 * calls of reset. PartStem makes the key for a lookup, and OrderParts puts the parts found into
 * message order.
 */
#include "applemail/PartFileList.h"

#include <algorithm>

namespace {

int partNumber(const QByteArray &path)
{
    // The path must end in ".emlxpart", nine characters: "123.2.emlxpart" leaves "123.2", whose
    // last piece gives 2. A last piece that is no number gives 0.
    const QByteArray stem = path.left(path.size() - 9); // without ".emlxpart"
    bool ok = false;
    const int number = stem.mid(stem.lastIndexOf('.') + 1).toInt(&ok, 10);
    return ok ? number : 0;
}

} // namespace

void PartFileList::reset(const QList<QByteArray> &parts, const QByteArray &mailFolder)
{
    m_parts = parts;
    m_used.assign(size_t(parts.size()), false);
    m_sorted.resize(size_t(parts.size()));
    for (size_t i = 0; i < m_sorted.size(); ++i)
        m_sorted[i] = int(i);
    // Byte order puts all paths with a common prefix next to each other, which the range walk in
    // matching() relies on.
    std::sort(m_sorted.begin(), m_sorted.end(), [this](int a, int b) { return m_parts[a] < m_parts[b]; });
    // A stem starts with the mail folder, so it can only stand further inside a
    // path that holds the mail folder a second time. Those few are searched in full.
    m_odd.clear();
    const QByteArray again = mailFolder + '/';
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // The search starts at 1 so that the mail folder at the very start of the path does not
        // count.
        if (parts[i].indexOf(again, 1) > 0)
            m_odd.push_back(int(i));
    }
}

std::vector<int> PartFileList::matching(const QByteArray &stem) const
{
    std::vector<int> found;
    auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), stem,
        [this](int index, const QByteArray &key) { return m_parts[index] < key; });
    for (; it != m_sorted.end() && m_parts[*it].startsWith(stem); ++it) {
        if (!m_used[size_t(*it)])
            found.push_back(*it);
    }
    for (int index : m_odd) {
        // An odd path that starts with the stem was already met in the sorted range; without this
        // test it would be returned twice.
        if (!m_used[size_t(index)] && !m_parts[index].startsWith(stem) && m_parts[index].contains(stem))
            found.push_back(index);
    }
    // The indexes are list positions, so sorting them turns byte order back into list order.
    std::sort(found.begin(), found.end());
    return found;
}

QList<QByteArray> PartFileList::take(const QByteArray &stem)
{
    QList<QByteArray> taken;
    for (int index : matching(stem)) {
        m_used[size_t(index)] = true;
        taken.append(m_parts[index]);
    }
    return taken;
}

QList<QByteArray> PartFileList::find(const QByteArray &stem) const
{
    QList<QByteArray> found;
    for (int index : matching(stem))
        found.append(m_parts[index]);
    return found;
}

void PartFileList::markUsed(const QByteArray &path)
{
    auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), path,
        [this](int index, const QByteArray &key) { return m_parts[index] < key; });
    // A path listed more than once is marked at each of its places; one not in the list changes
    // nothing.
    for (; it != m_sorted.end() && m_parts[*it] == path; ++it)
        m_used[size_t(*it)] = true;
}

QList<QByteArray> PartFileList::usedParts() const
{
    QList<QByteArray> used;
    for (size_t i = 0; i < m_used.size(); ++i) {
        if (m_used[i])
            used.append(m_parts[qsizetype(i)]);
    }
    return used;
}

QByteArray PartStem(const QByteArray &messagePath)
{
    const qsizetype lastDot = messagePath.lastIndexOf('.');
    // For "123.partial.emlx" the second dot from the end is the one after 123. The test for
    // lastDot > 0 matters because a start of -1 would make lastIndexOf search from the end again.
    const qsizetype dot = lastDot > 0 ? messagePath.lastIndexOf('.', lastDot - 1) : -1;
    return messagePath.left(dot + 1);
}

QList<QByteArray> OrderParts(const QList<QByteArray> &parts)
{
    QList<QByteArray> unique;
    for (const QByteArray &part : parts) {
        if (!unique.contains(part))
            unique.append(part);
    }
    QList<int> numbers;
    for (const QByteArray &part : unique)
        numbers.append(partNumber(part));
    // Sorted as numbers, 2 comes before 10, which byte order would reverse. Repeated numbers are
    // dropped, or their parts would be added once per repeat.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

    QList<QByteArray> ordered;
    for (int number : numbers) {
        // The dot in front keeps number 2 from matching "12.emlxpart". Parts that share a number
        // follow each other in the order given.
        const QByteArray key = '.' + QByteArray::number(number) + ".emlxpart";
        for (const QByteArray &part : unique) {
            if (part.contains(key))
                ordered.append(part);
        }
    }
    return ordered;
}
