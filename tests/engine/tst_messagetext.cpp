// Turning stored Apple Mail files into message text, and the pieces that
// decide the order of files and parts.

#include "StoreBuilder.h"
#include "applemail/Discovery.h"
#include "applemail/MessageAssembler.h"
#include "applemail/MessageFraming.h"
#include "mime/LineRules.h"
#include "mime/MessagePieces.h"
#include "output/mbox/MboxFormat.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// What follows the message in a stored file. crlfLinesBecomeLf finds it again by its declaration
// line followed by "<plist", so a change to these two lines has to be made there too.
const QByteArray Plist
    = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict/></plist>\n";

// The count covers the message alone, neither its own line nor the property list. "Subject:
// a\n\nbody\n" has 17 bytes, so the file starts with "17", blanks and a line end.
QByteArray withCount(const QByteArray &message)
{
    return QByteArray::number(message.size()) + "        \n" + message + Plist;
}

// Replaces each LF, including one that already follows a CR: "\r\n" would turn into "\r\r\n". The
// row whose input already holds CR LF therefore opts out through crlfVariant.
QByteArray toCrlf(QByteArray text)
{
    return text.replace("\n", "\r\n");
}

// The rules applied one line at a time, the plain way, to check the fast
// reader against on many generated messages. As stored, only line ends change;
// for mbox, lines matching ">*From " also get one more ">".
QByteArray referenceText(const QByteArray &message, MessageRules rules = MessageRules::Archive)
{
    QList<QByteArray> lines;
    // Cuts the message into lines that keep their line ends. A last line without one runs to the
    // end of the message and stays without one.
    for (qsizetype at = 0; at < message.size();) {
        const qsizetype end = message.indexOf('\n', at);
        const qsizetype stop = end < 0 ? message.size() : end + 1;
        QByteArray line = message.mid(at, stop - at);
        // Drops just the CR directly before the LF, so "a\r\r\n" becomes "a\r\n" and a CR inside a
        // line is kept.
        if (line.endsWith("\r\n"))
            line.replace(line.size() - 2, 2, "\n");
        lines.append(line);
        at = stop;
    }
    QByteArray text;
    if (rules == MessageRules::AsStored)
        return lines.join();
    if (rules == MessageRules::Mboxrd) {
        for (const QByteArray &line : std::as_const(lines)) {
            // Quoting has to be reversible here, so lines that are already quoted get one more
            // mark: ">>From x" has two quotes, the rest starts with "From ", and the result is
            // ">>>From x".
            qsizetype quotes = 0;
            while (quotes < line.size() && line[quotes] == '>')
                ++quotes;
            text += (line.mid(quotes).startsWith("From ") ? ">" : "") + line;
        }
        return text;
    }
    for (qsizetype i = 0; i < lines.size(); ++i) {
        if (lines[i].startsWith("Received-Spf:")) {
            // Leaves i on the first line that does not start with a blank. That line is copied
            // without being examined, and the loop then steps past it. In "Received-Spf: a", "From
            // x", "From y", the line "From x" therefore stays bare while "From y" becomes ">From
            // y".
            while (++i < lines.size() && lines[i].startsWith(' ')) { }
            if (i < lines.size())
                text += lines[i];
            continue;
        }
        // Unlike the mbox rule, this one looks at the very start of the line, so ">From x" gets no
        // second mark.
        text += (lines[i].startsWith("From ") ? ">" : "") + lines[i];
    }
    return text;
}

// Makes CR, LF and NUL visible in failure output. A NUL would otherwise end the text early where
// it is printed as a C string. The real line break is kept after each "\n" so that the output
// still reads line by line.
QByteArray printable(const QByteArray &text)
{
    return QByteArray(text).replace("\r", "\\r").replace("\n", "\\n\n").replace('\0', "\\0");
}

} // namespace

