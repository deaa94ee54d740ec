#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <optional>

// Where an upload goes: an account on an IMAP server and the folder below
// which the mailboxes are created, written as
//
//     imaps://user@host[:port][/Root/Folder]   TLS from the start (port 993)
//     imap://user@host[:port][/Root/Folder]    STARTTLS before logging in (143)
//
// The user name is everything before the last "@" of the server part, so an
// address works as it is (imaps://anna@example.org@mail.example.org);
// "%40" and any other percent escape work too. An IPv6 host is written in
// brackets ([::1]:1143). The password never appears in the address: one
// given there ("user:secret@host") is refused.
struct ImapDestination
{
    enum class Security {
        Tls, // imaps://
        StartTls, // imap://
        Plain, // imap:// with --insecure-plain, to a loopback address only
    };

    Security security = Security::Tls;
    QString host; // lower case; an IPv6 address without its brackets
    quint16 port = 993;
    QString user;
    QStringList root; // the folder names below the server's top level, in order

    static constexpr quint16 TlsPort = 993;
    static constexpr quint16 StartTlsPort = 143;

    // The destination an address names, or nothing with the reason in *error.
    static std::optional<ImapDestination> parse(const QString &address, QString *error);

    // The destination of the fields of a form, checked as parse() checks an
    // address: the host as typed (an IPv6 address with or without brackets),
    // the root folder as names separated by "/" (empty: the top level).
    static std::optional<ImapDestination> fromFields(Security security, const QString &host, quint16 port,
        const QString &user, const QString &rootFolder, QString *error);

    // The address again, in the form parse() reads back to the same
    // destination: the port only when it is not the scheme's own, the user
    // name and the folder names with the characters escaped that would
    // otherwise end them. --insecure-plain shows as imap://.
    QString toString() const;
    // For people: "anna@example.org on mail.example.org" (the port added when
    // it is not the usual one).
    QString accountText() const;

    // Switches an imap:// destination to an unencrypted connection. Refused
    // (false, the reason in *error) for imaps:// and for any host that is not
    // a loopback address: a password must not cross a network in the clear.
    bool allowPlain(QString *error);

    // A name of the destination that is safe as a file name: the server,
    // port, user and root folder (not the security, which does not change
    // where mail lands), readable in front and made unique by a digest of
    // the four. Used for the upload journal.
    QString key() const;
    // The same for the account alone (server, port, user), under which a
    // remembered password is kept: choosing another root folder needs no new
    // password.
    QString accountKey() const;

    bool operator==(const ImapDestination &) const = default;
};

// True for 127.0.0.0/8, ::1 (also as ::ffff:127.x.y.z) and "localhost" when
// every address that name resolves to is one of those.
bool IsLoopbackHost(const QString &host);
