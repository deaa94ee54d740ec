// Whole conversions on the worker thread: signals, abort, unreadable files,
// refusals, and the archive checked by an independent mbox reader.

#include "AssembledMessage.h"
#include "FileIO.h"
#include "HeldFile.h"
#include "StoreBuilder.h"
#include "applemail/Discovery.h"
#include "applemail/MessageAssembler.h"
#include "applemail/MessageFraming.h"
#include "mime/MessagePieces.h"
#include "output/MailboxPaths.h"
#include "output/rge/ArchiveWriter.h"
#include "run/JobState.h"
#include "run/MessageSavingThread.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Records the worker's signals in the order the window receives them.
struct SignalLog
{
    // The worker object lives in the test's thread while its run emits from another, so these
    // connections queue: nothing reaches the log until the test runs an event loop or calls
    // processEvents. The lambdas hold this log's address, so declare the log after the worker and
    // process no events for that worker once the log is gone.
    explicit SignalLog(QMessageSavingThread &worker)
    {
        QObject::connect(&worker, &QMessageSavingThread::Setting, &worker,
            [this](uint n) { events.append(QStringLiteral("Setting(%1)").arg(n)); });
        QObject::connect(&worker, &QMessageSavingThread::CurrentValue, &worker,
            [this] { events.append(QStringLiteral("CurrentValue")); });
        QObject::connect(&worker, &QMessageSavingThread::OnFinishScanning, &worker,
            [this] { events.append(QStringLiteral("OnFinishScanning")); });
    }
    // Matches the whole text of an entry, number included: "Setting(2)" does not count a
    // "Setting(20)".
    int count(const QString &event) const { return int(events.count(event)); }
    QStringList events;
};

// Total and steps are separate because a stopped run announces more messages than it handles:
// expectedSignals(4, 3, false) gives Setting(4), three CurrentValue and no OnFinishScanning.
QStringList expectedSignals(uint total, int steps, bool finished)
{
    QStringList events { QStringLiteral("Setting(%1)").arg(total) };
    for (int i = 0; i < steps; ++i)
        events.append(QStringLiteral("CurrentValue"));
    if (finished)
        events.append(QStringLiteral("OnFinishScanning"));
    return events;
}

// A QVERIFY in a helper leaves only the helper. If the wait times out, the test is marked as
// failed, but the caller carries on with a log that lacks the undelivered signals.
void runToEnd(QMessageSavingThread &worker)
{
    worker.StartConversion();
    QVERIFY(worker.wait(60000));
    QCoreApplication::processEvents(); // deliver the queued signals
}

// One mbox entry as the archive stores it: a fixed separator line, the message, and a line end
// that becomes the blank line after a message already ending in one. Body lines that begin with
// "From " are not quoted here, so a caller that has them must pass the quoted text.
QByteArray record(const QByteArray &message)
{
    return "From - &&&&&@@@####\n" + message + "\n";
}

// Hex text rather than raw bytes, so that digests compare directly with the strings in the JSON
// from the Python reader.
QString sha(const QByteArray &data)
{
    return QString::fromLatin1(QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex());
}

// Files below a folder, relative, sorted: what a package holds.
QStringList filesBelow(const QString &root)
{
    QStringList files;
    // Hidden and System make dot files, dot folders and dangling links show up too, so a stray
    // leftover in the package breaks an exact comparison instead of passing unnoticed.
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext())
        files.append(QDir(root).relativeFilePath(it.next()));
    files.sort();
    return files;
}

} // namespace

