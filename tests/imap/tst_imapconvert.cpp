/*
 * Runs the built mailferry-convert as a child process against a DovecotServer and judges it from
 * outside: by exit status, output, JSON report, server log and the mailboxes left on the server.
 * initTestCase writes a store of four messages used by the upload and refusal tests; the other
 * tests build their own stores beside it. convert() hands over the password and state directory
 * and returns a Result, reportLines() parses the report, and address() makes the target. A test
 * creates a new state directory for itself, so one test's journal cannot make another skip
 * messages; uploadsAndRunsAgain keeps its directory over two runs because the journal is what it
 * tests.
 */
#include "DovecotServer.h"
#include "StoreBuilder.h"
#include "ThrottlingProxy.h"
#include "imap/ImapClient.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QtTest>

#include <csignal>

// mailferry-convert --format imap against a private Dovecot.
class TestImapConvert : public QObject
{
    Q_OBJECT

private slots:
    // Qt Test calls this by its name, once, before the first test.
    void initTestCase();
    void uploadsAndRunsAgain();
    void refusedMessageIsNotCountedAsUploaded();
    void refusals_data();
    void refusals();
    void choiceTakesTheUploadsNames_data();
    void choiceTakesTheUploadsNames();
    void stopEndsAnUploadTheServerStoppedReading_data();
    void stopEndsAnUploadTheServerStoppedReading();

private:
    // Holds the stores under different names (Mail, Large, Accounts, Slow with the signal number)
    // and is removed with the test object.
    QTemporaryDir m_dir;
    // Root of the four-message store; set in initTestCase.
    QString m_mail;
};

