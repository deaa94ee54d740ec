// The store overview: mailbox patterns, account names, and the tree it shows
// against the tree a conversion writes.

#include "StoreBuilder.h"
#include "run/MailboxPattern.h"
#include "run/MessageSavingThread.h"
#include "run/StoreOverview.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>

// Makes OutputFormat known to Qt's metatype system, which addColumn<OutputFormat>() uses to store
// a row's value and QFETCH to get it back.
Q_DECLARE_METATYPE(OutputFormat)

namespace {

// The ids stand as account folder names under V10. The three differ in what can name them: AnnaId
// is in the account list, BobId can be named by the addresses on his messages, and nothing names
// NobodyId.
const char AnnaId[] = "8C2F1D3A-0A1B-4C2D-8E3F-0123456789AB";
const char BobId[] = "11111111-2222-3333-4444-555555555555";
const char NobodyId[] = "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE";

// The added line goes in front of the message, so it counts as a header as long as the sample text
// itself starts with its headers.
QByteArray delivered(const QByteArray &to, const QByteArray &subject)
{
    return "Delivered-To: " + to + "\n" + sampleMessage(subject);
}

// A store upgraded from V2 to V10 with the old folder left beside the new:
// anna's account once named by its folder, now by an id the account list
// names; bob's id named by where his inbox messages were delivered; an id
// nothing names; local mailboxes in both versions.
void buildUpgradedStore(const StoreBuilder &store)
{
    store.writeMessage(
        "V2/IMAP-anna@mail.example.com/INBOX.imapmbox/Messages/1.emlx", sampleMessage("old inbox"));
    store.writeMessage("V2/Mailboxes/Work.mbox/Messages/1.emlx", sampleMessage("old work"));
    // The account is tied to its folder by the id, which stands both at the end of AccountPath and
    // as uniqueId. Its address equals the one in the V2 folder name, so the two inboxes come
    // together as one mailbox when store paths are not kept.
    store.write("V10/MailData/Accounts.plist",
        "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist "
        "version=\"1.0\">\n<dict>\n<key>MailAccounts</key>\n"
        "<array>\n<dict>\n<key>AccountPath</key><string>~/Library/Mail/V10/"
            + QByteArray(AnnaId)
            + "</string>\n<key>EmailAddresses</key><array><string>anna@mail.example.com</string></array>\n"
              "<key>uniqueId</key><string>"
            + AnnaId + "</string>\n</dict>\n</array>\n</dict>\n</plist>\n");
    // BobId is here just the name of a folder inside the mailbox. The message still belongs to
    // anna's INBOX, however deep its Messages folder lies.
    store.writeMessage(
        QString("V10/%1/INBOX.mbox/%2/Data/Messages/2.emlx").arg(AnnaId, BobId), sampleMessage("new inbox"));
    const QString bob = QString("V10/%1/INBOX.mbox/Messages/").arg(BobId);
    store.writeMessage(bob + "1.emlx", delivered("carol@example.org", "forwarded"));
    store.writeMessage(bob + "2.emlx", delivered("<Bob@Example.org>", "one"));
    store.writeMessage(bob + "3.emlx", delivered("bob@example.org", "two"));
    store.writeMessage(QString("V10/%1/Archive.mbox/Messages/1.emlx").arg(NobodyId), sampleMessage("kept"));
    // Same mailbox name as in V2 but another message number. Without store paths the two become
    // one "Mailboxes/Work" with 2 messages.
    store.writeMessage("V10/Mailboxes/Work.mbox/Messages/5.emlx", sampleMessage("new work"));
}

// The mailboxes an output holds, as the overview names them.
QSet<QByteArray> writtenMailboxes(const QString &output, OutputFormat format)
{
    QSet<QByteArray> found;
    // An archive keeps its mailboxes under Mail, beside its descriptor files, so paths are taken
    // from there. The other formats have theirs right in the output folder.
    const QString root = format == OutputFormat::Rge ? output + "/Mail" : output;
    // Looks at files, so a folder without any adds no mailbox. Hidden entries are included because
    // a mailbox name may begin with a dot.
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString relative = QDir(root).relativeFilePath(it.next());
        // Back to the bytes of the file name, since the overview gives its paths as bytes and the
        // two sets are compared.
        QByteArray path = QFile::encodeName(relative);
        if (format == OutputFormat::Maildir) {
            // A Maildir mailbox shows by the messages in its cur folder. The last "/cur/" is the
            // one that counts: "A/cur/B/cur/1" gives "A/cur/B", even though a mailbox level is
            // itself called cur. Many messages in one mailbox insert the same path, which the set
            // keeps once.
            if (!path.contains("/cur/"))
                continue;
            found.insert(path.left(path.lastIndexOf("/cur/")));
        } else if (format == OutputFormat::Mbox) {
            // The mailbox is the file itself without its five-byte ending: "Mailboxes/Work.mbox"
            // gives "Mailboxes/Work".
            if (path.endsWith(".mbox"))
                found.insert(path.chopped(5));
        } else if (path.endsWith(".mbox")) {
            // In an archive the mailbox is a folder with a file of the same name in it, so the
            // file name is dropped: "Mailboxes/Work/Work.mbox" gives "Mailboxes/Work".
            found.insert(path.left(path.lastIndexOf('/')));
        }
    }
    return found;
}

