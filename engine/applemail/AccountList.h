#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

// The system's list of accounts ("Accounts/Accounts4.sqlite" in the user's
// Library, an SQLite database), which names the accounts whose store folders
// newer versions of Mail call by an id. Read once from a private copy, like
// Mail's index (SqliteSnapshot.h), so the file is never touched.
class AccountList
{
public:
    // "Library/Accounts/Accounts4.sqlite" beside the mail folder
    // ("Library/Mail", or its version folder "Library/Mail/V10"); empty when
    // there is no such file.
    static QByteArray besideMailFolder(const QByteArray &mailFolder);

    // Reads the list at path. False when it cannot be read (warning() says
    // why); then nothing of it is used. Beside the mail folder, only a file
    // inside the Library folder is read (within); a file the user named may
    // be anywhere.
    bool read(const QByteArray &path, const QByteArray &within = QByteArray());

    // Account id (the store folder's name, in upper case) -> its address:
    // the row's user name when it holds an "@", else that of the account it
    // belongs to.
    const QHash<QByteArray, QByteArray> &addresses() const { return m_addresses; }
    const QString &warning() const { return m_warning; }

    // The list the user named (accountsFile), else the one beside the mail
    // folder, when there is one: reads it and returns its addresses; a list
    // that cannot be read leaves a warning.
    static QHash<QByteArray, QByteArray> addressesFor(
        const QByteArray &mailFolder, const QByteArray &accountsFile, QString *warning);

private:
    QHash<QByteArray, QByteArray> m_addresses;
    QString m_warning;
};