// The tests steer the worker through the global paths and flags of run/JobState.h, not through
// arguments, so they depend on init() putting those back and cannot run side by side in one
// process.
class TestConversion : public QObject
{
    Q_OBJECT

private slots:
    void init();
    void emptyFolderGivesSkeletonOnly();
    void storeConvertsCompletely();
    void realFilesSurviveRoundTrip();
    void unreadableMessageIsSkippedAndReported();
    void abortFinishesMessageInHand();
    void secondStartWhileRunningDoesNothing();
    void missingMailFolderIsRefused();
    void unwritableArchiveEndsRun();
    void plantedListFileLinkIsNotFollowed();
    void listFilesKeepNamesWholeAndGo();
    void partFoundLaterInTheWalkIsUsed();
    void partialBesideWholeIsPassedOver();
    // Qt Test pairs this with the test of the same name by its _data suffix and calls it for the
    // rows; it is not run as a test itself.
    void fullDiskLeavesEarlierPackage_data();
    void fullDiskLeavesEarlierPackage();

private:
    // One folder for the whole test object, emptied by init() and not recreated under a new name;
    // it goes when the object is destroyed.
    QTemporaryDir m_dir;
};

// Qt Test calls this before each test function and each data row, so whatever an earlier test left
// behind, even one that returned early on a failed check, does not reach the next.
void TestConversion::init()
{
    QVERIFY(m_dir.isValid());
    // This removes the folder itself along with its contents, which is why it is made again on the
    // next line.
    QDir(m_dir.path()).removeRecursively();
    QDir().mkpath(m_dir.path());
    ConversionRunning = StopRequested = AbortRequested = false;
    // Only the path is set; the folder is not made. Tests that need a store create it, and
    // missingMailFolderIsRefused relies on its absence.
    MailFolderPath = m_dir.path() + QStringLiteral("/Mail");
    // The path has no extension: the package appears at ArchivePath + ".rge", and the checks add
    // that themselves.
    ArchivePath = m_dir.path() + QStringLiteral("/Out");
}

void TestConversion::emptyFolderGivesSkeletonOnly()
{
    // The folder must exist though it is empty, since a missing one is refused instead of giving
    // an empty archive.
    QDir().mkpath(MailFolderPath);
    QMessageSavingThread worker;
    SignalLog log(worker);
    runToEnd(worker);
    // An empty store still announces itself with Setting(0) and finishes normally, with no
    // CurrentValue between.
    QCOMPARE(log.events, expectedSignals(0, 0, true));
    QCOMPARE(filesBelow(ArchivePath + ".rge"),
        QStringList({ "Archive.xml", "Contents/Info.plist", "Contents/PkgInfo" }));
    QVERIFY(!ConversionRunning && !StopRequested);
    QVERIFY(worker.LastReport().complete());
}