QSet<QByteArray> paths(const StoreOverview &overview)
{
    // Kept in a variable so that begin() and end() belong to one list; two calls would give
    // iterators into two different temporaries. The set drops the order, which the written tree
    // does not have.
    const QList<QByteArray> list = overview.mailboxPaths();
    return QSet<QByteArray>(list.begin(), list.end());
}

} // namespace

// QTest runs the private slots as tests. A slot ending in _data fills the table for the slot it is
// named after, which then runs once for each row and reads it with QFETCH.
class TestStoreOverview : public QObject
{
    Q_OBJECT

private slots:
    void pattern_data();
    void pattern();
    void literalPatternIsItsPathOnly_data();
    void literalPatternIsItsPathOnly();
    void choiceNamesUnmatchedPatterns();
    void accountsOfAnUpgradedStore_data();
    void accountsOfAnUpgradedStore();
    void overviewIsTheTreeWritten_data();
    void overviewIsTheTreeWritten();
    void choiceLeavesMailboxesUnread();
};

// Each row is a pattern, a mailbox path and whether they match. The rows come in pairs where they
// can, one on either side of a rule, so a change in the matcher shows which rule it moved.
void TestStoreOverview::pattern_data()
{
    QTest::addColumn<QByteArray>("pattern");
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<bool>("matches");

    QTest::newRow("exact") << QByteArray("Mailboxes/Work") << QByteArray("Mailboxes/Work") << true;
    QTest::newRow("case counts") << QByteArray("mailboxes/work") << QByteArray("Mailboxes/Work") << false;
    QTest::newRow("not a prefix") << QByteArray("Mailboxes/Work") << QByteArray("Mailboxes/Work/Old")
                                  << false;
    QTest::newRow("star within a level") << QByteArray("Mailboxes/*") << QByteArray("Mailboxes/Work") << true;
    QTest::newRow("star stops at a slash")
        << QByteArray("Mailboxes/*") << QByteArray("Mailboxes/Work/Old") << false;
    QTest::newRow("star matches nothing too") << QByteArray("Work*") << QByteArray("Work") << true;
    // The first star takes "anna" and the second "BO", so stars may stand anywhere in a level and
    // more than once.
    QTest::newRow("star inside a name")
        << QByteArray("*@example.com/IN*X") << QByteArray("anna@example.com/INBOX") << true;
    QTest::newRow("two stars cross levels")
        << QByteArray("**/Junk") << QByteArray("a@b.c/Archive/Junk") << true;
    QTest::newRow("two stars at the top level") << QByteArray("**/Junk") << QByteArray("Junk") << false;
    QTest::newRow("a/**/b skips no level") << QByteArray("a/**/b") << QByteArray("a/b") << true;
    QTest::newRow("a/**/b skips levels") << QByteArray("a/**/b") << QByteArray("a/x/y/b") << true;
    QTest::newRow("folder/** holds the folder") << QByteArray("Work/**") << QByteArray("Work") << true;
    QTest::newRow("folder/** holds what is below")
        << QByteArray("Work/**") << QByteArray("Work/Old/2019") << true;
    QTest::newRow("folder/** is not a prefix match")
        << QByteArray("Work/**") << QByteArray("Workshop") << false;
    QTest::newRow("two stars alone match all") << QByteArray("**") << QByteArray("x/y/z") << true;
    // In the C++ literal the backslash is doubled; the pattern itself holds one backslash before
    // the star.
    QTest::newRow("escaped star is a star") << QByteArray("Deals \\*") << QByteArray("Deals *") << true;
    QTest::newRow("escaped star is no wildcard") << QByteArray("Deals \\*") << QByteArray("Deals x") << false;
    QTest::newRow("empty pattern") << QByteArray("") << QByteArray("Work") << false;
    // The byte FC can't occur in UTF-8. The row matches because patterns and paths are compared as
    // bytes; decoding them first could lose or replace it.
    QTest::newRow("bytes that are not UTF-8") << QByteArray("Entw\xfc*") << QByteArray("Entw\xfcrfe") << true;
    // The path has no "b", so the answer is no, but a matcher that tried every way of sharing 40
    // letters among the stars would go through hundreds of millions of them first. The row keeps
    // the matching time bounded.
    QTest::newRow("many stars do not blow up")
        << QByteArray("*a*a*a*a*a*a*a*a*a*a*b") << QByteArray(40, 'a') << false;
}

