// The RGE package: its path, descriptor files, mailbox mapping and records.

#include "HeldFile.h"
#include "StoreBuilder.h"
#include "output/MailboxPaths.h"
#include "output/OutputFormats.h"
#include "output/rge/ArchiveWriter.h"

#include <QDir>
#include <QFileInfo>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/xattr.h>

namespace {

// A failure names the path in the hidden folder the new package is built in,
// never one inside an earlier package of that name.
bool namesHiddenPath(const QString &error, const QString &folder, const QString &name, const QString &inside)
{
    // Folder, name and inner path are escaped, since their dots would match any character. The
    // varying part after "mailferry-" may not hold a slash, so it can't swallow a folder. The end
    // is left open for the reason: "/t/.Out.rge.mailferry-Ab1/Mail/A/A.mbox: ..." matches for
    // folder "/t", name "Out.rge" and inside "/Mail/A/A.mbox".
    return QRegularExpression("^" + QRegularExpression::escape(folder + "/." + name + ".mailferry-") + "[^/]+"
        + QRegularExpression::escape(inside + ": "))
        .match(error)
        .hasMatch();
}

// One record written at once, as a run writes a message that comes alone.
bool appendRecord(ArchiveWriter &writer, QByteArrayView message, const QByteArray &sourcePath)
{
    // gather() alone writes nothing here; the record reaches the file with flush(). If gather()
    // fails, flush() is not called, and false is returned for either failure.
    MessagePieces text;
    text.append(message);
    return writer.gather(text, sourcePath, {}) && writer.flush();
}

// Where the records of the message at sourcePath go inside package.
QByteArray mailboxFile(
    const QByteArray &sourcePath, const QByteArray &package, const QByteArray &mailFolder, bool *renamed)
{
    // New names for each call, so that a row of the table can't be affected by names an earlier
    // row has used.
    OutputNames names;
    return package + '/' + MailboxPathBelow(names, OutputFormat::Rge, sourcePath, mailFolder, renamed);
}

} // namespace

// The tests follow the writer's order of calls: setMailFolder() where messages are stored,
// prepare(), then gather() and flush() for the records, and commit() to put the package in its
// place. Until commit() everything is in a hidden folder beside that place, which is why failures
// name that folder and old packages stay readable meanwhile.
class TestArchiveWriter : public QObject
{
    Q_OBJECT

private slots:
    void packagePath_data();
    void packagePath();
    void skeletonIsExact();
    void oldPackageIsReplaced();
    void onlyMailferryPackagesAreReplaced_data();
    void onlyMailferryPackagesAreReplaced();
    void packageNotCreatedIsAnError();
    void mailboxFilePath_data();
    void mailboxFilePath();
    void recordsAppendInOrder();
    void failedWriteLeavesWholeRecords();
    void failedGatheredWriteKeepsWholeRecords_data();
    void failedGatheredWriteKeepsWholeRecords();
};

void TestArchiveWriter::packagePath_data()
{
    QTest::addColumn<QByteArray>("archive");
    QTest::addColumn<QByteArray>("package");
    // The ending is added unless the last name already has it, so giving the name with or without
    // it leads to the same package.
    QTest::newRow("name") << QByteArray("/tmp/x") << QByteArray("/tmp/x.rge");
    QTest::newRow("with extension") << QByteArray("/tmp/x.rge") << QByteArray("/tmp/x.rge");
    // The ending is compared with case, so ".RGE" is taken as part of the name and gets a second
    // ending.
    QTest::newRow("case matters") << QByteArray("/tmp/x.RGE") << QByteArray("/tmp/x.RGE.rge");
    // Only the last part of the path counts; ".rge" on a folder above it does not.
    QTest::newRow("dot in folder") << QByteArray("/tmp/a.rge/x") << QByteArray("/tmp/a.rge/x.rge");
}

void TestArchiveWriter::packagePath()
{
    QFETCH(QByteArray, archive);
    QFETCH(QByteArray, package);
    QCOMPARE(OutputPathFor(archive, OutputFormat::Rge), package);
}