void TestConversion::storeConvertsCompletely()
{
    StoreBuilder store(MailFolderPath);
    const QByteArray a1 = sampleMessage("one");
    // The body line starts with "From ", which an mbox reader would take for a new message, so the
    // expected archive has it as ">From here". Not const, because replace() below changes it in
    // place after the file has been written.
    QByteArray a2 = sampleMessage("two", "From here on\n");
    const QByteArray odd = sampleMessage("odd names");
    const QByteArray hidden = sampleMessage("hidden");
    // 10 is written before 9, yet the mailbox must hold 9 first: messages go by number, while a
    // plain byte comparison would put "10" ahead of "9".
    store.writeMessage("Mailboxes/Work.mbox/Messages/10.emlx", a2);
    store.writeMessage("Mailboxes/Work.mbox/Messages/9.emlx", a1);
    store.writeMessage("Mailboxes/Q \"x\" $y *z Ünï.mbox/Messages/1.emlx", odd);
    store.writeMessage(".hidden/H.mbox/Messages/1.emlx", hidden);
    store.writeMessage("RSS/Apple Hot News.rssmbox/Messages/1.emlx", sampleMessage("feed"));
    store.writeMessage("IMAP-a/INBOX.imapmbox/Messages/5.partial.emlx",
        "S: p\n\n--b\nX-Apple-Content-Length: 4\n\n\n--b--\n");
    // The part belongs between the blank line that ends the part's headers and the line end before
    // "--b--". The expected text below is thus the message with "QUJD\n" put in at that point,
    // four characters as the length header says, plus a line end.
    store.write("IMAP-a/INBOX.imapmbox/Messages/5.2.emlxpart", "QUJD\n");

    QMessageSavingThread worker;
    SignalLog log(worker);
    runToEnd(worker);
    // Six message files are counted: two in Work, one each in the odd, hidden, feed and IMAP
    // mailboxes. The part file is not a message, and the feed message takes a progress step
    // although it is not written.
    QCOMPARE(log.events, expectedSignals(6, 6, true));

    const QString p = ArchivePath + ".rge/Mail/";
    QCOMPARE(readAll(p + "Mailboxes/Work/Work.mbox"),
        record(a1) + record(a2.replace("\nFrom here", "\n>From here")));
    QCOMPARE(readAll(p + "Mailboxes/Q \"x\" $y *z Ünï/Q \"x\" $y *z Ünï.mbox"), record(odd));
    QCOMPARE(readAll(p + ".hidden/H/H.mbox"), record(hidden));
    QCOMPARE(readAll(p + "IMAP-a/INBOX/INBOX.mbox"),
        record("S: p\n\n--b\nX-Apple-Content-Length: 4\n\nQUJD\n\n--b--\n"));
    QVERIFY(!QFileInfo::exists(p + "RSS"));
    const ConversionReport report = worker.LastReport();
    // Five written and one feed message make up the total of six, and leaving out the feed does
    // not make the report incomplete.
    QCOMPARE(report.written, 5u);
    QCOMPARE(report.feedMessages, 1u);
    QVERIFY(report.complete());

    // The same worker serves the next conversion, which replaces the package.
    QDir(MailFolderPath + "/Mailboxes").removeRecursively();
    log.events.clear();
    runToEnd(worker);
    // Removing Mailboxes takes away three of the six messages; the hidden, feed and IMAP ones
    // remain. The missing Mailboxes folder in the output shows that the package was replaced, not
    // merged into.
    QCOMPARE(log.events, expectedSignals(3, 3, true));
    QVERIFY(!QFileInfo::exists(p + "Mailboxes"));
}

