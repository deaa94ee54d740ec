#include "applemail/Discovery.h"

#include "FileIO.h"
#include "applemail/PartFileList.h"

#include <QByteArrayView>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const char MessageListName[] = "TarnwellEmlx";
const char PartListName[] = "TarnwellEmlxPart";

QByteArray ListFileFolder()
{
    const QByteArray folder = FileIO::withoutTrailingSlashes(qgetenv("MAILFERRY_TMP_DIR"));
    return folder.startsWith('/') ? folder : QByteArrayLiteral("/var/tmp");
}

namespace {

constexpr QByteArrayView SkippedFeedFolder("/RSS/Apple Hot News.rssmbox/");

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// The entries of one folder: their names one after another in one buffer,
// so that a folder of a hundred thousand messages costs little more than its
// names while it is sorted.
struct Entry
{
    quint32 offset;
    quint32 size;
    bool folder;
};

struct FolderEntries
{
    QByteArray names;
    std::vector<Entry> entries;

    QByteArrayView name(const Entry &entry) const
    {
        return QByteArrayView(names).sliced(entry.offset, entry.size);
    }
};

class Walk
{
public:
    Walk(const QByteArray &mailFolder, DiscoveryResult &result, const DiscoveryChoice &choice)
        : m_again(mailFolder + '/')
        , m_result(result)
        , m_choice(choice)
    { }

    // The whole tree below folder, the folders to walk last at the end.
    void tree(const QByteArray &folder)
    {
        this->folder(folder);
        for (qsizetype i = 0; i < m_last.size(); ++i)
            this->folder(m_last[i], true);
    }

private:
    void folder(const QByteArray &folder, bool walkingLast = false)
    {
        FolderEntries found;
        if (!list(folder, found))
            return;
        const qint64 partsBegin = m_result.partList.size();
        int chosen = -1; // not yet asked
        for (const Entry &entry : found.entries) {
            const QByteArrayView name = found.name(entry);
            QByteArray path = folder;
            path.append('/').append(name);
            if (entry.folder) {
                if (!walkingLast && m_choice.walkLast && m_choice.walkLast(path))
                    m_last.append(path);
                else
                    this->folder(path, walkingLast);
            } else if (name.endsWith(".emlx")) {
                if (chosen < 0)
                    chosen = !m_choice.isChosen || m_choice.isChosen(folder);
                if (!chosen) {
                    ++m_result.notChosen;
                    if (m_choice.notChosen)
                        m_choice.notChosen(path);
                } else if (isPassedOver(found, name))
                    m_result.passedOver.append(path);
                else
                    m_result.messageList.append(path);
            } else if (name.endsWith(".emlxpart")) {
                m_result.partList.append(path);
                if (path.indexOf(m_again, 1) > 0)
                    m_result.strayParts.append(path);
            }
        }
        if (m_result.partList.size() > partsBegin)
            m_result.partRanges.insert(folder, { partsBegin, m_result.partList.size() });
    }

    // "N.partial.emlx" beside "N.emlx": the whole message is converted, once.
    static bool isPassedOver(const FolderEntries &found, QByteArrayView name)
    {
        if (!IsPartialMessage(name))
            return false;
        QByteArray whole = name.chopped(PartialMessageEnding.size()).toByteArray() + ".emlx";
        const auto at = std::lower_bound(found.entries.begin(), found.entries.end(), whole,
            [&found](const Entry &entry, const QByteArray &wanted) {
                return NaturalLess(found.name(entry), wanted);
            });
        return at != found.entries.end() && !at->folder && found.name(*at) == QByteArrayView(whole);
    }

    // The entries of one folder in natural order: the only list held while
    // it is sorted.
    bool list(const QByteArray &folder, FolderEntries &found)
    {
        DIR *dir = ::opendir(folder.isEmpty() ? "/" : folder.constData());
        if (!dir) {
            // Its messages are missing from the archive: the run says so.
            const int reason = errno;
            m_result.unlistedFolders.append(
                FileError(folder.isEmpty() ? QByteArray("/") : folder, reason).text()
                + QStringLiteral(" (a folder that could not be listed; its messages are "
                                 "missing from the archive)"));
            return false;
        }
        while (dirent *entry = ::readdir(dir)) {
            const char *name = entry->d_name;
            if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
                continue;
            bool isFolder = entry->d_type == DT_DIR;
            if (entry->d_type == DT_UNKNOWN) {
                struct stat st;
                isFolder
                    = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
            }
            const size_t size = std::strlen(name);
            found.entries.push_back({ quint32(found.names.size()), quint32(size), isFolder });
            found.names.append(name, qsizetype(size));
        }
        ::closedir(dir);
        std::sort(found.entries.begin(), found.entries.end(),
            [&found](const Entry &a, const Entry &b) { return NaturalLess(found.name(a), found.name(b)); });
        return true;
    }

    const QByteArray m_again;
    DiscoveryResult &m_result;
    const DiscoveryChoice &m_choice;
    QList<QByteArray> m_last; // folders to walk at the end
};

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

void ListMessageFiles(const QByteArray &mailFolder, DiscoveryResult &result, const DiscoveryChoice &choice)
{
    const QByteArray folder = ListFileFolder() + '/';
    if (!result.messageList.create(folder + MessageListName)) {
        result.error = result.messageList.error();
        return;
    }
    if (!result.partList.create(folder + PartListName)) {
        result.error = result.partList.error();
        return;
    }
    Walk(mailFolder, result, choice).tree(mailFolder);
    if (!result.messageList.finish())
        result.error = result.messageList.error();
    else if (!result.partList.finish())
        result.error = result.partList.error();
}

bool IsSkippedFeedMessage(const QByteArray &path)
{
    return QByteArrayView(path).contains(SkippedFeedFolder);
}
