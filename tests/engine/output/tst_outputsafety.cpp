// What a hostile or unlucky store must not do to any output format: write
// outside the output, merge two mailboxes into one, or have a file from
// outside the mail folder read into the output.

#include "StoreBuilder.h"
#include "output/MailWriter.h"
#include "output/MailboxPaths.h"
#include "output/OutputFormats.h"
#include "output/OutputGuard.h"
#include "output/StagedOutput.h"
#include "run/MessageSavingThread.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

namespace {

const QList<OutputFormat> AllFormats = { OutputFormat::Rge, OutputFormat::Mbox, OutputFormat::Maildir };

ConversionReport convert(const QString &mailFolder, const QString &output, OutputFormat format)
{
    QMessageSavingThread worker;
    worker.StartConversion(QFile::encodeName(mailFolder), QFile::encodeName(output), format);
    worker.wait();
    return worker.LastReport();
}

// Every entry below root, relative to it, without following links.
QStringList entriesBelow(const QString &root)
{
    QStringList found;
    QDirIterator it(root, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
        QDirIterator::Subdirectories);
    while (it.hasNext())
        found.append(QDir(root).relativeFilePath(it.next()));
    found.sort();
    return found;
}

// Everything the output holds, one file after another.
QByteArray allBytesBelow(const QString &root)
{
    QByteArray bytes;
    QDirIterator it(root, QDir::Files | QDir::Hidden, QDirIterator::Subdirectories);
    while (it.hasNext())
        bytes += readAll(it.next());
    return bytes;
}

// A partial message whose section 2 is a stub, as Mail stores it.
const QByteArray PartialMessage = "Subject: parts\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n"
                                  "Content-Type: text/plain\n\nHello.\n--b\nContent-Transfer-Encoding: 7bit\n"
                                  "X-Apple-Content-Length: 9\n\n\n--b--\n";

} // namespace

class TestOutputSafety : public QObject
{
    Q_OBJECT

private slots:
    void checkedNames_data();
    void checkedNames();
    void outputNames_data();
    void outputNames();
    void fittedNames_data();
    void fittedNames();
    void longAccountNames_data();
    void longAccountNames();
    void linksInTheStore_data();
    void linksInTheStore();
    void outputsArePrivate();
    void removalKeepsTheMailFolder();
};

void TestOutputSafety::checkedNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("ordinary") << QByteArray("Work") << QByteArray("Work");
    QTest::newRow("hidden") << QByteArray(".Trash") << QByteArray(".Trash");
    QTest::newRow("three dots") << QByteArray("...") << QByteArray("...");
    QTest::newRow("empty") << QByteArray() << QByteArray("_");
    QTest::newRow("dot") << QByteArray(".") << QByteArray("_.");
    QTest::newRow("dot dot") << QByteArray("..") << QByteArray("_..");
    QTest::newRow("slash") << QByteArray("../x") << QByteArray("_.._x");
    QTest::newRow("NUL") << QByteArray("a\0b", 3) << QByteArray("_a_b");
}

void TestOutputSafety::checkedNames()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, expected);
    bool changed = false;
    QCOMPARE(CheckedName(name, &changed), expected);
    QCOMPARE(changed, name != expected);
}

// Store folders whose names, once their endings are gone, would lead out of
// the output, name nothing, or name another mailbox or the output's marker.
// Each folder holds one message; every format writes each one into a mailbox
// of its own inside the output and lists the renamed ones.
void TestOutputSafety::outputNames_data()
{
    QTest::addColumn<QStringList>("folders");
    QTest::addColumn<QList<int>>("renamed"); // archive, mbox, Maildir

    QTest::newRow("dots that climb") << QStringList {
        "...imapmbox/...imapmbox/...imapmbox/...imapmbox/victim.imapmbox"
    } << QList<int> { 0, 1, 1 };
    QTest::newRow("dot dot once the ending goes")
        << QStringList { "Mailboxes/...mbox" } << QList<int> { 1, 1, 1 };
    QTest::newRow("..mbox. keeps its name") << QStringList { "..mbox./Sub.mbox" } << QList<int> { 0, 0, 0 };
    QTest::newRow("empty name and its look-alike")
        << QStringList { ".mbox", "_.mbox" } << QList<int> { 2, 2, 2 };
    QTest::newRow("only the ending goes")
        << QStringList { "Work.mbox", "Work.mbox.mbox", "Work.mboxx.mbox" } << QList<int> { 0, 0, 0 };
    QTest::newRow("one name from two endings")
        << QStringList { "Work.imapmbox", "Work.mbox" } << QList<int> { 1, 1, 1 };
    // In the mbox tree "Work.mbox" is the file of the mailbox Work.
    QTest::newRow(".mbox left once another ending goes")
        << QStringList { "Work.imapmbox", "Work.mbox.imapmbox/Sub.imapmbox" } << QList<int> { 0, 1, 0 };
    QTest::newRow("the output's marker")
        << QStringList { ".mailferry-output.mbox" } << QList<int> { 0, 0, 1 };
    QTest::newRow("the marker above a mailbox")
        << QStringList { ".mailferry-output.imapmbox/Sub.imapmbox" } << QList<int> { 0, 1, 1 };
    QTest::newRow("a maildir's own names")
        << QStringList { "cur.mbox", "Work.mbox/tmp.mbox" } << QList<int> { 0, 0, 2 };
}