void TestArchiveWriter::skeletonIsExact()
{
    QTemporaryDir dir;
    ArchiveWriter writer;
    QVERIFY(writer.prepare(OutputPathFor(QFile::encodeName(dir.path()) + "/Backup", OutputFormat::Rge)));
    const QString package = dir.path() + "/Backup.rge";
    // Built under a hidden name; the package appears only when it is put in place.
    QVERIFY(!QFileInfo::exists(package));
    QVERIFY(writer.commit(false));
    // Hidden entries are listed as well, so this also shows that the folder used for building is
    // gone after commit().
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList({ "Backup.rge" }));
    QCOMPARE(readAll(package + "/Contents/PkgInfo"), QByteArray("rge OPIM"));
    // The sizes catch bytes added or lost anywhere in the two descriptor files, such as a changed
    // line end, without repeating their whole text here. The checks below look at single parts.
    QCOMPARE(readAll(package + "/Contents/Info.plist").size(), 433);
    QCOMPARE(readAll(package + "/Archive.xml").size(), 278);
    // The value is four characters long, with the space at its end as part of it, just as in
    // PkgInfo. Trimming it would change the code.
    QVERIFY(readAll(package + "/Contents/Info.plist").contains("\n\t<string>rge </string>\n"));
    QVERIFY(readAll(package + "/Archive.xml")
                .startsWith("<?xml version=\"1.1\" encoding=\"UTF-8\"?>\n<!DOCTYPE plist"));
    QVERIFY(!readAll(package + "/Archive.xml").contains('\r'));
    // There is no Mail folder in a package without records; it comes with the first mailbox.
    QCOMPARE(QDir(package).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden),
        QStringList({ "Archive.xml", "Contents" }));
}

void TestArchiveWriter::oldPackageIsReplaced()
{
    QTemporaryDir dir;
    // The name has a space, quotes, a dollar sign, brackets and a semicolon, all of which mean
    // something to a shell. The path has to reach the file system unchanged for the old package to
    // be found and replaced.
    StoreBuilder old(dir.path() + "/my \"mail\" $(x); backup.rge");
    // These eight bytes in PkgInfo make the folder count as a package that may be replaced.
    old.write("Contents/PkgInfo", "rge OPIM");
    old.write("Mail/Old/Old.mbox", "old records");
    old.write("notes.txt", "a file put into the package");
    ArchiveWriter writer;
    QVERIFY(writer.prepare(OutputPathFor(QFile::encodeName(old.root()), OutputFormat::Rge)));
    // prepare() leaves the old package as it was, so a run that stops before commit() does not
    // cost the user the earlier archive.
    QCOMPARE(readAll(old.root() + "/Mail/Old/Old.mbox"), QByteArray("old records")); // until the end
    QVERIFY(writer.commit(false));
    // The package is replaced as a whole, not merged: files the new one doesn't have are gone,
    // even one the user put there.
    QVERIFY(!QFileInfo::exists(old.root() + "/notes.txt"));
    QVERIFY(!QFileInfo::exists(old.root() + "/Mail"));
    QCOMPARE(readAll(old.root() + "/Archive.xml"), ArchiveWriter::ArchiveXml);
    // One entry is left: neither the building folder nor the old package remains under some other
    // name.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden).size(), 1);
}

void TestArchiveWriter::onlyMailferryPackagesAreReplaced_data()
{
    QTest::addColumn<QString>("kind");
    QTest::newRow("folder of the user's") << "folder";
    // Refused although nothing would be lost; what decides is the mark in PkgInfo, not whether the
    // folder holds anything.
    QTest::newRow("empty folder") << "empty";
    QTest::newRow("file") << "file";
    QTest::newRow("link to a folder") << "link";
    // Refused even though the link's target would pass as a package, so the place itself has to be
    // a real folder.
    QTest::newRow("link to a package") << "link-to-package";
    // One added line end is enough to refuse, as the content must be exactly the eight bytes.
    QTest::newRow("PkgInfo with other bytes") << "other-pkginfo";
    QTest::newRow("PkgInfo as a link") << "linked-pkginfo";
}

