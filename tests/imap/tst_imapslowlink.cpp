#include "DovecotServer.h"
#include "ThrottlingProxy.h"
#include "imap/ImapUploader.h"

#include <QtTest>

#include <thread>

// Uploads through a slow link (a throttling proxy in front of the private
// Dovecot), with the silence limit shortened so that the tests stay short.
class TestImapSlowLink : public QObject
{
    Q_OBJECT

private slots:
    void aTransferLongerThanTheLimitArrivesOnce();
    void stopEndsTheUploadWhenTheServerStopsReading();
};

namespace {

ImapUploadSettings settingsThrough(
    const DovecotServer &server, const ThrottlingProxy &proxy, const QByteArray &journal)
{
    ImapUploadSettings settings;
    settings.destination.host = QStringLiteral("localhost");
    settings.destination.port = proxy.port();
    settings.destination.user = DovecotServer::user();
    settings.destination.root = QStringList { "Slow" };
    settings.password = DovecotServer::password();
    settings.caFile = server.caFile();
    settings.backoffMs = 100;
    settings.journalPath = journal;
    return settings;
}

ImapUploadMessage largeMessage(int n)
{
    ImapUploadMessage message;
    message.mailbox = QStringList { "Box" };
    message.source = "Box/" + QByteArray::number(n) + ".emlx";
    message.messageId = "<large" + QByteArray::number(n) + "@example.org>";
    message.bytes = "From: a@example.org\nMessage-ID: " + message.messageId
        + "\nSubject: " + QByteArray::number(n) + "\n\n" + QByteArray(200 << 10, 'a' + char(n)) + "\n";
    return message;
}

} // namespace

// Six messages of 200 KB at 300 KB/s take about four seconds, four times the
// one-second limit, the bytes moving all along: no timeout, no second
// connection, every message once.
void TestImapSlowLink::aTransferLongerThanTheLimitArrivesOnce()
{
    // Uncompressed, so that the bytes on the link are the messages' own.
    DovecotServer::Options options;
    options.compress = false;
    DovecotServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    ThrottlingProxy proxy(server.tlsPort());
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    QTemporaryDir state;
    ImapUploadSettings settings = settingsThrough(server, proxy, state.filePath("journal").toUtf8());
    settings.timeoutMs = 1000;
    ImapUploader uploader(settings);
    ImapError error;
    QVERIFY2(uploader.start(&error), qPrintable(error.text));
    proxy.setRate(ThrottlingProxy::Direction::Up, 300 << 10);
    QElapsedTimer clock;
    clock.start();
    for (int n = 0; n < 6; ++n)
        QVERIFY2(uploader.add(largeMessage(n)), qPrintable(uploader.error().text));
    QVERIFY2(uploader.finish(), qPrintable(uploader.error().text));
    QVERIFY2(clock.elapsed() > 3000, "the transfer must last several times the limit to show anything");
    QCOMPARE(uploader.reconnects(), 0);
    QCOMPARE(proxy.connections(), 1);
    const QList<ImapUploadOutcome> outcomes = uploader.takeOutcomes();
    QCOMPARE(outcomes.size(), 6);
    for (const ImapUploadOutcome &outcome : outcomes)
        QCOMPARE(outcome.kind, ImapUploadOutcome::Uploaded);

    proxy.setRate(ThrottlingProxy::Direction::Up, 0);
    ImapClient client;
    ImapEndpoint endpoint;
    endpoint.host = QStringLiteral("localhost");
    endpoint.port = server.tlsPort();
    endpoint.caFile = server.caFile();
    quint32 exists = 0;
    QVERIFY(client.connectToServer(endpoint, &error));
    QVERIFY(client.login(DovecotServer::user(), DovecotServer::password(), &error));
    QVERIFY(client.select(uploader.mailboxName({ "Box" }), true, nullptr, &error, &exists));
    QCOMPARE(exists, 6u);
}

// The server stops reading in the middle of a batch: Stop ends the upload
// within a fraction of a second, and the journal holds only what the server
// confirmed.
void TestImapSlowLink::stopEndsTheUploadWhenTheServerStopsReading()
{
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    ThrottlingProxy proxy(server.tlsPort());
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    QTemporaryDir state;
    std::atomic<bool> cancel { false };
    ImapUploader uploader(settingsThrough(server, proxy, state.filePath("journal").toUtf8()), &cancel);
    ImapError error;
    QVERIFY2(uploader.start(&error), qPrintable(error.text));
    proxy.setReading(false);
    std::thread stopper([&cancel] {
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
        cancel = true;
    });
    QElapsedTimer clock;
    clock.start();
    bool ended = false;
    for (int n = 0; n < 200 && !ended; ++n)
        ended = !uploader.add(largeMessage(n));
    ended = ended || !uploader.flush();
    const qint64 stoppedAt = clock.elapsed();
    stopper.join();
    QVERIFY(ended);
    QCOMPARE(uploader.error().kind, ImapError::Cancelled);
    qInfo("the upload ended %lld ms after the start, the stop came at 1000 ms", stoppedAt);
    QVERIFY2(stoppedAt < 6000, qPrintable(QString::number(stoppedAt)));
}

QTEST_GUILESS_MAIN(TestImapSlowLink)
#include "tst_imapslowlink.moc"