void TestOutputSafety::outputNames()
{
    QFETCH(QStringList, folders);
    QFETCH(QList<int>, renamed);
    for (int f = 0; f < AllFormats.size(); ++f) {
        const OutputFormat format = AllFormats[f];
        QTemporaryDir dir;
        StoreBuilder store(dir.path() + "/Mail");
        for (int i = 0; i < folders.size(); ++i)
            store.writeMessage(folders[i] + "/Messages/1.emlx", sampleMessage("m" + QByteArray::number(i)));
        QVERIFY(QDir(dir.path()).mkpath("a/b/c"));
        const QString output = dir.path() + "/a/b/c/out";

        const ConversionReport report = convert(store.root(), output, format);
        const QString kind = OutputKindName(format);
        QVERIFY2(!report.failed(), qPrintable(kind + ": " + report.writeError + report.refusal));
        QCOMPARE(report.written, uint(folders.size()));
        QVERIFY2(report.mailboxes == uint(folders.size()), qPrintable(kind)); // none merged
        QVERIFY2(report.renamedMailboxes.size() == renamed[f],
            qPrintable(kind + ": " + report.renamedMailboxes.join(" | ")));
        for (const QString &line : report.renamedMailboxes)
            QVERIFY2(line.contains(report.outputPath + '/'), qPrintable(line));
        // Nothing beside the store and the output.
        QStringList outside;
        for (const QString &entry : entriesBelow(dir.path())) {
            if (!entry.startsWith("Mail/") && entry != "Mail" && !entry.startsWith("a/b/c/out"))
                outside.append(entry);
        }
        QCOMPARE(outside, QStringList({ "a", "a/b", "a/b/c" }));
    }
}

void TestOutputSafety::fittedNames_data()
{
    QTest::addColumn<QByteArray>("name");
    QTest::addColumn<QByteArray>("suffix");
    QTest::addColumn<bool>("cut");

    QTest::newRow("short") << QByteArray("Work") << QByteArray(".mbox") << false;
    QTest::newRow("255 bytes exactly") << QByteArray(250, 'a') << QByteArray(".mbox") << false;
    QTest::newRow("one byte more") << QByteArray(251, 'a') << QByteArray(".mbox") << true;
    QTest::newRow("300 bytes") << QByteArray(300, 'a') << QByteArray() << true;
    QTest::newRow("two-byte characters") << QByteArray("\xc3\xa9").repeated(150) << QByteArray() << true;
    QTest::newRow("three-byte characters")
        << QByteArray("x") + QByteArray("\xe2\x82\xac").repeated(100) << QByteArray(".mbox") << true;
    QTest::newRow("not UTF-8") << QByteArray(300, '\xfc') << QByteArray() << true;
}

// A name too long for a file system is cut between characters and ends in a
// digest of the whole name before its suffix; two names that differ only
// past the cut stay apart.
void TestOutputSafety::fittedNames()
{
    QFETCH(QByteArray, name);
    QFETCH(QByteArray, suffix);
    QFETCH(bool, cut);
    const QByteArray fitted = FittedName(name, suffix);
    QVERIFY(fitted.size() <= 255);
    QVERIFY(fitted.endsWith(suffix));
    QCOMPARE(fitted != name + suffix, cut);
    if (!cut)
        return;
    QCOMPARE(FittedName(name, suffix), fitted); // the same in every run
    const QByteArray stem = fitted.chopped(suffix.size()); // the cut name, "~", 8 hex digits
    QCOMPARE(stem.right(9).at(0), '~');
    QVERIFY(name.startsWith(stem.chopped(9)));
    QVERIFY(fitted.size() > 255 - 4); // cut no further than a character's start
    QCOMPARE(QByteArrayView(fitted).isValidUtf8(), QByteArrayView(name).isValidUtf8());
    QByteArray twin = name;
    twin[twin.size() - 1] = 'z';
    QVERIFY(FittedName(twin, suffix) != fitted);
}

