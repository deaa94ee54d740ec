#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <memory>
#include <vector>

// The text of a message as pieces of the buffers it was read into: a message
// is written out piece by piece and never copied as a whole. Short pieces
// (a line end, a ">", a short changed line) are copied into blocks of the
// object's own and joined there, so that the pieces cost at most a fraction
// of the text's size whatever its lines are: a message of blank CR LF lines
// or of quoted "From " lines would otherwise cost 16 bytes a line.
class MessagePieces
{
public:
    MessagePieces() = default;
    // A copy would point into the blocks of the original.
    MessagePieces(const MessagePieces &) = delete;
    MessagePieces &operator=(const MessagePieces &) = delete;
    MessagePieces(MessagePieces &&) = default;
    MessagePieces &operator=(MessagePieces &&) = default;

    void clear();
    // Joins the piece to the last one when it follows it directly in memory.
    void append(QByteArrayView piece);
    const std::vector<QByteArrayView> &pieces() const { return m_pieces; }
    qsizetype size() const { return m_size; }
    void appendTo(QByteArray &out) const;
    QByteArray join() const;
    // The memory the pieces and the copies hold.
    qint64 heldBytes() const;

private:
    void appendCopy(QByteArrayView piece);

    std::vector<QByteArrayView> m_pieces;
    qsizetype m_size = 0;
    std::vector<std::unique_ptr<char[]>> m_blocks; // the copies of short pieces
    qint64 m_blockBytes = 0; // their sizes together
    char *m_free = nullptr; // the free end of the last block
    qsizetype m_freeLeft = 0;
};

// What is done to the lines of a stored message besides removing Apple
// Mail's framing and turning a line-final CR LF into LF. The RGE archive
// quotes lines beginning "From " and drops "Received-Spf:" headers with their
// continuation lines; Maildir takes the message as it is stored; mbox files
// (mboxrd) give every line that matches ">*From " one more ">", so that
// un-quoting takes it back exactly.
enum class MessageRules { Archive, AsStored, Mboxrd };

// The rules for the lines stored in the message file at path: a partial
// message is quoted for mbox only once its parts are back, so that the
// quoting covers them too (the archive's rules keep to the stored lines).
MessageRules StoredLineRules(const QByteArray &path, MessageRules rules);

// Does the line match ">*From "? Such a line gets a ">" in an mbox file.
bool IsMboxrdFromLine(QByteArrayView line);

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

// Appends data to out with every CR LF at a line end turned into LF.
void AppendWithLineEnds(MessagePieces &out, QByteArrayView data);
