#include "MboxWriter.h"

#include "MboxFormat.h"
#include "MessageHeader.h"

bool MboxWriter::prepare(const QByteArray &outputPath)
{
    return m_folder.create(outputPath, m_mailFolder);
}

bool MboxWriter::gather(
    const MessagePieces &text, const QByteArray &sourcePath, const StoredProperties &properties)
{
    const QByteArray mailbox = m_folder.mailboxPath(sourcePath, m_mailFolder) + ".mbox";
    if ((m_mailbox.path() != mailbox || !m_mailbox.isOpen()) && !(finish() && openMailbox(mailbox)))
        return false;
    const MessageHeader header(text);
    m_batch.addKept(MboxFromLine(EnvelopeSender(header), MessageTime(header, properties, sourcePath)));
    QByteArray status;
    if (header.end() >= 0)
        status = MboxStatusLines(properties.decodedFlags(), header.has("Status"), header.has("X-Status"));
    // The lines come quoted from the reader (rules()).
    m_withStatus.clear();
    AppendWithInsertion(text, status.isEmpty() ? -1 : header.end(), m_batch.keep(status), m_withStatus);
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

bool MboxWriter::putInPlace()
{
    return finish() && m_folder.install();
}
