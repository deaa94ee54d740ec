/*
 * These tests convert a small mail store with the same message loop the program uses and read the
 * result back from a Dovecot server started for each test. The store is rebuilt before each test,
 * and `convert` takes a writer through folder, prepare, message loop and commit in that order.
 * What arrived is then checked through a separate `ImapClient` session, so the writer's own report
 * is not the only evidence.
 */
#include "DovecotServer.h"
#include "StoreBuilder.h"
#include "applemail/Discovery.h"
#include "imap/ImapSyntax.h"
#include "output/WriterFactory.h"
#include "output/imap/ImapWriter.h"
#include "run/ConversionPipeline.h"

#include <QDirIterator>
#include <QtTest>

// The IMAP output through the conversion's own message loop, into a
// private Dovecot: the store's tree, flags, dates and the very bytes of the
// Maildir output arrive, once, however often the run is started.
class TestImapWriter : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void uploadsWhatTheMaildirOutputHolds();
    void runsAgainWithoutDuplicates_data();
    void runsAgainWithoutDuplicates();
    void refusedLoginEndsTheRun();
    void stopEndsTheUploadAsStopped();

private:
    // Replaced on each `init`, which deletes the previous test's folder. `m_mail` is the encoded
    // path of the store inside it.
    std::unique_ptr<QTemporaryDir> m_dir;
    QByteArray m_mail;
};

namespace {

// A message file with the flags and the received date Mail keeps for it.
QByteArray emlxWith(const QByteArray &message, quint64 flags, qint64 received)
{
    // The first line holds the message's byte count, padded to ten characters, and counts neither
    // itself nor the property list. A reader finds the start of the property list by it, so it
    // must be taken from the unchanged message bytes.
    return QByteArray::number(message.size()).leftJustified(10, ' ') + '\n' + message
        + "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
          "\t<key>date-received</key>\n\t<integer>"
        + QByteArray::number(received) + "</integer>\n\t<key>flags</key>\n\t<integer>"
        + QByteArray::number(flags) + "</integer>\n</dict>\n</plist>\n";
}

QByteArray message(int n)
{
    // The number appears in the Message-ID between `<` and `@`, where the upload test picks it out
    // again. Header lines end in a bare LF and one body line in CRLF, so bytes must be normalised
    // before they can be compared.
    return "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: Message " + QByteArray::number(n)
        + "\nMessage-ID: <" + QByteArray::number(n)
        + "@store.example>\nDate: Mon, 7 Dec 2015 10:00:00 +0100\n\n" + "Body of " + QByteArray::number(n)
        + "\r\nwith mixed line ends.\n";
}

ImapUploadSettings settingsFor(const DovecotServer &server, const QByteArray &journal)
{
    ImapUploadSettings settings;
    settings.destination.host = QStringLiteral("localhost");
    settings.destination.port = server.tlsPort();
    settings.destination.user = DovecotServer::user();
    settings.destination.root = QStringList { "From Mail" };
    settings.password = DovecotServer::password();
    settings.caFile = server.caFile();
    settings.timeoutMs = 20000;
    settings.backoffMs = 100;
    settings.journalPath = journal;
    return settings;
}

// What is left of a conversion for the tests to check. `alreadyThere` stays 0 for a writer that is
// not an `ImapWriter`.
struct Run
{
    ConversionReport report;
    bool prepared = false;
    bool inPlace = false;
    int alreadyThere = 0;
    QString error;
};

Run convert(const QByteArray &mail, MailWriter &writer)
{
    Run run;
    writer.setMailFolder(mail);
    run.prepared = writer.prepare({});
    // A failed prepare ends the run before any message is listed, so the report stays empty and
    // the writer's error is the only result.
    if (!run.prepared) {
        run.error = writer.error().text();
        return run;
    }
    DiscoveryResult found;
    ListMessageFiles(mail, found);
    ConvertMessages(found, mail, writer, run.report, [] {});
    // Commit is skipped when the loop reported a write error, and `inPlace` is then false. The
    // loop's error also takes precedence over the writer's in the next line.
    run.inPlace = run.report.writeError.isEmpty() && writer.commit(false);
    run.error = run.report.writeError.isEmpty() ? writer.error().text() : run.report.writeError;
    if (auto *imap = dynamic_cast<ImapWriter *>(&writer))
        run.alreadyThere = imap->count(ImapUploadOutcome::AlreadyThere);
    return run;
}

// Login is attempted only once the connection stands.
bool connectClient(ImapClient &client, const DovecotServer &server)
{
    ImapEndpoint endpoint;
    endpoint.host = QStringLiteral("localhost");
    endpoint.port = server.tlsPort();
    endpoint.caFile = server.caFile();
    ImapError error;
    return client.connectToServer(endpoint, &error)
        && client.login(DovecotServer::user(), DovecotServer::password(), &error);
}

} // namespace

