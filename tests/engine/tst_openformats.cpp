// Conversion into standard mbox files and maildirs: the read and flag state
// from the property lists, the "From " lines, the safety of the output
// folder, and a round trip through readers that share no code with the
// writers (Python's mailbox module, mutt).

#include "StoreBuilder.h"
#include "applemail/PropertyList.h"
#include "mime/Calendar.h"
#include "mime/MessageHeader.h"
#include "mime/StoredProperties.h"
#include "output/MailboxPaths.h"
#include "output/maildir/MaildirWriter.h"
#include "output/mbox/MboxFormat.h"
#include "run/MessageSavingThread.h"

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#include <utime.h>

namespace {

// The entries go in as raw markup between the dict tags with no escaping, so callers pass complete
// key and value elements. A row that needs a broken or bare list builds its bytes by hand.
QByteArray plistWith(const QByteArray &entries)
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
           "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
           "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
           "<plist version=\"1.0\">\n<dict>\n"
        + entries + "</dict>\n</plist>\n";
}

QByteArray flagsEntry(quint64 flags)
{
    return "\t<key>flags</key>\n\t<integer>" + QByteArray::number(flags) + "</integer>\n";
}

// An .emlx file with the property list given.
QByteArray emlx(const QByteArray &message, const QByteArray &plist)
{
    // The first line is the byte count of the message. It is what tells the message from the
    // property list behind it, so it is taken from the finished bytes, with NUL bytes and CR LF
    // pairs counted as they are.
    return QByteArray::number(message.size()) + '\n' + message + plist;
}

// Runs one whole conversion on the worker thread and blocks until the thread ends. The report is
// read after wait(), so it describes the finished run. Both paths are passed in the file system's
// own encoding.
ConversionReport convert(const QString &mailFolder, const QString &output, OutputFormat format)
{
    QMessageSavingThread worker;
    worker.StartConversion(QFile::encodeName(mailFolder), QFile::encodeName(output), format);
    worker.wait();
    return worker.LastReport();
}

QByteArray sha256(const QByteArray &data)
{
    return QCryptographicHash::hash(data, QCryptographicHash::Sha256).toHex();
}

// What Python's mailbox module reads back: mailbox -> sorted [digest, flags, From line].
QJsonObject readBack(const QString &kind, const QString &root)
{
    // A reader that cannot start, takes longer than two minutes or exits with an error gives just
    // a warning here. Output that is not JSON parses to an empty object, and the mailbox count
    // check in roundTrip turns that into a failure.
    QProcess python;
    python.start(QStringLiteral("python3"),
        { QStringLiteral(MAILFERRY_SOURCE_DIR "/tests/engine/read_back.py"), kind, root });
    if (!python.waitForFinished(120000) || python.exitCode() != 0)
        qWarning() << python.readAllStandardError();
    return QJsonDocument::fromJson(python.readAllStandardOutput()).object();
}

// Without a property list nothing is added.
QString mboxFlags(const MessageFlags &f, bool hasList)
{
    if (!hasList)
        return QString();
    // These are the letters of the two state headers joined: R and O come from Status, the rest
    // from X-Status. A read and answered message gives "RO" plus "A", sorted to "AOR". Forwarded
    // has no letter in an mbox file, so it is not looked at.
    QString letters = f.read ? "RO" : "O";
    letters += QString(f.answered ? "A" : "") + (f.flagged ? "F" : "") + (f.draft ? "T" : "")
        + (f.deleted ? "D" : "");
    std::sort(letters.begin(), letters.end());
    return letters;
}

QString maildirFlags(const MessageFlags &f)
{
    // Cuts off the three characters ":2," and keeps the letters. Sorting makes the comparison
    // independent of the order in which a reader returns them.
    QString letters = QString::fromLatin1(MaildirInfo(f).mid(3));
    std::sort(letters.begin(), letters.end());
    return letters;
}

} // namespace

// Qt Test runs the private slots as tests. A slot ending in _data fills a table, and the slot with
// the same name then runs once for each of its rows. The tests that convert mail build their own
// store in a temporary folder, so no test depends on files left by another.
class TestOpenFormats : public QObject
{
    Q_OBJECT

private slots:
    void flagsTable_data();
    void flagsTable();
    void propertyLists_data();
    void propertyLists();
    void storedState_data();
    void storedState();
    void fromLines_data();
    void fromLines();
    void mailDates_data();
    void mailDates();
    void calendarAgreesWithQDate();
    void roundTrip_data();
    void roundTrip();
    void muttCounts_data();
    void muttCounts();
    void outputFolderSafety_data();
    void outputFolderSafety();
    void maildirNamesAndTimes();
    void maildirFullDiskFailsTheRun();
    void mailboxTree();
};

void TestOpenFormats::flagsTable_data()
{
    // One number is checked against both formats: the header lines of an mbox copy and the end of
    // a maildir file name. An unread message still gets "Status: O", while its maildir name ends
    // in a bare ":2,".
    QTest::addColumn<quint64>("flags");
    QTest::addColumn<QByteArray>("status");
    QTest::addColumn<QByteArray>("info");
    QTest::newRow("unread") << quint64(0) << QByteArray("Status: O\n") << QByteArray(":2,");
    QTest::newRow("read") << quint64(1) << QByteArray("Status: RO\n") << QByteArray(":2,S");
    // The letters cross over between the formats: deleted is D in X-Status but T in a maildir
    // name, and draft, below, is T in X-Status but D in a maildir name.
    QTest::newRow("deleted") << quint64(2) << QByteArray("Status: O\nX-Status: D\n") << QByteArray(":2,T");
    QTest::newRow("answered") << quint64(1 | 4) << QByteArray("Status: RO\nX-Status: A\n")
                              << QByteArray(":2,RS");
    QTest::newRow("flagged") << quint64(16) << QByteArray("Status: O\nX-Status: F\n") << QByteArray(":2,F");
    QTest::newRow("draft") << quint64(64) << QByteArray("Status: O\nX-Status: T\n") << QByteArray(":2,D");
    // Forwarded shows in the maildir name alone, as P. The mbox lines are the same as for a
    // message that is merely read.
    QTest::newRow("forwarded") << quint64(256 | 1) << QByteArray("Status: RO\n") << QByteArray(":2,PS");
    // With the six known bits set, the order of the letters is fixed as well: AFTD in X-Status,
    // and alphabetical order in the maildir name, as that format requires.
    QTest::newRow("all") << quint64(1 | 2 | 4 | 16 | 64 | 256) << QByteArray("Status: RO\nX-Status: AFTD\n")
                         << QByteArray(":2,DFPRST");
    // Bits that mean something else (attachment count, priority) leave the state alone.
    QTest::newRow("other bits") << quint64(8590195713) << QByteArray("Status: RO\n") << QByteArray(":2,S");
    // The gaps between the known bits. The sum is 168, and none of its bits may show up as state,
    // so the result equals that of 0.
    QTest::newRow("bits 3, 5, 7") << quint64(8 | 32 | 128) << QByteArray("Status: O\n") << QByteArray(":2,");
}

