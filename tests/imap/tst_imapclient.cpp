/*
 * Puts an ImapClient through login, certificate and plain-text refusals, mailbox names, append and
 * fetch, quota, a lost connection and cancellation, and compares its answers with what the server
 * holds or logs. Apart from the last test, which listens on a bare QTcpServer, the tests start a
 * DovecotServer of their own with the options the case needs. The server is started before
 * endpointOf reads its ports and CA file into an ImapEndpoint; START and CONNECT wrap that
 * opening. After a failing call the tests look at the kind in ImapError as well as the returned
 * bool, since the kind tells a refusal by the client from one by the server.
 */
#include "DovecotServer.h"
#include "imap/ImapClient.h"
#include "imap/ImapSyntax.h"

#include <QTcpServer>
#include <QtTest>

#include <thread>

// The IMAP client against a private Dovecot on a loopback port.
class TestImapClient : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test runs logsIn once per row that logsIn_data adds; slots ending in _data are not run as
    // tests themselves.
    void logsIn_data();
    void logsIn();
    void wrongPasswordIsOneAttempt();
    void refusesUnverifiedCertificates();
    void refusesPlainConnections();
    void mailboxNames_data();
    void mailboxNames();
    void appendsAndReadsBack();
    void quotaEndsTheAppend();
    void droppedConnection();
    void stopEndsAWaitOnASilentServer();
};

// Leaves allowPlain at its default, which the client treats as a refusal, so a test that wants an
// unencrypted session has to set it on the returned endpoint.
static ImapEndpoint endpointOf(const DovecotServer &server, ImapEndpoint::Security security)
{
    ImapEndpoint endpoint;
    endpoint.host = QStringLiteral("localhost");
    // STARTTLS begins unencrypted and upgrades on the same connection, so it shares the plain
    // port; only TLS from the first byte has a port of its own.
    endpoint.port = security == ImapEndpoint::Security::Tls ? server.tlsPort() : server.plainPort();
    endpoint.security = security;
    endpoint.caFile = server.caFile();
    endpoint.timeoutMs = 20000;
    return endpoint;
}

// A macro because QVERIFY2 returns from the function it stands in. In a helper function a failure
// would leave just the helper, and the test would go on without a server.
#define START(server) QVERIFY2((server).start(), qPrintable((server).errorString()))

// The do/while makes this one statement, and connectError has its own scope, so it does not clash
// with a test's own error variable. The && skips the login when connecting failed, so the text
// shown belongs to the step that went wrong.
#define CONNECT(client, server, security)                                                                    \
    do {                                                                                                     \
        ImapError connectError;                                                                              \
        QVERIFY2((client).connectToServer(endpointOf(server, security), &connectError)                       \
                && (client).login(DovecotServer::user(), DovecotServer::password(), &connectError),          \
            qPrintable(connectError.text));                                                                  \
    } while (false)

void TestImapClient::logsIn_data()
{
    QTest::addColumn<ImapEndpoint::Security>("security");
    QTest::addColumn<bool>("allowPlain");
    QTest::newRow("tls") << ImapEndpoint::Security::Tls << false;
    QTest::newRow("starttls") << ImapEndpoint::Security::StartTls << false;
    QTest::newRow("plain, loopback") << ImapEndpoint::Security::Plain << true;
}

void TestImapClient::logsIn()
{
    QFETCH(ImapEndpoint::Security, security);
    QFETCH(bool, allowPlain);
    DovecotServer::Options options;
    options.allowPlain = allowPlain;
    DovecotServer server(options);
    START(server);
    ImapClient client;
    ImapEndpoint endpoint = endpointOf(server, security);
    endpoint.allowPlain = allowPlain;
    endpoint.host = QStringLiteral("127.0.0.1");
    ImapError error;
    if (security != ImapEndpoint::Security::Plain)
        endpoint.host = QStringLiteral("localhost"); // the certificate's name
    QVERIFY2(client.connectToServer(endpoint, &error), qPrintable(error.text));
    QVERIFY2(client.login(DovecotServer::user(), DovecotServer::password(), &error), qPrintable(error.text));
    QVERIFY(client.hasCapability("UIDPLUS")); // the capabilities after login, not the greeting's
    QChar separator;
    QVERIFY2(client.separator(&separator, &error), qPrintable(error.text));
    // Default server options give a dot; mailboxNames covers the slash as well.
    QCOMPARE(separator, QChar(u'.'));
    client.logout();
    QVERIFY(!client.isConnected());
}

