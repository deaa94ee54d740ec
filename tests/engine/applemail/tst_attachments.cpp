// Attachment bodies of partial messages: MIME part numbers, the transfer
// encoders, where each stub's body comes from, and the public samples.

#include "AssembledMessage.h"
#include "FileIO.h"
#include "StoreBuilder.h"
#include "applemail/MessageAssembler.h"
#include "mime/MimeStructure.h"
#include "mime/TransferEncoding.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QTest>
#include <fstream>

namespace {

// The whole of data encoded at once.
QByteArray EncodeForTransfer(TransferEncoder::Kind kind, QByteArrayView data, bool quoteFromLines = true)
{
    // Goes through add() and finish() like the piecewise test, so both can be compared. finish()
    // is needed for what the encoder still holds back, such as the last one or two bytes of base64
    // input.
    QByteArray out;
    out.reserve(qsizetype(TransferEncoder::encodedSize(kind, data.size())));
    TransferEncoder encoder(kind, quoteFromLines);
    encoder.add(data, out);
    encoder.finish(out);
    return out;
}

// Both directories are string macros that the build has to define; the compiler joins them with
// the literals that follow.
const QString Fixtures = QStringLiteral(MAILFERRY_FIXTURES_DIR "/real-emlx");
const QString PartsScript = QStringLiteral(MAILFERRY_SOURCE_DIR "/tests/engine/mime_parts.py");

// Runs mime_parts.py; empty when it found nothing wrong, else what it said.
QString checkWithPython(const QStringList &arguments)
{
    QProcess python;
    python.start(QStringLiteral("python3"), QStringList { PartsScript } + arguments);
    // False after 60 seconds, but also when python3 could not be started; errorString() tells
    // which.
    if (!python.waitForFinished(60000))
        return QStringLiteral("python3 did not run: ") + python.errorString();
    const QString said = QString::fromUtf8(python.readAllStandardOutput() + python.readAllStandardError());
    // Output counts only with a nonzero exit code, so a warning printed by a successful run does
    // not fail the test.
    return python.exitCode() == 0 ? QString() : said;
}

void writeBytes(const QByteArray &path, const QByteArray &data)
{
    // The path stays raw bytes, since a name such as "\xff\xfe.bin" would not survive the way
    // through a QString. The folder must exist already.
    std::ofstream(path.toStdString(), std::ios::binary).write(data.constData(), data.size());
}

QByteArray sectionsOf(const QList<MimeLeaf> &leaves)
{
    // A text section 1 followed by a stub 2 gives "1 2*", the form the expected values are written
    // in.
    QByteArrayList sections;
    for (const MimeLeaf &leaf : leaves)
        sections.append(leaf.section + (leaf.stub ? "*" : ""));
    return sections.join(' ');
}

// A message whose section 1 is text and sections 2, 3, … are stubs with these
// encodings; bodies[i] is what stands in stub i's body (empty as Mail stores it).
QByteArray flatMessage(const QByteArrayList &encodings, const QByteArrayList &bodies)
{
    QByteArray text = "Subject: parts\nContent-Type: multipart/mixed;\n\tboundary=\"b\"\n\n--b\n"
                      "Content-Type: text/plain\n\nHello.\n";
    // Stub i is section i + 2, as the text is section 1. value() gives an empty body where bodies
    // is too short, so {} leaves every stub empty. The length header stays the same for filled
    // stubs, so a comparison also checks that headers are left alone.
    for (qsizetype i = 0; i < encodings.size(); ++i)
        text += "--b\nContent-Transfer-Encoding: " + encodings[i] + "\nX-Apple-Content-Length: 9\n\n"
            + bodies.value(i) + "\n";
    return text + "--b--\n";
}

// Stubs as sections 2.2, 2.3, … inside an alternative's second section.
QByteArray nestedMessage(const QByteArrayList &encodings, const QByteArrayList &bodies)
{
    // Tries the boundary syntax on the way: the outer parameter name is in capitals and its value
    // unquoted, the inner value is quoted and holds a blank.
    QByteArray text
        = "Content-Type: multipart/alternative; BOUNDARY=outer\n\n--outer\nContent-Type: text/plain\n\n"
          "Hi\n--outer\nContent-Type: multipart/mixed; boundary=\"in ner\"\n\n--in ner\n"
          "Content-Type: text/html\n\n<p>Hi</p>\n";
    for (qsizetype i = 0; i < encodings.size(); ++i)
        text += "--in ner\nContent-Transfer-Encoding: " + encodings[i] + "\nX-Apple-Content-Length: 9\n\n"
            + bodies.value(i) + "\n";
    return text + "--in ner--\n\n--outer--\n";
}

QByteArray singleMessage(const QByteArrayList &encodings, const QByteArrayList &bodies)
{
    // Only the first encoding and body are used. No line break is added after the body, because no
    // delimiter follows it.
    return "Subject: one\nContent-Transfer-Encoding: " + encodings.value(0)
        + "\nX-Apple-Content-Length: 9\n\n" + bodies.value(0);
}

QByteArray shaped(const QByteArray &shape, const QByteArrayList &encodings, const QByteArrayList &bodies)
{
    if (shape == "nested")
        return nestedMessage(encodings, bodies);
    if (shape == "single")
        return singleMessage(encodings, bodies);
    // Any other shape counts as flat.
    return flatMessage(encodings, bodies);
}

} // namespace