void TestOpenFormats::flagsTable()
{
    QFETCH(quint64, flags);
    QFETCH(QByteArray, status);
    QFETCH(QByteArray, info);
    // Both writers get the same decoded value, so a wrong bit in DecodeFlags shows in both
    // columns, while a wrong letter shows in just one.
    const MessageFlags decoded = DecodeFlags(flags);
    QCOMPARE(MboxStatusLines(decoded), status);
    QCOMPARE(MaildirInfo(decoded), info);
}

void TestOpenFormats::propertyLists_data()
{
    QTest::addColumn<QByteArray>("plist");
    QTest::addColumn<qint64>("flags"); // -1: none
    QTest::addColumn<qint64>("received"); // -1: none
    const QByteArray date = "\t<key>date-received</key>\n\t<integer>1449478800</integer>\n";
    // The entries come in the order date, then flags, and both are found. 5 is 1 + 4, read and
    // answered.
    QTest::newRow("flags and date") << plistWith(date + flagsEntry(5)) << qint64(5) << qint64(1449478800);
    // A real number is accepted for the date, and its fraction is cut off, not rounded: .75 does
    // not carry into the next second.
    QTest::newRow("date as real") << plistWith("<key>date-received</key><real>1449478800.75</real>")
                                  << qint64(-1) << qint64(1449478800);
    QTest::newRow("none") << QByteArray() << qint64(-1) << qint64(-1);
    // The digits before the "a" are not used: a value that is not wholly a number counts as
    // absent.
    QTest::newRow("not a number") << plistWith("<key>flags</key><integer>12a</integer>") << qint64(-1)
                                  << qint64(-1);
    // 21 digits, about 1.2e20, lie above the largest 64-bit value of about 1.8e19. The entry
    // counts as absent instead of wrapping round to some other set of flags.
    QTest::newRow("too long") << plistWith("<key>flags</key><integer>123456789012345678901</integer>")
                              << qint64(-1) << qint64(-1);
    // The list ends inside the number, so 17 may be the start of a longer value. Without the
    // closing tag it is not taken.
    QTest::newRow("cut off") << QByteArray("<plist><dict><key>flags</key><integer>17") << qint64(-1)
                             << qint64(-1);
    QTest::newRow("other element") << plistWith("<key>flags</key><string>1</string>") << qint64(-1)
                                   << qint64(-1);
    QTest::newRow("key without value") << QByteArray("<key>flags</key>") << qint64(-1) << qint64(-1);
    // The length is passed because the bytes start with a NUL, which would otherwise end the
    // string at once. The row also shows that no plist wrapper is needed and that blanks around
    // the value are skipped.
    QTest::newRow("binary junk") << QByteArray("\x00\xff", 2)
            + "<key>flags</key>\n\n \t<integer> 3 </integer>"
                                 << qint64(3) << qint64(-1);
}

void TestOpenFormats::propertyLists()
{
    QFETCH(QByteArray, plist);
    QFETCH(qint64, flags);
    QFETCH(qint64, received);
    const StoredProperties read = ReadStoredProperties(plist);
    // An absent value is turned into -1 so that one integer column can hold both cases. No row
    // expects a real value of -1.
    QCOMPARE(read.flags ? qint64(*read.flags) : -1, flags);
    QCOMPARE(read.dateReceived ? *read.dateReceived : -1, received);
}

void TestOpenFormats::storedState_data()
{
    QTest::addColumn<QByteArray>("stored"); // header lines stored before "From: ..."
    QTest::addColumn<QByteArray>("plist"); // empty: none
    QTest::addColumn<QByteArray>("mboxLines"); // the state lines at the end of the mbox header
    QTest::addColumn<QByteArray>("maildirInfo");
    // 1 | 4 | 16 is 21: read, answered and flagged. That gives "RO" with "AF" in the mbox lines
    // and "FRS" in the maildir name.
    const QByteArray answeredFlagged = plistWith(flagsEntry(1 | 4 | 16));
    const QByteArray unread = plistWith(flagsEntry(0));
    QTest::newRow("list, stored Status says unread")
        << QByteArray("Status: O\n") << answeredFlagged << QByteArray("Status: RO\nX-Status: AF\n")
        << QByteArray(":2,FRS");
    QTest::newRow("list, stored X-Status says flagged only")
        << QByteArray("X-Status: F\n") << answeredFlagged << QByteArray("Status: RO\nX-Status: AF\n")
        << QByteArray(":2,FRS");
    // The stored field names are in unusual case and still have to be recognised. Otherwise the
    // mbox copy would hold two Status fields that contradict each other.
    QTest::newRow("list unread, stored read and flagged") << QByteArray("status: RO\nX-STATUS: F\n") << unread
                                                          << QByteArray("Status: O\n") << QByteArray(":2,");
    // The field runs over two lines. Both have to go, because a left-over " O" would become a
    // continuation of whatever line stands before it, or the first line of the header.
    QTest::newRow("list, stored Status folded")
        << QByteArray("Status: R\n O\n") << unread << QByteArray("Status: O\n") << QByteArray(":2,");
    QTest::newRow("list, nothing stored") << QByteArray() << answeredFlagged
                                          << QByteArray("Status: RO\nX-Status: AF\n") << QByteArray(":2,FRS");
    // With no list the maildir name stays without letters even though the stored header says read
    // and flagged: the state is not taken from the header.
    QTest::newRow("no list, stored lines stay")
        << QByteArray("Status: RO\nX-Status: F\n") << QByteArray() << QByteArray() << QByteArray(":2,");
    QTest::newRow("no list, nothing stored")
        << QByteArray() << QByteArray() << QByteArray() << QByteArray(":2,");
    // What counts is the flags entry, not the presence of a list. With just a date in it, the
    // stored Status line stays and nothing is added.
    QTest::newRow("list without flags: as no list")
        << QByteArray("Status: RO\n") << plistWith("<key>date-received</key><integer>1</integer>")
        << QByteArray() << QByteArray(":2,");
    QTest::newRow("stored envelope line goes")
        << QByteArray("From old@example.com Mon Jan  5 10:00:00 2004\n") << unread
        << QByteArray("Status: O\n") << QByteArray(":2,");
}

