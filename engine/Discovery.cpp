#include "Discovery.h"

#include "FileIO.h"

#include <QByteArrayView>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

const char MessageListFile[] = "/var/tmp/TarnwellEmlx";
const char PartListFile[] = "/var/tmp/TarnwellEmlxPart";

namespace {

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

void walk(const QByteArray &folder, DiscoveryResult &result)
{
    DIR *dir = ::opendir(folder.isEmpty() ? "/" : folder.constData());
    if (!dir) {
        // Its messages are missing from the archive: the run says so.
        result.unlistedFolders.append(FileIO::describeError(folder.isEmpty() ? "/" : folder, errno)
                                      + QStringLiteral(" (a folder that could not be listed; its messages are "
                                                       "missing from the archive)"));
        return;
    }
    std::vector<Entry> entries;
    while (dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            isFolder = ::fstatat(::dirfd(dir), name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode);
        }
        entries.push_back({ QByteArray(name), isFolder });
    }
    ::closedir(dir);
    std::sort(entries.begin(), entries.end(),
              [](const Entry &a, const Entry &b) { return NaturalLess(a.name, b.name); });

    for (const Entry &entry : entries) {
        const QByteArray path = folder + '/' + entry.name;
        if (entry.folder)
            walk(path, result);
        else if (entry.name.endsWith(".emlx"))
            result.messageFiles.append(path);
        else if (entry.name.endsWith(".emlxpart"))
            result.partFiles.append(path);
    }
}

// Writes the paths to a list file of this run and reads them back, one path
// per NUL-terminated entry, so that a name holding a line feed comes back
// whole. The file is removed again whatever happens.
bool passThroughListFile(const char *listFile, QList<QByteArray> &paths, DiscoveryResult &result)
{
    QString &error = result.error;
    QByteArray text;
    for (const QByteArray &path : paths)
        text += path + '\0';
    int code = 0;
    QByteArray name;
    const bool written = FileIO::writeUniqueFile(listFile, text, &name, &code);
    if (!name.isEmpty())
        result.listFiles.append(name);
    if (!written) {
        error = FileIO::describeError(name.isEmpty() ? QByteArray(listFile) : name, code);
        return false;
    }
    QByteArray readBack;
    const bool read = FileIO::readWholeFile(name, readBack, &code);
    ::unlink(name.constData());
    if (!read) {
        error = FileIO::describeError(name, code);
        return false;
    }
    paths.clear();
    for (const QByteArray &path : readBack.split('\0')) {
        if (!path.isEmpty())
            paths.append(path);
    }
    return true;
}

} // namespace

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
    return a < b;   // equal in value ("07" and "7"): plain byte order decides
}

DiscoveryResult ListMessageFiles(const QByteArray &mailFolder)
{
    DiscoveryResult result;
    walk(mailFolder, result);
    if (passThroughListFile(MessageListFile, result.messageFiles, result))
        passThroughListFile(PartListFile, result.partFiles, result);
    return result;
}

bool IsSkippedFeedMessage(const QByteArray &path)
{
    return QByteArrayView(path).contains(SkippedFeedFolder);
}