// Qt Test runs each slot; where a slot with the ending _data exists, it fills a table first and
// the test then runs once per row. The tests build on each other in meaning: stubLayouts() relies
// on the section numbers that partNumbers() checks and on the encodings that encodersRoundTrip()
// checks.
class TestAttachments : public QObject
{
    Q_OBJECT

private slots:
    void partNumbers_data();
    void partNumbers();
    void encodersRoundTrip();
    void stubLayouts_data();
    void stubLayouts();
    void publicSamples();
};

void TestAttachments::partNumbers_data()
{
    QTest::addColumn<QByteArray>("message");
    QTest::addColumn<QByteArray>("sections"); // leaves in order, "*" for a stub
    QTest::newRow("not multipart") << QByteArray("Subject: x\n\nbody\n") << QByteArray("1");
    QTest::newRow("single stub") << QByteArray("X-Apple-Content-Length: 4\n\n\n") << QByteArray("1*");
    // The stub header is in lower case here, so its name must be matched without regard to case.
    // Both parts begin with a blank line or a header directly after the delimiter.
    QTest::newRow("flat, boundary not quoted") << QByteArray(
        "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nA\n--b\nx-apple-content-length: 3\n\n\n"
        "--b--\n") << QByteArray("1 2*");
    QTest::newRow("nested, folded, parameter in capitals")
        << nestedMessage({ "base64", "7bit" }, {}) << QByteArray("1 2.1 2.2* 2.3*");
    // "--bogus" begins with "--b" but belongs to the first part's body, while "--b " with a blank
    // after it is a real delimiter. That leaves two parts.
    QTest::newRow("a longer boundary is no delimiter")
        << QByteArray("Content-Type: multipart/mixed; boundary=\"b\"\n\n--b\n\n--bogus\n--b \n\nB\n--b--\n")
        << QByteArray("1 2");
    // Splitting at every semicolon would find the boundary "no" inside the quoted x. The true one
    // is "c d", and neither the preamble nor the epilogue counts as a part.
    QTest::newRow("comments, blanks, a semicolon in quotes")
        << QByteArray("Content-Type: Multipart/Mixed (mail) ; x=\"a;boundary=no\"; Boundary = \"c d\" (x)\n\n"
                      "preamble\n--c d\n\nA\n--c d\n\nB\n--c d--\nepilogue\n")
        << QByteArray("1 2");
    // An attached message adds no level for its own multipart: the parts inside section 2 are 2.1
    // and 2.2, not 2.1.1 and 2.1.2. A plain attached message has its text as 3.1.
    QTest::newRow("attached message") << QByteArray(
        "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nA\n--b\nContent-Type: message/rfc822\n\n"
        "Content-Type: multipart/mixed; boundary=c\n\n--c\n\nA\n--c\nX-Apple-Content-Length: 1\n\n\n"
        "--c--\n--b\nContent-Type: message/rfc822\n\nSubject: plain\n\nText\n--b--\n")
                                      << QByteArray("1 2.1 2.2* 3.1");
    // The second part is empty and unclosed, yet it still gets its number.
    QTest::newRow("no closing delimiter")
        << QByteArray("Content-Type: multipart/mixed; boundary=b\n\n--b\n\nA\n--b\n") << QByteArray("1 2");
    // Without a boundary nothing can be split, so the whole body is the single section 1.
    QTest::newRow("multipart without boundary")
        << QByteArray("Content-Type: multipart/mixed\n\n--b\n\nA\n") << QByteArray("1");
}

