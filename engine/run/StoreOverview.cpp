#include "run/StoreOverview.h"

#include "FileError.h"
#include "applemail/Discovery.h"
#include "run/MailboxTree.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace {

// The entries of one folder, their names one after another in one buffer,
// so that a folder of a hundred thousand messages costs little more than its
// names while it is sorted.
struct Entry
{
    quint32 offset;
    quint32 length;
    qint64 size; // of a message or part file
    bool folder;
};

struct Entries
{
    QByteArray names;
    std::vector<Entry> list;

    QByteArrayView name(const Entry &entry) const
    {
        return QByteArrayView(names).sliced(entry.offset, entry.length);
    }
};

class OverviewWalk
{
public:
    OverviewWalk(StoreOverview &overview, MailboxTree &tree)
        : m_overview(overview)
        , m_tree(tree)
    {
        for (qsizetype i = 0; i < overview.accounts.size(); ++i)
            m_accounts.insert(overview.accounts[i].account.folder, int(i));
    }

    void folder(const QByteArray &folder, int account)
    {
        Entries entries;
        if (!list(folder, entries))
            return;
        const auto own = m_accounts.constFind(folder);
        if (own != m_accounts.constEnd())
            account = own.value();
        OverviewCounts here;
        for (const Entry &entry : entries.list) {
            const QByteArrayView name = entries.name(entry);
            if (entry.folder || !(name.endsWith(".emlx") || name.endsWith(".emlxpart")))
                continue;
            if (name.endsWith(".emlxpart")) {
                here.bytes += quint64(entry.size);
                continue;
            }
            if (passedOver(entries, name)) {
                ++m_overview.passedOver;
                continue;
            }
            if (IsSkippedFeedMessage(folder + '/' + name.toByteArray())) {
                ++m_overview.feedMessages;
                continue;
            }
            ++here.messages;
            here.partial += name.endsWith(".partial.emlx") ? 1 : 0;
            here.bytes += quint64(entry.size);
        }
        if (here.messages > 0)
            count(m_tree.mailboxOf(folder + '/'), account, here);
        for (const Entry &entry : entries.list) {
            if (entry.folder)
                this->folder(folder + '/' + entries.name(entry).toByteArray(), account);
        }
    }

private:
    void count(const QByteArray &mailbox, int account, const OverviewCounts &counts)
    {
        auto known = m_mailboxes.constFind(mailbox);
        if (known == m_mailboxes.constEnd()) {
            known = m_mailboxes.insert(mailbox, int(m_overview.mailboxes.size()));
            m_overview.mailboxes.append({ mailbox, account, {} });
        }
        OverviewMailbox &entry = m_overview.mailboxes[known.value()];
        entry.counts.add(counts);
        if (account >= 0)
            m_overview.accounts[account].counts.add(counts);
        m_overview.total.add(counts);
    }

    static bool passedOver(const Entries &entries, QByteArrayView name)
    {
        if (!name.endsWith(".partial.emlx"))
            return false;
        const QByteArray whole = name.chopped(13).toByteArray() + ".emlx";
        const auto at = std::lower_bound(entries.list.begin(), entries.list.end(), whole,
            [&entries](const Entry &entry, const QByteArray &wanted) {
                return NaturalLess(entries.name(entry), wanted);
            });
        return at != entries.list.end() && !at->folder && entries.name(*at) == QByteArrayView(whole);
    }

    bool list(const QByteArray &folder, Entries &entries)
    {
        DIR *dir = ::opendir(folder.isEmpty() ? "/" : folder.constData());
        if (!dir) {
            m_overview.unlistedFolders.append(FileError(folder, errno).text());
            return false;
        }
        while (const dirent *found = ::readdir(dir)) {
            if (std::strcmp(found->d_name, ".") == 0 || std::strcmp(found->d_name, "..") == 0)
                continue;
            const size_t length = std::strlen(found->d_name);
            Entry entry { quint32(entries.names.size()), quint32(length), 0, found->d_type == DT_DIR };
            const bool file = found->d_type != DT_DIR
                && QByteArrayView(found->d_name, qsizetype(length)).contains(".emlx");
            if (found->d_type == DT_UNKNOWN || file) {
                // The size a message is read with: a link's target's.
                struct stat st;
                if (::fstatat(::dirfd(dir), found->d_name, &st, 0) == 0) {
                    entry.size = S_ISREG(st.st_mode) ? st.st_size : 0;
                    if (found->d_type == DT_UNKNOWN)
                        entry.folder = S_ISDIR(st.st_mode)
                            && ::fstatat(::dirfd(dir), found->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                            && S_ISDIR(st.st_mode);
                }
            }
            entries.list.push_back(entry);
            entries.names.append(found->d_name, qsizetype(length));
        }
        ::closedir(dir);
        std::sort(entries.list.begin(), entries.list.end(), [&entries](const Entry &a, const Entry &b) {
            return NaturalLess(entries.name(a), entries.name(b));
        });
        return true;
    }

    StoreOverview &m_overview;
    MailboxTree &m_tree;
    QHash<QByteArray, int> m_accounts; // store folder -> index
    QHash<QByteArray, int> m_mailboxes; // path -> index
};

QByteArray lastName(const QByteArray &path)
{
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

StoreOverview ReadStoreOverview(const QByteArray &mailFolder, const OverviewOptions &options)
{
    StoreOverview overview;
    overview.mailFolder = mailFolder;
    overview.options = options;
    const StoreLayout layout = ReadStoreLayout(mailFolder);
    for (const QByteArray &folder : layout.versionFolders)
        overview.versionFolders.append(lastName(folder));
    const AccountNaming naming
        = AccountNamingFor(options.format, layout, options.keepStorePaths, options.ownNames);
    const bool named = !naming.isEmpty();
    for (const StoreAccount &account : layout.accounts) {
        OverviewAccount entry { account, {}, {} };
        if (named)
            entry.account.name = options.ownNames.value(account.folder, account.name);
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