void TestImapWriter::init()
{
    // Qt Test calls this before every test function and every data row, so a message added by one
    // row is gone in the next. The four messages fill three mailboxes: one nested with a non-ASCII
    // letter and an ampersand, which IMAP's mailbox encoding treats specially, and one with a dot,
    // the separator used in the mailbox names below.
    m_dir = std::make_unique<QTemporaryDir>();
    StoreBuilder store(m_dir->filePath("Mail"));
    store.write("Mailboxes/Work.mbox/Messages/1.emlx", emlxWith(message(1), 1 | 4 | 16, 1600000000));
    store.write("Mailboxes/Work.mbox/Messages/2.emlx", emlxWith(message(2), 2 | 64 | 256, 1500000000));
    store.write("Mailboxes/Work.mbox/Café & Co.mbox/Messages/3.emlx", emlxWith(message(3), 0, 1400000000));
    store.write("Mailboxes/v1.2.mbox/Messages/4.emlx", emlxWith(message(4), 1, 1300000000));
    m_mail = QFile::encodeName(store.root());
}

void TestImapWriter::uploadsWhatTheMaildirOutputHolds()
{
    // What the Maildir output writes, message by message.
    const std::unique_ptr<MailWriter> maildir = MakeMailWriter(OutputFormat::Maildir);
    const QByteArray maildirPath = QFile::encodeName(m_dir->filePath("maildir"));
    maildir->setMailFolder(m_mail);
    QVERIFY(maildir->prepare(maildirPath));
    {
        DiscoveryResult found;
        ListMessageFiles(m_mail, found);
        ConversionReport report;
        ConvertMessages(found, m_mail, *maildir, report, [] {});
        QVERIFY(maildir->commit(false));
    }
    QMultiHash<QString, QByteArray> expected; // mailbox below the root -> bytes
    QDirIterator files(QString::fromUtf8(maildirPath), QDir::Files, QDirIterator::Subdirectories);
    while (files.hasNext()) {
        const QString path = files.next();
        // Only files in a `cur` folder are messages; other files in the tree are passed over.
        if (QFileInfo(path).dir().dirName() != QLatin1String("cur"))
            continue;
        const QString mailbox = QDir(QString::fromUtf8(maildirPath)).relativeFilePath(QFileInfo(path).path());
        // Chopping four characters removes `/cur`, so `Mailboxes/Work/cur` becomes the key
        // `Mailboxes/Work`. The bytes get CRLF line ends, the form in which IMAP carries a
        // message.
        expected.insert(mailbox.chopped(4), ImapSyntax::withCrLf(readAll(path)));
    }
    // Guards the later comparison, which would also hold between two empty sets.
    QCOMPARE(expected.size(), 4);

    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir state;
    ImapWriter writer(settingsFor(server, state.filePath("journal").toUtf8()), nullptr);
    const Run run = convert(m_mail, writer);
    QVERIFY2(run.prepared && run.inPlace, qPrintable(run.error));
    QCOMPARE(run.report.written, 4);
    QCOMPARE(writer.mailboxCount(), 3u);
    QVERIFY(run.report.skippedMessages.isEmpty());

    ImapClient client;
    QVERIFY(connectClient(client, server));
    ImapError error;
    QHash<QByteArray, ImapFetched> byId;
    QMultiHash<QString, QByteArray> arrived;
    for (const QString mailbox : { "Mailboxes/Work", "Mailboxes/Work/Café & Co", "Mailboxes/v1.2" }) {
        const QString name
            = ImapSyntax::joinMailboxPath(QStringList { "From Mail" } + mailbox.split(u'/'), QChar(u'.'));
        quint32 exists = 0;
        QVERIFY2(client.select(name, true, nullptr, &error, &exists), qPrintable(name + ": " + error.text));
        // Counting UIDs up to the number of messages works because the mailbox is new and nothing
        // was removed from it: two messages in Work have UIDs 1 and 2.
        for (quint32 uid = 1; uid <= exists; ++uid) {
            ImapFetched fetched;
            QVERIFY2(client.fetchMessage(uid, &fetched, &error), qPrintable(error.text));
            arrived.insert(
                mailbox == "Mailboxes/v1.2" ? QStringLiteral("Mailboxes/v1.2") : mailbox, fetched.bytes);
            // `Message-ID: <` is 13 characters long. The search for `@` starts behind it because
            // the From and To addresses contain one earlier; for message 3 this yields the key
            // `3`.
            const qsizetype at = fetched.bytes.indexOf("Message-ID: <") + 13;
            fetched.flags.removeAll("\\Recent"); // the server's, for this session
            byId.insert(fetched.bytes.mid(at, fetched.bytes.indexOf('@', at) - at), fetched);
        }
    }
    // Order does not matter here, but a message that is missing, doubled or in the wrong mailbox
    // makes the two unequal.
    QCOMPARE(arrived, expected);
    QCOMPARE(byId.value("1").flags.size(), 3);
    for (const char *flag : { "\\Seen", "\\Answered", "\\Flagged" })
        QVERIFY(byId.value("1").flags.contains(flag));
    for (const char *flag : { "\\Deleted", "\\Draft", "$Forwarded" })
        QVERIFY(byId.value("2").flags.contains(flag));
    QVERIFY(byId.value("3").flags.isEmpty());
    // Every message has a Date header in December 2015, while 1600000000 falls in September 2020,
    // so a match shows that the received date was used.
    QCOMPARE(byId.value("1").internalDate.toSecsSinceEpoch(), 1600000000);
    QCOMPARE(byId.value("4").internalDate.toSecsSinceEpoch(), 1300000000);
}

