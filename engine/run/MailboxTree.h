#pragma once

#include "applemail/StoreAccounts.h"
#include "output/AccountNaming.h"
#include "output/FolderChange.h"
#include "output/MailboxPaths.h"
#include "output/OutputFormats.h"

#include <QByteArray>
#include <QHash>

// How the account levels of a store are named for a format: the RGE archive,
// and any output with keepStorePaths, keep the store's paths; mbox and
// Maildir trees name the accounts as the layout says, with the user's own
// names (store folder -> name) over those.
AccountNaming AccountNamingFor(OutputFormat format, const StoreLayout &layout, bool keepStorePaths,
    const QHash<QByteArray, QByteArray> &ownNames = {});

// The mailbox paths of a store as a conversion into one format writes them,
// without endings: "Mailboxes/Work", "anna@example.com/INBOX". They are what
// the overview shows and what mailbox patterns match. Paths must be asked
// for in walk order, as the writer meets them, so that two store folders
// that want one name get the same names here as in the output.
class MailboxTree
{
public:
    MailboxTree(OutputFormat format, const QByteArray &mailFolder, const AccountNaming &accounts);

    // The mailbox of the message file at sourcePath (or of the folder
    // "folder/", with its trailing slash).
    QByteArray mailboxOf(const QByteArray &sourcePath);

private:
    const OutputFormat m_format;
    const QByteArray m_mailFolder;
    const AccountNaming m_accounts;
    OutputNames m_names;
    FolderChange m_folderChange;
    QByteArray m_last;
};