void TestArchiveWriter::onlyMailferryPackagesAreReplaced()
{
    QFETCH(QString, kind);
    QTemporaryDir dir;
    // The name that OutputPathFor() makes of "Backup" below, so prepare() finds its place already
    // taken.
    const QString taken = dir.path() + "/Backup.rge";
    // A proper package that the link rows point to. Following a link would find the right mark
    // here, and replacing the target would lose keep.txt.
    StoreBuilder elsewhere(dir.path() + "/elsewhere");
    elsewhere.write("Contents/PkgInfo", "rge OPIM");
    elsewhere.write("keep.txt", "keep");
    // Sets up one thing at the taken path for each row. The plain link points to the temporary
    // folder it lies in, so anything that walked through links there would go round in a circle.
    if (kind == "folder")
        StoreBuilder(taken).write("Thesis/chapter1.txt", "years of work");
    else if (kind == "empty")
        QVERIFY(QDir().mkpath(taken));
    else if (kind == "file")
        StoreBuilder(dir.path()).write("Backup.rge", "a file");
    else if (kind == "link" || kind == "link-to-package")
        QVERIFY(QFile::link(kind == "link" ? dir.path() : elsewhere.root(), taken));
    else if (kind == "other-pkginfo")
        StoreBuilder(taken).write("Contents/PkgInfo", "rge OPIM\n");
    else if (kind == "linked-pkginfo") {
        QVERIFY(QDir().mkpath(taken + "/Contents"));
        // PkgInfo gives the right bytes when read, but it is a link to a file elsewhere, so the
        // bytes alone must not be enough.
        QVERIFY(QFile::link(elsewhere.root() + "/Contents/PkgInfo", taken + "/Contents/PkgInfo"));
    }
    // Taken after the setup and compared after the refusal, so a changed file or a left-over
    // hidden folder would show.
    const QByteArray before = TreeDigest(dir.path());
    ArchiveWriter writer;
    QVERIFY(!writer.prepare(OutputPathFor(QFile::encodeName(dir.path()) + "/Backup", OutputFormat::Rge)));
    // This error gives the path the user asked for, with its ending, as nothing has been built yet
    // that it could name instead.
    QCOMPARE(writer.error().text(),
        "\"" + taken + "\" already exists and is not a Mailferry archive. Choose another name.");
    QCOMPARE(TreeDigest(dir.path()), before);
}

void TestArchiveWriter::packageNotCreatedIsAnError()
{
    ArchiveWriter writer;
    // The folder above does not exist and is not created for the user, so prepare() fails at its
    // first step. No path inside the package is expected in the error.
    QVERIFY(!writer.prepare(OutputPathFor("/nonexistent-folder/sub/Backup", OutputFormat::Rge)));
    // The hidden folder the package is built in, beside its place.
    QVERIFY2(namesHiddenPath(writer.error().text(), "/nonexistent-folder/sub", "Backup.rge", ""),
        qPrintable(writer.error().text()));
}

