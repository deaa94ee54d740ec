#pragma once

#include "mime/MessagePieces.h"

#include <QByteArrayView>
#include <vector>

// What is done to the lines of a message on their way to an output, besides
// turning a line-final CR LF into LF. The RGE archive quotes lines beginning
// "From " and drops "Received-Spf:" headers with their continuation lines;
// Maildir takes the message as it is; mbox files (mboxrd) give every line
// that matches ">*From " one more ">", so that un-quoting takes it back exactly.
enum class MessageRules { Archive, AsStored, Mboxrd };

// Makes text the lines of data with the rules applied. The pieces point
// into data (and at static text) and stay valid while it does. With an
// endMarker, the lines end before the first line that holds it.
void ApplyLineRules(
    QByteArrayView data, MessageRules rules, MessagePieces &text, QByteArrayView endMarker = {});

// Appends text to out with a ">" in front of every line that matches
// ">*From " (a line may run across pieces). The pieces of out point into
// text's buffers and at static text. The message reader applies this to a
// message whose parts it put back; the lines of other messages get it as they
// are read (MessageRules::Mboxrd). Pieces of text listed in base64Pieces hold
// only base64 characters and line ends: only a line that runs on past such a
// piece is looked at.
void AppendMboxrdQuoted(
    const MessagePieces &text, MessagePieces &out, const std::vector<QByteArrayView> &base64Pieces = {});
