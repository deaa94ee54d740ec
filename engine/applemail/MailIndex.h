#pragma once

#include "FileError.h"
#include "mime/StoredProperties.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QString>
#include <optional>
#include <vector>

class SqliteSnapshot;

// Mail's own index of a store ("MailData/Envelope Index" in the store version
// folder, an SQLite database) as far as a conversion uses it: the mailboxes
// Mail knows and, for each message, the state Mail shows. It is read once,
// with what its write-ahead log still holds, from a private copy
// (SqliteSnapshot.h), so the store is never touched. Tables and columns are
// looked up by name: an older or newer index gives what it has. A missing
// index is no error; one that cannot be read is named in warning() and
// nothing of it is used, so the run goes on from the files alone.
//
// Messages are matched to their files by the row number, which is the
// number of the ".emlx" file, and only within the mailbox the index puts
// the row in, so a file that came from elsewhere never takes another's state.
class MailIndex
{
public:
    // The index of the store version Mail used last below mailFolder: the
    // one "PersistenceInfo.plist" names, else that of the highest "V<n>"
    // that has one; mailFolder itself when it is a version folder. Empty
    // when there is none.
    static QByteArray locate(const QByteArray &mailFolder);

    // Reads the index that locate() finds. False when there is one that
    // cannot be read (warning() says why); true, and nothing known, when
    // there is none.
    bool read(const QByteArray &mailFolder);
    // Reads the index at path, of the store version folder versionFolder.
    bool readFile(const QByteArray &path, const QByteArray &versionFolder, const QByteArray &within);

    // "The index of Mail … could not be read: …", once; empty when all is well.
    const QString &warning() const { return m_warning; }
    bool isEmpty() const { return m_messages.empty(); }
    quint64 messageCount() const { return m_messages.size(); }

    // The flags Mail shows for the message file at path (its property
    // list's "flags" as Mail keeps them now, flag colour included), when the
    // index knows the message in that file's mailbox.
    std::optional<quint64> flagsOf(const QByteArray &path) const;

private:
    struct Message
    {
        qint64 row = 0;
        qint64 mailbox = 0; // the row of its mailbox
        quint64 flags = 0;
    };

    bool readMailboxes(const SqliteSnapshot &index, FileError *error);
    bool readMessages(const SqliteSnapshot &index, FileError *error);
    const Message *find(qint64 row) const;

    QByteArray m_versionFolder;
    QHash<QByteArray, qint64> m_mailboxes; // mailbox key (MailboxKeyOfUrl) -> row
    std::vector<Message> m_messages; // by row
    QString m_warning;
};

// The key that names a mailbox alike in Mail's index and in the store:
// the account ("3f2a9c10-…", "anna@mail.example.com", "mailboxes" for On My
// Mac, in lower case) and the mailbox names, "/" between them. From a
// mailbox URL ("imap://3F2A9C10-…/%5BGmail%5D/All%20Mail"), and from a
// message file's folder below its version folder
// ("3F2A9C10-…/[Gmail].mbox/All Mail.mbox/…/Messages"). Empty when it names none.
QByteArray MailboxKeyOfUrl(const QByteArray &url);
QByteArray MailboxKeyOfFolder(const QByteArray &folderBelowVersion);

// The state in Mail's flags and the flag colour (0 red … 6 gray) of bits
// 39-41, which counts only while the message is flagged: -1 otherwise.
int FlagColour(quint64 flags);
