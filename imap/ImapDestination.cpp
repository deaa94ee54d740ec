/*
 * Turns a written address or the fields of a form into a checked destination, and a destination
 * back into an address, a text for people or a file-name key. parse() holds the checks:
 * fromFields() builds an escaped address and sends it through parse(), so both ways in obey the
 * same rules. parse() yields only TLS or STARTTLS; an unencrypted destination comes about through
 * allowPlain(), which first asks IsLoopbackHost(). Failures return nothing or false and put the
 * reason in *error, if the caller gave one.
 */
#include "ImapDestination.h"

#include <QCryptographicHash>
#include <QUrl>

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace {

const QLatin1String TlsScheme("imaps://");
const QLatin1String StartTlsScheme("imap://");

// The constant false lets a caller report and return in one statement.
bool fail(QString *error, const QString &text)
{
    if (error)
        *error = text;
    return false;
}

bool isControl(QChar c)
{
    return c.unicode() < 0x20 || c.unicode() == 0x7f;
}

// Percent escapes undone; the result must be UTF-8 without control
// characters (a line end in a name would end an IMAP command).
std::optional<QString> decoded(QStringView text)
{
    const QByteArray bytes = QByteArray::fromPercentEncoding(text.toUtf8());
    const QString result = QString::fromUtf8(bytes);
    // Invalid UTF-8 shows in the round trip: %FF decodes to U+FFFD, which encodes again as EF BF
    // BD and no longer equals the single byte FF.
    if (result.toUtf8() != bytes || std::any_of(result.begin(), result.end(), isControl))
        return std::nullopt;
    return result;
}

// Escapes what would end the part of the address a name is in (special),
// spaces, control characters and the escape character itself; everything
// else, non-ASCII letters too, stays readable.
QString encoded(const QString &name, QByteArrayView special)
{
    QByteArray result;
    for (const char c : name.toUtf8()) {
        // Unsigned, because a plain char may be negative for the bytes of non-ASCII letters, which
        // would then pass the test for 0x20 and below. A tab becomes %09 (padded to two digits),
        // "@" becomes %40 where it is special.
        const auto byte = uchar(c);
        if (byte <= 0x20 || byte == 0x7f || byte == '%' || special.contains(c))
            result += '%' + QByteArray::number(byte, 16).rightJustified(2, '0').toUpper();
        else
            result += c;
    }
    return QString::fromUtf8(result);
}

bool isIpv6(const QString &host)
{
    in6_addr address;
    // toLatin1() turns characters outside Latin-1 into "?", which inet_pton() refuses.
    return ::inet_pton(AF_INET6, host.toLatin1().constData(), &address) == 1;
}

// A host name (an internationalised one in its ASCII form) or an IPv4
// address, lower case; nothing when it holds anything else.
std::optional<QString> hostName(const QString &text)
{
    // toAce() gives an empty result for a name it cannot convert. "Bücher.example" becomes
    // "xn--bcher-kva.example", so the loop below needs to admit only ASCII letters, digits, dots
    // and hyphens; an underscore or a space is refused.
    const QString ace = QString::fromLatin1(QUrl::toAce(text)).toLower();
    if (ace.isEmpty() || ace.startsWith(QLatin1Char('.')) || ace.startsWith(QLatin1Char('-')))
        return std::nullopt;
    for (const QChar c : ace) {
        if (!(c.isDigit() || (c >= QLatin1Char('a') && c <= QLatin1Char('z')) || c == QLatin1Char('.')
                || c == QLatin1Char('-')))
            return std::nullopt;
    }
    return ace;
}

bool isLoopbackAddress(const sockaddr *address)
{
    if (address->sa_family == AF_INET) {
        const auto *v4 = reinterpret_cast<const sockaddr_in *>(address);
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    if (address->sa_family == AF_INET6) {
        const in6_addr &v6 = reinterpret_cast<const sockaddr_in6 *>(address)->sin6_addr;
        return IN6_IS_ADDR_LOOPBACK(&v6) || (IN6_IS_ADDR_V4MAPPED(&v6) && v6.s6_addr[12] == 127);
    }
    return false;
}

QString readablePart(const QString &text)
{
    QString result;
    for (const QChar c : text) {
        const bool plain
            = c.unicode() < 0x80 && (c.isLetterOrNumber() || c == QLatin1Char('.') || c == QLatin1Char('-'));
        result += plain ? c : QLatin1Char('_');
    }
    return result.left(60);
}

// Needs at least three fields, the second one already fit for a file name. The digest covers the
// full fields, joined by NUL so that text moved from one field to the next changes it. The result
// has at most 60 + 5 + 60 + 16 characters and three hyphens, 144 in all. Changing anything here
// changes the names under which existing data is found.
QString keyOf(const QStringList &fields)
{
    const QByteArray digest
        = QCryptographicHash::hash(fields.join(QChar(0)).toUtf8(), QCryptographicHash::Sha256);
    return QStringLiteral("%1-%2-%3-%4")
        .arg(readablePart(fields[0]), fields[1], readablePart(fields[2]),
            QString::fromLatin1(digest.toHex().left(16)));
}

} // namespace

std::optional<ImapDestination> ImapDestination::parse(const QString &address, QString *error)
{
    ImapDestination result;
    QStringView rest(address);
    if (rest.startsWith(TlsScheme, Qt::CaseInsensitive)) {
        rest = rest.mid(TlsScheme.size());
    } else if (rest.startsWith(StartTlsScheme, Qt::CaseInsensitive)) {
        result.security = Security::StartTls;
        result.port = StartTlsPort;
        rest = rest.mid(StartTlsScheme.size());
    } else {
        fail(error, QStringLiteral("\"%1\" is not an imaps:// or imap:// address").arg(address));
        return std::nullopt;
    }
    // Tested before decoding, so that %3F and %23 still get through as part of a name.
    if (rest.contains(QLatin1Char('?')) || rest.contains(QLatin1Char('#'))) {
        fail(error, QStringLiteral("an IMAP address has no \"?\" or \"#\" part; write them as %3F and %23"));
        return std::nullopt;
    }

    // The server part ends at the first "/"; the user name at its last "@".
    const qsizetype slash = rest.indexOf(QLatin1Char('/'));
    const QStringView server = slash < 0 ? rest : rest.left(slash);
    const QStringView path = slash < 0 ? QStringView() : rest.mid(slash + 1);
    const qsizetype at = server.lastIndexOf(QLatin1Char('@'));
    // Covers both a missing "@" (-1) and an empty user name before it (0).
    if (at <= 0) {
        fail(error, QStringLiteral("the address names no user: write imaps://user@host"));
        return std::nullopt;
    }
    const QStringView userText = server.left(at);
    // Looks at the raw text: a literal ":" is refused while %3A passes and is decoded below. The
    // message leaves the text out, as it may hold a password.
    if (userText.contains(QLatin1Char(':'))) {
        fail(error,
            QStringLiteral("the address must not hold a password; give it in MAILFERRY_IMAP_PASSWORD, "
                           "a --password-file or at the prompt (a \":\" in a user name is written %3A)"));
        return std::nullopt;
    }
    const std::optional<QString> user = decoded(userText);
    if (!user || user->isEmpty()) {
        fail(error, QStringLiteral("the user name is empty or not valid UTF-8 text"));
        return std::nullopt;
    }
    result.user = *user;

    QStringView hostPort = server.mid(at + 1);
    QStringView portText;
    if (hostPort.startsWith(QLatin1Char('['))) {
        const qsizetype close = hostPort.indexOf(QLatin1Char(']'));
        // For "[::1]:1143" the bracket closes at 4, the three characters from 1 are "::1", and
        // what follows it, ":1143", is left for the port.
        const QString inside = close < 0 ? QString() : hostPort.mid(1, close - 1).toString().toLower();
        if (close < 0 || !isIpv6(inside)) {
            fail(error, QStringLiteral("\"%1\" is not an IPv6 address in brackets").arg(hostPort));
            return std::nullopt;
        }
        result.host = inside;
        hostPort = hostPort.mid(close + 1);
        if (!hostPort.isEmpty() && !hostPort.startsWith(QLatin1Char(':'))) {
            fail(error, QStringLiteral("unexpected \"%1\" after the IPv6 address").arg(hostPort));
            return std::nullopt;
        }
        portText = hostPort.mid(1);
    } else {
        const qsizetype colon = hostPort.indexOf(QLatin1Char(':'));
        // Without a colon the index is -1, and left(-1) gives the whole text.
        const std::optional<QString> host = hostName(hostPort.left(colon).toString());
        if (!host) {
            fail(error, QStringLiteral("\"%1\" is not a server name").arg(hostPort.left(colon)));
            return std::nullopt;
        }
        result.host = *host;
        portText = colon < 0 ? QStringView() : hostPort.mid(colon + 1);
    }
    // In the IPv6 case only the part after the bracket is left here, so the colons of the address
    // itself do not count. A colon with nothing after it fails as a port; without a colon the
    // scheme's port stays.
    if (hostPort.contains(QLatin1Char(':'))) {
        bool ok = false;
        const uint port = portText.toUInt(&ok);
        // toUInt() alone would also accept "+143" or spaces around the number.
        const bool digitsOnly
            = std::all_of(portText.begin(), portText.end(), [](QChar c) { return c.isDigit(); });
        if (!ok || !digitsOnly || port == 0 || port > 65535) {
            fail(error, QStringLiteral("\"%1\" is not a port number (1 to 65535)").arg(portText));
            return std::nullopt;
        }
        result.port = quint16(port);
    }

    // Split first, decoded afterwards, so that %2F stays a "/" inside one name. "Mail/Old/" gives
    // two names and an ignored empty last one; "Mail//Old" is an error. No path at all is a single
    // empty part and leaves root empty.
    const QList<QStringView> names = path.split(QLatin1Char('/'));
    for (qsizetype i = 0; i < names.size(); ++i) {
        if (names[i].isEmpty() && i == names.size() - 1)
            break; // a trailing "/"
        const std::optional<QString> name = decoded(names[i]);
        if (!name || name->isEmpty()) {
            fail(error, QStringLiteral("the folder \"/%1\" has an empty or unreadable name in it").arg(path));
            return std::nullopt;
        }
        result.root.append(*name);
    }
    return result;
}

std::optional<ImapDestination> ImapDestination::fromFields(Security security, const QString &host,
    quint16 port, const QString &user, const QString &rootFolder, QString *error)
{
    QString server = host.trimmed();
    // "::1" becomes "[::1]". A port typed along with the host, as in "mail.example.org:143", ends
    // up in brackets too and is then refused by parse() as no IPv6 address.
    if (server.contains(QLatin1Char(':')) && !server.startsWith(QLatin1Char('[')))
        server = QLatin1Char('[') + server + QLatin1Char(']');
    // Either character would shift where parse() splits the address: "host/x" would turn into a
    // host and a folder.
    if (server.isEmpty() || server.contains(QLatin1Char('@')) || server.contains(QLatin1Char('/'))) {
        fail(error, QStringLiteral("\"%1\" is not a server name").arg(host));
        return std::nullopt;
    }
    QString address = security == Security::Tls ? QString(TlsScheme) : QString(StartTlsScheme);
    // The port is always written out, so parse() also checks its range and refuses 0.
    address
        += encoded(user, "@:/?#[]") + QLatin1Char('@') + server + QLatin1Char(':') + QString::number(port);
    // Unlike in an address, doubled or leading slashes are skipped here. A "%" typed in a name is
    // escaped to %25 and so comes back as typed.
    for (const QString &name : rootFolder.split(QLatin1Char('/'), Qt::SkipEmptyParts))
        address += QLatin1Char('/') + encoded(name, "/?#");
    std::optional<ImapDestination> result = parse(address, error);
    if (result && security == Security::Plain && !result->allowPlain(error))
        return std::nullopt;
    return result;
}

QString ImapDestination::toString() const
{
    QString address = security == Security::Tls ? QString(TlsScheme) : QString(StartTlsScheme);
    address += encoded(user, "@:/?#[]") + QLatin1Char('@');
    address += host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    if (port != (security == Security::Tls ? TlsPort : StartTlsPort))
        address += QLatin1Char(':') + QString::number(port);
    for (const QString &name : root)
        address += QLatin1Char('/') + encoded(name, "/?#");
    return address;
}

QString ImapDestination::accountText() const
{
    const quint16 usual = security == Security::Tls ? TlsPort : StartTlsPort;
    QString server = host;
    // Brackets are needed only to set the port apart: "anna on ::1", but "anna on [::1]:1143".
    if (port != usual)
        server = (host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host)
            + QLatin1Char(':') + QString::number(port);
    return QStringLiteral("%1 on %2").arg(user, server);
}

// Changes nothing unless both tests pass, and leaves the port as it is. For "localhost" the test
// resolves the name, so the call may block.
bool ImapDestination::allowPlain(QString *error)
{
    if (security == Security::Tls)
        return fail(error, QStringLiteral("--insecure-plain needs an imap:// address, not imaps://"));
    if (!IsLoopbackHost(host))
        return fail(error,
            QStringLiteral("--insecure-plain is allowed only to this machine (127.0.0.1, ::1 or localhost), "
                           "not to %1: a password must not cross a network unencrypted")
                .arg(host));
    security = Security::Plain;
    return true;
}

QString ImapDestination::key() const
{
    // The NUL between folder names keeps the single name "A/B" apart from the two names "A" and
    // "B".
    return keyOf({ host, QString::number(port), user, root.join(QChar(0)) });
}

QString ImapDestination::accountKey() const
{
    return keyOf({ host, QString::number(port), user });
}

bool IsLoopbackHost(const QString &host)
{
    const QByteArray name = host.toLower().toLatin1();
    in_addr v4;
    // Takes only the full dotted form; the short "127.1" fails here, is no IPv6 address either and
    // ends as not loopback.
    if (::inet_pton(AF_INET, name.constData(), &v4) == 1)
        return (ntohl(v4.s_addr) >> 24) == 127;
    sockaddr_in6 v6 {};
    if (::inet_pton(AF_INET6, name.constData(), &v6.sin6_addr) == 1) {
        // inet_pton() filled in just the address, and isLoopbackAddress() goes by the family.
        v6.sin6_family = AF_INET6;
        return isLoopbackAddress(reinterpret_cast<const sockaddr *>(&v6));
    }
    // No other name is looked up, even one that would resolve to 127.0.0.1.
    if (name != "localhost")
        return false;
    addrinfo hints {};
    // Both families are asked for, since a connection may use either; the socket type avoids
    // repeats of each address.
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo *found = nullptr;
    // A name that does not resolve counts as not loopback. The test for an empty list matters,
    // because the loop below starts from true and would accept it.
    if (::getaddrinfo(name.constData(), nullptr, &hints, &found) != 0 || !found)
        return false;
    bool loopback = true;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next)
        loopback = loopback && isLoopbackAddress(entry->ai_addr);
    ::freeaddrinfo(found);
    return loopback;
}