void TestConversion::realFilesSurviveRoundTrip()
{
    // Only the source moves to the fixtures; the archive still goes to the temporary folder, so
    // the samples are read and not written to.
    MailFolderPath = QStringLiteral(MAILFERRY_FIXTURES_DIR "/real-emlx");
    QMessageSavingThread worker;
    SignalLog log(worker);
    runToEnd(worker);
    const ConversionReport report = worker.LastReport();
    QVERIFY2(report.skippedMessages.isEmpty() && report.writeError.isEmpty(),
        qPrintable(report.skippedMessages.join('\n') + report.writeError));
    // A file of one line of text holds no message: nothing is written for it.
    QCOMPARE(report.emptyMessages,
        QStringList(MailFolderPath
            + "/partial-emlx-converter/test/__testdata/skip-emlx/invalid.emlx: holds no message"));
    // Three samples lack attachment bodies that Mail never downloaded.
    QStringList incomplete;
    // An entry is the path followed by ": parts left empty" and more text, so the first section is
    // the path, from which the bare file name is taken.
    for (const QString &entry : report.incompleteMessages)
        incomplete.append(QFileInfo(entry.section(QStringLiteral(": parts left empty"), 0, 0)).fileName());
    incomplete.sort();
    QCOMPARE(incomplete, QStringList({ "114893.partial.emlx", "114895.partial.emlx", "1498.partial.emlx" }));
    QCOMPARE(log.count("CurrentValue"), int(report.total));

    // Every message comes back from Python's mbox reader byte for byte.
    QMap<QString, QStringList> expected;
    QDirIterator it(MailFolderPath, { "*.emlx" }, QDir::Files, QDirIterator::Subdirectories);
    QStringList sources;
    while (it.hasNext())
        sources.append(it.next());
    // Digests are compared as ordered lists per mailbox, so the sources must be in the order the
    // converter uses: NaturalLess on the encoded names, not the order in which the iterator
    // happens to find them.
    std::sort(sources.begin(), sources.end(), [](const QString &a, const QString &b) {
        return NaturalLess(QFile::encodeName(a), QFile::encodeName(b));
    });
    const QByteArray folder = QFile::encodeName(MailFolderPath);
    for (const QString &source : sources) {
        QByteArray text = ReadMessageLines(readAll(source));
        if (source.contains(".partial.emlx")) {
            // Partial messages are checked for their inserted part below.
            PartFileList parts;
            QList<QByteArray> all;
            QDirIterator pi(MailFolderPath, { "*.emlxpart" }, QDir::Files, QDirIterator::Subdirectories);
            // All part files below the fixtures are offered, not just those beside the message,
            // because a part may lie anywhere below the mail folder.
            while (pi.hasNext())
                all.append(QFile::encodeName(pi.next()));
            parts.reset(all, folder);
            text = AssembleMessage(QFile::encodeName(source), parts).text;
        }
        // A message without a final line end gets the record's line end; an
        // mbox reader cannot tell the two apart.
        if (text.isEmpty())
            continue;
        if (!text.endsWith(QByteArrayLiteral("\n")))
            text += '\n';
        OutputNames names;
        const QString mailbox = QString::fromUtf8(
            MailboxPathBelow(names, OutputFormat::Rge, QFile::encodeName(source), folder, nullptr));
        // The key is the mailbox path inside the archive, the same key the Python script prints,
        // and the digests gather in source order.
        expected[mailbox].append(sha(text));
    }
    QProcess python;
    python.start(QStringLiteral("python3"),
        { QStringLiteral(MAILFERRY_SOURCE_DIR "/tests/engine/mbox_digest.py"), ArchivePath + ".rge" });
    // This also fails when python3 cannot be started, so the test needs it on the PATH.
    QVERIFY(python.waitForFinished(60000));
    QCOMPARE(python.exitCode(), 0);
    const QJsonObject actual = QJsonDocument::fromJson(python.readAllStandardOutput()).object();
    // Both key lists come out sorted, so they compare directly. Checking them first catches an
    // extra mailbox in the archive, which the loop below would not look at because it walks only
    // the expected ones.
    QCOMPARE(actual.keys(), QStringList(expected.keys()));
    for (auto i = expected.cbegin(); i != expected.cend(); ++i)
        QCOMPARE(actual.value(i.key()).toVariant().toStringList(), i.value());

    // The real part file went back into its message.
    const QByteArray lists = readAll(ArchivePath + ".rge/Mail/hoover-testdata/data/lists/lists.mbox");
    QVERIFY(lists.contains("X-Apple-Content-Length: 76502\n\nJVBERi0xLjQKJcOkw7zDtsOfCjIgMCBvYmoKPDwv"));
}

void TestConversion::unreadableMessageIsSkippedAndReported()
{
    StoreBuilder store(MailFolderPath);
    store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("1"));
    // The link points to a file that does not exist. The walk still lists it as a message, but
    // opening it fails for every user, root included, where permission bits would not stop root.
    QVERIFY(QFile::link(MailFolderPath + "/gone", MailFolderPath + "/A.mbox/Messages/2.emlx"));
    store.writeMessage("A.mbox/Messages/3.emlx", sampleMessage("3"));
    QMessageSavingThread worker;
    SignalLog log(worker);
    runToEnd(worker);
    // The unreadable message counts in the total and takes its progress step like the others, so
    // the progress still reaches its end.
    QCOMPARE(log.events, expectedSignals(3, 3, true));
    QCOMPARE(
        readAll(ArchivePath + ".rge/Mail/A/A.mbox"), record(sampleMessage("1")) + record(sampleMessage("3")));
    const ConversionReport report = worker.LastReport();
    QCOMPARE(report.skippedMessages.size(), 1);
    QVERIFY(report.skippedMessages.first().contains(QLatin1String("2.emlx: ")));
    // A skipped message makes the run incomplete but not failed: the archive is there, without
    // that message.
    QVERIFY(!report.complete() && !report.failed());
}