class TestMessageText : public QObject
{
    Q_OBJECT

private slots:
    void readMessageLines_data();
    void readMessageLines();
    // Runs on the rows of readMessageLines, so a new row is tested twice unless its crlfVariant is
    // false.
    void crlfLinesBecomeLf_data() { readMessageLines_data(); }
    void crlfLinesBecomeLf();
    void matchesLineByLineReading();
    void mboxrdQuotingPassesOverBase64();
    void naturalOrder_data();
    void naturalOrder();
    void partStemAndOrder();
    void partListTakesByStem();
    void partialMessageGetsItsBodies();
    void partialMessageEdgeCases();
};

void TestMessageText::readMessageLines_data()
{
    QTest::addColumn<QByteArray>("file");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<bool>("crlfVariant"); // the same case with CR LF line ends gives the same text

    const QByteArray msg = "Subject: a\n\nbody\n";
    QTest::newRow("byte count delimits") << withCount(msg) << msg << true;
    QTest::newRow("count padded with blanks")
        << ("11   \n" + QByteArray("Subject: x\n") + Plist) << QByteArray("Subject: x\n") << false;
    // A true count takes precedence over the search for the declaration, so this one is message
    // text. Without a usable count the same line would end the message, as a later row shows.
    const QByteArray xmlBody = "Subject: x\n\n<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\n";
    QTest::newRow("declaration inside a counted message is kept") << withCount(xmlBody) << xmlBody << true;
    QTest::newRow("last line without line end")
        << withCount("Subject: x\n\nno end") << QByteArray("Subject: x\n\nno end") << true;
    // Only "From" with a blank after it at the start of a line is quoted: "From:", "Fromage" and a
    // bare "From" do not match, and ">From x" is left as it is.
    QTest::newRow("From lines quoted once")
        << withCount("From: a@b\n\nFrom here on\n>From x\nFromage\nFrom\n")
        << QByteArray("From: a@b\n\n>From here on\n>From x\nFromage\nFrom\n") << true;
    QTest::newRow("Received-Spf with continuation lines")
        << withCount("Received-Spf: pass\n (one)\n  two\nSubject: s\n\nb\n")
        << QByteArray("Subject: s\n\nb\n") << true;
    // The second header is the line after the first one's continuation lines, and that line is
    // copied without being examined.
    QTest::newRow("Received-Spf twice: only the first goes")
        << withCount("Received-Spf: a\nReceived-Spf: b\nSubject: s\n")
        << QByteArray("Received-Spf: b\nSubject: s\n") << true;
    QTest::newRow("line after Received-Spf is taken as read")
        << withCount("Received-Spf: a\nFrom x\nFrom y\n") << QByteArray("From x\n>From y\n") << true;
    QTest::newRow("Received-SPF in capitals stays")
        << withCount("Received-SPF: a\n b\n") << QByteArray("Received-SPF: a\n b\n") << true;
    QTest::newRow("tab is no continuation")
        << withCount("Received-Spf: a\n\tb\nS: c\n") << QByteArray("\tb\nS: c\n") << true;
    QTest::newRow("Received-Spf at the very end")
        << withCount("S: c\nReceived-Spf: a\n b\n") << QByteArray("S: c\n") << true;
    // The length 10 is given because a QByteArray made from a plain C string would stop at the
    // NUL.
    QTest::newRow("NUL bytes stay") << withCount(QByteArray("S: a\n\nx\0y\n", 10))
                                    << QByteArray("S: a\n\nx\0y\n", 10) << true;
    QTest::newRow("lone CR stays") << withCount("S: a\rb\n") << QByteArray("S: a\rb\n") << false;
    QTest::newRow("only the line-final CR LF is folded")
        << withCount("S: a\r\r\n") << QByteArray("S: a\r\n") << false;
    // Framing without a message: nothing is left.
    QTest::newRow("empty file") << QByteArray() << QByteArray() << false;
    QTest::newRow("zero count") << ("0\n" + Plist) << QByteArray() << false;
    QTest::newRow("only a count") << QByteArray("12345") << QByteArray() << false;
    QTest::newRow("only a count line") << QByteArray("5\n") << QByteArray() << false;
    QTest::newRow("negative count alone") << QByteArray("-5") << QByteArray() << false;
    QTest::newRow("one line, neither count nor header") << QByteArray("not-valid") << QByteArray() << false;
    // Taken at its word, the count would yield the five bytes "<?xml". A declaration right after
    // the count line means there is no message.
    QTest::newRow("count right before the property list") << ("5\n" + Plist) << QByteArray() << false;
    QTest::newRow("only a property list") << Plist << QByteArray() << false;

    // Salvage: nothing of the message is lost.
    QTest::newRow("zero count, then a message")
        << ("0\nFrom: a@b\n\nbody\n" + Plist) << QByteArray("From: a@b\n\nbody\n") << true;
    // A first line that looks like a header belongs to the message and is kept. Other unusable
    // first lines, such as "garbage", "-5" or "Not a: header" with its blanks in the name, are
    // dropped as the count line.
    QTest::newRow("no count, a header line first")
        << ("From: alice@example.com\nSubject: s\n\nb\n" + Plist)
        << QByteArray("From: alice@example.com\nSubject: s\n\nb\n") << true;
    QTest::newRow("no count, Mime-Version first")
        << ("Mime-Version: 1.0\nS: a\n" + Plist) << QByteArray("Mime-Version: 1.0\nS: a\n") << true;
    QTest::newRow("negative count: dropped") << ("-5\nS: a\n" + Plist) << QByteArray("S: a\n") << true;
    QTest::newRow("blank in a field name is no header")
        << ("Not a: header\nS: a\n" + Plist) << QByteArray("S: a\n") << true;

    // Without a usable count the property list's declaration ends the message.
    QTest::newRow("count larger than the file")
        << ("9999\nS: a\n\nb\n" + Plist) << QByteArray("S: a\n\nb\n") << true;
    QTest::newRow("no count line") << ("garbage\nS: a\n" + Plist) << QByteArray("S: a\n") << true;
    // The number would still fit into a signed 64-bit integer, yet it is no usable count, and the
    // declaration ends the message instead.
    QTest::newRow("too many digits") << ("1234567890123456789\nS: a\n" + Plist) << QByteArray("S: a\n")
                                     << true;
    QTest::newRow("no property list")
        << QByteArray("9999\nS: a\n\nbody\n") << QByteArray("S: a\n\nbody\n") << true;
    // The cut falls at the start of the line that holds the declaration, so the "b " in front of
    // it goes as well.
    QTest::newRow("declaration in the body ends it")
        << QByteArray("x\nS: a\n\nb <?xml version=\"1.0\" encoding=\"UTF-8\"?>\nc\n")
        << QByteArray("S: a\n\n") << true;
    QTest::newRow("From quoting without count")
        << QByteArray("x\nFrom a\n") << QByteArray(">From a\n") << true;
    // The archive keeps a stored envelope line (quoted); the open formats drop it.
    QTest::newRow("envelope line stays in the archive")
        << withCount("From old@example.com Mon Jan  5 10:00:00 2004\nS: a\n")
        << QByteArray(">From old@example.com Mon Jan  5 10:00:00 2004\nS: a\n") << true;
}

