#pragma once

#include "mime/MessagePieces.h"
#include "mime/StoredProperties.h"

#include <QByteArray>
#include <optional>
#include <utility>
#include <vector>

// The header of a message, up to the blank line that ends it (a message's
// text may come in pieces; the text must outlive the object). Only what the
// standard formats need: a field's value, and where lines can be added to it.
class MessageHeader
{
public:
    explicit MessageHeader(const MessagePieces &text);

    // The first field of that name (any case), its folded lines joined and
    // trimmed; null when there is none.
    QByteArray value(QByteArrayView name) const;
    bool has(QByteArrayView name) const { return field(name) != nullptr; }
    // Where every field of that name (any case) lies, with its folded lines
    // and its line end, as [first, end) offsets into the text, in order.
    std::vector<std::pair<qsizetype, qsizetype>> lines(QByteArrayView name) const;

    // Where a header line can be added, after the last one: the start of the
    // blank line that ends the header. -1 when the message has no such place
    // (no blank line, and the text does not end in a line end).
    qsizetype end() const { return m_end; }

private:
    struct Field
    {
        qsizetype start; // of its line in the header
        qsizetype nameSize; // up to the first colon
        qsizetype end; // of its first line
    };

    void findHeader(const MessagePieces &text);
    void copyHeader(const MessagePieces &text);
    void indexFields();
    const Field *field(QByteArrayView name) const;

    QByteArrayView m_header; // into the text, or m_copy
    QByteArray m_copy;
    qsizetype m_end = -1;
    std::vector<Field> m_fields;
};

// The envelope sender of a message, for the "From " line of an mbox file:
// the Return-Path address, else the From address, else "MAILER-DAEMON".
QByteArray EnvelopeSender(const MessageHeader &header);

// A date header (RFC 5322, and the common variants of it) as seconds since
// 1970, UTC.
std::optional<qint64> ParseMailDate(QByteArrayView date);

// When a message was sent or received: its Date header, else the time Apple
// Mail received it, else the time of the message file.
qint64 MessageTime(const MessageHeader &header, const StoredProperties &properties, const QByteArray &path);
