#pragma once

#include "FileError.h"

#include <QByteArray>
#include <QSet>

struct sqlite3;

// A private copy of one of Mail's SQLite databases, read without touching
// the original. SQLite cannot read a database's write-ahead log without its
// shared-memory file beside it ("-shm", which it would create or lock in the
// store), and reading the database as immutable leaves the log out, so the
// database and its "-wal" are copied into a folder of this process's own
// (0700, in ListFileFolder()) and the copy is opened there: SQLite then
// applies the log to the copy. Nothing in the store is created, changed or
// locked, and a store on a read-only disk is read all the same. The copy is
// removed when the snapshot is.
class SqliteSnapshot
{
public:
    SqliteSnapshot() = default;
    ~SqliteSnapshot();
    SqliteSnapshot(const SqliteSnapshot &) = delete;
    SqliteSnapshot &operator=(const SqliteSnapshot &) = delete;

    // Copies the database at path and its "-wal" and opens the copy read
    // only. Only regular files are copied; with within set, only files whose
    // real path lies below that folder (a link out of the store is not
    // followed). False with *error set when the database cannot be copied
    // or opened, or is no SQLite database (damaged, encrypted).
    bool open(const QByteArray &path, const QByteArray &within, FileError *error);

    sqlite3 *database() const { return m_database; }
    // The columns of a table by name; empty when it has no such table.
    QSet<QByteArray> columnsOf(const char *table) const;
    // The error of the last SQLite call, as a reason a user can read.
    QString lastError() const;

private:
    void close();

    QByteArray m_folder; // the private copy's folder
    sqlite3 *m_database = nullptr;
};
