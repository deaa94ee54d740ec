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
// 2. else the environment variable MAILFERRY_IMAP_PASSWORD, which leaves the
//    environment once read (TakePasswordVariable);
// 3. else a question on the terminal, answered without echo.
//
// Each returns the password, or nothing with the reason in *error. The
// caller clears the password with ClearPassword() once it is sent.
extern const char PasswordVariable[]; // "MAILFERRY_IMAP_PASSWORD"

std::optional<QByteArray> ImapPassword(
    const QByteArray &passwordFile, const QString &account, QString *error);

// The value of MAILFERRY_IMAP_PASSWORD, or nothing when it is not set. Once
// read, its bytes are overwritten with zeros where the environment holds them
// (also in the block /proc/PID/environ shows, which only the same user and
// root can read) and it is removed from the environment, so that neither a
// later read nor a program started later sees it. What the process was
// started with cannot be taken back: the parent's own environment, and
// whatever read /proc/PID/environ before this, are beyond reach.
std::optional<QByteArray> TakePasswordVariable();

std::optional<QByteArray> ReadPasswordFile(const QByteArray &path, QString *error);
// Asks on terminal (the controlling terminal, /dev/tty, unless a test names
// another) with echo off; the terminal is set back however the question
// ends, Ctrl-C included.
std::optional<QByteArray> AskPassword(
    const QString &question, QString *error, const char *terminal = "/dev/tty");

// Overwrites the password's bytes in memory.
void ClearPassword(QByteArray &password);