void TestConversion::abortFinishesMessageInHand()
{
    // A lease on message 2 holds the worker in the middle of that message
    // until the test has asked for the abort.
    StoreBuilder store(MailFolderPath);
    store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("1"));
    // The lease must be in place before the worker starts, or message 2 could be read before the
    // test gets to act.
    HeldFile held(store.writeMessage("A.mbox/Messages/2.emlx", sampleMessage("2")));
    QVERIFY(held.isHeld());
    store.writeMessage("A.mbox/Messages/3.emlx", sampleMessage("3"));
    // Message 0 sorts first and cannot be read, so the stopped run has a skip to report.
    QVERIFY(QFile::link(MailFolderPath + "/gone", MailFolderPath + "/A.mbox/Messages/0.emlx"));

    QMessageSavingThread worker;
    SignalLog log(worker);
    worker.StartConversion();
    QTRY_VERIFY_WITH_TIMEOUT(held.readerWaiting(), 30000);
    // The writer catches up with the messages read before the held one.
    QTRY_COMPARE_WITH_TIMEOUT(log.count("CurrentValue"), 2, 30000);
    ConversionRunning = false; // what the window does when the user confirms Stop
    StopRequested = true;
    AbortRequested = true;
    // The flags are set while the worker is still blocked. Released earlier, it could finish
    // message 2 and take up message 3 before it saw the request.
    held.release();
    QVERIFY(worker.wait(30000));
    QCoreApplication::processEvents();
    // Of four messages, 0, 1 and 2 took a step and 3 was never begun. A stopped run sends no
    // OnFinishScanning.
    QCOMPARE(log.events, expectedSignals(4, 3, false));
    // With no earlier package, a stopped run puts its own in place, and tells what it skipped.
    QCOMPARE(
        readAll(ArchivePath + ".rge/Mail/A/A.mbox"), record(sampleMessage("1")) + record(sampleMessage("2")));
    const ConversionReport report = worker.LastReport();
    QVERIFY(report.aborted);
    QCOMPARE(report.skippedMessages.size(), 1);
    QVERIFY(report.skippedMessages.first().contains(QLatin1String("0.emlx: ")));

    // The next run starts afresh.
    QFile::remove(MailFolderPath + "/A.mbox/Messages/0.emlx");
    log.events.clear();
    runToEnd(worker);
    QCOMPARE(log.events, expectedSignals(3, 3, true));
    QVERIFY(!worker.LastReport().aborted);
}

void TestConversion::secondStartWhileRunningDoesNothing()
{
    StoreBuilder store(MailFolderPath);
    HeldFile held(store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("1")));
    QVERIFY(held.isHeld());
    store.writeMessage("A.mbox/Messages/2.emlx", sampleMessage("2"));

    QMessageSavingThread worker;
    SignalLog log(worker);
    QSignalSpy started(&worker, &QThread::started);
    worker.StartConversion();
    // The first run is now surely under way and stuck on message 1, so the second start below
    // cannot arrive before it or after its end.
    QTRY_VERIFY_WITH_TIMEOUT(held.readerWaiting(), 30000);
    QCOMPARE(log.count("Setting(2)"), 1);
    worker.StartConversion();
    // StopRequested being true does not cut the run short: both messages are still converted and
    // OnFinishScanning is sent. It must be false again once the thread is done.
    QVERIFY(StopRequested);
    held.release();
    QVERIFY(worker.wait(30000));
    QCoreApplication::processEvents();
    // One started signal for two calls: the second call neither starts the thread again nor queues
    // another run for later.
    QCOMPARE(started.count(), 1);
    QCOMPARE(log.events, expectedSignals(2, 2, true));
    QVERIFY(!StopRequested && !ConversionRunning);
}