void TestImapClient::wrongPasswordIsOneAttempt()
{
    DovecotServer server;
    START(server);
    ImapClient client;
    ImapError error;
    QVERIFY(client.connectToServer(endpointOf(server, ImapEndpoint::Security::Tls), &error));
    QVERIFY(!client.login(DovecotServer::user(), QStringLiteral("not the password"), &error));
    QCOMPARE(error.kind, ImapError::Login);
    QVERIFY2(error.text.contains(QStringLiteral("Authentication failed")), qPrintable(error.text));
    // The error text may be shown or logged, so it must not repeat the password that was tried.
    QVERIFY(!error.text.contains(QStringLiteral("not the password")));
    client.logout();
    // The server logs from its own process, and Dovecot sums up the attempts when the login
    // connection ends. Hence the logout first and then polling for up to ten seconds. A client
    // that quietly tried a second time on this connection would give "2 attempts" in the line
    // checked next.
    QTRY_VERIFY_WITH_TIMEOUT(server.log().contains(QStringLiteral("auth failed")), 10000);
    QVERIFY2(server.log().contains(QStringLiteral("auth failed, 1 attempts")), qPrintable(server.log()));
}

// In the first pass the authority is known, but the certificate names mail.example.org while the
// client asks for localhost. In the second the CA file is gone, so the issuer cannot be checked.
// Both have to end as Certificate errors that carry the fingerprint, which lets a user compare it
// with the server's.
void TestImapClient::refusesUnverifiedCertificates()
{
    DovecotServer::Options options;
    options.certificateHost = QStringLiteral("mail.example.org");
    DovecotServer server(options);
    START(server);
    const QString fingerprint = server.certificateFingerprint();
    QVERIFY(!fingerprint.isEmpty());
    for (const bool withCa : { true, false }) { // another host's name; an unknown authority
        ImapEndpoint endpoint = endpointOf(server, ImapEndpoint::Security::Tls);
        if (!withCa)
            endpoint.caFile.clear();
        ImapClient client;
        ImapError error;
        QVERIFY(!client.connectToServer(endpoint, &error));
        QCOMPARE(error.kind, ImapError::Certificate);
        QVERIFY2(error.text.contains(fingerprint), qPrintable(error.text));
        QVERIFY(!client.isConnected());
    }
}

void TestImapClient::refusesPlainConnections()
{
    DovecotServer::Options options;
    // The server itself would accept a plain login, so the refusals below can come only from the
    // client.
    options.allowPlain = true;
    DovecotServer server(options);
    START(server);
    ImapEndpoint endpoint = endpointOf(server, ImapEndpoint::Security::Plain);
    ImapClient client;
    ImapError error;
    QVERIFY(!client.connectToServer(endpoint, &error)); // loopback, but not allowed by the caller
    QCOMPARE(error.kind, ImapError::Insecure);
    endpoint.allowPlain = true;
    endpoint.host = QStringLiteral("192.0.2.1"); // allowed, but not loopback: refused before connecting
    QVERIFY(!client.connectToServer(endpoint, &error));
    QCOMPARE(error.kind, ImapError::Insecure);
}

void TestImapClient::mailboxNames_data()
{
    QTest::addColumn<bool>("slashSeparator");
    QTest::newRow("separator .") << false;
    QTest::newRow("separator /") << true;
}

// Names with non-ASCII characters, "&", "/" and the separator arrive as one
// mailbox each, in the tree they were meant for, and LIST gives them back.
void TestImapClient::mailboxNames()
{
    QFETCH(bool, slashSeparator);
    DovecotServer::Options options;
    options.slashSeparator = slashSeparator;
    DovecotServer server(options);
    START(server);
    ImapClient client;
    CONNECT(client, server, ImapEndpoint::Security::Tls);
    ImapError error;
    QChar separator;
    QVERIFY(client.separator(&separator, &error));
    QCOMPARE(separator, slashSeparator ? QChar(u'/') : QChar(u'.'));

    // Each inner list is one path from the top down. The slash in "In/Out" is replaced under both
    // separators, while the dot in "v1.2" is replaced only where the dot separates levels.
    const QList<QStringList> paths {
        { "Archive", "Café & Bar" },
        { "Archive", "日本語", "Tom & Jerry" },
        { "In/Out" },
        { "v1.2" },
    };
    QStringList expected;
    // Creates each level of a path before the next: Archive, then Archive.日本語, then
    // Archive.日本語.Tom & Jerry. The four paths have seven prefixes, but Archive occurs twice, so
    // six different names are expected, although create is called fourteen times.
    for (const QStringList &path : paths) {
        QStringList upTo;
        for (const QString &name : path) {
            upTo.append(name);
            const QString mailbox = ImapSyntax::joinMailboxPath(upTo, separator);
            QVERIFY2(client.create(mailbox, &error), qPrintable(error.text));
            QVERIFY2(client.create(mailbox, &error), qPrintable(error.text)); // there already: fine
            if (!expected.contains(mailbox))
                expected.append(mailbox);
        }
    }
    QList<ImapMailbox> listed;
    QVERIFY(client.list(QStringLiteral("*"), &listed, &error));
    QStringList names;
    for (const ImapMailbox &mailbox : listed)
        names.append(mailbox.name);
    // INBOX comes with the account and was not created here. Both lists are sorted because LIST
    // promises no order.
    names.removeAll(QStringLiteral("INBOX"));
    names.sort();
    expected.sort();
    QCOMPARE(names, expected);
    QVERIFY(expected.contains(slashSeparator ? "Archive/日本語/Tom & Jerry" : "Archive.日本語.Tom & Jerry"));
    QVERIFY(expected.contains(slashSeparator ? "v1.2" : "v1_2"));
    QVERIFY(expected.contains("In_Out"));
}

