#pragma once

#include "output/MailboxPaths.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QSet>

// How the mbox and Maildir trees name the accounts of a store: a store
// version level ("Mail/V10") is left out, and each folder at the account
// level ("Mail/V10/8C2F1D3A-…", "Mail/V2/IMAP-anna@mail.example.com",
// "Mail/V10/Mailboxes") goes by a name of its own, usually its address. The
// folders below an account stand for that name, not for their store folder,
// so that the same mailbox found in two version folders side by side is one
// output mailbox. Empty, it changes nothing: the store's own tree.
class AccountNaming
{
public:
    // A folder whose level the tree leaves out.
    void leaveOut(const QByteArray &folder) { m_leftOut.insert(folder); }
    // A folder at the account level and the name it goes by; an empty name
    // keeps the folder's own (a version folder's "Mailboxes" is one with
    // the other version folder's).
    void name(const QByteArray &folder, const QByteArray &name) { m_names.insert(folder, name); }
    bool isEmpty() const { return m_leftOut.isEmpty() && m_names.isEmpty(); }

    // The names of a mailbox path as MailboxNamesOf gives them, renamed so.
    // A level left out is kept when it is the mailbox itself.
    QList<OutputName> apply(const QList<OutputName> &names) const;

private:
    QSet<QByteArray> m_leftOut;
    QHash<QByteArray, QByteArray> m_names;
};