void TestImapWriter::runsAgainWithoutDuplicates_data()
{
    // With the journal removed, the second run has no local record of what the first one sent.
    QTest::addColumn<bool>("keepJournal");
    QTest::newRow("journal") << true;
    QTest::newRow("journal removed") << false;
}

void TestImapWriter::runsAgainWithoutDuplicates()
{
    QFETCH(bool, keepJournal);
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir state;
    const QByteArray journal = state.filePath("journal").toUtf8();
    {
        // The scope destroys the first writer before its journal is removed or opened by the
        // second one.
        ImapWriter first(settingsFor(server, journal), nullptr);
        const Run run = convert(m_mail, first);
        QVERIFY2(run.inPlace, qPrintable(run.error));
    }
    if (!keepJournal)
        QVERIFY(QFile::remove(QString::fromUtf8(journal)));
    // One message more in the store since.
    StoreBuilder(QString::fromUtf8(m_mail))
        .write("Mailboxes/Work.mbox/Messages/5.emlx", emlxWith(message(5), 1, 1));
    ImapWriter second(settingsFor(server, journal), nullptr);
    const Run run = convert(m_mail, second);
    QVERIFY2(run.inPlace, qPrintable(run.error));
    // Messages found already there count as written too: 4 old and 1 new make 5.
    QCOMPARE(run.report.written, 5);
    QCOMPARE(run.alreadyThere, 4);
    ImapClient client;
    QVERIFY(connectClient(client, server));
    ImapError error;
    quint32 exists = 0;
    QVERIFY(client.select(QStringLiteral("From Mail.Mailboxes.Work"), true, nullptr, &error, &exists));
    // Work holds messages 1, 2 and 5. Sending the first two again would make it 5 messages.
    QCOMPARE(exists, 3u);
}

void TestImapWriter::refusedLoginEndsTheRun()
{
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    ImapUploadSettings settings = settingsFor(server, {});
    settings.password = QStringLiteral("wrong");
    ImapWriter writer(settings, nullptr);
    const Run run = convert(m_mail, writer);
    // The login belongs to prepare, so a wrong password shows up before the message loop. The
    // error text must not repeat the password, which is why a recognisable word is used for it.
    QVERIFY(!run.prepared);
    QVERIFY2(run.error.contains(QStringLiteral("refused the user name or password")), qPrintable(run.error));
    QVERIFY(!run.error.contains(QStringLiteral("wrong")));
}

// Stop during a wait for the server: the run ends at once as stopped, not
// failed, with only confirmed messages counted.
void TestImapWriter::stopEndsTheUploadAsStopped()
{
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    // Declared before the writer that keeps its address, so it is destroyed after it.
    std::atomic<bool> stop { false };
    ImapWriter writer(settingsFor(server, {}), &stop);
    writer.setMailFolder(m_mail);
    QVERIFY(writer.prepare({}));
    DiscoveryResult found;
    ListMessageFiles(m_mail, found);
    ConversionReport report;
    // Set only after prepare has succeeded, so the stop meets the message loop and not the login.
    // No message can have been confirmed by then, hence the count of 0.
    stop = true;
    ConvertMessages(found, m_mail, writer, report, [] {});
    QVERIFY2(report.writeError.isEmpty(), qPrintable(report.writeError));
    QCOMPARE(report.written, 0u);
    QVERIFY(writer.commit(true));
}

QTEST_GUILESS_MAIN(TestImapWriter)
#include "tst_imapwriter.moc"