void TestConversion::missingMailFolderIsRefused()
{
    // StoreBuilder serves here just to write files: it plants an earlier package that the refused
    // run must leave alone.
    StoreBuilder old(ArchivePath + ".rge");
    old.write("Archive.xml", "earlier archive");
    // CheckMailFolder returns the reason for a refusal, and an empty text when the folder will do.
    QVERIFY(!CheckMailFolder(MailFolderPath).isEmpty());
    QMessageSavingThread worker;
    SignalLog log(worker);
    runToEnd(worker);
    // A refused run skips Setting but still sends OnFinishScanning, so a receiver waiting for the
    // end is not left hanging.
    QCOMPARE(log.events, QStringList({ "OnFinishScanning" }));
    QVERIFY(worker.LastReport().refusal.contains(MailFolderPath));
    QCOMPARE(readAll(ArchivePath + ".rge/Archive.xml"), QByteArray("earlier archive"));

    // A plain file where a folder is expected gets a reason of its own, not the one for a missing
    // path.
    old.write("file.emlx", "x");
    QVERIFY(CheckMailFolder(ArchivePath + ".rge/file.emlx").contains(QLatin1String("not a folder")));
}

void TestConversion::unwritableArchiveEndsRun()
{
    StoreBuilder store(MailFolderPath);
    store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("1"));
    // The parent folders do not exist and the converter does not make them, so the package cannot
    // even be begun.
    ArchivePath = m_dir.path() + QStringLiteral("/no/such/folder/Out");
    QMessageSavingThread worker;
    SignalLog log(worker);
    runToEnd(worker);
    // The run ends before any count is announced, hence no Setting, although the store holds a
    // message.
    QCOMPARE(log.events, QStringList({ "OnFinishScanning" }));
    const ConversionReport report = worker.LastReport();
    QVERIFY(report.failed());
    // The hidden folder the package was to be built in could not be made.
    QVERIFY2(report.writeError.startsWith(m_dir.path() + "/no/such/folder/.Out.rge.mailferry-"),
        qPrintable(report.writeError));
    QVERIFY(!report.earlierOutput);
}

void TestConversion::plantedListFileLinkIsNotFollowed()
{
    StoreBuilder store(MailFolderPath);
    store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("1"));
    const QString victim = m_dir.path() + "/victim.txt";
    // Relative to the mail folder, so this is the victim path above, outside the store.
    store.write("../victim.txt", "precious");
    // The name starts like the worker's own message list file but ends in ".planted-" and the
    // process id, which keeps test processes running at the same time from colliding.
    const QString planted = QFile::decodeName(ListFileFolder() + '/' + MessageListName) + ".planted-"
        + QString::number(::getpid());
    QVERIFY(QFile::link(victim, planted));
    QMessageSavingThread worker;
    runToEnd(worker);
    // Removed before the checks, because a failed check returns at once and would leave the link
    // in the folder for list files, which init() does not clean.
    QFile::remove(planted);
    QCOMPARE(readAll(victim), QByteArray("precious"));
    QCOMPARE(worker.LastReport().written, 1u);
}

void TestConversion::listFilesKeepNamesWholeAndGo()
{
    // A line feed in a name once split it into two paths: "passwd\n.emlx"
    // below "x\n/etc/" read /etc/passwd.
    StoreBuilder store(MailFolderPath);
    const QByteArray own = sampleMessage("own text");
    store.writeMessage("x\n/etc/passwd\n.emlx", own);
    store.writeMessage(
        "A.mbox/Messages/7.partial.emlx", "S: p\n\n--b\nX-Apple-Content-Length: 4\n\n\n--b--\n");
    store.write("A.mbox/Messages/7.2\n.x.emlxpart", "QUJD\n");
    QList<QByteArray> listFiles;
    {
        DiscoveryResult found;
        ListMessageFiles(QFile::encodeName(MailFolderPath), found);
        QVERIFY(!found.error.isSet());
        const QByteArray root = QFile::encodeName(MailFolderPath);
        // Both names come back with their line feeds intact, in sorted order: "A.mbox" before
        // "x\n". The range from 0 to size() covers the whole list.
        QCOMPARE(PathListReader::readAll(found.messageList, 0, found.messageList.size(), nullptr),
            QList<QByteArray>({ root + "/A.mbox/Messages/7.partial.emlx", root + "/x\n/etc/passwd\n.emlx" }));
        // Part files go into a list of their own, and a line feed inside the part's name must not
        // split that entry either.
        QCOMPARE(PathListReader::readAll(found.partList, 0, found.partList.size(), nullptr),
            QList<QByteArray>({ root + "/A.mbox/Messages/7.2\n.x.emlxpart" }));
        // The paths are kept outside the block because the result goes out of scope before their
        // form is checked below.
        listFiles = { found.messageList.path(), found.partList.path() };
        // Two list files of this run's own, their names gone while they are read.
        for (const QByteArray &listFile : listFiles)
            QVERIFY(!FileIO::exists(listFile));
    }
    QVERIFY(listFiles[0].startsWith(ListFileFolder() + '/' + MessageListName + "."));
    QVERIFY(listFiles[1].startsWith(ListFileFolder() + '/' + PartListName + "."));

    QMessageSavingThread worker;
    runToEnd(worker);
    // The folder "etc" below "x\n" becomes the mailbox etc/etc.mbox, and it holds the text of the
    // store's own file.
    QCOMPARE(readAll(ArchivePath + ".rge/Mail/x\n/etc/etc.mbox"), record(own));
}

