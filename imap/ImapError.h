#pragma once

#include <QByteArray>
#include <QString>

// What went wrong in a conversation with an IMAP server, as a kind the caller
// acts on and the sentence a user reads. The sentence carries the server's own
// words where it gave some, and never a password.
struct ImapError
{
    enum Kind {
        None,
        Network, // no connection, or it was lost
        Timeout, // the server said nothing for too long
        Cancelled, // the caller's stop flag was set
        Certificate, // the server's certificate could not be verified
        Insecure, // the connection would not be encrypted
        Login, // the user name or password was refused
        Refused, // NO or BAD for one command; the connection goes on
        TryCreate, // the mailbox does not exist (NO [TRYCREATE])
        OverQuota, // NO [OVERQUOTA]: nothing more fits
        Bye, // the server ended the session (BYE)
        Protocol, // the server broke the protocol
        Journal, // the upload journal could not be read or written
    };
    Kind kind = None;
    QString text;
    // For Certificate: the certificate the server showed (DER; empty when it
    // showed none) and why it could not be verified, for a window that shows
    // them on their own.
    QByteArray certificate;
    QString certificateProblem;

    bool isSet() const { return kind != None; }
    // The connection cannot be used after this error.
    bool endsConnection() const { return kind != None && kind != Refused && kind != TryCreate; }

    static bool fail(ImapError *error, Kind kind, const QString &text)
    {
        if (error) {
            *error = ImapError();
            error->kind = kind;
            error->text = text;
        }
        return false;
    }
};