void TestMessageText::readMessageLines()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, expected);
    const QByteArray actual = ReadMessageLines(file);
    // QCOMPARE leaves the function when it fails, so the three texts are printed before it.
    if (actual != expected)
        qWarning("input:\n%s\nexpected:\n%s\nactual:\n%s", printable(file).constData(),
            printable(expected).constData(), printable(actual).constData());
    QCOMPARE(actual, expected);
}

void TestMessageText::crlfLinesBecomeLf()
{
    QFETCH(QByteArray, file);
    QFETCH(QByteArray, expected);
    QFETCH(bool, crlfVariant);
    if (!crlfVariant)
        QSKIP("case is about line ends itself");
    // Rebuild the file with CR LF inside the message, keeping a true count.
    const qsizetype firstEnd = file.indexOf('\n');
    // Searching for "<plist" on the next line keeps a declaration inside the body, as in the row
    // with "<a/>", from being taken for the property list.
    const qsizetype plistAt = file.indexOf("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist");
    const QByteArray head = file.left(firstEnd);
    const QByteArray body
        = toCrlf(file.mid(firstEnd + 1, (plistAt < 0 ? file.size() : plistAt) - firstEnd - 1));
    const QByteArray tail = plistAt < 0 ? QByteArray() : file.mid(plistAt);
    bool counted = false;
    head.trimmed().toLongLong(&counted);
    // A count that matched the message must be renewed, because each CR adds a byte: 17 bytes with
    // three line ends become 20. Counts that were wrong to begin with, such as 9999 or 0, stay as
    // they are, so that those rows still test reading without a usable count.
    const bool trueCount
        = counted && head.trimmed().toLongLong() == file.mid(firstEnd + 1).size() - tail.size();
    // The first line keeps its bare LF, whether it is a count or already a header of the message.
    const QByteArray crlfFile = (trueCount ? QByteArray::number(body.size()) : head) + '\n' + body + tail;
    QCOMPARE(printable(ReadMessageLines(crlfFile)), printable(expected));
}