void TestArchiveWriter::mailboxFilePath_data()
{
    QTest::addColumn<QByteArray>("source");
    QTest::addColumn<QByteArray>("mailFolder");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("renamed");
    // Sources lie under m and the package is p. An expected path is p, then "/Mail", then the
    // mailbox's path below the mail folder as a folder with a file of the same name in it. The
    // paths need not exist.
    const QByteArray m = "/Users/ann/Library/Mail";
    const QByteArray p = "/Users/ann/Desktop/Backup.rge";
    QTest::newRow("mailbox") << m + "/Mailboxes/Work.mbox/Messages/12.emlx" << m
                             << p + "/Mail/Mailboxes/Work/Work.mbox" << false;
    // The innermost .mbox is the mailbox. The one around it becomes a plain folder and loses its
    // ending as well.
    QTest::newRow("nested") << m + "/Mailboxes/Work.mbox/Old.mbox/Messages/3.emlx" << m
                            << p + "/Mail/Mailboxes/Work/Old/Old.mbox" << false;
    QTest::newRow("imap") << m + "/IMAP-account/INBOX.imapmbox/Messages/7.partial.emlx" << m
                          << p + "/Mail/IMAP-account/INBOX/INBOX.mbox" << false;
    // Unlike a .mbox folder, an outer .imapmbox keeps its ending; just the innermost one loses it.
    QTest::newRow("nested imap") << m + "/IMAP-account/INBOX.imapmbox/Lists.imapmbox/Messages/9.emlx" << m
                                 << p + "/Mail/IMAP-account/INBOX.imapmbox/Lists/Lists.mbox" << false;
    // An .imapmbox takes the message even when a .mbox follows further in, so "B" does not appear
    // in the path at all.
    QTest::newRow("imap decides over a later mbox")
        << m + "/A.imapmbox/B.mbox/Messages/1.emlx" << m << p + "/Mail/A/A.mbox" << false;
    // What lies between the mailbox and the file is dropped, so messages from different buckets go
    // to the same file.
    QTest::newRow("bucketed layout") << m + "/V2/Work.mbox/F2D0-7B19/Data/1/Messages/1498.emlx" << m
                                     << p + "/Mail/V2/Work/Work.mbox" << false;
    // With the mailbox itself as the mail folder nothing is left of the path below it, so the
    // mailbox's own name is used.
    QTest::newRow("mail folder is a mailbox")
        << m + "/Mailboxes/Work.mbox/Messages/1.emlx" << m + "/Mailboxes/Work.mbox"
        << p + "/Mail/Work/Work.mbox" << false;
    // The chosen folder is inside the mailbox; the name then comes from the folder above it, not
    // from "Messages".
    QTest::newRow("mail folder is its Messages")
        << m + "/Work.mbox/Messages/1.emlx" << m + "/Work.mbox/Messages" << p + "/Mail/Work/Work.mbox"
        << false;
    QTest::newRow("feed outside mailboxes")
        << m + "/RSS/Tech.rssmbox/Messages/1.emlx" << m << p + "/Mail/RSS/Tech/Tech.mbox" << false;
    QTest::newRow("bare folder") << m + "/Loose/1.emlx" << m << p + "/Mail/Loose/Loose.mbox" << false;
    // No folder is left to name the mailbox, so it takes the mail folder's name. The first "Mail"
    // is the package's own folder, the other two are that name.
    QTest::newRow("messages right in the mail folder")
        << m + "/1.emlx" << m << p + "/Mail/Mail/Mail.mbox" << false;
    QTest::newRow("mail folder's own Messages")
        << m + "/Messages/1.emlx" << m << p + "/Mail/Mail/Mail.mbox" << false;
    QTest::newRow("chosen feed folder") << m + "/RSS/Tech.rssmbox/Messages/1.emlx" << m + "/RSS/Tech.rssmbox"
                                        << p + "/Mail/Tech/Tech.mbox" << false;
    // An empty mail folder stands for the root, so the whole source path is kept below the
    // package's Mail folder.
    QTest::newRow("root as mail folder") << QByteArray("/Mail/Work.mbox/Messages/1.emlx") << QByteArray("")
                                         << p + "/Mail/Mail/Work/Work.mbox" << false;
    // Only a name's ending is removed.
    QTest::newRow("ending inside a name")
        << m + "/Work.mboxx.mbox/Messages/1.emlx" << m << p + "/Mail/Work.mboxx/Work.mboxx.mbox" << false;
    // One ending is removed, not as many as there are: "Work.mbox.mbox" gives "Work.mbox".
    QTest::newRow("ending twice") << m + "/Work.mbox.mbox/Messages/1.emlx" << m
                                  << p + "/Mail/Work.mbox/Work.mbox.mbox" << false;
    // These names end in a dot, not in ".mbox", so they stay whole. Cutting ".mbox" out of the
    // middle would turn "..mbox." into "..", which leads up a folder.
    QTest::newRow("..mbox. folders") << m + "/..mbox./..mbox./x.mbox/Messages/1.emlx" << m
                                     << p + "/Mail/..mbox./..mbox./x/x.mbox" << false;
    // Names that would leave the package, or the folder they belong in.
    QTest::newRow("...mbox folder") << m + "/...mbox/Messages/1.emlx" << m << p + "/Mail/_../_...mbox"
                                    << true;
    // Without its ending the name is empty and would vanish from the path, so it becomes "_" and
    // the change is reported.
    QTest::newRow(".mbox folder") << m + "/A/.mbox/B.mbox/Messages/1.emlx" << m << p + "/Mail/A/_/B/B.mbox"
                                  << true;
    // Without its ending the name is ".", which means the folder itself, so an underscore is put
    // before it.
    QTest::newRow("..mbox outside mailboxes")
        << m + "/RSS/..rssmbox/1.emlx" << m << p + "/Mail/RSS/_./_..mbox" << true;
}

