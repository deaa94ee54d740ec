/*
 * Finds the account folders of a mail store and picks a readable name for each. ReadStoreLayout()
 * runs a LayoutReader once: it lists the version folders, loads the account lists of all levels
 * into m_listed, and only then names the folders, level by level. named() goes through the sources
 * in a fixed order and samples inbox messages last, for id folders that nothing else names.
 * Folders and files that cannot be read give empty results instead of errors, so the reading goes
 * on without them. The name tests at the end work on the given text alone and touch no disk.
 */
#include "applemail/StoreAccounts.h"

#include "applemail/Discovery.h"

#include <QHash>
#include <QSet>
#include <algorithm>
#include <cctype>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <memory>
#include <plist/plist.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Inbox messages looked at for an account nothing else names, and how much
// of each: the header is at the start.
constexpr int DeliveredToSample = 200;
constexpr qsizetype HeaderBytes = 32 * 1024;
// An account list larger than this is no account list.
constexpr qint64 AccountListBytes = 8 * 1024 * 1024;

// The folders (or files) of one folder, in natural order.
QList<QByteArray> entriesOf(const QByteArray &folder, bool folders)
{
    QList<QByteArray> names;
    DIR *dir = ::opendir(folder.constData());
    if (!dir)
        return names;
    while (const dirent *entry = ::readdir(dir)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0)
            continue;
        bool isFolder = entry->d_type == DT_DIR;
        // Some file systems do not tell the type, so the entry itself is looked at. Not following
        // links matches what d_type says: either way a link to a folder counts as a file, so it is
        // neither entered nor named as an account.
        if (entry->d_type == DT_UNKNOWN) {
            struct stat st;
            isFolder = ::fstatat(::dirfd(dir), entry->d_name, &st, AT_SYMLINK_NOFOLLOW) == 0
                && S_ISDIR(st.st_mode);
        }
        if (isFolder == folders)
            names.append(QByteArray(entry->d_name));
    }
    ::closedir(dir);
    std::sort(names.begin(), names.end(),
        [](const QByteArray &a, const QByteArray &b) { return NaturalLess(a, b); });
    return names;
}

// Up to limit bytes of a regular file (never a FIFO or a device).
QByteArray readStart(const QByteArray &path, qint64 limit)
{
    // O_NONBLOCK lets the open of a FIFO return at once instead of waiting for a writer; fstat()
    // then turns it away before anything is read.
    const int fd = ::open(path.constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        return QByteArray();
    QByteArray bytes;
    struct stat st;
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
        // Sized to the smaller of file and limit, then cut to what arrived: with HeaderBytes a
        // 300-byte message gives 300 bytes, a 5 MB one at most 32768, and a failed read none.
        bytes.resize(qsizetype(std::min<qint64>(st.st_size, limit)));
        const ssize_t got = ::pread(fd, bytes.data(), size_t(bytes.size()), 0);
        bytes.resize(got > 0 ? qsizetype(got) : 0);
    }
    ::close(fd);
    return bytes;
}

// Either key may be empty; LayoutReader then files the address under the other one alone.
struct ListedAccount
{
    QByteArray id;
    QByteArray folderName; // the last name of its AccountPath
    QByteArray address;
};

// Accepts a null node, as a missing key gives, and returns empty for anything that is no string.
// The library hands out an allocated copy, which is freed once value has its own.
QByteArray stringOf(plist_t node)
{
    if (!node || plist_get_node_type(node) != PLIST_STRING)
        return QByteArray();
    char *text = nullptr;
    plist_get_string_val(node, &text);
    QByteArray value(text ? text : "");
    std::free(text);
    return value.trimmed();
}