// A part file can lie anywhere below the mail folder: here in a copy of its
// path, walked after the message and two hundred other folders.
void TestConversion::partFoundLaterInTheWalkIsUsed()
{
    StoreBuilder store(MailFolderPath);
    const QByteArray stored = "S: p\n\n--b\nX-Apple-Content-Length: 4\n\n\n--b--\n";
    store.writeMessage("A.mbox/Messages/7.partial.emlx", stored);
    for (int n = 0; n < 200; ++n)
        store.writeMessage(QStringLiteral("B%1.mbox/Messages/1.emlx").arg(n), sampleMessage("b"));
    // MailFolderPath is absolute, so with a mail folder of /tmp/t/Mail the part lies at
    // Z/tmp/t/Mail/A.mbox/Messages/7.2.emlxpart below it. "Z" sorts after "A" and all the "B"
    // folders.
    store.write("Z" + MailFolderPath + "/A.mbox/Messages/7.2.emlxpart", "QUJD\n");
    QMessageSavingThread worker;
    SignalLog log(worker);
    runToEnd(worker);
    QVERIFY(worker.LastReport().complete());
    // The one partial message and the two hundred others make 201; the part file is not counted.
    QCOMPARE(log.events, expectedSignals(201, 201, true));
    QCOMPARE(readAll(ArchivePath + ".rge/Mail/A/A.mbox"),
        record("S: p\n\n--b\nX-Apple-Content-Length: 4\n\nQUJD\n\n--b--\n"));
}

// Mail keeps N.partial.emlx after it has fetched the whole message as
// N.emlx: the message is written once, from its whole copy. A partial copy
// alone, or beside a whole copy in another folder, is converted as usual.
void TestConversion::partialBesideWholeIsPassedOver()
{
    StoreBuilder store(MailFolderPath);
    store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("whole", "whole body\n"));
    store.writeMessage("A.mbox/Messages/1.partial.emlx", sampleMessage("partial", "partial body\n"));
    // This part belongs to the message that is passed over, and the report must still be complete
    // with it left unused.
    store.write("A.mbox/Messages/1.2.emlxpart", "part\n");
    store.writeMessage("A.mbox/Messages/2.partial.emlx", sampleMessage("alone"));
    store.writeMessage("B.mbox/Messages/1.partial.emlx", sampleMessage("elsewhere"));
    QMessageSavingThread worker;
    SignalLog log(worker);
    runToEnd(worker);
    const ConversionReport report = worker.LastReport();
    QVERIFY(report.complete());
    // Four message files, but three messages: the passed-over copy is in neither the total nor the
    // progress steps, and is told only in passedOver.
    QCOMPARE(report.total, 3u);
    QCOMPARE(report.written, 3u);
    QCOMPARE(log.count("CurrentValue"), 3);
    QCOMPARE(report.passedOver,
        QStringList(
            MailFolderPath + "/A.mbox/Messages/1.partial.emlx: passed over: the whole message is beside it"));
    const QByteArray mbox = readAll(ArchivePath + ".rge/Mail/A/A.mbox");
    QVERIFY(mbox.contains("whole body"));
    QVERIFY(!mbox.contains("partial body"));
    QVERIFY(readAll(ArchivePath + ".rge/Mail/B/B.mbox").contains("Subject: elsewhere"));
}

