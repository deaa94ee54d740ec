// The command-line converter as scripts see it: output, exit status, Ctrl-C.

#include "FileIO.h"
#include "HeldFile.h"
#include "StoreBuilder.h"
#include "output/StagedOutput.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

const QString Program = QStringLiteral(MAILFERRY_BIN_DIR "/mailferry-convert");

struct Run
{
    int exitCode = -1;
    QString out;
    QString err;
};

// Runs the converter; prefix runs it through another program (setpriv, sh).
// A run that does not end within a minute is killed and counts as -1.
Run convert(const QStringList &arguments, const QStringList &prefix = {}, const QProcessEnvironment &env = {})
{
    QProcess process;
    if (!env.isEmpty())
        process.setProcessEnvironment(env);
    if (prefix.isEmpty())
        process.start(Program, arguments);
    else
        process.start(prefix.first(), prefix.mid(1) + QStringList(Program) + arguments);
    if (!process.waitForFinished(60000)) {
        process.kill();
        process.waitForFinished();
        return { -1, QStringLiteral("(killed after a minute)"), QString() };
    }
    return { process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
        QString::fromLocal8Bit(process.readAllStandardOutput()),
        QString::fromLocal8Bit(process.readAllStandardError()) };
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

// Tests run as root; an unlistable folder needs somebody else.
QStringList asNobody()
{
    return ::getuid() == 0 ? QStringList { "setpriv", "--reuid=65534", "--regid=65534", "--clear-groups" }
                           : QStringList();
}

// A chain of folders deeper than PATH_MAX allows as one path, made step by step.
void makeDeepFolder(const QString &root, const QByteArray &message)
{
    int fd = ::open(QFile::encodeName(root).constData(), O_RDONLY | O_DIRECTORY);
    const QByteArray name(200, 'd');
    for (int i = 0; i < 24 && fd >= 0; ++i) {
        ::mkdirat(fd, name.constData(), 0755);
        const int next = ::openat(fd, name.constData(), O_RDONLY | O_DIRECTORY);
        ::close(fd);
        fd = next;
    }
    const int file = ::openat(fd, "1.emlx", O_WRONLY | O_CREAT, 0644);
    QVERIFY(file >= 0 && ::write(file, message.constData(), size_t(message.size())) == message.size());
    ::close(file);
    ::close(fd);
}

} // namespace

class TestConvertCli : public QObject
{
    Q_OBJECT

private slots:
    void exitStatus_data();
    void exitStatus();
    void firstLines_data();
    void firstLines();
    void interruptKeepsWholeRecords_data();
    void interruptKeepsWholeRecords();
    void modernStoreNamesEmptyParts();
    void refusalsTouchNothing_data();
    void refusalsTouchNothing();
    void hostileStores_data();
    void hostileStores();
    void namesThatAreNotUtf8();
    void twoConversionsAtOnce();
    void killedRunKeepsEarlierPackage();
    void closedPipesAndControlCharacters();
    void outOfMemoryEndsAsAFailedWrite();
    void earlierOutputThatCannotBeRemovedIsNamed();
};

