#pragma once

#include "FileError.h"
#include "applemail/MessageFraming.h"
#include "applemail/PartFileList.h"
#include "applemail/StoredAttachments.h"
#include "mime/LineRules.h"
#include "mime/MessagePieces.h"
#include "mime/MimeStructure.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <vector>

// A part of a partial message whose body stayed empty, and why.
struct EmptyPart
{
    QByteArray section; // its MIME part number
    QString reason;
};

// Reads one stored message and rebuilds its text. A partial message gets its
// part bodies back: each part whose header carries X-Apple-Content-Length (a
// "stub") takes, when the message has as many part files as stubs, the part
// file with the same rank by part number (the k-th stub the k-th smallest);
// otherwise the part file named by its MIME part number ("7.1.2.emlxpart"),
// else the file Mail kept in Attachments/<N>/<part number>/, encoded again.
// The buffers are kept from one message to the next, so a run allocates only
// when a message is larger than any before it, and the text is handed on as
// pieces of those buffers.
class MessageAssembler
{
public:
    // One message in three steps: start(), the file's bytes into fileBuffer()
    // (or read(), false when the file cannot be read; error() says why), then
    // build() with the part files the message selected.
    void start();
    QByteArray &fileBuffer() { return m_file; }
    bool read(const QByteArray &path);
    // linesRead: the file's lines already read with StoredLineRules(), taken over.
    void build(
        const QByteArray &path, const QList<QByteArray> &selectedParts, MessagePieces *linesRead = nullptr);
    // What is done to the message's own lines (the archive's rules unless told).
    void setRules(MessageRules rules) { m_rules = rules; }
    // Where links among the message, part and attachment files may lead
    // (StoreRoot); it must outlive the reading. Anywhere unless set.
    void setStoreRoot(const FileIO::StoreRoot *root)
    {
        m_root = root;
        m_attachments.setStoreRoot(root);
    }
    // The property list kept after the message in the file read last.
    QByteArrayView propertyList() const { return TrailingPropertyList(m_file); }
    void setError(const FileError &error) { m_error = error; }
    // The memory its buffers hold.
    qint64 heldBytes() const;

    // Valid until the next start().
    const MessagePieces &text() const { return *m_text; }
    const FileError &error() const { return m_error; }
    // The stubs that nothing filled, in the order of the message.
    const QList<EmptyPart> &emptyParts() const { return m_emptyParts; }

private:
    void restoreBodies(const QByteArray &path, const QList<QByteArray> &parts);
    void insertPartBodies(const QList<QByteArray> &parts, const QList<MimeLeaf> &stubs);
    void fillStubs(const QByteArray &path, const QList<MimeLeaf> &stubs, const QList<QByteArray> &partFiles);
    bool findBody(const QByteArray &attachments, const MimeLeaf &stub, const QByteArray &partFile, size_t k,
        std::optional<TransferEncoder::Kind> &encoded, QString &reason);
    void releaseLargeBuffers();

    QByteArray m_file;
    MessagePieces m_stored; // the message as stored, pieces of m_file
    QByteArray m_joined; // a partial message's text in one piece
    std::vector<QByteArray> m_bodies; // its part bodies
    StoredAttachments m_attachments;
    MessagePieces m_assembled; // text and bodies, in order
    MessagePieces m_quoted; // the whole of it quoted for mbox
    std::vector<QByteArrayView> m_base64Bodies; // bodies this program encoded in base64
    const MessagePieces *m_text = &m_stored;
    FileError m_error;
    QList<EmptyPart> m_emptyParts;
    MessageRules m_rules = MessageRules::Archive;
    const FileIO::StoreRoot *m_root = nullptr;
};