// Lines end in a bare LF, so callers pass the result through ImapSyntax::withCrLf before sending
// it.
static QByteArray message(const QByteArray &id, const QByteArray &body)
{
    return "From: Ann <ann@example.org>\nTo: Bob <bob@example.org>\nSubject: =?UTF-8?B?w6k=?=\nMessage-ID: "
        + id + "\nDate: Thu, 2 Jul 2020 03:04:05 +0200\n\n" + body;
}

void TestImapClient::appendsAndReadsBack()
{
    DovecotServer server;
    START(server);
    ImapClient client;
    CONNECT(client, server, ImapEndpoint::Security::Tls);
    ImapError error;
    QVERIFY(client.create(QStringLiteral("Récent"), &error));

    QList<ImapAppendItem> items(4);
    // The offset is in seconds: 7200 is +02:00, the same moment as the Date header.
    items[0] = { ImapSyntax::withCrLf(message("<one@x>", "Short.\n")), { "\\Seen", "$Forwarded" },
        QDateTime(QDate(2020, 7, 2), QTime(3, 4, 5), Qt::OffsetFromUTC, 7200) };
    items[1] = { QByteArray(), { "\\Seen" }, QDateTime() }; // the server refuses an empty message
    // Large enough to span many network reads, with 8-bit bytes at the end. The offset of -19800
    // seconds is -05:30, which puts this date at 05:29:59 on 1 January 2000 in UTC, so a lost sign
    // or half hour shows up in the comparison below.
    items[2] = { ImapSyntax::withCrLf(message("<two@x>", QByteArray(300000, 'x') + "\n8-bit: \xc3\xa9\n")),
        { "\\Answered", "\\Flagged", "\\Draft", "\\Deleted" },
        QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59), Qt::OffsetFromUTC, -19800) };
    items[3] = { ImapSyntax::withCrLf(message("<three@x>", "Last.\n")), {}, QDateTime() };
    QList<ImapAppendResult> results;
    QVERIFY2(client.append(QStringLiteral("Récent"), items, &results, &error), qPrintable(error.text));
    // Results match the items by index, and a refused item keeps its place in the list.
    QCOMPARE(results.size(), items.size());
    QVERIFY(results[0].stored && results[2].stored && results[3].stored);
    QVERIFY(!results[1].stored);
    QVERIFY(!results[1].refusal.isEmpty());
    // The refused message between them used up no UID.
    QCOMPARE(results[2].uid, results[0].uid + 1);
    QVERIFY(results[0].uidValidity != 0);

    quint32 uidValidity = 0;
    QVERIFY2(client.select(QStringLiteral("Récent"), true, &uidValidity, &error), qPrintable(error.text));
    QCOMPARE(uidValidity, results[0].uidValidity);
    // These two items have both flags and a date to compare; item 3 leaves the date to the server.
    for (const int i : { 0, 2 }) {
        ImapFetched fetched;
        QVERIFY2(client.fetchMessage(results[i].uid, &fetched, &error), qPrintable(error.text));
        QCOMPARE(fetched.bytes, items[i].bytes);
        QCOMPARE(fetched.size, items[i].bytes.size());
        QCOMPARE(fetched.internalDate, items[i].internalDate);
        // Looks for the flags that were sent rather than an equal list, since a server may add
        // \Recent.
        for (const QByteArray &flag : items[i].flags)
            QVERIFY2(fetched.flags.contains(flag), flag.constData());
    }
    QList<quint32> found;
    QVERIFY(client.searchMessageId("<two@x>", &found, &error));
    QCOMPARE(found, QList<quint32> { results[2].uid });
    QVERIFY(client.searchMessageId("<none@x>", &found, &error));
    QVERIFY(found.isEmpty());
    QHash<quint32, qint64> sizes;
    QVERIFY(client.fetchSizes({ results[0].uid, results[3].uid }, &sizes, &error));
    QCOMPARE(sizes.value(results[3].uid), items[3].bytes.size());

    // A mailbox that is not there: [TRYCREATE] ends the append.
    QVERIFY(!client.append(QStringLiteral("Missing"), { items[0] }, &results, &error));
    QCOMPARE(error.kind, ImapError::TryCreate);
    // A missing mailbox fails the command, not the session.
    QVERIFY(client.isConnected());
}