namespace {

struct Result
{
    // Stays -1 when the program timed out or crashed, so it cannot match an exit status a test
    // expects.
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the converter to its end with the password in the environment rather than in the arguments.
// On a timeout the Result has no output, and QProcess kills the child as it goes out of scope.
Result convert(const QStringList &arguments, const QString &password, const QString &stateHome)
{
    QProcess process;
    // Starts from the current environment so that the child keeps PATH, the library paths and the
    // locale; only the two variables below are replaced.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MAILFERRY_IMAP_PASSWORD"), password);
    environment.insert(QStringLiteral("XDG_STATE_HOME"), stateHome);
    process.setProcessEnvironment(environment);
    process.start(QStringLiteral(MAILFERRY_BIN_DIR "/mailferry-convert"), arguments);
    // With its input closed, a converter that asked a question would read end of file instead of
    // waiting for the time limit.
    process.closeWriteChannel();
    Result result;
    if (!process.waitForFinished(120000))
        return result;
    // exitCode() means nothing after a crash, hence the -1.
    result.exitCode = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    result.out = QString::fromLocal8Bit(process.readAllStandardOutput());
    result.err = QString::fromLocal8Bit(process.readAllStandardError());
    return result;
}

// The report's lines, the summary last.
QList<QJsonObject> reportLines(const QString &path)
{
    QList<QJsonObject> lines;
    // The newline at the end of the report gives an empty last piece, which is skipped. A line
    // that is not JSON becomes an empty object, so it still counts towards the size and then fails
    // the field checks.
    for (const QByteArray &line : readAll(path).split('\n')) {
        if (!line.isEmpty())
            lines.append(QJsonDocument::fromJson(line).object());
    }
    return lines;
}

// The space in "Mail Copy" is left as it is on purpose: the converter has to accept it and shows
// it as %20, which uploadsAndRunsAgain checks.
QString address(const DovecotServer &server)
{
    return QStringLiteral("imaps://%1@localhost:%2/Mail Copy")
        .arg(DovecotServer::user())
        .arg(server.tlsPort());
}

} // namespace

// Three messages in Work and one in Old below it. The counts of 4 in uploadsAndRunsAgain and
// refusals depend on this, as do the 3 and 1 counted on the server.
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
    // Declared outside the loop so that the second run finds the first one's journal.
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
        // What this run sent and what was there already, apart.
        const QString counts = run == 0 ? QStringLiteral("4 uploaded, 0 already on the server")
                                        : QStringLiteral("0 uploaded, 4 already on the server");
        QVERIFY2(result.out.contains(QStringLiteral("4 of 4 messages are in %1: %2").arg(shown, counts)),
            qPrintable(result.out));
        // The same counts are joined by "and" here: "4 uploaded, 0 already on the server" becomes
        // "4 uploaded and 0 already on the server". endsWith also requires this sum to be the last
        // thing on standard error.
        QVERIFY2(result.err.trimmed().endsWith(
                     QStringLiteral("; of those written, ") + QString(counts).replace(", ", " and ")),
            qPrintable(result.err));
        const QList<QJsonObject> lines = reportLines(report);
        // One line per message and the summary: 4 + 1.
        QCOMPARE(lines.size(), 5);
        QCOMPARE(lines.last().value("output").toString(), shown);
        QCOMPARE(lines.last().value("format").toString(), QStringLiteral("imap"));
        QCOMPARE(lines.last().value("uploaded").toInt(), run == 0 ? 4 : 0);
        QCOMPARE(lines.last().value("alreadyThere").toInt(), run == 0 ? 0 : 4);
        for (const QJsonObject &line : lines.first(4)) {
            QCOMPARE(line.value("status").toString(), QStringLiteral("written"));
            QCOMPARE(line.value("alreadyThere").toBool(), run == 1);
            // A line without a uid is stored as -1 and fails the check for a positive UID below.
            places[run].insert(line.value("source").toString(),
                { line.value("file").toString(), line.value("uid").toInteger(-1) });
        }
    }
    // The first run names what APPENDUID said; the second finds the same in the journal.
    QCOMPARE(places[1], places[0]);
    // Pairs rather than bare UIDs, because a UID is unique only within its mailbox: the first
    // message in Work and the one in Old may have the same number.
    QSet<std::pair<QString, qint64>> distinct;
    for (const auto &place : std::as_const(places[0])) {
        QVERIFY2(place.first.startsWith(QStringLiteral("Mail Copy.Mailboxes.Work")), qPrintable(place.first));
        QVERIFY(place.second > 0);
        distinct.insert(place);
    }
    QCOMPARE(distinct.size(), 4);
    QVERIFY(!QDir(state.filePath("mailferry")).entryList(QDir::Files).isEmpty()); // the journal

    // Counts on the server with a separate client instead of relying on the report. Had the second
    // run sent anything again, Work would hold more than 3 messages or Old more than 1.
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
    // The second message's body is 101 bytes times 80, or 8080 bytes, about twice this limit. The
    // third message comes after it to show that a refusal does not end the upload.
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
    // Status 1 means that the run went to its end but left a message out; a run refused as a whole
    // gives 2, as in refusals.
    QVERIFY2(result.exitCode == 1, qPrintable(result.out + result.err));
    QVERIFY2(result.out.contains(QStringLiteral("2 of 3 messages are in ")), qPrintable(result.out));
    QVERIFY2(result.err.contains(QStringLiteral("2.emlx: the server refused it: ")), qPrintable(result.err));
    // A refused message counts as unreadable, so the sum comes out: 2 + 0 + 0 + 1 + 0 + 0 = 3.
    QVERIFY2(result.err.trimmed().endsWith(QStringLiteral(
                 "3 message files found = 2 written + 0 incomplete + 0 "
                 "duplicates + 1 unreadable + 0 passed over + 0 not chosen; of those written, 2 "
                 "uploaded and 0 already on the server")),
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
        // Without a stored message there is no UID, and the field is absent rather than zero.
        QCOMPARE(line.contains("uid"), !large);
        if (large)
            QVERIFY2(line.value("reason").toString().startsWith(QStringLiteral("the server refused it: ")),
                qPrintable(line.value("reason").toString()));
    }
}

