// The command-line converter as scripts see it: output, exit status, Ctrl-C.

#include "StoreBuilder.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/stat.h>

namespace {

const QString Program = QStringLiteral(MAILFERRY_BIN_DIR "/mailferry-convert");

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

Run convert(const QStringList &arguments)
{
    QProcess process;
    process.start(Program, arguments);
    process.waitForFinished(60000);
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
             QString::fromLocal8Bit(process.readAllStandardOutput()), QString::fromLocal8Bit(process.readAllStandardError()) };
}

void copyTree(const QString &from, const QString &to)
{
    QDirIterator it(from, QDir::Files, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString file = it.next();
        const QString target = to + file.mid(from.size());
        QDir().mkpath(QFileInfo(target).path());
        QFile::copy(file, target);
    }
}

} // namespace

class TestConvertCli : public QObject
{
    Q_OBJECT

private slots:
    void exitStatus_data();
    void exitStatus();
    void interruptKeepsWholeRecords();
    void modernStoreNamesEmptyParts();
};

void TestConvertCli::exitStatus_data()
{
    QTest::addColumn<QString>("layout");   // what the store holds
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");
    QTest::newRow("all converted") << "good" << 0 << "Wrote 2 of 2 messages";
    QTest::newRow("one unreadable") << "dangling" << 1 << "could not be read and were skipped";
    QTest::newRow("missing part") << "missing-part" << 1
                                  << "without an attachment that could not be found or read";
    QTest::newRow("missing mail folder") << "none" << 2 << "does not exist";
    QTest::newRow("unwritable archive") << "unwritable" << 2 << "the archive could not be written";
    QTest::newRow("bad arguments") << "arguments" << 2 << "Usage: mailferry-convert";
}

void TestConvertCli::exitStatus()
{
    QFETCH(QString, layout);
    QFETCH(int, status);
    QFETCH(QString, said);
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail");
    if (layout != "none") {
        store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("1"));
        store.writeMessage("A.mbox/Messages/2.partial.emlx", "S: 2\nX-Apple-Content-Length: 1\n\n\n");
    }
    if (layout == "dangling")
        QFile::link(dir.path() + "/gone", store.root() + "/A.mbox/Messages/3.emlx");
    if (layout == "missing-part")
        QFile::link(dir.path() + "/gone", store.root() + "/A.mbox/Messages/2.2.emlxpart");
    else if (layout != "none")
        store.write("A.mbox/Messages/2.2.emlxpart", "part\n");
    const QString archive = layout == "unwritable" ? dir.path() + "/missing/Out" : dir.path() + "/Out";
    const QStringList arguments = layout == "arguments" ? QStringList { store.root() } : QStringList { store.root(), archive };

    const Run run = convert(arguments);
    QCOMPARE(run.exitCode, status);
    QVERIFY2((run.out + run.err).contains(said), qPrintable(run.out + run.err));
    if (status == 0) {
        // Piped output: one line per stage, no progress bar.
        QVERIFY(!run.out.contains('\r'));
        QVERIFY(run.out.contains("Found 2 messages\n"));
        QVERIFY(QFileInfo(dir.path() + "/Out.rge/Mail/A/A.mbox").size() > 0);
    }
}

void TestConvertCli::interruptKeepsWholeRecords()
{
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail");
    store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("1"));
    const QString fifo = store.root() + "/A.mbox/Messages/2.emlx";
    QCOMPARE(::mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    store.writeMessage("A.mbox/Messages/3.emlx", sampleMessage("3"));

    QProcess process;
    process.start(Program, { store.root(), dir.path() + "/Out" });
    QVERIFY(process.waitForStarted());
    QByteArray output;
    QTRY_VERIFY2_WITH_TIMEOUT((output += process.readAllStandardOutput()).contains("Found 3 messages"),
                              output.constData(), 20000);
    // The converter is now reading message 2 from the pipe: interrupt it
    // there, then let the message arrive.
    QTest::qWait(200);
    ::kill(pid_t(process.processId()), SIGINT);
    QTest::qWait(200);
    {
        QFile pipe(fifo);
        QVERIFY(pipe.open(QIODevice::WriteOnly));
        pipe.write(StoreBuilder::emlx(sampleMessage("2")));
    }
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    output += process.readAllStandardOutput();
    QVERIFY2(output.contains("holds the 2 messages converted so far"), output.constData());
    QCOMPARE(readAll(dir.path() + "/Out.rge/Mail/A/A.mbox"),
             "From - &&&&&@@@####\n" + sampleMessage("1") + "\nFrom - &&&&&@@@####\n" + sampleMessage("2") + "\n");
}

// The public sample store of Mail 10.7 and later: attachment bodies in
// Attachments/, two messages whose attachments were never downloaded.
void TestConvertCli::modernStoreNamesEmptyParts()
{
    QTemporaryDir dir;
    const QString mailbox = dir.path() + "/Mail/Test.mbox";
    copyTree(QStringLiteral(MAILFERRY_FIXTURES_DIR "/real-emlx/partial-emlx-converter/test/__testdata/input"),
        mailbox);

    Run run = convert({ dir.path() + "/Mail", dir.path() + "/Out" });
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(run.out.contains("Wrote 10 of 10 messages"), qPrintable(run.out));
    QVERIFY2(
        run.err.contains("2 messages were written without an attachment that could not be found or read"),
        qPrintable(run.err));
    for (const char *message : { "114893", "114895" })
        QVERIFY2(run.err.contains(mailbox + "/Messages/" + message
                     + ".partial.emlx: parts left empty: 2.2 (nothing stored for it), 2.4 "),
            qPrintable(run.err));
    QVERIFY(!run.err.contains("114892"));

    // Without them, every attachment is restored: plain success.
    QFile::remove(mailbox + "/Messages/114893.partial.emlx");
    QFile::remove(mailbox + "/Messages/114895.partial.emlx");
    run = convert({ dir.path() + "/Mail", dir.path() + "/Out" });
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.err.isEmpty(), qPrintable(run.err));
    QVERIFY(run.out.contains("Wrote 8 of 8 messages"));
}

QTEST_GUILESS_MAIN(TestConvertCli)
#include "tst_convertcli.moc"