// The property list decides the state of the mbox copy: the Status lines
// stored with a message are left out, and lines from the list are added at
// the end of its header. The maildir copy keeps the stored bytes and carries
// the list's state in its name. An envelope line at the top goes from both.
void TestOpenFormats::storedState()
{
    QFETCH(QByteArray, stored);
    QFETCH(QByteArray, plist);
    QFETCH(QByteArray, mboxLines);
    QFETCH(QByteArray, maildirInfo);
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail");
    const QByteArray header = "From: ann@example.org\nSubject: s\nDate: Mon, 7 Dec 2015 10:00:00 +0100\n";
    store.write("A.mbox/Messages/1.emlx", emlx(stored + header + "\nbody\n", plist));
    // The expected result is worked out from the test data, not from the reader under test. A list
    // that holds just a date counts as no list here too.
    const bool hasList = plist.contains("<key>flags</key>");
    // The row with an envelope line stores nothing else in front of the header, so dropping the
    // whole value is the same as dropping that line.
    const QByteArray kept = stored.startsWith("From ") ? QByteArray() : stored;

    QVERIFY(convert(store.root(), dir.path() + "/M", OutputFormat::Mbox).complete());
    const QByteArray mbox = readAll(dir.path() + "/M/A.mbox");
    // The whole file is compared. The envelope line has the sender and the Date in UTC, so 10:00
    // +0100 becomes 09:00. The state lines stand before the blank line that ends the header, and
    // one more blank line closes the message.
    QCOMPARE(mbox,
        "From ann@example.org Mon Dec  7 09:00:00 2015\n" + (hasList ? QByteArray() : kept) + header
            + mboxLines + "\nbody\n\n");

    QVERIFY(convert(store.root(), dir.path() + "/D", OutputFormat::Maildir).complete());
    const QFileInfoList files = QDir(dir.path() + "/D/A/cur").entryInfoList(QDir::Files);
    // One file is needed before first() may be called, and it also proves that the message was not
    // written twice.
    QCOMPARE(files.size(), 1);
    QVERIFY2(files.first().fileName().endsWith(maildirInfo), qPrintable(files.first().fileName()));
    QCOMPARE(readAll(files.first().filePath()), kept + header + "\nbody\n");
}

void TestOpenFormats::fromLines_data()
{
    // The sender is taken from Return-Path, then From, then the fixed name MAILER-DAEMON. The time
    // is taken from Date, then the list's date received, then the file's time. The rows take away
    // one source after another.
    QTest::addColumn<QByteArray>("header");
    QTest::addColumn<QByteArray>("plist");
    QTest::addColumn<QByteArray>("fromLine");
    // 1449478800 is 7 December 2015, 09:00:00 UTC, a Monday. The zero flags add "Status: O" to the
    // copies made with this list.
    const QByteArray received
        = plistWith("<key>date-received</key><integer>1449478800</integer>" + flagsEntry(0));
    QTest::newRow("Return-Path and Date")
        << QByteArray("Return-Path: <bounce@lists.example.org>\nFrom: Ann <ann@example.org>\n"
                      "Date: Mon, 7 Dec 2015 10:00:00 +0100\n")
        << received << QByteArray("From bounce@lists.example.org Mon Dec  7 09:00:00 2015\n");
    // The quoted name holds a comma and must not be split there. 08:12:31 at eight hours behind
    // UTC is 16:12:31 UTC, and the zone name in brackets is ignored.
    QTest::newRow("From address, no Return-Path")
        << QByteArray("From: \"Ann, A.\" <ann@example.org>\nDate: Tue, 15 Nov 1994 08:12:31 -0800 (PST)\n")
        << received << QByteArray("From ann@example.org Tue Nov 15 16:12:31 1994\n");
    // EST is five hours behind UTC, so 23:59 on Saturday becomes 04:59 on Sunday. The seconds are
    // missing and count as 0.
    QTest::newRow("bare From address, zone name")
        << QByteArray("From: bob@example.org (Bob)\nDate: 1 Jan 2000 23:59 EST\n") << received
        << QByteArray("From bob@example.org Sun Jan  2 04:59:00 2000\n");
    // "<>" is what bounces carry and holds no address, so the search goes on to From. The year 09
    // is read as 2009.
    QTest::newRow("empty Return-Path, two-digit year")
        << QByteArray("Return-Path: <>\nFrom: carol@example.org\nDate: Fri, 13 Feb 09 23:31:30 GMT\n")
        << received << QByteArray("From carol@example.org Fri Feb 13 23:31:30 2009\n");
    // The value of Return-Path stands wholly on the continuation line, and Date is split in the
    // middle. Both fields have to be unfolded before they are read.
    QTest::newRow("folded field, names in any case")
        << QByteArray("RETURN-PATH:\n <bounce@lists.example.org>\nfrom: ann@example.org\n"
                      "DATE: Mon, 7 Dec 2015\n 10:00:00 +0100\n")
        << received << QByteArray("From bounce@lists.example.org Mon Dec  7 09:00:00 2015\n");
    // A search for the bare text "From:" or "Date:" would hit Resent-From, X-Date or the Subject
    // first. The match has to cover the whole field name at the start of a line.
    QTest::newRow("fields that only look alike")
        << QByteArray("Resent-From: r@example.org\nFromage: no\nX-Date: Mon, 1 Jan 2001 00:00:00 +0000\n"
                      "Subject: Re: From: x\nFrom: ann@example.org\nDate: Mon, 7 Dec 2015 10:00:00 +0100\n")
        << received << QByteArray("From ann@example.org Mon Dec  7 09:00:00 2015\n");
    QTest::newRow("no sender, no Date: date received") << QByteArray(
        "Subject: x\n") << received << QByteArray("From MAILER-DAEMON Mon Dec  7 09:00:00 2015\n");
    QTest::newRow("unreadable Date: date received")
        << QByteArray("From: ann@example.org\nDate: someday\n") << received
        << QByteArray("From ann@example.org Mon Dec  7 09:00:00 2015\n");
    // "a b <>" has no address in it, and with neither a Date nor a list the time set on the stored
    // file is left as the last source.
    QTest::newRow("nothing: the file's time") << QByteArray("From: a b <>\n") << QByteArray()
                                              << QByteArray("From MAILER-DAEMON Sat Mar  3 12:00:00 2001\n");
    // Times before 1970 are negative numbers and still valid. They must not be mistaken for a
    // missing date, which would bring in the date received.
    QTest::newRow("Date before 1970")
        << QByteArray("From: ann@example.org\nDate: Sun, 20 Jul 1969 20:17:40 +0000\n") << received
        << QByteArray("From ann@example.org Sun Jul 20 20:17:40 1969\n");
    // 01:30 at two hours ahead of UTC is 23:30 on the day before, so the weekday, the month and
    // the year change along with the hour.
    QTest::newRow("Date in another zone, the day before in UTC")
        << QByteArray("From: ann@example.org\nDate: Thu, 1 Jan 1970 01:30:00 +0200\n") << received
        << QByteArray("From ann@example.org Wed Dec 31 23:30:00 1969\n");
    // Neither part of the stored envelope line is reused: the address comes from the From field
    // and the time from the list, not from 2004.
    QTest::newRow("stored envelope line: the header's sender")
        << QByteArray("From old@example.com Mon Jan  5 10:00:00 2004\nFrom: ann@example.org\n") << received
        << QByteArray("From ann@example.org Mon Dec  7 09:00:00 2015\n");
}

