// How a run ends in every format: a stop with and without an earlier output,
// a stop that comes after the last message, the fallback without exchange
// killed between its renames, an earlier output that cannot be removed, and
// files too large to hold; a writer that stops while it holds more messages
// than the queue has room for.

#include "FileIO.h"
#include "HeldFile.h"
#include "StoreBuilder.h"
#include "applemail/Discovery.h"
#include "output/MailWriter.h"
#include "output/MailboxPaths.h"
#include "output/OutputFormats.h"
#include "output/OutputGuard.h"
#include "output/StagedOutput.h"
#include "run/ConversionPipeline.h"
#include "run/JobState.h"
#include "run/MessageLog.h"
#include "run/MessageSavingThread.h"
#include "run/RunLog.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <chrono>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace {

// An earlier Mailferry output of the format at path, with a file "Earlier"
// that only it holds.
void makeEarlierOutput(const QString &path, OutputFormat format)
{
    StoreBuilder output(path);
    output.write(InfoOf(format).markerPath, InfoOf(format).marker.toByteArray());
    output.write("Earlier", "the earlier output\n");
}

bool isOutput(const QString &path, OutputFormat format)
{
    const QByteArray bytes = QFile::encodeName(path);
    return IsMailferryOutput(bytes, format);
}

QStringList entriesOf(const QString &folder)
{
    QStringList entries = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    entries.sort();
    return entries;
}

QString stamp(const QDateTime &when)
{
    return when.toString(QStringLiteral("yyyy-MM-dd HH.mm"));
}

// A destination that confirms nothing until it is told (as a server that
// stops reading): it holds every message it is given, and its flush() waits
// for an answer that Stop ends, after which it writes nothing more.
class HoldingWriter : public MailWriter
{
public:
    bool prepare(const QByteArray &) override { return true; }
    MessageRules rules() const override { return MessageRules::AsStored; }
    bool gather(const MessagePieces &, const QByteArray &, const MessageFacts &) override
    {
        ++m_held;
        return true;
    }
    bool flush() override
    {
        while (m_held >= 8 && !AbortRequested)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        m_stopped = AbortRequested.load();
        return true;
    }
    int takeWritten() override { return 0; }
    bool finish() override { return flush(); }
    bool commit(bool) override { return true; }
    bool stopped() const override { return m_stopped; }
    QString destination() const override { return QStringLiteral("a server that stopped reading"); }
    uint mailboxCount() const override { return 0; }
    QStringList renamedMailboxes() const override { return {}; }

    std::atomic<int> m_held { 0 };

private:
    std::atomic<bool> m_stopped { false };
};

} // namespace

class TestRunEndings : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void stopKeepsEarlierOutput_data();
    void stopKeepsEarlierOutput();
    void stopAfterTheLastMessageCompletesTheRun();
    void fallbackKilledBetweenRenamesLosesNothing();
    void earlierOutputThatCannotBeRemovedIsNamed();
    void tooLargeFilesAreListed_data();
    void tooLargeFilesAreListed();
    void stoppedWriterGivesBackItsRoom();

private:
    QTemporaryDir m_dir;
    QString m_mail;
    QString m_out;
};

void TestRunEndings::init()
{
    QVERIFY(m_dir.isValid());
    QDir(m_dir.path()).removeRecursively();
    QDir().mkpath(m_dir.path());
    ConversionRunning = StopRequested = AbortRequested = false;
    m_mail = m_dir.path() + "/Mail";
    m_out = m_dir.path() + "/Out";
}

void TestRunEndings::cleanup()
{
    StagingForTesting::noExchange = false;
    StagingForTesting::betweenRenames = nullptr;
}

void TestRunEndings::stopKeepsEarlierOutput_data()
{
    QTest::addColumn<OutputFormat>("format");
    QTest::addColumn<int>("earlier"); // 0 none, 1 an earlier output, 2 and stopped names of this minute taken
    for (const auto &[name, format] : { std::pair("rge", OutputFormat::Rge),
             std::pair("mbox", OutputFormat::Mbox), std::pair("maildir", OutputFormat::Maildir) }) {
        QTest::addRow("%s, no earlier output", name) << format << 0;
        QTest::addRow("%s, earlier output", name) << format << 1;
        QTest::addRow("%s, stopped name taken too", name) << format << 2;
    }
}

