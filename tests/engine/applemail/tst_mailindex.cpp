// Mail's index and the system's account list: found, read through their
// write-ahead logs from a private copy, by name whatever the schema, and
// harmless when missing or damaged; the store is left exactly as it was.

#include "MailDatabase.h"
#include "StoreBuilder.h"
#include "applemail/AccountList.h"
#include "applemail/MailIndex.h"
#include "applemail/StoreAccounts.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Both ids are upper-case hex, as the folder names in the test store have them. Case matters in
// the checks below: mailbox keys lower-case the account part, while the address table is looked up
// with these upper-case forms.
const char AnnaId[] = "3F2A9C10-0A1B-4C2D-8E3F-0123456789AB";
const char GmailId[] = "11111111-2222-3333-4444-555555555555";

// Every file below root and a digest of its bytes and mode.
QMap<QString, QByteArray> snapshotOf(const QString &root)
{
    // Keyed by path, so comparing two snapshots does not depend on the order in which the iterator
    // visits files, and an added or removed file shows up as a differing key.
    QMap<QString, QByteArray> files;
    // Hidden and System have to be asked for, or dot files and entries such as dangling links
    // would be left out of the comparison.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path,
            QCryptographicHash::hash(readAll(path), QCryptographicHash::Sha256).toHex() + ' '
                + QByteArray::number(int(QFile::permissions(path))));
    }
    return files;
}

QByteArray bytes(const QString &path)
{
    // The engine takes paths as bytes in the file system's encoding, while the test builds them as
    // QString; each path handed over or compared goes through this encoding.
    return QFile::encodeName(path);
}

} // namespace

class TestMailIndex : public QObject
{
    Q_OBJECT

private slots:
    void locatesTheVersionMailUsedLast();
    void readsTheWriteAheadLogFromACopy();
    void matchesMessagesWithinTheirMailbox();
    // Qt Test runs a slot ending in _data before the test of the same name, then runs that test
    // once for each row.
    void unreadableIndexIsAWarning_data();
    void unreadableIndexIsAWarning();
    void missingTablesGiveWhatIsThere();
    void mailboxKeys_data();
    void mailboxKeys();
    void flagColourCountsOnlyWhenFlagged();
    void accountListNamesIdFolders();
    void damagedAccountListIsAWarning();
};

void TestMailIndex::locatesTheVersionMailUsedLast()
{
    QTemporaryDir dir;
    const StoreBuilder store(dir.path());
    // One byte is enough content here, since locate only has to pick a path and does not need a
    // database it can open.
    store.write("V9/MailData/Envelope Index", "x");
    store.write("V10/MailData/Envelope Index", "x");
    store.write("V11/MailData/Other", "x"); // a version without an index
    const QByteArray mail = bytes(dir.path());
    // With no PersistenceInfo.plist the highest version that has an index wins. V10 beats V9 by
    // number, though "V10" sorts before "V9" as bytes, and V11 is passed over because its MailData
    // holds no Envelope Index.
    QCOMPARE(MailIndex::locate(mail), mail + "/V10/MailData/Envelope Index");
    store.write("PersistenceInfo.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
        "<key>LastUsedVersionDirectoryName</key><string>V9</string></dict></plist>\n");
    // The folder named in the plist now beats the higher number.
    QCOMPARE(MailIndex::locate(mail), mail + "/V9/MailData/Envelope Index");
    // Given a version folder directly, locate stays in it, even though the plist beside it still
    // names V9.
    QCOMPARE(MailIndex::locate(mail + "/V10"), mail + "/V10/MailData/Envelope Index");
    // A name that is no version folder is not followed out of the store.
    store.write("PersistenceInfo.plist",
        "<plist version=\"1.0\"><dict><key>LastUsedVersionDirectoryName</key><string>../V9</string>"
        "</dict></plist>\n");
    // The rejected name counts as none at all, so the choice falls back to the highest version
    // with an index.
    QCOMPARE(MailIndex::locate(mail), mail + "/V10/MailData/Envelope Index");
    // A version folder without an index gives an empty path, not the index of a neighbouring
    // version.
    QVERIFY(MailIndex::locate(mail + "/V11").isEmpty());
}

