#include "ScriptedImapServer.h"
#include "imap/ImapClient.h"

#include <QtTest>

// What the client sends for what a server announces that the private Dovecot
// does not: LITERAL- and UTF8=ACCEPT, against a scripted server on a
// loopback port that records every command.
class TestImapAnnounced : public QObject
{
    Q_OBJECT

private slots:
    void literals_data();
    void literals();
    void mailboxNames_data();
    void mailboxNames();
};

namespace {

// A server that answers every command with OK (ENABLE with ENABLED, APPEND
// with an APPENDUID) and notes each synchronising literal whose bytes came
// before its go-ahead.
class AnnouncingServer : public ScriptedImapServer
{
public:
    explicit AnnouncingServer(const QByteArray &capabilities)
        : ScriptedImapServer(
            [uid = quint32(0)](ScriptedImapServer &server, const QByteArray &tag, const QByteArray &verb,
                const QByteArray &text) mutable {
                if (verb == "ENABLE")
                    server.say("* ENABLED UTF8=ACCEPT\r\n");
                if (verb != "APPEND")
                    return false;
                const qsizetype messages = text.count("}\r\n"); // one UID for each message of the command
                server.say(tag + " OK [APPENDUID 7 " + QByteArray::number(uid + 1)
                    + (messages > 1 ? ':' + QByteArray::number(uid + messages) : QByteArray())
                    + "] done\r\n");
                uid += quint32(messages);
                return true;
            },
            capabilities)
    {
        watchEarlyLiterals();
    }
};

bool logIn(ImapClient &client, quint16 port, ImapError *error)
{
    ImapEndpoint endpoint;
    endpoint.host = QStringLiteral("127.0.0.1");
    endpoint.port = port;
    endpoint.security = ImapEndpoint::Security::Plain;
    endpoint.allowPlain = true;
    endpoint.timeoutMs = 10000;
    return client.connectToServer(endpoint, error)
        && client.login(QStringLiteral("u"), QStringLiteral("p"), error);
}

QByteArrayList commandsNamed(const QByteArrayList &commands, const QByteArray &verb)
{
    QByteArrayList found;
    for (const QByteArray &command : commands) {
        if (command.mid(command.indexOf(' ') + 1).startsWith(verb))
            found.append(command.mid(command.indexOf(' ') + 1));
    }
    return found;
}

} // namespace

void TestImapAnnounced::literals_data()
{
    QTest::addColumn<QByteArray>("capabilities");
    QTest::addColumn<QByteArrayList>("expected"); // how each literal is announced
    QTest::addColumn<int>("waits"); // literals sent only after the go-ahead

    QTest::newRow("LITERAL-, one a command")
        << QByteArray("LITERAL-") << QByteArrayList { "{4096+}", "{4097}", "{10+}" } << 1;
    QTest::newRow("LITERAL-, MULTIAPPEND")
        << QByteArray("LITERAL- MULTIAPPEND") << QByteArrayList { "{4096+}", "{4097}", "{10+}" } << 1;
    QTest::newRow("LITERAL+") << QByteArray("LITERAL+ MULTIAPPEND")
                              << QByteArrayList { "{4096+}", "{4097+}", "{10+}" } << 0;
    QTest::newRow("neither") << QByteArray() << QByteArrayList { "{4096}", "{4097}", "{10}" } << 3;
}

// Under LITERAL- a literal of up to 4096 bytes goes at once and a longer one
// waits for the server's go-ahead; the bytes arrive as they were.
void TestImapAnnounced::literals()
{
    QFETCH(QByteArray, capabilities);
    QFETCH(QByteArrayList, expected);
    QFETCH(int, waits);
    QList<ImapAppendItem> items;
    for (const qsizetype size : { 4096, 4097, 10 })
        items.append({ QByteArray(size - 2, 'a' + char(size % 20)) + "\r\n", {}, QDateTime() });
    ImapError error;
    QList<ImapAppendResult> results;
    AnnouncingServer server(capabilities);
    {
        ImapClient client;
        QVERIFY2(logIn(client, server.port(), &error), qPrintable(error.text));
        QVERIFY2(client.append(QStringLiteral("INBOX"), items, &results, &error), qPrintable(error.text));
        client.logout();
    }
    QList<quint32> uids;
    for (const ImapAppendResult &result : std::as_const(results)) {
        QVERIFY(result.stored);
        uids.append(result.uid);
    }
    QCOMPARE(uids, (QList<quint32> { 1, 2, 3 }));
    const QByteArray sent = commandsNamed(server.commands(), "APPEND").join("\r\n");
    qsizetype at = 0;
    for (qsizetype i = 0; i < items.size(); ++i) {
        at = sent.indexOf(expected[i] + "\r\n" + items[i].bytes, at);
        QVERIFY2(at >= 0, qPrintable(QStringLiteral("%1 not found").arg(QString::fromLatin1(expected[i]))));
    }
    QCOMPARE(server.earlyLiterals(), 0);
    QCOMPARE(qsizetype(sent.count("}\r\n")) - sent.count("+}\r\n"), waits);
}

void TestImapAnnounced::mailboxNames_data()
{
    QTest::addColumn<QByteArray>("capabilities");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("UTF8=ACCEPT") << QByteArray("ENABLE UTF8=ACCEPT")
                                 << QByteArray("CREATE \"Entwürfe/Café & Co\"");
    QTest::newRow("modified UTF-7") << QByteArray("ENABLE")
                                    << QByteArray("CREATE \"Entw&APw-rfe/Caf&AOk- &- Co\"");
}

// After ENABLE UTF8=ACCEPT mailbox names go as UTF-8 in quotes; else in
// modified UTF-7.
void TestImapAnnounced::mailboxNames()
{
    QFETCH(QByteArray, capabilities);
    QFETCH(QByteArray, expected);
    AnnouncingServer server(capabilities);
    {
        ImapClient client;
        ImapError error;
        QVERIFY2(logIn(client, server.port(), &error), qPrintable(error.text));
        QCOMPARE(client.utf8Names(), capabilities.contains("UTF8=ACCEPT"));
        QVERIFY2(client.create(QStringLiteral("Entwürfe/Café & Co"), &error), qPrintable(error.text));
        client.logout();
    }
    QCOMPARE(commandsNamed(server.commands(), "ENABLE").size(), capabilities.contains("UTF8=ACCEPT") ? 1 : 0);
    QCOMPARE(commandsNamed(server.commands(), "CREATE"), QByteArrayList { expected });
}

QTEST_GUILESS_MAIN(TestImapAnnounced)
#include "tst_imapannounced.moc"
