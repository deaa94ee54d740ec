// A generated store converted on the two-thread path must give the very
// archive that reading one message at a time gives: the same records, in the
// same order, in the same mbox files, with the same part bodies.

#include "AssembledMessage.h"
#include "StoreBuilder.h"
#include "applemail/Discovery.h"
#include "applemail/MessageAssembler.h"
#include "applemail/ReadAhead.h"
#include "output/MailboxPaths.h"
#include "output/OutputFormats.h"
#include "output/rge/ArchiveWriter.h"
#include "run/JobState.h"
#include "run/MessageSavingThread.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <random>
#include <sys/resource.h>

namespace {

// SHA-256 of the package (paths and contents) that the message-at-a-time
// converter wrote for this store, before reading moved to its own thread.
const char RecordedDigest[] = "31d0a0f9424f23c4d8739f204dd86853f13d1dc7d6dee82f4013196e96203474";

// Random choices that are the same on every platform (std::mt19937 is fixed
// by the standard; the distributions are not, so none is used).
class Dice
{
public:
    quint32 below(quint32 n) { return quint32(m_engine() % n); }
    bool oneIn(quint32 n) { return below(n) == 0; }

private:
    std::mt19937 m_engine { 20261217 };
};

QByteArray words(Dice &dice, int size)
{
    static const QList<QByteArray> vocabulary = { "report", "figures", "budget", "Grüße", "café", "review",
        "From", "draft", "Tuesday", "R", "F", "regards" };
    QByteArray text;
    while (text.size() < size) {
        text += vocabulary[dice.below(vocabulary.size())];
        text += dice.oneIn(9) ? '\n' : ' ';
    }
    return text + '\n';
}

struct GeneratedMessage
{
    QByteArray text;
    QList<QByteArray> parts; // bodies of the part files, numbered 2, 3, ...
};

GeneratedMessage generate(Dice &dice, int number, int size, bool partial, int stubs = 0)
{
    QByteArray head = "From: Ann <ann@example.org>\nSubject: note " + QByteArray::number(number) + "\n";
    if (dice.oneIn(8))
        head += "Received-Spf: pass (example.org)\n continued\n  twice\n";
    GeneratedMessage message;
    if (!partial) {
        QByteArray body = words(dice, size);
        if (dice.oneIn(10))
            body = "From here on\n" + body;
        message.text = head + "\n" + body;
    } else {
        message.text = head + "Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n\n" + words(dice, 200);
        if (stubs == 0)
            stubs = 1 + int(dice.below(3));
        for (int k = 0; k < stubs; ++k) {
            message.text += "--b\nContent-Transfer-Encoding: base64\nX-Apple-Content-Length: 9\n\n\n";
            message.parts.append(QByteArray(size / stubs + 1, char('A' + dice.below(26))) + "\n");
        }
        message.text += "--b--\n";
    }
    if (dice.oneIn(12))
        message.text.replace("\n", "\r\n");
    return message;
}

// Builds the store: mailboxes of every layout, thousands of small messages,
// a few large ones (together more than the reader's queue holds), partial
// messages, an unreadable message, a feed, and part files where only the
// stem rule finds them (a sub-folder, a copy of the store inside itself).
void buildStore(const QString &root)
{
    StoreBuilder store(root);
    const QStringList folders
        = { "Mailboxes/A.mbox/Messages", "Mailboxes/A.mbox/B.mbox/Messages", "IMAP-x/INBOX.imapmbox/Messages",
              "Lists.mbox/1F2E/Data/1/Messages", "Lists.mbox/1F2E/Data/2/Messages",
              "RSS/Apple Hot News.rssmbox/Messages", "RSS/Tech.rssmbox/Messages" };
    Dice dice;
    for (int number = 1; number <= 2400; ++number) {
        const QString folder = folders[int(dice.below(folders.size()))];
        const bool large = number % 400 == 0;
        const bool partial = dice.oneIn(10);
        const GeneratedMessage message
            = generate(dice, number, large ? 3 << 20 : 100 + int(dice.below(3000)), partial);
        const QString stem = folder + "/" + QString::number(number);
        store.writeMessage(stem + (partial ? ".partial.emlx" : ".emlx"), message.text);
        for (int k = 0; k < message.parts.size(); ++k)
            store.write(stem + "." + QString::number(k + 2) + ".emlxpart", message.parts[k]);
    }
    const QString a = "Mailboxes/A.mbox/Messages/";
    store.writeMessage(a + "5000.partial.emlx", generate(dice, 5000, 300, true, 1).text);
    store.write(a + "5000.x/5000.2.emlxpart", "from a sub-folder\n");
    // Messages of a sub-folder come between those of its parent.
    store.writeMessage(a + "2000 old/1.partial.emlx", generate(dice, 1, 300, true, 1).text);
    store.write(a + "2000 old/1.2.emlxpart", "inside the sub-folder\n");
    store.writeMessage(a + "5001.partial.emlx", generate(dice, 5001, 300, true, 1).text);
    store.write("Backup" + root + "/" + a + "5001.2.emlxpart", "from the copy inside the store\n");
    QFile::link(root + "/gone", root + "/" + a + "5002.emlx");
}

// The files below a folder in the walk's order: entries of each folder in
// natural order, depth first, links not followed.
void walk(const QString &folder, QList<QByteArray> &messages, QList<QByteArray> &parts)
{
    const QFileInfoList entries = QDir(folder).entryInfoList(
        QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot, QDir::Unsorted);
    QList<QFileInfo> sorted(entries.begin(), entries.end());
    std::sort(sorted.begin(), sorted.end(), [](const QFileInfo &x, const QFileInfo &y) {
        return NaturalLess(QFile::encodeName(x.fileName()), QFile::encodeName(y.fileName()));
    });
    for (const QFileInfo &entry : sorted) {
        const QByteArray path = QFile::encodeName(entry.filePath());
        if (entry.isDir() && !entry.isSymLink())
            walk(entry.filePath(), messages, parts);
        else if (path.endsWith(".emlx"))
            messages.append(path);
        else if (path.endsWith(".emlxpart"))
            parts.append(path);
    }
}

// The archive as reading one message at a time makes it: path -> contents.
QMap<QString, QByteArray> referenceArchive(const QString &mailFolder)
{
    QList<QByteArray> messages, partFiles;
    walk(mailFolder, messages, partFiles);
    PartFileList parts;
    const QByteArray folder = QFile::encodeName(mailFolder);
    parts.reset(partFiles, folder);
    QMap<QString, QByteArray> archive;
    archive["Contents/PkgInfo"] = InfoOf(OutputFormat::Rge).marker.toByteArray();
    archive["Contents/Info.plist"] = ArchiveWriter::InfoPlist;
    archive["Archive.xml"] = ArchiveWriter::ArchiveXml;
    for (const QByteArray &path : messages) {
        if (IsSkippedFeedMessage(path))
            continue;
        const AssembledMessage message = AssembleMessage(path, parts);
        if (!message.readable || message.text.isEmpty())
            continue; // nothing is written for a file that holds no message
        OutputNames names; // every store folder gets the name it asks for in this store
        const QByteArray mbox = MailboxPathBelow(names, OutputFormat::Rge, path, folder, nullptr);
        archive[QFile::decodeName(mbox)] += ArchiveWriter::Separator + message.text + '\n';
    }
    return archive;
}

QMap<QString, QByteArray> filesBelow(const QString &root)
{
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files[QDir(root).relativeFilePath(path)] = readAll(path);
    }
    return files;
}

