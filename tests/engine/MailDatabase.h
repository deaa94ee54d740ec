#pragma once

#include <QByteArray>
#include <QString>

struct sqlite3;

// An SQLite database made in a test, as Mail's index or the system's account
// list would be: opened (and made) at path in write-ahead-log mode, filled
// with SQL, and closed when dropped.
class MailDatabase
{
public:
    explicit MailDatabase(const QString &path);
    ~MailDatabase();
    MailDatabase(const MailDatabase &) = delete;
    MailDatabase &operator=(const MailDatabase &) = delete;

    // Runs statements; a failure ends the test program.
    void exec(const QByteArray &sql);
    // The tables of Mail's index on recent systems: mailboxes, messages,
    // labels, server_messages, subjects.
    void makeIndexTables();
    // One mailbox row, by its URL; its row number.
    qint64 addMailbox(const QByteArray &url);
    // One message row: the number of its file, its mailbox, Mail's flags and
    // the read, flagged and deleted columns.
    void addMessage(qint64 row, qint64 mailbox, quint64 flags, bool read, bool flagged, bool deleted);
    // The account list's table, and one account row.
    void makeAccountTable();
    void addAccount(qint64 key, const QByteArray &id, const QByteArray &user, qint64 parent);

    // Copies the database and its write-ahead log while it is open, as a
    // copy of a store made while Mail runs: the changes since the last
    // checkpoint are only in "to-wal". Nothing is checkpointed before.
    void copyWhileOpen(const QString &to) const;

private:
    QString m_path;
    sqlite3 *m_database = nullptr;
};