void TestMessageText::matchesLineByLineReading()
{
    // Lines of every kind the reader treats specially, of lengths that fall
    // on and across its sixteen-byte steps.
    const QList<QByteArray> pieces = { "From ", "From", "Fr", "Received-Spf: x", "Received-SPF: y", " cont",
        "\tcont", "R", "F", "", "\r", "abcdefghijklmnopqrstuvwxyz0123456789", "0123456789abcdef", "x\ry", ">",
        ">From ", ">>From x", ">Fro" };
    // LF stands three times in the list, so about one line end in four is CR LF.
    const QList<QByteArray> ends = { "\n", "\r\n", "\n", "\n" };
    // A constant seed gives the same messages on each run of a build, so a failure can be
    // repeated. The numbers are taken from the upper half of the state, since the low bits of such
    // a generator repeat after short periods.
    quint32 seed = 12345;
    auto random = [&seed](quint32 n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 3000; ++round) {
        QByteArray message;
        const int lines = int(random(12));
        for (int i = 0; i < lines; ++i) {
            // Two pieces make a line, so the special beginnings also arise by joining: "From" and
            // " cont" give a line to be quoted, "Fr" and "F" one that merely comes close.
            message += pieces[random(pieces.size())] + pieces[random(pieces.size())];
            // Inner lines need their line end; the last one lacks it in about one case of three.
            // The property list then follows directly on the text, and the count alone tells where
            // the message stops.
            if (i + 1 < lines || random(3))
                message += ends[random(ends.size())];
        }
        const QByteArray file = QByteArray::number(message.size()) + "\n" + message + Plist;
        for (MessageRules rules : { MessageRules::Archive, MessageRules::AsStored, MessageRules::Mboxrd }) {
            const QByteArray actual = ReadMessageLines(file, rules);
            const QByteArray expected = referenceText(message, rules);
            if (actual != expected)
                QFAIL(qPrintable(QStringLiteral("input:\n%1\nexpected:\n%2\nactual:\n%3")
                                     .arg(printable(message), printable(expected), printable(actual))));
        }
        // The property list is what follows the counted message.
        QCOMPARE(TrailingPropertyList(file), QByteArrayView(Plist));
    }
    // Without a true count the declaration is what locates the property list: behind a garbage
    // line, at the very start of the file, or where a count of 5 would point into it. A file
    // without one yields an empty view.
    QCOMPARE(TrailingPropertyList("garbage\nS: a\n" + Plist), QByteArrayView(Plist));
    QCOMPARE(TrailingPropertyList("9999\nS: a\n"), QByteArrayView());
    QCOMPARE(TrailingPropertyList(Plist), QByteArrayView(Plist));
    QCOMPARE(TrailingPropertyList("5\n" + Plist), QByteArrayView(Plist));
}