void TestConvertCli::exitStatus_data()
{
    QTest::addColumn<QString>("layout"); // what the store holds
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said");
    QTest::newRow("all converted") << "good" << 0 << "Wrote 2 of 2 messages";
    QTest::newRow("one unreadable") << "dangling" << 1
                                    << "1 message file or folder could not be read and was skipped";
    QTest::newRow("missing part") << "missing-part" << 1
                                  << "without an attachment that could not be found or read";
    QTest::newRow("missing mail folder") << "none" << 2 << "does not exist";
    QTest::newRow("unwritable archive") << "unwritable" << 2 << "the archive could not be written";
    QTest::newRow("bad arguments") << "arguments" << 2 << "Usage: mailferry-convert";
    QTest::newRow("unknown option") << "--frobnicate" << 2 << "Unknown option 'frobnicate'";
    QTest::newRow("help") << "--help" << 0 << "Usage: mailferry-convert [options] MAILFOLDER ARCHIVE";
    QTest::newRow("version") << "--version" << 0 << "mailferry-convert " MAILFERRY_VERSION "\n";
    QTest::newRow("a path after --") << "--" << 0 << "Wrote 2 of 2 messages";
    QTest::newRow("mbox folder, no suffix") << "--format=mbox" << 0 << "Wrote 2 of 2 messages to %1/Out\n";
    QTest::newRow("missing part, maildir")
        << "--format=maildir missing-part" << 1 << "written without an attachment";
    QTest::newRow("unwritable mbox folder")
        << "--format=mbox unwritable" << 2 << "the mbox folder could not be written";
    QTest::newRow("unknown format") << "--format=pst" << 2
                                    << "unknown format \"pst\": use rge, mbox, maildir or imap";
    // "@N" once read argv[N]: another argument, the environment past its end, or a crash.
    for (const char *index : { "@1", "@5", "@-1", "@100000" })
        QTest::addRow("format %s", index) << QStringLiteral("--format=%1").arg(index) << 2
                                          << QStringLiteral("unknown format \"%1\"").arg(index);
    QTest::newRow("output name too long") << "long-name" << 2 << "is too long";
}

void TestConvertCli::exitStatus()
{
    QFETCH(QString, layout);
    QFETCH(int, status);
    QFETCH(QString, said);
    QTemporaryDir dir;
    said = said.arg(dir.path());
    QString format;
    if (layout.startsWith("--format=")) {
        format = layout.section(' ', 0, 0);
        layout = layout.section(' ', 1);
    }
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
    QString archive = layout == "unwritable" ? dir.path() + "/missing/Out" : dir.path() + "/Out";
    if (layout == "long-name")
        archive = dir.path() + '/' + QString(LongestOutputName - 3, 'n'); // 4 bytes too long with ".rge"
    QStringList arguments
        = layout == "arguments" ? QStringList { store.root() } : QStringList { store.root(), archive };
    if (layout.startsWith("--"))
        arguments.prepend(layout);
    if (!format.isEmpty())
        arguments.prepend(format);

    const Run run = convert(arguments);
    QCOMPARE(run.exitCode, status);
    QVERIFY2((run.out + run.err).contains(said), qPrintable(run.out + run.err));
    if (((status == 0 && !layout.startsWith("--")) || layout == "--") && format.isEmpty()) {
        // Piped output: one line per stage, no progress bar.
        QVERIFY(!run.out.contains('\r'));
        QVERIFY(run.out.contains("Found 2 messages\n"));
        QVERIFY(QFileInfo(dir.path() + "/Out.rge/Mail/A/A.mbox").size() > 0);
    }
}

void TestConvertCli::firstLines_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("message"); // empty: the file holds none
    const QByteArray plist
        = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict/></plist>\n";
    const QByteArray message = "Subject: s\n\nbody\n";
    QTest::newRow("empty file") << QByteArray() << QByteArray();
    QTest::newRow("only a count line") << QByteArray("5\n") << QByteArray();
    QTest::newRow("only a count") << QByteArray("12345") << QByteArray();
    QTest::newRow("negative count alone") << QByteArray("-5") << QByteArray();
    QTest::newRow("one line of text") << QByteArray("not-valid") << QByteArray();
    QTest::newRow("count, then the property list") << "12345\n" + plist << QByteArray();
    QTest::newRow("only the property list") << plist << QByteArray();
    QTest::newRow("zero count, then a message") << "0\n" + message + plist << message;
    QTest::newRow("no count, a header line first")
        << "From: alice@example.com\n" + message + plist << "From: alice@example.com\n" + message;
    QTest::newRow("no count, a line of text first") << "not-a-count\n" + message + plist << message;
    QTest::newRow("count padded with blanks")
        << "  " + QByteArray::number(message.size()) + "  \n" + message + plist << message;
}

