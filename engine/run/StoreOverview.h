#pragma once

#include "applemail/StoreAccounts.h"
#include "output/OutputFormats.h"
#include "run/MailboxPattern.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

// What a store holds, seen before converting it: its mailboxes as the
// conversion into one format would write them, with their messages, partial
// messages and size, per mailbox and per account, and the store version
// folders found. Only folder listings are read, and the few lines that name
// accounts (StoreAccounts.h); no message body. Memory does not grow with the
// number of messages, only with that of mailboxes.
//
// Use: ReadStoreOverview(mailFolder, {format, keepStorePaths, ownNames});
// show overview.mailboxes (each path is what --mailbox patterns match, and
// what MailboxChoice takes), overview.accounts (renaming one: put its
// folder and the new name into ownNames, read again, and convert with the
// same ownNames in ConversionOptions). OverviewJson() and OverviewText()
// are what "mailferry-convert --list [--json]" prints.

struct OverviewCounts
{
    quint64 messages = 0; // message files that will be read, partial ones included
    quint64 partial = 0; // ".partial.emlx" among them
    quint64 bytes = 0; // of those files and their ".emlxpart" files

    void add(const OverviewCounts &other)
    {
        messages += other.messages;
        partial += other.partial;
        bytes += other.bytes;
    }
};

struct OverviewMailbox
{
    QByteArray path; // "anna@example.com/INBOX", as the output names it
    int account = -1; // index into StoreOverview::accounts, -1: in none
    OverviewCounts counts;
    bool chosen = true; // see ApplyChoice()
};

struct OverviewAccount
{
    StoreAccount account; // the store folder and the name it goes by
    QByteArray path; // where its mailboxes go in the output: its name, or its store path
    OverviewCounts counts;
};

struct OverviewOptions
{
    OutputFormat format = OutputFormat::Rge;
    bool keepStorePaths = false;
    QHash<QByteArray, QByteArray> ownNames; // store folder of an account -> the name the user gave it
};

struct StoreOverview
{
    QByteArray mailFolder;
    OverviewOptions options;
    QList<QByteArray> versionFolders; // "V2", "V10": below the mail folder (or the mail folder itself)
    QList<OverviewAccount> accounts;
    QList<OverviewMailbox> mailboxes; // in walk order
    OverviewCounts total;
    quint64 passedOver = 0; // partial copies whose whole message lies beside them
    quint64 feedMessages = 0; // Apple's own news feed: counted, never converted
    QStringList unlistedFolders; // "path: reason"
    QStringList warnings; // the account list could not be read: named once

    QList<QByteArray> mailboxPaths() const;
};

// accountsFile: the system's account list to name accounts by; empty: the
// one beside the mail folder, if any.
StoreOverview ReadStoreOverview(
    const QByteArray &mailFolder, const OverviewOptions &options, const QByteArray &accountsFile = {});

// Marks the mailboxes a choice leaves out. The patterns that match no
// mailbox at all are returned: a run must refuse them, as a typing mistake
// would otherwise convert nothing without a word.
QList<QByteArray> ApplyChoice(StoreOverview &overview, const MailboxChoice &choice);

// One JSON object (UTF-8, ending in a line end). Paths that are not UTF-8
// are shown with \xNN for each byte that is not.
QByteArray OverviewJson(const StoreOverview &overview);
// The same for people: the store versions, one mailbox a line (its whole
// path, as patterns match it) with counts and size, the accounts and the totals.
QString OverviewText(const StoreOverview &overview);
