// The state Mail shows, from its index, over the property list's: read,
// answered, flagged, deleted, draft and forwarded in mbox and Maildir, for
// every message the index knows in that mailbox; the property list for the
// others; a damaged index named once and the files alone used.

#include "MailDatabase.h"
#include "StoreBuilder.h"
#include "run/MessageSavingThread.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

namespace {

// Converts a one-message mail store for a table of cases and compares the message state that comes
// out with the state expected. The data function pairs a property list value with an index row;
// the test hands both to buildStore, then runs convert over the same store for mbox, Maildir and
// the archive. State lines and file names are read back from disk, while complaints about the
// index come from the run's report. The store must be written before the first conversion, and
// each run gets its own output folder so that results cannot mix.
const char AnnaId[] = "3F2A9C10-0A1B-4C2D-8E3F-0123456789AB";

// What the index says of message 1; absent: no row for it.
struct IndexRow
{
    enum Where { None, InItsMailbox, InAnother, Damaged } where = None;
    quint64 flags = 0;
    bool read = false;
    bool flagged = false;
    bool deleted = false;
};

// A negative plistFlags leaves the property list out, whereas 0 still writes one, with no flag
// set. The leading count covers the message bytes alone, so the list after them is not part of the
// text.
QByteArray emlx(const QByteArray &message, qint64 plistFlags)
{
    QByteArray file = QByteArray::number(message.size()) + '\n' + message;
    if (plistFlags >= 0)
        file += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\">\n<dict>\n"
                "\t<key>flags</key>\n\t<integer>"
            + QByteArray::number(plistFlags) + "</integer>\n</dict>\n</plist>\n";
    return file;
}

void buildStore(const QString &root, qint64 plistFlags, const IndexRow &row)
{
    const StoreBuilder store(root);
    // The text carries its own Status line, so a case that expects "Status: RO" also shows that
    // the stored line was replaced: a leftover would be collected as well and break the
    // comparison.
    const QByteArray message = "From: Ann <ann@example.org>\nSubject: state\nStatus: O\n"
                               "Date: Mon, 7 Dec 2015 10:00:00 +0100\n\nHello.\n";
    store.write(QString("V10/%1/INBOX.mbox/Data/Messages/1.emlx").arg(AnnaId), emlx(message, plistFlags));
    if (row.where == IndexRow::None)
        return;
    QDir().mkpath(root + "/V10/MailData");
    const QString path = root + "/V10/MailData/Envelope Index";
    // These bytes have no SQLite header. Returning here keeps MailDatabase from opening the same
    // path.
    if (row.where == IndexRow::Damaged) {
        store.write("V10/MailData/Envelope Index", QByteArray(8192, '\x7f'));
        return;
    }
    MailDatabase index(path);
    index.makeIndexTables();
    const qint64 inbox = index.addMailbox(QByteArray("imap://") + AnnaId + "/INBOX");
    const qint64 other = index.addMailbox(QByteArray("imap://") + AnnaId + "/Archive");
    // The row's number 1 is the name of 1.emlx. With InAnother that number is filed under Archive,
    // so only the mailbox tells that the row belongs to a different message.
    index.addMessage(1, row.where == IndexRow::InItsMailbox ? inbox : other, row.flags, row.read, row.flagged,
        row.deleted);
}

QString onlyFile(const QString &root, const QString &nameFilter)
{
    QDirIterator it(root, { nameFilter }, QDir::Files, QDirIterator::Subdirectories);
    return it.hasNext() ? it.next() : QString();
}

ConversionReport convert(const QString &mailFolder, const QString &output, OutputFormat format)
{
    QMessageSavingThread worker;
    worker.StartConversion(QFile::encodeName(mailFolder), QFile::encodeName(output), format);
    // Blocks until the worker's thread has ended, so the report is read only when nothing writes
    // to it any more.
    worker.wait();
    return worker.LastReport();
}

} // namespace

// Lets QVariant hold an IndexRow, which addColumn and QFETCH rely on; it has to stand outside the
// unnamed namespace and after the struct.
Q_DECLARE_METATYPE(IndexRow)

class TestIndexState : public QObject
{
    Q_OBJECT

private slots:
    void stateCases_data();
    void stateCases();
};