// What each format writes for the first lines a stored file can have, and
// what the run says: a file that holds no message writes nothing anywhere,
// is named, and makes the run end with status 1.
void TestConvertCli::firstLines()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, message);
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail");
    store.write("A.mbox/Messages/1.emlx", file);
    for (const QString format : { "rge", "mbox", "maildir" }) {
        const QString out = dir.path() + "/" + format;
        const Run run = convert({ "--format", format, store.root(), out });
        QCOMPARE(run.exitCode, message.isEmpty() ? 1 : 0);
        QVERIFY2(run.out.contains(message.isEmpty() ? "Wrote 0 of 1 message to" : "Wrote 1 of 1 message to"),
            qPrintable(run.out));
        if (message.isEmpty())
            QVERIFY2(run.err.contains("1 message file holds no message and was not written:\n  "
                         + store.root() + "/A.mbox/Messages/1.emlx: holds no message\n"),
                qPrintable(run.err));
        QByteArray written;
        if (format == "rge") {
            written = readAll(out + ".rge/Mail/A/A.mbox");
            QCOMPARE(written.isEmpty() ? written : written.left(written.indexOf('\n') + 1),
                message.isEmpty() ? QByteArray() : QByteArray("From - &&&&&@@@####\n"));
        } else if (format == "mbox") {
            written = readAll(out + "/A.mbox");
            QVERIFY(message.isEmpty() || written.startsWith("From alice@example.com ")
                || written.startsWith("From MAILER-DAEMON "));
        } else {
            const QFileInfoList files = QDir(out + "/A/cur").entryInfoList(QDir::Files);
            QCOMPARE(files.size(), message.isEmpty() ? 0 : 1);
            written = message.isEmpty() ? QByteArray() : "\n" + readAll(files.first().filePath()) + "\n";
        }
        QCOMPARE(written.mid(written.indexOf('\n') + 1), message.isEmpty() ? QByteArray() : message + "\n");
    }
}

void TestConvertCli::interruptKeepsWholeRecords_data()
{
    QTest::addColumn<QString>("format");
    QTest::addColumn<bool>("earlier"); // an earlier output of that name (then SIGTERM, else Ctrl-C)
    for (const char *format : { "rge", "mbox", "maildir" }) {
        QTest::addRow("%s", format) << format << false;
        QTest::addRow("%s over an earlier output", format) << format << true;
    }
}

void TestConvertCli::interruptKeepsWholeRecords()
{
    QFETCH(QString, format);
    QFETCH(bool, earlier);
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail");
    store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("1"));
    const QString final = dir.path() + (format == "rge" ? "/Out.rge" : "/Out");
    if (earlier)
        QCOMPARE(convert({ "--format", format, store.root(), dir.path() + "/Out" }).exitCode, 0);
    const QByteArray earlierDigest = TreeDigest(final);
    QVERIFY(QFile::link(dir.path() + "/gone", store.root() + "/A.mbox/Messages/0.emlx"));
    HeldFile held(store.writeMessage("A.mbox/Messages/2.emlx", sampleMessage("2")));
    QVERIFY(held.isHeld());
    store.writeMessage("A.mbox/Messages/3.emlx", sampleMessage("3"));

    QProcess process;
    process.start(Program, { "--format", format, store.root(), dir.path() + "/Out" });
    QVERIFY(process.waitForStarted());
    QByteArray output;
    QTRY_VERIFY2_WITH_TIMEOUT(
        (output += process.readAllStandardOutput()).contains("Found 4 messages"), output.constData(), 20000);
    // The converter is now waiting to open message 2: interrupt it there,
    // then let the message be read.
    QTRY_VERIFY_WITH_TIMEOUT(held.readerWaiting(process.processId()), 20000);
    ::kill(pid_t(process.processId()), earlier ? SIGTERM : SIGINT);
    QTest::qWait(200);
    held.release();
    QVERIFY(process.waitForFinished(30000));
    QCOMPARE(process.exitStatus(), QProcess::NormalExit);
    QCOMPARE(process.exitCode(), 130);
    output += process.readAllStandardOutput();
    QVERIFY2(output.contains("holds the 2 messages converted so far"), output.constData());
    // What was skipped before the stop is told as after a whole run.
    const QByteArray errors = process.readAllStandardError();
    QVERIFY2(errors.contains("could not be read and was skipped:\n  " + QFile::encodeName(store.root())
                 + "/A.mbox/Messages/0.emlx: No such file or directory"),
        errors.constData());
    // The partial output goes in place, or beside an earlier one, which stays.
    QString partial = final;
    if (earlier) {
        QCOMPARE(TreeDigest(final), earlierDigest);
        partial = QString::fromUtf8(output.mid(output.indexOf("Stopped: ") + 9).split('\n').first())
                      .section(QStringLiteral(" holds the "), 0, 0);
        QVERIFY2(partial.startsWith(dir.path() + "/Out (stopped ") && partial != final, output.constData());
        QVERIFY2(
            output.contains(" " + QFile::encodeName(final) + " was kept as it was.\n"), output.constData());
    }
    if (format == "rge") {
        QCOMPARE(readAll(partial + "/Mail/A/A.mbox"),
            "From - &&&&&@@@####\n" + sampleMessage("1") + "\nFrom - &&&&&@@@####\n" + sampleMessage("2")
                + "\n");
    } else if (format == "mbox") {
        const QByteArray from = "From ann@example.org Mon Dec  7 09:00:00 2015\n";
        QCOMPARE(readAll(partial + "/A.mbox"),
            from + sampleMessage("1").replace("\n\n", "\nStatus: RO\n\n") + "\n" + from
                + sampleMessage("2").replace("\n\n", "\nStatus: RO\n\n") + "\n");
    } else {
        QCOMPARE(QDir(partial + "/A/cur").entryList(QDir::Files).size(), 2);
    }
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
    // Nothing on stderr but the count of every message file.
    QCOMPARE(run.err,
        QStringLiteral("8 message files found = 8 written + 0 incomplete + 0 duplicates + 0 unreadable + 0 "
                       "passed over + 0 not chosen\n"));
    QVERIFY(run.out.contains("Wrote 8 of 8 messages"));
}