void TestStoreOverview::pattern()
{
    QFETCH(QByteArray, pattern);
    QFETCH(QByteArray, path);
    QFETCH(bool, matches);
    QCOMPARE(MatchesMailboxPattern(pattern, path), matches);
}

void TestStoreOverview::literalPatternIsItsPathOnly_data()
{
    // "other" is a path the name could wrongly match if it were taken as a pattern unchanged or
    // escaped in part: "Deals *" as it stands would match "Deals x".
    QTest::addColumn<QByteArray>("path");
    QTest::addColumn<QByteArray>("other");
    QTest::newRow("plain") << QByteArray("Mailboxes/Work") << QByteArray("Mailboxes/Work/Old");
    QTest::newRow("a star in a name") << QByteArray("Deals *") << QByteArray("Deals x");
    QTest::newRow("two stars at the end") << QByteArray("Work/**") << QByteArray("Work/Old");
    QTest::newRow("a backslash") << QByteArray("a\\b") << QByteArray("ab");
    // Both characters need escaping. With the star alone escaped, the name would become a\\*, to
    // be read as a backslash and then a wildcard, and that would match a\x.
    QTest::newRow("a backslash before a star") << QByteArray("a\\*") << QByteArray("a\\x");
}

// A mailbox left out of the window's tree is left out alone, whatever its name holds.
void TestStoreOverview::literalPatternIsItsPathOnly()
{
    QFETCH(QByteArray, path);
    QFETCH(QByteArray, other);
    const QByteArray pattern = LiteralMailboxPattern(path);
    QVERIFY(MatchesMailboxPattern(pattern, path));
    QVERIFY(!MatchesMailboxPattern(pattern, other));
}

void TestStoreOverview::choiceNamesUnmatchedPatterns()
{
    const QList<QByteArray> mailboxes { "Mailboxes/Work", "Mailboxes/Junk", "a@b.c/INBOX" };
    MailboxChoice choice { { "Mailboxes/*", "Mailboxes/Wrok" }, { "**/Junk", "Trash" } };
    QVERIFY(choice.chooses("Mailboxes/Work"));
    QVERIFY(!choice.chooses("Mailboxes/Junk")); // excluded wins
    QVERIFY(!choice.chooses("a@b.c/INBOX")); // not among the only ones
    QCOMPARE(choice.unmatched(mailboxes), (QList<QByteArray> { "Mailboxes/Wrok", "Trash" }));
    // An empty first list means no restriction, not that nothing is chosen.
    QVERIFY(MailboxChoice().chooses("anything"));
    QVERIFY(MailboxChoice().unmatched(mailboxes).isEmpty());
}

void TestStoreOverview::accountsOfAnUpgradedStore_data()
{
    QTest::addColumn<OutputFormat>("format");
    QTest::addColumn<bool>("keepStorePaths");
    QTest::addColumn<QList<QByteArray>>("mailboxes");

    const QByteArray anna(AnnaId), bob(BobId), nobody(NobodyId);
    // The six mailboxes of the store become four: anna's inbox and Work exist in both versions and
    // are joined under one name. The order counts, since the test compares lists.
    const QList<QByteArray> named { "anna@mail.example.com/INBOX", "Mailboxes/Work", "bob@example.org/INBOX",
        nobody + "/Archive" };
    // With store paths kept, the version and account folders stay as they are and nothing is
    // joined. The mailbox endings still go: "INBOX.imapmbox" is shown as "INBOX".
    const QList<QByteArray> stored { "V2/IMAP-anna@mail.example.com/INBOX", "V2/Mailboxes/Work",
        "V10/" + anna + "/INBOX", "V10/" + bob + "/INBOX", "V10/" + nobody + "/Archive",
        "V10/Mailboxes/Work" };
    QTest::newRow("mbox") << OutputFormat::Mbox << false << named;
    QTest::newRow("maildir") << OutputFormat::Maildir << false << named;
    QTest::newRow("mbox, store paths kept") << OutputFormat::Mbox << true << stored;
    // An archive gives this tree with keepStorePaths off, the same one mbox gives with it on.
    QTest::newRow("archive keeps the store's paths") << OutputFormat::Rge << false << stored;
}

