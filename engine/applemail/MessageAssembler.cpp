#include "applemail/MessageAssembler.h"

#include "FileIO.h"
#include "applemail/MessageFraming.h"
#include "mime/LineRules.h"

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

QString nothingStored()
{
    return QStringLiteral("nothing stored for it");
}

qsizetype countHeaders(QByteArrayView text)
{
    qsizetype count = 0;
    for (qsizetype at = text.indexOf(ContentLengthHeader); at >= 0;
         at = text.indexOf(ContentLengthHeader, at + ContentLengthHeader.size()))
        ++count;
    return count;
}

// The part number of the k-th stub; for a message without MIME structure the
// number of the part file meant for it, else its place among the stubs.
QByteArray segmentName(const QList<MimeLeaf> &stubs, size_t k, const QByteArray &partFile)
{
    if (qsizetype(k) < stubs.size())
        return stubs[qsizetype(k)].section;
    if (partFile.endsWith(".emlxpart")) {
        const QByteArray stem = partFile.chopped(9);
        return stem.mid(stem.lastIndexOf('.') + 1);
    }
    return '#' + QByteArray::number(k + 1);
}

QList<QByteArray> withoutRepeats(const QList<QByteArray> &list)
{
    QList<QByteArray> unique;
    for (const QByteArray &entry : list) {
        if (!unique.contains(entry))
            unique.append(entry);
    }
    return unique;
}

} // namespace

void MessageAssembler::start()
{
    releaseLargeBuffers();
    m_stored.clear();
    m_text = &m_stored;
    m_error = FileError();
    m_emptyParts.clear();
}

bool MessageAssembler::read(const QByteArray &path)
{
    return FileIO::readWholeFile(path, m_file, &m_error, m_root);
}

void MessageAssembler::build(
    const QByteArray &path, const QList<QByteArray> &selectedParts, MessagePieces *linesRead)
{
    if (linesRead)
        std::swap(m_stored, *linesRead);
    else
        ReadMessageLines(m_file, m_stored, StoredLineRules(path, m_rules));
    if (!IsPartialMessage(path))
        return;
    m_base64Bodies.clear();
    restoreBodies(path, selectedParts);
    if (m_rules == MessageRules::Mboxrd) {
        m_quoted.clear();
        AppendMboxrdQuoted(*m_text, m_quoted, m_base64Bodies);
        m_text = &m_quoted;
    }
}

// Decides where each stub's body comes from.
void MessageAssembler::restoreBodies(const QByteArray &path, const QList<QByteArray> &selected)
{
    m_joined.resize(0);
    m_stored.appendTo(m_joined);
    QList<MimeLeaf> stubs;
    for (const MimeLeaf &leaf : MimeLeaves(m_joined)) {
        if (leaf.stub)
            stubs.append(leaf);
    }
    const QList<QByteArray> parts = withoutRepeats(selected);
    // As many part files as stubs: such stores convert exactly as they always
    // have, also when a message lacks the MIME headers that make its stubs parts.
    if (!parts.isEmpty() && parts.size() == countHeaders(m_joined))
        return insertPartBodies(OrderParts(parts), stubs);
    if (stubs.isEmpty())
        return;
    QList<QByteArray> partFiles(stubs.size());
    if (parts.size() == stubs.size()) {
        const QList<QByteArray> ordered = OrderParts(parts);
        for (qsizetype k = 0; k < ordered.size(); ++k)
            partFiles[k] = ordered[k];
        return fillStubs(QByteArray(), stubs, partFiles);
    }
    const QByteArray stem = PartStem(path);
    for (qsizetype k = 0; k < stubs.size(); ++k) {
        const QByteArray named = stem + stubs[k].section + ".emlxpart";
        if (parts.contains(named))
            partFiles[k] = named;
    }
    fillStubs(AttachmentFolderOf(path), stubs, partFiles);
}

