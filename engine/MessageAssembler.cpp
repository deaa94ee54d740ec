/*
 * Reads a stored message into m_file, cuts it into pieces in m_stored and, when part files were
 * selected, splices their bodies into a second list, m_assembled. m_text points at whichever list
 * is the result. The pieces refer to the member buffers, so start() ends the life of the earlier
 * result and has to come before read() and build().
 */
#include "MessageAssembler.h"

#include "FileIO.h"

namespace {

constexpr QByteArrayView ContentLengthHeader("X-Apple-Content-Length: ");

// Buffers above this size are given back after their message, so that one
// huge message does not keep its memory for the rest of the run.
constexpr qsizetype KeptBufferSize = 8 * 1024 * 1024;

void release(QByteArray &buffer)
{
    if (buffer.capacity() > KeptBufferSize)
        buffer = QByteArray();
}

} // namespace

bool MessageAssembler::assemble(const QByteArray &path, PartFileList &parts)
{
    start();
    if (!read(path))
        return false;
    const bool partial = path.contains(".partial.emlx");
    build(path, partial ? parts.take(PartStem(path)) : QList<QByteArray>());
    return true;
}

void MessageAssembler::start()
{
    // This may free bytes that m_stored still points to, so the list is cleared right after.
    // m_assembled is cleared only when it is next filled; resetting m_text keeps its old pieces
    // out of sight.
    releaseLargeBuffers();
    m_stored.clear();
    m_text = &m_stored;
    m_error.clear();
    m_missingParts.clear();
}

bool MessageAssembler::read(const QByteArray &path)
{
    int error = 0;
    if (!FileIO::readWholeFile(path, m_file, &error)) {
        m_error = FileIO::describeError(path, error);
        return false;
    }
    return true;
}

void MessageAssembler::build(const QByteArray &path, const QList<QByteArray> &selectedParts)
{
    Q_UNUSED(path);
    ReadMessageLines(m_file, m_stored);
    if (!selectedParts.isEmpty())
        insertPartBodies(OrderParts(selectedParts));
}

// Puts each part body after the blank line that ends the header of its
// "X-Apple-Content-Length: " segment; a segment without a blank line gets it
// at its end.
void MessageAssembler::insertPartBodies(const QList<QByteArray> &parts)
{
    // Joined because a header or blank line may run across pieces. resize(0) keeps the memory for
    // reuse.
    m_joined.resize(0);
    m_stored.appendTo(m_joined);
    const QByteArrayView text = m_joined;
    std::vector<qsizetype> starts;
    for (qsizetype at = text.indexOf(ContentLengthHeader); at >= 0;
         at = text.indexOf(ContentLengthHeader, at + ContentLengthHeader.size()))
        starts.push_back(at);
    // Surplus headers or parts are left over: with three headers and two parts, the third segment
    // passes unchanged with the rest of the text.
    const size_t count = std::min(starts.size(), size_t(parts.size()));
    if (count == 0)
        return;

    // One buffer per part, since m_assembled points into all of them at once.
    if (m_bodies.size() < count)
        m_bodies.resize(count);
    m_assembled.clear();
    qsizetype copied = 0;
    for (size_t k = 0; k < count; ++k) {
        const qsizetype end = k + 1 < starts.size() ? starts[k + 1] : text.size();
        const qsizetype blank = text.sliced(starts[k], end - starts[k]).indexOf("\n\n");
        // A header at 100 with its blank line found 50 bytes on gives 152, just behind both
        // newlines.
        const qsizetype insertAt = blank >= 0 ? starts[k] + blank + 2 : end;
        m_assembled.append(text.sliced(copied, insertAt - copied));
        copied = insertAt;
        int error = 0;
        // A part that cannot be read is only noted; the text around it is still assembled.
        if (FileIO::readWholeFile(parts[qsizetype(k)], m_bodies[k], &error))
            AppendWithLineEnds(m_assembled, m_bodies[k]);
        else
            m_missingParts.append(parts[qsizetype(k)]);
    }
    m_assembled.append(text.sliced(copied));
    m_text = &m_assembled;
}

qint64 MessageAssembler::heldBytes() const
{
    qint64 held = m_file.capacity() + m_joined.capacity();
    for (const QByteArray &body : m_bodies)
        held += body.capacity();
    return held;
}

void MessageAssembler::releaseLargeBuffers()
{
    release(m_file);
    release(m_joined);
    for (QByteArray &body : m_bodies)
        release(body);
}

AssembledMessage AssembleMessage(const QByteArray &path, PartFileList &parts)
{
    MessageAssembler assembler;
    AssembledMessage result;
    result.readable = assembler.assemble(path, parts);
    result.error = assembler.error();
    // join() copies the bytes, as the assembler's buffers go when this function returns.
    result.text = assembler.text().join();
    result.missingParts = assembler.missingParts();
    return result;
}