void TestStoreOverview::accountsOfAnUpgradedStore()
{
    QFETCH(OutputFormat, format);
    QFETCH(bool, keepStorePaths);
    QFETCH(QList<QByteArray>, mailboxes);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString mail = dir.path() + "/Mail";
    buildUpgradedStore(StoreBuilder(mail));

    // The empty third value means the user has named no account, so the names come from the store
    // alone.
    const StoreOverview overview
        = ReadStoreOverview(QFile::encodeName(mail), { format, keepStorePaths, {}, false });
    QCOMPARE(overview.mailboxPaths(), mailboxes);
    // Version folders are ordered by number. Sorted as text, "V10" would come before "V2".
    QCOMPARE(overview.versionFolders, (QList<QByteArray> { "V2", "V10" }));
    // Two messages in V2 and six in V10: anna 1, bob 3, the unnamed account 1 and Work 1. The sum
    // is the same whether or not mailboxes are joined.
    QCOMPARE(overview.total.messages, 8u);
    // The indexes below follow the order of the "named" list, so these checks hold just for rows
    // that use it; this one format stands for both.
    if (format == OutputFormat::Mbox && !keepStorePaths) {
        QCOMPARE(overview.mailboxes[0].counts.messages, 2u); // one from each version
        QCOMPARE(overview.mailboxes[1].counts.messages, 2u);
        QCOMPARE(overview.mailboxes[2].counts.messages, 3u);
        // Named by: the folder name, the account list, the delivered-to
        // address (in any case), and an id nothing names.
        QHash<QByteArray, AccountNameSource> how;
        // Cuts off the store's path and the slash after it, which leaves keys such as
        // "V10/Mailboxes" that don't depend on the temporary folder.
        for (const OverviewAccount &account : overview.accounts)
            how.insert(account.account.folder.mid(mail.size() + 1), account.account.source);
        QCOMPARE(how.value("V2/IMAP-anna@mail.example.com"), AccountNameSource::FolderName);
        QCOMPARE(how.value("V10/" + QByteArray(AnnaId)), AccountNameSource::AccountList);
        QCOMPARE(how.value("V10/" + QByteArray(BobId)), AccountNameSource::DeliveredTo);
        QCOMPARE(how.value("V10/" + QByteArray(NobodyId)), AccountNameSource::IdKept);
        // The folder of local mailboxes is listed among the accounts too, but with a source of its
        // own, apart from an id that found no name.
        QCOMPARE(how.value("V10/Mailboxes"), AccountNameSource::Kept);

        // A name the user gives an account holds in both version folders.
        const QHash<QByteArray, QByteArray> own { { QFile::encodeName(mail) + "/V10/" + AnnaId, "Anna" },
            { QFile::encodeName(mail) + "/V2/IMAP-anna@mail.example.com", "Anna" } };
        // The names are keyed by the full path of the account folder. The account has a folder in
        // each version, and both are given the same name, so the inboxes are still joined and
        // count 2.
        const StoreOverview renamed
            = ReadStoreOverview(QFile::encodeName(mail), { format, false, own, false });
        QCOMPARE(renamed.mailboxes[0].path, QByteArray("Anna/INBOX"));
        QCOMPARE(renamed.mailboxes[0].counts.messages, 2u);

        // Made from the first overview, not the renamed one, so mailbox 2 is bob's, as in the list
        // above.
        const QJsonObject json = QJsonDocument::fromJson(OverviewJson(overview)).object();
        QCOMPARE(json["messages"].toInt(), 8);
        QCOMPARE(json["storeVersions"].toArray().size(), 2);
        QCOMPARE(
            json["mailboxes"].toArray()[2].toObject()["path"].toString(), QString("bob@example.org/INBOX"));
    }

    // The conversion writes the tree the overview shows.
    QMessageSavingThread worker;
    // The run must get the same keepStorePaths as the overview did, and before it starts;
    // otherwise the two trees would differ for that reason alone.
    ConversionOptions options;
    options.keepStorePaths = keepStorePaths;
    worker.setOptions(options);
    worker.StartConversion(QFile::encodeName(mail), QFile::encodeName(dir.path() + "/Out"), format);
    // The report is read after the thread has ended. The limit of 60 seconds turns a hanging run
    // into a failed test.
    QVERIFY(worker.wait(60000));
    const ConversionReport report = worker.LastReport();
    QVERIFY2(report.complete(), qPrintable(report.writeError + report.refusal));
    const QString output = dir.path() + (format == OutputFormat::Rge ? "/Out.rge" : "/Out");
    // Compared as equal sets: a mailbox that is shown but not written fails just as one written
    // but not shown.
    QCOMPARE(writtenMailboxes(output, format), paths(overview));
}

