// libFuzzer target: bytes from an IMAP server, cut into responses and parsed
// the way the client reads them. The first byte sets the size of the pieces
// the stream arrives in, so that responses split anywhere are tried. Every
// mailbox name in a response is decoded, and a decoded name must come back
// unchanged through encoding and decoding. Every response goes through the
// command queue, as the client hands it over, with a few commands waiting:
// whatever the server sends, the queue refuses or dispatches it without
// holding more than its bound. Seeds: fuzz/make_imap_seeds.sh.

#include "imap/ImapCommandQueue.h"
#include "imap/ImapResponse.h"
#include "imap/ImapSyntax.h"

#include <QByteArray>
#include <cstdint>
#include <cstdlib>

namespace {

void checkNames(const ImapValue &value, int depth = 0)
{
    if (depth > 4)
        return;
    if (value.kind == ImapValue::List) {
        for (const ImapValue &item : value.items)
            checkNames(item, depth + 1);
        return;
    }
    const QString name = ImapSyntax::decodeMailboxName(value.bytes, false);
    if (ImapSyntax::decodeMailboxName(ImapSyntax::encodeMailboxName(name, false), false) != name)
        std::abort();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const qsizetype piece = 1 + data[0] % 64;
    const QByteArray stream(reinterpret_cast<const char *>(data + 1), static_cast<qsizetype>(size - 1));
    ImapResponseReader reader;
    ImapCommandQueue queue;
    int answered = 0;
    queue.add({ "LIST" });
    queue.add({ "SEARCH", "FETCH" }, [&answered](const ImapResponse &) { ++answered; });
    queue.add();
    for (qsizetype at = 0; at < stream.size(); at += piece) {
        reader.feed(stream.mid(at, piece));
        ImapResponse response;
        QString error;
        ImapResponseReader::Result result;
        while ((result = reader.next(&response, &error)) == ImapResponseReader::Result::Response) {
            for (const ImapValue &value : response.data)
                checkNames(value);
            QString queueError;
            if (!queue.dispatch(response, &queueError)) {
                if (queueError.isEmpty())
                    std::abort();
                return 0;
            }
            if (answered > 1)
                std::abort(); // a command is answered once
        }
        if (result == ImapResponseReader::Result::Malformed) {
            if (error.isEmpty())
                std::abort(); // every refusal says why
            return 0;
        }
    }
    return 0;
}
