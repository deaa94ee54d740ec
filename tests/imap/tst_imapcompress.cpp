#include "DovecotServer.h"
#include "ThrottlingProxy.h"
#include "imap/ImapClient.h"
#include "imap/ImapSyntax.h"

#include <QRandomGenerator>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <thread>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

// COMPRESS=DEFLATE: against a private Dovecot that offers it (or not), seen
// through a proxy that counts the bytes on the wire; and against a scripted
// server whose compressed stream is damaged or inflates without end.
class TestImapCompress : public QObject
{
    Q_OBJECT

private slots:
    void negotiates_data();
    void negotiates();
    void uploadArrivesIdenticalWithFewerBytes();
    void badCompressedAnswers_data();
    void badCompressedAnswers();
};

static ImapEndpoint endpointTo(const DovecotServer &server, quint16 port)
{
    ImapEndpoint endpoint;
    endpoint.host = QStringLiteral("localhost");
    endpoint.port = port;
    endpoint.caFile = server.caFile();
    endpoint.timeoutMs = 20000;
    return endpoint;
}

static QByteArray message(const QByteArray &id, const QByteArray &body)
{
    return "From: a@example.com\nTo: b@example.com\nSubject: Compressed\nMessage-ID: " + id + "\n\n" + body;
}

// Text as mail holds it: words, repeated phrases, line ends.
static QByteArray text(qsizetype size, quint32 seed)
{
    static const QByteArrayList words { "the", "meeting", "agenda", "tomorrow", "please", "report", "budget",
        "attached", "regards", "quarterly", "numbers", "review", "thanks", "project", "schedule" };
    QRandomGenerator random(seed);
    QByteArray bytes;
    while (bytes.size() < size) {
        bytes += words[random.bounded(words.size())];
        bytes += bytes.size() % 72 < 8 ? "\n" : " ";
    }
    return bytes;
}

// Whether the session compresses: the server's offer and the endpoint's consent.
void TestImapCompress::negotiates_data()
{
    QTest::addColumn<bool>("offered");
    QTest::addColumn<bool>("allowed");
    QTest::newRow("offered and allowed") << true << true;
    QTest::newRow("not offered") << false << true;
    QTest::newRow("offered, not allowed") << true << false;
}

void TestImapCompress::negotiates()
{
    QFETCH(bool, offered);
    QFETCH(bool, allowed);
    DovecotServer::Options options;
    options.compress = offered;
    DovecotServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    ThrottlingProxy proxy(server.tlsPort());
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    ImapClient client;
    ImapEndpoint endpoint = endpointTo(server, proxy.port());
    endpoint.compress = allowed;
    ImapError error;
    QVERIFY2(client.connectToServer(endpoint, &error)
            && client.login(DovecotServer::user(), DovecotServer::password(), &error),
        qPrintable(error.text));
    QCOMPARE(client.isCompressed(), offered && allowed);

    // The session works the same either way.
    const QByteArray body = text(200000, 1);
    QList<ImapAppendResult> results;
    const qint64 before = proxy.bytesUp();
    QVERIFY2(client.append(QStringLiteral("INBOX"),
                 { { ImapSyntax::withCrLf(message("<n@x>", body)), {}, {} } }, &results, &error),
        qPrintable(error.text));
    const qint64 sent = proxy.bytesUp() - before;
    QVERIFY(sent > 0);
    QCOMPARE(sent < body.size() / 2, offered && allowed);
    QVERIFY2(client.select(QStringLiteral("INBOX"), true, nullptr, &error), qPrintable(error.text));
    ImapFetched fetched;
    QVERIFY2(client.fetchMessage(results.value(0).uid, &fetched, &error), qPrintable(error.text));
    QVERIFY(fetched.bytes == ImapSyntax::withCrLf(message("<n@x>", body)));
    client.logout();
}

// Messages of every kind over TLS and COMPRESS come back byte for byte, and
// the proxy saw fewer bytes go up than the messages hold.
void TestImapCompress::uploadArrivesIdenticalWithFewerBytes()
{
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    ThrottlingProxy proxy(server.tlsPort());
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    ImapClient client;
    ImapError error;
    QVERIFY2(client.connectToServer(endpointTo(server, proxy.port()), &error)
            && client.login(DovecotServer::user(), DovecotServer::password(), &error),
        qPrintable(error.text));
    QVERIFY(client.isCompressed());

    QByteArray binary(300000, Qt::Uninitialized);
    QRandomGenerator random(7);
    for (char &byte : binary)
        byte = static_cast<char>(random.bounded(256));
    QList<ImapAppendItem> items;
    items.append({ ImapSyntax::withCrLf(message("<text@x>", text(600000, 2))), { "\\Seen" }, {} });
    items.append({ ImapSyntax::withCrLf(message("<short@x>", "Short.\n")), {}, {} });
    items.append({ ImapSyntax::withCrLf(message("<base64@x>", binary.toBase64(QByteArray::Base64Encoding))),
        { "\\Flagged" }, {} });
    items.append({ ImapSyntax::withCrLf(message("<eight-bit@x>", "\xc3\xa9\x00\xff\r\n" + text(100000, 3))),
        {}, QDateTime(QDate(2001, 2, 3), QTime(4, 5, 6), Qt::UTC) });
    qint64 plain = 0;
    for (const ImapAppendItem &item : items)
        plain += item.bytes.size();
    QList<ImapAppendResult> results;
    const qint64 before = proxy.bytesUp();
    QVERIFY2(client.append(QStringLiteral("INBOX"), items, &results, &error), qPrintable(error.text));
    const qint64 sent = proxy.bytesUp() - before;
    QVERIFY2(sent < plain * 3 / 4, qPrintable(QStringLiteral("%1 bytes sent for %2").arg(sent).arg(plain)));

    QVERIFY2(client.select(QStringLiteral("INBOX"), true, nullptr, &error), qPrintable(error.text));
    for (qsizetype i = 0; i < items.size(); ++i) {
        QVERIFY(results[i].stored);
        ImapFetched fetched;
        QVERIFY2(client.fetchMessage(results[i].uid, &fetched, &error), qPrintable(error.text));
        QVERIFY2(fetched.bytes == items[i].bytes, qPrintable(QString::number(i)));
    }
    QVERIFY(proxy.bytesDown() < plain); // the way down is compressed too
    client.logout();
}

