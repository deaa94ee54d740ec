/*
 * Turns the bytes of one whole response into an ImapResponse. parseImapResponse() tells the three
 * kinds apart by their first characters: "+" for a continuation, "*" for an untagged response,
 * anything else for a tag. Status responses go through statusTail(), which splits off the
 * bracketed code; the others are read value by value, with lists handled by recursion. All of them
 * move one Cursor forward over the same bytes, so the order of the reads is the grammar. The first
 * breach stops the parsing with a reason in *error.
 */
#include "ImapResponse.h"

#include <algorithm>

// The grammar of one response, read with a cursor over its bytes. Only what a
// client that uploads mail needs is interpreted (status responses and their
// codes, CAPABILITY, LIST, SEARCH, FETCH); every other data response is kept
// as its list of values.

namespace {

// Cursor::value() calls itself for each nested list, so this bounds the stack that a server's
// input can use.
constexpr int MaxDepth = 64;

class Cursor
{
public:
    // m_end leaves out the line end, so the reading methods stop before it. Only a reference to
    // raw is kept: the bytes must outlive the cursor.
    explicit Cursor(const QByteArray &raw)
        : m_raw(raw)
        , m_end(raw.endsWith("\r\n")   ? raw.size() - 2
                  : raw.endsWith('\n') ? raw.size() - 1
                                       : raw.size())
    { }

    bool atEnd() const { return m_pos >= m_end; }
    char peek() const { return atEnd() ? '\0' : m_raw.at(m_pos); }
    bool take(char c)
    {
        // peek() gives '\0' at the end as well as for a NUL byte, so the end is tested on its own.
        if (peek() != c || atEnd())
            return false;
        ++m_pos;
        return true;
    }
    void skipSpaces()
    {
        while (!atEnd() && m_raw.at(m_pos) == ' ')
            ++m_pos;
    }
    QByteArray rest()
    {
        QByteArray text = m_raw.mid(m_pos, m_end - m_pos);
        m_pos = m_end;
        return text;
    }

    // Characters up to a space, a parenthesis, a quote or a brace. A "[" in
    // an atom is read up to its "]" with whatever it holds, as in
    // BODY[HEADER.FIELDS (MESSAGE-ID)].
    QByteArray atom(bool stopAtBracket = false)
    {
        const qsizetype start = m_pos;
        while (!atEnd()) {
            const char c = m_raw.at(m_pos);
            if (c == ' ' || c == '(' || c == ')' || c == '"' || c == '{' || c < 0x20 || c == 0x7f)
                break;
            // For tags, keywords and code names: in "[TRYCREATE]" the name must stop before the
            // bracket that closes the code.
            if (c == ']' && stopAtBracket)
                break;
            if (c == '[' && !stopAtBracket) {
                const qsizetype close = m_raw.indexOf(']', m_pos);
                // Without its "]" the atom ends before the "[". The next value then starts at "["
                // with an empty atom, which value() reports as an error.
                if (close < 0 || close >= m_end)
                    break;
                m_pos = close + 1;
                continue;
            }
            ++m_pos;
        }
        return m_raw.mid(start, m_pos - start);
    }

    // Reads one value of any kind. *out must be fresh, because strings and list members are
    // appended to it; depth is the number of lists around the value.
    bool value(ImapValue *out, QString *error, int depth = 0);

private:
    bool quoted(QByteArray *out, QString *error);
    bool literal(QByteArray *out, QString *error);