QByteArray digest(const QMap<QString, QByteArray> &files)
{
    QCryptographicHash hash(QCryptographicHash::Sha256);
    for (auto i = files.cbegin(); i != files.cend(); ++i) {
        hash.addData(i.key().toUtf8() + '\0' + QByteArray::number(i.value().size()) + '\0');
        hash.addData(i.value());
    }
    return hash.result().toHex();
}

} // namespace

class TestPipeline : public QObject
{
    Q_OBJECT

private slots:
    void generatedStoreMatchesMessageAtATime();
    void readAheadAndReaderGiveTheSameRecords();
    void writeErrorCountsWholeRecordsOnly();
};

void TestPipeline::generatedStoreMatchesMessageAtATime()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    MailFolderPath = dir.path() + "/Mail";
    ArchivePath = dir.path() + "/Out";
    buildStore(MailFolderPath);

    QMessageSavingThread worker;
    int steps = 0;
    connect(&worker, &QMessageSavingThread::CurrentValue, this, [&steps] { ++steps; });
    worker.StartConversion();
    QVERIFY(worker.wait(120000));
    QCoreApplication::processEvents();
    const ConversionReport report = worker.LastReport();
    QVERIFY2(!report.failed(), qPrintable(report.writeError));
    QCOMPARE(report.total, 2404u);
    QCOMPARE(steps, int(report.total));
    QCOMPARE(report.skippedMessages.size(), 1);
    QVERIFY(report.incompleteMessages.isEmpty());

    const QString package = ArchivePath + ".rge";
    const QMap<QString, QByteArray> actual = filesBelow(package);
    const QMap<QString, QByteArray> expected = referenceArchive(MailFolderPath);
    QCOMPARE(actual.keys(), expected.keys());
    for (auto i = expected.cbegin(); i != expected.cend(); ++i)
        QVERIFY2(actual[i.key()] == i.value(), qPrintable(i.key()));
    QVERIFY(actual["Mail/Mailboxes/A/A.mbox"].contains("from a sub-folder\n"));
    QVERIFY(actual["Mail/Mailboxes/A/A.mbox"].contains("from the copy inside the store\n"));
    QVERIFY(actual["Mail/Mailboxes/A/A.mbox"].contains("inside the sub-folder\n"));

    // The archive the converter wrote before it read on two threads.
    QCOMPARE(digest(actual), QByteArray(RecordedDigest));
}

