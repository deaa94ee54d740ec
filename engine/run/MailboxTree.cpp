/*
 * Works out the mailbox path each source file gets in a given output format. AccountNamingFor
 * settles the account levels first; a MailboxTree built with that naming then answers path by
 * path, keeping its names and its last answer between calls.
 */
#include "run/MailboxTree.h"

#include "output/FolderWriter.h"

AccountNaming AccountNamingFor(OutputFormat format, const StoreLayout &layout, bool keepStorePaths,
    const QHash<QByteArray, QByteArray> &ownNames)
{
    AccountNaming naming;
    if (format == OutputFormat::Rge || keepStorePaths)
        return naming;
    for (const QByteArray &folder : layout.versionFolders)
        naming.leaveOut(folder);
    for (const StoreAccount &account : layout.accounts) {
        const QByteArray parent = account.folder.left(account.folder.lastIndexOf('/'));
        const QByteArray own = ownNames.value(account.folder);
        // The user's own name comes first, then one the layout found. With neither, only an
        // account directly inside a version folder is given an empty name; others get no entry.
        if (!own.isEmpty())
            naming.name(account.folder, own);
        else if (account.source != AccountNameSource::Kept)
            naming.name(account.folder, account.name);
        else if (layout.versionFolders.contains(parent))
            naming.name(account.folder, QByteArray());
    }
    return naming;
}

MailboxTree::MailboxTree(OutputFormat format, const QByteArray &mailFolder, const AccountNaming &accounts)
    : m_format(format)
    , m_mailFolder(mailFolder)
    , m_accounts(accounts)
    , m_names(format == OutputFormat::Rge ? OutputNames() : OutputTreeNames(format))
{ }

QByteArray MailboxTree::mailboxOf(const QByteArray &sourcePath)
{
    // While the folder stays the same, the last answer holds and no name is asked for again.
    if (!m_folderChange.changed(sourcePath))
        return m_last;
    if (m_format == OutputFormat::Rge) {
        m_last = m_names.place(MailboxNamesOf(sourcePath, m_mailFolder), nullptr);
    } else {
        m_last = MailboxPathBelow(m_names, m_format, sourcePath, m_mailFolder, nullptr, &m_accounts);
        // The path ends in the file's name here: "Mailboxes/Work.mbox" loses five characters and
        // becomes "Mailboxes/Work".
        if (m_format == OutputFormat::Mbox)
            m_last.chop(5); // ".mbox"
    }
    return m_last;
}
