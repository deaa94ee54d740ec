#include "ThrottlingProxy.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

// The slow link of the IMAP tests: what it passes, how fast at most, and its
// switches. Its target is a server in this thread that greets each client
// and keeps what it receives.
class TestThrottlingProxy : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void passesBytesAtMostAtItsRate();
    void stopsReadingAndResumes();
    void cutDropsConnectionsAndServesNewOnes();

private:
    QTcpServer *m_target = nullptr;
    QList<QTcpSocket *> m_accepted;
    QByteArray m_received;
};

static QByteArray payload(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = static_cast<char>('a' + (i * 7 + i / 251) % 26);
    return bytes;
}

void TestThrottlingProxy::init()
{
    m_target = new QTcpServer(this);
    QVERIFY(m_target->listen(QHostAddress::LocalHost, 0));
    m_accepted.clear();
    m_received.clear();
    connect(m_target, &QTcpServer::newConnection, this, [this] {
        while (QTcpSocket *socket = m_target->nextPendingConnection()) {
            m_accepted.append(socket);
            socket->write("* hello\r\n");
            connect(socket, &QIODevice::readyRead, this, [this, socket] { m_received += socket->readAll(); });
        }
    });
}

void TestThrottlingProxy::cleanup()
{
    delete m_target;
    m_target = nullptr;
}

void TestThrottlingProxy::passesBytesAtMostAtItsRate()
{
    constexpr qint64 rate = 64 * 1024;
    ThrottlingProxy proxy(m_target->serverPort());
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    proxy.setRate(ThrottlingProxy::Direction::Up, rate);
    QElapsedTimer elapsed;
    elapsed.start();
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, proxy.port());
    QVERIFY(client.waitForConnected(10000));
    const QByteArray sent = payload(160 * 1024);
    client.write(sent);

    QTRY_VERIFY_WITH_TIMEOUT(proxy.bytesUp() >= sent.size() / 2, 60000);
    // Never faster than the rate plus one burst (a tenth of a second's worth),
    // however fast or slow the machine: the counter is read before the clock.
    const qint64 crossed = proxy.bytesUp();
    QVERIFY2(crossed <= rate * elapsed.elapsed() / 1000 + rate / 10,
        qPrintable(QStringLiteral("%1 bytes in %2 ms").arg(crossed).arg(elapsed.elapsed())));

    QTRY_COMPARE_WITH_TIMEOUT(m_received.size(), sent.size(), 60000);
    QVERIFY(m_received == sent);
    QCOMPARE(proxy.bytesUp(), sent.size());
    QTRY_COMPARE(client.bytesAvailable(), qint64(9)); // the other way unlimited
    QCOMPARE(client.readAll(), QByteArray("* hello\r\n"));
    QCOMPARE(proxy.bytesDown(), 9);
    QCOMPARE(proxy.connections(), 1);

    // The server's end of the connection reaches the client.
    m_accepted.first()->disconnectFromHost();
    QTRY_COMPARE(client.state(), QAbstractSocket::UnconnectedState);
}

void TestThrottlingProxy::stopsReadingAndResumes()
{
    ThrottlingProxy proxy(m_target->serverPort());
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    QTcpSocket client;
    client.connectToHost(QHostAddress::LocalHost, proxy.port());
    QVERIFY(client.waitForConnected(10000));
    QTRY_COMPARE(client.bytesAvailable(), qint64(9));

    proxy.setReading(false);
    const QByteArray sent = payload(8 * 1024 * 1024);
    client.write(sent);
    // However long one waits, nothing crosses, and the client's writes stall.
    QTest::qWait(300);
    QCOMPARE(proxy.bytesUp(), 0);
    QVERIFY(m_received.isEmpty());
    QVERIFY(client.bytesToWrite() > 0);
    m_accepted.first()->write("* still here\r\n"); // the way down still flows
    QTRY_COMPARE(client.bytesAvailable(), qint64(9 + 14));

    proxy.setReading(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_received.size(), sent.size(), 60000);
    QVERIFY(m_received == sent);
    QCOMPARE(proxy.bytesUp(), sent.size());
}

void TestThrottlingProxy::cutDropsConnectionsAndServesNewOnes()
{
    ThrottlingProxy proxy(m_target->serverPort());
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    QTcpSocket first;
    first.connectToHost(QHostAddress::LocalHost, proxy.port());
    QVERIFY(first.waitForConnected(10000));
    QTRY_COMPARE(m_accepted.size(), 1);
    QSignalSpy errors(&first, &QAbstractSocket::errorOccurred);

    proxy.cut();
    QTRY_COMPARE(first.state(), QAbstractSocket::UnconnectedState);
    QTRY_COMPARE(m_accepted.first()->state(), QAbstractSocket::UnconnectedState);
    QVERIFY(!errors.isEmpty()); // a failure, not an orderly end

    QTcpSocket second;
    second.connectToHost(QHostAddress::LocalHost, proxy.port());
    QVERIFY(second.waitForConnected(10000));
    second.write("a1 NOOP\r\n");
    QTRY_COMPARE(m_received, QByteArray("a1 NOOP\r\n"));
    QTRY_COMPARE(second.bytesAvailable(), qint64(9));
    QCOMPARE(proxy.connections(), 2);
}

QTEST_GUILESS_MAIN(TestThrottlingProxy)
#include "tst_throttlingproxy.moc"
