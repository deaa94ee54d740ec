/*
 * Finds message and part files below a mail folder and rebuilds each stored message as plain text
 * with "From " lines quoted. Discovery sorts and collects the paths, then passes both lists
 * through files. For assembly, LineReader cuts the file into line views and MessageBuilder joins
 * the kept ones; both point into the source buffer, which must outlive them. AssembleMessage draws
 * part bodies from a PartFileList that reset() must have filled, and parts handed out are
 * remembered there, so the order in which messages are assembled matters.
 */
#include "MailStoreReader.h"

#include "FileIO.h"

#include <QByteArrayView>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

const char MessageListFile[] = "/var/tmp/TarnwellEmlx";
const char PartListFile[] = "/var/tmp/TarnwellEmlxPart";

namespace {

// Ends the message text when the byte count in the first line cannot be used.
constexpr QByteArrayView PlistMarker("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");
constexpr QByteArrayView ContentLengthHeader("X-Apple-Content-Length: ");
// The slashes at both ends make this match whole folder names, not a longer name that merely
// contains it.
constexpr QByteArrayView SkippedFeedFolder("/RSS/Apple Hot News.rssmbox/");

bool isDigit(char c)
{
    return c >= '0' && c <= '9';
}

// ---- discovery -------------------------------------------------------------

struct Entry
{
    QByteArray name;
    bool folder;
};

// Appends to both lists of result while recursing. The entries are gathered and the folder closed
// before the walk goes deeper, so a deep tree does not hold one open descriptor per level.
void walk(const QByteArray &folder, DiscoveryResult &result)
{
    // An empty folder stands for the root: paths are built as folder + '/' + name, which then
    // gives "/name".
    DIR *dir = ::opendir(folder.isEmpty() ? "/" : folder.constData());
    if (!dir)
        return;   // a folder that cannot be read is passed over
    std::vector<Entry> entries;
    while (dirent *entry = ::readdir(dir)) {
        const char *name = entry->d_name;
        if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0)
            continue;
        // A symbolic link to a folder is not DT_DIR, so it is not entered and a loop of links
        // cannot trap the walk.
        bool isFolder = entry->d_type == DT_DIR;
        // Some file systems leave the type out of readdir. The entry is then looked up without
        // following links; if that fails it counts as no folder.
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
        // The folder test comes first, so a folder whose name ends in ".emlx" is walked and not
        // listed as a message.
        if (entry.folder)
            walk(path, result);
        else if (entry.name.endsWith(".emlx"))
            result.messageFiles.append(path);
        else if (entry.name.endsWith(".emlxpart"))
            result.partFiles.append(path);
    }
}

// Writes the paths to a list file and reads them back the way every reader of
// such a file does: one path a line, blank lines skipped, white space trimmed.
bool passThroughListFile(const char *listFile, QList<QByteArray> &paths, QString &error)
{
    QByteArray text;
    for (const QByteArray &path : paths)
        text += path + '\n';
    int code = 0;
    if (!FileIO::writeFreshFile(listFile, text, &code)) {
        error = FileIO::describeError(listFile, code);
        return false;
    }
    QByteArray readBack;
    if (!FileIO::readWholeFile(listFile, readBack, &code)) {
        error = FileIO::describeError(listFile, code);
        return false;
    }
    ::unlink(listFile);
    // The list is replaced once the file has been read back; after a failure paths still holds
    // what the walk found.
    paths.clear();
    for (const QByteArray &line : readBack.split('\n')) {
        const QByteArray path = line.trimmed();
        if (!path.isEmpty())
            paths.append(path);
    }
    return true;
}

// ---- message text ----------------------------------------------------------

// The first line of a stored message holds its length in bytes.
bool parseByteCount(QByteArrayView line, qsizetype &count)
{
    line = line.trimmed();
    // Eighteen digits at most, so the largest value, 999999999999999999, fits a 64-bit qsizetype
    // and the multiplication below cannot overflow.
    if (line.isEmpty() || line.size() > 18)
        return false;
    qsizetype value = 0;
    for (char c : line) {
        if (!isDigit(c))
            return false;
        value = value * 10 + (c - '0');
    }
    count = value;
    return true;
}