// A deflate stream of the given plain bytes, as a server sends it after COMPRESS.
static QByteArray deflated(const QByteArray &plain)
{
    z_stream stream {};
    deflateInit2(&stream, Z_BEST_COMPRESSION, Z_DEFLATED, -15, 9, Z_DEFAULT_STRATEGY);
    QByteArray out(
        static_cast<qsizetype>(deflateBound(&stream, static_cast<uLong>(plain.size()))) + 64, '\0');
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(plain.constData()));
    stream.avail_in = static_cast<uInt>(plain.size());
    stream.next_out = reinterpret_cast<Bytef *>(out.data());
    stream.avail_out = static_cast<uInt>(out.size());
    deflate(&stream, Z_SYNC_FLUSH);
    out.resize(out.size() - static_cast<qsizetype>(stream.avail_out));
    deflateEnd(&stream);
    return out;
}

// A server that offers COMPRESS, agrees to it, and then answers the next
// command with bytes that are no deflate stream, or with a line that
// inflates far past any limit: the client reports a protocol error and
// holds no more than the reader's limits while it finds out.
void TestImapCompress::badCompressedAnswers_data()
{
    QTest::addColumn<QByteArray>("answer");
    QTest::newRow("not deflate") << QByteArray("\xff\xff\xff\xff garbage", 13);
    QTest::newRow("a line of 64 MB") << deflated("* " + QByteArray(64 << 20, 'x'));
}

// Reads from fd up to and including the next CR LF; empty when the peer is gone.
static QByteArray lineFrom(int fd)
{
    QByteArray line;
    char byte = 0;
    while (!line.endsWith("\r\n") && ::recv(fd, &byte, 1, 0) == 1)
        line += byte;
    return line;
}

void TestImapCompress::badCompressedAnswers()
{
    QFETCH(QByteArray, answer);
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    QVERIFY(::bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address) == 0);
    QVERIFY(::listen(listener, 1) == 0);
    QVERIFY(::getsockname(listener, reinterpret_cast<sockaddr *>(&address), &length) == 0);
    std::thread script([listener, answer] {
        const int peer = ::accept(listener, nullptr, nullptr);
        const auto say = [peer](const QByteArray &bytes) {
            ::send(peer, bytes.constData(), bytes.size(), MSG_NOSIGNAL);
        };
        const auto tagOf = [](const QByteArray &line) { return line.left(line.indexOf(' ')); };
        say("* OK [CAPABILITY IMAP4rev1 COMPRESS=DEFLATE] ready\r\n");
        say(tagOf(lineFrom(peer)) + " OK [CAPABILITY IMAP4rev1 COMPRESS=DEFLATE] logged in\r\n");
        const QByteArray compress = lineFrom(peer);
        say(tagOf(compress) + (compress.contains("COMPRESS DEFLATE") ? " OK go\r\n" : " BAD what\r\n"));
        char buffer[4096];
        if (::recv(peer, buffer, sizeof buffer, 0) > 0) // the next command, compressed
            say(answer);
        while (::recv(peer, buffer, sizeof buffer, 0) > 0) { }
        ::close(peer);
    });
    ImapClient client;
    ImapEndpoint endpoint;
    endpoint.host = QStringLiteral("127.0.0.1");
    endpoint.port = ntohs(address.sin_port);
    endpoint.security = ImapEndpoint::Security::Plain;
    endpoint.allowPlain = true;
    endpoint.timeoutMs = 20000;
    ImapError error;
    const bool loggedIn = client.connectToServer(endpoint, &error) && client.login("u", "p", &error);
    QChar separator;
    const bool listed = loggedIn && client.isCompressed() && client.separator(&separator, &error);
    client.logout();
    script.join();
    ::close(listener);
    QVERIFY2(loggedIn, qPrintable(error.text));
    QVERIFY(!listed);
    QCOMPARE(error.kind, ImapError::Protocol);
    QVERIFY(!client.isConnected());
}

QTEST_GUILESS_MAIN(TestImapCompress)
#include "tst_imapcompress.moc"
