#pragma once

#include "mime/LineRules.h"
#include "mime/MessagePieces.h"

#include <QByteArray>
#include <QByteArrayView>

// Where the message lies in an .emlx file. Apple Mail writes the message's
// length in bytes on the first line, then the message, then a property list.
// A count of 1 to 18 decimal digits (blanks around it allowed) that the file
// holds is taken as it is. Without one (no count, 0, a count larger than the
// file, anything else on the first line), the message ends before the line
// holding the property list's XML declaration, and the first line is dropped
// unless it has the shape of a header field, which makes it the message's
// own first line.
struct MessageFraming
{
    qsizetype start = 0; // the message's first byte
    qsizetype end = -1; // one past its last byte; -1: up to the declaration line or the file's end
};

MessageFraming FindMessageFraming(QByteArrayView file);

// The line that starts the property list Apple Mail keeps after a message.
inline constexpr QByteArrayView PropertyListDeclaration("<?xml version=\"1.0\" encoding=\"UTF-8\"?>");

// Does the line begin with a header field name (RFC 5322: printable ASCII
// but ':', at least one) directly followed by ':'?
bool IsHeaderFieldLine(QByteArrayView line);

// Is the line an mbox envelope line, "From " + address + date, as a message
// once imported from an mbox file keeps at its top? The date must show a
// weekday and a time of day ("Mon Jan  5 10:00:00 2004" and its variants).
bool IsMboxEnvelopeLine(QByteArrayView line);

// The rules for the lines stored in the message file at path: a partial
// message is quoted for mbox only once its parts are back, so that the
// quoting covers them too (the archive's rules keep to the stored lines).
MessageRules StoredLineRules(const QByteArray &path, MessageRules rules);

// The text of one stored message: the byte count line and the trailing
// property list dropped, line-final CR LF turned into LF, and the rules
// applied. The pieces point into fileContents (and at static text) and stay
// valid while it does.
void ReadMessageLines(
    const QByteArray &fileContents, MessagePieces &text, MessageRules rules = MessageRules::Archive);

// The same, as a copy of its own.
QByteArray ReadMessageLines(const QByteArray &fileContents, MessageRules rules = MessageRules::Archive);

// The property list Apple Mail keeps after the message (empty when there is
// none): after the message's byte count, or from the line holding the XML
// declaration when the count is missing or too large.
QByteArrayView TrailingPropertyList(const QByteArray &fileContents);