void TestMailIndex::readsTheWriteAheadLogFromACopy()
{
    QTemporaryDir dir;
    // The database is built outside the store, so the files SQLite keeps beside an open database,
    // -shm among them, do not appear in the store by way of the setup.
    QTemporaryDir elsewhere;
    const StoreBuilder store(dir.path());
    // The 7 in the file name is the row number given to addMessage below; that number and the
    // mailbox are what tie the file to its row.
    const QString message = store.writeMessage(
        QString("V10/%1/INBOX.mbox/Data/Messages/7.emlx").arg(AnnaId), sampleMessage("in the log"));
    const QString index = dir.path() + "/V10/MailData/Envelope Index";
    {
        // The copy has to be made inside this block. When the last connection closes, SQLite
        // normally folds the log into the database and deletes it, and there would be no -wal left
        // to test.
        MailDatabase mail(elsewhere.path() + "/index");
        mail.makeIndexTables();
        // After this the log is empty and the main file holds only the empty tables. The row added
        // next exists in the log alone, so a reader that ignored the -wal file would count no
        // messages.
        mail.exec("PRAGMA wal_checkpoint(TRUNCATE)"); // the tables in the database, the rows in the log
        // The three booleans are the read, flagged and deleted columns. They agree with the flags
        // number: 0x11 is bit 0 (read) plus bit 4 (flagged).
        mail.addMessage(
            7, mail.addMailbox(QByteArray("imap://") + AnnaId + "/INBOX"), 0x11, true, true, false);
        QDir().mkpath(dir.path() + "/V10/MailData");
        mail.copyWhileOpen(index);
    }
    // These two checks are on the setup: a log must be there to be read, and no -shm file, so that
    // one created by the reader would be noticed.
    QVERIFY(QFile::exists(index + "-wal"));
    QVERIFY(!QFile::exists(index + "-shm"));
    // Taken after the last write of the setup and before the read, so a difference can only come
    // from MailIndex.
    const QMap<QString, QByteArray> before = snapshotOf(dir.path());

    MailIndex read;
    QVERIFY(read.read(bytes(dir.path())));
    QVERIFY(read.warning().isEmpty());
    QCOMPARE(read.messageCount(), 1u);
    QCOMPARE(read.flagsOf(bytes(message)), std::optional<quint64>(0x11));

    // Nothing created, changed or removed in the store, the -shm file included;
    // and the private copy is gone.
    QCOMPARE(snapshotOf(dir.path()), before);
    // The test run's environment names this directory. With the variable unset the path would be
    // empty, which QDir takes as the current directory.
    QDir tmp(QString::fromLocal8Bit(qgetenv("MAILFERRY_TMP_DIR")));
    QVERIFY(tmp.entryList({ "MailferryIndex.*" }, QDir::AllEntries | QDir::Hidden).isEmpty());
}

void TestMailIndex::matchesMessagesWithinTheirMailbox()
{
    QTemporaryDir dir;
    const StoreBuilder store(dir.path());
    // SQLite creates a database file but not the folders above it.
    QDir().mkpath(dir.path() + "/V10/MailData");
    {
        MailDatabase mail(dir.path() + "/V10/MailData/Envelope Index");
        mail.makeIndexTables();
        const qint64 inbox = mail.addMailbox(QByteArray("imap://") + AnnaId + "/INBOX");
        // The url is percent-encoded and stands for [Gmail]/All Mail; on disk the same mailbox is
        // [Gmail].mbox/All Mail.mbox.
        const qint64 allMail = mail.addMailbox(QByteArray("imap://") + GmailId + "/%5BGmail%5D/All%20Mail");
        const qint64 local = mail.addMailbox("local:///Archive/2024");
        // Messages 2 and 3 have 0 as their flags number and only one column set, so their flags
        // can come out right only if the columns are merged in: flagged gives 1 << 4 = 0x10 and
        // deleted gives 1 << 1 = 2.
        mail.addMessage(1, inbox, 1, true, false, false);
        mail.addMessage(2, allMail, 0, false, true, false);
        mail.addMessage(3, local, 0, false, false, true);
    }
    const QByteArray v10 = bytes(dir.path()) + "/V10/";
    MailIndex read;
    QVERIFY(read.read(bytes(dir.path())));
    // The folders between the mailbox and Messages, here A-B/Data/0, are storage detail and play
    // no part in the match.
    QCOMPARE(
        read.flagsOf(v10 + AnnaId + "/INBOX.mbox/A-B/Data/0/Messages/1.emlx"), std::optional<quint64>(1));
    // The message number is what stands before the first dot, so 2.partial.emlx belongs to row 2
    // just as 2.emlx would.
    QCOMPARE(read.flagsOf(v10 + GmailId + "/[Gmail].mbox/All Mail.mbox/Data/Messages/2.partial.emlx"),
        std::optional<quint64>(0x10));
    QCOMPARE(
        read.flagsOf(v10 + "Mailboxes/Archive.mbox/2024.mbox/Messages/3.emlx"), std::optional<quint64>(2));
    // The number of a row of another mailbox, a row the index lacks, a file
    // of another version folder, a name that is no message number.
    QCOMPARE(read.flagsOf(v10 + AnnaId + "/INBOX.mbox/Messages/2.emlx"), std::nullopt);
    QCOMPARE(read.flagsOf(v10 + AnnaId + "/INBOX.mbox/Messages/4.emlx"), std::nullopt);
    // Row 1 exists and the mailbox matches; only the version folder differs from the one whose
    // index was read.
    QCOMPARE(read.flagsOf(bytes(dir.path()) + "/V9/" + AnnaId + "/INBOX.mbox/Messages/1.emlx"), std::nullopt);
    QCOMPARE(read.flagsOf(v10 + AnnaId + "/INBOX.mbox/Messages/1x.emlx"), std::nullopt);
}