void TestArchiveWriter::mailboxFilePath()
{
    QFETCH(QByteArray, source);
    QFETCH(QByteArray, mailFolder);
    QFETCH(QByteArray, expected);
    QFETCH(bool, renamed);
    // Starts as the opposite of what is expected, so a call that does not set it fails the last
    // check, whether the row expects true or false.
    bool changed = !renamed;
    QCOMPARE(mailboxFile(source, "/Users/ann/Desktop/Backup.rge", mailFolder, &changed), expected);
    QCOMPARE(changed, renamed);
}

void TestArchiveWriter::recordsAppendInOrder()
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    ArchiveWriter writer;
    // Source paths below this folder decide the mailbox. No such files exist here: the text is
    // handed over and the path is used for naming.
    writer.setMailFolder(root + "/Mail");
    QVERIFY(writer.prepare(OutputPathFor(root + "/Out", OutputFormat::Rge)));
    // The length is given because the text holds a zero byte, at which a plain C string would end.
    // Its first bytes are not valid UTF-8 either, so a record that was decoded on its way would
    // differ.
    const QByteArray binary("\x80\xff\xc3(\0end\n", 9);
    QVERIFY(appendRecord(writer, "S: 1\n\nfirst\n", root + "/Mail/A.mbox/Messages/1.emlx"));
    QVERIFY(appendRecord(writer, "S: 2\n\nno line end", root + "/Mail/A.mbox/Messages/2.emlx"));
    QVERIFY(appendRecord(writer, binary, root + "/Mail/A.mbox/Messages/3.emlx"));
    QVERIFY(writer.commit(false));
    const QString mbox = dir.path() + "/Out.rge/Mail/A/A.mbox";
    // One line end follows a message however it ends. "first" already has its own, so an empty
    // line appears; "no line end" has none, so the next separator follows at once.
    QCOMPARE(readAll(mbox),
        "From - &&&&&@@@####\nS: 1\n\nfirst\n\n"
        "From - &&&&&@@@####\nS: 2\n\nno line end\n"
        "From - &&&&&@@@####\n"
            + binary + "\n");

    // Checked only where the attribute can be read in full; a file system without such attributes
    // doesn't fail the test.
    char info[32] = {};
    if (::getxattr(QFile::encodeName(mbox).constData(), "user.com.apple.FinderInfo", info, sizeof info) == 32)
        QCOMPARE(QByteArray(info, 8), QByteArray("MBOXOPIM"));
}

void TestArchiveWriter::failedWriteLeavesWholeRecords()
{
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    ArchiveWriter writer;
    writer.setMailFolder(root + "/Mail");
    QVERIFY(writer.prepare(OutputPathFor(root + "/Out", OutputFormat::Rge)));
    const QByteArray small = "S: small\n\nbody\n";
    QVERIFY(appendRecord(writer, small, root + "/Mail/A.mbox/Messages/1.emlx"));
    const QString mbox = dir.path() + "/Out.rge/Mail/A/A.mbox";
    // The message with what is written around it: 20 bytes of separator line and 1 line end. For
    // these 15 bytes that makes 36.
    const qint64 before = qint64(small.size()) + 21;

    // A file size limit makes the disk "full" part-way through the next record.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Leaves 100 bytes for a record of 4117, so its write is cut short at byte 136. Just the soft
    // limit is lowered; with the hard limit as it was, the process may raise it again.
    struct rlimit limit = { rlim_t(before + 100), old.rlim_max };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The result is kept and checked after the limit is restored. QVERIFY returns from the
    // function when it fails, and a limit left in place would break the tests that follow.
    const bool written = appendRecord(writer, QByteArray(4096, 'x'), root + "/Mail/A.mbox/Messages/2.emlx");
    ::setrlimit(RLIMIT_FSIZE, &old);

    QVERIFY(!written);
    // The error names the package by its own name, not the hidden one it is built under.
    QVERIFY2(namesHiddenPath(writer.error().text(), dir.path(), "Out.rge", "/Mail/A/A.mbox"),
        qPrintable(writer.error().text()));
    // A failed record does not stop the package from being put in place; it holds what was
    // complete before.
    QVERIFY(writer.commit(false));
    // The 100 bytes of the second record that fitted are cut off again, back to byte 36, so no
    // partial message is left at the end.
    QCOMPARE(readAll(mbox), "From - &&&&&@@@####\n" + small + "\n");
}