void TestAttachments::partNumbers()
{
    QFETCH(QByteArray, message);
    QFETCH(QByteArray, sections);
    QCOMPARE(sectionsOf(MimeLeaves(message)), sections);
    // The parameter is found although it is written "Name", and the backslashes before the inner
    // quotes are removed.
    QCOMPARE(ContentTypeParameter("text/plain; Name=\"a \\\"b\\\".txt\"", "name"), QByteArray("a \"b\".txt"));
}

void TestAttachments::encodersRoundTrip()
{
    QTemporaryDir dir;
    // The fixed seed gives the same data and the same piece sizes in each run, so a failure can be
    // repeated.
    QRandomGenerator random(11);
    // 100000 is 3 * 33333 + 1, so base64 ends with a lone byte and needs padding.
    QByteArray binary(100000, Qt::Uninitialized);
    for (char &c : binary)
        c = char(random.bounded(256));
    // Text with long lines, blanks before line ends and at the end, "=",
    // non-ASCII letters, CR LF, "From " at line starts and lines near 76.
    QByteArray text;
    const QByteArrayList pieces { "word ", "=", "caf\xc3\xa9 ", "\t", " \n", "\n", "\r\n", "From me", "x\n",
        "\nFrom ", QByteArray(75, 'a'), "  \t\n", "\x00", "\xff", ".", "=\n" };
    for (int i = 0; i < 20000; ++i)
        text += pieces[random.bounded(int(pieces.size()))];
    // The end is fixed, not random: 200 letters exceed the 76 characters of a quoted-printable
    // line, and as no line break follows the last tab, only finish() can tell that it ends the
    // data.
    text += QByteArray(200, 'z') + " \t";
    const QByteArray original = QFile::encodeName(dir.path()) + "/original";
    const QByteArray encoded = QFile::encodeName(dir.path()) + "/encoded";
    for (const QByteArray &data : { binary, text }) {
        writeBytes(original, data);
        for (const auto kind : { TransferEncoder::Base64, TransferEncoder::QuotedPrintable }) {
            // In pieces of any size, as a file is read: the result is the same as in one go.
            QByteArray out;
            TransferEncoder encoder(kind);
            for (qsizetype at = 0; at < data.size();) {
                // Pieces are 1 to 699 bytes, since the upper bound is excluded. The cap keeps
                // sliced() inside the data for the last piece, and a size of at least 1 makes the
                // loop end.
                const qsizetype size = qMin<qsizetype>(random.bounded(1, 700), data.size() - at);
                encoder.add(QByteArrayView(data).sliced(at, size), out);
                at += size;
            }
            encoder.finish(out);
            // Equality shows only that the cuts do not matter; that the encoding is right is shown
            // below, where Python decodes it and compares the result with the original file.
            QCOMPARE(out, EncodeForTransfer(kind, data));
            writeBytes(encoded, out);
            const QString name = kind == TransferEncoder::Base64 ? "base64" : "quoted-printable";
            const QString problem = checkWithPython({ "decode", name, encoded, original });
            QVERIFY2(problem.isEmpty(), qPrintable(name + ": " + problem));
        }
    }
    // 7bit, 8bit and binary stay as they are, except that no line may begin "From ".
    QCOMPARE(EncodeForTransfer(TransferEncoder::AsIs, "From a\nFro\nFrom\nx From \nFrom "),
        QByteArray(">From a\nFro\nFrom\nx From \n>From "));
    // For the standard formats, which quote as they write: the bytes as they are.
    QCOMPARE(
        EncodeForTransfer(TransferEncoder::AsIs, "From a\nx\nFrom ", false), QByteArray("From a\nx\nFrom "));
    // "From " is spread over three pieces, so the ">" can be decided only when "m x" arrives and
    // the letters before it must be held back. The second "Fr" turns into "Free" and has to come
    // out unchanged.
    QByteArray split;
    TransferEncoder asIs(TransferEncoder::AsIs);
    for (const char *piece : { "a\nFr", "o", "m x\nFr", "ee\n" })
        asIs.add(piece, split);
    asIs.finish(split);
    QCOMPARE(split, QByteArray("a\n>From x\nFree\n"));
    // Blanks around the name and its case do not matter, and no encoding at all means the bytes
    // stay as they are. An unknown name must give no kind instead, or a body would be written in
    // an encoding its header does not name.
    QCOMPARE(TransferEncoder::kindFor(" Quoted-Printable\t"), TransferEncoder::QuotedPrintable);
    QCOMPARE(TransferEncoder::kindFor(""), TransferEncoder::AsIs);
    QVERIFY(!TransferEncoder::kindFor("x-uuencode"));
}

