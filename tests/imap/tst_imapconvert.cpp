#include "DovecotServer.h"
#include "StoreBuilder.h"
#include "imap/ImapClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

// mailferry-convert --format imap against a private Dovecot.
class TestImapConvert : public QObject
{
    Q_OBJECT

private slots:
    void initTestCase();
    void uploadsAndRunsAgain();
    void refusedMessageIsNotCountedAsUploaded();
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

// The report's lines, the summary last.
QList<QJsonObject> reportLines(const QString &path)
{
    QList<QJsonObject> lines;
    for (const QByteArray &line : readAll(path).split('\n')) {
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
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
    const QString report = state.filePath(QStringLiteral("report.jsonl"));
    const QStringList arguments { "--format", "imap", "--ca-file", server.caFile(), "--report", report,
        m_mail, address(server) };
    // Each run's report: source -> (mailbox on the server, UID).
    QList<QHash<QString, std::pair<QString, qint64>>> places(2);
    for (int run = 0; run < 2; ++run) {
        const Result result = convert(arguments, DovecotServer::password(), state.path());
        QVERIFY2(result.exitCode == 0, qPrintable(result.out + result.err));
        const QString shown = QString(address(server)).replace(QStringLiteral(" "), QStringLiteral("%20"));
        QVERIFY2(result.out.contains(QStringLiteral("Uploaded 4 of 4 messages to ") + shown),
            qPrintable(result.out));
        const QList<QJsonObject> lines = reportLines(report);
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.last().value("output").toString(), shown);
        for (const QJsonObject &line : lines.first(4)) {
            QCOMPARE(line.value("status").toString(), QStringLiteral("written"));
            places[run].insert(line.value("source").toString(),
                { line.value("file").toString(), line.value("uid").toInteger(-1) });
        }
    }
    // The first run names what APPENDUID said; the second finds the same in the journal.
    QCOMPARE(places[1], places[0]);
    QSet<std::pair<QString, qint64>> distinct;
    for (const auto &place : std::as_const(places[0])) {
        QVERIFY2(place.first.startsWith(QStringLiteral("Mail Copy.Mailboxes.Work")), qPrintable(place.first));
        QVERIFY(place.second > 0);
        distinct.insert(place);
    }
    QCOMPARE(distinct.size(), 4);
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

// A message the server will not take is reported as not uploaded, with the
// server's words, everywhere the run is counted; the others go on.
void TestImapConvert::refusedMessageIsNotCountedAsUploaded()
{
    DovecotServer::Options options;
    options.maxMessageSize = QStringLiteral("4K");
    DovecotServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    StoreBuilder store(m_dir.filePath("Large"));
    store.writeMessage(QStringLiteral("Mailboxes/Work.mbox/Messages/1.emlx"), sampleMessage("Small"));
    store.writeMessage(QStringLiteral("Mailboxes/Work.mbox/Messages/2.emlx"),
        sampleMessage("Large", QByteArray(100, 'x').append('\n').repeated(80)));
    store.writeMessage(QStringLiteral("Mailboxes/Work.mbox/Messages/3.emlx"), sampleMessage("After"));
    QTemporaryDir state;
    const QString report = state.filePath(QStringLiteral("report.jsonl"));
    const Result result = convert({ "--format", "imap", "--ca-file", server.caFile(), "--report", report,
                                      store.root(), address(server) },
        DovecotServer::password(), state.path());
    QVERIFY2(result.exitCode == 1, qPrintable(result.out + result.err));
    QVERIFY2(result.out.contains(QStringLiteral("Uploaded 2 of 3 messages")), qPrintable(result.out));
    QVERIFY2(result.err.contains(QStringLiteral("2.emlx: the server refused it: ")), qPrintable(result.err));
    QVERIFY2(result.err.trimmed().endsWith(
                 QStringLiteral("3 message files found = 2 written + 0 incomplete + 0 "
                                "duplicates + 1 unreadable + 0 passed over + 0 not chosen")),
        qPrintable(result.err));

    const QList<QJsonObject> lines = reportLines(report);
    QCOMPARE(lines.size(), 4);
    const QJsonObject summary = lines.last();
    QCOMPARE(summary.value("written").toInt(), 2);
    QCOMPARE(summary.value("unreadable").toInt(), 1);
    QCOMPARE(summary.value("found").toInt(), 3);
    for (const QJsonObject &line : lines.first(3)) {
        const bool large = line.value("source").toString().endsWith(QStringLiteral("/2.emlx"));
        QCOMPARE(line.value("status").toString(),
            large ? QStringLiteral("unreadable") : QStringLiteral("written"));
        QCOMPARE(line.contains("uid"), !large);
        if (large)
            QVERIFY2(line.value("reason").toString().startsWith(QStringLiteral("the server refused it: ")),
                qPrintable(line.value("reason").toString()));
    }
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
