/*
 * Finds the index database, loads its mailboxes and messages into memory, and answers flag lookups
 * from there by file path. read() goes through locate() to readFile(), which fills a hash from
 * mailbox key to row and a vector of messages ordered by row. flagsOf() takes a row number from
 * the file name and a mailbox key from its folder, and gives flags only where both lead to the
 * same mailbox. MailboxKeyOfUrl() and MailboxKeyOfFolder() have to spell a mailbox alike, so a
 * change to one needs its match in the other.
 */
#include "applemail/MailIndex.h"

#include "FileIO.h"
#include "applemail/FolderListing.h"
#include "applemail/SqliteSnapshot.h"
#include "applemail/StoreAccounts.h"

#include <algorithm>
#include <memory>
#include <plist/plist.h>
#include <sqlite3.h>
#include <sys/stat.h>

namespace {

constexpr char IndexPath[] = "/MailData/Envelope Index";
// A "PersistenceInfo.plist" larger than this is none.
constexpr qint64 PersistenceInfoBytes = 1024 * 1024;

// Follows links, so a link to a regular file counts.
bool isRegularFile(const QByteArray &path)
{
    struct stat st;
    return ::stat(path.constData(), &st) == 0 && S_ISREG(st.st_mode);
}

// "V10" from the mail folder's "PersistenceInfo.plist"; empty when it names none.
QByteArray lastUsedVersion(const QByteArray &mailFolder)
{
    QByteArray bytes;
    FileError error;
    const FileIO::StoreRoot root(mailFolder);
    if (!FileIO::readWholeFile(mailFolder + "/PersistenceInfo.plist", bytes, &error, &root)
        || bytes.size() > PersistenceInfoBytes)
        return QByteArray();
    plist_t top = nullptr;
    plist_from_memory(bytes.constData(), uint32_t(bytes.size()), &top);
    // Frees the tree on each return below. The dictionary item belongs to the tree and is not
    // freed by itself, while the string got from it is a copy that is.
    const std::unique_ptr<void, void (*)(plist_t)> owner(top, plist_free);
    if (!top || plist_get_node_type(top) != PLIST_DICT)
        return QByteArray();
    const plist_t name = plist_dict_get_item(top, "LastUsedVersionDirectoryName");
    if (!name || plist_get_node_type(name) != PLIST_STRING)
        return QByteArray();
    char *text = nullptr;
    plist_get_string_val(name, &text);
    QByteArray version(text ? text : "");
    std::free(text);
    // The name becomes part of a path in locate(), so only one that passes as a version folder's
    // name is handed on.
    return IsStoreVersionName(version) ? version : QByteArray();
}

QString warningFor(const FileError &error)
{
    return QStringLiteral("Mail's index could not be read, so the state and mailboxes come from the "
                          "message files alone: %1")
        .arg(error.text());
}

// The account as a key: an "IMAP-", "POP-" or "EWS-" folder by its address.
QByteArray accountKey(QByteArrayView name)
{
    const QByteArray address = AddressInFolderName(name);
    return (address.isEmpty() ? name.toByteArray() : address).toLower();
}

} // namespace

QByteArray MailIndex::locate(const QByteArray &mailFolder)
{
    const QByteArray own = mailFolder.mid(mailFolder.lastIndexOf('/') + 1);
    if (IsStoreVersionName(own))
        return isRegularFile(mailFolder + IndexPath) ? mailFolder + IndexPath : QByteArray();
    const QByteArray last = lastUsedVersion(mailFolder);
    // A named version without an index does not end the search: the other version folders are
    // still looked at below.
    if (!last.isEmpty() && isRegularFile(mailFolder + '/' + last + IndexPath))
        return mailFolder + '/' + last + IndexPath;
    FolderListing entries;
    int reason = 0;
    if (!entries.read(mailFolder, FolderListing::Sizes::Leave, reason))
        return QByteArray();
    QByteArray best;
    qint64 bestNumber = -1;
    for (const FolderListing::Entry &entry : entries.entries()) {
        const QByteArray name = entries.name(entry).toByteArray();
        if (!entry.folder || !IsStoreVersionName(name) || !isRegularFile(mailFolder + '/' + name + IndexPath))
            continue;
        bool ok = false;
        const qint64 number = name.mid(1).toLongLong(&ok);
        // Compared as numbers, so V10 beats V9; ok is false when what follows the first letter is
        // no number or too large for one.
        if (ok && number > bestNumber) {
            bestNumber = number;
            best = mailFolder + '/' + name + IndexPath;
        }
    }
    return best;
}