void TestAttachments::stubLayouts_data()
{
    QTest::addColumn<QByteArray>("shape"); // flat (stubs 2, 3, …), nested (2.2, 2.3, …), single (1)
    QTest::addColumn<QByteArrayList>("encodings"); // one per stub
    QTest::addColumn<QByteArrayList>("files"); // "path|content", below the mailbox folder
    QTest::addColumn<QByteArrayList>("bodies"); // what each stub holds afterwards
    QTest::addColumn<QByteArrayList>("empty"); // part numbers reported as empty
    const QByteArrayList b64qp7 { "base64", "quoted-printable", "7bit" };
    // The path below Attachments is the message number, then the section number, then the file:
    // 7/2 belongs to section 2 of message 7.
    const QByteArrayList all { "Attachments/7/2/a.bin|hi\n", "Attachments/7/3/t.txt|a=b \n",
        "Attachments/7/4/x.txt|From me\n" };
    // The same three files after encoding: the bytes of "hi" and its line break make "aGkK"; "="
    // becomes "=3D" and the blank before the line end "=20"; the line beginning "From " gets a
    // ">".
    const QByteArrayList restored { "aGkK", "a=3Db=20\n", ">From me\n" };
    QTest::newRow("only Attachments") << QByteArray("flat") << b64qp7 << all << restored << QByteArrayList();
    // Part files go in without being encoded again, even for the base64 stub; only CR LF becomes
    // LF.
    QTest::newRow("only part files") << QByteArray("flat") << b64qp7
                                     << QByteArrayList { "Messages/7.2.emlxpart|P2\r\n",
                                            "Messages/7.3.emlxpart|P3\n", "Messages/7.4.emlxpart|P4\n" }
                                     << QByteArrayList { "P2\n", "P3\n", "P4\n" } << QByteArrayList();
    // For section 3 the part file wins over the attachment, while sections 2 and 4 still come from
    // Attachments.
    QTest::newRow("part file and attachment for one part")
        << QByteArray("flat") << b64qp7 << all + QByteArrayList { "Messages/7.3.emlxpart|P3\n" }
        << QByteArrayList { "aGkK", "P3\n", ">From me\n" } << QByteArrayList();
    // None of 6, 9 and 10 is a stub's number, but three files meet three stubs, so they are paired
    // in order. The order is numeric: sorted as text, 10 would come before 9.
    QTest::newRow("as many part files as stubs, other numbers") << QByteArray("flat") << b64qp7
                                                                << all
            + QByteArrayList { "Messages/7.6.emlxpart|P6\n", "Messages/7.10.emlxpart|P10\n",
                  "Messages/7.9.emlxpart|P9\n" } << QByteArrayList { "P6\n", "P9\n", "P10\n" }
                                                                << QByteArrayList();
    // The one part file goes to its own number 4, not to the first stub; the other two stubs are
    // filled from Attachments.
    QTest::newRow("fewer part files than stubs")
        << QByteArray("flat") << b64qp7 << all.mid(0, 2) + QByteArrayList { "Messages/7.4.emlxpart|P4\n" }
        << QByteArrayList { "aGkK", "a=3Db=20\n", "P4\n" } << QByteArrayList();
    // Section 2 is the inner multipart and section 3 does not exist, so the two files holding "no"
    // must not be used, not even to fill 2.2 in place of its attachment.
    QTest::newRow("nested part numbers")
        << QByteArray("nested") << QByteArrayList { "base64", "base64" }
        << QByteArrayList { "Attachments/7/2.2/a|hi\n", "Messages/7.2.3.emlxpart|P23\n",
               "Messages/7.3.emlxpart|no\n", "Messages/7.2.emlxpart|no\n" }
        << QByteArrayList { "aGkK", "P23\n" } << QByteArrayList();
    // The only stub is the message itself, which counts as section 1.
    QTest::newRow("single-part message")
        << QByteArray("single") << QByteArrayList { "base64" } << QByteArrayList { "Attachments/7/1/a|hi\n" }
        << QByteArrayList { "aGkK" } << QByteArrayList();
    QTest::newRow("encoding in capitals, with blanks")
        << QByteArray("flat") << QByteArrayList { " BASE64 " } << QByteArrayList { "Attachments/7/2/a|hi\n" }
        << QByteArrayList { "aGkK" } << QByteArrayList();
    // Section 3 stays empty and is reported; the file for section 4 must not move up into its
    // place.
    QTest::newRow("an attachment missing")
        << QByteArray("flat") << b64qp7 << QByteArrayList { all[0], all[2] }
        << QByteArrayList { "aGkK", "", ">From me\n" } << QByteArrayList { "3" };
    // Sections 9 and 2.1 are no stubs of this message, and folder 8 belongs to another message.
    // None of them may change the result or be reported.
    QTest::newRow("stray folders are passed over") << QByteArray("flat") << b64qp7
                                                   << all
            + QByteArrayList { "Attachments/7/9/s|stray\n", "Attachments/7/2.1/s|stray\n",
                  "Attachments/8/2/s|x\n" } << restored
                                                   << QByteArrayList();
    // Two files in folder 2 leave no clear choice, and folder 3 holds only a subfolder, so both
    // stubs stay empty. In folder 4 the two dot files do not count, which leaves x.txt as the only
    // candidate.
    QTest::newRow("none or several files in a part folder")
        << QByteArray("flat") << b64qp7
        << QByteArrayList { "Attachments/7/2/a|hi\n", "Attachments/7/2/b|ho\n", "Attachments/7/3/sub/a|x\n",
               "Attachments/7/4/.DS_Store|x", "Attachments/7/4/._x.txt|x", all[2] }
        << QByteArrayList { "", "", ">From me\n" } << QByteArrayList { "2", "3" };
    QTest::newRow("file name not UTF-8") << QByteArray("flat") << QByteArrayList { "base64" }
                                         << QByteArrayList { "Attachments/7/2/\xff\xfe.bin|hi\n" }
                                         << QByteArrayList { "aGkK" } << QByteArrayList();
    // The first stub cannot be written and is reported although its file exists. The second file
    // now meets a base64 stub, so its five bytes become "YT1iIAo=" and not the quoted-printable
    // text.
    QTest::newRow("encoding this program cannot write")
        << QByteArray("flat") << QByteArrayList { "x-uuencode", "base64" } << all.mid(0, 2)
        << QByteArrayList { "", "YT1iIAo=" } << QByteArrayList { "2" };
}