// The accounts of "MailData/Accounts.plist" (XML or binary): each one's id,
// folder name and first address (else user name at host).
QList<ListedAccount> readAccountList(const QByteArray &path)
{
    QList<ListedAccount> accounts;
    const QByteArray bytes = readStart(path, AccountListBytes);
    if (bytes.isEmpty())
        return accounts;
    plist_t root = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &root);
    // Frees the whole tree on each return from here on. The nodes fetched below belong to root and
    // must not be freed or kept past it.
    const std::unique_ptr<void, void (*)(plist_t)> owner(root, plist_free);
    if (!root || plist_get_node_type(root) != PLIST_DICT)
        return accounts;
    const plist_t list = plist_dict_get_item(root, "MailAccounts");
    if (!list || plist_get_node_type(list) != PLIST_ARRAY)
        return accounts;
    for (uint32_t i = 0; i < plist_array_get_size(list); ++i) {
        const plist_t account = plist_array_get_item(list, i);
        if (!account || plist_get_node_type(account) != PLIST_DICT)
            continue;
        ListedAccount listed;
        listed.id = stringOf(plist_dict_get_item(account, "uniqueId"));
        const QByteArray accountPath = stringOf(plist_dict_get_item(account, "AccountPath"));
        listed.folderName = accountPath.mid(accountPath.lastIndexOf('/') + 1);
        const plist_t addresses = plist_dict_get_item(account, "EmailAddresses");
        if (addresses && plist_get_node_type(addresses) == PLIST_ARRAY && plist_array_get_size(addresses) > 0)
            listed.address = stringOf(plist_array_get_item(addresses, 0));
        if (listed.address.isEmpty()) {
            const QByteArray user = stringOf(plist_dict_get_item(account, "Username"));
            const QByteArray host = stringOf(plist_dict_get_item(account, "Hostname"));
            listed.address
                = user.contains('@') || host.isEmpty() || user.isEmpty() ? user : user + '@' + host;
        }
        // Entries without an address are dropped, so an empty result from m_listed can only mean
        // that the name is not listed.
        if (!listed.address.isEmpty())
            accounts.append(listed);
    }
    return accounts;
}

// The address in a "Delivered-To:" (or "X-Original-To:", "Envelope-To:")
// field of a message's header; empty when it has none.
QByteArray deliveredTo(const QByteArray &start)
{
    // The first line of a stored message is its byte count.
    qsizetype at = start.indexOf('\n') + 1;
    // Without any line break indexOf() gives -1 and at is 0, so nothing is searched. Otherwise at
    // starts on the second line, past the byte count.
    while (at > 0 && at < start.size()) {
        qsizetype end = start.indexOf('\n', at);
        if (end < 0)
            end = start.size();
        const QByteArray line = start.mid(at, end - at).trimmed();
        if (line.isEmpty())
            break; // the end of the header
        const qsizetype colon = line.indexOf(':');
        const QByteArray name = line.left(colon).toLower();
        if (colon > 0 && (name == "delivered-to" || name == "x-original-to" || name == "envelope-to")) {
            QByteArray address = line.mid(colon + 1).trimmed();
            if (address.startsWith('<') && address.endsWith('>'))
                address = address.mid(1, address.size() - 2).trimmed();
            if (address.contains('@') && !address.contains(' ') && !address.contains(','))
                return address.toLower();
        }
        at = end + 1;
    }
    return QByteArray();
}

// Counts the delivered-to addresses of the messages below folder, up to the sample.
void countDelivered(
    const QByteArray &folder, QHash<QByteArray, int> &counts, QList<QByteArray> &order, int &seen)
{
    for (const QByteArray &name : entriesOf(folder, false)) {
        if (seen >= DeliveredToSample)
            return;
        if (!name.endsWith(".emlx"))
            continue;
        // Counts the messages looked at, not the addresses found, so an inbox without such fields
        // also ends after 200 reads. The count is shared by the whole recursion.
        ++seen;
        const QByteArray address = deliveredTo(readStart(folder + '/' + name, HeaderBytes));
        if (address.isEmpty())
            continue;
        // The hash keeps no order, so the first appearance of each address is noted here;
        // mostDeliveredTo() needs it to settle ties.
        if (!counts.contains(address))
            order.append(address);
        ++counts[address];
    }
    for (const QByteArray &name : entriesOf(folder, true)) {
        if (seen >= DeliveredToSample)
            return;
        // Messages lying below "Attachments" came attached to others, so their headers say nothing
        // about this account.
        if (name != "Attachments")
            countDelivered(folder + '/' + name, counts, order, seen);
    }
}