void TestStoreOverview::overviewIsTheTreeWritten_data()
{
    QTest::addColumn<QString>("store");
    QTest::addColumn<OutputFormat>("format");
    // Three stores in three formats make nine rows, each named after both so that a failure tells
    // which pair it was.
    for (const char *store : { "hoover-testdata", "partial-emlx-converter", "search-emlx-mailbox" }) {
        QTest::addRow("%s, archive", store) << QString(store) << OutputFormat::Rge;
        QTest::addRow("%s, mbox", store) << QString(store) << OutputFormat::Mbox;
        QTest::addRow("%s, maildir", store) << QString(store) << OutputFormat::Maildir;
    }
}

// On the fixture stores: every mailbox written is one the overview shows,
// and the overview counts every message the conversion reads.
void TestStoreOverview::overviewIsTheTreeWritten()
{
    QFETCH(QString, store);
    QFETCH(OutputFormat, format);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    // MAILFERRY_FIXTURES_DIR has to be a string literal set by the build, as it is joined to the
    // next literal at compile time.
    const QByteArray mail = QFile::encodeName(QStringLiteral(MAILFERRY_FIXTURES_DIR "/real-emlx/") + store);
    const StoreOverview overview = ReadStoreOverview(mail, { format, false, {}, false });
    QVERIFY(!overview.mailboxes.isEmpty());

    QMessageSavingThread worker;
    worker.StartConversion(mail, QFile::encodeName(dir.path() + "/Out"), format);
    QVERIFY(worker.wait(60000));
    const ConversionReport report = worker.LastReport();
    QVERIFY(!report.failed());
    // The overview counts feed messages apart from its total, while the report's total takes them
    // in, so they are added before comparing.
    QCOMPARE(overview.total.messages + overview.feedMessages, quint64(report.total));
    const QString output = dir.path() + (format == OutputFormat::Rge ? "/Out.rge" : "/Out");
    const QSet<QByteArray> written = writtenMailboxes(output, format);
    // Needed before the next check, because an empty set is contained in any set and a run that
    // wrote nothing would pass.
    QVERIFY(!written.isEmpty());
    // Goes one way only, unlike the check on the built store: the overview may show a mailbox the
    // run did not write.
    QVERIFY2(paths(overview).contains(written), qPrintable(QString::fromUtf8(written.values().join(", "))));
}

// Only the chosen mailboxes are written; the others are counted, not read
// (an unreadable file in them is no error).
void TestStoreOverview::choiceLeavesMailboxesUnread()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString mail = dir.path() + "/Mail";
    const StoreBuilder store(mail);
    buildUpgradedStore(store);
    // An empty file in bob's inbox, the ninth message of the store. It would be reported as an
    // empty message if the run read it.
    store.write(QString("V10/%1/INBOX.mbox/Messages/9.emlx").arg(BobId), QByteArray());

    ConversionOptions options;
    options.choice = { { "*/INBOX", "Mailboxes/**" }, { "bob@*/**" } };
    QMessageSavingThread worker;
    worker.setOptions(options);
    worker.StartConversion(
        QFile::encodeName(mail), QFile::encodeName(dir.path() + "/Out"), OutputFormat::Maildir);
    QVERIFY(worker.wait(60000));
    const ConversionReport report = worker.LastReport();
    QVERIFY2(report.complete(), qPrintable(report.emptyMessages.join(", ")));
    // Written are 2 messages from anna's joined inbox and 2 from Work. Not chosen are bob's 4, the
    // empty file among them, and the 1 in Archive. Together they are the 9 in the store, so no
    // message goes uncounted.
    QCOMPARE(report.written, 4u);
    QCOMPARE(report.notChosen, 5u);
    QCOMPARE(writtenMailboxes(dir.path() + "/Out", OutputFormat::Maildir),
        (QSet<QByteArray> { "anna@mail.example.com/INBOX", "Mailboxes/Work" }));
}

// Runs the tests under QCoreApplication, so no display is needed. The .moc file is included below
// because the Q_OBJECT class is declared in this source file.
QTEST_GUILESS_MAIN(TestStoreOverview)
#include "tst_storeoverview.moc"