bool MailIndex::read(const QByteArray &mailFolder)
{
    const QByteArray path = locate(mailFolder);
    if (path.isEmpty())
        return true;
    // sizeof counts the closing zero byte, hence the 1 taken off: "/m/V10/MailData/Envelope Index"
    // loses 24 characters and leaves "/m/V10".
    return readFile(path, path.left(path.size() - qsizetype(sizeof IndexPath - 1)), mailFolder);
}

bool MailIndex::readFile(const QByteArray &path, const QByteArray &versionFolder, const QByteArray &within)
{
    m_versionFolder = versionFolder;
    m_mailboxes.clear();
    m_messages.clear();
    m_warning.clear();
    SqliteSnapshot index;
    FileError error;
    if (index.open(path, within, &error) && readMailboxes(index, &error) && readMessages(index, &error))
        return true;
    // The mailboxes may have been read before the messages failed; clearing both leaves no
    // half-read index to answer from.
    m_mailboxes.clear();
    m_messages.clear();
    m_warning = warningFor(error);
    return false;
}

bool MailIndex::readMailboxes(const SqliteSnapshot &index, FileError *error)
{
    const QSet<QByteArray> columns = index.columnsOf("mailboxes");
    if (!columns.contains("url"))
        return true; // an index without mailboxes knows no message by its file
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(index.database(), "SELECT ROWID, url FROM mailboxes", -1, &statement, nullptr)
        != SQLITE_OK)
        return FileError::fail(error, index.lastError());
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        const auto *url = reinterpret_cast<const char *>(sqlite3_column_text(statement, 1));
        const QByteArray key = MailboxKeyOfUrl(QByteArray(url ? url : ""));
        // When two URLs give the same key, the row read last stays.
        if (!key.isEmpty())
            m_mailboxes.insert(key, sqlite3_column_int64(statement, 0));
    }
    sqlite3_finalize(statement);
    // The loop ends on any code but a row, so only SQLITE_DONE tells a full read from one broken
    // off.
    return step == SQLITE_DONE || FileError::fail(error, index.lastError());
}

bool MailIndex::readMessages(const SqliteSnapshot &index, FileError *error)
{
    const QSet<QByteArray> columns = index.columnsOf("messages");
    if (!columns.contains("mailbox") || !columns.contains("flags"))
        return true;
    // Only names of our own go into the query: the columns that are there.
    QByteArray query = "SELECT ROWID, mailbox, flags";
    // A missing column is selected as NULL, which keeps the others at their places among columns 3
    // to 5 and leaves its bit as flags had it.
    for (const char *column : { "read", "deleted", "flagged" })
        query += columns.contains(column) ? QByteArray(", ") + column : QByteArrayLiteral(", NULL");
    // find() searches by halves and needs this order.
    query += " FROM messages ORDER BY ROWID";
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(index.database(), query.constData(), -1, &statement, nullptr) != SQLITE_OK)
        return FileError::fail(error, index.lastError());
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW) {
        Message message;
        message.row = sqlite3_column_int64(statement, 0);
        message.mailbox = sqlite3_column_int64(statement, 1);
        message.flags = quint64(sqlite3_column_int64(statement, 2));
        // The columns hold what Mail shows now; the bits may lag behind.
        static const int bits[] = { 0, 1, 4 }; // read, deleted, flagged
        for (int i = 0; i < 3; ++i) {
            if (sqlite3_column_type(statement, 3 + i) == SQLITE_NULL)
                continue;
            const quint64 bit = quint64(1) << bits[i];
            // With flags 2, read 1, deleted 0 and flagged NULL, bit 0 is set, bit 1 cleared and
            // bit 4 left alone, which gives 1.
            message.flags
                = sqlite3_column_int64(statement, 3 + i) ? message.flags | bit : message.flags & ~bit;
        }
        m_messages.push_back(message);
    }
    sqlite3_finalize(statement);
    return step == SQLITE_DONE || FileError::fail(error, index.lastError());
}

