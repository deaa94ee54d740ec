/*
 * Walks a mail folder through its folder listings and adds up messages, partial messages and bytes
 * per mailbox, per account and in total. ReadStoreOverview settles accounts and naming first,
 * because the walk looks folders up among the accounts and takes mailbox paths from a tree built
 * with that naming. ApplyChoice works on the finished overview and sets each mark anew, so it can
 * be called again with another choice.
 */
#include "run/StoreOverview.h"

#include "FileError.h"
#include "applemail/AccountList.h"
#include "applemail/Discovery.h"
#include "applemail/FolderListing.h"
#include "applemail/PartFileList.h"
#include "run/MailboxTree.h"

namespace {

class OverviewWalk
{
public:
    OverviewWalk(StoreOverview &overview, MailboxTree &tree)
        : m_overview(overview)
        , m_tree(tree)
    {
        // The accounts must be complete by now; one added later would not be recognised by the
        // walk.
        for (qsizetype i = 0; i < overview.accounts.size(); ++i)
            m_accounts.insert(overview.accounts[i].account.folder, int(i));
    }

    // account is the one inherited from the folder above, -1 for none. A folder that is itself an
    // account replaces it for itself and all below.
    void folder(const QByteArray &folder, int account)
    {
        FolderListing entries;
        int reason = 0;
        // A folder that cannot be listed is noted and left out with all below it; the walk goes on
        // beside it.
        if (!entries.read(folder, FolderListing::Sizes::Read, reason)) {
            m_overview.unlistedFolders.append(FileError(folder, reason).text());
            return;
        }
        const auto own = m_accounts.constFind(folder);
        if (own != m_accounts.constEnd())
            account = own.value();
        OverviewCounts here;
        for (const FolderListing::Entry &entry : entries.entries()) {
            const QByteArrayView name = entries.name(entry);
            if (entry.folder || !(name.endsWith(".emlx") || name.endsWith(".emlxpart")))
                continue;
            if (name.endsWith(".emlxpart")) {
                here.bytes += quint64(entry.size);
                continue;
            }
            // Tested before the feed, so a file that is both counts only as passed over. Either
            // way it adds no message and no bytes of its own.
            if (entries.hasWholeCopy(name)) {
                ++m_overview.passedOver;
                continue;
            }
            if (IsSkippedFeedMessage(folder + '/' + name.toByteArray())) {
                ++m_overview.feedMessages;
                continue;
            }
            ++here.messages;
            here.partial += IsPartialMessage(name) ? 1 : 0;
            here.bytes += quint64(entry.size);
        }
        // Folders without a counted message make no mailbox. The added slash gives mailboxOf the
        // form of a message file's path, which it takes elsewhere.
        if (here.messages > 0)
            count(m_tree.mailboxOf(folder + '/'), account, here);
        // Subfolders come after the folder's own files, so a parent's mailbox is listed before
        // those below it. "this->" is needed because the parameter hides the method.
        for (const FolderListing::Entry &entry : entries.entries()) {
            if (entry.folder)
                this->folder(folder + '/' + entries.name(entry).toByteArray(), account);
        }
    }

private:
    void count(const QByteArray &mailbox, int account, const OverviewCounts &counts)
    {
        // Several folders can lead to one mailbox: 3 and 4 messages become one entry with 7. Its
        // account stays that of the first folder.
        auto known = m_mailboxes.constFind(mailbox);
        if (known == m_mailboxes.constEnd()) {
            known = m_mailboxes.insert(mailbox, int(m_overview.mailboxes.size()));
            m_overview.mailboxes.append({ mailbox, account, {} });
        }
        // Taken by index after the append, which may move the list's elements.
        OverviewMailbox &entry = m_overview.mailboxes[known.value()];
        entry.counts.add(counts);
        if (account >= 0)
            m_overview.accounts[account].counts.add(counts);
        m_overview.total.add(counts);
    }

    StoreOverview &m_overview;
    MailboxTree &m_tree;
    QHash<QByteArray, int> m_accounts; // store folder -> index
    QHash<QByteArray, int> m_mailboxes; // path -> index
};

QByteArray lastName(const QByteArray &path)
{
    // Without a slash lastIndexOf gives -1, and the whole path is returned.
    return path.mid(path.lastIndexOf('/') + 1);
}

} // namespace

QList<QByteArray> StoreOverview::mailboxPaths() const
{
    QList<QByteArray> paths;
    for (const OverviewMailbox &mailbox : mailboxes)
        paths.append(mailbox.path);
    return paths;
}

StoreOverview ReadStoreOverview(
    const QByteArray &mailFolder, const OverviewOptions &options, const QByteArray &accountsFile)
{
    StoreOverview overview;
    overview.mailFolder = mailFolder;
    overview.options = options;
    QString listWarning;
    const StoreLayout layout
        = ReadStoreLayout(mailFolder, AccountList::addressesFor(mailFolder, accountsFile, &listWarning));
    if (!listWarning.isEmpty())
        overview.warnings.append(listWarning);
    for (const QByteArray &folder : layout.versionFolders)
        overview.versionFolders.append(lastName(folder));
    const AccountNaming naming
        = AccountNamingFor(options.format, layout, options.keepStorePaths, options.ownNames);
    const bool named = !naming.isEmpty();
    for (const StoreAccount &account : layout.accounts) {
        OverviewAccount entry { account, {}, {} };
        if (named)
            entry.account.name = options.ownNames.value(account.folder, account.name);
        // Cuts the mail folder and one slash: "/s/Mail/V10/A" becomes "V10/A". mailFolder must
        // therefore not end in a slash.
        entry.path = named ? entry.account.name : account.folder.mid(mailFolder.size() + 1);
        overview.accounts.append(entry);
    }
    MailboxTree tree(options.format, mailFolder, naming);
    OverviewWalk(overview, tree).folder(mailFolder, -1);
    return overview;
}

QList<QByteArray> ApplyChoice(StoreOverview &overview, const MailboxChoice &choice)
{
    for (OverviewMailbox &mailbox : overview.mailboxes)
        mailbox.chosen = choice.chooses(mailbox.path);
    return choice.unmatched(overview.mailboxPaths());
}