void TestConvertCli::refusalsTouchNothing_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<QString>("mailFolder"); // relative to the test folder
    QTest::addColumn<QString>("archive");
    QTest::addColumn<QString>("said");
    QTest::newRow("mail folder copy named like the archive") << "copy"
                                                             << "M.rge"
                                                             << "M"
                                                             << "would replace the mail folder \"%1/M.rge\"";
    QTest::newRow("archive holds the mail folder")
        << "inside"
        << "Old.rge/Mail"
        << "Old"
        << "The archive \"%1/Old.rge\" would replace the mail folder";
    QTest::newRow("archive reached through a link") << "inside"
                                                    << "Old.rge/Mail"
                                                    << "L/../Old"
                                                    << "would replace the mail folder";
    QTest::newRow("link to the mail folder") << "link"
                                             << "Mail"
                                             << "Ln"
                                             << "would replace the mail folder";
    QTest::newRow("folder of the user's")
        << "folder"
        << "Mail"
        << "Thesis"
        << "\"%1/Thesis.rge\" already exists and is not a Mailferry archive. "
           "Choose another name.";
    QTest::newRow("file") << "file"
                          << "Mail"
                          << "Notes.rge"
                          << "\"%1/Notes.rge\" already exists and is not";
    QTest::newRow("missing mail folder") << "copy"
                                         << "Nowhere"
                                         << "Out"
                                         << "The mail folder \"%1/Nowhere\" does not exist";
    QTest::newRow("mail folder is a file") << "file"
                                           << "Notes.rge"
                                           << "Out"
                                           << "\"%1/Notes.rge\" is not a folder";
}

void TestConvertCli::refusalsTouchNothing()
{
    QFETCH(QString, layout);
    QFETCH(QString, mailFolder);
    QFETCH(QString, archive);
    QFETCH(QString, said);
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/" + (layout == "copy" ? "M.rge" : "Mail"));
    store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("1"));
    if (layout == "inside") {
        StoreBuilder old(dir.path() + "/Old.rge");
        old.write("Contents/PkgInfo", "rge OPIM");
        old.writeMessage("Mail/B.mbox/Messages/1.emlx", sampleMessage("kept in the old package"));
        QVERIFY(QDir().mkpath(dir.path() + "/L"));
    }
    if (layout == "link")
        QVERIFY(QFile::link(store.root(), dir.path() + "/Ln.rge"));
    if (layout == "folder")
        StoreBuilder(dir.path() + "/Thesis.rge").write("chapter1.txt", "years of work");
    if (layout == "file")
        StoreBuilder(dir.path()).write("Notes.rge", "notes");
    const QByteArray before = TreeDigest(dir.path());

    const Run run = convert({ dir.path() + "/" + mailFolder, dir.path() + "/" + archive });
    QCOMPARE(run.exitCode, 2);
    QVERIFY2(run.err.contains(said.replace("%1", dir.path())), qPrintable(run.err));
    QVERIFY(run.out.isEmpty());
    QCOMPARE(TreeDigest(dir.path()), before);
}