// Hands out views into the data without copying. A line includes its newline; the last one may
// lack it.
class LineReader
{
public:
    LineReader(const char *data, qsizetype size) : m_end(data + size), m_pos(data) { }
    bool next(QByteArrayView &line)
    {
        if (m_pos >= m_end)
            return false;
        const void *newline = std::memchr(m_pos, '\n', size_t(m_end - m_pos));
        const char *stop = newline ? static_cast<const char *>(newline) + 1 : m_end;
        line = QByteArrayView(m_pos, stop - m_pos);
        m_pos = stop;
        return true;
    }

private:
    const char *m_end;
    const char *m_pos;
};

// Collects the kept lines. Unchanged lines that follow each other are copied
// in one piece; only a quoted or CR LF line is written on its own.
class MessageBuilder
{
public:
    MessageBuilder(qsizetype sizeHint, bool dropFirstLine) : m_dropFirst(dropFirstLine)
    {
        m_text.reserve(sizeHint + 64);
    }
    // Line must point into a buffer that stays alive until take(), because an unchanged line is
    // remembered by its address and copied later.
    void add(QByteArrayView line, bool quote)
    {
        if (m_dropFirst) {
            m_dropFirst = false;
            return;
        }
        const bool crlf = line.size() >= 2 && line.endsWith("\r\n");
        if (!quote && !crlf) {
            // A line that starts exactly where the run ends extends it. After a skipped line the
            // addresses no longer meet, so a new run begins.
            if (m_runEnd == line.data() && m_runStart) {
                m_runEnd += line.size();
            } else {
                flush();
                m_runStart = line.data();
                m_runEnd = line.data() + line.size();
            }
            return;
        }
        // The pending run comes earlier in the message and must be written before this line.
        flush();
        if (quote)
            m_text += '>';
        if (crlf) {
            // Both end bytes are cut and a single LF added: "a\r\n" becomes "a\n". A CR elsewhere
            // in the line stays.
            m_text.append(line.data(), line.size() - 2);
            m_text += '\n';
        } else {
            m_text.append(line.data(), line.size());
        }
    }
    QByteArray take()
    {
        flush();
        return std::move(m_text);
    }

private:
    void flush()
    {
        if (m_runStart)
            m_text.append(m_runStart, m_runEnd - m_runStart);
        m_runStart = m_runEnd = nullptr;
    }

    QByteArray m_text;
    bool m_dropFirst;
    const char *m_runStart = nullptr;
    const char *m_runEnd = nullptr;
};

QByteArray processLines(const char *data, qsizetype size, bool markerEnds, bool dropFirstLine)
{
    MessageBuilder message(size, dropFirstLine);
    LineReader reader(data, size);
    QByteArrayView line;
    while (reader.next(line)) {
        if (markerEnds && line.contains(PlistMarker))
            break;
        if (line.startsWith("Received-Spf:")) {
            // The header and its continuation lines (those beginning with a
            // blank) go; the next line is kept exactly as read.
            QByteArrayView following;
            bool more;
            while ((more = reader.next(following)) && following.startsWith(' ')) { }
            // At the end of the data there is no next line; the empty view then adds nothing.
            message.add(more ? following : QByteArrayView(), false);
            continue;
        }
        message.add(line, line.startsWith("From "));
    }
    return message.take();
}

// ---- partial messages ------------------------------------------------------

int partNumber(const QByteArray &path)
{
    const QByteArray stem = path.left(path.size() - 9);   // without ".emlxpart"
    bool ok = false;
    const int number = stem.mid(stem.lastIndexOf('.') + 1).toInt(&ok, 10);
    return ok ? number : 0;
}

