// mailferry-convert --list, --mailbox/--exclude and --report as scripts see
// them: every stored message file accounted for, and every destination in
// the report found again in the output.

#include "StoreBuilder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <cstring>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// MAILFERRY_BIN_DIR has to be defined as a string literal when this is compiled, since it is
// joined to the program name here by the preprocessor's literal concatenation.
const QString Program = QStringLiteral(MAILFERRY_BIN_DIR "/mailferry-convert");

// The two streams are kept apart because the tests check which one a line was sent to, not just
// that it was printed.
struct Run
{
    // Stays -1 when the program did not start, ran into the time limit or crashed, so a comparison
    // with 0, 1 or 2 fails in all three cases.
    int exitCode = -1;
    QString out;
    QString err;
};

Run convert(const QStringList &arguments)
{
    // A run gets 60 seconds. After that the process is killed and waited for once more, so that
    // the QProcess is not destroyed while its program still runs, and the caller gets the default
    // Run with -1 and empty texts.
    QProcess process;
    process.start(Program, arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    // exitCode() means something only after a normal exit, so a crash is turned into -1 instead of
    // passing on a number that might match.
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromLocal8Bit(process.readAllStandardOutput()),
        QString::fromLocal8Bit(process.readAllStandardError()) };
}

// A store with one of everything a report names: written, incomplete,
// a copy, unreadable, passed over (a partial copy, Apple's feed) and a
// mailbox to leave out.
void buildMixedStore(const StoreBuilder &store)
{
    // Both 1.emlx and 2.emlx get these same bytes, Message-ID included, so that one of them is a
    // duplicate once --skip-duplicates is given.
    const QByteArray copy = "Message-ID: <m@x>\n" + sampleMessage("copy");
    store.writeMessage("Mailboxes/Work.mbox/Messages/1.emlx", copy);
    store.writeMessage("Mailboxes/Work.mbox/Messages/2.emlx", copy);
    store.writeMessage("Mailboxes/Work.mbox/Messages/3.emlx", sampleMessage("whole"));
    // Lies beside the whole 3.emlx and is the one passed-over file that listAndChoice expects;
    // 5.partial.emlx further down has no whole counterpart and counts as a message.
    store.writeMessage("Mailboxes/Work.mbox/Messages/3.partial.emlx", sampleMessage("partial copy"));
    store.write("Mailboxes/Work.mbox/Messages/4.emlx", QByteArray());
    // The second part announces a length of 9 but has no body, which makes this the incomplete
    // message.
    store.writeMessage("Mailboxes/Work.mbox/Messages/5.partial.emlx",
        "Content-Type: multipart/mixed; boundary=b\n\n--b\n\ntext\n--b\nX-Apple-Content-Length: "
        "9\n\n--b--\n");
    store.writeMessage("Mailboxes/Junk.mbox/Messages/1.emlx", sampleMessage("junk"));
    // The list reports this one under feedMessages and does not name its folder among the
    // mailboxes.
    store.writeMessage("RSS/Apple Hot News.rssmbox/Messages/1.emlx", sampleMessage("news"));
}

// Read side by side with SummaryKeys: entry i here is the status on a message's line, entry i
// there the summary's counter for it, for example "duplicate" and "duplicates". Both must keep the
// same order, and the loop over them in everyMessageAccountedFor runs to a fixed 6, so a new
// status needs all three changed.
const char *const Statuses[]
    = { "written", "incomplete", "duplicate", "unreadable", "passed over", "not chosen" };
const char *const SummaryKeys[]
    = { "written", "incomplete", "duplicates", "unreadable", "passedOver", "notChosen" };

} // namespace

// Qt Test calls the private slots in the order they are declared, and runs a slot once per row
// when a slot of the same name with _data exists.
class TestConvertReport : public QObject
{
    Q_OBJECT

private slots:
    void everyMessageAccountedFor_data();
    void everyMessageAccountedFor();
    void listAndChoice();
    void reportOnlyIntoAFile_data();
    void reportOnlyIntoAFile();
    void reportOnStandardOutput();
};