void TestConvertCli::hostileStores_data()
{
    QTest::addColumn<QString>("layout");
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("said"); // %1: the mail folder
    QTest::addColumn<QString>("mailbox"); // holds the one good message afterwards
    QTest::newRow("named pipe as message") << "fifo" << 1 << "%1/A.mbox/Messages/2.emlx: a named pipe"
                                           << "A/A.mbox";
    QTest::newRow("named pipe as part")
        << "fifo-part" << 1 << "7.partial.emlx: parts left empty: 2 (%1/A.mbox/Messages/7.2.emlxpart: "
        << "A/A.mbox";
    QTest::newRow("link to /dev/zero") << "zero" << 1 << "%1/A.mbox/Messages/2.emlx: a device"
                                       << "A/A.mbox";
    QTest::newRow("link to /dev/urandom as part")
        << "urandom-part" << 1 << "7.partial.emlx: parts left empty: 2 (%1/A.mbox/Messages/7.2.emlxpart: "
        << "A/A.mbox";
    QTest::newRow("...mbox folders") << "dotdot" << 0 << "%1/...mbox/...mbox/Z.mbox/Messages: written to"
                                     << "_../_../Z/Z.mbox";
    QTest::newRow("line feeds in names") << "linefeed" << 0 << "Wrote 2 of 2"
                                         << "x\n/etc/etc.mbox";
    QTest::newRow("folder that cannot be listed")
        << "unlistable" << 1 << "%1/B.mbox: Permission denied (a folder that could not be listed"
        << "A/A.mbox";
    QTest::newRow("path longer than allowed")
        << "deep" << 1 << "File name too long (a folder that could not be listed"
        << "A/A.mbox";
    QTest::newRow("mail folder that cannot be listed")
        << "unlistable-root" << 2 << "The mail folder \"%1\" cannot be read: Permission denied" << QString();
}