void TestOpenFormats::fromLines()
{
    QFETCH(QByteArray, header);
    QFETCH(QByteArray, plist);
    QFETCH(QByteArray, fromLine);
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail");
    const QByteArray message = header + "\nbody\n";
    const QString file = store.write("A.mbox/Messages/1.emlx", emlx(message, plist));
    struct utimbuf times = { 983620800, 983620800 }; // 2001-03-03 12:00:00 UTC
    // The time is set after the file is written, since writing would move it to now, and before
    // the conversion that reads it. The check matters because the row without a date rests on this
    // time.
    QVERIFY(::utime(QFile::encodeName(file).constData(), &times) == 0);
    const ConversionReport report = convert(store.root(), dir.path() + "/Out", OutputFormat::Mbox);
    QVERIFY2(report.complete(), qPrintable(report.writeError + report.refusal));
    QCOMPARE(report.outputPath, dir.path() + "/Out");
    const QByteArray mbox = readAll(dir.path() + "/Out/A.mbox");
    // The envelope line is compared on its own, so a failure shows that line and not the whole
    // file.
    QCOMPARE(mbox.left(mbox.indexOf('\n') + 1), fromLine);
    // Without a property list nothing is known of the state, and nothing is added.
    QByteArray stored = header;
    if (stored.startsWith("From "))
        stored.remove(0, stored.indexOf('\n') + 1);
    // The rest of the file must be the stored header without its envelope line, the state line if
    // there is a list, and the body. The lists in this table hold flags of 0, so the state line is
    // "Status: O".
    QCOMPARE(mbox.mid(fromLine.size()), stored + (plist.isEmpty() ? "" : "Status: O\n") + "\nbody\n\n");
}

void TestOpenFormats::mailDates_data()
{
    QTest::addColumn<QByteArray>("date");
    // As a time, -1 would be the last second of 1969. No row may use that second as a valid date,
    // since the test could not tell it from a failure.
    QTest::addColumn<qint64>("seconds"); // -1: not a date
    QTest::newRow("full form") << QByteArray("Mon, 7 Dec 2015 10:00:00 +0100") << qint64(1449478800);
    QTest::newRow("leap day") << QByteArray("29 Feb 2000 12:00:00 GMT") << qint64(951825600);
    // 1900 and 2100 can be divided by 100 but not by 400, so they have no leap day. 2000, in the
    // row above, has one.
    QTest::newRow("no leap day in 1900") << QByteArray("29 Feb 1900 12:00:00 GMT") << qint64(-1);
    QTest::newRow("no leap day in 2100") << QByteArray("29 Feb 2100 12:00:00 GMT") << qint64(-1);
    QTest::newRow("31 April") << QByteArray("31 Apr 2015 12:00:00 GMT") << qint64(-1);
    QTest::newRow("hour 24") << QByteArray("1 May 2015 24:00:00 GMT") << qint64(-1);
    QTest::newRow("minute 60") << QByteArray("1 May 2015 23:60:00 GMT") << qint64(-1);
    // Unix time has no number for second 60. It becomes second 59, 1483228799, one below the start
    // of 2017, instead of running into the new year.
    QTest::newRow("leap second: the one before")
        << QByteArray("31 Dec 2016 23:59:60 +0000") << qint64(1483228799);
    QTest::newRow("second 61") << QByteArray("31 Dec 2016 23:59:61 +0000") << qint64(-1);
    // 23:30 at one hour behind UTC is 00:30 on 1 January 1970, which is 30 * 60 = 1800. The limits
    // apply to the time in UTC, not to the date as written.
    QTest::newRow("before 1970 in its zone, after it in UTC")
        << QByteArray("Wed, 31 Dec 1969 23:30:00 -0100") << qint64(1800);
    QTest::newRow("before 1970") << QByteArray("Wed, 1 Jan 1969 00:00:00 +0000") << qint64(-31536000);
    QTest::newRow("first second") << QByteArray("1 Jan 0001 00:00:00 +0000") << qint64(Calendar::FirstSecond);
    // Midnight at one hour ahead of UTC is 23:00 of the day before, outside the range, though the
    // date as written looks valid. The row after the last second does the same at the other end,
    // with a zone of one minute.
    QTest::newRow("before the first second") << QByteArray("1 Jan 0001 00:00:00 +0100") << qint64(-1);
    QTest::newRow("year 0") << QByteArray("1 Jan 0000 00:00:00 +0000") << qint64(-1);
    QTest::newRow("last second") << QByteArray("Fri, 31 Dec 9999 23:59:59 +0000") << qint64(253402300799);
    QTest::newRow("after the last second") << QByteArray("31 Dec 9999 23:59:59 -0001") << qint64(-1);
    // PDT is seven hours behind UTC, so 10:00 is 17:00 UTC, eight hours after the 09:00 of the
    // first row: 1449478800 + 28800 = 1449507600.
    QTest::newRow("zone and month in any case")
        << QByteArray("7 dEC 2015 10:00:00 pDt") << qint64(1449507600);
    // The name is not in the parser's list, so 10:00 is taken as UTC. The date is kept with a
    // possible error of some hours instead of being thrown away.
    QTest::newRow("unknown zone: UTC") << QByteArray("7 Dec 2015 10:00 CEST") << qint64(1449482400);
    QTest::newRow("comment and blanks")
        << QByteArray(" Mon ,  7  Dec 2015 (x) 10:00:00 +0100 (CET) ") << qint64(1449478800);
    QTest::newRow("tabs and line ends")
        << QByteArray("Mon,\t7 Dec\r\n 2015\t10:00:00\v+0100") << qint64(1449478800);
    QTest::newRow("nothing after the comma") << QByteArray("Mon, ") << qint64(-1);
    // A day without a time is refused, not taken as midnight, so callers go on to their next
    // source for the time.
    QTest::newRow("three words") << QByteArray("7 Dec 2015") << qint64(-1);
}