void TestConvertReport::everyMessageAccountedFor_data()
{
    QTest::addColumn<QString>("store"); // a fixture store, or "mixed"
    QTest::addColumn<QString>("format");
    // Four stores times three formats give twelve rows, named like "mixed, rge".
    for (const char *store :
        { "hoover-testdata", "partial-emlx-converter", "search-emlx-mailbox", "mixed" }) {
        for (const char *format : { "rge", "mbox", "maildir" })
            QTest::addRow("%s, %s", store, format) << QString(store) << QString(format);
    }
}

void TestConvertReport::everyMessageAccountedFor()
{
    QFETCH(QString, store);
    QFETCH(QString, format);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    QString mail = QStringLiteral(MAILFERRY_FIXTURES_DIR "/real-emlx/") + store;
    QStringList options;
    // The mixed store is built afresh in the temporary folder. Its options are needed for full
    // coverage: without --skip-duplicates no file would be reported as a duplicate, and without
    // --exclude none as not chosen.
    if (store == "mixed") {
        mail = dir.path() + "/Mail";
        buildMixedStore(StoreBuilder(mail));
        options = QStringList { "--skip-duplicates", "--exclude", "Mailboxes/Junk" };
    }
    const QString report = dir.path() + "/report.jsonl";
    const Run run = convert(
        options + QStringList { "--format", format, "--report", report, mail, dir.path() + "/Out" });
    // Either code is accepted for a run that went through; 2 is what the other tests expect of a
    // refused one. That the run reached its end is checked through the summary below.
    QVERIFY2(run.exitCode == 0 || run.exitCode == 1, qPrintable(run.err));

    // Splitting "a\nb\n" gives "a", "b" and an empty piece. The two takeLast() calls therefore
    // depend on their order: the first removes the empty piece, the second the summary, and only
    // message lines remain for the loop.
    QList<QByteArray> lines = readAll(report).split('\n');
    QCOMPARE(lines.takeLast(), QByteArray()); // every line ends in a line end
    const QJsonObject summary = QJsonDocument::fromJson(lines.takeLast()).object();
    QVERIFY(summary["summary"].toBool());
    QCOMPARE(summary["end"].toString(), QString("finished"));
    QHash<QString, int> counted;
    // Destinations in the report are relative to this path, which is taken from the summary
    // because the name on disk can differ from the one given, as with "Out.rge".
    const QString output = summary["output"].toString();
    for (const QByteArray &line : std::as_const(lines)) {
        const QJsonObject entry = QJsonDocument::fromJson(line).object();
        const QString status = entry["status"].toString();
        ++counted[status];
        QVERIFY2(QFile::exists(entry["source"].toString()), line.constData());
        // Only these two statuses put a message into the output, so a line with another status
        // must not name a destination.
        if (status != "written" && status != "incomplete") {
            QVERIFY2(!entry.contains("file"), line.constData());
            continue;
        }
        // The destination, followed back into the output.
        const QString file = output + '/' + entry["file"].toString();
        // Maildir keeps each message in a file of its own, so there is no offset to follow.
        if (format == "maildir") {
            QVERIFY2(QFile::exists(file), line.constData());
            continue;
        }
        // Many messages share one file here, so the offset is what must be right: the bytes found
        // there have to begin a message's separator line.
        QFile mbox(file);
        QVERIFY2(mbox.open(QIODevice::ReadOnly) && mbox.seek(entry["offset"].toInteger()), line.constData());
        // Twenty bytes are exactly the length of the rge separator with its line end, 7 + 5 + 3 +
        // 4 + 1; for mbox only the first five of them are compared.
        const QByteArray start = mbox.read(20);
        QVERIFY2(start.startsWith(format == "rge" ? "From - &&&&&@@@####\n" : "From "), line.constData());
    }
    int sum = 0;
    QStringList words;
    for (int i = 0; i < 6; ++i) {
        // value() gives 0 for a status that never occurred, so the summary has to say 0 for it
        // too.
        QCOMPARE(summary[SummaryKeys[i]].toInt(), counted.value(Statuses[i]));
        sum += counted.value(Statuses[i]);
    }
    QCOMPARE(summary["found"].toInt(), sum);
    // Catches a status missing from Statuses: its line would be in lines but not in sum.
    QCOMPARE(int(lines.size()), sum);
    // The last line on stderr says the same.
    const QString last = run.err.trimmed().section('\n', -1);
    // The text was trimmed first, as section() would otherwise return the empty piece after the
    // final line end. Only the beginning is compared, so whatever follows the duplicates is left
    // open.
    QVERIFY2(last.startsWith(QString("%1 message files found = %2 written + %3 incomplete + %4 duplicates")
                                 .arg(sum)
                                 .arg(counted.value("written"))
                                 .arg(counted.value("incomplete"))
                                 .arg(counted.value("duplicate"))),
        qPrintable(last));
    // Without this the comparisons above could pass as 0 against 0; the mixed store has to produce
    // each of the six statuses at least once.
    if (store == "mixed") {
        for (const char *status : Statuses)
            QVERIFY2(counted.value(status) > 0, status);
    }
}