void TestConvertCli::hostileStores()
{
    QFETCH(QString, layout);
    QFETCH(int, status);
    QFETCH(QString, said);
    QFETCH(QString, mailbox);
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0777); // for the run as somebody else
    StoreBuilder store(dir.path() + "/Mail");
    const QByteArray good = sampleMessage("good");
    const QString messages = store.root() + "/A.mbox/Messages/";
    store.writeMessage("A.mbox/Messages/1.emlx", good);
    if (layout == "fifo")
        QCOMPARE(::mkfifo(QFile::encodeName(messages + "2.emlx").constData(), 0644), 0);
    if (layout == "zero")
        QVERIFY(QFile::link("/dev/zero", messages + "2.emlx"));
    if (layout.endsWith("-part")) {
        store.writeMessage(
            "A.mbox/Messages/7.partial.emlx", "S: p\n\n--b\nX-Apple-Content-Length: 4\n\n\n--b--\n");
        if (layout == "fifo-part")
            QCOMPARE(::mkfifo(QFile::encodeName(messages + "7.2.emlxpart").constData(), 0644), 0);
        else
            QVERIFY(QFile::link("/dev/urandom", messages + "7.2.emlxpart"));
    }
    if (layout == "dotdot")
        store.writeMessage("...mbox/...mbox/Z.mbox/Messages/3.emlx", sampleMessage("z"));
    if (layout == "linefeed")
        store.writeMessage("x\n/etc/passwd\n.emlx", sampleMessage("own text, not /etc/passwd"));
    if (layout == "unlistable") {
        store.writeMessage("B.mbox/Messages/1.emlx", sampleMessage("hidden away"));
        ::chmod(QFile::encodeName(store.root() + "/B.mbox").constData(), 0);
    }
    if (layout == "unlistable-root")
        ::chmod(QFile::encodeName(store.root()).constData(), 0311);
    if (layout == "deep")
        makeDeepFolder(store.root(), StoreBuilder::emlx(sampleMessage("deep")));
    const bool other = layout.startsWith("unlistable");
    if (other) // the store stays readable for the other user, the folder writable
        QProcess::execute("chmod", { "-R", "go+rX", dir.path() + "/Mail/A.mbox" });
    const QByteArray storeBefore = TreeDigest(store.root());

    // Somebody else cannot write into this test's own folder for list files.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("MAILFERRY_TMP_DIR"));
    const Run run = convert({ store.root(), dir.path() + "/Out" }, other ? asNobody() : QStringList(),
        other ? env : QProcessEnvironment());
    QCOMPARE(run.exitCode, status);
    QVERIFY2((run.out + run.err).contains(said.replace("%1", store.root())), qPrintable(run.out + run.err));
    QCOMPARE(TreeDigest(store.root()), storeBefore);
    // Nothing appears beside the package, and the package holds the good message.
    const QStringList beside
        = QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden);
    if (status == 2) {
        QCOMPARE(beside, QStringList({ "Mail" }));
        return;
    }
    QCOMPARE(beside, QStringList({ "Mail", "Out.rge" }));
    QVERIFY(readAll(dir.path() + "/Out.rge/Mail/" + mailbox)
                .contains(layout == "linefeed" || layout == "dotdot" ? QByteArray("\nSubject: ") : good));
    QVERIFY(!readAll(dir.path() + "/Out.rge/Mail/" + mailbox).contains("root:"));
    if (layout == "deep")
        FileIO::removeTree(QFile::encodeName(store.root()), nullptr); // deeper than QDir can remove
    if (other)
        ::chmod(QFile::encodeName(store.root() + "/B.mbox").constData(), 0755);
}

void TestConvertCli::namesThatAreNotUtf8()
{
    // Byte 0xE9 ("é" in Latin-1) in both names, in the C locale: each path
    // must reach the file system as the very bytes it was given.
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    const QByteArray mail = root + "/M\xe9il";
    QVERIFY(::mkdir(mail.constData(), 0755) == 0);
    StoreBuilder(QFile::decodeName(root) + "/Tmp").writeMessage("A.mbox/Messages/1.emlx", sampleMessage("1"));
    QVERIFY(
        ::rename(QFile::encodeName(dir.path() + "/Tmp/A.mbox").constData(), (mail + "/A.mbox").constData())
        == 0);
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("LC_ALL", "C");
    const Run run = convert({ QFile::decodeName(root) + "/M\\351il", QFile::decodeName(root) + "/Arch\\351" },
        { "sh", "-c", "exec \"$0\" \"$(printf '%b' \"$1\")\" \"$(printf '%b' \"$2\")\"" }, env);
    QCOMPARE(run.exitCode, 0);
    QVERIFY2(run.out.contains("/Arch\\xE9.rge"), qPrintable(run.out));
    QVERIFY(FileIO::isDirectory(root + "/Arch\xe9.rge/Mail/A"));
    FileIO::removeTree(mail, nullptr); // QTemporaryDir cannot name these
    FileIO::removeTree(root + "/Arch\xe9.rge", nullptr);
}

void TestConvertCli::twoConversionsAtOnce()
{
    QTemporaryDir dir;
    for (const QString name : { "First", "Second" }) {
        StoreBuilder store(dir.path() + "/" + name);
        for (int i = 1; i <= 300; ++i)
            store.writeMessage(
                QStringLiteral("%1.mbox/Messages/%2.emlx").arg(name).arg(i), sampleMessage(name.toLatin1()));
    }
    QProcess first, second;
    first.start(Program, { dir.path() + "/First", dir.path() + "/First" });
    second.start(Program, { dir.path() + "/Second", dir.path() + "/Second" });
    QVERIFY(first.waitForFinished(60000) && second.waitForFinished(60000));
    QCOMPARE(first.exitCode(), 0);
    QCOMPARE(second.exitCode(), 0);
    for (const QString name : { "First", "Second" }) {
        const QString package = dir.path() + "/" + name + ".rge/Mail/";
        QCOMPARE(QDir(package).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList(name));
        QCOMPARE(readAll(package + name + "/" + name + ".mbox").count("\nSubject: " + name.toLatin1() + "\n"),
            300);
    }
}