void TestOutputSafety::longAccountNames_data()
{
    QTest::addColumn<OutputFormat>("format");
    QTest::newRow("mbox") << OutputFormat::Mbox;
    QTest::newRow("maildir") << OutputFormat::Maildir;
}

// Accounts named by where their messages were delivered, with addresses of
// 300 bytes that differ only at their end: each converts into a folder of
// its own, cut to a name the file system takes and listed as renamed.
void TestOutputSafety::longAccountNames()
{
    QFETCH(OutputFormat, format);
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail");
    const QByteArray local = QByteArray("\xc3\xa9").repeated(140); // é, 280 bytes
    const QStringList ids { "11111111-2222-3333-4444-555555555555", "AAAAAAAA-BBBB-CCCC-DDDD-EEEEEEEEEEEE" };
    for (int account = 0; account < 2; ++account) {
        const QByteArray address = local + char('a' + account) + "@example.org";
        for (int i = 1; i <= 3; ++i)
            store.writeMessage(QString("V10/%1/INBOX.mbox/Messages/%2.emlx").arg(ids[account]).arg(i),
                "Delivered-To: " + address + "\n" + sampleMessage(QByteArray::number(account * 10 + i)));
    }
    const QString output = dir.path() + "/out";
    const ConversionReport report = convert(store.root(), output, format);
    QVERIFY2(!report.failed(), qPrintable(report.writeError + report.refusal));
    QCOMPARE(report.written, 6u);
    QCOMPARE(report.mailboxes, 2u);
    QVERIFY2(report.renamedMailboxes.size() == 2, qPrintable(report.renamedMailboxes.join(" | ")));
    const QStringList accounts = QDir(output).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    QCOMPARE(accounts.size(), 2);
    for (const QString &account : accounts) {
        const QByteArray name = QFile::encodeName(account);
        QVERIFY2(name.size() <= 255 && name.size() > 240, name.constData());
        QVERIFY(name.isValidUtf8());
        QVERIFY(name.startsWith(local.left(200)));
    }
}

// A message, part or attachment file (or folder) that is a link is read only
// when it leads into the mail folder, also when the mail folder itself is
// reached through a link; any other is skipped and listed.
void TestOutputSafety::linksInTheStore_data()
{
    QTest::addColumn<QString>("link"); // in the store
    QTest::addColumn<QString>("target"); // below the mail folder ("Mail/...") or beside it
    QTest::addColumn<bool>("throughLink"); // the mail folder is named by a link to it
    QTest::addColumn<bool>("inside");

    const QString message = "A.mbox/Messages/1.emlx";
    const QString part = "A.mbox/Messages/2.2.emlxpart";
    const QString file = "A.mbox/Attachments/2/2/body.txt";
    const QString folder = "A.mbox/Attachments/2";
    for (bool inside : { true, false }) {
        const QString where = inside ? "Mail/kept" : "outside";
        const char *to = inside ? "inside" : "outside";
        QTest::addRow("message %s", to) << message << where + "/one.eml" << false << inside;
        QTest::addRow("part %s", to) << part << where + "/body.txt" << false << inside;
        QTest::addRow("attachment %s", to) << file << where + "/body.txt" << false << inside;
        QTest::addRow("attachment folder %s", to) << folder << where + "/2" << false << inside;
        QTest::addRow("message %s, mail folder through a link", to)
            << message << where + "/one.eml" << true << inside;
    }
}

