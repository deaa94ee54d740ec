/*
 * Feeds messages through ImapUploader into a private Dovecot, then reads the mailboxes back over a
 * separate ImapClient to see what arrived and how often. messageNumber() builds the same message
 * for the same number, so a later run can offer exactly what an earlier one sent. The uploader is
 * used in a fixed order: start(), add() for each message, finish(), then takeOutcomes(). Two
 * things carry over between runs, the journal file and the mail on the server, and the resume
 * tests change one or the other in between. idsIn() then counts by Subject, which shows both
 * losses and duplicates.
 */
#include "DovecotServer.h"
#include "imap/ImapSyntax.h"
#include "imap/ImapUploader.h"

#include <QtTest>

// Uploads into a private Dovecot: the tree, flags and dates, and never a
// message twice, whatever cut the run.
class TestImapUpload : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs these slots in the order declared, and a slot ending in _data supplies the rows
    // for its namesake. Each test starts a Dovecot of its own, so no mail passes from one to the
    // next.
    void uploadsTheTree();
    void resumesWithoutDuplicates_data();
    void resumesWithoutDuplicates();
    void refusalWhileTheNextBatchIsOnTheWire();
    void reconnectsAfterADroppedConnection_data();
    void reconnectsAfterADroppedConnection();
    void journalIsCheckedAgainstTheServer_data();
    void journalIsCheckedAgainstTheServer();
    void oneUploadAtATimePerDestination();
    void serverShutdownEndsTheRun();
    void wrongPasswordIsAskedOnce();
    void fullQuotaEndsTheRun();
};