// A restored message's base64 bodies are not searched for "From " lines, only
// the line that runs on past each of them: the result is the same as when
// every piece is searched, on generated texts of plain and base64 pieces.
void TestMessageText::mboxrdQuotingPassesOverBase64()
{
    // Many of these are fragments that make a "From " line only together with a neighbour: "F" and
    // "rom a\n", or ">" and "From x\n".
    const QList<QByteArray> plain = { "From x\n", ">From y\n", " z\n", "\n", "text", "From", "F", ">",
        "rom a\n", " b\n", "--b\n", "\n\n" };
    // Holds neither a blank nor ">", so a base64 piece cannot contain a whole "From " line. It can
    // at most begin one that the next piece completes.
    const QByteArray alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
    quint32 seed = 4711;
    auto random = [&seed](quint32 n) {
        seed = seed * 1103515245u + 12345u;
        return (seed >> 16) % n;
    };
    for (int round = 0; round < 3000; ++round) {
        // base64 holds views into these buffers, so they must stay alive and unchanged until the
        // end of the round.
        std::vector<QByteArray> buffers; // each piece in a buffer of its own
        std::vector<QByteArrayView> base64;
        const int count = 1 + int(random(6));
        for (int i = 0; i < count; ++i) {
            if (random(2)) {
                buffers.push_back(plain[random(plain.size())] + plain[random(plain.size())]);
                continue;
            }
            QByteArray body;
            const int lines = 1 + int(random(4));
            for (int line = 0; line < lines; ++line) {
                // The product ranges from 0 to 95 and is 0 in about one case of five, so empty
                // lines are frequent and a "From" added below often stands at the start of its
                // line.
                const int length = int(random(6)) * int(random(20));
                for (int c = 0; c < length; ++c)
                    body += alphabet[random(alphabet.size())];
                // Adds "F", "Fr", "Fro" or "From". With length 0, "From" and no line end, a next
                // piece " b\n" completes the line "From b", which must come out as ">From b".
                if (random(3) == 0)
                    body += QByteArrayView("From", 1 + random(4)); // a line that may run on as "From "
                if (line + 1 < lines || random(2))
                    body += '\n';
            }
            buffers.push_back(body);
        }
        MessagePieces text;
        for (const QByteArray &buffer : buffers)
            text.append(buffer);
        for (size_t i = 0; i < buffers.size(); ++i) {
            // Goes by content, not by how the piece was made, so plain pieces like "text" are
            // listed too. A piece with a blank or ">" must stay out, because a line that needs
            // quoting could lie inside it and would be passed over. The list keeps the order of
            // the text.
            if (!buffers[i].isEmpty() && !buffers[i].contains(' ') && !buffers[i].contains('>'))
                base64.push_back(buffers[i]);
        }
        MessagePieces searched, passedOver;
        AppendMboxrdQuoted(text, searched);
        AppendMboxrdQuoted(text, passedOver, base64);
        // Both results are held against the plain reference and not just against each other, which
        // would miss a mistake they share.
        const QByteArray expected = referenceText(text.join(), MessageRules::Mboxrd);
        QCOMPARE(printable(searched.join()), printable(expected));
        QCOMPARE(printable(passedOver.join()), printable(expected));
    }
}

