// What a hostile or unlucky store must not do to any output format: write
// outside the output, merge two mailboxes into one, or have a file from
// outside the mail folder read into the output.

#include "MailWriter.h"
#include "MessageSavingThread.h"
#include "OutputNames.h"
#include "StoreBuilder.h"

#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QTemporaryDir>
#include <QTest>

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

} // namespace

class TestOutputSafety : public QObject
{
    Q_OBJECT

private slots:
    void checkedNames_data();
    void checkedNames();
    void outputNames_data();
    void outputNames();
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
            QVERIFY2(line.contains(report.packagePath + '/'), qPrintable(line));
        // Nothing beside the store and the output.
        QStringList outside;
        for (const QString &entry : entriesBelow(dir.path())) {
            if (!entry.startsWith("Mail/") && entry != "Mail" && !entry.startsWith("a/b/c/out"))
                outside.append(entry);
        }
        QCOMPARE(outside, QStringList({ "a", "a/b", "a/b/c" }));
    }
}

QTEST_GUILESS_MAIN(TestOutputSafety)
#include "tst_outputsafety.moc"