void TestMailIndex::unreadableIndexIsAWarning_data()
{
    QTest::addColumn<QByteArray>("contents");
    QTest::newRow("not a database") << QByteArray("These are not the bytes of a database.\n");
    QTest::newRow("encrypted") << QByteArray(4096, '\x5a');
    // The file begins with SQLite's 16-byte signature: 15 characters and a NUL, appended
    // separately because building a QByteArray from a literal stops at its terminator. With 84
    // more bytes it is exactly the 100-byte header, with nonsense in its fields and no page
    // content after it.
    QByteArray cut = "SQLite format 3";
    cut.append('\0');
    cut.append(QByteArray(84, '\x01'));
    QTest::newRow("cut off header") << cut;
    QTest::newRow("empty") << QByteArray();
}

void TestMailIndex::unreadableIndexIsAWarning()
{
    QFETCH(QByteArray, contents);
    QTemporaryDir dir;
    const StoreBuilder store(dir.path());
    store.write("V10/MailData/Envelope Index", contents);
    MailIndex read;
    const bool ok = read.read(bytes(dir.path()));
    // An empty file is an empty database to SQLite: nothing known, no harm.
    if (contents.isEmpty()) {
        QVERIFY(ok);
    } else {
        QVERIFY(!ok);
        QVERIFY2(read.warning().contains("Envelope Index"), qPrintable(read.warning()));
    }
    // Holds for each row: a failed read leaves no partial entries behind.
    QVERIFY(read.isEmpty());
}

void TestMailIndex::missingTablesGiveWhatIsThere()
{
    QTemporaryDir dir;
    QDir().mkpath(dir.path() + "/V10/MailData");
    {
        // Closing the block closes the database before MailIndex reads it.
        MailDatabase mail(dir.path() + "/V10/MailData/Envelope Index");
        // An older index: no read, flagged or deleted columns, no labels.
        mail.exec("CREATE TABLE mailboxes (ROWID INTEGER PRIMARY KEY, url TEXT);"
                  "CREATE TABLE messages (ROWID INTEGER PRIMARY KEY, mailbox INTEGER, flags INTEGER);"
                  "INSERT INTO mailboxes VALUES (1, 'imap://anna@mail.example.com/INBOX');"
                  "INSERT INTO messages VALUES (5, 1, 21);");
    }
    MailIndex read;
    QVERIFY(read.read(bytes(dir.path())));
    // The flags number comes back as stored, 21 = 16 + 4 + 1, with nothing merged in from the
    // absent columns. The path also shows that the IMAP- prefix and the .imapmbox ending are
    // dropped when the folder is matched to the url.
    QCOMPARE(
        read.flagsOf(bytes(dir.path()) + "/V10/IMAP-anna@mail.example.com/INBOX.imapmbox/Messages/5.emlx"),
        std::optional<quint64>(21));

    QTemporaryDir bare;
    QDir().mkpath(bare.path() + "/V10/MailData");
    {
        MailDatabase mail(bare.path() + "/V10/MailData/Envelope Index");
        // There is no messages table at all. That counts as an index with nothing in it: the read
        // succeeds, stays empty and gives no warning.
        mail.exec("CREATE TABLE mailboxes (ROWID INTEGER PRIMARY KEY, url TEXT)");
    }
    MailIndex none;
    QVERIFY(none.read(bytes(bare.path())));
    QVERIFY(none.isEmpty());
    QVERIFY(none.warning().isEmpty());
}

