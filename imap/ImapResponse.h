#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// What an IMAP server says, as the client reads it (RFC 3501 with the
// response codes of RFC 4315, 5530 and 3516's literals). Qt Core only, so
// that the fuzz project builds it on its own.

// One value of a data response: an atom (NIL is its own kind), a string
// (quoted or literal, its bytes as sent) or a parenthesised list.
struct ImapValue
{
    enum Kind { Nil, Atom, String, List };
    Kind kind = Nil;
    QByteArray bytes; // the atom or the string
    QList<ImapValue> items; // the members of a list

    // An atom equal to word, case-insensitively (IMAP keywords are).
    bool isAtom(const char *word) const;
    // An atom or a string: what an "astring" of the grammar may be.
    bool isText() const { return kind == Atom || kind == String; }
};

// "[NAME arguments]" in a status response; name upper-case, arguments as sent.
struct ImapResponseCode
{
    QByteArray name;
    QByteArray arguments;
};

struct ImapResponse
{
    enum Kind { Continuation, Untagged, Tagged };
    Kind kind = Untagged;
    QByteArray tag; // of a tagged response
    // OK, NO, BAD, BYE or PREAUTH for a status response (upper-case); empty
    // for a data response.
    QByteArray status;
    // The name of a data response, upper-case: CAPABILITY, LIST, SEARCH,
    // FETCH, EXISTS, ... For "* 3 FETCH (...)" number is 3.
    QByteArray keyword;
    quint32 number = 0;
    ImapResponseCode code;
    // The human-readable text of a status or continuation response, with
    // control characters removed so that it can be shown as it is.
    QString text;
    QList<ImapValue> data; // the values after the keyword of a data response

    bool isStatus(const char *word) const { return status == word; }
};

// Cuts the byte stream from a server into responses. A response is a line
// ending in CR LF, continued after every literal ("{12}" CR LF and 12 bytes)
// that its line ends with. Lines, literals and whole responses have limits, so that a server
// cannot make the client hold unbounded memory; past them, or on a response
// that does not follow the grammar, the stream is unusable and next() says
// Malformed with the reason (the connection must be dropped).
class ImapResponseReader
{
public:
    static constexpr qsizetype MaxLineLength = 1 << 20;
    static constexpr qint64 MaxLiteralLength = 64 << 20;
    // All of one response, its literals and lines together.
    static constexpr qint64 MaxResponseLength = MaxLiteralLength + 4 * MaxLineLength;

    enum class Result { NeedMore, Response, Malformed };

    void feed(const QByteArray &bytes);
    Result next(ImapResponse *response, QString *error);
    // Bytes received that make no whole response yet.
    qsizetype pending() const { return m_buffer.size() - m_start; }

private:
    // The length of the whole response at m_start, 0 when it has not all
    // arrived, -1 when it breaks a limit.
    qsizetype completeLength(QString *error);

    QByteArray m_buffer;
    qsizetype m_start = 0;
    qsizetype m_scanned = 0; // how far the current response was checked
    bool m_failed = false;
};

// Parses one whole response as ImapResponseReader cuts it out (ending in
// CR LF). Returns false with the reason on input that breaks the grammar.
bool parseImapResponse(const QByteArray &raw, ImapResponse *response, QString *error);