void TestConversion::fullDiskLeavesEarlierPackage_data()
{
    QTest::addColumn<int>("limit"); // file size limit: where the "disk" is full
    // The second message's path below the mail folder alone is 205 + 1 + 245 = 451 bytes, so a
    // list holding it passes 450 bytes whatever the temporary folder is called.
    QTest::newRow("list file") << 450; // the descriptor files fit, the long path does not
    // The new message has a body of 256 KiB, four times this limit, while the list files with
    // their three paths stay far below it. So the mailbox is what fails.
    QTest::newRow("mbox file") << 64 * 1024;
}

void TestConversion::fullDiskLeavesEarlierPackage()
{
    QFETCH(int, limit);
    StoreBuilder store(MailFolderPath);
    store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("1"));
    // Each name stays below the usual 255-byte limit, with 205 and 245 bytes, while together they
    // make the path long enough for the "list file" row.
    store.writeMessage(QString(200, 'n') + ".mbox/" + QString(240, 'm') + ".emlx", sampleMessage("long"));
    QMessageSavingThread worker;
    runToEnd(worker);
    QVERIFY(worker.LastReport().complete());
    // Taken over the whole temporary folder, store and package alike, so a changed package or a
    // leftover beside it shows up in the final comparison.
    const QByteArray earlier = TreeDigest(m_dir.path());

    // Written before the limit is set, since the limit would hit the test's own writes as well.
    store.writeMessage("A.mbox/Messages/2.emlx", sampleMessage("2", QByteArray(256 * 1024, 'x') + '\n'));
    // By default this signal ends the process when a write passes the limit. Ignored, the write
    // fails with an error instead, which the worker can report as it would a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Only the soft limit is lowered. The hard limit stays as it was, so the old value can be put
    // back without special rights.
    const struct rlimit full = { rlim_t(limit), old.rlim_max };
    ::setrlimit(RLIMIT_FSIZE, &full);
    // The limit holds for the whole process and so for the worker thread too. It is lifted right
    // after the run and before any check, because a failed check returns early and would leave
    // later writes restricted.
    runToEnd(worker);
    ::setrlimit(RLIMIT_FSIZE, &old);

    const ConversionReport report = worker.LastReport();
    QVERIFY(report.failed());
    if (limit < 1000) { // told as the list file it is, and gone
        QVERIFY2(
            report.listFileError.contains(QLatin1String(MessageListName)), qPrintable(report.listFileError));
        // The error text is the path, then ": " and the reason, so the first section is the list
        // file's path, which must be gone after the failure.
        QVERIFY(!QFileInfo::exists(report.listFileError.section(QStringLiteral(": "), 0, 0)));
    } else {
        // The path that failed is the new package's, under its hidden name,
        // never one inside the earlier package, which stays as it was.
        QVERIFY(report.earlierOutput);
        QVERIFY2(QRegularExpression("/\\.Out\\.rge\\.mailferry-[^/]+/Mail/A/A\\.mbox: ")
                     .match(report.writeError)
                     .hasMatch(),
            qPrintable(report.writeError));
        QVERIFY(!QFileInfo::exists(report.writeError.section(QStringLiteral(": "), 0, 0)));
    }
    store.write("A.mbox/Messages/2.emlx", QByteArray()); // the store as it was...
    QFile::remove(MailFolderPath + "/A.mbox/Messages/2.emlx");
    QCOMPARE(TreeDigest(m_dir.path()), earlier); // ...and the package too, with nothing beside it
}

// Sets up a QCoreApplication without a GUI, which the queued signals need for delivery. The
// include after it brings in the moc output, required because a class with Q_OBJECT is defined in
// this source file.
QTEST_GUILESS_MAIN(TestConversion)
#include "tst_conversion.moc"
