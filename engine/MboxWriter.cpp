#include "MboxWriter.h"

#include "MboxFormat.h"
#include "MessageHeader.h"

#include <algorithm>

bool MboxWriter::prepare(const QByteArray &outputPath)
{
    return m_folder.create(outputPath, m_mailFolder);
}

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
    const QByteArray mailbox = m_folder.mailboxPath(sourcePath, m_mailFolder);
    if ((m_mailbox.path() != mailbox || !m_mailbox.isOpen()) && !(finish() && openMailbox(mailbox)))
        return false;
    m_place = { mailbox.mid(m_folder.path().size() + 1), m_mailbox.length() + m_batch.bytes() };
    m_batch.addKept(facts.fromLine);
    // The lines come quoted from the reader (rules()).
    m_withStatus.clear();
    AppendWithInsertion(
        text, facts.statusAt, m_batch.keep(facts.statusLines), m_withStatus, facts.droppedLines);
    m_batch.add(m_withStatus);
    // Every message ends with a line end and one empty line.
    const bool lineEnded = text.size() == 0 || text.pieces().back().back() == '\n';
    m_batch.add(lineEnded ? QByteArrayView("\n") : QByteArrayView("\n\n"));
    m_batch.endRecord();
    return !m_batch.full() || flush();
}

bool MboxWriter::openMailbox(const QByteArray &path)
{
    if (!m_folder.makeFolder(path.left(path.lastIndexOf('/'))))
        return false;
    FileError error;
    if (!m_mailbox.open(path, &error))
        return m_folder.failed(error);
    m_folder.addMailbox(path);
    return true;
}

bool MboxWriter::flush()
{
    FileError error;
    return m_batch.writeTo(m_mailbox, &error) || m_folder.failed(error);
}

bool MboxWriter::finish()
{
    if (!flush())
        return false;
    FileError error;
    return m_mailbox.close(&error) || m_folder.failed(error);
}

bool MboxWriter::putInPlace(bool keepEarlier)
{
    return finish() && m_folder.install(keepEarlier);
}
