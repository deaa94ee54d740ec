// libFuzzer target: one stored message and its part files, read and rebuilt
// the way a conversion does it. The input is the message file, then the part
// files, each one after a line "@@emlxpart@@"; with parts, the message is a
// partial one. Its first line also serves as a folder path in a store, whose
// mailbox's place in every output format must stay below the output. Seeds:
// fuzz/make_seeds.sh.

#include "AssembledMessage.h"
#include "applemail/MessageFraming.h"
#include "applemail/PartFileList.h"
#include "applemail/PropertyList.h"
#include "mime/LineRules.h"
#include "mime/MessageHeader.h"
#include "mime/MessagePieces.h"
#include "mime/StoredProperties.h"
#include "output/MailboxPaths.h"
#include "output/mbox/MboxFormat.h"
#include "output/rge/ArchiveWriter.h"

#include <QByteArray>
#include <QList>
#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <fcntl.h>
#include <unistd.h>

namespace {

constexpr QByteArrayView PartMarker("\n@@emlxpart@@\n");
constexpr int MaxParts = 8;

const QByteArray &folder()
{
    static const QByteArray path = [] {
        QByteArray name
            = (::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp") + QByteArray("/mailferry-fuzz-XXXXXX");
        if (!::mkdtemp(name.data()))
            std::abort();
        return name;
    }();
    return path;
}

void writeFile(const QByteArray &path, QByteArrayView data)
{
    const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0 || ::write(fd, data.data(), size_t(data.size())) != data.size())
        std::abort();
    ::close(fd);
}

// Takes one ">" from every line that matches ">+From ".
QByteArray unquoted(const QByteArray &text)
{
    QByteArray out;
    for (const QByteArray &line : text.split('\n')) {
        qsizetype quotes = 0;
        while (quotes < line.size() && line[quotes] == '>')
            ++quotes;
        out += quotes > 0 && line.mid(quotes).startsWith("From ") ? line.mid(1) : line;
        out += '\n';
    }
    out.chop(1);
    return out;
}

// The stored Status and X-Status lines an mbox record leaves out when it
// writes its own.
TextRanges statusLines(const MessageHeader &header, const QByteArray &status)
{
    if (status.isEmpty())
        return {};
    TextRanges ranges = header.lines("Status");
    for (const auto &range : header.lines("X-Status"))
        ranges.push_back(range);
    std::sort(ranges.begin(), ranges.end());
    return ranges;
}

// The standard formats' view of a message file: its property list, its header
// and the mboxrd quoting, which un-quoting must take back exactly. The lines
// quoted as they are read are the lines quoted afterwards.
void checkMboxRecord(const QByteArray &file, const QByteArray &path)
{
    const StoredProperties properties = ReadStoredProperties(TrailingPropertyList(file));
    MessagePieces stored;
    ReadMessageLines(file, stored, MessageRules::AsStored);
    MessagePieces quoted;
    ReadMessageLines(file, quoted, MessageRules::Mboxrd);
    MessagePieces quotedAfter;
    AppendMboxrdQuoted(stored, quotedAfter);
    if (quoted.join() != quotedAfter.join())
        std::abort();
    const MessageHeader header(quoted);
    const QByteArray status
        = header.end() < 0 || !properties.flags ? QByteArray() : MboxStatusLines(properties.decodedFlags());
    if (MboxFromLine(EnvelopeSender(header), MessageTime(header, properties, path)).count('\n') != 1)
        std::abort();
    std::vector<QByteArrayView> pieces;
    AppendWithInsertion(
        quoted, status.isEmpty() ? -1 : header.end(), status, pieces, statusLines(header, status));
    QByteArray record;
    for (QByteArrayView piece : pieces)
        record += piece;
    QByteArray expected = stored.join();
    if (!status.isEmpty()) {
        const MessageHeader storedHeader(stored);
        const TextRanges dropped = statusLines(storedHeader, status);
        expected.insert(storedHeader.end(), status);
        for (auto range = dropped.rbegin(); range != dropped.rend(); ++range)
            expected.remove(range->first, range->second - range->first);
    }
    if (unquoted(record) != expected)
        std::abort();
}

// No name of the path is empty, "." or "..", or holds a NUL: it stays below
// the folder it is taken in.
void checkBelow(const QByteArray &relative)
{
    for (const QByteArray &name : relative.split('/')) {
        if (name.isEmpty() || name == "." || name == ".." || name.contains('\0'))
            std::abort();
    }
}

// The mailbox of a message in the folder path of the store, in each output
// format; twice into one set of names, as a run asks again for each folder.
void checkOutputPaths(QByteArrayView path)
{
    const QByteArray mailFolder = "/s/Mail";
    const QByteArray source = mailFolder + '/' + path.toByteArray() + "/1.emlx";
    for (OutputFormat format : { OutputFormat::Rge, OutputFormat::Mbox, OutputFormat::Maildir }) {
        OutputNames names;
        const QByteArray first = MailboxPathBelow(names, format, source, mailFolder, nullptr);
        checkBelow(first);
        if (MailboxPathBelow(names, format, source, mailFolder, nullptr) != first)
            std::abort();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArrayView input(reinterpret_cast<const char *>(data), qsizetype(size));
    QList<QByteArrayView> pieces;
    qsizetype start = 0;
    for (qsizetype at = input.indexOf(PartMarker); at >= 0 && pieces.size() < MaxParts;
         at = input.indexOf(PartMarker, start)) {
        pieces.append(input.sliced(start, at - start));
        start = at + PartMarker.size();
    }
    pieces.append(input.sliced(start));
    const qsizetype lineEnd = input.indexOf('\n');
    checkOutputPaths(input.first(qMin<qsizetype>(lineEnd < 0 ? input.size() : lineEnd, 1024)));

    const bool partial = pieces.size() > 1;
    const QByteArray message = folder() + (partial ? "/7.partial.emlx" : "/7.emlx");
    writeFile(message, pieces.first());
    QList<QByteArray> partFiles;
    for (qsizetype k = 1; k < pieces.size(); ++k) {
        // Part numbers out of order and with a gap, as real stores have them.
        partFiles.append(folder() + "/7."
            + QByteArray::number(k == 1 ? 3
                    : k == 2            ? 2
                                        : k + 2)
            + ".emlxpart");
        writeFile(partFiles.last(), pieces[k]);
    }

    PartFileList parts;
    parts.reset(partFiles, folder());
    const AssembledMessage assembled = AssembleMessage(message, parts);
    if (!assembled.readable)
        std::abort(); // a regular file that we just wrote must be readable
    const QByteArray &text = assembled.text;
    // Without parts the assembled text is the stored text, read in memory.
    if (!partial && text != ReadMessageLines(pieces.first().toByteArray()))
        std::abort();
    checkMboxRecord(pieces.first().toByteArray(), message);

    ::unlink(message.constData());
    for (const QByteArray &part : std::as_const(partFiles))
        ::unlink(part.constData());
    return 0;
}