// The read-ahead reads files up to its window's size itself and leaves
// larger ones to the reader: either way the records are the same.
void TestPipeline::readAheadAndReaderGiveTheSameRecords()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    MailFolderPath = dir.path() + "/Mail";
    ArchivePath = dir.path() + "/Out";
    StoreBuilder store(MailFolderPath);
    Dice dice;
    const QString folder = "A.mbox/Messages/";
    for (int number = 1; number <= 20; ++number)
        store.writeMessage(
            folder + QString::number(number) + ".emlx", generate(dice, number, 2000, false).text);
    const QByteArray large = generate(dice, 21, int(ReadAhead::ReadBytes), false).text;
    const QByteArray edge = StoreBuilder::emlx(large).first(qsizetype(ReadAhead::ReadBytes));
    store.write(folder + "21.emlx", edge); // exactly the window: no byte count, cut in its text
    store.writeMessage(folder + "22.emlx", large); // a little more than the window
    store.write(folder + "23.emlx", QByteArray());
    store.writeMessage(folder + "24.emlx", generate(dice, 24, 100, false).text);

    QMessageSavingThread worker;
    worker.StartConversion();
    QVERIFY(worker.wait(60000));
    QCoreApplication::processEvents();
    QVERIFY2(!worker.LastReport().failed(), qPrintable(worker.LastReport().writeError));
    QCOMPARE(int(worker.LastReport().written), 23);
    QCOMPARE(worker.LastReport().emptyMessages.size(), 1); // 23.emlx
    const QString package = ArchivePath + ".rge";
    QCOMPARE(filesBelow(package), referenceArchive(MailFolderPath));
}

void TestPipeline::writeErrorCountsWholeRecordsOnly()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    MailFolderPath = dir.path() + "/Mail";
    ArchivePath = dir.path() + "/Out";
    StoreBuilder store(MailFolderPath);
    QByteArray full;
    QList<qsizetype> recordEnds;
    for (int i = 1; i <= 40; ++i) {
        const QByteArray message
            = sampleMessage("note " + QByteArray::number(i), QByteArray(200, 'x') + "\n");
        store.writeMessage("A.mbox/Messages/" + QString::number(i) + ".emlx", message);
        full += ArchiveWriter::Separator + message + '\n';
        recordEnds.append(full.size());
    }

    // A file size limit makes the disk "full" in the middle of the records
    // that go out together in one write.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    ::getrlimit(RLIMIT_FSIZE, &old);
    struct rlimit limit = { rlim_t(full.size() / 2), old.rlim_max };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    QMessageSavingThread worker;
    int steps = 0;
    connect(&worker, &QMessageSavingThread::CurrentValue, this, [&steps] { ++steps; });
    worker.StartConversion();
    const bool ended = worker.wait(60000);
    ::setrlimit(RLIMIT_FSIZE, &old);
    QVERIFY(ended);
    QCoreApplication::processEvents();

    // Only the records written in full count, one step each; the failed run
    // leaves no package behind (there was none before).
    const ConversionReport report = worker.LastReport();
    QVERIFY(report.failed());
    QVERIFY2(report.writeError.contains("A.mbox: "), qPrintable(report.writeError));
    const int whole = int(std::count_if(
        recordEnds.cbegin(), recordEnds.cend(), [&full](qsizetype end) { return end <= full.size() / 2; }));
    QCOMPARE(steps, whole);
    QCOMPARE(int(report.written), whole);
    QVERIFY(!QFileInfo::exists(ArchivePath + ".rge"));
}

QTEST_GUILESS_MAIN(TestPipeline)
#include "tst_pipeline.moc"
