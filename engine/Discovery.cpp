/*
 * Walks the mail folder depth first and writes the paths of messages and part files to two list
 * files, so that a large store need not be held in memory. Entries are visited in natural order,
 * which fixes the order of the conversion. For folders with part files in or below them, the walk
 * also records which stretch of the part list belongs to them. A failure to create or finish a
 * list ends up in result.error.
 */
#include "Discovery.h"

#include "FileIO.h"

#include <QByteArrayView>
#include <algorithm>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const char MessageListFile[] = "/var/tmp/TarnwellEmlx";
const char PartListFile[] = "/var/tmp/TarnwellEmlxPart";

namespace {

// The slashes at both ends make it match whole folder names, at any depth of a path.
constexpr QByteArrayView SkippedFeedFolder("/RSS/Apple Hot News.rssmbox/");

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

struct Entry
{
    QByteArray name;
    bool folder;
};

class Walk
{
public:
    Walk(const QByteArray &mailFolder, DiscoveryResult &result) : m_again(mailFolder + '/'), m_result(result) { }

    void folder(const QByteArray &folder)
    {
        std::vector<Entry> entries;
        if (!list(folder, entries))
            return;   // a folder that cannot be read is passed over
        // Subfolders are walked between this and the end of the loop, so a folder's range encloses
        // theirs: if a subfolder's parts take the list from 0 to 120 and the folder's own take it
        // to 200, the ranges are 0-120 and 0-200. A folder without parts gets none.
        const qint64 partsBegin = m_result.partList.size();
        for (const Entry &entry : entries) {
            const QByteArray path = folder + '/' + entry.name;
            if (entry.folder) {
                this->folder(path);
            } else if (entry.name.endsWith(".emlx")) {
                m_result.messageList.append(path);
            } else if (entry.name.endsWith(".emlxpart")) {
                m_result.partList.append(path);
                // Searching from index 1 passes over the mail folder at the start and finds paths
                // in which it occurs again: with "/m", the path "/m/x/m/1.emlxpart" matches at
                // index 4.
                if (path.indexOf(m_again, 1) > 0)
                    m_result.strayParts.append(path);
            }
        }
        if (m_result.partList.size() > partsBegin)
            m_result.partRanges.insert(folder, { partsBegin, m_result.partList.size() });
    }

private:
    // The entries of one folder in natural order: the only list held while
    // it is sorted.
    static bool list(const QByteArray &folder, std::vector<Entry> &entries)
    {
        // An empty name stands for the root, whose children folder() then builds correctly as "/"
        // plus the name.
        DIR *dir = ::opendir(folder.isEmpty() ? "/" : folder.constData());
        if (!dir)
            return false;
        while (dirent *entry = ::readdir(dir)) {
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            bool isFolder = entry->d_type == DT_DIR;
            // Some file systems do not fill in the type, so it is asked for here. Links are not
            // followed in either case, so a link to a folder above cannot make the walk go round;
            // an entry that cannot be examined counts as a file.
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st;
                isFolder = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            entries.push_back({ QByteArray(name), isFolder });
        }
        ::closedir(dir);
        std::sort(entries.begin(), entries.end(),
                  [](const Entry &a, const Entry &b) { return NaturalLess(a.name, b.name); });
        return true;
    }

    const QByteArray m_again;
    DiscoveryResult &m_result;
};

} // namespace

// Compares runs of digits by value and other bytes one by one, so "9.emlx" sorts before "10.emlx".
// Digits are compared as text, so long numbers cannot overflow.
bool NaturalLess(const QByteArray &a, const QByteArray &b)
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
            qsizetype si = i, sj = j;   // skip leading zeros, then longer is larger
            // Stops at the last digit, so "000" still leaves one "0" to compare.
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
        // Unsigned bytes put names with non-ASCII characters after ASCII ones.
        if (x[i] != y[j])
            return x[i] < y[j];
        ++i;
        ++j;
    }
    if (i < a.size() || j < b.size())
        return i == a.size() && j < b.size();
    // Without this, "07" and "7" would tie and their order after std::sort would be left open;
    // here "07" comes first.
    return a < b;   // equal in value ("07" and "7"): plain byte order decides
}

void ListMessageFiles(const QByteArray &mailFolder, DiscoveryResult &result)
{
    if (!result.messageList.create(MessageListFile)) {
        result.error = result.messageList.error();
        return;
    }
    if (!result.partList.create(PartListFile)) {
        result.error = result.partList.error();
        return;
    }
    // Both lists must exist before the walk, which appends to them, and are finished after it.
    Walk(mailFolder, result).folder(mailFolder);
    if (!result.messageList.finish())
        result.error = result.messageList.error();
    else if (!result.partList.finish())
        result.error = result.partList.error();
}

bool IsSkippedFeedMessage(const QByteArray &path)
{
    // The walk lists these messages like others; the reader applies this test, so that they can be
    // counted as feed messages.
    return QByteArrayView(path).contains(SkippedFeedFolder);
}
