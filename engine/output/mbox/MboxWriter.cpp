#include "output/mbox/MboxWriter.h"

#include "mime/MessageHeader.h"
#include "output/mbox/MboxFormat.h"

#include <algorithm>

void MboxWriter::describe(const MessagePieces &text, const QByteArray &sourcePath, MessageFacts &facts) const
{
    const MessageHeader header(text);
    facts.fromLine = MboxFromLine(EnvelopeSender(header), MessageTime(header, facts.properties, sourcePath));
    // The property list decides the state: the Status lines stored with the
    // message are not part of what was sent, and may say otherwise. Without a
    // list, they are all there is and stay.
    if (header.end() < 0 || !facts.properties.flags)
        return;
    facts.statusLines = MboxStatusLines(facts.properties.decodedFlags());
    facts.statusAt = header.end();
    facts.droppedLines = header.lines("Status");
    for (const auto &range : header.lines("X-Status"))
        facts.droppedLines.push_back(range);
    std::sort(facts.droppedLines.begin(), facts.droppedLines.end());
}

bool MboxWriter::gather(const MessagePieces &text, const QByteArray &sourcePath, const MessageFacts &facts)
{
    if (!useMailboxFile(mailboxPath(sourcePath)))
        return false;
    placeRecord();
    RecordBatch &records = batch();
    records.addKept(facts.fromLine);
    // The lines come quoted from the reader (rules()).
    m_withStatus.clear();
    AppendWithInsertion(
        text, facts.statusAt, records.keep(facts.statusLines), m_withStatus, facts.droppedLines);
    records.add(m_withStatus);
    // Every message ends with a line end and one empty line.
    const bool lineEnded = text.size() == 0 || text.pieces().back().back() == '\n';
    records.add(lineEnded ? QByteArrayView("\n") : QByteArrayView("\n\n"));
    return endRecord();
}
