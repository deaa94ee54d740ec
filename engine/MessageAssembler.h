#pragma once

#include "MessageText.h"
#include "PartFileList.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <vector>

// Reads one stored message and rebuilds its text; a partial message gets its
// stored part bodies back (the k-th "X-Apple-Content-Length: " header receives
// the part with the k-th smallest part number). The buffers are kept from one
// message to the next, so a run allocates only when a message is larger than
// any before it, and the text is handed on as pieces of those buffers.
class MessageAssembler
{
public:
    // False when the message file itself cannot be read; error() says why.
    bool assemble(const QByteArray &path, PartFileList &parts);

    // The same in steps, for a reader that opens the files itself: start(),
    // the file's bytes into fileBuffer() (or read()), then build() with the
    // part files the message selected.
    void start();
    QByteArray &fileBuffer() { return m_file; }
    bool read(const QByteArray &path);
    void build(const QByteArray &path, const QList<QByteArray> &selectedParts);
    void setError(const QString &error) { m_error = error; }
    // The memory its buffers hold.
    qint64 heldBytes() const;

    // Valid until the next assemble().
    const MessagePieces &text() const { return *m_text; }
    QString error() const { return m_error; }
    const QList<QByteArray> &missingParts() const { return m_missingParts; }

private:
    void insertPartBodies(const QList<QByteArray> &parts);
    void releaseLargeBuffers();

    QByteArray m_file;
    MessagePieces m_stored;           // the message as stored, pieces of m_file
    QByteArray m_joined;              // a partial message's text in one piece
    std::vector<QByteArray> m_bodies; // its part bodies
    MessagePieces m_assembled;        // text and bodies, in order
    const MessagePieces *m_text = &m_stored;
    QString m_error;
    QList<QByteArray> m_missingParts;
};

struct AssembledMessage
{
    bool readable = false;            // false: the message file itself could not be read
    QString error;                    // why, when it could not be read
    QByteArray text;
    QList<QByteArray> missingParts;   // part files that could not be read
};

// One message on its own, with copies of everything.
AssembledMessage AssembleMessage(const QByteArray &path, PartFileList &parts);