void TestOpenFormats::mailDates()
{
    QFETCH(QByteArray, date);
    QFETCH(qint64, seconds);
    QCOMPARE(ParseMailDate(date).value_or(-1), seconds);
}

// The date arithmetic of the "From " lines and the Date headers, day by day
// over the years they can show.
void TestOpenFormats::calendarAgreesWithQDate()
{
    // QDate counts Julian days. Taking off the day number of 1 January 1970 turns that into the
    // day count used by Calendar, where that date is day 0.
    const qint64 epoch = QDate(1970, 1, 1).toJulianDay();
    // FirstSecond is a midnight, so its division is exact, and LastSecond divides down to the last
    // whole day. Together that is about 3.65 million days.
    for (qint64 day = Calendar::FirstSecond / 86400; day <= Calendar::LastSecond / 86400; ++day) {
        const QDate expected = QDate::fromJulianDay(epoch + day);
        const Calendar::Date date = Calendar::dateOf(day);
        // weekdayOf counts from Monday as 0, while QDate counts from Monday as 1.
        if (date.year != expected.year() || date.month != expected.month() || date.day != expected.day()
            || Calendar::weekdayOf(day) != expected.dayOfWeek() - 1)
            QFAIL(qPrintable(
                QStringLiteral("day %1: %2-%3-%4").arg(day).arg(date.year).arg(date.month).arg(date.day)));
    }
    // Ordinary years, leap years and centuries of both kinds. 1582 is among them because both
    // sides carry today's calendar rules back without the days dropped that year.
    for (int year :
        { 1, 2, 3, 4, 99, 100, 400, 1582, 1600, 1899, 1900, 1969, 1970, 2000, 2024, 2100, 9999 }) {
        // The ranges go one step past both ends, so months 0 and 13 and days 0 and 32 are checked
        // as well. An invalid date is not passed on to daysSince1970.
        for (int month = 0; month <= 13; ++month) {
            for (int day = 0; day <= 32; ++day) {
                const bool valid = QDate::isValid(year, month, day);
                QCOMPARE(Calendar::isValid(year, month, day), valid);
                if (valid)
                    QCOMPARE(Calendar::daysSince1970({ year, month, day }),
                        QDate(year, month, day).toJulianDay() - epoch);
            }
        }
    }
    QVERIFY(!Calendar::isValid(0, 1, 1));
    QCOMPARE(MboxFromLine("a@b", 0), QByteArray("From a@b Thu Jan  1 00:00:00 1970\n"));
    QCOMPARE(MboxFromLine("a@b", Calendar::LastSecond), QByteArray("From a@b Fri Dec 31 23:59:59 9999\n"));
    QCOMPARE(MboxFromLine("a@b", 951867306), QByteArray("From a@b Tue Feb 29 23:35:06 2000\n"));
    // Plain C++ division rounds towards zero and would put second -1 on day 0. It has to round
    // down, to day -1 with 86399 seconds left, which is 23:59:59. The next line, -86400, is the
    // exact multiple that must not go down one day further.
    QCOMPARE(MboxFromLine("a@b", -1), QByteArray("From a@b Wed Dec 31 23:59:59 1969\n"));
    QCOMPARE(MboxFromLine("a@b", -86400), QByteArray("From a@b Wed Dec 31 00:00:00 1969\n"));
    // A time below the range is raised to the first second, so the line keeps its fixed form with
    // a year of four digits.
    QCOMPARE(
        MboxFromLine("a@b", Calendar::FirstSecond - 1), QByteArray("From a@b Mon Jan  1 00:00:00 0001\n"));
}

void TestOpenFormats::roundTrip_data()
{
    QTest::addColumn<OutputFormat>("format");
    QTest::newRow("mbox") << OutputFormat::Mbox;
    QTest::newRow("maildir") << OutputFormat::Maildir;
}