// Puts each part body after the blank line that ends the header of its
// "X-Apple-Content-Length: " segment; a segment without a blank line gets it
// at its end.
QByteArray insertPartBodies(const QByteArray &text, const QList<QByteArray> &parts, AssembledMessage &result)
{
    std::vector<qsizetype> starts;
    for (qsizetype at = text.indexOf(ContentLengthHeader); at >= 0;
         at = text.indexOf(ContentLengthHeader, at + ContentLengthHeader.size()))
        starts.push_back(at);
    const qsizetype count = qMin<qsizetype>(qsizetype(starts.size()), parts.size());
    if (count == 0)
        return text;

    QByteArray out;
    out.reserve(text.size());
    qsizetype copied = 0;
    for (qsizetype k = 0; k < count; ++k) {
        // The next header bounds the search even when no part is left for it, so a body cannot
        // land in a later segment.
        const qsizetype segmentEnd = k + 1 < qsizetype(starts.size()) ? starts[size_t(k) + 1] : text.size();
        const qsizetype blank = QByteArrayView(text).sliced(starts[size_t(k)], segmentEnd - starts[size_t(k)]).indexOf("\n\n");
        // The position found is relative to the segment. With a start of 100 and a blank line at
        // 40, the body goes in at 142, just after both newlines.
        const qsizetype insertAt = blank >= 0 ? starts[size_t(k)] + blank + 2 : segmentEnd;
        out.append(text.constData() + copied, insertAt - copied);
        copied = insertAt;
        QByteArray body;
        int error = 0;
        if (FileIO::readWholeFile(parts[k], body, &error))
            out.append(NormalizeLineEnds(body));
        else
            result.missingParts.append(parts[k]);
    }
    out.append(text.constData() + copied, text.size() - copied);
    return out;
}

} // namespace

// Used as the order for std::sort, so two different names must never count as equal; the last line
// sees to that.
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
            // Stops one short of the end of the run, so "000" keeps one digit and compares as 0.
            while (si + 1 < ei && x[si] == '0')
                ++si;
            while (sj + 1 < ej && y[sj] == '0')
                ++sj;
            // Without leading zeros, the run with more digits is the larger number: "2" against
            // "10" is decided by 1 < 2. Equal lengths compare digit by digit, so no run is too
            // long to compare.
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
    // One name is the beginning of the other, up to leading zeros; the shorter comes first.
    if (i < a.size() || j < b.size())
        return i == a.size() && j < b.size();
    return a < b;   // equal in value ("07" and "7"): plain byte order decides
}

DiscoveryResult ListMessageFiles(const QByteArray &mailFolder)
{
    DiscoveryResult result;
    walk(mailFolder, result);
    // The part list is passed on after the message list succeeded, so error holds the first
    // failure.
    if (passThroughListFile(MessageListFile, result.messageFiles, result.error))
        passThroughListFile(PartListFile, result.partFiles, result.error);
    return result;
}

bool IsSkippedFeedMessage(const QByteArray &path)
{
    return QByteArrayView(path).contains(SkippedFeedFolder);
}

QByteArray ReadMessageLines(const QByteArray &file)
{
    const qsizetype firstLineEnd = file.indexOf('\n');
    qsizetype count = 0;
    // The count is used when it is a plain number and that many bytes really follow. In
    // "5\nHello<?xml ..." the newline is at 1, so five bytes from offset 2 give "Hello". The
    // marker is not looked for here, so a message that quotes a property list stays whole.
    if (firstLineEnd >= 0 && parseByteCount(QByteArrayView(file).first(firstLineEnd), count)
        && count <= file.size() - firstLineEnd - 1) {
        // The count Apple Mail wrote delimits the message exactly.
        return processLines(file.constData() + firstLineEnd + 1, count, false, false);
    }
    // Without a usable count the first line is dropped and the text runs up to the marker line, or
    // to the end of the file.
    return processLines(file.constData(), file.size(), true, true);
}

QByteArray NormalizeLineEnds(const QByteArray &data)
{
    if (!data.contains("\r\n"))
        return data;
    MessageBuilder text(data.size(), false);
    LineReader reader(data.constData(), data.size());
    QByteArrayView line;
    while (reader.next(line))
        text.add(line, false);
    return text.take();
}

