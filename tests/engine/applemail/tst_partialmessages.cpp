// The pieces that decide the order of files and parts, and partial messages
// put back together from their part files.

#include "AssembledMessage.h"
#include "StoreBuilder.h"
#include "applemail/Discovery.h"
#include "applemail/MessageAssembler.h"
#include "applemail/PartFileList.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Makes line ends and NULs visible when a comparison fails. Each newline is shown as \n and still
// breaks the line, so a long message stays readable. The copy is needed because replace changes
// its object in place.
QByteArray printable(const QByteArray &text)
{
    return QByteArray(text).replace("\r", "\\r").replace("\n", "\\n\n").replace('\0', "\\0");
}

} // namespace

// The first tests check the pieces in memory: name order, stem and part list. The last two run
// AssembleMessage on real files, with a PartFileList filled by hand, and look both at the text and
// at what is left in the list.
class TestPartialMessages : public QObject
{
    Q_OBJECT

private slots:
    void naturalOrder_data();
    void naturalOrder();
    void partStemAndOrder();
    void partListTakesByStem();
    void partialMessageGetsItsBodies();
    void partialMessageEdgeCases();
};

void TestPartialMessages::naturalOrder_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("less");
    // Runs of digits compare by value; as plain bytes "10" would come before "2".
    QTest::newRow("2 before 10") << QByteArray("2.emlx") << QByteArray("10.emlx") << true;
    QTest::newRow("10 after 9") << QByteArray("10.emlx") << QByteArray("9.emlx") << false;
    QTest::newRow("parts by number") << QByteArray("7.9.emlxpart") << QByteArray("7.10.emlxpart") << true;
    // Outside digits the bytes decide, without folding case: M is 0x4D and m is 0x6D.
    QTest::newRow("bytes otherwise") << QByteArray("Messages") << QByteArray("messages") << true;
    QTest::newRow("prefix first") << QByteArray("ab") << QByteArray("abc") << true;
    // Both have the value 7, so the tie goes to the bytes, where '0' comes before '7'. Different
    // names therefore do not count as equal, and sorting gives one fixed order.
    QTest::newRow("equal value, bytes decide") << QByteArray("007") << QByteArray("7") << true;
    // Bytes must compare as unsigned: 0xC3 is above 'z' (0x7A), but as a signed char it would be
    // negative and sort first.
    QTest::newRow("UTF-8 after ASCII") << QByteArray("\xc3\xa9") << QByteArray("z") << false;
    // Both numbers are beyond what 64 bits hold, about 1.8e19, so a comparison that converted them
    // to integers would overflow. By value, 20 digits come before 21.
    QTest::newRow("long numbers") << QByteArray("99999999999999999999") << QByteArray("100000000000000000000")
                                  << true;
    // Sorting functions need a strict order, one that is false for a name compared with itself.
    QTest::newRow("irreflexive") << QByteArray("12.emlx") << QByteArray("12.emlx") << false;
}

void TestPartialMessages::naturalOrder()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, less);
    QCOMPARE(NaturalLess(a, b), less);
    // The reverse is checked only for rows that expect true; for the row with equal names both
    // directions are false.
    if (less)
        QVERIFY(!NaturalLess(b, a));
}

void TestPartialMessages::partStemAndOrder()
{
    // The stem keeps the folder and the dot after the number. Without the dot, message 123 would
    // also claim the parts of message 1234.
    QCOMPARE(PartStem("/m/A.mbox/Messages/123.partial.emlx"), QByteArray("/m/A.mbox/Messages/123."));
    const QByteArray d = "/m/Messages/7.";
    QCOMPARE(OrderParts({ d + "3.emlxpart", d + "2.emlxpart" }),
        QList<QByteArray>({ d + "2.emlxpart", d + "3.emlxpart" }));
    // Part numbers are ordered by value, so 9 comes before 10 even though the bytes say otherwise.
    QCOMPARE(OrderParts({ d + "10.emlxpart", d + "9.emlxpart" }),
        QList<QByteArray>({ d + "9.emlxpart", d + "10.emlxpart" }));
    QCOMPARE(OrderParts({ d + "02.emlxpart" }), QList<QByteArray>()); // not written in plain decimal
    // The path given twice comes out once, and part 2 stays ahead of the nested part 1.2.
    QCOMPARE(OrderParts({ d + "2.emlxpart", d + "1.2.emlxpart", d + "2.emlxpart" }),
        QList<QByteArray>({ d + "2.emlxpart", d + "1.2.emlxpart" }));
}

void TestPartialMessages::partListTakesByStem()
{
    PartFileList parts;
    // The list mixes near misses with matches: the same number in another folder, 17 which ends in
    // 7, a part in a subfolder, and a path that holds the stem only further in.
    parts.reset({ "/m/A/Messages/7.2.emlxpart", "/m/B/Messages/7.2.emlxpart", "/m/A/Messages/17.2.emlxpart",
                    "/m/A/Messages/7.3.emlxpart", "/m/A/Messages/7.x/7.4.emlxpart",
                    "/m/C/m/A/Messages/7.5.emlxpart" },
        "/m");
    // Every part whose path holds the stem, in list order, each only once.
    QCOMPARE(parts.take("/m/A/Messages/7."),
        QList<QByteArray>({ "/m/A/Messages/7.2.emlxpart", "/m/A/Messages/7.3.emlxpart",
            "/m/A/Messages/7.x/7.4.emlxpart", "/m/C/m/A/Messages/7.5.emlxpart" }));
    // Taking removes the parts from the list, so a second request for the same stem finds nothing,
    // while the entries of other stems stay for the two calls below.
    QCOMPARE(parts.take("/m/A/Messages/7."), QList<QByteArray>());
    QCOMPARE(parts.take("/m/B/Messages/7."), QList<QByteArray>({ "/m/B/Messages/7.2.emlxpart" }));
    QCOMPARE(parts.take("/m/A/Messages/17."), QList<QByteArray>({ "/m/A/Messages/17.2.emlxpart" }));
}