// Every kind of message the store can hold, read back by Python's mailbox
// module: the same bytes as stored, in the same mailbox, with its flags.
void TestOpenFormats::roundTrip()
{
    QFETCH(OutputFormat, format);
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail");
    // The first mailbox holds both messages and a second mailbox. The last has a name that a
    // maildir needs for one of its own folders.
    const QStringList folders = { "Mailboxes/Work.mbox", "Mailboxes/Work.mbox/Old.mbox",
        "IMAP-x/INBOX.imapmbox", "Mailboxes/new.mbox" };
    // Lines that look like envelope lines, quoted or not; text that looks like a header; bytes
    // that are not text; a body of one line end; and mixed line ends. QByteArrayLiteral keeps the
    // bytes after the NUL, where a plain string would stop.
    const QList<QByteArray> bodies = { "From here on\n>From quoted\n>>From twice\nFrom\nFromage\n",
        "Received-Spf: pass\n continued\n\nbody\n", QByteArrayLiteral("plain\x00\xff\xfe bytes\n"), "\n",
        "a\r\nFrom b\r\n>From c\r\nlone\rcr\r\n" };
    const quint64 flagSets[] = { 0, 1, 1 | 4, 16 | 64, 2, 256 | 1, 1 | 2 | 4 | 16 | 64 | 256 };
    // Per mailbox: the bytes in a maildir, in an mbox file, the flags, whether a list gave them.
    QMap<QString, QList<std::tuple<QByteArray, QByteArray, MessageFlags, bool>>> expected;
    int number = 0;
    for (const QString &folder : folders) {
        // The suffixes go at every level, so "Mailboxes/Work.mbox/Old.mbox" is looked up as
        // "Mailboxes/Work/Old".
        const QString mailbox = QString(folder).replace(".imapmbox", "").replace(".mbox", "");
        for (int k = 0; k < 7; ++k) {
            ++number;
            // number and k grow together, so the index comes to (2k + 1) % 7 in each folder: 1, 3,
            // 5, 0, 2, 4, 6. Each mailbox gets the seven sets once.
            const quint64 flags = flagSets[(number + k) % 7];
            QByteArray message = "From: Ann <ann@example.org>\nSubject: " + QByteArray::number(number) + "\n";
            // For k = 3 the index above is 0, unread, while the stored line says read. The two
            // disagree, so the result shows which one won.
            if (k == 3)
                message = "Status: R\n" + message;
            // The message without a Date makes the writers take their time from another source, as
            // the list here holds no date received either.
            if (k != 5)
                message += "Date: Mon, 7 Dec 2015 10:00:00 +0100\n";
            message += "\n" + bodies[k % bodies.size()];
            // number is 3, 10, 17 and 24 when k is 2, so this applies in the second and the fourth
            // mailbox. The others keep LF for the same message.
            if (k == 2 && number % 2 == 0)
                message.replace("\n", "\r\n"); // header and body: every line in pieces
            QByteArray stored = message;
            // Just the pair CR LF is turned into LF. A lone CR, as in the last body, is content
            // and stays: "lone\rcr\r\n" is expected as "lone\rcr\n".
            stored.replace("\r\n", "\n");
            MessageFlags state = DecodeFlags(flags);
            const QString stem = folder + "/Messages/" + QString::number(number);
            if (k == 6) {
                // A partial message: its attachment comes back as stored.
                message
                    = "From: Ann <ann@example.org>\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n\n"
                      "text\n--b\nContent-Transfer-Encoding: 8bit\nX-Apple-Content-Length: 9\n\n\n--b--\n";
                // The part file has the number of its message and then the number of the part, 2,
                // and lies beside the .partial.emlx file. Its 26 bytes go in after the header of
                // the second part, and the stored length field comes back unchanged with its 9.
                store.write(stem + ".2.emlxpart", "From the part\nsecond line\n");
                stored
                    = "From: Ann <ann@example.org>\nContent-Type: multipart/mixed; boundary=\"b\"\n\n--b\n\n"
                      "text\n--b\nContent-Transfer-Encoding: 8bit\nX-Apple-Content-Length: 9\n\n"
                      "From the part\nsecond line\n\n--b--\n";
                store.write(stem + ".partial.emlx", emlx(message, plistWith(flagsEntry(flags))));
            } else if (k == 4) {
                // A broken property list: no flags, still converted.
                store.write(stem + ".emlx", emlx(message, "<?xml version=\"1.0\"?><plist><dict><key>flags"));
                // The index for k = 4 gives read and answered, but the list is cut off before any
                // value, so no flag may survive. The false in the expected entry then means that
                // no state lines are added.
                state = MessageFlags();
            } else {
                store.write(stem + ".emlx", emlx(message, plistWith(flagsEntry(flags))));
            }
            // The mbox copy leaves out a stored Status line: the list decides.
            const QByteArray inMbox = k == 3 ? stored.mid(stored.indexOf('\n') + 1) : stored;
            expected[mailbox].append({ stored, inMbox, state, k != 4 });
        }
    }

    const QString out = dir.path() + "/Out";
    const ConversionReport report = convert(store.root(), out, format);
    QVERIFY2(report.complete(),
        qPrintable(report.writeError + report.refusal + report.incompleteMessages.join(',')));
    // Four mailboxes with seven messages make 28. The part files are not messages and do not
    // count.
    QCOMPARE(report.written, uint(number));
    QCOMPARE(report.mailboxes, uint(folders.size()));

    const bool mbox = format == OutputFormat::Mbox;
    const QJsonObject found = readBack(mbox ? "mbox" : "maildir", out);
    // Looking up a missing mailbox gives an empty array, and a surplus one would not be looked up
    // at all. The number of mailboxes is therefore compared first.
    QCOMPARE(found.size(), expected.size());
    for (auto it = expected.cbegin(); it != expected.cend(); ++it) {
        QString name = it.key();
        // "new" is one of the three folders inside a maildir, so the mailbox is written as "_new".
        // An mbox file may keep the name because of its suffix.
        if (!mbox)
            name.replace("Mailboxes/new", "Mailboxes/_new");
        const QJsonArray messages = found.value(mbox ? name + ".mbox" : name).toArray();
        QCOMPARE(messages.size(), it.value().size());
        QStringList want, got;
        // A message is reduced to its digest and its flag letters. Binary content can then be
        // compared as text, and the flags stay tied to the message they belong to.
        for (const auto &[bytes, inMbox, flags, hasList] : it.value())
            want.append(mbox ? sha256(inMbox) + ' ' + mboxFlags(flags, hasList)
                             : sha256(bytes) + ' ' + maildirFlags(flags));
        for (const QJsonValue &message : messages)
            got.append(message[0].toString() + ' ' + message[1].toString());
        // The order of the files in a folder says nothing, so both lists are sorted. Duplicates
        // stay in, so a message that is lost or doubled still shows.
        want.sort();
        got.sort();

        QCOMPARE(got, want);
    }
}

void TestOpenFormats::muttCounts_data()
{
    QTest::addColumn<OutputFormat>("format");
    QTest::addColumn<QString>("mailbox");
    QTest::newRow("mbox") << OutputFormat::Mbox << "Mailboxes/Work.mbox";
    QTest::newRow("maildir") << OutputFormat::Maildir << "Mailboxes/Work";
    QTest::newRow("nested maildir") << OutputFormat::Maildir << "Mailboxes/Work/Old";
}

// mutt reads only well-formed mailboxes: it counts every message.
void TestOpenFormats::muttCounts()
{
    QFETCH(OutputFormat, format);
    QFETCH(QString, mailbox);
    if (QStandardPaths::findExecutable("mutt").isEmpty()
        || QStandardPaths::findExecutable("script").isEmpty())
        QSKIP("mutt and script are needed (scripts/deps.sh installs them)");
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail");
    // The outer mailbox counts its own 12 messages, without the 3 of the mailbox inside it.
    const int count = mailbox.endsWith("Old") ? 3 : 12;
    // The body starts with "From ", which an mbox reader would take for the start of another
    // message if it were not quoted. The count would then be above 12.
    for (int n = 1; n <= 12; ++n)
        store.writeMessage("Mailboxes/Work.mbox/Messages/" + QString::number(n) + ".emlx",
            sampleMessage("m" + QByteArray::number(n), "From the start\n"));
    for (int n = 1; n <= 3; ++n)
        store.writeMessage(
            "Mailboxes/Work.mbox/Old.mbox/Messages/" + QString::number(n) + ".emlx", sampleMessage("old"));
    const QString out = dir.path() + "/Out";
    QVERIFY(convert(store.root(), out, format).complete());

    // mutt needs a terminal: script gives it one, and the status line it
    // draws tells the count.
    QFile rc(dir.path() + "/muttrc");
    QVERIFY(rc.open(QIODevice::WriteOnly));
    const QString path = out + "/" + mailbox;
    // %m is the number of messages in the open mailbox. The second "=" ends the number, so a
    // wanted 3 does not match a 30. The other settings keep mutt from asking before it quits and
    // from changing the mailbox.
    rc.write("set status_format=\"COUNT=%m=\"\nset quit=yes\nset read_only=yes\nset folder=\""
        + QFile::encodeName(dir.path()) + "\"\nset spoolfile=\"" + QFile::encodeName(path) + "\"\n");
    rc.close();
    // The system's settings are left out with -n and the user's with -F, so the status line has
    // the form set above. The pushed key command ends mutt as soon as the mailbox is open.
    const QString command
        = QStringLiteral("mutt -n -F '%1' -R -f '%2' -e 'push <quit>'").arg(rc.fileName(), path);
    QProcess script;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // A fixed terminal type and a wide screen keep the status line whole, whatever terminal the
    // tests run in, or none.
    env.insert("TERM", "xterm");
    env.insert("COLUMNS", "200");
    env.insert("LINES", "40");
    script.setProcessEnvironment(env);
    script.setStandardInputFile(QProcess::nullDevice());
    // -c runs the command on a terminal of its own, -e hands back its exit code and -q leaves out
    // the messages of script. The record of the session goes to /dev/null, since the same text
    // arrives on standard output.
    script.start("script", { "-qec", command, "/dev/null" });
    QVERIFY(script.waitForFinished(60000));
    const QByteArray screen = script.readAllStandardOutput();
    QVERIFY2(screen.contains("COUNT=" + QByteArray::number(count) + "="), screen.right(400).constData());
}

