#include "imap/ImapClient.h"

#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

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

// A server for one connection: greets with the capabilities given, answers
// every command with OK (ENABLE with ENABLED, APPEND with an APPENDUID), and
// records each command as it came, its literals in place. Before the bytes
// of a synchronising literal it waits a moment and notes whether any of
// them came early: a client must wait for the go-ahead.
class ScriptedServer
{
public:
    explicit ScriptedServer(const QByteArray &capabilities)
        : m_capabilities(capabilities)
    {
        m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address {};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        if (::bind(m_listener, reinterpret_cast<sockaddr *>(&address), size) == 0
            && ::listen(m_listener, 1) == 0
            && ::getsockname(m_listener, reinterpret_cast<sockaddr *>(&address), &size) == 0)
            m_port = ntohs(address.sin_port);
        m_thread = std::thread([this] { serve(); });
    }
    ~ScriptedServer()
    {
        ::shutdown(m_listener, SHUT_RDWR);
        m_thread.join();
        ::close(m_listener);
    }

    quint16 port() const { return m_port; }
    // After the client logged out: the commands, and the literals sent before their go-ahead.
    QByteArrayList commands() const { return m_commands; }
    int earlyLiterals() const { return m_early; }

private:
    bool fill()
    {
        char chunk[65536];
        const ssize_t n = ::read(m_peer, chunk, sizeof chunk);
        if (n <= 0)
            return false;
        m_buffer.append(chunk, n);
        return true;
    }
    bool line(QByteArray *text)
    {
        qsizetype end;
        while ((end = m_buffer.indexOf("\r\n")) < 0) {
            if (!fill())
                return false;
        }
        *text = m_buffer.left(end);
        m_buffer.remove(0, end + 2);
        return true;
    }
    void say(const QByteArray &text)
    {
        [[maybe_unused]] const ssize_t n = ::write(m_peer, text.data(), text.size());
    }

    // One command with its literals; false when the client is gone.
    bool command(QByteArray *text)
    {
        text->clear();
        for (QByteArray part; line(&part);) {
            text->append(part);
            static const QRegularExpression literal(QStringLiteral("\\{(\\d+)(\\+?)\\}$"));
            const QRegularExpressionMatch match = literal.match(QString::fromUtf8(part));
            if (!match.hasMatch())
                return true;
            const qsizetype length = match.captured(1).toLongLong();
            if (match.captured(2).isEmpty()) {
                pollfd wait { m_peer, POLLIN, 0 };
                if (!m_buffer.isEmpty() || ::poll(&wait, 1, 300) > 0)
                    ++m_early;
                say("+ go ahead\r\n");
            }
            while (m_buffer.size() < length) {
                if (!fill())
                    return false;
            }
            text->append("\r\n").append(m_buffer.left(length));
            m_buffer.remove(0, length);
        }
        return false;
    }

    void serve()
    {
        m_peer = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (m_peer < 0)
            return;
        say("* OK [CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR " + m_capabilities + "] ready\r\n");
        for (QByteArray text; command(&text);) {
            m_commands.append(text);
            const QByteArray tag = text.left(text.indexOf(' '));
            const QByteArray verb = text.mid(tag.size() + 1).split(' ').value(0).toUpper();
            if (verb == "CAPABILITY")
                say("* CAPABILITY IMAP4rev1 AUTH=PLAIN SASL-IR " + m_capabilities + "\r\n");
            else if (verb == "ENABLE")
                say("* ENABLED UTF8=ACCEPT\r\n");
            else if (verb == "LOGOUT")
                say("* BYE bye\r\n");
            QByteArray code;
            if (verb == "APPEND") { // one UID for each message of the command
                const qsizetype messages = text.count("}\r\n");
                code = " [APPENDUID 7 " + QByteArray::number(m_uid + 1)
                    + (messages > 1 ? ':' + QByteArray::number(m_uid + messages) : QByteArray()) + ']';
                m_uid += messages;
            }
            say(tag + " OK" + code + " done\r\n");
            if (verb == "LOGOUT")
                break;
        }
        ::close(m_peer);
    }

    QByteArray m_capabilities;
    int m_listener = -1;
    int m_peer = -1;
    quint16 m_port = 0;
    std::thread m_thread;
    QByteArray m_buffer;
    QByteArrayList m_commands;
    int m_early = 0;
    quint32 m_uid = 0;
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
    ScriptedServer server(capabilities);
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
    ScriptedServer server(capabilities);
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