void TestMessageText::naturalOrder_data()
{
    QTest::addColumn<QByteArray>("a");
    QTest::addColumn<QByteArray>("b");
    QTest::addColumn<bool>("less");
    QTest::newRow("2 before 10") << QByteArray("2.emlx") << QByteArray("10.emlx") << true;
    QTest::newRow("10 after 9") << QByteArray("10.emlx") << QByteArray("9.emlx") << false;
    QTest::newRow("parts by number") << QByteArray("7.9.emlxpart") << QByteArray("7.10.emlxpart") << true;
    QTest::newRow("bytes otherwise") << QByteArray("Messages") << QByteArray("messages") << true;
    QTest::newRow("prefix first") << QByteArray("ab") << QByteArray("abc") << true;
    // Names of equal value still need a definite order, or sorting could place them either way.
    // The bytes decide: "0" comes before "7".
    QTest::newRow("equal value, bytes decide") << QByteArray("007") << QByteArray("7") << true;
    // Bytes have to be compared as unsigned: as a signed char, 0xC3 is negative and would come
    // before "z".
    QTest::newRow("UTF-8 after ASCII") << QByteArray("\xc3\xa9") << QByteArray("z") << false;
    // Both numbers are too large for 64 bits, so the order cannot come from converting them to an
    // integer.
    QTest::newRow("long numbers") << QByteArray("99999999999999999999") << QByteArray("100000000000000000000")
                                  << true;
    // Sorting needs a strict order, in which no name comes before itself.
    QTest::newRow("irreflexive") << QByteArray("12.emlx") << QByteArray("12.emlx") << false;
}

void TestMessageText::naturalOrder()
{
    QFETCH(QByteArray, a);
    QFETCH(QByteArray, b);
    QFETCH(bool, less);
    QCOMPARE(NaturalLess(a, b), less);
    // A row with false may hold equal names, so the reverse is checked just for rows with true.
    if (less)
        QVERIFY(!NaturalLess(b, a));
}

void TestMessageText::partStemAndOrder()
{
    // The stem keeps the slash before the number and the dot after it, so that the stem of message
    // 12 does not match files of message 123.
    QCOMPARE(PartStem("/m/A.mbox/Messages/123.partial.emlx"), QByteArray("/m/A.mbox/Messages/123."));
    const QByteArray d = "/m/Messages/7.";
    QCOMPARE(OrderParts({ d + "3.emlxpart", d + "2.emlxpart" }),
        QList<QByteArray>({ d + "2.emlxpart", d + "3.emlxpart" }));
    QCOMPARE(OrderParts({ d + "10.emlxpart", d + "9.emlxpart" }),
        QList<QByteArray>({ d + "9.emlxpart", d + "10.emlxpart" }));
    QCOMPARE(OrderParts({ d + "02.emlxpart" }), QList<QByteArray>()); // not written in plain decimal
    // Section 2 comes before the nested section 1.2, although comparing numbers from the left
    // would put 1.2 first. The path given twice comes out once.
    QCOMPARE(OrderParts({ d + "2.emlxpart", d + "1.2.emlxpart", d + "2.emlxpart" }),
        QList<QByteArray>({ d + "2.emlxpart", d + "1.2.emlxpart" }));
}

void TestMessageText::partListTakesByStem()
{
    PartFileList parts;
    // The stem may stand anywhere in the path, which is why the files below "7.x" and "/m/C/m/A"
    // belong to "/m/A/Messages/7.". The file 17.2 does not, because the stem has a slash before
    // the 7.
    parts.reset({ "/m/A/Messages/7.2.emlxpart", "/m/B/Messages/7.2.emlxpart", "/m/A/Messages/17.2.emlxpart",
                    "/m/A/Messages/7.3.emlxpart", "/m/A/Messages/7.x/7.4.emlxpart",
                    "/m/C/m/A/Messages/7.5.emlxpart" },
        "/m");
    // Every part whose path holds the stem, in list order, each only once.
    QCOMPARE(parts.take("/m/A/Messages/7."),
        QList<QByteArray>({ "/m/A/Messages/7.2.emlxpart", "/m/A/Messages/7.3.emlxpart",
            "/m/A/Messages/7.x/7.4.emlxpart", "/m/C/m/A/Messages/7.5.emlxpart" }));
    // take() removes what it returns, so a second call for the same stem finds nothing.
    QCOMPARE(parts.take("/m/A/Messages/7."), QList<QByteArray>());
    QCOMPARE(parts.take("/m/B/Messages/7."), QList<QByteArray>({ "/m/B/Messages/7.2.emlxpart" }));
    QCOMPARE(parts.take("/m/A/Messages/17."), QList<QByteArray>({ "/m/A/Messages/17.2.emlxpart" }));
}