void TestOutputSafety::linksInTheStore()
{
    QFETCH(QString, link);
    QFETCH(QString, target);
    QFETCH(bool, throughLink);
    QFETCH(bool, inside);
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail");
    const QByteArray secret = inside ? "kept in the store\n" : "root:secret\n";
    const QString targetPath = dir.path() + '/' + target;
    if (link.endsWith(".emlx")) {
        store.write("../" + target, StoreBuilder::emlx("Subject: linked\n\n" + secret));
    } else {
        store.writeMessage("A.mbox/Messages/2.partial.emlx", PartialMessage);
        store.write("../" + target + (link.endsWith("/2") ? "/2/body.txt" : ""), secret);
    }
    QVERIFY(QDir().mkpath(QFileInfo(store.root() + '/' + link).path()));
    QVERIFY(QFile::link(targetPath, store.root() + '/' + link));
    QString mailFolder = store.root();
    if (throughLink) {
        mailFolder = dir.path() + "/MailLink";
        QVERIFY(QFile::link(store.root(), mailFolder));
    }

    for (OutputFormat format : AllFormats) {
        const QString output = dir.path() + "/Out" + QString::number(int(format));
        const ConversionReport report = convert(mailFolder, output, format);
        const QString said = report.skippedMessages.join('\n') + report.incompleteMessages.join('\n');
        QVERIFY2(!report.failed(), qPrintable(report.writeError));
        QCOMPARE(report.written, link.endsWith(".emlx") && !inside ? 0u : 1u);
        QVERIFY2(allBytesBelow(report.outputPath).contains(secret) == inside, qPrintable(said));
        QVERIFY2(said.contains("a link that leads outside the mail folder") != inside, qPrintable(said));
        if (!inside)
            QVERIFY2(said.contains(link.section('/', -1)), qPrintable(said));
    }
}

// Folders 0700, files 0600 in every format, whatever the umask.
void TestOutputSafety::outputsArePrivate()
{
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail");
    store.writeMessage("Mailboxes/Work.mbox/Messages/1.emlx", sampleMessage("one"));
    store.writeMessage("Mailboxes/Work.mbox/Old.mbox/Messages/2.emlx", sampleMessage("two"));
    const mode_t old = ::umask(0);
    QList<ConversionReport> reports;
    for (OutputFormat format : AllFormats)
        reports.append(convert(store.root(), dir.path() + "/Out" + QString::number(int(format)), format));
    ::umask(old);
    for (const ConversionReport &report : std::as_const(reports)) {
        QVERIFY(report.complete());
        QStringList entries = entriesBelow(report.outputPath);
        entries.prepend(QString());
        for (const QString &entry : std::as_const(entries)) {
            struct stat st;
            QVERIFY(::lstat(QFile::encodeName(report.outputPath + '/' + entry).constData(), &st) == 0);
            const mode_t expected = S_ISDIR(st.st_mode) ? 0700 : 0600;
            QVERIFY2((st.st_mode & 07777) == expected, qPrintable(report.outputPath + '/' + entry));
        }
    }
}

// Whatever the checks before said, replacing an earlier output that holds the
// mail folder removes nothing of the mail folder, and says where it stays.
void TestOutputSafety::removalKeepsTheMailFolder()
{
    QTemporaryDir dir;
    const QByteArray earlier = QFile::encodeName(dir.path() + "/E");
    StoreBuilder store(dir.path() + "/E/mail");
    store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("kept"));
    StoreBuilder(dir.path() + "/E").write(".mailferry-output", "mbox\n");
    StoreBuilder(dir.path() + "/E").write("Old.mbox", "From x Thu Dec 17 09:30:00 2026\n\n");

    StagedOutput staged;
    staged.keepFolder(earlier + "/mail");
    FileError error;
    QVERIFY(staged.create(earlier, &error, OutputFormat::Mbox));
    StoreBuilder(QFile::decodeName(staged.path())).write(".mailferry-output", "mbox\n");
    QVERIFY2(staged.install(&error), qPrintable(error.text()));
    const QString said = staged.oldCopyLeft();
    QVERIFY2(said.contains("held the mail folder"), qPrintable(said));

    const QStringList hidden = QDir(dir.path()).entryList({ ".E.mailferry-*" }, QDir::Dirs | QDir::Hidden);
    QCOMPARE(hidden.size(), 1);
    QVERIFY2(said.contains(hidden.first()), qPrintable(said));
    const QString old = dir.path() + '/' + hidden.first();
    QCOMPARE(entriesBelow(old),
        QStringList({ "mail", "mail/A.mbox", "mail/A.mbox/Messages", "mail/A.mbox/Messages/1.emlx" }));
    QVERIFY(IsMailferryOutput(earlier, OutputFormat::Mbox)); // the new one
}

QTEST_GUILESS_MAIN(TestOutputSafety)
#include "tst_outputsafety.moc"
