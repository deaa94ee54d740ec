#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Where mailferry-convert finds the password of an IMAP account, never on
// its command line (which every user of the machine can read in ps):
//
// 1. the file named by --password-file: a regular file of the user's own,
//    which no one else may read or write; its one line is the password (the
//    line end is not part of it);
// 2. else the environment variable MAILFERRY_IMAP_PASSWORD, which is removed
//    from the environment once read, so that no program started later
//    inherits it;
// 3. else a question on the terminal, answered without echo.
//
// Each returns the password, or nothing with the reason in *error. The
// caller clears the password with ClearPassword() once it is sent.
extern const char PasswordVariable[]; // "MAILFERRY_IMAP_PASSWORD"

std::optional<QByteArray> ImapPassword(
    const QByteArray &passwordFile, const QString &account, QString *error);

std::optional<QByteArray> ReadPasswordFile(const QByteArray &path, QString *error);
// Asks on terminal (the controlling terminal, /dev/tty, unless a test names
// another) with echo off; the terminal is set back however the question
// ends, Ctrl-C included.
std::optional<QByteArray> AskPassword(
    const QString &question, QString *error, const char *terminal = "/dev/tty");

// Overwrites the password's bytes in memory.
void ClearPassword(QByteArray &password);