void TestAttachments::stubLayouts()
{
    QFETCH(QByteArray, shape);
    QFETCH(QByteArrayList, encodings);
    QFETCH(QByteArrayList, files);
    QFETCH(QByteArrayList, bodies);
    QFETCH(QByteArrayList, empty);
    QTemporaryDir dir;
    const QByteArray mailbox = QFile::encodeName(dir.path()) + "/A.mbox/";
    QList<QByteArray> partFiles;
    for (const QByteArray &file : files) {
        // The first "|" ends the path; everything after it is the content.
        const QByteArray path = mailbox + file.left(file.indexOf('|'));
        QDir().mkpath(QFile::decodeName(path.left(path.lastIndexOf('/'))));
        writeBytes(path, file.mid(file.indexOf('|') + 1));
        // Only part files are handed over in a list. Attachments are merely written to disk, where
        // the assembler has to find them from the message's path.
        if (path.endsWith(".emlxpart"))
            partFiles.append(path);
    }
    const QByteArray message = mailbox + "Messages/7.partial.emlx";
    // Rows with nothing but attachments have not created this folder yet.
    QDir().mkpath(QFile::decodeName(mailbox + "Messages"));
    writeBytes(message, StoreBuilder::emlx(shaped(shape, encodings, {})));
    PartFileList parts;
    parts.reset(partFiles, QFile::encodeName(dir.path()));

    const AssembledMessage result = AssembleMessage(message, parts);
    QVERIFY(result.readable);
    // The expected text comes from the same builder with the bodies filled in, so the whole
    // message is compared: headers, delimiters and line breaks, with no byte count or property
    // list left over.
    QCOMPARE(result.text, shaped(shape, encodings, bodies));
    QByteArrayList reported;
    for (const EmptyPart &part : result.emptyParts)
        reported.append(part.section);
    // The order of the reported sections counts too, not only which ones they are.
    QCOMPARE(reported, empty);
    for (const EmptyPart &part : result.emptyParts)
        QVERIFY2(!part.reason.isEmpty(), part.section.constData());
    FileIO::removeTree(QFile::encodeName(dir.path()), nullptr); // QDir cannot name every file
}

