#pragma once

#include "ImapDestination.h"
#include "output/OutputFormats.h"
#include "run/MailboxPattern.h"

#include <QByteArray>
#include <QString>
#include <optional>

// The command line of mailferry-convert. The two paths are taken from argv as
// they are, bytes the file system knows, and never decoded: a name in another
// encoding than the locale's (or in the C locale) still names its file.
struct Arguments
{
    enum Outcome { Convert, List, ShowHelp, ShowVersion, Bad };
    Outcome outcome = Bad;
    QByteArray mailFolder; // absolute and clean
    QByteArray archive; // absolute and clean, ".rge" not yet added; empty for imap
    OutputFormat format = OutputFormat::Rge;
    bool json = false; // --list --json
    MailboxChoice choice; // --mailbox, --exclude: bytes as given
    bool keepStorePaths = false;
    bool skipDuplicates = false;
    QByteArray reportPath; // --report: absolute and clean, or empty
    QByteArray accountsFile; // --accounts: absolute and clean, or empty
    // --format imap: the account to upload to, in place of an archive, with
    // the files of --password-file and --ca-file (absolute and clean, or
    // empty). The password itself is never an argument.
    std::optional<ImapDestination> imap;
    QByteArray passwordFile;
    QByteArray caFile;
    QString error; // for Bad: what was wrong
    QString helpText; // the usage text, for ShowHelp and Bad
};

Arguments ParseArguments(int argc, char *argv[]);

// An absolute path without "//", "." and ".." steps, worked out on the bytes;
// a relative path is taken from the current folder.
QByteArray AbsoluteCleanPath(const QByteArray &path);