void TestConvertReport::listAndChoice()
{
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString mail = dir.path() + "/Mail";
    buildMixedStore(StoreBuilder(mail));

    Run run = convert({ "--list", "--json", "--format", "mbox", mail });
    QCOMPARE(run.exitCode, 0);
    const QJsonObject overview = QJsonDocument::fromJson(run.out.toUtf8()).object();
    QStringList mailboxes;
    for (const QJsonValue &mailbox : overview["mailboxes"].toArray())
        mailboxes.append(mailbox["path"].toString());
    // The comparison includes the order: Junk comes before Work although the store was built the
    // other way round.
    QCOMPARE(mailboxes, QStringList({ "Mailboxes/Junk", "Mailboxes/Work" }));
    QCOMPARE(overview["passedOver"].toInt(), 1);
    QCOMPARE(overview["feedMessages"].toInt(), 1);

    // A list converts nothing, so asking for a report with it is refused, and no report file may
    // be left behind.
    run = convert({ "--list", "--report", dir.path() + "/r", mail });
    QCOMPARE(run.exitCode, 2);
    QVERIFY(!QFile::exists(dir.path() + "/r"));

    run = convert({ "--list", mail });
    QCOMPARE(run.exitCode, 0);
    // Work holds six files; 3.partial.emlx is passed over, which leaves 5, and 5.partial.emlx is
    // the partial one. The empty 4.emlx is still counted, although a conversion finds it
    // unreadable.
    QVERIFY2(run.out.contains("Mailboxes/Work  5 messages (1 partial)"), qPrintable(run.out));

    // A pattern that matches nothing: refused before anything is written.
    run = convert({ "--mailbox", "Mailboxes/Wrok", "--exclude", "Junk", mail, dir.path() + "/Out" });
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("--mailbox \"Mailboxes/Wrok\" matches no mailbox"), qPrintable(run.err));
    QVERIFY2(run.err.contains("--exclude \"Junk\" matches no mailbox"), qPrintable(run.err));
    QVERIFY(!QFile::exists(dir.path() + "/Out.rge"));

    run = convert({ "--format", "maildir", "--mailbox", "**/Junk", mail, dir.path() + "/Out" });
    QCOMPARE(run.exitCode, 0);
    QCOMPARE(QDir(dir.path() + "/Out/Mailboxes").entryList(QDir::Dirs | QDir::NoDotAndDotDot),
        QStringList("Junk"));
    // Work's six files, its partial copy included, and the feed's message.
    QVERIFY2(run.out.contains("Left out 7 messages in mailboxes that were not chosen."), qPrintable(run.out));
}

void TestConvertReport::reportOnlyIntoAFile_data()
{
    QTest::addColumn<QString>("kind");
    QTest::addColumn<QString>("said");
    QTest::newRow("device") << "device"
                            << "is a device";
    QTest::newRow("named pipe") << "fifo"
                                << "is a named pipe";
    QTest::newRow("socket") << "socket"
                            << "is a socket";
    QTest::newRow("folder") << "folder"
                            << "is a folder";
    // For a link the message describes what it leads to, so the two link rows expect the same
    // words as the device and the pipe themselves.
    QTest::newRow("link to a device") << "link to device"
                                      << "is a device";
    QTest::newRow("link to a named pipe") << "link to fifo"
                                          << "is a named pipe";
}

