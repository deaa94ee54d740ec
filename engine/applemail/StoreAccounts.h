#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHash>
#include <QList>

// The accounts of an Apple Mail store and the names they go by in the mbox
// and Maildir trees. Mail keeps each account in a folder named after the
// account ("IMAP-anna@mail.example.com", older stores) or after an id
// ("8C2F1D3A-…", newer ones), below a store version folder ("V2" … "V10")
// or directly in the mail folder. Only folder listings, the account list
// Mail keeps ("MailData/Accounts.plist"), the system's account list (read
// by AccountList.h) and the first lines of a few inbox messages are read.

// How an account's name was found.
enum class AccountNameSource {
    Kept, // a folder that is no account by its name ("Mailboxes", "RSS"): kept as it is
    FolderName, // "IMAP-", "POP-" or "EWS-" and the address
    AccountList, // the account list of the store
    DeliveredTo, // the address most of its inbox messages were delivered to
    IdKept, // an id nothing names: kept
};

struct StoreAccount
{
    QByteArray folder; // the store folder: ".../Mail/V10/8C2F1D3A-…"
    QByteArray name; // the name it goes by: "anna@example.com"
    AccountNameSource source = AccountNameSource::Kept;
};

struct StoreLayout
{
    QList<QByteArray> versionFolders; // ".../Mail/V2", ".../Mail/V10", in natural order
    // Every folder at the account level: below each version folder, and the
    // other folders of the mail folder, in natural order.
    QList<StoreAccount> accounts;
};

// Reads the layout of the store below mailFolder. Never fails: what cannot
// be read keeps its folder name. systemAccounts (AccountList::addresses():
// an account id in upper case -> its address) names id folders before
// anything else does.
StoreLayout ReadStoreLayout(
    const QByteArray &mailFolder, const QHash<QByteArray, QByteArray> &systemAccounts = {});

// "V" and digits: a store version folder.
bool IsStoreVersionName(QByteArrayView name);
// An id as Mail names account folders: 8-4-4-4-12 hexadecimal digits.
bool IsIdName(QByteArrayView name);
// The address in "IMAP-anna@mail.example.com", "POP-…", "EWS-…"; empty for
// any other name, and for one whose rest holds no "@".
QByteArray AddressInFolderName(QByteArrayView name);
// "kept", "folder name", "account list", "delivered to", "id kept".
const char *AccountNameSourceText(AccountNameSource source);

// Gmail's "All Mail" mailbox ("[Gmail]/All Mail", "[Google Mail]/All Mail"),
// which holds another copy of every message kept under a label.
bool IsGmailAllMail(QByteArrayView folder);