void TestPartialMessages::partialMessageGetsItsBodies()
{
    QTemporaryDir dir;
    StoreBuilder store(dir.path());
    // Both parts are stubs: a header with X-Apple-Content-Length, the blank line that ends it, and
    // no body.
    const QByteArray message = "Subject: two parts\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                               "Content-Type: text/plain\nX-Apple-Content-Length: 5\n\n\n--b\n"
                               "Content-Type: image/png\nX-Apple-Content-Length: 9\n\n\n--b--\n";
    const QString path = store.writeMessage("A.mbox/Messages/7.partial.emlx", message);
    // Part 3 is listed ahead of part 2 below, so the bodies land in the right stubs only if the
    // parts are ordered by number. Its CRLF line ends come out as LF.
    const QString part3 = store.write("A.mbox/Messages/7.3.emlxpart", "iVBOR\r\nw0K\r\n");
    const QString part2 = store.write("A.mbox/Messages/7.2.emlxpart", "hello");
    store.write("B.mbox/Messages/7.2.emlxpart", "not mine");

    PartFileList parts;
    const QByteArray root = QFile::encodeName(dir.path());
    parts.reset(
        { QFile::encodeName(part3), QFile::encodeName(part2), root + "/B.mbox/Messages/7.2.emlxpart" }, root);
    const AssembledMessage result = AssembleMessage(QFile::encodeName(path), parts);
    QVERIFY(result.readable);
    QVERIFY(result.emptyParts.isEmpty());
    // Each body goes in right after the blank line of its stub, and the line break already there
    // stays. "hello" has no line end of its own and gets that one; the image text brings one, so
    // an empty line follows it. The X-Apple-Content-Length headers are kept.
    QCOMPARE(printable(result.text),
        printable("Subject: two parts\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                  "Content-Type: text/plain\nX-Apple-Content-Length: 5\n\nhello\n--b\n"
                  "Content-Type: image/png\nX-Apple-Content-Length: 9\n\niVBOR\nw0K\n\n--b--\n"));
    QCOMPARE(parts.take(root + "/B.mbox/Messages/7.").size(), 1); // another folder's part was left alone
}

void TestPartialMessages::partialMessageEdgeCases()
{
    QTemporaryDir dir;
    StoreBuilder store(dir.path());
    const QByteArray root = QFile::encodeName(dir.path());
    // As many part files as stubs: a stub header without a blank line gets its
    // body at the end of its segment; a part that cannot be read is left out
    // and its part number reported.
    const QByteArray message
        = "Content-Type: multipart/mixed; boundary=b\n\n--b\nX-Apple-Content-Length: 1\n--b\n"
          "X-Apple-Content-Length: 2\n\n\n--b--\n";
    const QString path = store.writeMessage("Messages/3.partial.emlx", message);
    store.write("Messages/3.2.emlxpart", "BODY2\n");
    // A dangling link: the name is there to be listed, but opening it fails.
    QFile::link(dir.path() + "/nowhere", dir.path() + "/Messages/3.3.emlxpart");
    PartFileList parts;
    parts.reset({ root + "/Messages/3.2.emlxpart", root + "/Messages/3.3.emlxpart" }, root);
    const AssembledMessage result = AssembleMessage(QFile::encodeName(path), parts);
    QCOMPARE(printable(result.text),
        printable("Content-Type: multipart/mixed; boundary=b\n\n--b\nX-Apple-Content-Length: 1\n--b\nBODY2\n"
                  "X-Apple-Content-Length: 2\n\n\n--b--\n"));
    QCOMPARE(result.emptyParts.size(), 1);
    // Parts and stubs are paired by position: 3.2 belongs to the first stub and 3.3 to the second.
    // The report therefore names section 2, the place in the message, and leaves the file name to
    // the reason.
    QCOMPARE(result.emptyParts[0].section, QByteArray("2"));
    QVERIFY(result.emptyParts[0].reason.contains(QLatin1String("3.3.emlxpart")));

    // A partial message whose parts are all missing is written as stored.
    const QString bare
        = store.writeMessage("Messages/4.partial.emlx", "S: y\nX-Apple-Content-Length: 1\n\n\n");
    // The list holds no entry with the stem of message 4, so its one stub stays empty and the text
    // must come back byte for byte.
    const AssembledMessage stored = AssembleMessage(QFile::encodeName(bare), parts);
    QCOMPARE(stored.text, QByteArray("S: y\nX-Apple-Content-Length: 1\n\n\n"));
    QCOMPARE(stored.emptyParts.size(), 1);
    // A message that is not multipart has a single body, and that is section 1.
    QCOMPARE(stored.emptyParts[0].section, QByteArray("1"));

    // A message file that cannot be read uses up no parts.
    store.write("Messages/5.2.emlxpart", "five\n");
    // reset replaces the list, so only this one part is on offer to the next call.
    parts.reset({ root + "/Messages/5.2.emlxpart" }, root);
    // No 5.partial.emlx was written, so reading it fails.
    const AssembledMessage unreadable = AssembleMessage(root + "/Messages/5.partial.emlx", parts);
    QVERIFY(!unreadable.readable);
    QVERIFY(unreadable.error.text().contains(QLatin1String("5.partial.emlx")));
    // The part is still there to be taken, which holds only if the message file is read before its
    // parts are removed from the list.
    QCOMPARE(parts.take(root + "/Messages/5.").size(), 1);
}

QTEST_GUILESS_MAIN(TestPartialMessages)
#include "tst_partialmessages.moc"