void TestMailIndex::mailboxKeys_data()
{
    QTest::addColumn<QByteArray>("url");
    QTest::addColumn<QByteArray>("folder");
    QTest::addColumn<QByteArray>("key");
    // Only the account part is lower-cased; INBOX keeps its case. What follows the last mailbox
    // folder, X/Data/1/Messages, is dropped.
    QTest::newRow("id account") << QByteArray("imap://3F2A9C10-AAAA/INBOX")
                                << QByteArray("3F2A9C10-AAAA/INBOX.mbox/X/Data/1/Messages")
                                << QByteArray("3f2a9c10-aaaa/INBOX");
    QTest::newRow("nested and escaped")
        << QByteArray("imap://ID/%5BGmail%5D/Sent%20Mail")
        << QByteArray("ID/[Gmail].mbox/Sent Mail.mbox/Messages") << QByteArray("id/[Gmail]/Sent Mail");
    QTest::newRow("older account folder") << QByteArray("pop://anna@pop.example.com/INBOX")
                                          << QByteArray("POP-anna@pop.example.com/INBOX.mbox/Messages")
                                          << QByteArray("anna@pop.example.com/INBOX");
    // A local url has no host, so its account part becomes "mailboxes", the lower-cased name of
    // the folder that holds local mailboxes.
    QTest::newRow("on my mac") << QByteArray("local:///Work") << QByteArray("Mailboxes/Work.mbox/Messages")
                               << QByteArray("mailboxes/Work");
}

void TestMailIndex::mailboxKeys()
{
    QFETCH(QByteArray, url);
    QFETCH(QByteArray, folder);
    QFETCH(QByteArray, key);
    // A row and a message file meet only through this key, so both derivations must give the same
    // bytes; a change to one needs the same change in the other.
    QCOMPARE(MailboxKeyOfUrl(url), key);
    QCOMPARE(MailboxKeyOfFolder(folder), key);
    // An empty key means no mailbox: the first text is no url, and the second path has an account
    // but no mailbox folder before Messages.
    QVERIFY(MailboxKeyOfUrl("no url").isEmpty());
    QVERIFY(MailboxKeyOfFolder("ID/Messages").isEmpty());
}

void TestMailIndex::flagColourCountsOnlyWhenFlagged()
{
    const quint64 flagged = 1 << 4;
    QCOMPARE(FlagColour(flagged), 0); // red
    // The colour number sits from bit 39 up. It is widened to quint64 before the shift because 39
    // is past the width of an int.
    QCOMPARE(FlagColour(flagged | quint64(4) << 39), 4); // blue
    QCOMPARE(FlagColour(flagged | quint64(6) << 39), 6); // gray
    QCOMPARE(FlagColour(quint64(4) << 39), -1); // left behind by a removed flag
    // Gray, 6, is the last colour; 7 fits in the same three bits but names none, so it gives -1
    // even on a flagged message.
    QCOMPARE(FlagColour(flagged | quint64(7) << 39), -1);
}