void TestAttachments::publicSamples()
{
    QTemporaryDir dir;
    // A message of Mail 10.7 and later: four stubs, their files in Attachments/.
    const QString samples = Fixtures + "/partial-emlx-converter/test/__testdata";
    // With no part files listed, the four bodies can come only from Attachments.
    PartFileList none;
    const AssembledMessage modern
        = AssembleMessage(QFile::encodeName(samples + "/input/Messages/114892.partial.emlx"), none);
    QVERIFY(modern.readable);
    QVERIFY(modern.emptyParts.isEmpty());
    writeBytes(QFile::encodeName(dir.path() + "/114892.eml"), modern.text);
    const QString problem
        = checkWithPython({ "leaves", dir.path() + "/114892.eml", samples + "/expected_results/114892.eml" });
    QVERIFY2(problem.isEmpty(), qPrintable(problem));

    // An older message with one stub and its .emlxpart, and the same part in
    // Attachments/ too: the part file goes into section 3.
    const QString messages
        = Fixtures + "/hoover-testdata/data/lists.mbox/F2D0D67E-7B19-4C30-B2E9-B58FE4789D51/Data/1/Messages";
    PartFileList parts;
    parts.reset({ QFile::encodeName(messages + "/1498.3.emlxpart") }, QFile::encodeName(Fixtures));
    const AssembledMessage older = AssembleMessage(QFile::encodeName(messages + "/1498.partial.emlx"), parts);
    QVERIFY(older.emptyParts.isEmpty());
    // The assembled text has LF line ends, so the part file is brought to the same form before the
    // search.
    const QByteArray body = readAll(messages + "/1498.3.emlxpart").replace("\r\n", "\n");
    const QList<MimeLeaf> leaves = MimeLeaves(older.text);
    // Section 3 still shows "*" after it was filled, because its X-Apple-Content-Length header
    // stays in the text and marks it as a stub.
    QCOMPARE(sectionsOf(leaves), QByteArray("1 2 3* 4"));
    // The list counts from 0, so leaves[2] is section 3. The cut runs from its headers to its end,
    // so a body placed in another section would not be found.
    const QByteArray part3 = older.text.mid(leaves[2].headerStart, leaves[2].end - leaves[2].headerStart);
    QVERIFY(part3.contains("X-Apple-Content-Length: 76502\n\n" + body));
}

// These tests need no window system, so a core application is enough.
QTEST_GUILESS_MAIN(TestAttachments)
#include "tst_attachments.moc"