void TestOpenFormats::outputFolderSafety_data()
{
    QTest::addColumn<OutputFormat>("format");
    // The text is the content of the marker file. Empty stands for no folder at all, "-" for a
    // folder without a marker, and "rge" for one with a PkgInfo file in its place.
    QTest::addColumn<QByteArray>("existing"); // what is at the output's place before
    QTest::addColumn<bool>("replaced");
    QTest::newRow("nothing there") << OutputFormat::Mbox << QByteArray() << true;
    QTest::newRow("earlier mbox output") << OutputFormat::Mbox << QByteArray("mbox\n") << true;
    QTest::newRow("earlier maildir output") << OutputFormat::Maildir << QByteArray("maildir\n") << true;
    QTest::newRow("maildir output, mbox wanted") << OutputFormat::Mbox << QByteArray("maildir\n") << false;
    // The marker has to match to the byte. Without its line end it does not prove an earlier
    // output, and the folder is left alone.
    QTest::newRow("marker without line end") << OutputFormat::Mbox << QByteArray("mbox") << false;
    QTest::newRow("folder of the user's") << OutputFormat::Maildir << QByteArray("-") << false;
    QTest::newRow("an RGE archive") << OutputFormat::Mbox << QByteArray("rge") << false;
}

// An output folder is built under a hidden name and put in place at the end;
// only an earlier output of the same format is ever replaced.
void TestOpenFormats::outputFolderSafety()
{
    QFETCH(OutputFormat, format);
    QFETCH(QByteArray, existing);
    QFETCH(bool, replaced);
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail");
    store.writeMessage("A.mbox/Messages/1.emlx", sampleMessage("one"));
    const QString out = dir.path() + "/Out";
    if (!existing.isEmpty()) {
        QVERIFY(QDir().mkpath(out + "/Old"));
        // This file shows what became of the old folder: gone if the folder was replaced as a
        // whole, still there if the run was refused. A merge of old and new output would leave it
        // in place and fail the check below.
        StoreBuilder(out).write("Old/keep.txt", "mine\n");
        if (existing == "rge")
            StoreBuilder(out).write("Contents/PkgInfo", "rge OPIM");
        else if (existing != "-")
            StoreBuilder(out).write(".mailferry-output", existing);
    }
    const ConversionReport report = convert(store.root(), out, format);
    // replaced also stands for a free place, where there is nothing to replace. In either case a
    // run that may not write has to report it.
    QCOMPARE(report.complete(), replaced);
    QCOMPARE(QFileInfo::exists(out + "/Old/keep.txt"), !replaced && !existing.isEmpty());
    if (replaced) {
        QCOMPARE(readAll(out + "/.mailferry-output"), format == OutputFormat::Mbox ? "mbox\n" : "maildir\n");
        QVERIFY(QFileInfo::exists(out + (format == OutputFormat::Mbox ? "/A.mbox" : "/A/cur")));
    } else {
        QVERIFY2(
            report.refusal.contains("already exists and is not a Mailferry"), qPrintable(report.refusal));
    }
    // Nothing hidden is left beside it.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList({ "Mail", "Out" }).mid(0, existing.isEmpty() && !replaced ? 1 : 2));
}

void TestOpenFormats::maildirNamesAndTimes()
{
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail");
    // Message 2 alone is read and flagged, 1 | 16, which gives ":2,FS". The three messages share
    // their content and their date, so their names cannot differ through these.
    for (int n = 1; n <= 3; ++n)
        store.write("A.mbox/Messages/" + QString::number(n) + ".emlx",
            emlx(sampleMessage("s"), plistWith(flagsEntry(n == 2 ? 1 | 16 : 0))));
    // The names are gathered over both runs, so a second conversion of the same store may not
    // repeat a name from the first.
    QSet<QString> seen;
    for (const QString &out : { dir.path() + "/One", dir.path() + "/Two" }) {
        QVERIFY(convert(store.root(), out, OutputFormat::Maildir).complete());
        // A maildir message is written in tmp and then moved. A file left in tmp would be
        // unfinished, and one in new would count as not yet seen by a mail reader.
        QVERIFY(QDir(out + "/A/tmp").isEmpty());
        QVERIFY(QDir(out + "/A/new").isEmpty());
        const QFileInfoList files = QDir(out + "/A/cur").entryInfoList(QDir::Files);
        QCOMPARE(files.size(), 3);
        int flagged = 0;
        for (const QFileInfo &file : files) {
            // The message's date: Mon, 7 Dec 2015 10:00:00 +0100.
            QCOMPARE(file.lastModified().toSecsSinceEpoch(), qint64(1449478800));
            QVERIFY2(file.fileName().startsWith("1449478800."), qPrintable(file.fileName()));
            QVERIFY(file.fileName().contains(":2,"));
            flagged += file.fileName().endsWith(":2,FS");
            // The part before the colon identifies the message; what follows is state that mail
            // readers change. It has to be unique by itself, or two messages could collide after a
            // change of flags.
            const QString unique = file.fileName().section(':', 0, 0);
            QVERIFY2(!seen.contains(unique), qPrintable(unique));
            seen.insert(unique);
        }
        QCOMPARE(flagged, 1);
    }

    // A date before 1970 is the file's time as well; the name starts at 0.
    StoreBuilder old(dir.path() + "/Old");
    old.write("A.mbox/Messages/1.emlx",
        emlx("From: a@b\nDate: Sun, 20 Jul 1969 20:17:40 +0000\n\nx\n", plistWith(flagsEntry(0))));
    // The second store lies beside the first and is converted alone, so the result holds one
    // message and first() refers to it.
    QVERIFY(convert(old.root(), dir.path() + "/Three", OutputFormat::Maildir).complete());
    const QFileInfoList files = QDir(dir.path() + "/Three/A/cur").entryInfoList(QDir::Files);
    QCOMPARE(files.size(), 1);
    QCOMPARE(files.first().lastModified().toSecsSinceEpoch(), qint64(-14182940));
    // A leading minus sign would not fit the form of the names, so the time in the name is raised
    // to 0 while the file keeps the true time.
    QVERIFY2(files.first().fileName().startsWith("0.M"), qPrintable(files.first().fileName()));
}

