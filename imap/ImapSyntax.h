#pragma once

#include <QByteArray>
#include <QByteArrayList>
#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

// The pieces of IMAP commands a client writes, as pure functions. Qt Core only.
namespace ImapSyntax {

// A mailbox name as IMAP sends it: modified UTF-7 (RFC 3501 5.1.3), or the
// name's UTF-8 as it is when the server accepts UTF-8 (RFC 6855).
QByteArray encodeMailboxName(const QString &name, bool utf8);
// The name a server sent. A name that is not valid modified UTF-7 is taken
// as UTF-8, as servers that accept UTF-8 send it.
QString decodeMailboxName(const QByteArray &name, bool utf8);

// The mailbox path of these folder names, joined with the server's
// separator. A name that holds the separator or "/" (which servers keep for
// their own file layout) has "_" in their place, so that one folder never
// turns into two; an empty name, or "." and "..", gets "_" in front.
QString joinMailboxPath(const QStringList &names, QChar separator);

// The argument for a string: an atom-safe or quoted form when the bytes allow
// it, std::nullopt when only a literal can carry them (CR, LF, NUL, 8-bit
// bytes without utf8, or a long text).
std::optional<QByteArray> quotedString(const QByteArray &bytes, bool utf8);

// A folder name from the store as a mailbox name: its UTF-8 as it is; each
// byte that is not part of valid UTF-8 becomes "%XX" (and *changed is set),
// so that names differing only in such bytes stay apart on the server.
QString nameFromBytes(const QByteArray &bytes, bool *changed);

// A system flag or keyword a client may set on APPEND: "\Seen" and the other
// system flags but "\Recent", and keywords made of atom characters.
bool isValidFlag(const QByteArray &flag);

// "17-Jul-1996 02:44:25 -0700" in quotes: the date-time of APPEND, with the
// offset the date has.
QByteArray internalDate(const QDateTime &date);

// Message bytes with every line ending in CR LF, as IMAP needs them: a lone
// LF or a lone CR becomes CR LF.
QByteArray withCrLf(const QByteArray &bytes);

} // namespace ImapSyntax