void TestConvertCli::killedRunKeepsEarlierPackage()
{
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail");
    store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("1"));
    QCOMPARE(convert({ store.root(), dir.path() + "/Out" }).exitCode, 0);
    const QByteArray earlier = TreeDigest(dir.path() + "/Out.rge");

    HeldFile held(store.writeMessage("A.mbox/Messages/2.emlx", sampleMessage("2")));
    QVERIFY(held.isHeld());
    // The list files go to a folder of this test's own.
    QTemporaryDir listFolder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MAILFERRY_TMP_DIR"), listFolder.path());
    QProcess process;
    process.setProcessEnvironment(env);
    process.start(Program, { store.root(), dir.path() + "/Out" });
    QByteArray output;
    QTRY_VERIFY_WITH_TIMEOUT((output += process.readAllStandardOutput()).contains("Found 2 messages"), 20000);
    QTRY_VERIFY_WITH_TIMEOUT(
        held.readerWaiting(process.processId()), 20000); // message 1 written, message 2 waited for
    process.kill();
    QVERIFY(process.waitForFinished(10000));
    held.release();
    QCOMPARE(TreeDigest(dir.path() + "/Out.rge"), earlier);
    QCOMPARE(QDir(listFolder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList()); // the list files were gone before the kill
    const QStringList hidden
        = QDir(dir.path()).entryList({ ".Out.rge.mailferry-*" }, QDir::AllEntries | QDir::Hidden);
    QCOMPARE(hidden.size(), 1);

    // The next run to the same place removes what the killed one left.
    QCOMPARE(convert({ store.root(), dir.path() + "/Out" }, {}, env).exitCode, 0);
    QCOMPARE(QDir(listFolder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList());
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList({ "Mail", "Out.rge" }));
    QCOMPARE(readAll(dir.path() + "/Out.rge/Mail/A/A.mbox").count("From - &&&&&@@@####\n"), 2);
}