// The expected text is looked for both on standard error and in the error field of the report's
// summary.
void TestImapConvert::refusals_data()
{
    QTest::addColumn<QString>("password");
    QTest::addColumn<bool>("withCa");
    QTest::addColumn<QString>("expected");
    QTest::newRow("wrong password") << "not-the-password" << true << "refused the user name or password";
    QTest::newRow("unknown authority") << DovecotServer::password() << false << "SHA-256 fingerprint";
}

// Refused before any message is read: the server's reason, exit status 2,
// and the password in no output. The report and the sum still account for
// every message, none of them sent.
void TestImapConvert::refusals()
{
    QFETCH(QString, password);
    QFETCH(bool, withCa);
    QFETCH(QString, expected);
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    QTemporaryDir state;
    const QString report = state.filePath(QStringLiteral("report.jsonl"));
    QStringList arguments { "--format", "imap", "--report", report, m_mail, address(server) };
    // The path is prepended first and the option second, which leaves "--ca-file", path at the
    // front. Without them the converter cannot verify the server's certificate.
    if (withCa)
        arguments.prepend(server.caFile()), arguments.prepend(QStringLiteral("--ca-file"));
    const Result result = convert(arguments, password, state.path());
    QCOMPARE(result.exitCode, 2);
    QVERIFY2(result.err.contains(expected), qPrintable(result.err));
    // In the row with the unknown authority this is the real password, so both a rejected and a
    // valid one are checked.
    QVERIFY(!result.out.contains(password) && !result.err.contains(password));
    // The messages were not tried, so all four count as passed over, not as unreadable.
    QVERIFY2(result.err.trimmed().endsWith(QStringLiteral(
                 "4 message files found = 0 written + 0 incomplete + 0 duplicates + 0 unreadable "
                 "+ 4 passed over + 0 not chosen; of those written, 0 uploaded and 0 already "
                 "on the server")),
        qPrintable(result.err));
    const QList<QJsonObject> lines = reportLines(report);
    // The four messages keep their lines although none was sent; the summary is the fifth.
    QCOMPARE(lines.size(), 5);
    QCOMPARE(lines.last().value("end").toString(), QStringLiteral("failed"));
    QVERIFY2(lines.last().value("error").toString().contains(expected),
        qPrintable(lines.last().value("error").toString()));
    QCOMPARE(lines.last().value("passedOver").toInt(), 4);
    QVERIFY2(lines.first().value("reason").toString().startsWith(
                 QStringLiteral("the conversion ended before it: ")),
        qPrintable(lines.first().value("reason").toString()));
}

void TestImapConvert::choiceTakesTheUploadsNames_data()
{
    QTest::addColumn<QStringList>("choice");
    QTest::addColumn<int>("exitCode");
    QTest::addColumn<QStringList>("uploaded"); // the mailboxes written, as --list --format imap names them
    // In sorted order, because the test sorts the mailboxes it reads from the report before
    // comparing.
    const QStringList both { "anna@mail.example.com/INBOX", "anna@mail.example.com/Work" };
    QTest::newRow("everything") << QStringList() << 0 << both;
    QTest::newRow("exclude by the upload's name") << QStringList { "--exclude", "anna@mail.example.com/Work" }
                                                  << 0 << QStringList { "anna@mail.example.com/INBOX" };
    QTest::newRow("mailbox by the upload's name")
        << QStringList { "--mailbox", "anna@mail.example.com/**" } << 0 << both;
    QTest::newRow("exclude by the archive's name")
        << QStringList { "--exclude", "V2/IMAP-anna@mail.example.com/Work" } << 2 << QStringList();
    QTest::newRow("mailbox by the archive's name")
        << QStringList { "--mailbox", "V2/**" } << 2 << QStringList();
}

