/*
 * Reads a folder into one shared name buffer plus a vector of small entries that point into it,
 * then sorts the entries with NaturalLess. The same comparison drives the binary search for a
 * message's whole copy, so sorting and searching have to agree. A listing has to be read before it
 * can be asked about copies.
 */
#include "applemail/FolderListing.h"

#include "applemail/PartFileList.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

namespace {

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

} // namespace

bool NaturalLess(QByteArrayView a, QByteArrayView b)
{
    const auto *x = reinterpret_cast<const unsigned char *>(a.constData());
    const auto *y = reinterpret_cast<const unsigned char *>(b.constData());
    qsizetype i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(char(x[i])) && isDigit(char(y[j]))) {
            qsizetype ei = i, ej = j;
            while (ei < a.size() && isDigit(char(x[ei])))
                ++ei;
            while (ej < b.size() && isDigit(char(y[ej])))
                ++ej;
            // Digits are compared as text, so a long run cannot overflow a number. "007" against
            // "10" leaves "7" and "10", one digit against two, so it sorts first; the last digit
            // stays even when it is a zero.
            qsizetype si = i, sj = j; // skip leading zeros, then longer is larger
            while (si + 1 < ei && x[si] == '0')
                ++si;
            while (sj + 1 < ej && y[sj] == '0')
                ++sj;
            if (ei - si != ej - sj)
                return ei - si < ej - sj;
            const int order = std::memcmp(x + si, y + sj, size_t(ei - si));
            if (order != 0)
                return order < 0;
            i = ei;
            j = ej;
            continue;
        }
        if (x[i] != y[j])
            return x[i] < y[j];
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i == a.size() && j < b.size();
    // Equal in value ("07" and "7"): plain byte order decides.
    const int order = std::memcmp(x, y, size_t(std::min(a.size(), b.size())));
    return order != 0 ? order < 0 : a.size() < b.size();
}

bool FolderListing::read(const QByteArray &folder, Sizes sizes, int &reason)
{
    DIR *dir = ::opendir(folder.isEmpty() ? "/" : folder.constData());
    if (!dir) {
        reason = errno;
        return false;
    }
    while (const dirent *found = ::readdir(dir)) {
        const char *name = found->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        const size_t length = std::strlen(name);
        // The offset is the buffer's size before the name is appended below, so the entry has to
        // be made first.
        Entry entry { quint32(m_names.size()), quint32(length), 0, found->d_type == DT_DIR };
        struct stat st;
        // Some file systems report no type; only then is an extra call made, and it does not
        // follow links.
        if (found->d_type == DT_UNKNOWN)
            entry.folder
                = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        // Flag 0 follows links here, unlike the folder test above.
        if (sizes == Sizes::Read && !entry.folder && QByteArrayView(name, qsizetype(length)).contains(".emlx")
            && ::fstatat(::dirfd(dir), name, &st, 0) == 0 && S_ISREG(st.st_mode))
            entry.size = st.st_size;
        m_entries.push_back(entry);
        m_names.append(name, qsizetype(length));
    }
    ::closedir(dir);
    std::sort(m_entries.begin(), m_entries.end(),
        [this](const Entry &a, const Entry &b) { return NaturalLess(name(a), name(b)); });
    return true;
}

bool FolderListing::hasWholeCopy(QByteArrayView partialName) const
{
    if (!IsPartialMessage(partialName))
        return false;
    const QByteArray whole = partialName.chopped(PartialMessageEnding.size()).toByteArray() + ".emlx";
    // Relies on the order read() sorted by. When the name is absent this lands on the next larger
    // entry, hence the exact comparison below.
    const auto at = std::lower_bound(m_entries.begin(), m_entries.end(), whole,
        [this](const Entry &entry, const QByteArray &wanted) { return NaturalLess(name(entry), wanted); });
    return at != m_entries.end() && !at->folder && name(*at) == QByteArrayView(whole);
}