// The pointer leads into m_messages, so it holds only until the next readFile().
const MailIndex::Message *MailIndex::find(qint64 row) const
{
    const auto at = std::lower_bound(m_messages.begin(), m_messages.end(), row,
        [](const Message &message, qint64 wanted) { return message.row < wanted; });
    return at != m_messages.end() && at->row == row ? &*at : nullptr;
}

std::optional<quint64> MailIndex::flagsOf(const QByteArray &path) const
{
    // The added slash keeps a version folder "V1" from matching a path in "V10".
    if (m_messages.empty() || !path.startsWith(m_versionFolder + '/'))
        return std::nullopt;
    const qsizetype slash = path.lastIndexOf('/');
    const QByteArray name = path.mid(slash + 1);
    // The first dot splits the name, so "7.partial.emlx" gives row 7 and the ending
    // ".partial.emlx".
    const qsizetype dot = name.indexOf('.');
    bool ok = false;
    const qint64 row = name.left(dot).toLongLong(&ok);
    if (!ok || (name.mid(dot) != ".emlx" && name.mid(dot) != ".partial.emlx"))
        return std::nullopt;
    const Message *message = find(row);
    if (!message)
        return std::nullopt;
    // For "/m/V10/A/INBOX.mbox/Messages/7.emlx" and version folder "/m/V10" this passes
    // "A/INBOX.mbox/Messages". A file directly in the version folder gives a single component and
    // so an empty key.
    const QByteArray key
        = MailboxKeyOfFolder(path.mid(m_versionFolder.size() + 1, slash - m_versionFolder.size() - 1));
    const auto mailbox = m_mailboxes.constFind(key);
    if (key.isEmpty() || mailbox == m_mailboxes.constEnd() || mailbox.value() != message->mailbox)
        return std::nullopt;
    return message->flags;
}

QByteArray MailboxKeyOfUrl(const QByteArray &url)
{
    const qsizetype schemeEnd = url.indexOf("://");
    // Zero is refused as well as -1, since a URL that starts with "://" has no scheme.
    if (schemeEnd <= 0)
        return QByteArray();
    const QByteArray scheme = url.left(schemeEnd).toLower();
    const qsizetype pathStart = url.indexOf('/', schemeEnd + 3);
    if (pathStart < 0)
        return QByteArray();
    const QByteArray host
        = QByteArray::fromPercentEncoding(url.mid(schemeEnd + 3, pathStart - schemeEnd - 3));
    // On My Mac: the version folder's "Mailboxes".
    QByteArray key = scheme == "local" ? QByteArrayLiteral("mailboxes") : host.toLower();
    if (key.isEmpty())
        return QByteArray();
    for (const QByteArray &part : url.mid(pathStart + 1).split('/')) {
        if (!part.isEmpty())
            key += '/' + QByteArray::fromPercentEncoding(part);
    }
    return key;
}

QByteArray MailboxKeyOfFolder(const QByteArray &folderBelowVersion)
{
    const QList<QByteArray> parts = folderBelowVersion.split('/');
    if (parts.size() < 2)
        return QByteArray();
    QByteArray key = accountKey(parts.first());
    bool named = false;
    // Components without a mailbox ending add nothing, so "[Gmail].mbox/All Mail.mbox/X/Messages"
    // adds "/[Gmail]/All Mail" to the account.
    for (qsizetype i = 1; i < parts.size(); ++i) {
        const QByteArray &part = parts[i];
        for (const QByteArrayView ending : { QByteArrayView(".mbox"), QByteArrayView(".imapmbox") }) {
            // A folder called just ".mbox" would give an empty name, so it is passed over.
            if (part.endsWith(ending) && part.size() > ending.size()) {
                key += '/' + part.left(part.size() - ending.size());
                named = true;
                break;
            }
        }
    }
    // The account alone names no mailbox.
    return named ? key : QByteArray();
}

int FlagColour(quint64 flags)
{
    if (!DecodeFlags(flags).flagged)
        return -1;
    // Bits 39 and 41 together give 5; all three give 7, which is no colour and becomes -1.
    const int colour = int(flags >> 39 & 7);
    return colour <= 6 ? colour : -1;
}