// --list, --mailbox and --exclude name the mailboxes as the upload creates
// them (accounts by name); a pattern that matches none of those is refused
// before anything is sent.
void TestImapConvert::choiceTakesTheUploadsNames()
{
    QFETCH(QStringList, choice);
    QFETCH(int, exitCode);
    QFETCH(QStringList, uploaded);
    StoreBuilder store(m_dir.filePath(QStringLiteral("Accounts")));
    store.writeMessage(
        QStringLiteral("V2/IMAP-anna@mail.example.com/INBOX.mbox/Messages/1.emlx"), sampleMessage("Inbox"));
    store.writeMessage(
        QStringLiteral("V2/IMAP-anna@mail.example.com/Work.mbox/Messages/2.emlx"), sampleMessage("Work"));

    QTemporaryDir state;
    // Listing gets neither an address nor a password, and no server is running yet.
    const Result listed = convert({ "--list", "--format", "imap", store.root() }, QString(), state.path());
    QCOMPARE(listed.exitCode, 0);
    QVERIFY2(listed.out.contains(QStringLiteral("Mailboxes, as the upload names them:\n  "
                                                "anna@mail.example.com/INBOX  ")),
        qPrintable(listed.out));
    QVERIFY2(listed.out.contains(QStringLiteral("\n  anna@mail.example.com/Work  ")), qPrintable(listed.out));

    DovecotServer::Options options;
    options.slashSeparator = true;
    DovecotServer server(options);
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    const QString report = state.filePath(QStringLiteral("report.jsonl"));
    const Result result
        = convert(QStringList { "--format", "imap", "--ca-file", server.caFile(), "--report", report }
                + choice + QStringList { store.root(), address(server) },
            DovecotServer::password(), state.path());
    QVERIFY2(result.exitCode == exitCode, qPrintable(result.out + result.err));
    if (exitCode != 0) {
        QVERIFY2(result.err.contains(QStringLiteral("matches no mailbox")), qPrintable(result.err));
        // Dovecot logs "Login:" for a successful login, so its absence shows that the converter
        // gave up before opening a session.
        QVERIFY(!server.log().contains(QStringLiteral("Login:")));
        return;
    }
    QStringList written;
    for (const QJsonObject &line : reportLines(report)) {
        if (line.value("status").toString() == QLatin1String("written"))
            written.append(line.value("mailbox").toString());
    }
    // The report's order of messages is not part of what is tested.
    written.sort();
    QCOMPARE(written, uploaded);
}

// Both signals have to lead to the same end, including the same exit status.
void TestImapConvert::stopEndsAnUploadTheServerStoppedReading_data()
{
    QTest::addColumn<int>("signal");
    QTest::newRow("Ctrl-C") << int(SIGINT);
    QTest::newRow("SIGTERM") << int(SIGTERM);
}

