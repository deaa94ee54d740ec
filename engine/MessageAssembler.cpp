#include "MessageAssembler.h"

#include "FileIO.h"
#include "MessageText.h"

#include <vector>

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
    releaseLargeBuffers();
    m_text = QByteArrayView();
    m_error.clear();
    m_missingParts.clear();
    int error = 0;
    if (!FileIO::readWholeFile(path, m_file, &error)) {
        m_error = FileIO::describeError(path, error);
        return false;
    }
    const bool partial = path.contains(".partial.emlx");
    const QList<QByteArray> selected = partial ? parts.take(PartStem(path)) : QList<QByteArray>();
    m_text = ReadMessageLines(m_file, m_scratch);
    if (!selected.isEmpty())
        insertPartBodies(OrderParts(selected));
    return true;
}

// Puts each part body after the blank line that ends the header of its
// "X-Apple-Content-Length: " segment; a segment without a blank line gets it
// at its end.
void MessageAssembler::insertPartBodies(const QList<QByteArray> &parts)
{
    const QByteArrayView text = m_text;
    std::vector<qsizetype> starts;
    for (qsizetype at = text.indexOf(ContentLengthHeader); at >= 0;
         at = text.indexOf(ContentLengthHeader, at + ContentLengthHeader.size()))
        starts.push_back(at);
    const size_t count = std::min(starts.size(), size_t(parts.size()));
    if (count == 0)
        return;

    m_assembled.resize(0);
    qsizetype copied = 0;
    for (size_t k = 0; k < count; ++k) {
        const qsizetype end = k + 1 < starts.size() ? starts[k + 1] : text.size();
        const qsizetype blank = text.sliced(starts[k], end - starts[k]).indexOf("\n\n");
        const qsizetype insertAt = blank >= 0 ? starts[k] + blank + 2 : end;
        m_assembled.append(text.sliced(copied, insertAt - copied));
        copied = insertAt;
        int error = 0;
        if (FileIO::readWholeFile(parts[qsizetype(k)], m_part, &error))
            AppendWithLineEnds(m_assembled, m_part);
        else
            m_missingParts.append(parts[qsizetype(k)]);
    }
    m_assembled.append(text.sliced(copied));
    m_text = m_assembled;
}

void MessageAssembler::releaseLargeBuffers()
{
    release(m_file);
    release(m_scratch);
    release(m_assembled);
    release(m_part);
}

AssembledMessage AssembleMessage(const QByteArray &path, PartFileList &parts)
{
    MessageAssembler assembler;
    AssembledMessage result;
    result.readable = assembler.assemble(path, parts);
    result.error = assembler.error();
    result.text = assembler.text().toByteArray();
    result.missingParts = assembler.missingParts();
    return result;
}