namespace {

// Two calls with the same server and journal describe the same upload, which is how the tests
// resume a run or start a rival one. An empty journal path is passed where the test needs no
// journal. The root has two levels, so a mailbox such as Box ends up as Imported.Mail.Box.
ImapUploadSettings settingsFor(const DovecotServer &server, const QByteArray &journal)
{
    ImapUploadSettings settings;
    settings.destination.host = QStringLiteral("localhost");
    settings.destination.port = server.tlsPort();
    settings.destination.user = DovecotServer::user();
    settings.destination.root = QStringList { "Imported", "Mail" };
    settings.password = DovecotServer::password();
    settings.caFile = server.caFile();
    settings.timeoutMs = 20000;
    settings.backoffMs = 100;
    settings.journalPath = journal;
    return settings;
}

// All parts follow from n, and the body grows by 100 bytes a number, so no two numbers give the
// same size. Number 75, for instance, is flagged \Seen and dated 20 March 2021, 10:15 at +01:00;
// an even number gets \Flagged and $Forwarded. The day stays within 1 to 28 for any n from 0 up.
// Lines end in a bare LF here, while the server hands them back with CRLF.
ImapUploadMessage messageNumber(int n, const QStringList &mailbox)
{
    const QByteArray id = "<m" + QByteArray::number(n) + "@example.org>";
    ImapUploadMessage message;
    message.mailbox = mailbox;
    message.source
        = "Mailboxes/" + mailbox.join('/').toUtf8() + "/Messages/" + QByteArray::number(n) + ".emlx";
    message.bytes = "From: a@example.org\nMessage-ID: " + id + "\nSubject: " + QByteArray::number(n)
        + "\n\nBody " + QByteArray(n * 100, 'b') + "\n";
    message.messageId = id;
    message.flags = n % 2 ? QByteArrayList { "\\Seen" } : QByteArrayList { "\\Flagged", "$Forwarded" };
    message.received = QDateTime(QDate(2021, 3, 1 + n % 28), QTime(10, n % 60, 0), Qt::OffsetFromUTC, 3600);
    return message;
}

// What the mailbox holds, by Subject (each test message has its own): a
// count, so that a duplicate shows.
QHash<QByteArray, int> idsIn(ImapClient &client, const QString &mailbox)
{
    QHash<QByteArray, int> ids;
    ImapError error;
    quint32 exists = 0;
    // A mailbox that cannot be opened gives an empty hash, so the caller's check of the size
    // fails.
    if (!client.select(mailbox, true, nullptr, &error, &exists))
        return ids;
    // Tries the UIDs one after another instead of searching. Gaps are normal after an expunge or a
    // refusal, so a failed fetch is passed over. UIDs from 1000 up are not seen, which is ample
    // for the hundred messages the largest test sends.
    for (quint32 uid = 1; exists > 0 && uid < 1000; ++uid) {
        ImapFetched fetched;
        if (!client.fetchMessage(uid, &fetched, &error))
            continue;
        const qsizetype at = fetched.bytes.indexOf("Subject: ");
        // The 9 is the length of "Subject: ". The value runs from there to the CR that the
        // server's line ends bring: for "Subject: 7" the length works out as one character.
        ids[fetched.bytes.mid(at + 9, fetched.bytes.indexOf('\r', at) - at - 9)] += 1;
    }
    return ids;
}

// A connection apart from the uploader's, so the checks rest on what the server holds and not on
// what the uploader reports. The error text is dropped; callers learn only whether it worked.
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

void TestImapUpload::uploadsTheTree()
{
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir state;
    ImapUploader uploader(settingsFor(server, state.filePath("journal").toUtf8()));
    ImapError error;
    QVERIFY2(uploader.start(&error), qPrintable(error.text));
    // A plain name, a child with an accent and an ampersand, which IMAP's modified UTF-7 must both
    // encode, and a name containing the server's own separator.
    const QList<QStringList> mailboxes { { "Work" }, { "Work", "Café & Co" }, { "a.b/c" } };
    QList<ImapUploadMessage> sent;
    for (int n = 0; n < 9; ++n) {
        sent.append(messageNumber(n, mailboxes[n % 3]));
        QVERIFY2(uploader.add(sent.last()), qPrintable(uploader.error().text));
    }
    // add() accepts the empty message, and the refusal appears only among the outcomes: one
    // message the server will not take must not end the run.
    ImapUploadMessage empty = messageNumber(99, { "Work" });
    empty.bytes.clear(); // refused by the server; the others go on
    QVERIFY(uploader.add(empty));
    QVERIFY2(uploader.finish(), qPrintable(uploader.error().text));
    const QList<ImapUploadOutcome> outcomes = uploader.takeOutcomes();
    // Nine stored and one refused. The empty message was added last and its outcome is expected
    // last.
    QCOMPARE(outcomes.size(), 10);
    QCOMPARE(
        std::count_if(outcomes.cbegin(), outcomes.cend(),
            [](const ImapUploadOutcome &o) { return o.kind == ImapUploadOutcome::Uploaded && o.uid > 0; }),
        9);
    QCOMPARE(outcomes.last().kind, ImapUploadOutcome::Refused);
    QVERIFY(!outcomes.last().refusal.isEmpty());

    ImapClient client;
    QVERIFY(connectClient(client, server));
    QList<ImapMailbox> listed;
    // In LIST the star also matches across separators, so the pattern covers the root and
    // everything below it.
    QVERIFY(client.list(QStringLiteral("Imported*"), &listed, &error));
    QStringList names;
    for (const ImapMailbox &mailbox : listed)
        names.append(mailbox.name);
    // LIST promises no order. After sorting, a_b_c comes last because capitals sort before small
    // letters; its dot and slash both became underscores, or the name would have opened new
    // levels.
    names.sort();
    QCOMPARE(names,
        QStringList({ "Imported", "Imported.Mail", "Imported.Mail.Work", "Imported.Mail.Work.Café & Co",
            "Imported.Mail.a_b_c" }));
    for (const ImapUploadOutcome &outcome : outcomes) {
        if (outcome.kind != ImapUploadOutcome::Uploaded)
            continue;
        // The source path holds both mailbox and number and so is unique. Only uploaded messages
        // get this far, and all of those are in sent, so the search finds one.
        const auto original = std::find_if(sent.cbegin(), sent.cend(),
            [&](const ImapUploadMessage &m) { return m.source == outcome.source; });
        QVERIFY(client.select(outcome.mailbox, true, nullptr, &error));
        ImapFetched fetched;
        QVERIFY2(client.fetchMessage(outcome.uid, &fetched, &error), qPrintable(error.text));
        QCOMPARE(fetched.bytes, ImapSyntax::withCrLf(original->bytes));
        // QDateTime compares the moment, so the same time given in another offset would still be
        // equal.
        QCOMPARE(fetched.internalDate, original->received);
        // Tests for the flags sent and tolerates others, since a server may add its own, such as
        // \Recent.
        for (const QByteArray &flag : original->flags)
            QVERIFY(fetched.flags.contains(flag));
    }
}

void TestImapUpload::resumesWithoutDuplicates_data()
{
    // Without the journal, the second run can learn what was stored only by asking the server.
    QTest::addColumn<bool>("keepJournal");
    QTest::newRow("journal") << true;
    QTest::newRow("journal removed") << false;
}

// A first run stops after some of the messages; the second run is given all
// of them and sends only the rest.
void TestImapUpload::resumesWithoutDuplicates()
{
    QFETCH(bool, keepJournal);
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir state;
    const QByteArray journal = state.filePath("journal").toUtf8();
    ImapError error;
    {
        // The block destroys the first uploader before the second starts; two at once on one
        // destination are refused, as oneUploadAtATimePerDestination() shows.
        ImapUploader first(settingsFor(server, journal));
        QVERIFY2(first.start(&error), qPrintable(error.text));
        for (int n = 0; n < 5; ++n)
            QVERIFY(first.add(messageNumber(n, { "Inbox copy" })));
        QVERIFY(first.finish());
    }
    if (!keepJournal)
        QVERIFY(QFile::remove(QString::fromUtf8(journal)));
    // In the second row the file is gone and no path is given either, so this run keeps no journal
    // at all.
    ImapUploader second(settingsFor(server, keepJournal ? journal : QByteArray()));
    QVERIFY2(second.start(&error), qPrintable(error.text));
    for (int n = 0; n < 12; ++n)
        QVERIFY(second.add(messageNumber(n, { "Inbox copy" })));
    QVERIFY(second.finish());
    const QList<ImapUploadOutcome> outcomes = second.takeOutcomes();
    QCOMPARE(std::count_if(outcomes.cbegin(), outcomes.cend(),
                 [](const ImapUploadOutcome &o) { return o.kind == ImapUploadOutcome::AlreadyThere; }),
        5);
    // Twelve offered less five already there leaves seven. A set is used so that a UID given to
    // two messages shows as a smaller count.
    QSet<quint32> uids; // the server's UIDs, one for each message sent in one command
    for (const ImapUploadOutcome &outcome : outcomes) {
        if (outcome.kind == ImapUploadOutcome::Uploaded)
            uids.insert(outcome.uid);
    }
    QCOMPARE(uids.size(), 7);
    QVERIFY(!uids.contains(0));

    ImapClient client;
    QVERIFY(connectClient(client, server));
    const QHash<QByteArray, int> ids = idsIn(client, second.mailboxName({ "Inbox copy" }));
    QCOMPARE(ids.size(), 12);
    for (auto it = ids.cbegin(); it != ids.cend(); ++it)
        QVERIFY2(it.value() == 1, it.key().constData());
}

// A batch the server refuses for one message is sent again a message a
// command while the batch after it is already on the wire: every other
// message arrives once, and each keeps the UID the server gave it.
void TestImapUpload::refusalWhileTheNextBatchIsOnTheWire()
{
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir state;
    ImapUploader uploader(settingsFor(server, state.filePath("journal").toUtf8()));
    ImapError error;
    QVERIFY2(uploader.start(&error), qPrintable(error.text));
    // The case needs more messages than one batch holds; with fewer, nothing would be on the wire
    // behind the refused batch. Number 3 comes early, so the refusal falls into the first one.
    for (int n = 0; n < 80; ++n) {
        ImapUploadMessage message = messageNumber(n, { "Long" });
        if (n == 3)
            message.bytes.clear(); // refused by the server
        QVERIFY2(uploader.add(message), qPrintable(uploader.error().text));
    }
    QVERIFY2(uploader.finish(), qPrintable(uploader.error().text));
    const QList<ImapUploadOutcome> outcomes = uploader.takeOutcomes();
    QCOMPARE(outcomes.size(), 80);
    QSet<quint32> uids;
    for (const ImapUploadOutcome &outcome : outcomes) {
        // The slash matters: without it, 13, 23 and the other numbers ending in 3 would match too.
        if (outcome.source.endsWith("/3.emlx"))
            QCOMPARE(outcome.kind, ImapUploadOutcome::Refused);
        else if (outcome.kind == ImapUploadOutcome::Uploaded)
            uids.insert(outcome.uid);
    }
    QCOMPARE(uids.size(), 79);
    QVERIFY(!uids.contains(0));

    ImapClient client;
    QVERIFY(connectClient(client, server));
    const QHash<QByteArray, int> ids = idsIn(client, uploader.mailboxName({ "Long" }));
    QCOMPARE(ids.size(), 79);
    for (auto it = ids.cbegin(); it != ids.cend(); ++it)
        QVERIFY2(it.value() == 1, it.key().constData());
    // Distinct UIDs could still be attached to the wrong messages, for example all shifted by one
    // after the refused number 3. So each UID is fetched and the Subject found there must lead
    // back to the outcome that claims it: Subject 17 belongs to the source ending in
    // Messages/17.emlx.
    for (quint32 uid : std::as_const(uids)) {
        ImapFetched fetched;
        QVERIFY2(client.fetchMessage(uid, &fetched, &error), qPrintable(error.text));
        // Here the 9 is added at once, so at already points to the value itself, unlike in
        // idsIn().
        const qsizetype at = fetched.bytes.indexOf("Subject: ") + 9;
        const QByteArray subject = fetched.bytes.mid(at, fetched.bytes.indexOf('\r', at) - at);
        const auto outcome = std::find_if(
            outcomes.cbegin(), outcomes.cend(), [&](const ImapUploadOutcome &o) { return o.uid == uid; });
        QCOMPARE(outcome->source, "Mailboxes/Long/Messages/" + subject + ".emlx");
    }
}

void TestImapUpload::reconnectsAfterADroppedConnection_data()
{
    // Messages sent but not confirmed when the connection fell must be recognised on the server;
    // the two rows cover messages with and without an ID to look for.
    QTest::addColumn<bool>("withMessageId");
    QTest::newRow("found again by Message-ID and size") << true;
    QTest::newRow("found again by size and digest") << false;
}

// The connection drops between batches and within one: the uploader
// connects again and nothing arrives twice.
void TestImapUpload::reconnectsAfterADroppedConnection()
{
    QFETCH(bool, withMessageId);
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir state;
    ImapUploader uploader(settingsFor(server, state.filePath("journal").toUtf8()));
    ImapError error;
    QVERIFY2(uploader.start(&error), qPrintable(error.text));
    for (int n = 0; n < 100; ++n) {
        // The drop comes just before an add(), when earlier messages may be sent but not yet
        // confirmed. Those are the ones a careless retry would store twice.
        if (n == 40 || n == 75)
            server.dropConnections();
        ImapUploadMessage message = messageNumber(n, { "Big" });
        if (!withMessageId) {
            // Cuts out the whole header line: 12 characters of "Message-ID: ", the ID and one LF.
            // For the 16-character ID of number 7 that makes 29 bytes. The ID may be cleared only
            // afterwards, as its length is needed here.
            message.bytes.remove(message.bytes.indexOf("Message-ID: "), message.messageId.size() + 13);
            message.messageId.clear();
        }
        QVERIFY2(uploader.add(message), qPrintable(uploader.error().text));
    }
    QVERIFY2(uploader.finish(), qPrintable(uploader.error().text));
    // Two drops need at least two new connections; further attempts are allowed.
    QVERIFY(uploader.reconnects() >= 2);
    ImapClient client;
    QVERIFY(connectClient(client, server));
    const QHash<QByteArray, int> ids = idsIn(client, uploader.mailboxName({ "Big" }));
    QCOMPARE(ids.size(), 100);
    for (auto it = ids.cbegin(); it != ids.cend(); ++it)
        QVERIFY2(it.value() == 1, it.key().constData());
}

// Dovecot stopped mid-run says BYE: the run ends with its words; started
// again, the next run completes the upload without duplicates.
void TestImapUpload::serverShutdownEndsTheRun()
{
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir state;
    const QByteArray journal = state.filePath("journal").toUtf8();
    ImapError error;
    {
        ImapUploader uploader(settingsFor(server, journal));
        QVERIFY2(uploader.start(&error), qPrintable(error.text));
        bool ended = false;
        for (int n = 0; n < 60 && !ended; ++n) {
            // 40 messages have been handed over by now, so the second run finds part of the work
            // done and part of it open.
            if (n == 40)
                server.stop();
            ended = !uploader.add(messageNumber(n, { "Cut" }));
        }
        // add() may go on accepting messages for a while after the server has stopped. If none of
        // the calls failed, finish() has to; after a failed add() it is not called any more.
        QVERIFY(ended || !uploader.finish());
        // Which of the two it is depends on whether the client still reads the BYE or first
        // notices the closed connection.
        QVERIFY2(uploader.error().kind == ImapError::Bye || uploader.error().kind == ImapError::Network,
            qPrintable(uploader.error().text));
    }
    // The same server object starts again, so the mail of the first run is still there. The
    // settings below are built after this, which gives them the port the server has now.
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    ImapUploader again(settingsFor(server, journal));
    QVERIFY2(again.start(&error), qPrintable(error.text));
    // All 60 are offered again, whatever the first run managed. One copy of each at the end means
    // that the stored ones were recognised and the rest were sent.
    for (int n = 0; n < 60; ++n)
        QVERIFY(again.add(messageNumber(n, { "Cut" })));
    QVERIFY2(again.finish(), qPrintable(again.error().text));
    ImapClient client;
    QVERIFY(connectClient(client, server));
    const QHash<QByteArray, int> ids = idsIn(client, again.mailboxName({ "Cut" }));
    QCOMPARE(ids.size(), 60);
    for (auto it = ids.cbegin(); it != ids.cend(); ++it)
        QVERIFY2(it.value() == 1, it.key().constData());
}

void TestImapUpload::wrongPasswordIsAskedOnce()
{
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    ImapUploadSettings settings = settingsFor(server, {});
    settings.password = QStringLiteral("wrong");
    ImapUploader uploader(settings);
    ImapError error;
    QVERIFY(!uploader.start(&error));
    QCOMPARE(error.kind, ImapError::Login);
    // Dovecot writes its log on its own time, so the test first waits for the entry and then
    // counts. A second attempt with the same password would show as a second entry; some servers
    // lock an account for that.
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains(QStringLiteral("auth failed")), 10000);
    QCOMPARE(server.log().count(QStringLiteral("auth failed")), 1);
}