void TestArchiveWriter::failedGatheredWriteKeepsWholeRecords_data()
{
    // The size of the second and third message bodies; the first and last messages are short in
    // both rows.
    QTest::addColumn<int>("bodySize");
    QTest::newRow("small records, one write") << 50;
    // Records written in several calls, the first two records ending inside one.
    QTest::newRow("large records, several writes") << 150'000;
}

void TestArchiveWriter::failedGatheredWriteKeepsWholeRecords()
{
    QFETCH(int, bodySize);
    QTemporaryDir dir;
    const QByteArray root = QFile::encodeName(dir.path());
    ArchiveWriter writer;
    writer.setMailFolder(root + "/Mail");
    QVERIFY(writer.prepare(OutputPathFor(root + "/Out", OutputFormat::Rge)));
    // Declared outside the loop, as are the texts, so that both still exist at flush(), where the
    // gathered records are written.
    std::vector<MessagePieces> messages(4);
    const QByteArray texts[] = { "S: 1\n\nfirst\n", "S: 2\n\n" + QByteArray(bodySize, 'b') + "\n",
        "S: 3\n\n" + QByteArray(bodySize, 'c') + "\n", "S: 4\n\nlast\n" };
    for (int i = 0; i < 4; ++i) {
        messages[i].append(texts[i]);
        QVERIFY(writer.gather(
            messages[i], root + "/Mail/A.mbox/Messages/" + QByteArray::number(i) + ".emlx", {}));
    }
    // Four records are gathered and none counts as written, so success from gather() does not mean
    // that a message is in the file.
    QCOMPARE(writer.takeWritten(), 0); // nothing written yet: one write for all of them

    // The disk "fills" inside the third record: the first two stay, whole.
    const QString mbox = dir.path() + "/Out.rge/Mail/A/A.mbox";
    // Built from the same parts as the file: separator, text and a line end for each record. With
    // a body of 50 bytes the first record takes 33 and the second 78, 111 together.
    const QByteArray firstTwo
        = ArchiveWriter::Separator + texts[0] + "\n" + ArchiveWriter::Separator + texts[1] + "\n";
    // Passing the size limit raises this signal, which by default ends the process. When it is
    // ignored, the write returns an error instead, as on a full disk.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    ::getrlimit(RLIMIT_FSIZE, &old);
    // Thirty bytes more than the first two records: the separator of the third and 10 bytes of its
    // text. In the first row that is 141 bytes, so the cut falls well inside a record, not between
    // two.
    struct rlimit limit = { rlim_t(firstTwo.size() + 30), old.rlim_max };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    const bool written = writer.flush();
    ::setrlimit(RLIMIT_FSIZE, &old);

    QVERIFY(!written);
    // flush() failed, yet two records are in the file for good. The count tells the caller which
    // of the gathered messages were kept, in the order they were gathered.
    QCOMPARE(writer.takeWritten(), 2);
    QVERIFY2(namesHiddenPath(writer.error().text(), dir.path(), "Out.rge", "/Mail/A/A.mbox"),
        qPrintable(writer.error().text()));
    QVERIFY(writer.commit(false));
    // The part of the third record is cut off, and the fourth, which would have been small enough
    // to fit, is not written after it.
    QCOMPARE(readAll(mbox), firstTwo);
}

QTEST_GUILESS_MAIN(TestArchiveWriter)
#include "tst_archivewriter.moc"