// Through a slow link, the server stops reading in the middle of the upload,
// so the converter waits for answers with more messages read than the queue
// has room for. The signal ends it at once: exit 130, the end text and the
// report say it stopped, and the server holds at least what the report counts
// as written.
void TestImapConvert::stopEndsAnUploadTheServerStoppedReading()
{
    QFETCH(int, signal);
    DovecotServer server;
    QVERIFY2(server.start(), qPrintable(server.errorString()));
    ThrottlingProxy proxy(server.tlsPort());
    QVERIFY2(proxy.start(), qPrintable(proxy.errorString()));
    proxy.setRate(ThrottlingProxy::Direction::Up, 256 * 1024);
    // The signal number in the name gives each row its own store.
    StoreBuilder store(m_dir.filePath(QStringLiteral("Slow%1").arg(signal)));
    // 1024 bytes times 512 is 524,288 bytes, so sixty messages hold about 30 MiB. The wait below
    // ends after two bodies' worth, 1,048,576 bytes, which is far from the end of the upload.
    const QByteArray body = QByteArray(1023, 'x').append('\n').repeated(512);
    for (int n = 1; n <= 60; ++n)
        store.writeMessage(QStringLiteral("Mailboxes/Big.mbox/Messages/%1.emlx").arg(n),
            sampleMessage("Big " + QByteArray::number(n), body));

    QTemporaryDir state;
    const QString report = state.filePath(QStringLiteral("report.jsonl"));
    // Started here and not through convert(), which returns only after the program has ended,
    // while this test has to signal it as it runs.
    QProcess process;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("MAILFERRY_IMAP_PASSWORD"), DovecotServer::password());
    environment.insert(QStringLiteral("XDG_STATE_HOME"), state.path());
    process.setProcessEnvironment(environment);
    // The address has the proxy's port, so address(server), which would go past the proxy, cannot
    // be used.
    process.start(QStringLiteral(MAILFERRY_BIN_DIR "/mailferry-convert"),
        { "--format", "imap", "--ca-file", server.caFile(), "--report", report, store.root(),
            QStringLiteral("imaps://%1@localhost:%2/Mail Copy")
                .arg(DovecotServer::user())
                .arg(proxy.port()) });
    QVERIFY(process.waitForStarted());
    // Some messages are on their way; then nothing more is read.
    QTRY_VERIFY_WITH_TIMEOUT(proxy.bytesUp() > 2 * body.size(), 60000);
    proxy.setReading(false);
    // Gives the converter time to fill the buffers on the way and come to a wait. The check after
    // it makes sure that the signal meets a running process, not one that gave up by itself.
    QTest::qWait(1500);
    QCOMPARE(process.state(), QProcess::Running);

    ::kill(pid_t(process.processId()), signal);
    QElapsedTimer stopping;
    stopping.start();
    // Well within the silence limit and the pauses between new connections.
    QVERIFY2(process.waitForFinished(10000), "the converter did not end after the signal");
    qInfo("ended %lld ms after the signal", stopping.elapsed());
    const QString out = QString::fromLocal8Bit(process.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(process.readAllStandardError());
    // A process killed by the signal's default action would count as a crash, so NormalExit shows
    // that the converter handled the signal itself.
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    // 130 is 128 + 2, the shell's convention for SIGINT; the SIGTERM row expects it too, not 143.
    QVERIFY2(process.exitCode() == 130, qPrintable(out + err));
    QVERIFY2(out.contains(QStringLiteral("Stopped: ")), qPrintable(out));
    QVERIFY2(err.contains(QStringLiteral("60 message files found = ")), qPrintable(err));
    const QList<QJsonObject> lines = reportLines(report);
    // Sixty messages and the summary: messages that were not sent have a line as well.
    QCOMPARE(lines.size(), 61);
    QCOMPARE(lines.last().value("end").toString(), QStringLiteral("stopped"));
    const int written = lines.last().value("written").toInt();
    QVERIFY(written < 60);

    proxy.setReading(true);
    ImapClient client;
    ImapEndpoint endpoint;
    endpoint.host = QStringLiteral("localhost");
    // Goes to the server's own port, so neither the proxy's rate nor its pause affects the count.
    endpoint.port = server.tlsPort();
    endpoint.caFile = server.caFile();
    ImapError error;
    QVERIFY(
        client.connectToServer(endpoint, &error) && client.login(server.user(), server.password(), &error));
    quint32 stored = 0;
    // With nothing written the mailbox may not exist, so it is not opened; stored stays 0 and the
    // comparison below still holds.
    if (written > 0)
        QVERIFY(client.select(QStringLiteral("Mail Copy.Mailboxes.Big"), true, nullptr, &error, &stored));
    // Not an equality: the server may have stored a message whose answer had not reached the
    // converter when the signal came. The report may then count too few messages, but not too
    // many.
    QVERIFY2(int(stored) >= written,
        qPrintable(QStringLiteral("%1 on the server, %2 written").arg(stored).arg(written)));
}

QTEST_GUILESS_MAIN(TestImapConvert)
#include "tst_imapconvert.moc"
