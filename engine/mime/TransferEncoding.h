#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <optional>

// Encodes an attachment that Mail kept decoded back into the form its part
// header announces. The data may come in pieces of any size; the output's
// lines end in LF, and its last line has no line end of its own unless the
// data ended in one (the line end before the next boundary is the part's).
class TransferEncoder
{
public:
    enum Kind {
        Base64, // lines of 76 characters
        QuotedPrintable, // RFC 2045, lines of at most 76 characters
        AsIs, // 7bit, 8bit and binary: the bytes unchanged
    };

    // The kind for a Content-Transfer-Encoding value (trimmed, any case); an
    // empty value means 7bit. Nothing for an encoding this program cannot write.
    static std::optional<Kind> kindFor(QByteArrayView contentTransferEncoding);

    // quoteFromLines: as is, a line beginning "From " gets a ">" (the
    // archive's rule for the lines of a message).
    explicit TransferEncoder(Kind kind, bool quoteFromLines = true)
        : m_kind(kind)
        , m_quoteFromLines(quoteFromLines)
    { }

    void add(QByteArrayView data, QByteArray &out);
    void finish(QByteArray &out);

    // About how many bytes size bytes of data become.
    static qint64 encodedSize(Kind kind, qint64 size);

private:
    void addBase64(QByteArrayView data, QByteArray &out);
    void encodeGroups(const unsigned char *in, qsizetype groups, QByteArray &out);
    void addQuotedPrintable(QByteArrayView data, QByteArray &out);
    void addAsIs(QByteArrayView data, QByteArray &out);
    void putQuoted(const char *token, int size, QByteArray &out);

    Kind m_kind;
    bool m_quoteFromLines;
    unsigned char m_held[4]
        = {}; // base64: bytes of an unfinished group; as is: a line start that may be "From "
    int m_heldCount = 0;
    int m_column = 0;
    int m_blank = -1; // quoted-printable: a blank whose fate the next byte decides
    bool m_lineStart = true;
};
