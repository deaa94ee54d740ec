#pragma once

#include "ImapClient.h"
#include "ImapSyntax.h"

// A command as what it sends and what it waits for. What it sends is pieces:
// text as it is; literals, which may need the server's go-ahead before their
// bytes are sent; and answers, a line of their own sent after the server's
// "+" (the response of AUTHENTICATE). What it waits for: its tagged answer,
// and the data responses named in wants (the others are only counted).
struct ImapClient::Command
{
    enum class Kind { Text, Literal, Answer };
    struct Piece
    {
        QByteArray bytes;
        Kind kind = Kind::Text;
    };
    QList<Piece> pieces;
    QByteArrayList wants;

    Command &keeping(const QByteArray &keyword)
    {
        wants.append(keyword);
        return *this;
    }

    Command &text(const QByteArray &bytes)
    {
        if (!pieces.isEmpty() && pieces.last().kind == Kind::Text)
            pieces.last().bytes.append(bytes);
        else
            pieces.append({ bytes, Kind::Text });
        return *this;
    }
    Command &literal(const QByteArray &bytes)
    {
        pieces.append({ bytes, Kind::Literal });
        return *this;
    }
    Command &answer(const QByteArray &bytes)
    {
        pieces.append({ bytes, Kind::Answer });
        return *this;
    }
    // A string argument: quoted where it can be, else a literal.
    Command &string(const QByteArray &bytes, bool utf8)
    {
        if (const auto quoted = ImapSyntax::quotedString(bytes, utf8))
            return text(*quoted);
        return literal(bytes);
    }
};