void TestImapUpload::fullQuotaEndsTheRun()
{
    DovecotServer::Options options;
    // The bodies of numbers 0 to 24 alone make 30,000 bytes, and all 60 would make 177,000, so the
    // quota is certain to run out on the way.
    options.quota = QStringLiteral("30K");
    DovecotServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    ImapUploader uploader(settingsFor(server, {}));
    ImapError error;
    QVERIFY2(uploader.start(&error), qPrintable(error.text));
    bool ended = false;
    for (int n = 0; n < 60 && !ended; ++n)
        ended = !uploader.add(messageNumber(n, { "Full" }));
    // The refusal can surface in a later add() or only in finish(), depending on when the answer
    // is read. Unlike the empty message in uploadsTheTree(), a full quota ends the run, since the
    // messages after it would fare no better.
    QVERIFY(ended || !uploader.finish());
    QCOMPARE(uploader.error().kind, ImapError::OverQuota);
    QVERIFY2(
        uploader.error().text.contains(QStringLiteral("Quota exceeded")), qPrintable(uploader.error().text));
    // Outcomes can still be taken after a failed run, so the caller learns what became of the
    // messages handled before the end.
    QVERIFY(!uploader.takeOutcomes().isEmpty());
}

void TestImapUpload::journalIsCheckedAgainstTheServer_data()
{
    QTest::addColumn<QString>("change");
    // How many of the six the second run must report as Uploaded.
    QTest::addColumn<int>("sentAgain");
    QTest::newRow("nothing changed: the journal holds") << QStringLiteral("none") << 0;
    QTest::newRow("the messages removed") << QStringLiteral("expunge") << 6;
    QTest::newRow("the mailbox made anew: another UIDVALIDITY") << QStringLiteral("recreate") << 6;
    QTest::newRow("two of six removed") << QStringLiteral("expunge two") << 2;
}

