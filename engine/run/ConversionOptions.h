#pragma once

#include "run/MailboxPattern.h"

#include <QByteArray>
#include <QHash>

// What a conversion is asked to do besides its mail folder and destination. The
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
};