void TestRunEndings::stopKeepsEarlierOutput()
{
    QFETCH(OutputFormat, format);
    QFETCH(int, earlier);
    StoreBuilder store(m_mail);
    store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("1"));
    HeldFile held(store.writeMessage("A.mbox/Messages/2.emlx", sampleMessage("2")));
    QVERIFY(held.isHeld());
    store.writeMessage("A.mbox/Messages/3.emlx", sampleMessage("3"));
    const QString final = QFile::decodeName(OutputPathFor(QFile::encodeName(m_out), format));
    const QByteArray finalBytes = QFile::encodeName(final);
    if (earlier > 0)
        makeEarlierOutput(final, format);
    QStringList taken;
    if (earlier == 2) {
        // Both minutes the run may end in, so that the name taken is the one it meets.
        const QDateTime now = QDateTime::currentDateTime();
        for (const QDateTime &when : { now, now.addSecs(60) }) {
            const QString name
                = QFile::decodeName(StoppedOutputPath(finalBytes, format, stamp(when).toLatin1()));
            QVERIFY(QDir().mkdir(name));
            taken.append(QFileInfo(name).fileName());
        }
    }
    const QByteArray earlierDigest = TreeDigest(final);

    QMessageSavingThread worker;
    std::atomic<int> handled { 0 }; // counted on the worker's thread
    QObject::connect(
        &worker, &QMessageSavingThread::CurrentValue, &worker, [&handled] { ++handled; },
        Qt::DirectConnection);
    worker.StartConversion(QFile::encodeName(m_mail), QFile::encodeName(m_out), format);
    QTRY_VERIFY_WITH_TIMEOUT(held.readerWaiting(), 30000);
    QTRY_COMPARE_WITH_TIMEOUT(handled.load(), 1, 30000);
    StopRequested = AbortRequested = true; // Stop, then Yes
    held.release();
    QVERIFY(worker.wait(30000));

    const ConversionReport report = worker.LastReport();
    QVERIFY2(!report.failed(), qPrintable(report.writeError + report.refusal));
    QVERIFY(report.aborted);
    QCOMPARE(report.written, 2u);
    // Every message file has its line in the report, those the stop left as
    // passed over, and the sum holds.
    QCOMPARE(report.messages->total(), FilesFound(report));
    QCOMPARE(report.messages->count(MessageStatus::Written), 2u);
    QVERIFY(report.messages->count(MessageStatus::PassedOver) > 0);
    QVERIFY(ReportSummary(report).contains("\"end\":\"stopped\""));
    const QStringList beside = entriesOf(m_dir.path());
    if (earlier == 0) {
        QCOMPARE(report.outputPath, final);
        QVERIFY(report.keptEarlier.isEmpty());
        QVERIFY(isOutput(final, format));
        QCOMPARE(beside, QStringList({ "Mail", QFileInfo(final).fileName() }));
        return;
    }
    // The earlier output as it was, the stopped one beside it under a name of its own.
    QCOMPARE(report.keptEarlier, final);
    QCOMPARE(TreeDigest(final), earlierDigest);
    const QString ending = format == OutputFormat::Rge ? QStringLiteral("\\.rge") : QString();
    const QRegularExpression stoppedName(QRegularExpression::escape(m_out)
        + QStringLiteral(" \\(stopped \\d{4}-\\d\\d-\\d\\d \\d\\d\\.\\d\\d\\)%1%2$")
              .arg(earlier == 2 ? QStringLiteral(" 2") : QString(), ending));
    QVERIFY2(stoppedName.match(report.outputPath).hasMatch(), qPrintable(report.outputPath));
    QVERIFY(isOutput(report.outputPath, format));
    QVERIFY(!QFileInfo::exists(report.outputPath + "/Earlier"));
    QStringList expected
        = QStringList({ "Mail", QFileInfo(final).fileName(), QFileInfo(report.outputPath).fileName() })
        + taken;
    expected.sort();
    QCOMPARE(beside, expected);
}

