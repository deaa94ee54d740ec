#pragma once

#include "output/OutputFormats.h"
#include "run/ConversionOptions.h"
#include "run/StoreOverview.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>

// The mailboxes chosen for one mail folder in "Choose Mailboxes…", kept with
// the window's preferences from one session to the next. What is kept is
// what was left out, so that a mailbox that appears in the store later is
// converted, and one that has gone is simply no longer named.
struct KeptMailboxChoice
{
    // The mailboxes left out, by their paths in the tree the output writes.
    // The archive keeps the store's paths, while mbox, Maildir and the upload
    // name the accounts, so each of the two trees has its own list.
    QList<QByteArray> leftOut;
    // The names given to accounts: their store folder below the mail folder
    // ("V10/8C2F1D3A-…") -> the name. Used where accounts are named.
    QHash<QByteArray, QByteArray> accountNames;
    bool skipDuplicates = false;

    bool operator==(const KeptMailboxChoice &other) const = default;
};

// The choice kept for the mail folder and the tree of the format; nothing
// left out, renamed or skipped when none was kept.
KeptMailboxChoice LoadMailboxChoice(const QString &mailFolder, OutputFormat format);
void SaveMailboxChoice(const QString &mailFolder, OutputFormat format, const KeptMailboxChoice &choice);

// True where the format's tree names accounts, so that they can be renamed.
bool NamesAccounts(OutputFormat format);

// What the overview of the window's tree is read with: the format and the
// names given to accounts.
OverviewOptions OverviewOptionsFor(
    const QByteArray &mailFolder, OutputFormat format, const KeptMailboxChoice &choice);

// What Convert asks of the run. With nothing left out, renamed or skipped,
// the default options: everything is converted as the store lays it out.
ConversionOptions ConversionOptionsFor(
    const QByteArray &mailFolder, OutputFormat format, const KeptMailboxChoice &choice);

// Marks the overview's mailboxes as the choice says. Left-out paths that are
// no longer in the store are dropped from the choice.
void ApplyKeptChoice(StoreOverview &overview, KeptMailboxChoice &choice);

// "12 of 14 mailboxes" for the main window; empty when every mailbox of the
// overview is chosen.
QString ChosenMailboxesText(const StoreOverview &overview);

// The mail folder as the engine's paths begin: its bytes without a trailing "/".
QByteArray MailFolderBytes(const QString &mailFolder);