void TestIndexState::stateCases_data()
{
    QTest::addColumn<qint64>("plistFlags"); // -1: no property list
    QTest::addColumn<IndexRow>("row");
    QTest::addColumn<QByteArray>("status"); // the mbox header's state lines
    QTest::addColumn<QByteArray>("info"); // the maildir name's info
    QTest::addColumn<bool>("warned");
    using R = IndexRow;
    QTest::newRow("read and flagged since")
        << qint64(0) << R { R::InItsMailbox, 0, true, true, false } << QByteArray("Status: RO\nX-Status: F\n")
        << QByteArray(":2,FS") << false;
    // The row contradicts itself on purpose: flags still has bit 1 set but read is false, and the
    // expected "O" shows that the read column decides.
    QTest::newRow("marked unread since") << qint64(1) << R { R::InItsMailbox, 1, false, false, false }
                                         << QByteArray("Status: O\n") << QByteArray(":2,") << false;
    // 4 | 64 | 256 is 324. Mbox has letters here for answered and draft only, while the Maildir
    // info also shows forwarded as P, its letters in alphabetical order.
    QTest::newRow("answered, draft, forwarded")
        << qint64(0) << R { R::InItsMailbox, 4 | 64 | 256, true, false, false }
        << QByteArray("Status: RO\nX-Status: AT\n") << QByteArray(":2,DPRS") << false;
    QTest::newRow("deleted") << qint64(0) << R { R::InItsMailbox, 0, false, false, true }
                             << QByteArray("Status: O\nX-Status: D\n") << QByteArray(":2,T") << false;
    // The cast comes before the shift because 3 << 39 does not fit a 32-bit int. Bit 16 is set in
    // both sources, yet no F is expected, since the flagged column is false.
    QTest::newRow("unflagged, colour left behind")
        << qint64(16) << R { R::InItsMailbox, 16 | quint64(3) << 39, true, false, false }
        << QByteArray("Status: RO\n") << QByteArray(":2,S") << false;
    QTest::newRow("known without a property list")
        << qint64(-1) << R { R::InItsMailbox, 0, true, false, false } << QByteArray("Status: RO\n")
        << QByteArray(":2,S") << false;
    QTest::newRow("not in the index")
        << qint64(1 | 16) << R {} << QByteArray("Status: RO\nX-Status: F\n") << QByteArray(":2,FS") << false;
    QTest::newRow("its number in another mailbox") << qint64(0) << R { R::InAnother, 0, true, true, true }
                                                   << QByteArray("Status: O\n") << QByteArray(":2,") << false;
    QTest::newRow("neither: stored lines stay")
        << qint64(-1) << R {} << QByteArray("Status: O\n") << QByteArray(":2,") << false;
    QTest::newRow("damaged index") << qint64(1) << R { R::Damaged } << QByteArray("Status: RO\n")
                                   << QByteArray(":2,S") << true;
}

void TestIndexState::stateCases()
{
    QFETCH(qint64, plistFlags);
    QFETCH(IndexRow, row);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, info);
    QFETCH(bool, warned);
    QTemporaryDir dir;
    buildStore(dir.path() + "/Mail", plistFlags, row);

    const ConversionReport mbox = convert(dir.path() + "/Mail", dir.path() + "/out-mbox", OutputFormat::Mbox);
    QVERIFY2(mbox.complete(), qPrintable(mbox.writeError));
    QCOMPARE(mbox.warnings.size(), warned ? 1 : 0);
    if (warned)
        QVERIFY(mbox.warnings.first().contains("Envelope Index"));
    QByteArray lines;
    // With a single message in the store, the state lines found in the mbox are all its own; their
    // order counts too, Status before X-Status.
    for (const QByteArray &line : readAll(onlyFile(dir.path() + "/out-mbox", "*.mbox")).split('\n')) {
        if (line.startsWith("Status:") || line.startsWith("X-Status:"))
            lines += line + '\n';
    }
    QCOMPARE(lines, status);

    const ConversionReport maildir
        = convert(dir.path() + "/Mail", dir.path() + "/out-maildir", OutputFormat::Maildir);
    QVERIFY(maildir.complete());
    const QString file = onlyFile(dir.path() + "/out-maildir", "*:2,*");
    QCOMPARE(file.mid(file.lastIndexOf(":2,")).toLatin1(), info);

    // The archive keeps the design's bytes and reads no index.
    const ConversionReport archive = convert(dir.path() + "/Mail", dir.path() + "/out", OutputFormat::Rge);
    QVERIFY(archive.complete());
    QVERIFY(archive.warnings.isEmpty());
}

QTEST_GUILESS_MAIN(TestIndexState)
#include "tst_indexstate.moc"