// Output and errors to pipes nobody reads any more (| head -1) are dropped:
// the run ends with its own status. Control characters in names reach the
// terminal escaped.
void TestConvertCli::closedPipesAndControlCharacters()
{
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail\x1b[2J");
    store.writeMessage("A\x1b]0;title\x07.mbox/Messages/1.emlx", sampleMessage("1"));
    QVERIFY(QFile::link(dir.path() + "/gone", store.root() + "/A\x1b]0;title\x07.mbox/Messages/2.emlx"));
    const QByteArray program = QFile::encodeName(Program);
    const QByteArray mail = QFile::encodeName(store.root());
    const QByteArray out = QFile::encodeName(dir.path() + "/Out");

    int pipes[2][2];
    QVERIFY(::pipe(pipes[0]) == 0 && ::pipe(pipes[1]) == 0);
    ::close(pipes[0][0]);
    ::close(pipes[1][0]);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipes[0][1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, pipes[1][1], STDERR_FILENO);
    char *arguments[] = { const_cast<char *>(program.constData()), const_cast<char *>("--format"),
        const_cast<char *>("mbox"), const_cast<char *>(mail.constData()), const_cast<char *>(out.constData()),
        nullptr };
    pid_t child = -1;
    QCOMPARE(::posix_spawn(&child, program.constData(), &actions, nullptr, arguments, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipes[0][1]);
    ::close(pipes[1][1]);
    int status = 0;
    QCOMPARE(::waitpid(child, &status, 0), child);
    QVERIFY2(WIFEXITED(status), qPrintable(QStringLiteral("ended by signal %1").arg(WTERMSIG(status))));
    QCOMPARE(WEXITSTATUS(status), 1); // the unreadable message 2
    QVERIFY(QFileInfo(dir.path() + "/Out/A\x1b]0;title\x07.mbox").size() > 0);

    // The same run to a terminal's eyes: every name escaped.
    QDir(dir.path() + "/Out").removeRecursively();
    const Run run = convert({ "--format", "mbox", store.root(), dir.path() + "/Out" });
    QCOMPARE(run.exitCode, 1);
    QVERIFY2(!(run.out + run.err).contains(QChar(0x1b)) && !(run.out + run.err).contains(QChar(0x07)),
        qPrintable(run.out + run.err));
    QVERIFY2(run.out.contains("Mail\\x1B[2J")
            && run.err.contains("Mail\\x1B[2J/A\\x1B]0;title\\x07.mbox/Messages/2.emlx"),
        qPrintable(run.out + run.err));
}

// Memory that runs out (here under a limit of the address space) ends the
// run as a failed write: said, exit 2, nothing left behind. Not under the
// sanitizers, which need far more address space than they use.
void TestConvertCli::outOfMemoryEndsAsAFailedWrite()
{
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    QSKIP("the sanitizers do not run under a limit of the address space");
#endif
    const qint64 size = 180 * 1024 * 1024; // below the bound, above what the limit leaves
    if (FileIO::LargestReadableFile() <= size)
        QSKIP("this machine's bound is below the message the test needs");
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail");
    store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("1"));
    const QString large = store.writeMessage("A.mbox/Messages/2.emlx", sampleMessage("2"));
    QVERIFY(::truncate(QFile::encodeName(large).constData(), size) == 0); // sparse
    store.writeMessage("A.mbox/Messages/3.emlx", sampleMessage("3"));
    QTemporaryDir listFolder;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(QStringLiteral("MAILFERRY_TMP_DIR"), listFolder.path());
    for (const char *format : { "rge", "mbox", "maildir" }) {
        const Run run = convert({ "--format", format, store.root(), dir.path() + "/Out" },
            { "sh", "-c", "ulimit -v 200000 && exec \"$0\" \"$@\"" }, env);
        QCOMPARE(run.exitCode, 2);
        QVERIFY2(run.err.contains("there was not enough memory to go on"), qPrintable(run.err));
        QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
            QStringList({ "Mail" }));
        QCOMPARE(QDir(listFolder.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList());
    }
}

// An earlier output with a read-only folder in it is replaced, but its rest
// cannot be removed: the run says so and where it stays. Run as somebody
// else, since root removes it all the same.
void TestConvertCli::earlierOutputThatCannotBeRemovedIsNamed()
{
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0777);
    StoreBuilder store(dir.path() + "/Mail");
    store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("1"));
    QProcess::execute("chmod", { "-R", "go+rX", store.root() });
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.remove(QStringLiteral("MAILFERRY_TMP_DIR")); // the other user's list files go to /var/tmp
    const QString out = dir.path() + "/Out";
    QCOMPARE(convert({ "--format", "mbox", store.root(), out }, asNobody(), env).exitCode, 0);
    QVERIFY(QDir().mkpath(out + "/Locked"));
    QVERIFY(QFile::copy(out + "/A.mbox", out + "/Locked/kept.mbox"));
    QVERIFY(::chmod(QFile::encodeName(out + "/Locked").constData(), 0555) == 0);

    const Run run = convert({ "--format", "mbox", store.root(), out }, asNobody(), env);
    QCOMPARE(run.exitCode, 0);
    const QStringList left = QDir(dir.path()).entryList({ ".Out.mailferry-*" }, QDir::Dirs | QDir::Hidden);
    QCOMPARE(left.size(), 1);
    QVERIFY2(run.err.contains("The earlier mbox folder was replaced but could not be removed entirely (")
            && run.err.contains("); what is left of it stays in " + dir.path() + '/' + left.first() + ".\n"),
        qPrintable(run.err));
    QVERIFY(QFileInfo::exists(dir.path() + '/' + left.first() + "/Locked/kept.mbox"));
    QVERIFY(!QFileInfo::exists(out + "/Locked"));
    ::chmod(QFile::encodeName(dir.path() + '/' + left.first() + "/Locked").constData(), 0755);
}

QTEST_GUILESS_MAIN(TestConvertCli)
#include "tst_convertcli.moc"