// A disk that fills inside a message (written in several calls, from
// pieces) ends the run as a failure that counts only the messages before it,
// and leaves no output behind, not even in part.
void TestOpenFormats::maildirFullDiskFailsTheRun()
{
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail");
    store.write("A.mbox/Messages/1.emlx", emlx(sampleMessage("first"), plistWith(flagsEntry(0))));
    QByteArray large = "From: Ann <ann@example.org>\r\n\r\n";
    // 4000 lines of 72 bytes are 288000 bytes, and 284000 once CR LF has become LF. Both are above
    // the limit of 204800 set below, so the write fails part of the way through.
    for (int line = 0; line < 4000; ++line)
        large += QByteArray(70, 'x') + "\r\n"; // CR LF: the text in many pieces
    store.write("A.mbox/Messages/2.emlx", emlx(large, plistWith(flagsEntry(0))));

    // By default this signal ends the process when a file passes the limit. With the signal
    // ignored, the write returns an error, which the writer can report.
    std::signal(SIGXFSZ, SIG_IGN);
    struct rlimit old;
    ::getrlimit(RLIMIT_FSIZE, &old);
    // The soft limit alone is lowered. The hard limit stays as it was, since a process without
    // special rights could not raise it again afterwards. The store is written before this, as its
    // large file would pass the limit too.
    struct rlimit limit = { rlim_t(200 * 1024), old.rlim_max };
    ::setrlimit(RLIMIT_FSIZE, &limit);
    // The limit holds for the whole process, the worker thread included. It is put back before the
    // first check, because a failing check leaves the function at once and later tests would
    // inherit the limit.
    const ConversionReport report = convert(store.root(), dir.path() + "/Out", OutputFormat::Maildir);
    ::setrlimit(RLIMIT_FSIZE, &old);

    QVERIFY(report.failed());
    QVERIFY2(report.writeError.contains("File too large"), qPrintable(report.writeError));
    // The first message fits and counts. The second was begun but not finished, so it does not.
    QCOMPARE(report.written, 1u);
    // Neither the output nor a hidden folder from the run may remain: the store is the one entry
    // left.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList({ "Mail" }));
}

// Mailboxes nest as in the store; names a maildir keeps for itself, and names
// that would leave the folder, are changed and reported.
void TestOpenFormats::mailboxTree()
{
    QTemporaryDir dir;
    StoreBuilder store(dir.path() + "/Mail");
    store.writeMessage("Mailboxes/Work.mbox/Messages/1.emlx", sampleMessage("1"));
    store.writeMessage("Mailboxes/Work.mbox/cur.mbox/Messages/1.emlx", sampleMessage("2"));
    // Without its suffix the name is ".", which would mean the folder Mailboxes itself.
    store.writeMessage("Mailboxes/..mbox/Messages/1.emlx", sampleMessage("3"));
    store.writeMessage("RSS/Tech.rssmbox/Messages/1.emlx", sampleMessage("4"));
    // An IMAP mailbox with one inside it: one folder, as in the store, in
    // a folder named by the account's address.
    store.writeMessage("IMAP-a@b/INBOX.imapmbox/Messages/1.emlx", sampleMessage("5"));
    store.writeMessage("IMAP-a@b/INBOX.imapmbox/Sub.imapmbox/Messages/1.emlx", sampleMessage("6"));

    const ConversionReport mbox = convert(store.root(), dir.path() + "/M", OutputFormat::Mbox);
    QCOMPARE(mbox.written, 6u);
    // "cur" stays as it is here, since nothing in a tree of mbox files claims that name. "_..mbox"
    // is the changed name "_." with the suffix added.
    for (const char *file : { "Mailboxes/Work.mbox", "Mailboxes/Work/cur.mbox", "Mailboxes/_..mbox",
             "RSS/Tech.mbox", "a@b/INBOX.mbox", "a@b/INBOX/Sub.mbox" })
        QVERIFY2(QFileInfo(dir.path() + "/M/" + file).isFile(), file);
    QCOMPARE(mbox.renamedMailboxes.size(), 1);
    // The mailbox is a file and the one inside it needs a folder, so the two stand side by side
    // under the same name.
    QCOMPARE(QDir(dir.path() + "/M/a@b").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList({ "INBOX", "INBOX.mbox" }));

    const ConversionReport maildir = convert(store.root(), dir.path() + "/D", OutputFormat::Maildir);
    QCOMPARE(maildir.written, 6u);
    // count() includes "." and "..", so taking off 2 leaves the number of messages. Work now holds
    // "_cur", because its own "cur" folder keeps its messages.
    for (const char *folder :
        { "Mailboxes/Work", "Mailboxes/Work/_cur", "Mailboxes/_.", "RSS/Tech", "a@b/INBOX", "a@b/INBOX/Sub" })
        QCOMPARE(QDir(dir.path() + "/D/" + folder + "/cur").count() - 2, 1u);
    // In a maildir tree one folder holds both the messages and the nested mailbox, so a single
    // entry is expected where the mbox tree has two.
    QCOMPARE(QDir(dir.path() + "/D/a@b").entryList(QDir::AllEntries | QDir::NoDotAndDotDot),
        QStringList({ "INBOX" }));
    // Had the nested "cur" kept its name, its folder would have been mixed up with the one for
    // Work's own messages.
    QCOMPARE(QDir(dir.path() + "/D/Mailboxes/Work/cur").count() - 2, 1u);
    // "." is changed in both formats and "cur" just in this one, which makes two here against one
    // above.
    QCOMPARE(maildir.renamedMailboxes.size(), 2);
    // Nothing was written outside the two folders.
    QCOMPARE(QDir(dir.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
        QStringList({ "D", "M", "Mail" }));
}

// The main function made here starts an application object without a display, so the tests run on
// a machine with no screen. The class is declared in a source file, which is why the generated moc
// code is included after it.
QTEST_GUILESS_MAIN(TestOpenFormats)
#include "tst_openformats.moc"