// A stop that arrives while the earlier output is being replaced, after every
// message was written, leaves a complete run: the new output in place.
void TestRunEndings::stopAfterTheLastMessageCompletesTheRun()
{
    StoreBuilder store(m_mail);
    store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("1"));
    makeEarlierOutput(m_out, OutputFormat::Mbox);
    StagingForTesting::noExchange = true;
    StagingForTesting::betweenRenames = [] { AbortRequested = true; };
    QMessageSavingThread worker;
    worker.StartConversion(QFile::encodeName(m_mail), QFile::encodeName(m_out), OutputFormat::Mbox);
    QVERIFY(worker.wait(30000));
    const ConversionReport report = worker.LastReport();
    QVERIFY(report.complete());
    QVERIFY(report.keptEarlier.isEmpty());
    QCOMPARE(report.outputPath, m_out);
    QVERIFY(QFileInfo::exists(m_out + "/A.mbox"));
    QCOMPARE(entriesOf(m_dir.path()), QStringList({ "Mail", "Out" }));
}

// Without RENAME_EXCHANGE the earlier output steps aside before the new one
// takes its name. A run killed in between leaves no output in place; the next
// one puts the earlier output back first instead of removing it as a leftover.
void TestRunEndings::fallbackKilledBetweenRenamesLosesNothing()
{
    makeEarlierOutput(m_out, OutputFormat::Maildir);
    const QByteArray earlierDigest = TreeDigest(m_out);
    const QByteArray out = QFile::encodeName(m_out);
    const pid_t child = ::fork();
    if (child == 0) {
        StagedOutput staged;
        FileError error;
        if (staged.create(out, &error, OutputFormat::Maildir)
            && FileIO::writeFreshFile(staged.path() + '/' + InfoOf(OutputFormat::Maildir).markerPath,
                InfoOf(OutputFormat::Maildir).marker.toByteArray(), nullptr)) {
            StagingForTesting::noExchange = true;
            StagingForTesting::betweenRenames = [] { ::_exit(0); };
            staged.install(&error);
        }
        ::_exit(1);
    }
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    QVERIFY(!QFileInfo::exists(m_out));
    QCOMPARE(QDir(m_dir.path()).entryList({ ".Out.mailferry-*-old" }, QDir::Dirs | QDir::Hidden).size(), 1);

    StagedOutput next;
    FileError error;
    QVERIFY(next.create(out, &error, OutputFormat::Maildir));
    QCOMPARE(TreeDigest(m_out), earlierDigest);
    next.discard();
    QCOMPARE(entriesOf(m_dir.path()), QStringList({ "Out" }));
}

void TestRunEndings::earlierOutputThatCannotBeRemovedIsNamed()
{
    if (::geteuid() == 0)
        QSKIP("root removes a read-only folder's entries all the same");
    StoreBuilder store(m_mail);
    store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("1"));
    makeEarlierOutput(m_out, OutputFormat::Mbox);
    StoreBuilder(m_out).write("Locked/kept.mbox", "From x\n");
    QVERIFY(::chmod(QFile::encodeName(m_out + "/Locked").constData(), 0555) == 0);
    QMessageSavingThread worker;
    worker.StartConversion(QFile::encodeName(m_mail), QFile::encodeName(m_out), OutputFormat::Mbox);
    QVERIFY(worker.wait(30000));
    const ConversionReport report = worker.LastReport();
    QVERIFY(report.complete());
    QVERIFY(QFileInfo::exists(m_out + "/A.mbox"));
    const QStringList left = QDir(m_dir.path()).entryList({ ".Out.mailferry-*" }, QDir::Dirs | QDir::Hidden);
    QCOMPARE(left.size(), 1);
    QVERIFY2(report.oldCopyLeft.contains(m_dir.path() + '/' + left.first()), qPrintable(report.oldCopyLeft));
    QVERIFY(report.oldCopyLeft.contains(QLatin1String("could not be removed entirely")));
    ::chmod(QFile::encodeName(m_dir.path() + '/' + left.first() + "/Locked").constData(), 0755);
}

