/*
 * Makes SQLite databases for tests and ends the program on a failed step. The tables must be made
 * before rows are added: makeIndexTables() before mailboxes and messages, makeAccountTable()
 * before accounts. One connection stays open for the object's life, which keeps changes in the
 * write-ahead log for copyWhileOpen() to pick up.
 */
#include "MailDatabase.h"

#include <QFile>
#include <sqlite3.h>

MailDatabase::MailDatabase(const QString &path)
    : m_path(path)
{
    if (sqlite3_open(QFile::encodeName(path).constData(), &m_database) != SQLITE_OK)
        qFatal("cannot make %s", qPrintable(path));
    // Every change stays in the log until the database is closed.
    exec("PRAGMA journal_mode=WAL; PRAGMA wal_autocheckpoint=0;");
}

MailDatabase::~MailDatabase()
{
    // Closing the last connection writes the log back into the database and removes it, so a copy
    // with a log has to be made before this.
    sqlite3_close(m_database);
}

void MailDatabase::exec(const QByteArray &sql)
{
    char *message = nullptr;
    if (sqlite3_exec(m_database, sql.constData(), nullptr, nullptr, &message) != SQLITE_OK)
        qFatal("%s: %s", sql.constData(), message);
}

void MailDatabase::makeIndexTables()
{
    exec("CREATE TABLE mailboxes (ROWID INTEGER PRIMARY KEY, url TEXT UNIQUE, total_count INTEGER "
         "NOT NULL DEFAULT 0, unread_count INTEGER NOT NULL DEFAULT 0, source INTEGER);"
         "CREATE TABLE subjects (ROWID INTEGER PRIMARY KEY, subject TEXT);"
         "CREATE TABLE messages (ROWID INTEGER PRIMARY KEY AUTOINCREMENT, message_id INTEGER NOT NULL "
         "DEFAULT 0, global_message_id INTEGER NOT NULL DEFAULT 0, remote_id INTEGER, sender INTEGER, "
         "subject INTEGER NOT NULL DEFAULT 0, date_sent INTEGER, date_received INTEGER, mailbox INTEGER "
         "NOT NULL, remote_mailbox INTEGER, flags INTEGER NOT NULL DEFAULT 0, read INTEGER NOT NULL "
         "DEFAULT 0, flagged INTEGER NOT NULL DEFAULT 0, deleted INTEGER NOT NULL DEFAULT 0, size "
         "INTEGER NOT NULL DEFAULT 0, flag_color INTEGER);"
         "CREATE TABLE labels (message_id INTEGER NOT NULL, mailbox_id INTEGER NOT NULL, PRIMARY KEY "
         "(message_id, mailbox_id));"
         "CREATE TABLE server_messages (ROWID INTEGER PRIMARY KEY, message_id INTEGER, mailbox INTEGER, "
         "remote_id INTEGER, flags INTEGER);");
}

qint64 MailDatabase::addMailbox(const QByteArray &url)
{
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(m_database, "INSERT INTO mailboxes (url) VALUES (?1)", -1, &statement, nullptr);
    // The length is passed in bytes, and SQLITE_TRANSIENT has SQLite take its own copy of the
    // text.
    sqlite3_bind_text(statement, 1, url.constData(), int(url.size()), SQLITE_TRANSIENT);
    // An INSERT yields no rows, so success is SQLITE_DONE. Adding the same URL twice fails here,
    // because url is UNIQUE.
    if (sqlite3_step(statement) != SQLITE_DONE)
        qFatal("cannot add mailbox %s", url.constData());
    sqlite3_finalize(statement);
    return sqlite3_last_insert_rowid(m_database);
}

void MailDatabase::addMessage(
    qint64 row, qint64 mailbox, quint64 flags, bool read, bool flagged, bool deleted)
{
    // Only numbers are joined in, so nothing needs quoting. SQLite integers are signed, hence the
    // cast: flags with all 64 bits set are written as -1.
    exec("INSERT INTO messages (ROWID, mailbox, flags, read, flagged, deleted) VALUES ("
        + QByteArray::number(row) + ',' + QByteArray::number(mailbox) + ','
        + QByteArray::number(qint64(flags)) + ',' + QByteArray::number(int(read)) + ','
        + QByteArray::number(int(flagged)) + ',' + QByteArray::number(int(deleted)) + ')');
}

void MailDatabase::makeAccountTable()
{
    exec("CREATE TABLE ZACCOUNT (Z_PK INTEGER PRIMARY KEY, Z_ENT INTEGER, Z_OPT INTEGER, ZACTIVE "
         "INTEGER, ZPARENTACCOUNT INTEGER, ZACCOUNTDESCRIPTION VARCHAR, ZIDENTIFIER VARCHAR, ZUSERNAME "
         "VARCHAR)");
}

void MailDatabase::addAccount(qint64 key, const QByteArray &id, const QByteArray &user, qint64 parent)
{
    sqlite3_stmt *statement = nullptr;
    sqlite3_prepare_v2(m_database,
        "INSERT INTO ZACCOUNT (Z_PK, ZIDENTIFIER, ZUSERNAME, ZPARENTACCOUNT) VALUES (?1, ?2, ?3, ?4)", -1,
        &statement, nullptr);
    sqlite3_bind_int64(statement, 1, key);
    sqlite3_bind_text(statement, 2, id.constData(), int(id.size()), SQLITE_TRANSIENT);
    // A null user becomes NULL, while an empty one that is not null becomes an empty string.
    if (user.isNull())
        sqlite3_bind_null(statement, 3);
    else
        sqlite3_bind_text(statement, 3, user.constData(), int(user.size()), SQLITE_TRANSIENT);
    // With parent 0 the fourth parameter stays unbound, which SQLite stores as NULL: an account
    // without a parent.
    if (parent)
        sqlite3_bind_int64(statement, 4, parent);
    if (sqlite3_step(statement) != SQLITE_DONE)
        qFatal("cannot add account %s", id.constData());
    sqlite3_finalize(statement);
}

void MailDatabase::copyWhileOpen(const QString &to) const
{
    // The old target goes first because QFile::copy() does not overwrite, and a log left from an
    // earlier copy would not belong to the new database. The source may have no log.
    for (const char *ending : { "", "-wal" }) {
        QFile::remove(to + QLatin1String(ending));
        if (QFile::exists(m_path + QLatin1String(ending))
            && !QFile::copy(m_path + QLatin1String(ending), to + QLatin1String(ending)))
            qFatal("cannot copy %s", qPrintable(m_path));
    }
}