// The address most of the account's inbox messages were delivered to (the
// first one found among equals); empty when none says.
QByteArray mostDeliveredTo(const QByteArray &accountFolder)
{
    for (const QByteArray &name : entriesOf(accountFolder, true)) {
        const QByteArray lower = name.toLower();
        if (lower != "inbox.mbox" && lower != "inbox.imapmbox")
            continue;
        QHash<QByteArray, int> counts;
        QList<QByteArray> order;
        int seen = 0;
        countDelivered(accountFolder + '/' + name, counts, order, seen);
        QByteArray best;
        for (const QByteArray &address : std::as_const(order)) {
            // The comparison is strict, so an equal count does not replace an earlier address:
            // anna 3 and ben 3, found in that order, give anna, while ben 4 would win.
            if (best.isEmpty() || counts.value(address) > counts.value(best))
                best = address;
        }
        // The first inbox folder decides, even when it yields no address; a second one is not
        // tried.
        return best;
    }
    return QByteArray();
}

// Made for a single read(), as m_layout is only ever appended to. The system accounts are held by
// reference, so the map has to outlive the reader.
class LayoutReader
{
public:
    LayoutReader(const QByteArray &mailFolder, const QHash<QByteArray, QByteArray> &systemAccounts)
        : m_mailFolder(mailFolder)
        , m_system(systemAccounts)
    { }

    StoreLayout read()
    {
        const QByteArray own = m_mailFolder.mid(m_mailFolder.lastIndexOf('/') + 1);
        QList<QByteArray> levels; // folders whose folders are at the account level
        // The given folder may itself be a version folder, and is then the only level. A
        // ".../Mail" that holds V2 and V10 gives three levels: itself, V2 and V10.
        if (IsStoreVersionName(own)) {
            m_layout.versionFolders.append(m_mailFolder);
        } else {
            for (const QByteArray &name : entriesOf(m_mailFolder, true)) {
                if (IsStoreVersionName(name))
                    m_layout.versionFolders.append(m_mailFolder + '/' + name);
            }
        }
        levels = m_layout.versionFolders;
        if (!IsStoreVersionName(own))
            levels.prepend(m_mailFolder);
        // All lists are loaded before any folder is named, so a list in one level can name folders
        // in another. A later entry replaces an earlier one under the same key: what V10 lists
        // wins over V2.
        for (const QByteArray &level : std::as_const(levels))
            readAccountList(level + "/MailData/Accounts.plist");
        for (const QByteArray &level : std::as_const(levels))
            nameLevel(level);
        return m_layout;
    }

private:
    void readAccountList(const QByteArray &path)
    {
        // The leading "::" is needed, because the member of the same name hides the free function.
        for (const ListedAccount &account : ::readAccountList(path)) {
            if (!account.id.isEmpty())
                m_listed.insert(account.id, account.address);
            if (!account.folderName.isEmpty())
                m_listed.insert(account.folderName, account.address);
        }
    }

    // Names the folders of one level; two folders of one level never share a name.
    void nameLevel(const QByteArray &level)
    {
        QSet<QByteArray> taken;
        const QList<QByteArray> names = entriesOf(level, true);
        for (const QByteArray &name : names) {
            // Version folders are levels of their own here, not accounts.
            if (level == m_mailFolder && IsStoreVersionName(name))
                continue;
            StoreAccount account = named(level + '/' + name, name);
            if (taken.contains(account.name) || (account.name != name && names.contains(account.name)))
                account = { account.folder, name, AccountNameSource::Kept };
            taken.insert(account.name);
            m_layout.accounts.append(account);
        }
    }

