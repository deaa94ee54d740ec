#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

// One leaf of a message's MIME tree, as positions in the message text.
struct MimeLeaf
{
    QByteArray section; // its IMAP part number (RFC 3501): "1", "2", "1.2"
    qsizetype headerStart = 0; // where its header begins
    qsizetype end = 0; // where it ends: at the line end before the next boundary, or the text's end
    QByteArray transferEncoding; // its Content-Transfer-Encoding as written, unfolded
    bool stub = false; // Mail left its body out: the header carries X-Apple-Content-Length
};

// The leaves of a message in the order they stand, numbered as IMAP numbers
// them: the sections of a multipart message are 1, 2, …, those of a
// multipart inside section 2 are 2.1, 2.2, …, a message that is not multipart
// is section 1, and an attached message (message/rfc822) in section 3 has
// sections 3.1, 3.2, ….
QList<MimeLeaf> MimeLeaves(QByteArrayView text);

// The value of parameter name (any case) in a Content-Type value, quoted or
// not; empty when it is missing.
QByteArray ContentTypeParameter(QByteArrayView contentType, QByteArrayView name);