void TestMailIndex::accountListNamesIdFolders()
{
    QTemporaryDir dir;
    const StoreBuilder store(dir.path());
    store.writeMessage(QString("Mail/V10/%1/INBOX.mbox/Messages/1.emlx").arg(AnnaId), sampleMessage("a"));
    store.writeMessage(QString("Mail/V10/%1/INBOX.mbox/Messages/1.emlx").arg(GmailId), sampleMessage("g"));
    QDir().mkpath(dir.path() + "/Accounts");
    {
        // The list belongs in an Accounts folder beside Mail, which is where besideMailFolder
        // looks.
        MailDatabase accounts(dir.path() + "/Accounts/Accounts4.sqlite");
        accounts.makeAccountTable();
        // The last argument is the parent's row number, 0 for none. Row 2 has the folder's id but
        // no address, so its address has to be fetched from row 1.
        accounts.addAccount(1, "PARENT-GOOGLE", "gina@gmail.example", 0);
        // The mail part of the Google account: no address of its own.
        accounts.addAccount(2, GmailId, QByteArray(), 1);
        // Stored in lower case but looked up below in upper case, so the case of an id in the list
        // must not matter.
        accounts.addAccount(3, QByteArray(AnnaId).toLower(), "anna@example.com", 0);
        accounts.addAccount(4, "LOOP", "", 4); // a row that is its own parent ends
    }
    const QByteArray mail = bytes(dir.path()) + "/Mail";
    QCOMPARE(AccountList::besideMailFolder(mail), bytes(dir.path()) + "/Accounts/Accounts4.sqlite");
    // From a version folder the search starts one level higher and ends at the same list.
    QCOMPARE(AccountList::besideMailFolder(mail + "/V10"), bytes(dir.path()) + "/Accounts/Accounts4.sqlite");
    QString warning;
    // The empty second argument names no list, so the one beside the mail folder is used.
    const QHash<QByteArray, QByteArray> addresses = AccountList::addressesFor(mail, {}, &warning);
    QVERIFY(warning.isEmpty());
    QCOMPARE(addresses.value(GmailId), QByteArray("gina@gmail.example"));
    QCOMPARE(addresses.value(AnnaId), QByteArray("anna@example.com"));
    QVERIFY(!addresses.contains("LOOP"));

    const StoreLayout layout = ReadStoreLayout(mail, addresses);
    // The count comes first because the loop below would pass without checking anything if no
    // accounts were found.
    QCOMPARE(layout.accounts.size(), 2);
    for (const StoreAccount &account : layout.accounts) {
        QCOMPARE(account.source, AccountNameSource::AccountList);
        // The last path component of the account's folder is the id. Without a slash lastIndexOf
        // gives -1, and mid(0) is the whole name.
        QCOMPARE(account.name, addresses.value(account.folder.mid(account.folder.lastIndexOf('/') + 1)));
    }
    QCOMPARE(AccountNameSourceText(AccountNameSource::AccountList), "account list");
}

void TestMailIndex::damagedAccountListIsAWarning()
{
    QTemporaryDir dir;
    const StoreBuilder store(dir.path());
    // The path is kept because the same place is later emptied and then taken by a link.
    const QString list = store.write("Accounts/Accounts4.sqlite", QByteArray(2048, '\x33'));
    QString warning;
    QVERIFY(AccountList::addressesFor(bytes(dir.path()) + "/Mail", {}, &warning).isEmpty());
    QVERIFY2(warning.contains("Accounts4.sqlite"), qPrintable(warning));
    // A list the user names that is not there is said once too; none beside
    // the mail folder is no error.
    warning.clear();
    // Only the warning is checked here. It was cleared just before, so the text must come from
    // this call.
    AccountList::addressesFor(bytes(dir.path()) + "/Mail", bytes(dir.path()) + "/missing.sqlite", &warning);
    QVERIFY(warning.contains("missing.sqlite"));
    warning.clear();
    // Also needed for the link made further down: QFile::link does not replace an existing file.
    QFile::remove(list);
    AccountList::addressesFor(bytes(dir.path()) + "/Mail", {}, &warning);
    QVERIFY(warning.isEmpty());
    // A list beside the mail folder that is a link out of the Library is not read.
    QTemporaryDir outside;
    {
        // This list is valid and names an account, so an empty result below can only mean that the
        // link was not followed.
        MailDatabase accounts(outside.path() + "/Accounts4.sqlite");
        accounts.makeAccountTable();
        accounts.addAccount(1, AnnaId, "anna@example.com", 0);
    }
    QVERIFY(QFile::link(outside.path() + "/Accounts4.sqlite", list));
    QVERIFY(AccountList::addressesFor(bytes(dir.path()) + "/Mail", {}, &warning).isEmpty());
    // The warning was empty after the previous call, so the refusal of the link is what filled it.
    QVERIFY(!warning.isEmpty());
}

QTEST_GUILESS_MAIN(TestMailIndex)
#include "tst_mailindex.moc"