// Puts each part body after the blank line that ends the header of its
// "X-Apple-Content-Length: " segment; a segment without a blank line gets it
// at its end. The k-th segment is the k-th stub, when the message's MIME
// structure shows its stubs at all.
void MessageAssembler::insertPartBodies(const QList<QByteArray> &parts, const QList<MimeLeaf> &stubs)
{
    const QByteArrayView text = m_joined;
    std::vector<qsizetype> starts;
    for (qsizetype at = text.indexOf(ContentLengthHeader); at >= 0;
         at = text.indexOf(ContentLengthHeader, at + ContentLengthHeader.size()))
        starts.push_back(at);
    const size_t count = std::min(starts.size(), size_t(parts.size()));
    for (size_t k = count; k < starts.size(); ++k)
        m_emptyParts.append({ segmentName(stubs, k, QByteArray()), nothingStored() });
    if (count == 0)
        return;

    if (m_bodies.size() < count)
        m_bodies.resize(count);
    m_assembled.clear();
    qsizetype copied = 0;
    for (size_t k = 0; k < count; ++k) {
        const qsizetype end = k + 1 < starts.size() ? starts[k + 1] : text.size();
        const qsizetype blank = text.sliced(starts[k], end - starts[k]).indexOf("\n\n");
        const qsizetype insertAt = blank >= 0 ? starts[k] + blank + 2 : end;
        m_assembled.append(text.sliced(copied, insertAt - copied));
        copied = insertAt;
        FileError error;
        if (FileIO::readWholeFile(parts[qsizetype(k)], m_bodies[k], &error, m_root))
            AppendWithLineEnds(m_assembled, m_bodies[k]);
        else
            m_emptyParts.append({ segmentName(stubs, k, parts[qsizetype(k)]), error.text() });
    }
    m_assembled.append(text.sliced(copied));
    m_text = &m_assembled;
}

// Puts a body after the blank line that ends each stub's header (at the
// stub's end when it has none), from partFiles[k] or else from the
// attachments folder (none when empty).
void MessageAssembler::fillStubs(
    const QByteArray &attachments, const QList<MimeLeaf> &stubs, const QList<QByteArray> &partFiles)
{
    const QByteArrayView text = m_joined;
    if (m_bodies.size() < size_t(stubs.size()))
        m_bodies.resize(size_t(stubs.size()));
    m_assembled.clear();
    qsizetype copied = 0;
    for (qsizetype k = 0; k < stubs.size(); ++k) {
        const MimeLeaf &stub = stubs[k];
        QString reason;
        std::optional<TransferEncoder::Kind> encoded;
        if (!findBody(attachments, stub, partFiles[k], size_t(k), encoded, reason)) {
            m_emptyParts.append({ stub.section, reason.isEmpty() ? nothingStored() : reason });
            continue;
        }
        const qsizetype blank = text.sliced(stub.headerStart, stub.end - stub.headerStart).indexOf("\n\n");
        const qsizetype at = blank >= 0 ? stub.headerStart + blank + 2 : stub.end;
        m_assembled.append(text.sliced(copied, at - copied));
        copied = at;
        if (blank < 0)
            m_assembled.append(
                at > 0 && text[at - 1] == '\n' ? QByteArrayView("\n") : QByteArrayView("\n\n"));
        if (encoded) {
            m_assembled.append(m_bodies[size_t(k)]);
            if (*encoded == TransferEncoder::Base64)
                m_base64Bodies.push_back(m_bodies[size_t(k)]);
        } else
            AppendWithLineEnds(m_assembled, m_bodies[size_t(k)]);
        // The line end before the next boundary belongs to the boundary.
        if (at < text.size() && text[at] != '\n')
            m_assembled.append(QByteArrayView("\n"));
    }
    m_assembled.append(text.sliced(copied));
    m_text = &m_assembled;
}

bool MessageAssembler::findBody(const QByteArray &attachments, const MimeLeaf &stub,
    const QByteArray &partFile, size_t k, std::optional<TransferEncoder::Kind> &encoded, QString &reason)
{
    FileError error;
    if (!partFile.isEmpty()) {
        if (FileIO::readWholeFile(partFile, m_bodies[k], &error, m_root))
            return true;
        reason = error.text();
    }
    if (attachments.isEmpty())
        return false;
    QString notFound;
    const QByteArray file = m_attachments.find(attachments, stub.section, notFound);
    if (file.isEmpty()) {
        if (reason.isEmpty())
            reason = notFound;
        return false;
    }
    const std::optional<TransferEncoder::Kind> kind = TransferEncoder::kindFor(stub.transferEncoding);
    if (!kind) {
        reason = QStringLiteral("its transfer encoding \"%1\" cannot be written")
                     .arg(QString::fromLatin1(stub.transferEncoding.trimmed()));
        return false;
    }
    m_bodies[k].resize(0);
    encoded = kind;
    if (!m_attachments.appendEncoded(file, *kind, m_rules == MessageRules::Archive, m_bodies[k], &error)) {
        reason = error.text();
        return false;
    }
    return true;
}

qint64 MessageAssembler::heldBytes() const
{
    qint64 held = m_file.capacity() + m_joined.capacity() + m_stored.heldBytes() + m_assembled.heldBytes()
        + m_quoted.heldBytes();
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