void TestMessageText::partialMessageGetsItsBodies()
{
    QTemporaryDir dir;
    StoreBuilder store(dir.path());
    // Each X-Apple-Content-Length header marks a stub whose body lies in a part file of its own.
    // The body goes in after the blank line that ends the stub's headers.
    const QByteArray message = "Subject: two parts\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                               "Content-Type: text/plain\nX-Apple-Content-Length: 5\n\n\n--b\n"
                               "Content-Type: image/png\nX-Apple-Content-Length: 9\n\n\n--b--\n";
    const QString path = store.writeMessage("A.mbox/Messages/7.partial.emlx", message);
    // Part 3 is created and listed before part 2, so the bodies reach the right stubs only if the
    // parts are sorted by number. Its CR LF line ends must become LF, and the header value 9 is
    // kept although the file has 12 bytes.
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
    QCOMPARE(printable(result.text),
        printable("Subject: two parts\nContent-Type: multipart/mixed; boundary=b\n\n--b\n"
                  "Content-Type: text/plain\nX-Apple-Content-Length: 5\n\nhello\n--b\n"
                  "Content-Type: image/png\nX-Apple-Content-Length: 9\n\niVBOR\nw0K\n\n--b--\n"));
    QCOMPARE(parts.take(root + "/B.mbox/Messages/7.").size(), 1); // another folder's part was left alone
}

void TestMessageText::partialMessageEdgeCases()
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
    // A link to nowhere can be listed but not opened, whatever the user's rights.
    QFile::link(dir.path() + "/nowhere", dir.path() + "/Messages/3.3.emlxpart");
    PartFileList parts;
    parts.reset({ root + "/Messages/3.2.emlxpart", root + "/Messages/3.3.emlxpart" }, root);
    const AssembledMessage result = AssembleMessage(QFile::encodeName(path), parts);
    // The first stub's segment ends where the next X-Apple-Content-Length line begins, so BODY2
    // lands after the "--b" between them. The second stub stays as stored.
    QCOMPARE(printable(result.text),
        printable("Content-Type: multipart/mixed; boundary=b\n\n--b\nX-Apple-Content-Length: 1\n--b\nBODY2\n"
                  "X-Apple-Content-Length: 2\n\n\n--b--\n"));
    QCOMPARE(result.emptyParts.size(), 1);
    // The section is the part's place in the message, not the number in its file name: the second
    // part is reported as "2" while its file is 3.3.emlxpart.
    QCOMPARE(result.emptyParts[0].section, QByteArray("2"));
    QVERIFY(result.emptyParts[0].reason.contains(QLatin1String("3.3.emlxpart")));

    // A partial message whose parts are all missing is written as stored.
    const QString bare
        = store.writeMessage("Messages/4.partial.emlx", "S: y\nX-Apple-Content-Length: 1\n\n\n");
    // The list was filled with parts of message 3, so nothing matches here. The message is not
    // multipart, and its one body counts as section 1.
    const AssembledMessage stored = AssembleMessage(QFile::encodeName(bare), parts);
    QCOMPARE(stored.text, QByteArray("S: y\nX-Apple-Content-Length: 1\n\n\n"));
    QCOMPARE(stored.emptyParts.size(), 1);
    QCOMPARE(stored.emptyParts[0].section, QByteArray("1"));

    // A message file that cannot be read uses up no parts.
    store.write("Messages/5.2.emlxpart", "five\n");
    parts.reset({ root + "/Messages/5.2.emlxpart" }, root);
    // This message file was never written. Its part must still be in the list afterwards, so the
    // parts may be taken only once the message has been read.
    const AssembledMessage unreadable = AssembleMessage(root + "/Messages/5.partial.emlx", parts);
    QVERIFY(!unreadable.readable);
    QVERIFY(unreadable.error.text().contains(QLatin1String("5.partial.emlx")));
    QCOMPARE(parts.take(root + "/Messages/5.").size(), 1);
}

QTEST_GUILESS_MAIN(TestMessageText)
#include "tst_messagetext.moc"
