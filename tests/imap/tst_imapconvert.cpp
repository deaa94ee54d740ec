#include "DovecotServer.h"
#include "StoreBuilder.h"
#include "imap/ImapClient.h"

#include <QProcess>
#include <QtTest>

// mailferry-convert --format imap against a private Dovecot.
class TestImapConvert : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void uploadsAndRunsAgain();
    void refusals_data();
    void refusals();

private:
    QTemporaryDir m_dir;
    QString m_mail;
};

namespace {

struct Result
{
    int exitCode = -1;
    QString out;
    QString err;
};

Result convert(const QStringList &arguments, const QString &password, const QString &stateHome)
{
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MAILFERRY_IMAP_PASSWORD"), password);
    environment.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(MAILFERRY_BIN_DIR "/mailferry-convert"), arguments);
    process.closeWriteChannel();
    Result result;
    if (!process.waitForFinished(120000))
        return result;
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

QString address(const DovecotServer &server)
{
    return QStringLiteral("imaps://%1@localhost:%2/Mail Copy")
        .arg(DovecotServer::user())
        .arg(server.tlsPort());
}

} // namespace

void TestImapConvert::initTestCase()
{
    StoreBuilder store(m_dir.filePath("Mail"));
    for (int n = 1; n <= 3; ++n)
        store.writeMessage(QStringLiteral("Mailboxes/Work.mbox/Messages/%1.emlx").arg(n),
            sampleMessage("Work " + QByteArray::number(n)));
    store.writeMessage(QStringLiteral("Mailboxes/Work.mbox/Old.mbox/Messages/4.emlx"), sampleMessage("Old"));
    m_mail = store.root();
}

// Everything arrives; the same command again sends nothing twice.
void TestImapConvert::uploadsAndRunsAgain()
{
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir state;
    const QStringList arguments { "--format", "imap", "--ca-file", server.caFile(), m_mail, address(server) };
    for (int run = 0; run < 2; ++run) {
        const Result result = convert(arguments, DovecotServer::password(), state.path());
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        const QString shown = QString(address(server)).replace(QStringLiteral(" "), QStringLiteral("%20"));
        QVERIFY2(result.out.contains(QStringLiteral("Uploaded 4 of 4 messages to ") + shown),
            qPrintable(result.out));
    }
    QVERIFY(!QDir(state.filePath("mailferry")).entryList(QDir::Files).isEmpty()); // the journal

    ImapClient client;
    ImapEndpoint endpoint;
    endpoint.host = QStringLiteral("localhost");
    endpoint.port = server.tlsPort();
    endpoint.caFile = server.caFile();
    ImapError error;
    QVERIFY(
        client.connectToServer(endpoint, &error) && client.login(server.user(), server.password(), &error));
    quint32 work = 0, old = 0;
    QVERIFY(client.select(QStringLiteral("Mail Copy.Mailboxes.Work"), true, nullptr, &error, &work));
    QVERIFY(client.select(QStringLiteral("Mail Copy.Mailboxes.Work.Old"), true, nullptr, &error, &old));
    QCOMPARE(work, 3u);
    QCOMPARE(old, 1u);
}

void TestImapConvert::refusals_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("withCa");
    QTest::addColumn<QString>("expected");
    QTest::newRow("wrong password") << "not-the-password" << true << "refused the user name or password";
    QTest::newRow("unknown authority") << DovecotServer::password() << false << "SHA-256 fingerprint";
}

// Refused before any message is read: the server's reason, exit status 2,
// and the password in no output.
void TestImapConvert::refusals()
{
    QFETCH(QString, password);
    QFETCH(bool, withCa);
    QFETCH(QString, expected);
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir state;
    QStringList arguments { "--format", "imap", m_mail, address(server) };
    if (withCa)
        arguments.prepend(server.caFile()), arguments.prepend(QStringLiteral("--ca-file"));
    const Result result = convert(arguments, password, state.path());
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(expected), qPrintable(result.err));
    QVERIFY(!result.out.contains(password) && !result.err.contains(password));
}

QTEST_GUILESS_MAIN(TestImapConvert)
#include "tst_imapconvert.moc"