// --report takes a new file or a regular one and nothing else: anything
// else at its path is refused before the run starts, and stays as it was.
void TestConvertReport::reportOnlyIntoAFile()
{
    QFETCH(QString, kind);
    QFETCH(QString, said);
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail");
    store.writeMessage("Mailboxes/Work.mbox/Messages/1.emlx", sampleMessage("one"));
    const QString path = dir.path() + "/report";
    const QByteArray encoded = QFile::encodeName(path);
    const QByteArray fifo = QFile::encodeName(dir.path() + "/fifo");
    // The pipe and the socket descriptor are made for every row, but only the rows that need them
    // put them at the report's path.
    QCOMPARE(::mkfifo(fifo.constData(), 0600), 0);
    const int socketFd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address {};
    address.sun_family = AF_UNIX;
    // Only root may usually make a device. errno is looked at only when mknod failed, and EPERM is
    // accepted because the next step then puts a link in its place.
    if (kind == "device")
        QCOMPARE(::mknod(encoded.constData(), S_IFCHR | 0666, ::makedev(1, 3)) == 0 || errno == EPERM, true);
    if (kind == "device" && !QFileInfo::exists(path))
        QVERIFY(QFile::link("/dev/null", path)); // no right to make a device: a link to one
    // Moved rather than linked, so that the pipe itself is at the report's path.
    if (kind == "fifo")
        QVERIFY(QFile::rename(QFile::decodeName(fifo), path));
    if (kind == "socket") {
        // Strictly smaller, so that at least one zero byte of the cleared address remains as the
        // end of the path.
        QVERIFY(size_t(encoded.size()) < sizeof address.sun_path);
        std::memcpy(address.sun_path, encoded.constData(), size_t(encoded.size()));
        // Binding is what creates the socket file at the path.
        QCOMPARE(::bind(socketFd, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    }
    if (kind == "folder")
        QVERIFY(QDir().mkdir(path));
    if (kind == "link to device")
        QVERIFY(QFile::link("/dev/null", path));
    if (kind == "link to fifo")
        QVERIFY(QFile::link(QFile::decodeName(fifo), path));
    // lstat looks at a link itself and not at its target, so a link replaced by a regular file
    // would show up as another inode and mode.
    struct stat before;
    QCOMPARE(::lstat(encoded.constData(), &before), 0);

    // Opening a pipe for writing blocks while nobody reads it; a converter that tried would run
    // into the time limit in convert() and give -1 instead of 2.
    const Run run = convert({ "--format", "mbox", "--report", path, store.root(), dir.path() + "/out" });
    ::close(socketFd);
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains("the report cannot be written") && run.err.contains(said), qPrintable(run.err));
    QVERIFY(!QFileInfo::exists(dir.path() + "/out")); // nothing started
    struct stat after;
    QCOMPARE(::lstat(encoded.constData(), &after), 0);
    QCOMPARE(after.st_mode, before.st_mode);
    QCOMPARE(after.st_ino, before.st_ino);
    // Some rows lead to the real /dev/null, which a run as root could replace; it must still be a
    // character device.
    struct stat null;
    QCOMPARE(::stat("/dev/null", &null), 0);
    QVERIFY(S_ISCHR(null.st_mode));
}

// "--report -": standard output carries the report alone, every other line
// goes to stderr.
void TestConvertReport::reportOnStandardOutput()
{
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail");
    buildMixedStore(store);
    const Run run = convert({ "--format", "maildir", "--report", "-", store.root(), dir.path() + "/out" });
    QCOMPARE(run.exitCode, 1);
    const QStringList lines = run.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 9); // eight stored files and the summary
    // One ordinary message line on standard output would not parse as an object and fails here.
    for (const QString &line : lines)
        QVERIFY2(QJsonDocument::fromJson(line.toUtf8()).isObject(), qPrintable(line));
    QVERIFY(QJsonDocument::fromJson(lines.last().toUtf8()).object().value("summary").toBool());
    // The converter's own messages are still given, only on the other stream; without "--report -"
    // listAndChoice finds such lines on standard output.
    QVERIFY2(run.err.contains("Wrote "), qPrintable(run.err));
}

// Supplies a main() with a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestConvertReport)
#include "tst_convertreport.moc"