void PartFileList::reset(const QList<QByteArray> &parts, const QByteArray &mailFolder)
{
    m_parts = parts;
    m_used.assign(size_t(parts.size()), false);
    m_sorted.resize(size_t(parts.size()));
    for (size_t i = 0; i < m_sorted.size(); ++i)
        m_sorted[i] = int(i);
    // Byte order puts all paths with a common beginning next to each other, which lets take() find
    // them by binary search.
    std::sort(m_sorted.begin(), m_sorted.end(), [this](int a, int b) { return m_parts[a] < m_parts[b]; });
    // A stem starts with the mail folder, so it can only stand further inside a
    // path that holds the mail folder a second time. Those few are searched in full.
    m_odd.clear();
    const QByteArray again = mailFolder + '/';
    for (qsizetype i = 0; i < parts.size(); ++i) {
        // Each path begins with the mail folder at 0, so the search starts at 1. With "/Mail", the
        // path "/Mail/a/Mail/b" is found at 7 and noted.
        if (parts[i].indexOf(again, 1) > 0)
            m_odd.push_back(int(i));
    }
}

QList<QByteArray> PartFileList::take(const QByteArray &stem)
{
    std::vector<int> found;
    auto it = std::lower_bound(m_sorted.begin(), m_sorted.end(), stem,
                               [this](int index, const QByteArray &key) { return m_parts[index] < key; });
    for (; it != m_sorted.end() && m_parts[*it].startsWith(stem); ++it) {
        if (!m_used[size_t(*it)])
            found.push_back(*it);
    }
    for (int index : m_odd) {
        // Paths that start with the stem were handled by the loop above; leaving them out keeps an
        // index from being found twice.
        if (!m_used[size_t(index)] && !m_parts[index].startsWith(stem) && m_parts[index].contains(stem))
            found.push_back(index);
    }
    // Back from byte order to list order, which is the order of the walk.
    std::sort(found.begin(), found.end());
    QList<QByteArray> taken;
    for (int index : found) {
        m_used[size_t(index)] = true;
        taken.append(m_parts[index]);
    }
    return taken;
}

// Cuts after the second dot from the end: ".../123.partial.emlx" gives ".../123.". The dot kept at
// the end stops 123 from matching the parts of 1234. A path with fewer than two dots gives an
// empty stem.
QByteArray PartStem(const QByteArray &messagePath)
{
    const qsizetype lastDot = messagePath.lastIndexOf('.');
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
    // std::unique removes equal neighbours, so the sort must come first. Each number is then
    // visited once, and parts sharing a number are added together in list order.
    std::sort(numbers.begin(), numbers.end());
    numbers.erase(std::unique(numbers.begin(), numbers.end()), numbers.end());

    QList<QByteArray> ordered;
    for (int number : numbers) {
        // The leading dot keeps number 2 from matching "123.12.emlxpart".
        const QByteArray key = '.' + QByteArray::number(number) + ".emlxpart";
        for (const QByteArray &part : unique) {
            if (part.contains(key))
                ordered.append(part);
        }
    }
    return ordered;
}

AssembledMessage AssembleMessage(const QByteArray &path, PartFileList &parts)
{
    AssembledMessage result;
    QByteArray file;
    int error = 0;
    // Reading comes before take(), so a message that cannot be read uses up no parts.
    if (!FileIO::readWholeFile(path, file, &error)) {
        result.error = FileIO::describeError(path, error);
        return result;
    }
    result.readable = true;
    const bool partial = path.contains(".partial.emlx");
    const QList<QByteArray> selected = partial ? parts.take(PartStem(path)) : QList<QByteArray>();
    result.text = ReadMessageLines(file);
    file = QByteArray();   // keep no more than the message and its parts in memory
    if (!selected.isEmpty())
        result.text = insertPartBodies(result.text, OrderParts(selected), result);
    return result;
}