    const QByteArray &m_raw;
    qsizetype m_pos = 0;
    qsizetype m_end;
};

bool Cursor::quoted(QByteArray *out, QString *error)
{
    ++m_pos; // the opening quote
    while (!atEnd()) {
        char c = m_raw.at(m_pos++);
        if (c == '"')
            return true;
        // A backslash stands for the byte after it, so a quote or a backslash can be part of the
        // string.
        if (c == '\\') {
            if (atEnd())
                break;
            c = m_raw.at(m_pos++);
        }
        // A quoted string cannot run over a line end, not even behind a backslash; text with line
        // breaks has to come as a literal.
        if (c == '\r' || c == '\n')
            break;
        out->append(c);
    }
    *error = QStringLiteral("The server sent a quoted string without its end.");
    return false;
}

// Reads "{3}" CR LF "abc": with m_pos at 0, close is 2, the digits are "3", the data starts at 5
// and m_pos ends at 8. The form "{3+}" is read the same way without its plus.
bool Cursor::literal(QByteArray *out, QString *error)
{
    const qsizetype close = m_raw.indexOf('}', m_pos);
    bool ok = close > m_pos + 1;
    const QByteArray digits = ok ? m_raw.mid(m_pos + 1, close - m_pos - 1) : QByteArray();
    const qint64 length = digits.endsWith('+') ? digits.chopped(1).toLongLong(&ok) : digits.toLongLong(&ok);
    qsizetype start = close + 1;
    if (ok && m_raw.mid(start, 2) == "\r\n")
        start += 2;
    else if (ok && m_raw.mid(start, 1) == "\n")
        start += 1;
    else
        ok = false;
    // toLongLong() accepts a sign, hence the test for a negative length. The upper test compares
    // with the bytes left after start, so no addition can overflow.
    if (!ok || length < 0 || length > m_raw.size() - start) {
        *error = QStringLiteral("The server sent a string of a length it does not hold.");
        return false;
    }
    *out = m_raw.mid(start, length);
    m_pos = start + length;
    if (m_pos > m_end) // the literal took part of the line end: what is left of it ends the response
        m_end = m_pos;
    return true;
}

bool Cursor::value(ImapValue *out, QString *error, int depth)
{
    const char c = peek();
    // Has to come before c is used, since c is '\0' at the end.
    if (atEnd()) {
        *error = QStringLiteral("The server's response ended before a value.");
        return false;
    }
    if (c == '"') {
        out->kind = ImapValue::String;
        return quoted(&out->bytes, error);
    }
    if (c == '{') {
        out->kind = ImapValue::String;
        return literal(&out->bytes, error);
    }
    if (c == '(') {
        if (depth >= MaxDepth) {
            *error = QStringLiteral("The server's response nests lists too deeply.");
            return false;
        }
        ++m_pos;
        out->kind = ImapValue::List;
        for (;;) {
            skipSpaces();
            // Tested before each member, so "()" gives an empty list. When the closing parenthesis
            // is missing, the next value() call meets the end and fails, which ends the loop.
            if (take(')'))
                return true;
            ImapValue item;
            if (!value(&item, error, depth + 1))
                return false;
            out->items.append(std::move(item));
        }
    }
    out->bytes = atom();
    // atom() consumes nothing on a character such as a stray ")". Failing here also keeps the
    // loops that call value() from standing still.
    if (out->bytes.isEmpty()) {
        *error = QStringLiteral("The server sent an unexpected character in a response.");
        return false;
    }
    // Only a bare NIL is the null value; a quoted "NIL" has been returned above as a String.
    out->kind = out->bytes.compare("NIL", Qt::CaseInsensitive) == 0 ? ImapValue::Nil : ImapValue::Atom;
    return true;
}

// Bytes that are not valid UTF-8 become replacement characters, so odd server text never fails a
// response.
QString readableText(const QByteArray &bytes)
{
    QString text = QString::fromUtf8(bytes);
    text.removeIf([](QChar c) { return c.category() == QChar::Other_Control; });
    return text.trimmed();
}

// "[CODE arguments] text" of a status response.
bool statusTail(Cursor &cursor, ImapResponse *response, QString *error)
{
    cursor.skipSpaces();
    // The code is optional. "[UIDVALIDITY 42] Ok" gives the name UIDVALIDITY, the arguments "42"
    // and the text "Ok".
    if (cursor.take('[')) {
        response->code.name = cursor.atom(true).toUpper();
        if (cursor.take(' ')) {
            // The arguments are not parsed: everything up to the first "]" is kept as sent, and
            // what follows is the text.
            const QByteArray rest = cursor.rest();
            const qsizetype close = rest.indexOf(']');
            if (close < 0) {
                *error = QStringLiteral("The server sent a response code without its end.");
                return false;
            }
            response->code.arguments = rest.left(close);
            response->text = readableText(rest.mid(close + 1));
            return true;
        }
        // A code without arguments must close directly after its name, and the name may not be
        // empty.
        if (!cursor.take(']') || response->code.name.isEmpty()) {
            *error = QStringLiteral("The server sent a malformed response code.");
            return false;
        }
    }
    response->text = readableText(cursor.rest());
    return true;
}

bool isStatusWord(const QByteArray &word)
{
    return word == "OK" || word == "NO" || word == "BAD" || word == "BYE" || word == "PREAUTH";
}

} // namespace

// Fills in only the fields that belong to the kind found, so *response should be freshly made, as
// ImapResponseReader::next() does.
bool parseImapResponse(const QByteArray &raw, ImapResponse *response, QString *error)
{
    Cursor cursor(raw);
    // Tested first, because atom() would otherwise read the plus as a tag.
    if (cursor.take('+')) {
        response->kind = ImapResponse::Continuation;
        cursor.skipSpaces();
        response->text = readableText(cursor.rest());
        return true;
    }
    const QByteArray tag = cursor.atom(true);
    if (tag.isEmpty() || !cursor.take(' ')) {
        *error = QStringLiteral("The server sent a response without a tag.");
        return false;
    }
    QByteArray word = cursor.atom(true).toUpper();
    if (tag != "*") {
        response->kind = ImapResponse::Tagged;
        response->tag = tag;
        // BYE and PREAUTH are valid only in untagged responses.
        if (word != "OK" && word != "NO" && word != "BAD") {
            *error = QStringLiteral("The server ended a command with neither OK, NO nor BAD.");
            return false;
        }
        response->status = word;
        return statusTail(cursor, response, error);
    }
    response->kind = ImapResponse::Untagged;
    // In "* 3 FETCH (...)" the number comes before the name: 3 goes to number, and the word after
    // it becomes the keyword.
    if (!word.isEmpty()
        && std::all_of(word.cbegin(), word.cend(), [](char c) { return c >= '0' && c <= '9'; })) {
        bool ok = false;
        // Fails for a number that does not fit in 32 bits.
        response->number = word.toUInt(&ok);
        if (!ok || !cursor.take(' ')) {
            *error = QStringLiteral("The server sent a malformed numbered response.");
            return false;
        }
        word = cursor.atom(true).toUpper();
    }
    if (word.isEmpty()) {
        *error = QStringLiteral("The server sent an untagged response without a name.");
        return false;
    }
    if (isStatusWord(word) && response->number == 0) {
        response->status = word;
        return statusTail(cursor, response, error);
    }
    response->keyword = word;
    // "* SEARCH 4 7" ends with two atoms in data, and "* SEARCH" alone with none, which is valid.
    for (;;) {
        cursor.skipSpaces();
        if (cursor.atEnd())
            return true;
        ImapValue value;
        if (!cursor.value(&value, error))
            return false;
        response->data.append(std::move(value));
    }
}