void TestImapClient::quotaEndsTheAppend()
{
    DovecotServer::Options options;
    options.quota = QStringLiteral("20K");
    DovecotServer server(options);
    START(server);
    ImapClient client;
    CONNECT(client, server, ImapEndpoint::Security::Tls);
    QList<ImapAppendItem> items;
    // Ten bodies of 4000 bytes make 40,000 bytes, about twice the 20K quota, so the limit is
    // reached before the last message whether they are stored singly or as a batch.
    for (int i = 0; i < 10; ++i)
        items.append(
            { ImapSyntax::withCrLf(message("<q" + QByteArray::number(i) + "@x>", QByteArray(4000, 'q'))), {},
                QDateTime() });
    QList<ImapAppendResult> results;
    ImapError error;
    QVERIFY(!client.append(QStringLiteral("INBOX"), items, &results, &error));
    QCOMPARE(error.kind, ImapError::OverQuota);
    QVERIFY2(error.text.contains(QStringLiteral("Quota exceeded")), qPrintable(error.text));
    QVERIFY(!results.last().stored);
    // What the results call stored is what the server holds (with
    // MULTIAPPEND, the batch is one transaction: nothing).
    quint32 exists = 0;
    QVERIFY(client.select(QStringLiteral("INBOX"), true, nullptr, &error, &exists));
    QCOMPARE(qsizetype(exists),
        std::count_if(results.cbegin(), results.cend(), [](const ImapAppendResult &r) { return r.stored; }));
}

// The server stops under a logged-in client: the next command fails with an
// error that ends the connection, and a new connection works once the server
// is back on the same port.
void TestImapClient::droppedConnection()
{
    DovecotServer server;
    START(server);
    ImapClient client;
    CONNECT(client, server, ImapEndpoint::Security::Tls);
    server.stop();
    ImapError error;
    QVERIFY(!client.select(QStringLiteral("INBOX"), false, nullptr, &error));
    QVERIFY2(error.endsConnection(), qPrintable(error.text));
    // Which of the two it is depends on whether the server's BYE arrives before the connection
    // closes.
    QVERIFY(error.kind == ImapError::Bye || error.kind == ImapError::Network);
    QVERIFY(!client.isConnected());
    START(server);
    // Uses the same client object again, so nothing left from the broken session may get in the
    // way of a new login.
    CONNECT(client, server, ImapEndpoint::Security::Tls);
    QVERIFY2(client.select(QStringLiteral("INBOX"), false, nullptr, &error), qPrintable(error.text));
}

// A server that accepts the connection and never says a word: Stop from
// another thread ends the wait, long before the timeout.
void TestImapClient::stopEndsAWaitOnASilentServer()
{
    QTcpServer silent;
    // Port 0 lets the system pick a free one. Nothing here accepts the connection; the system
    // completes it from the listen queue, and the client is left waiting for an answer.
    QVERIFY(silent.listen(QHostAddress::LocalHost, 0));
    // Declared before the client, which gets its address, so that it outlives the client.
    std::atomic<bool> stop { false };
    ImapClient client(&stop);
    ImapEndpoint endpoint;
    endpoint.host = QStringLiteral("127.0.0.1");
    endpoint.port = silent.serverPort();
    // Ten minutes against the stopper's 300 ms, so a client that ignored the flag would stand out
    // clearly.
    endpoint.timeoutMs = 600000;
    std::thread stopper([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop = true;
    });
    ImapError error;
    const bool connected = client.connectToServer(endpoint, &error);
    // Joined before the checks, because a failing QVERIFY returns at once and destroying a thread
    // that is still joinable ends the program.
    stopper.join();
    QVERIFY(!connected);
    QCOMPARE(error.kind, ImapError::Cancelled);
}

QTEST_GUILESS_MAIN(TestImapClient)
#include "tst_imapclient.moc"
