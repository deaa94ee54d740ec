#pragma once

#include "FileError.h"

#include <QByteArray>
#include <QString>

#include <utility>

// Why a writer could not go on: the kind a caller acts on, and the sentence a
// user reads. A file that could not be written is an Output error with its
// path and reason; a destination on a server says what ended the session, so
// that the window can ask for a refused password again or show the
// certificate it could not verify, and the converter can tell a stop from a
// failure, without anything but the error travelling from the writer.
class WriteError
{
public:
    enum Kind {
        None,
        Output, // a file or folder of the output could not be written
        Network, // no connection to the server, or it was lost for good
        Timeout, // the server said nothing for too long
        Cancelled, // Stop ended a wait for the server: a stop, not a failure
        Certificate, // the server's certificate could not be verified
        Insecure, // the connection would not be encrypted
        Login, // the user name or password was refused
        Refused, // the server refused what the upload needs (a mailbox)
        OverQuota, // nothing more fits into the account
        Bye, // the server ended the session
        Protocol, // the server broke the protocol
        Journal, // the upload journal could not be read or written
    };

    WriteError() = default;
    // A file of the output that could not be written.
    WriteError(const FileError &error) // NOLINT(google-explicit-constructor): every file error is one
        : m_kind(error.isSet() ? Output : None)
        , m_file(error)
    { }
    WriteError(Kind kind, QString text)
        : m_kind(kind)
        , m_text(std::move(text))
    { }
    // A certificate that could not be verified: the certificate the server
    // showed (DER; empty when it showed none) and why, for a window that
    // shows them on their own.
    static WriteError untrusted(QString text, QByteArray certificate, QString problem)
    {
        WriteError error(Certificate, std::move(text));
        error.m_certificate = std::move(certificate);
        error.m_certificateProblem = std::move(problem);
        return error;
    }

    Kind kind() const { return m_kind; }
    bool isSet() const { return m_kind != None; }
    QString text() const { return m_kind == Output ? m_file.text() : m_text; }
    const QByteArray &certificate() const { return m_certificate; }
    const QString &certificateProblem() const { return m_certificateProblem; }

private:
    Kind m_kind = None;
    FileError m_file;
    QString m_text;
    QByteArray m_certificate;
    QString m_certificateProblem;
};
