#pragma once

#include "MessageText.h"
#include "StoredProperties.h"

#include <QByteArray>
#include <QByteArrayView>
#include <utility>
#include <vector>

// The pieces of standard mbox files (the mboxrd variant): a "From " line
// before each message, read and flag state in Status and X-Status lines, and
// quoting that un-quoting takes back exactly.

// "From sender Thu Jan  1 00:00:00 1970\n": the date in asctime form, UTC;
// times before year 1 or after 9999 show as the first or last second.
QByteArray MboxFromLine(const QByteArray &sender, qint64 secondsSince1970);

// "Status: RO\n" for a read message, "Status: O\n" for one not yet read, then
// "X-Status: " with A answered, F flagged, T draft, D deleted, when any is set.
QByteArray MboxStatusLines(const MessageFlags &flags);

// Appends text to out with a ">" in front of every line that matches
// ">*From " (a line may run across pieces). The pieces of out point into
// text's buffers and at static text. The message reader applies this to a
// message whose parts it put back; the lines of other messages get it as they
// are read (MessageRules::Mboxrd). Pieces of text listed in base64Pieces hold
// only base64 characters and line ends: only a line that runs on past such a
// piece is looked at.
void AppendMboxrdQuoted(
    const MessagePieces &text, MessagePieces &out, const std::vector<QByteArrayView> &base64Pieces = {});

// Byte ranges of a text, [first, end).
using TextRanges = std::vector<std::pair<qsizetype, qsizetype>>;

// Appends the pieces of text to out with `inserted` put in at offset insertAt
// (nothing when it is -1 or past the end) and without the ranges in dropped
// (in order, apart, none around insertAt).
void AppendWithInsertion(const MessagePieces &text, qsizetype insertAt, QByteArrayView inserted,
    std::vector<QByteArrayView> &out, const TextRanges &dropped = {});