    StoreAccount named(const QByteArray &folder, const QByteArray &name) const
    {
        // The keys of the system's list are in upper case, so the id is raised before the lookup.
        const QByteArray system = IsIdName(name) ? m_system.value(name.toUpper()) : QByteArray();
        if (!system.isEmpty())
            return { folder, system, AccountNameSource::AccountList };
        const QByteArray listed = m_listed.value(name);
        // A listed address replaces only an id or a name that carries an address itself.
        // "Mailboxes" stays as it is even if the list has an entry for it.
        if (!listed.isEmpty() && (IsIdName(name) || !AddressInFolderName(name).isEmpty()))
            return { folder, listed, AccountNameSource::AccountList };
        const QByteArray inName = AddressInFolderName(name);
        if (!inName.isEmpty())
            return { folder, inName, AccountNameSource::FolderName };
        if (!IsIdName(name))
            return { folder, name, AccountNameSource::Kept };
        // The costliest source, as it opens up to DeliveredToSample messages, so it comes after
        // all the others and only for ids.
        const QByteArray delivered = mostDeliveredTo(folder);
        if (!delivered.isEmpty())
            return { folder, delivered, AccountNameSource::DeliveredTo };
        return { folder, name, AccountNameSource::IdKept };
    }

    const QByteArray m_mailFolder;
    const QHash<QByteArray, QByteArray> &m_system; // account id -> address
    StoreLayout m_layout;
    QHash<QByteArray, QByteArray> m_listed; // account id or folder name -> address
};

} // namespace

StoreLayout ReadStoreLayout(const QByteArray &mailFolder, const QHash<QByteArray, QByteArray> &systemAccounts)
{
    return LayoutReader(mailFolder, systemAccounts).read();
}

bool IsStoreVersionName(QByteArrayView name)
{
    if (name.size() < 2 || name[0] != 'V')
        return false;
    // The size test above matters here: for "V" alone the range would be empty and all_of() true.
    // "V10" passes, "V10a" does not.
    return std::all_of(name.begin() + 1, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool IsIdName(QByteArrayView name)
{
    static const int groups[] = { 8, 4, 4, 4, 12 };
    qsizetype at = 0;
    for (int i = 0; i < 5; ++i) {
        // The length is tested before each read, so a short name ends in false and not past its
        // end; at++ steps over the hyphen.
        if (i > 0 && (at >= name.size() || name[at++] != '-'))
            return false;
        for (int k = 0; k < groups[i]; ++k, ++at) {
            // isxdigit() is undefined for negative values, which a plain char above 127 can be,
            // hence the cast.
            if (at >= name.size() || !std::isxdigit(static_cast<unsigned char>(name[at])))
                return false;
        }
    }
    // Rejects names that go on after the 36 characters of an id.
    return at == name.size();
}

QByteArray AddressInFolderName(QByteArrayView name)
{
    for (const QByteArrayView prefix :
        { QByteArrayView("IMAP-"), QByteArrayView("POP-"), QByteArrayView("EWS-") }) {
        // Only an address names the account: "IMAP-x" is a folder like any other.
        if (name.startsWith(prefix) && name.sliced(prefix.size()).indexOf('@') > 0)
            return name.sliced(prefix.size()).toByteArray();
    }
    return QByteArray();
}

const char *AccountNameSourceText(AccountNameSource source)
{
    switch (source) {
    case AccountNameSource::FolderName:
        return "folder name";
    case AccountNameSource::AccountList:
        return "account list";
    case AccountNameSource::DeliveredTo:
        return "delivered to";
    case AccountNameSource::IdKept:
        return "id kept";
    case AccountNameSource::Kept:
        // Shares the return after the switch, which also covers a value outside the enumerators.
        break;
    }
    return "kept";
}

bool IsGmailAllMail(QByteArrayView folder)
{
    const qsizetype slash = folder.lastIndexOf('/');
    const QByteArrayView name = folder.sliced(slash + 1);
    // Has to come before first(slash) below, which needs a slash that was found.
    if (slash < 0 || (name != "All Mail.mbox" && name != "All Mail.imapmbox"))
        return false;
    const QByteArrayView parent = folder.first(slash);
    const QByteArrayView parentName = parent.sliced(parent.lastIndexOf('/') + 1);
    // Only the start is compared, so the parent may carry an ending: "[Gmail].mbox/All Mail.mbox"
    // matches.
    return parentName.startsWith("[Gmail]") || parentName.startsWith("[Google Mail]");
}
