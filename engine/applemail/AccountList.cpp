/*
 * Reads the account table of an SQLite database and maps each account id to a mail address. The
 * file is the one the user named or the one found beside the mail folder, and it is read through a
 * snapshot. All rows are loaded before any address is looked up, because a row without an address
 * borrows one from the rows above it. A failed read leaves the map empty and a warning set.
 */
#include "applemail/AccountList.h"

#include "FileError.h"
#include "applemail/SqliteSnapshot.h"
#include "applemail/StoreAccounts.h"

#include <sqlite3.h>
#include <sys/stat.h>

namespace {

struct Row
{
    QByteArray id;
    QByteArray user;
    qint64 parent = 0;
};

// SQLite gives a null pointer for an SQL NULL, which becomes empty text here. The bytes are copied
// because SQLite's buffer lasts only until the next step.
QByteArray textOf(sqlite3_stmt *statement, int column)
{
    const auto *text = reinterpret_cast<const char *>(sqlite3_column_text(statement, column));
    return QByteArray(text ? text : "").trimmed();
}

} // namespace

// Library/Mail/V10 is cut twice and Library/Mail once, both giving Library. The path must come
// without a trailing slash, or a cut would remove only that slash.
QByteArray AccountList::besideMailFolder(const QByteArray &mailFolder)
{
    QByteArray library = mailFolder.left(mailFolder.lastIndexOf('/'));
    if (IsStoreVersionName(mailFolder.mid(mailFolder.lastIndexOf('/') + 1)))
        library = library.left(library.lastIndexOf('/'));
    const QByteArray path = library + "/Accounts/Accounts4.sqlite";
    struct stat st;
    return ::lstat(path.constData(), &st) == 0 ? path : QByteArray();
}

QHash<QByteArray, QByteArray> AccountList::addressesFor(
    const QByteArray &mailFolder, const QByteArray &accountsFile, QString *warning)
{
    const QByteArray path = accountsFile.isEmpty() ? besideMailFolder(mailFolder) : accountsFile;
    if (path.isEmpty())
        return {};
    // Beside the mail folder, the list is part of the copied Library: a link
    // out of it is not followed.
    const QByteArray library = path.left(path.lastIndexOf('/', path.lastIndexOf('/') - 1));
    AccountList list;
    if (!list.read(path, accountsFile.isEmpty() ? library : QByteArray()) && warning)
        *warning = list.warning();
    return list.addresses();
}

bool AccountList::read(const QByteArray &path, const QByteArray &within)
{
    m_addresses.clear();
    m_warning.clear();
    SqliteSnapshot list;
    FileError error;
    const auto fail = [this, &error] {
        m_addresses.clear();
        m_warning = QStringLiteral("The account list could not be read, so accounts are named from "
                                   "the store alone: %1")
                        .arg(error.text());
        return false;
    };
    if (!list.open(path, within, &error))
        return fail();
    const QSet<QByteArray> columns = list.columnsOf("ZACCOUNT");
    if (!columns.contains("ZIDENTIFIER") || !columns.contains("ZUSERNAME"))
        return true; // names nothing
    QByteArray query = "SELECT ";
    query += columns.contains("Z_PK") ? "Z_PK" : "ROWID";
    query += ", ZIDENTIFIER, ZUSERNAME, ";
    query += columns.contains("ZPARENTACCOUNT") ? "ZPARENTACCOUNT" : "NULL";
    query += " FROM ZACCOUNT";
    sqlite3_stmt *statement = nullptr;
    if (sqlite3_prepare_v2(list.database(), query.constData(), -1, &statement, nullptr) != SQLITE_OK) {
        FileError::fail(&error, FileIO::displayPath(path) + QStringLiteral(": ") + list.lastError());
        return fail();
    }
    QHash<qint64, Row> rows;
    int step = SQLITE_ROW;
    while ((step = sqlite3_step(statement)) == SQLITE_ROW)
        rows.insert(sqlite3_column_int64(statement, 0),
            { textOf(statement, 1).toUpper(), textOf(statement, 2), sqlite3_column_int64(statement, 3) });
    sqlite3_finalize(statement);
    // Any code but SQLITE_DONE means the table was not read to its end, so the partial rows are
    // dropped.
    if (step != SQLITE_DONE) {
        FileError::fail(&error, FileIO::displayPath(path) + QStringLiteral(": ") + list.lastError());
        return fail();
    }
    for (const Row &row : std::as_const(rows)) {
        if (row.id.isEmpty())
            continue;
        // A child row (the mail part of an account) takes the address of
        // its parent; a few steps at most, so a loop in the list ends.
        Row at = row;
        // If row 7 has no "@" in its user name and parent 3, row 3 is looked at next, and its
        // address is stored under row 7's id. When no address turns up within 8 steps, the id gets
        // no entry.
        for (int up = 0; !at.user.contains('@') && at.parent && rows.contains(at.parent) && up < 8; ++up)
            at = rows.value(at.parent);
        if (at.user.contains('@'))
            m_addresses.insert(row.id, at.user);
    }
    return true;
}
