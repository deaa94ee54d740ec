#pragma once

#include "run/MailboxPattern.h"

#include <QByteArray>
#include <QHash>

#include <functional>
#include <memory>

class MailWriter;

// What a conversion is asked to do besides its paths and format. The
// default converts everything, as the store lays it out.
struct ConversionOptions
{
    // The mailboxes to convert, by the paths the store overview shows for
    // the same format and options.
    MailboxChoice choice;
    // mbox and Maildir: keep the store's folders (V10/<id>/...) instead of
    // naming the accounts.
    bool keepStorePaths = false;
    // Write a message once when copies have the same Message-ID and the same
    // bytes (see DuplicateFilter.h).
    bool skipDuplicates = false;
    // Names the user gave accounts: store folder -> name (mbox and Maildir).
    QHash<QByteArray, QByteArray> accountNames;
    // The system's account list to name accounts by; empty: the one beside
    // the mail folder ("Library/Accounts/Accounts4.sqlite"), if any.
    QByteArray accountsFile;
    // A writer of the caller's own in place of the format's: the upload to a
    // mail account, whose tree is laid out as the format's. No output path is
    // checked, replaced or written then; the archive path only names the
    // destination in the report. Called on the conversion's thread.
    std::function<std::unique_ptr<MailWriter>()> makeWriter;
};