// Before the journal counts for a mailbox, the server must still have it as
// the journal knew it; else each message is looked for, and what is missing
// is sent again. Never "already there" for what the server does not hold.
void TestImapUpload::journalIsCheckedAgainstTheServer()
{
    QFETCH(QString, change);
    QFETCH(int, sentAgain);
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir state;
    const QByteArray journal = state.filePath("journal").toUtf8();
    ImapError error;
    // Declared outside the block because the change to the server needs them after the first
    // uploader is gone.
    QList<quint32> uids;
    QString mailbox;
    {
        ImapUploader first(settingsFor(server, journal));
        QVERIFY2(first.start(&error), qPrintable(error.text));
        for (int n = 0; n < 6; ++n)
            QVERIFY(first.add(messageNumber(n, { "Box" })));
        QVERIFY2(first.finish(), qPrintable(first.error().text));
        for (const ImapUploadOutcome &outcome : first.takeOutcomes())
            uids.append(outcome.uid);
        mailbox = first.mailboxName({ "Box" });
    }
    if (change.startsWith(QStringLiteral("expunge"))) {
        ImapClient client;
        QVERIFY(connectClient(client, server));
        QVERIFY(client.select(mailbox, false, nullptr, &error));
        // Both expunge rows come here. For "expunge two", mid(1, 2) takes the second and third UID
        // and leaves four messages; the other row passes all six.
        QVERIFY2(client.expunge(change.endsWith(QStringLiteral("two")) ? uids.mid(1, 2) : uids, &error),
            qPrintable(error.text));
        client.logout();
    } else if (change == QStringLiteral("recreate")) {
        // Dovecot's Maildir++ layout keeps each mailbox in one folder named with a leading dot,
        // here .Imported.Mail.Box. Removing it behind the server's back also removes the UID data
        // kept inside, so the mailbox made in its place starts with a new UIDVALIDITY, and the
        // UIDs in the journal mean nothing there.
        QVERIFY(QDir(server.maildir() + QStringLiteral("/.") + mailbox).removeRecursively());
    }

    ImapUploader again(settingsFor(server, journal));
    QVERIFY2(again.start(&error), qPrintable(error.text));
    for (int n = 0; n < 6; ++n)
        QVERIFY(again.add(messageNumber(n, { "Box" })));
    QVERIFY2(again.finish(), qPrintable(again.error().text));
    const QList<ImapUploadOutcome> outcomes = again.takeOutcomes();
    QCOMPARE(outcomes.size(), 6);
    // Together with the six on the server this covers both errors: too few sent would leave gaps,
    // too many would make duplicates.
    QCOMPARE(std::count_if(outcomes.cbegin(), outcomes.cend(),
                 [](const ImapUploadOutcome &o) { return o.kind == ImapUploadOutcome::Uploaded; }),
        sentAgain);
    ImapClient client;
    QVERIFY(connectClient(client, server));
    const QHash<QByteArray, int> ids = idsIn(client, mailbox);
    // Six in each row: whatever was removed came back, and what had stayed was not doubled.
    QCOMPARE(ids.size(), 6);
    for (auto it = ids.cbegin(); it != ids.cend(); ++it)
        QVERIFY2(it.value() == 1, it.key().constData());
}

// A second upload into the same destination while the first runs is
// refused: both would send what the other had not yet confirmed.
void TestImapUpload::oneUploadAtATimePerDestination()
{
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir state;
    const QByteArray journal = state.filePath("journal").toUtf8();
    ImapUploader first(settingsFor(server, journal));
    ImapError error;
    QVERIFY2(first.start(&error), qPrintable(error.text));
    // Same destination and same journal as the first, which has started but not finished.
    ImapUploader second(settingsFor(server, journal));
    QVERIFY(!second.start(&error));
    QCOMPARE(error.kind, ImapError::Journal);
    QVERIFY2(error.text.contains(QStringLiteral("Another upload")), qPrintable(error.text));
    // The refused rival must leave the running upload unharmed, so the first still has to finish
    // properly.
    QVERIFY(first.finish());
}

// Runs on QCoreApplication, so the tests need no display. The moc include below is required
// because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(TestImapUpload)
#include "tst_imapupload.moc"