void TestRunEndings::tooLargeFilesAreListed_data()
{
    QTest::addColumn<QString>("large"); // the file made larger than the bound
    QTest::addColumn<bool>("skipped"); // the message left out, or written with the part empty
    QTest::newRow("message") << "A.mbox/Messages/7.partial.emlx" << true;
    QTest::newRow("part file") << "A.mbox/Messages/7.1.emlxpart" << false;
    QTest::newRow("attachment") << "A.mbox/Attachments/7/1/a.bin" << false;
}

void TestRunEndings::tooLargeFilesAreListed()
{
    QFETCH(QString, large);
    QFETCH(bool, skipped);
    StoreBuilder store(m_mail);
    store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("1"));
    store.writeMessage("A.mbox/Messages/7.partial.emlx",
        "Subject: one\nContent-Transfer-Encoding: base64\nX-Apple-Content-Length: 9\n\n");
    store.writeMessage("A.mbox/Messages/9.emlx", sampleMessage("9"));
    if (large.contains("Attachments"))
        store.write(large, QByteArray());
    else if (large.endsWith(".emlxpart"))
        store.write(large, QByteArray());
    // Sparse: a size over the bound that costs no disk.
    QVERIFY(::truncate(QFile::encodeName(m_mail + '/' + large).constData(), FileIO::LargestReadableFile() + 1)
        == 0);
    for (const OutputFormat format : { OutputFormat::Rge, OutputFormat::Mbox, OutputFormat::Maildir }) {
        QMessageSavingThread worker;
        worker.StartConversion(QFile::encodeName(m_mail), QFile::encodeName(m_out), format);
        QVERIFY(worker.wait(60000));
        const ConversionReport report = worker.LastReport();
        QVERIFY2(!report.failed(), qPrintable(report.writeError));
        QCOMPARE(report.written, skipped ? 2u : 3u);
        const QStringList listed = skipped ? report.skippedMessages : report.incompleteMessages;
        QCOMPARE(listed.size(), 1);
        QVERIFY2(listed.first().contains(m_mail + '/' + large + ": too large to convert (")
                && listed.first().contains(QLatin1String(" MB)")),
            qPrintable(listed.first()));
        QDir(QFile::decodeName(OutputPathFor(QFile::encodeName(m_out), format))).removeRecursively();
    }
}

// The writer holds more than the queue has room for, so the reader waits for
// room, and the writer waits for a confirmation that never comes. Stop ends
// the writer's wait; the run then ends at once, with nothing counted as
// written, and the reader is not left waiting for room.
void TestRunEndings::stoppedWriterGivesBackItsRoom()
{
    StoreBuilder store(m_mail);
    const QByteArray body = QByteArray(1023, 'x').append('\n').repeated(512); // half a megabyte
    const int count = int(2 * MessageQueueBytes / body.size());
    for (int n = 1; n <= count; ++n)
        store.writeMessage(QStringLiteral("A.mbox/Messages/%1.emlx").arg(n), sampleMessage("Big", body));
    DiscoveryResult found;
    const QByteArray mail = QFile::encodeName(m_mail);
    ListMessageFiles(mail, found);
    QCOMPARE(found.messageList.count(), quint64(count));

    HoldingWriter writer;
    ConversionReport report;
    auto run = std::async(std::launch::async, [&] { ConvertMessages(found, mail, writer, report, [] {}); });
    // The writer waits for an answer; the reader fills the queue and waits for room.
    QTRY_VERIFY_WITH_TIMEOUT(writer.m_held >= 8, 30000);
    QTest::qWait(1000);
    QVERIFY(run.wait_for(std::chrono::seconds(0)) == std::future_status::timeout);

    AbortRequested = true;
    if (run.wait_for(std::chrono::seconds(2)) != std::future_status::ready)
        qFatal("the run did not end within 2 s of Stop");
    QCOMPARE(report.handled, 0u);
    QCOMPARE(report.written, 0u);
    QVERIFY(report.writeError.isEmpty());
}

QTEST_GUILESS_MAIN(TestRunEndings)
#include "tst_runendings.moc"
